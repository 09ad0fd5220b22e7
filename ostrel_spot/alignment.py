"""Where a keyword lies in the matrix: a CTC forced alignment of its spelling.

The alignment works on the same runs as the search: consecutive rows that
share their most probable label form one run, and a run goes whole to one
state, as a pooled frame is one step of the search. It is a Viterbi path over
the runs of a window that ends at the search's hit. Outside the keyword a run
may be anything, so it costs nothing. Inside it every run belongs to one
state of the CTC topology of the spelling, token 1, blank, token 2, ...,
token n (the blanks optional except between two equal tokens), and costs, for
each of its rows, how far that state's probability falls short of the row's
best one: ``log(best) - log(p)``, 0 on a row the state leads. The path of
least total cost gives the keyword's rows. A small bonus per row inside the
keyword makes a run that the keyword's token leads join the keyword rather
than the free outside; among equally good paths the one ending latest,
nearest the hit, wins.
"""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass
from math import exp, fsum, inf, log

import numpy as np

# Bonus per row inside the keyword (in units of log-probability).
_INSIDE_BONUS = 1e-3
# Floor on probabilities before their logarithm.
_TINY = 1e-30
# Back-pointers: how many states back the predecessor lies, or a fresh start.
_STAY, _FROM_PREVIOUS, _SKIP_BLANK, _FRESH = 0, 1, 2, -1


@dataclass(frozen=True)
class Alignment:
    """The keyword's rows and how well each of its tokens was seen.

    ``start_row`` is the first row of its first token, ``end_row`` the row
    after its last token's last row (so ``matrix[start_row:end_row]`` is the
    keyword). ``token_posteriors[i]`` is the highest probability of token i
    on the rows aligned to it.
    """

    start_row: int
    end_row: int
    token_posteriors: tuple[float, ...]

    @property
    def confidence(self) -> float:
        """The geometric mean of the token posteriors, in [0, 1]."""
        logs = [log(max(p, _TINY)) for p in self.token_posteriors]
        return min(1.0, exp(fsum(logs) / len(logs)))


class RunAligner:
    """Aligns spellings within one probability matrix.

    ``best`` holds each row's most probable column; ``boundaries`` the first
    row of each run, then the number of rows.
    """

    def __init__(self, probs: np.ndarray, best: np.ndarray, boundaries: np.ndarray) -> None:
        self._probs = probs
        self._boundaries = boundaries
        leading = probs[np.arange(len(best)), best].astype(np.float64)
        self._log_best = np.log(np.maximum(leading, _TINY))

    def align(self, columns: Sequence[int], blank: int, first_run: int, last_run: int) -> Alignment | None:
        """Align the token columns ``columns`` on runs ``first_run`` to ``last_run``.

        Returns None when the runs are too few for the spelling.
        """
        tokens = len(columns)
        state_columns = [blank] * (2 * tokens - 1)
        state_columns[0::2] = columns
        states = len(state_columns)
        runs = last_run - first_run + 1
        if runs < tokens:
            return None
        first_row = int(self._boundaries[first_run])
        stop_row = int(self._boundaries[last_run + 1])
        starts = self._boundaries[first_run : last_run + 1] - first_row

        window = self._probs[first_row:stop_row, state_columns].astype(np.float64)
        row_cost = self._log_best[first_row:stop_row, None] - np.log(np.maximum(window, _TINY)) - _INSIDE_BONUS
        cost = np.add.reduceat(row_cost, starts, axis=0).tolist()
        peak = np.maximum.reduceat(window, starts, axis=0)

        # From state s-2 a token may skip the blank before it, unless it
        # repeats the token at s-2 (CTC needs a blank between equal tokens).
        skip = [s >= 2 and s % 2 == 0 and state_columns[s] != state_columns[s - 2] for s in range(states)]
        back: list[list[int]] = []
        previous = [inf] * states
        best_end, end_run = inf, -1
        later = range(1, states)
        for r in range(runs):
            run_cost = cost[r]
            # State 0, the first token: stay, or begin the keyword on this run.
            if previous[0] <= 0.0:
                current, pointers = [previous[0] + run_cost[0]], [_STAY]
            else:
                current, pointers = [run_cost[0]], [_FRESH]
            for s in later:
                value, pointer = previous[s], _STAY
                if previous[s - 1] < value:
                    value, pointer = previous[s - 1], _FROM_PREVIOUS
                if skip[s] and previous[s - 2] < value:
                    value, pointer = previous[s - 2], _SKIP_BLANK
                current.append(value + run_cost[s])
                pointers.append(pointer)
            back.append(pointers)
            previous = current
            if current[-1] <= best_end:  # the keyword may end on this run
                best_end, end_run = current[-1], r
        if end_run < 0 or best_end == inf:
            return None

        # Walk the path back from its end, noting each token's best probability.
        posteriors = [0.0] * tokens
        state, r = states - 1, end_run
        while True:
            if state % 2 == 0:
                posteriors[state // 2] = max(posteriors[state // 2], float(peak[r, state]))
            step = back[r][state]
            if step == _FRESH:
                break
            state -= step
            r -= 1
        start = first_row + int(starts[r])
        stop = int(self._boundaries[first_run + end_run + 1])
        return Alignment(start, stop, tuple(posteriors))
