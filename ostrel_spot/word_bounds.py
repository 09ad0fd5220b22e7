"""The whole-word test: is a detection bounded by word separators or the matrix edge?"""

from __future__ import annotations

import numpy as np

from .runs import Runs


class WordBounds:
    """Answers, for a span of rows, whether it stands as a word of its own.

    A side of the span is bounded when the nearest run beyond it that the
    blank does not lead is led by the word separator, or when there is no
    such run (the matrix edge). Runs the blank leads are skipped, so a pause
    between separator and keyword does not matter.
    """

    def __init__(self, runs: Runs, blank: int, separator: int) -> None:
        self._runs = runs
        self._separator = separator
        self._marked = np.flatnonzero(runs.labels != blank)  # runs not led by the blank

    def bounded(self, start_row: int, end_row: int) -> bool:
        """Whether rows ``start_row`` to ``end_row`` (exclusive) are a whole word."""
        runs, marked = self._runs, self._marked
        if start_row > 0:
            before = int(np.searchsorted(marked, runs.run_of(start_row - 1), side="right")) - 1
            if before >= 0 and runs.labels[marked[before]] != self._separator:
                return False
        if end_row >= len(runs.best):
            return True
        after = int(np.searchsorted(marked, runs.run_of(end_row)))
        return after >= len(marked) or bool(runs.labels[marked[after]] == self._separator)
