"""Runs: the consecutive rows of a matrix that share their most probable label.

The search pools the rows of each run into one and goes through the matrix
run by run (a hit's ``timestep`` is the number of its run), so the
alignment, the whole-word test and the spotter all work on the same runs.
"""

from __future__ import annotations

import numpy as np
import numpy.typing as npt


class Runs:
    """The runs of one probability matrix.

    ``best[row]`` is the row's most probable column (the first one on a tie,
    as the search takes it); ``bounds`` holds the first row of each run and
    then the number of rows, so run ``r`` is rows ``bounds[r]`` to
    ``bounds[r + 1]``; ``labels[r]`` is the column that leads run ``r``.
    """

    def __init__(self, probs: npt.NDArray[np.float32]) -> None:
        best = probs.argmax(axis=1)
        self.best: npt.NDArray[np.intp] = best
        self.bounds: npt.NDArray[np.intp] = np.concatenate(
            ([0], np.flatnonzero(best[1:] != best[:-1]) + 1, [len(best)])
        )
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
