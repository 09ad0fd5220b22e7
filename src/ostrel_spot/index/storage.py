"""One shard of an index on disk: an SQLite database.

SQLite (in the standard library) gives what an archive that grows while it
is searched needs: a file's outputs, their prefilter entries and its record
are written in one transaction, so a process killed at any point leaves the
shard as it was before that file, and the next run adds the file again; in
write-ahead-log mode readers see the last committed state while a writer
adds more. The tables:

- ``meta``: the format, the model (labels, blank, profile, row length) and
  how outputs are kept (the floor);
- ``files``: each file given to ``add``, by its name as given, with its size,
  modification time and SHA-256, written last;
- ``sources``: the inputs of a file (a matrix, a page, a recording), with
  where the file is for its media;
- ``segments``: the compact outputs (a text line, a matrix, a piece of a
  recording) with the sizes that read them, its best reading (one
  character a label, the labels' decoder alphabet), and the line's boxes
  per row where there is a page;
- ``postings``: for each label and each batch of segments written together,
  the segments that keep the label (as offsets from the batch's first
  segment) and the label's best level in each (halved, rounded down, so that
  it bounds the probability from above), deflated. A replaced file's
  segments are deleted and their postings left: the search reads only
  segments that are there, and ids are never given twice.
"""

from __future__ import annotations

import json
import os
import sqlite3
import zlib
from collections.abc import Iterable, Iterator, Sequence
from contextlib import contextmanager
from dataclasses import dataclass
from typing import Any

import numpy as np
import numpy.typing as npt

from ..errors import SpotError

FORMAT = "ostrel-spot index 1"

_SCHEMA = """
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS files (
    id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, size INTEGER NOT NULL,
    mtime_ns INTEGER NOT NULL, sha256 TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS sources (
    id INTEGER PRIMARY KEY, file INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
    ordinal INTEGER NOT NULL, name TEXT NOT NULL UNIQUE, kind TEXT NOT NULL, page INTEGER,
    continuous INTEGER NOT NULL, path TEXT NOT NULL, rows INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS sources_of_file ON sources(file);
CREATE TABLE IF NOT EXISTS segments (
    id INTEGER PRIMARY KEY AUTOINCREMENT, source INTEGER NOT NULL REFERENCES sources(id) ON DELETE CASCADE,
    ordinal INTEGER NOT NULL, line INTEGER, first_row INTEGER NOT NULL, rows INTEGER NOT NULL,
    labels INTEGER NOT NULL, entries INTEGER NOT NULL, frame_labels INTEGER NOT NULL,
    reading TEXT NOT NULL, data BLOB NOT NULL, boxes BLOB);
CREATE INDEX IF NOT EXISTS segments_of_source ON segments(source);
CREATE TABLE IF NOT EXISTS postings (
    label INTEGER NOT NULL, first INTEGER NOT NULL, segments BLOB NOT NULL,
    PRIMARY KEY (label, first)) WITHOUT ROWID;
"""

# How long a writer waits for another one, and a reader for the lock, in seconds.
_BUSY_SECONDS = 60.0
# SQLite's bound on the parameters of one statement, with room to spare.
_PARAMETERS = 900


@dataclass(frozen=True)
class FileRecord:
    """What a shard knows of a file it holds."""

    id: int
    name: str
    size: int
    mtime_ns: int
    sha256: str


@dataclass(frozen=True)
class SourceRecord:
    """An input of the index: a matrix, a page or a recording."""

    id: int
    file: int
    name: str
    kind: str
    page: int | None
    continuous: bool
    path: str
    rows: int


@dataclass(frozen=True)
class SegmentRecord:
    """A stored output, with where it lies in its input."""

    id: int
    source: int
    ordinal: int
    line: int | None
    first_row: int
    rows: int
    labels: int  # the labels it keeps anywhere
    entries: int  # the labels its rows keep, in all
    frame_labels: int  # the most labels one of its frames keeps
    data: bytes
    boxes: bytes | None


