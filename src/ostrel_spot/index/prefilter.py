"""Which segments could hold a keyword, from the postings alone.

A segment is read only if it keeps every token of one of the keyword's
spellings somewhere, and if the keyword's confidence could still reach its
bar there. The second test bounds the calibration's logit: a token's
posterior is at most its best probability anywhere in the segment (the
posting's level), the profile's other evidence (span fit, log ratios) is at
most 0 and counts with a weight of at least 0, and rivals only lower it. A
segment whose bound is under the bar cannot give a detection the search
would keep, so leaving it unread changes no result.
"""

from __future__ import annotations

import math
from collections.abc import Callable, Sequence

import numpy as np
import numpy.typing as npt

from ..calibration import Calibration
from .compact import Quantiser

# Read postings: the segments that keep a label, and the label's best level in each.
Postings = Callable[[int], tuple[npt.NDArray[np.int64], npt.NDArray[np.int64]]]

# Room for rounding in the bound (a stored best label may be raised by one float step).
_LOGIT_ROOM = 1e-3


class Prefilter:
    """Candidates for keywords' spellings (each a list of columns, or of
    groups of columns that the search sums), cached per label."""

    def __init__(self, postings: Postings, quantiser: Quantiser, calibration: Calibration) -> None:
        self._postings = postings
        self._quantiser = quantiser
        self._calibration = calibration
        self._cache: dict[int, tuple[npt.NDArray[np.int64], npt.NDArray[np.int64]]] = {}
        weights = calibration.weights
        # mean and least log posterior, log span fit, log ratio per token, log tokens, variant log ratio
        self._bounded = min(weights[0], weights[1], weights[2], weights[3], weights[5]) >= 0.0

    def _read(self, label: int) -> tuple[npt.NDArray[np.int64], npt.NDArray[np.int64]]:
        found = self._cache.get(label)
        if found is None:
            found = self._cache[label] = self._postings(label)
        return found

    def _token(self, group: Sequence[int]) -> tuple[npt.NDArray[np.int64], npt.NDArray[np.float64]]:
        """Segments keeping any column of a token's group, with an upper
        bound of the token's log posterior in each."""
        if len(group) == 1:
            segments, levels = self._read(group[0])
            return segments, np.log(self._quantiser.probabilities(levels.astype(np.uint16)))
        parts = [self._read(c) for c in group]
        segments = np.concatenate([p[0] for p in parts])
        mass = np.concatenate([self._quantiser.probabilities(p[1].astype(np.uint16)) for p in parts])
        unique, inverse = np.unique(segments, return_inverse=True)
        # A member left out of a row holds that row's fill, less than the floor.
        summed = np.bincount(inverse, weights=mass, minlength=unique.size) + len(group) * self._quantiser.floor
        return unique, np.log(np.minimum(summed, 1.0))

    def candidates(self, spelling: Sequence[Sequence[int]], bar: float) -> npt.NDArray[np.int64]:
        """The segments that may hold a detection of this spelling at ``bar`` or above."""
        segments: npt.NDArray[np.int64] | None = None
        logs: list[tuple[npt.NDArray[np.int64], npt.NDArray[np.float64]]] = []
        for group in dict.fromkeys(tuple(g) for g in spelling):
            found, log_posterior = self._token(group)
            logs.append((found, log_posterior))
            segments = found if segments is None else np.intersect1d(segments, found, assume_unique=True)
            if segments.size == 0:
                return segments
        assert segments is not None
        if not self._bounded or bar <= 0.0:
            return segments
        # The bound of each token at the candidates, in the spelling's order (a token may repeat).
        at = {group: log[np.searchsorted(found, segments)] for group, (found, log) in
              zip(dict.fromkeys(tuple(g) for g in spelling), logs)}
        per_token = np.stack([at[tuple(g)] for g in spelling])
        weights = self._calibration.weights
        n = len(spelling)
        logit = (self._calibration.bias + weights[0] * per_token.mean(axis=0) + weights[1] * per_token.min(axis=0)
                 + weights[4] * math.log(n))
        needed = math.log(bar / (1.0 - bar)) if bar < 1.0 else math.inf
        keep: npt.NDArray[np.int64] = segments[logit >= needed - _LOGIT_ROOM]
        return keep


def fill_cannot_pass(calibration: Calibration, tokens: int, fill: float, bar: float) -> bool:
    """Whether a detection of ``tokens`` tokens, one of which the segment
    gives only its fill (at most ``fill``), is under the bar whatever the
    rest: then a segment where the tokens are not kept in order cannot hold
    it."""
    weights = calibration.weights
    if min(weights[0], weights[1], weights[2], weights[3], weights[5]) < 0.0 or bar <= 0.0:
        return False
    log_fill = math.log(max(fill, 1e-300))
    logit = calibration.bias + weights[0] * log_fill / tokens + weights[1] * log_fill + weights[4] * math.log(tokens)
    return bar < 1.0 and logit < math.log(bar / (1.0 - bar)) - _LOGIT_ROOM


def kept_in_order(columns: npt.NDArray[np.int64], rows: npt.NDArray[np.int64], segments: npt.NDArray[np.int64],
                  count: int, spelling: Sequence[int]) -> npt.NDArray[np.bool_]:
    """Which of ``count`` segments keep the spelling's tokens on rows in
    order (each token on a later row than the one before), given every kept
    entry's column, row (numbered through all segments, in order) and segment."""
    wanted = np.isin(columns, np.asarray(spelling, dtype=np.int64))
    columns, rows, segments = columns[wanted], rows[wanted], segments[wanted]
    reached = np.full(count, -1, dtype=np.int64)
    alive = np.ones(count, dtype=bool)
    for token in spelling:
        here = (columns == token) & (rows > reached[segments])
        nearest = np.full(count, np.iinfo(np.int64).max)
        np.minimum.at(nearest, segments[here], rows[here])
        alive &= nearest < np.iinfo(np.int64).max
        reached = np.where(alive, nearest, np.iinfo(np.int64).max)
    return alive
