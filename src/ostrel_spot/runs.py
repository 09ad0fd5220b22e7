"""Runs: the consecutive rows of a matrix that share their most probable label.

The search pools the rows of each run into one and goes through the matrix
run by run (a hit's ``timestep`` is the number of its run), so the
alignment, the whole-word test and the spotter all work on the same runs.
The spotter also cuts pauses: a run the blank leads ends at its
:data:`PAUSE_ROWS`-th row, and the blank rows after it make runs of their own.
"""

from __future__ import annotations

import numpy as np
import numpy.typing as npt

from . import _native

# The rows of blank that make a pause, as every spotting plan cuts them.
PAUSE_ROWS: int = _native.SpotSettings().pause_rows


class Runs:
    """The runs of one probability matrix.

    ``best[row]`` is the row's most probable column (the first one on a tie,
    as the search takes it); ``bounds`` holds the first row of each run and
    then the number of rows, so run ``r`` is rows ``bounds[r]`` to
    ``bounds[r + 1]``; ``labels[r]`` is the column that leads run ``r``.
    Given the ``blank``'s column, runs it leads are cut every ``pause_rows``
    rows, as the spotter cuts them (0: not at all).
    """

    def __init__(self, probs: npt.NDArray[np.float32], blank: int | None = None,
                 pause_rows: int = PAUSE_ROWS) -> None:
        best = probs.argmax(axis=1)
        self.best: npt.NDArray[np.intp] = best
        bounds = np.concatenate(([0], np.flatnonzero(best[1:] != best[:-1]) + 1, [len(best)]))
        if blank is not None and pause_rows > 0:
            starts, stops = bounds[:-1], bounds[1:]
            long = (best[starts] == blank) & (stops - starts > pause_rows)
            cuts = [np.arange(a + pause_rows, b, pause_rows) for a, b in zip(starts[long], stops[long])]
            bounds = np.union1d(bounds, np.concatenate([bounds[:0], *cuts]))
        self.bounds: npt.NDArray[np.intp] = bounds.astype(np.intp)
        self.labels: npt.NDArray[np.intp] = best[self.bounds[:-1]]

    def __len__(self) -> int:
        return len(self.bounds) - 1

    def run_of(self, row: int) -> int:
        """The run that holds ``row``."""
        return int(np.searchsorted(self.bounds, row, side="right")) - 1

    def start(self, run: int) -> int:
        """The first row of a run."""
        return int(self.bounds[run])

    def stop(self, run: int) -> int:
        """The row after a run's last row."""
        return int(self.bounds[run + 1])
