"""The whole-word test: is a detection bounded by word separators or the matrix edge?"""

from __future__ import annotations

import numpy as np


class WordBounds:
    """Answers, for a span of rows, whether it stands as a word of its own.

    A side of the span is bounded when the nearest row beyond it whose most
    probable label is not the blank leads with the word separator, or when
    there is no such row (the matrix edge). Rows the blank leads are skipped,
    so a pause between separator and keyword does not matter.
    """

    def __init__(self, best: np.ndarray, blank: int, separator: int) -> None:
        self._separator = separator
        marks = np.flatnonzero(best != blank)
        self._marks = marks
        self._labels = best[marks]

    def bounded(self, start_row: int, end_row: int) -> bool:
        """Whether rows ``start_row`` to ``end_row`` (exclusive) are a whole word."""
        before = int(np.searchsorted(self._marks, start_row)) - 1
        if before >= 0 and self._labels[before] != self._separator:
            return False
        after = int(np.searchsorted(self._marks, end_row))
        return after >= len(self._marks) or bool(self._labels[after] == self._separator)
