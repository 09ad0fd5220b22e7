"""Progress on a terminal by input (a page, say), with the rate, drawn by tqdm."""

from __future__ import annotations

import importlib
from typing import Any, TextIO


class InputProgress:
    """Counts the inputs spotted, on ``out``, as ``12 pages [00:07, 1.71page/s]``
    (``unit`` is the singular).

    Without tqdm (the ``[ocr]`` extra brings it) nothing is drawn."""

    def __init__(self, out: TextIO, unit: str = "input") -> None:
        try:
            tqdm: Any = importlib.import_module("tqdm").tqdm
        except ImportError:
            self._bar: Any = None
            return
        self._bar = tqdm(file=out, unit=unit, leave=False, mininterval=0,  # a page takes a second: draw each
                         bar_format="{n_fmt} {unit}s [{elapsed}, {rate_fmt}]")

    def __call__(self, name: str) -> None:
        if self._bar is not None:
            self._bar.update(1)

    def close(self) -> None:
        if self._bar is not None:
            self._bar.close()
