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

    def __init__(self, out: TextIO, unit: str = "input", total: float | None = None, units: str | None = None) -> None:
        try:
            tqdm: Any = importlib.import_module("tqdm").tqdm
        except ImportError:
            self._bar: Any = None
            return
        plural = units or unit + "s"
        # A count of whole inputs as it is; minutes of audio to a tenth.
        done, whole = ("{n:.1f}", "{total:.1f}") if isinstance(total, float) else ("{n_fmt}", "{total_fmt}")
        shown = (f"{done}/{whole} {plural} [{{elapsed}}<{{remaining}}, {{rate_fmt}}]" if total
                 else f"{{n_fmt}} {plural} [{{elapsed}}, {{rate_fmt}}]")
        self._bar = tqdm(file=out, unit=unit, total=total or None, leave=False,
                         mininterval=0.1 if total else 0,  # a page takes a second: draw each
                         bar_format=shown)

    def __call__(self, name: str) -> None:
        self.advance(1)

    def advance(self, amount: float) -> None:
        if self._bar is not None:
            self._bar.update(amount)

    @property
    def done(self) -> float:
        """How much has been counted (0 when nothing is drawn)."""
        return float(self._bar.n) if self._bar is not None else 0.0

    def close(self) -> None:
        if self._bar is not None:
            self._bar.close()


class RecordingProgress:
    """Counts minutes of audio spotted: ``1.5/3.2 minutes [00:09<00:10,
    0.16minute/s]``, as each piece of a recording is fed, or, where the
    recordings are spotted in workers, as each is done."""

    def __init__(self, out: TextIO, seconds: dict[str, float], frame_seconds: float) -> None:
        self._seconds = seconds
        self._frame_seconds = frame_seconds
        self._counted: dict[str, float] = {}  # minutes counted per recording so far
        self._bar = InputProgress(out, "minute", total=round(sum(seconds.values()) / 60, 1) or None)

    def rows(self, name: str, rows: int) -> None:
        """A piece of ``rows`` rows of the recording ``name`` was fed."""
        minutes = rows * self._frame_seconds / 60
        self._counted[name] = self._counted.get(name, 0.0) + minutes
        self._bar.advance(minutes)

    def __call__(self, name: str) -> None:
        """The recording ``name`` is done: what its pieces did not count yet."""
        rest = self._seconds.get(name, 0.0) / 60 - self._counted.get(name, 0.0)
        if rest > 0:
            self._bar.advance(rest)

    @property
    def done(self) -> float:
        return self._bar.done

    def close(self) -> None:
        self._bar.close()
