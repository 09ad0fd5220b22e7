"""The compact form of one model output: what the index keeps of a matrix.

Each row keeps its most probable label and every label whose probability
reaches the floor, each with its log-probability quantised. The search gives
a column whose probability is under its ``min_clip`` (0.01) that value
whatever it is, so the log-probabilities above 0.01 are kept in fine steps
(1/64) and those below it, which only the alignment reads, in coarse steps
(1/4). A row is restored with every label left out at the row's *fill*: the
mass the kept labels leave, shared evenly (the shipped OCR sets flatten their
tails the same way), and with its best label strictly the largest.

The stored form is the labels a segment keeps anywhere (its dictionary), the
number kept in each row, each entry as its place in the dictionary (the
row's best first) and its level, the numbers of more than a byte split into
byte planes, deflated (see :func:`encode`); many are read back at once.
"""

from __future__ import annotations

import math
import zlib
from dataclasses import dataclass
from typing import Any

import numpy as np
import numpy.typing as npt

from ..errors import SpotError

# Below this probability the search sees the same value (its min_clip).
CLIP = 0.01
FINE_STEPS = 64  # levels per unit of log-probability above CLIP
COARSE_STEPS = 4  # below it


def as_counts(values: npt.NDArray[np.integer[Any]]) -> npt.NDArray[np.intp]:
    """Counts or indices as NumPy's repeat and bincount take them: the
    platform's index type, which older NumPy on 32-bit systems will not cast
    down to from int64 on its own."""
    return values.astype(np.intp, copy=False)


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
        return np.repeat(np.arange(self.rows, dtype=np.int64), as_counts(self.counts))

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
    counts = np.bincount(as_counts(row_of), minlength=rows) + 1
    starts = np.zeros(rows + 1, dtype=np.int64)
    np.cumsum(counts, out=starts[1:])
    columns = np.empty(int(starts[-1]), dtype=np.uint32)
    firsts = starts[:-1]
    columns[firsts] = best
    # The others after the best, in column order (np.nonzero gives them so).
    others = np.ones(columns.size, dtype=bool)
    others[firsts] = False
    columns[others] = column_of
    values = probabilities[np.repeat(np.arange(rows), as_counts(counts)), columns.astype(np.int64)]
    levels = quantiser.levels(values).astype(np.int64)
    _best_strictly_first(levels, firsts, row_of)
    return CompactRows(counts.astype(np.uint16), columns, levels.astype(np.uint16))


def _best_strictly_first(levels: npt.NDArray[np.int64], firsts: npt.NDArray[np.int64],
                         row_of_other: npt.NDArray[np.int64]) -> None:
    """Keeps each row's best label strictly the most probable where rounding
    gave another label its level: the search's runs follow the best label."""
    if row_of_other.size == 0:
        return
    others = np.ones(levels.size, dtype=bool)
    others[firsts] = False
    least = np.full(firsts.size, np.iinfo(np.int64).max)
    np.minimum.at(least, row_of_other, levels[others])
    tied = np.flatnonzero(least <= levels[firsts])
    for r in tied:
        if least[r] >= 1:
            levels[firsts[r]] = least[r] - 1
        else:  # the best at level 0 already: the others step down
            span = slice(firsts[r] + 1, firsts[r + 1] if r + 1 < firsts.size else levels.size)
            levels[span] = np.maximum(levels[span], 1)
            levels[firsts[r]] = 0


