"""What one input file becomes in an index: its inputs and their compact outputs.

Matrix files (``.npy``, ``.npz``) give one input per matrix, named as
``ostrel-spot`` names it (``PATH`` or ``PATH:ARRAY``), each one segment. A
file that a front-end reads (pages, recordings) gives the front-end's
sources: a page's text lines are its segments, each with its line number and
the box of each of its rows on the page; a recording's consecutive pieces
are its segments, each with the row it starts at.
"""

from __future__ import annotations

import hashlib
import os
import zlib
from collections.abc import Sequence
from dataclasses import dataclass, field

import numpy as np
import numpy.typing as npt

from ..errors import SpotError
from ..frontend import FrontEnd, ModelProfile, Segment, Source, front_end_class
from ..probabilities import InputKind, to_probabilities
from ..matrix_files import load_matrices
from ..vocabulary import Vocabulary
from .compact import CompactRows, Encoded, Quantiser, compact_rows, encode, most_kept_in_a_frame


@dataclass(frozen=True)
class StoredSegment:
    """A segment as the index keeps it."""

    line: int | None
    first_row: int
    rows: int
    stored: Encoded
    frame_labels: int
    reading: str  # the best reading, one character a label (the vocabulary's decoder alphabet)
    boxes: bytes | None
    labels: npt.NDArray[np.int64]  # the labels it keeps anywhere
    levels: npt.NDArray[np.int64]  # and the best level of each


@dataclass(frozen=True)
class StoredSource:
    """An input as the index keeps it."""

    name: str
    kind: str  # "matrix", "page" or "recording"
    page: int | None
    continuous: bool
    path: str
    segments: list[StoredSegment] = field(default_factory=list)

    @property
    def rows(self) -> int:
        return sum(s.rows for s in self.segments)


@dataclass(frozen=True)
class FileContent:
    """A file read for the index: its identity on disk and its inputs."""

    name: str
    size: int
    mtime_ns: int
    sha256: str
    sources: list[StoredSource]


def file_identity(name: str) -> tuple[int, int]:
    """A file's size and modification time, which say whether it changed."""
    try:
        status = os.stat(name)
    except FileNotFoundError:
        raise SpotError(f"{name}: no such file") from None
    except OSError as error:
        raise SpotError(f"{name}: cannot read ({error.strerror})") from None
    return status.st_size, status.st_mtime_ns


def file_digest(name: str) -> str:
    digest = hashlib.sha256()
    try:
        with open(name, "rb") as file:
            for block in iter(lambda: file.read(1 << 20), b""):
                digest.update(block)
    except OSError as error:
        raise SpotError(f"{name}: cannot read ({error.strerror})") from None
    return digest.hexdigest()


@dataclass(frozen=True)
class Reader:
    """How outputs of one model are kept: the quantiser, and the model's
    blank and one character per label for the best readings."""

    quantiser: Quantiser
    blank: int
    alphabet: tuple[str, ...]

    @classmethod
    def of(cls, model: ModelProfile, quantiser: Quantiser) -> Reader:
        vocabulary = Vocabulary(list(model.labels), model.blank)
        return cls(quantiser, vocabulary.blank_index, tuple(vocabulary.decoder_alphabet))


def best_reading(rows: CompactRows, blank: int, alphabet: Sequence[str]) -> str:
    """The greedy reading: each row's best label, repeats merged, blanks left out."""
    best = rows.columns[rows.first_of_row()].astype(np.int64)
    if best.size == 0:
        return ""
    change = np.ones(best.size, dtype=bool)
    change[1:] = best[1:] != best[:-1]
    kept = best[change]
    return "".join(alphabet[c] for c in kept[kept != blank])


def stored_segment(probabilities: npt.NDArray[np.float32], reader: Reader, line: int | None = None,
                   first_row: int = 0, boxes: npt.NDArray[np.int32] | None = None) -> StoredSegment:
    """The compact form of one output, with what the prefilter reads of it."""
    rows = compact_rows(probabilities, reader.quantiser)
    labels, levels = best_levels(rows)
    return StoredSegment(line, first_row, rows.rows, encode(rows, probabilities.shape[1]), most_kept_in_a_frame(rows),
                         best_reading(rows, reader.blank, reader.alphabet),
                         None if boxes is None else encode_boxes(boxes), labels, levels)


