"""The compact form of one model output: what the index keeps of a matrix.

Each row keeps its most probable label and every label whose probability
reaches the floor, each with its log-probability quantised. The search gives
a column whose probability is under its ``min_clip`` (0.01) that value
whatever it is, so the log-probabilities above 0.01 are kept in fine steps
(1/64) and those below it, which only the alignment reads, in coarse steps
(1/4). A row is restored with every label left out at the row's *fill*: the
mass the kept labels leave, shared evenly (the shipped OCR sets flatten their
tails the same way), and with its best label strictly the largest.

The form is three arrays (labels kept per row, their columns with the row's
best first, their levels) written one after the other, the 16-bit ones split
into byte planes, and compressed with raw deflate.
"""

from __future__ import annotations

import math
import zlib
from dataclasses import dataclass

import numpy as np
import numpy.typing as npt

from ..errors import SpotError

# Below this probability the search sees the same value (its min_clip).
CLIP = 0.01
FINE_STEPS = 64  # levels per unit of log-probability above CLIP
COARSE_STEPS = 4  # below it


@dataclass(frozen=True)
class Quantiser:
    """Log-probabilities to whole levels and back: level 0 is probability 1,
    ``FINE_STEPS`` levels per unit of log down to :data:`CLIP`, then
    ``COARSE_STEPS`` per unit down to ``floor``."""

    floor: float

    def __post_init__(self) -> None:
        if not 0.0 < self.floor <= CLIP:
            raise SpotError(f"the floor must be above 0 and at most {CLIP:g}, not {self.floor:g}")

    @property
    def knee(self) -> int:
        return round(-math.log(CLIP) * FINE_STEPS)

    def levels(self, probabilities: npt.NDArray[np.float32]) -> npt.NDArray[np.uint16]:
        depth = -np.log(np.maximum(probabilities.astype(np.float64), 1e-300))
        knee = self.knee
        fine = np.rint(depth * FINE_STEPS)
        coarse = knee + np.rint((depth - knee / FINE_STEPS) * COARSE_STEPS)
        levels = np.where(fine <= knee, fine, coarse)
        return np.clip(levels, 0, np.iinfo(np.uint16).max).astype(np.uint16)

    def probabilities(self, levels: npt.NDArray[np.uint16]) -> npt.NDArray[np.float64]:
        knee = self.knee
        at = levels.astype(np.float64)
        depth = np.where(at <= knee, at / FINE_STEPS, knee / FINE_STEPS + (at - knee) / COARSE_STEPS)
        result: npt.NDArray[np.float64] = np.exp(-depth)
        return result


@dataclass(frozen=True)
class CompactRows:
    """The kept labels of some rows: ``counts[r]`` labels for row r, whose
    columns and levels are the next ``counts[r]`` entries of ``columns`` and
    ``levels``, the row's best label first."""

    counts: npt.NDArray[np.uint16]
    columns: npt.NDArray[np.uint32]
    levels: npt.NDArray[np.uint16]

    @property
    def rows(self) -> int:
        return int(self.counts.size)

    def row_of_entry(self) -> npt.NDArray[np.int64]:
        return np.repeat(np.arange(self.rows, dtype=np.int64), self.counts.astype(np.int64))

    def first_of_row(self) -> npt.NDArray[np.int64]:
        """The entry of each row's best label."""
        starts = np.zeros(self.rows, dtype=np.int64)
        np.cumsum(self.counts[:-1], out=starts[1:])
        return starts


def compact_rows(probabilities: npt.NDArray[np.float32], quantiser: Quantiser) -> CompactRows:
    """The compact form of a matrix of probabilities (rows are frames)."""
    rows, _ = probabilities.shape
    best = probabilities.argmax(axis=1) if rows else np.zeros(0, dtype=np.int64)
    kept = probabilities >= quantiser.floor
    kept[np.arange(rows), best] = False  # the best goes first, kept or not
    row_of, column_of = np.nonzero(kept)
    counts = np.bincount(row_of, minlength=rows) + 1
    starts = np.zeros(rows + 1, dtype=np.int64)
    np.cumsum(counts, out=starts[1:])
    columns = np.empty(int(starts[-1]), dtype=np.uint32)
    firsts = starts[:-1]
    columns[firsts] = best
    # The others after the best, in column order (np.nonzero gives them so).
    others = np.ones(columns.size, dtype=bool)
    others[firsts] = False
    columns[others] = column_of
    values = probabilities[np.repeat(np.arange(rows), counts), columns.astype(np.int64)]
    return CompactRows(counts.astype(np.uint16), columns, quantiser.levels(values))