def most_kept_in_a_frame(rows: CompactRows) -> int:
    """The most labels one frame (run of rows sharing their best label) keeps."""
    if rows.rows == 0:
        return 0
    columns = rows.columns.astype(np.int64)
    best = columns[rows.first_of_row()]
    run_of_row = np.zeros(rows.rows, dtype=np.int64)
    np.cumsum(best[1:] != best[:-1], out=run_of_row[1:])
    width = int(columns.max()) + 1
    pairs = np.unique(run_of_row[rows.row_of_entry()] * width + columns)
    return int(np.bincount(as_counts(pairs // width)).max())


def _planes(array: npt.NDArray[np.generic]) -> bytes:
    """The bytes of an array with its bytes of each significance together,
    which deflate compresses far better for small numbers."""
    width = array.dtype.itemsize
    return np.ascontiguousarray(array.view(np.uint8).reshape(-1, width).T).tobytes()


def column_type(columns: int) -> type[np.unsignedinteger[Any]]:
    """The narrowest type that holds a column number of a model with this many labels."""
    return np.uint8 if columns <= 1 << 8 else np.uint16 if columns <= 1 << 16 else np.uint32


@dataclass(frozen=True)
class Encoded:
    """The stored bytes of a compact form, with the sizes that read them:
    the labels it keeps anywhere (its dictionary) and its entries."""

    data: bytes
    labels: int
    entries: int


def encode(rows: CompactRows, columns: int) -> Encoded:
    """The stored bytes of a compact form, for a model of ``columns`` labels:
    its dictionary (the labels it keeps, in column order), each row's count,
    each entry as its place in the dictionary, and the levels; the numbers of
    more than a byte split into byte planes, and the whole deflated."""
    dictionary, local = np.unique(rows.columns, return_inverse=True)
    body = (_planes(dictionary.astype(column_type(columns))) + _planes(rows.counts)
            + _planes(local.astype(column_type(dictionary.size))) + _planes(rows.levels))
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    return Encoded(packer.compress(body) + packer.flush(), int(dictionary.size), int(rows.columns.size))


@dataclass(frozen=True)
class Decoded:
    """Compact forms read back together: their rows one after another
    (``rows``), each segment's row count, and each entry's place in its
    segment's dictionary."""

    rows: CompactRows
    lengths: npt.NDArray[np.int64]
    local: npt.NDArray[np.int64]
    labels: npt.NDArray[np.int64]


def _field(buffer: npt.NDArray[np.uint8], starts: npt.NDArray[np.int64], counts: npt.NDArray[np.int64],
           widths: npt.NDArray[np.int64]) -> npt.NDArray[np.int64]:
    """Numbers in byte planes: ``counts[i]`` of them at ``starts[i]``, each
    of ``widths[i]`` bytes, for every segment i, one after another."""
    total = int(counts.sum())
    segment = np.repeat(np.arange(counts.size), as_counts(counts))
    first = np.zeros(counts.size, dtype=np.int64)
    np.cumsum(counts[:-1], out=first[1:])
    at = starts[segment] + (np.arange(total) - first[segment])
    values = np.zeros(total, dtype=np.int64)
    if widths.size and (widths == widths[0]).all():  # one width for all: no masks
        plane = counts[segment]
        for byte in range(int(widths[0])):
            values |= buffer[at + byte * plane].astype(np.int64) << (8 * byte)
        return values
    for byte in range(int(widths.max()) if widths.size else 0):
        has = widths[segment] > byte
        values[has] |= buffer[at[has] + byte * counts[segment[has]]].astype(np.int64) << (8 * byte)
    return values


def decode_many(data: list[bytes], rows: list[int], labels: list[int], entries: list[int],
                columns: int) -> Decoded:
    """Many stored compact forms read back at once (see :func:`encode`)."""
    try:
        bodies = [zlib.decompress(d, -15) for d in data]
    except zlib.error as error:
        raise SpotError(f"a stored model output is damaged ({error})") from None
    n_rows = np.array(rows, dtype=np.int64)
    n_labels = np.array(labels, dtype=np.int64)
    n_entries = np.array(entries, dtype=np.int64)
    column_width = np.full(len(data), np.dtype(column_type(columns)).itemsize, dtype=np.int64)
    local_width = np.array([np.dtype(column_type(max(int(d), 1))).itemsize for d in labels], dtype=np.int64)
    sizes = np.array([len(b) for b in bodies], dtype=np.int64)
    expected = n_labels * column_width + 2 * n_rows + n_entries * (local_width + 2)
    if not np.array_equal(sizes, expected):
        raise SpotError("a stored model output is damaged (sizes disagree)")
    buffer = np.frombuffer(b"".join(bodies), dtype=np.uint8)
    base = np.zeros(len(data), dtype=np.int64)
    np.cumsum(sizes[:-1], out=base[1:])
    dictionary = _field(buffer, base, n_labels, column_width)
    at = base + n_labels * column_width
    counts = _field(buffer, at, n_rows, np.full(len(data), 2, dtype=np.int64))
    at = at + 2 * n_rows
    local = _field(buffer, at, n_entries, local_width)
    at = at + n_entries * local_width
    levels = _field(buffer, at, n_entries, np.full(len(data), 2, dtype=np.int64))
    entry_segment = np.repeat(np.arange(len(data)), as_counts(n_entries))
    dictionary_start = np.zeros(len(data), dtype=np.int64)
    np.cumsum(n_labels[:-1], out=dictionary_start[1:])
    if local.size and (local >= n_labels[entry_segment]).any() or dictionary.size and dictionary.max() >= columns:
        raise SpotError("a stored model output is damaged (labels out of range)")
    if not np.array_equal(np.bincount(np.repeat(np.arange(len(data)), as_counts(n_rows)), weights=counts,
                                      minlength=len(data)).astype(np.int64), n_entries):
        raise SpotError("a stored model output is damaged (counts disagree)")
    absolute = dictionary[dictionary_start[entry_segment] + local]
    return Decoded(CompactRows(counts.astype(np.uint16), absolute.astype(np.uint32), levels.astype(np.uint16)),
                   n_rows, local, n_labels)


def decode(encoded: Encoded, rows: int, columns: int) -> CompactRows:
    """One compact form of ``rows`` rows back from :func:`encode`."""
    return decode_many([encoded.data], [rows], [encoded.labels], [encoded.entries], columns).rows


def row_fill(rows: CompactRows, kept: npt.NDArray[np.float64], columns: int) -> npt.NDArray[np.float64]:
    """Each row's fill: the mass its kept labels leave, shared evenly among
    the labels left out (0 when none is)."""
    row_of = rows.row_of_entry()
    mass = np.bincount(as_counts(row_of), weights=kept, minlength=rows.rows)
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
    return matrix