class Shard:
    """One SQLite file of an index, opened for reading or writing."""

    def __init__(self, path: str, *, create_with: dict[str, Any] | None = None) -> None:
        self.path = path
        exists = os.path.exists(path)
        if not exists and create_with is None:
            raise SpotError(f"{path}: no such index shard")
        try:
            self._db = sqlite3.connect(path, timeout=_BUSY_SECONDS, isolation_level=None,
                                       check_same_thread=False)
            self._db.execute("PRAGMA foreign_keys = ON")
            if not exists or self._is_empty():
                self._create(create_with or {})
            self._db.execute("PRAGMA journal_mode = WAL")
            self._db.execute("PRAGMA synchronous = NORMAL")
            self.meta = self._read_meta()
        except sqlite3.DatabaseError as error:
            raise SpotError(f"{path}: not an ostrel-spot index ({error})") from None

    def _is_empty(self) -> bool:
        tables: int = self._db.execute("SELECT count(*) FROM sqlite_master").fetchone()[0]
        return tables == 0

    def _create(self, meta: dict[str, Any]) -> None:
        with self.transaction():
            for statement in _SCHEMA.strip().split(";"):
                if statement.strip():
                    self._db.execute(statement)
            rows = [("format", FORMAT)] + [(k, json.dumps(v, ensure_ascii=False)) for k, v in meta.items()]
            self._db.executemany("INSERT OR REPLACE INTO meta VALUES (?, ?)", rows)

    def _read_meta(self) -> dict[str, Any]:
        try:
            rows = dict(self._db.execute("SELECT key, value FROM meta").fetchall())
        except sqlite3.OperationalError:
            raise SpotError(f"{self.path}: not an ostrel-spot index") from None
        found = rows.pop("format", None)
        if found != FORMAT:
            raise SpotError(f"{self.path}: an index of format {found!r}; this ostrel-spot reads {FORMAT!r}")
        return {key: json.loads(value) for key, value in rows.items()}

    def close(self) -> None:
        self._db.close()

    @contextmanager
    def transaction(self) -> Iterator[sqlite3.Connection]:
        """A write transaction: everything in it is kept, or nothing."""
        self._db.execute("BEGIN IMMEDIATE")
        try:
            yield self._db
        except BaseException:
            self._db.execute("ROLLBACK")
            raise
        self._db.execute("COMMIT")

    # Reading.

    def file(self, name: str) -> FileRecord | None:
        row = self._db.execute("SELECT id, name, size, mtime_ns, sha256 FROM files WHERE name = ?",
                               (name,)).fetchone()
        return None if row is None else FileRecord(*row)

    def files(self) -> list[FileRecord]:
        return [FileRecord(*row) for row in
                self._db.execute("SELECT id, name, size, mtime_ns, sha256 FROM files ORDER BY name")]

    def file_names(self, ids: Iterable[int]) -> dict[int, str]:
        found: dict[int, str] = {}
        for chunk in _chunks(sorted(set(ids))):
            marks = ",".join("?" * len(chunk))
            found.update(self._db.execute(f"SELECT id, name FROM files WHERE id IN ({marks})", chunk).fetchall())
        return found

    def sources(self) -> list[SourceRecord]:
        return [_source(row) for row in self._db.execute(
            "SELECT id, file, name, kind, page, continuous, path, rows FROM sources ORDER BY name")]

    def sources_of_file(self, file: int) -> list[SourceRecord]:
        return [_source(row) for row in self._db.execute(
            "SELECT id, file, name, kind, page, continuous, path, rows FROM sources WHERE file = ? ORDER BY ordinal",
            (file,))]

    def file_of_source(self, name: str) -> str | None:
        row = self._db.execute("SELECT files.name FROM sources JOIN files ON files.id = sources.file "
                               "WHERE sources.name = ?", (name,)).fetchone()
        return None if row is None else str(row[0])

    def source_named(self, name: str) -> SourceRecord | None:
        row = self._db.execute("SELECT id, file, name, kind, page, continuous, path, rows FROM sources "
                               "WHERE name = ?", (name,)).fetchone()
        return None if row is None else _source(row)

    def sources_by_id(self, ids: Iterable[int]) -> dict[int, SourceRecord]:
        found: dict[int, SourceRecord] = {}
        for chunk in _chunks(sorted(set(ids))):
            marks = ",".join("?" * len(chunk))
            for row in self._db.execute("SELECT id, file, name, kind, page, continuous, path, rows FROM sources "
                                        f"WHERE id IN ({marks})", chunk):
                found[row[0]] = _source(row)
        return found

    def postings(self, label: int) -> tuple[npt.NDArray[np.int64], npt.NDArray[np.int64]]:
        """The segments that keep a label, in order, and a level at or below
        its best level in each."""
        segments: list[npt.NDArray[np.int64]] = []
        levels: list[npt.NDArray[np.int64]] = []
        for first, blob in self._db.execute("SELECT first, segments FROM postings WHERE label = ? ORDER BY first",
                                            (label,)):
            offsets, halves = decode_postings(blob)
            segments.append(offsets + first)
            levels.append(halves * 2)
        if not segments:
            return np.zeros(0, dtype=np.int64), np.zeros(0, dtype=np.int64)
        return np.concatenate(segments), np.concatenate(levels)

    def segments(self, ids: Sequence[int]) -> list[SegmentRecord]:
        """The segments of these ids that are still there, in id order."""
        found: list[SegmentRecord] = []
        for chunk in _chunks(sorted(set(ids))):
            marks = ",".join("?" * len(chunk))
            found += [SegmentRecord(*row) for row in self._db.execute(
                "SELECT id, source, ordinal, line, first_row, rows, labels, entries, frame_labels, data, boxes FROM segments "
                f"WHERE id IN ({marks}) ORDER BY id", chunk)]
        return found

    def segment_scopes(self, ids: Sequence[int], scope: str) -> dict[int, int]:
        """Each segment's scope: itself (``"line"``), its input (``"page"``) or its file (``"file"``)."""
        if scope == "line":
            return {i: i for i in ids}
        column = "sources.file" if scope == "file" else "segments.source"
        found: dict[int, int] = {}
        for chunk in _chunks(sorted(set(ids))):
            marks = ",".join("?" * len(chunk))
            found.update(self._db.execute(
                f"SELECT segments.id, {column} FROM segments JOIN sources ON sources.id = segments.source "
                f"WHERE segments.id IN ({marks})", chunk).fetchall())
        return found

    def readings(self, ids: Sequence[int]) -> list[str]:
        """The best readings of the segments of these ids that are still there."""
        found: list[str] = []
        for chunk in _chunks(sorted(set(ids))):
            marks = ",".join("?" * len(chunk))
            found += [row[0] for row in self._db.execute(f"SELECT reading FROM segments WHERE id IN ({marks})", chunk)]
        return found

    def segments_of_sources(self, sources: Sequence[int]) -> list[SegmentRecord]:
        found: list[SegmentRecord] = []
        for chunk in _chunks(sorted(set(sources))):
            marks = ",".join("?" * len(chunk))
            found += [SegmentRecord(*row) for row in self._db.execute(
                "SELECT id, source, ordinal, line, first_row, rows, labels, entries, frame_labels, data, boxes FROM segments "
                f"WHERE source IN ({marks}) ORDER BY source, ordinal", chunk)]
        return found

    def counts(self) -> dict[str, int]:
        return {table: self._db.execute(f"SELECT count(*) FROM {table}").fetchone()[0]
                for table in ("files", "sources", "segments")}

    def stored_bytes(self) -> int:
        row = self._db.execute("SELECT coalesce(sum(length(data)), 0), coalesce(sum(length(boxes)), 0) "
                               "FROM segments").fetchone()
        return int(row[0]) + int(row[1])


