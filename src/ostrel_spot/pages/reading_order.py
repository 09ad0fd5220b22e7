"""The order in which a page's text lines are read.

The page's slant is taken out first (the median angle of the lines' top
edges), so that a slightly rotated scan's lines do not overlap their
neighbours. Then a recursive XY cut: the lines are split at the widest band
of empty paper that crosses them all, across the page (rows of text) or down
it (columns), the upper or left part read first, until no such band is left;
lines that still overlap are read top to bottom, then left to right. A
header above two columns is read first, then the left column, then the
right; a table is read column by column where its columns are further apart
than its rows.
"""

from __future__ import annotations

from collections.abc import Sequence

import numpy as np
import numpy.typing as npt

from .geometry import Corners


def _upright_boxes(lines: Sequence[Corners]) -> npt.NDArray[np.float64]:
    """Each line's axis-aligned box after turning the page by its slant."""
    quads = np.array(lines, dtype=np.float64)
    top = quads[:, 1] - quads[:, 0]
    slant = float(np.median(np.arctan2(top[:, 1], top[:, 0])))
    c, s = np.cos(-slant), np.sin(-slant)
    turned = quads @ np.array([[c, s], [-s, c]])
    return np.concatenate([turned.min(axis=1), turned.max(axis=1)], axis=1)


def _widest_gap(boxes: npt.NDArray[np.float64], axis: int) -> tuple[float, float]:
    """The widest empty band along an axis (0: down the page, 1: across): its width and where it starts."""
    order = np.argsort(boxes[:, axis], kind="stable")
    starts, ends = boxes[order, axis], np.maximum.accumulate(boxes[order, axis + 2])
    gaps = starts[1:] - ends[:-1]
    if len(gaps) == 0 or gaps.max() <= 0:
        return 0.0, 0.0
    at = int(gaps.argmax())
    return float(gaps[at]), float(ends[at])


def _cut(indices: list[int], boxes: npt.NDArray[np.float64]) -> list[int]:
    if len(indices) <= 1:
        return indices
    mine = boxes[indices]
    across, across_at = _widest_gap(mine, 1)
    down, down_at = _widest_gap(mine, 0)
    if across <= 0 and down <= 0:
        return sorted(indices, key=lambda i: (boxes[i, 1], boxes[i, 0]))
    axis, at = (1, across_at) if across >= down else (0, down_at)
    first = [i for i in indices if boxes[i, axis + 2] <= at]
    rest = [i for i in indices if boxes[i, axis + 2] > at]
    return _cut(first, boxes) + _cut(rest, boxes)


def reading_order(lines: Sequence[Corners]) -> list[int]:
    """The lines' indices in reading order."""
    if not lines:
        return []
    return _cut(list(range(len(lines))), _upright_boxes(lines))