def _planes(array: npt.NDArray[np.generic]) -> bytes:
    """The bytes of an array with its bytes of each significance together,
    which deflate compresses far better for small numbers."""
    width = array.dtype.itemsize
    return np.ascontiguousarray(array.view(np.uint8).reshape(-1, width).T).tobytes()


def _unplane(data: bytes, dtype: type[np.generic], count: int) -> npt.NDArray[np.generic]:
    width = np.dtype(dtype).itemsize
    planes = np.frombuffer(data, dtype=np.uint8, count=count * width).reshape(width, count)
    return np.ascontiguousarray(planes.T).view(dtype).reshape(count)


def column_type(columns: int) -> type[np.unsignedinteger]:
    """The narrowest type that holds a column number of a model with this many labels."""
    return np.uint8 if columns <= 1 << 8 else np.uint16 if columns <= 1 << 16 else np.uint32


def encode(rows: CompactRows, columns: int) -> bytes:
    """The stored bytes of a compact form, for a model of ``columns`` labels."""
    body = (_planes(rows.counts) + _planes(rows.columns.astype(column_type(columns)))
            + _planes(rows.levels))
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    return packer.compress(body) + packer.flush()


def decode(data: bytes, rows: int, columns: int) -> CompactRows:
    """The compact form of ``rows`` rows back from :func:`encode`'s bytes."""
    try:
        body = zlib.decompress(data, -15)
        counts = _unplane(body, np.uint16, rows).astype(np.uint16)
        entries = int(counts.sum(dtype=np.int64))
        kind = column_type(columns)
        at = 2 * rows
        width = np.dtype(kind).itemsize
        cols = _unplane(body[at:at + width * entries], kind, entries).astype(np.uint32)
        at += width * entries
        levels = _unplane(body[at:at + 2 * entries], np.uint16, entries).astype(np.uint16)
        if at + 2 * entries != len(body) or (entries and int(cols.max()) >= columns):
            raise ValueError("sizes disagree")
    except (zlib.error, ValueError) as error:
        raise SpotError(f"a stored model output is damaged ({error})") from None
    return CompactRows(counts, cols, levels)


def row_fill(rows: CompactRows, kept: npt.NDArray[np.float64], columns: int) -> npt.NDArray[np.float64]:
    """Each row's fill: the mass its kept labels leave, shared evenly among
    the labels left out (0 when none is)."""
    row_of = rows.row_of_entry()
    mass = np.bincount(row_of, weights=kept, minlength=rows.rows)
    left_out = columns - rows.counts.astype(np.int64)
    fill = np.where(left_out > 0, np.maximum(1.0 - mass, 0.0) / np.maximum(left_out, 1), 0.0)
    result: npt.NDArray[np.float64] = fill
    return result


def restore(rows: CompactRows, columns: int, quantiser: Quantiser) -> npt.NDArray[np.float32]:
    """The whole matrix the compact form stands for."""
    kept = quantiser.probabilities(rows.levels)
    matrix = np.empty((rows.rows, columns), dtype=np.float32)
    matrix[:] = row_fill(rows, kept, columns).astype(np.float32)[:, None]
    matrix[rows.row_of_entry(), rows.columns.astype(np.int64)] = kept.astype(np.float32)
    keep_best_first(matrix, rows.columns[rows.first_of_row()].astype(np.int64))
    return matrix


def keep_best_first(matrix: npt.NDArray[np.float32], best: npt.NDArray[np.int64]) -> None:
    """Makes each row's stored best label (column ``best[r]``) its strictly
    largest entry again where rounding tied it: the search's runs follow the
    best label."""
    if matrix.shape[0] == 0:
        return
    for r in np.flatnonzero(matrix.argmax(axis=1) != best):
        others = np.delete(matrix[r], best[r]).max()
        matrix[r, best[r]] = np.nextafter(others, np.float32(2.0))
