"""A one-line progress bar on a terminal."""

from __future__ import annotations

from typing import TextIO


class ProgressBar:
    """Redraws ``[#####     ] 5/10`` in place; :meth:`close` clears the line."""

    def __init__(self, out: TextIO, width: int = 30) -> None:
        self._out = out
        self._width = width
        self._drawn = False

    def __call__(self, done: int, total: int) -> None:
        filled = self._width * done // max(total, 1)
        self._out.write(f"\r[{'#' * filled}{' ' * (self._width - filled)}] {done}/{total}")
        self._out.flush()
        self._drawn = True

    def close(self) -> None:
        if self._drawn:
            self._out.write("\r\033[K")
            self._out.flush()
