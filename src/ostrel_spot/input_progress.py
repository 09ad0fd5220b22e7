"""Progress on a terminal by input (a matrix, a page), with the rate and,
where the number of inputs is known beforehand, the time left; drawn by tqdm."""

from __future__ import annotations

import importlib
from typing import Any, TextIO


class InputProgress:
    """Counts the inputs spotted, on ``out``: ``12 pages [00:07, 1.71page/s]``,
    or with a ``total``, ``12/60 matrices [00:01<00:04, 10.2matrix/s]``
    (``unit`` is the singular, ``units`` the plural, by default unit + "s").

    Without tqdm (the ``[progress]`` extra, which ``[ocr]`` brings too)
    nothing is drawn."""

    def __init__(self, out: TextIO, unit: str = "input", total: int | None = None, units: str | None = None) -> None:
        try:
            tqdm: Any = importlib.import_module("tqdm").tqdm
        except ImportError:
            self._bar: Any = None
            return
        plural = units or unit + "s"
        shown = (f"{{n_fmt}}/{{total_fmt}} {plural} [{{elapsed}}<{{remaining}}, {{rate_fmt}}]" if total
                 else f"{{n_fmt}} {plural} [{{elapsed}}, {{rate_fmt}}]")
        self._bar = tqdm(file=out, unit=unit, total=total or None, leave=False,
                         mininterval=0.1 if total else 0,  # a page takes a second: draw each
                         bar_format=shown)

    def __call__(self, name: str) -> None:
        if self._bar is not None:
            self._bar.update(1)

    def close(self) -> None:
        if self._bar is not None:
            self._bar.close()