def encode_postings(offsets: npt.NDArray[np.int64], levels: npt.NDArray[np.int64]) -> bytes:
    """Segment offsets (ascending) and levels of one label in one batch."""
    steps = np.diff(offsets, prepend=0).astype("<u4")
    halves = np.minimum(levels // 2, 255).astype(np.uint8)
    body = np.ascontiguousarray(steps.view(np.uint8).reshape(-1, 4).T).tobytes() + halves.tobytes()
    return zlib.compress(body, 6)


def decode_postings(blob: bytes) -> tuple[npt.NDArray[np.int64], npt.NDArray[np.int64]]:
    body = zlib.decompress(blob)
    count = len(body) // 5
    steps = np.ascontiguousarray(np.frombuffer(body, dtype=np.uint8, count=4 * count).reshape(4, count).T)
    offsets = np.cumsum(steps.view("<u4").reshape(count).astype(np.int64))
    return offsets, np.frombuffer(body, dtype=np.uint8, offset=4 * count).astype(np.int64)


def _source(row: Sequence[Any]) -> SourceRecord:
    return SourceRecord(row[0], row[1], row[2], row[3], row[4], bool(row[5]), row[6], row[7])


def _chunks(values: list[int]) -> Iterator[list[int]]:
    for start in range(0, len(values), _PARAMETERS):
        yield values[start:start + _PARAMETERS]