def best_levels(rows: CompactRows) -> tuple[npt.NDArray[np.int64], npt.NDArray[np.int64]]:
    """Each label a compact form keeps, and its best (lowest) level anywhere in it."""
    columns = rows.columns.astype(np.int64)
    levels = rows.levels.astype(np.int64)
    order = np.lexsort((levels, columns))
    columns, levels = columns[order], levels[order]
    first = np.ones(columns.size, dtype=bool)
    first[1:] = columns[1:] != columns[:-1]
    return columns[first], levels[first]


def encode_boxes(boxes: npt.NDArray[np.int32]) -> bytes:
    """Each row's box on the page, as differences from the row before."""
    steps = np.diff(boxes.astype(np.int64), axis=0, prepend=np.zeros((1, 4), dtype=np.int64))
    return zlib.compress(steps.astype("<i4").tobytes(), 9)


def decode_boxes(data: bytes, rows: int) -> npt.NDArray[np.int64]:
    steps = np.frombuffer(zlib.decompress(data), dtype="<i4").astype(np.int64).reshape(rows, 4)
    result: npt.NDArray[np.int64] = np.cumsum(steps, axis=0)
    return result


def read_matrix_file(name: str, columns: int, kind: InputKind, reader: Reader) -> list[StoredSource]:
    """The inputs of a ``.npy`` or ``.npz`` file, each a matrix of one segment."""
    path = os.path.abspath(name)
    sources = []
    for input_name, matrix in load_matrices(name):
        probabilities = to_probabilities(matrix, columns, kind, input_name)
        sources.append(StoredSource(input_name, "matrix", None, False, path,
                                    [stored_segment(probabilities, reader)]))
    return sources


def read_front_end_file(name: str, front_end: FrontEnd, reader: Reader) -> list[StoredSource]:
    """The inputs a front-end makes of a file: pages of lines, or recordings of pieces."""
    path = os.path.abspath(name)
    columns = len(front_end.model.labels)
    sources = []
    for page, source in enumerate(front_end.sources(name), start=1):
        sources.append(_stored_source(source, page, path, columns, reader))
    return sources


def _stored_source(source: Source, page: int, path: str, columns: int, reader: Reader) -> StoredSource:
    kind = "recording" if source.continuous else "page"
    stored = StoredSource(source.name, kind, None if source.continuous else page, source.continuous, path)
    first_row = 0
    for number, segment in enumerate(source.segments):
        matrix = to_probabilities(segment.matrix, columns, "auto", f"{source.name} segment {number}")
        line = None if source.continuous else (number if segment.line is None else segment.line)
        stored.segments.append(stored_segment(matrix, reader, line, first_row, _row_boxes(segment)))
        first_row += matrix.shape[0]
    return stored


def _row_boxes(segment: Segment) -> npt.NDArray[np.int32] | None:
    """The box of each row on the page: a span of rows has the union of its rows' boxes."""
    if segment.geometry is None:
        return None
    rows = segment.matrix.shape[0]
    return np.array([segment.geometry.box(r, r + 1) for r in range(rows)], dtype=np.int32).reshape(rows, 4)


def front_end_for(name: str, model: ModelProfile | None) -> FrontEnd | None:
    """The front-end that reads a file (None for matrix files); its model
    must be the index's."""
    found = front_end_class(name)
    if found is None:
        return None
    front_end = found()
    if model is not None and tuple(front_end.model.labels) != tuple(model.labels):
        raise SpotError(f"{name}: read by a model whose labels are not the index's")
    return front_end


def read_file(name: str, model: ModelProfile, kind: InputKind, quantiser: Quantiser) -> FileContent:
    """A file read whole for the index (raises SpotError naming what is wrong)."""
    size, mtime_ns = file_identity(name)
    digest = file_digest(name)
    front_end = front_end_for(name, model)
    reader = Reader.of(model, quantiser)
    if front_end is None:
        sources = read_matrix_file(name, len(model.labels), kind, reader)
    else:
        sources = read_front_end_file(name, front_end, reader)
    return FileContent(name, size, mtime_ns, digest, sources)
