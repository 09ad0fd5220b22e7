"""Where a keyword lies in the matrix: a CTC forced alignment of its spelling.

The alignment is a Viterbi path over the rows of a window that ends at the
search's hit. Outside the keyword a row may be anything, so it costs nothing.
Inside it every row belongs to one state of the CTC topology of the spelling,
token 1, blank, token 2, ..., token n (the blanks optional except between two
equal tokens), and costs how far that state's probability falls short of the
row's best one: ``log(best) - log(p)``, 0 on a row the state leads. The path
of least total cost gives the keyword's rows. A small bonus per row inside the
keyword lets a run that the keyword's token leads join the keyword instead of
the free outside, so the span covers whole token runs; among equally good
paths the one ending latest, nearest the hit, wins.
"""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass

import numpy as np

# Bonus per row inside the keyword (in units of log-probability).
_INSIDE_BONUS = 1e-3
# Floor on probabilities before their logarithm.
_TINY = 1e-30
# Back-pointers: which predecessor a state came from.
_STAY, _FROM_PREVIOUS, _SKIP_BLANK, _FRESH = 0, 1, 2, 3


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
        logs = np.log(np.maximum(np.asarray(self.token_posteriors, dtype=np.float64), _TINY))
        return float(np.exp(logs.mean()))


def align(
    probs: np.ndarray,
    log_best: np.ndarray,
    columns: Sequence[int],
    blank: int,
    first_row: int,
    stop_row: int,
) -> Alignment | None:
    """Align the token columns ``columns`` within rows ``first_row`` to ``stop_row``.

    ``log_best[r]`` is the log of row r's largest probability. Returns None
    when the window has too few rows for the spelling.
    """
    tokens = len(columns)
    state_columns = [blank] * (2 * tokens - 1)
    state_columns[0::2] = columns
    states = len(state_columns)
    window = probs[first_row:stop_row, state_columns].astype(np.float64)
    rows = window.shape[0]
    if rows < tokens:
        return None
    with np.errstate(divide="ignore"):
        cost = log_best[first_row:stop_row, None] - np.log(np.maximum(window, _TINY)) - _INSIDE_BONUS

    # From state s-2 a token may skip the blank before it, unless it repeats
    # the token at s-2 (CTC needs a blank between equal tokens).
    skip_ok = np.zeros(states, dtype=bool)
    for s in range(2, states, 2):
        skip_ok[s] = state_columns[s] != state_columns[s - 2]
    inf = np.inf
    fresh = np.full(states, inf)
    fresh[0] = 0.0  # the keyword may begin on any row
    back = np.empty((rows, states), dtype=np.int8)
    best = np.full(states, inf)
    best_end, best_end_row = inf, -1
    choices = np.empty((4, states))
    every_state = np.arange(states)
    for r in range(rows):
        choices[_STAY] = best
        choices[_FROM_PREVIOUS, 0] = inf
        choices[_FROM_PREVIOUS, 1:] = best[:-1]
        choices[_SKIP_BLANK, :2] = inf
        choices[_SKIP_BLANK, 2:] = np.where(skip_ok[2:], best[:-2], inf)
        choices[_FRESH] = fresh
        pick = choices.argmin(axis=0)  # ties go to the earlier choice: staying first
        back[r] = pick
        best = choices[pick, every_state] + cost[r]
        if best[-1] <= best_end:  # the keyword may end on this row
            best_end, best_end_row = best[-1], r
    if best_end_row < 0 or not np.isfinite(best_end):
        return None

    # Walk the path back from its end, noting each token's best probability.
    posteriors = [0.0] * tokens
    state, r = states - 1, best_end_row
    while True:
        if state % 2 == 0:
            posteriors[state // 2] = max(posteriors[state // 2], float(window[r, state]))
        step = back[r, state]
        if step == _FRESH:
            break
        state -= int(step)  # _STAY, _FROM_PREVIOUS and _SKIP_BLANK are 0, 1 and 2 states back
        r -= 1
    return Alignment(first_row + r, first_row + best_end_row + 1, tuple(posteriors))
