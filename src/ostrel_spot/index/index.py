"""An index of model outputs on disk: built once, searched for any word.

An index is a folder of shards, ``shard-000.sqlite`` and on (see
:mod:`.storage`); each file given to :meth:`Index.add` goes to one shard,
chosen by its name, so that shards can be written and searched apart (by
Dask workers, say: :mod:`.distributed`) and a search's results are the
shards' results merged.
"""

from __future__ import annotations

import concurrent.futures
import multiprocessing
import os
import zlib

import numpy as np
from collections.abc import Callable, Iterable, Sequence
from dataclasses import dataclass
from typing import Any

from ..calibration import Calibration, profile_for
from ..errors import SpotError
from ..frontend import ModelProfile
from ..keywords import Keyword
from ..probabilities import InputKind
from ..vocabulary import Vocabulary
from .compact import Quantiser
from .ingest import FileContent, file_identity, read_file
from .query import parse_query
from .results import SearchResult
from .search import DEFAULT_TOP, ModelSettings, SearchSettings, search_shard
from .storage import Shard, SourceRecord, encode_postings

# The floor chosen for each shipped model on its development part (see
# docs/index.md), by the fingerprint of its labels; other models get the
# lower one, which keeps more.
_OCR_LABELS = "56b0f6c6e802b5c5a297d2d79b1fcf6f7c514d9550338f5818c1517035383249"
_PHONEME_LABELS = "ac20b1e635f3ee2e098c455957d7b837551de9c1d3b5bbfe4cad3bbc616b17f8"
FLOORS = {_OCR_LABELS: 0.01, _PHONEME_LABELS: 1e-4}
DEFAULT_FLOOR = 1e-4
# Files are written in transactions of about this many segments (a text
# line, a matrix, a piece of a recording): a killed run loses at most these.
_BATCH_SEGMENTS = 512


def default_floor(labels: Sequence[str]) -> float:
    """The floor an index of this model keeps labels down to, unless told."""
    calibration = profile_for(labels)
    return FLOORS.get(calibration.labels_sha256 or "", DEFAULT_FLOOR)


@dataclass(frozen=True)
class Media:
    """What the index knows of an input's media: the file it was read from
    (absolute), its kind (``"matrix"``, ``"page"`` or ``"recording"``) and,
    for a page, its number in the file (from 1)."""

    name: str
    kind: str
    path: str
    page: int | None


@dataclass(frozen=True)
class AddSummary:
    """What :meth:`Index.add` did with the files it was given."""

    added: list[str]
    replaced: list[str]
    unchanged: list[str]


def _shard_name(number: int) -> str:
    return f"shard-{number:03d}.sqlite"


def shard_of(name: str, shards: int) -> int:
    """The shard a file's name belongs to."""
    return zlib.crc32(name.encode("utf-8")) % shards


class Index:
    """An index of model outputs in the folder ``path``.

    An existing index is opened as it is; a new one needs ``model`` (the
    model's labels, blank, row length and profile; for matrix files, say
    ``ModelProfile("my model", labels, blank)``), and takes ``floor`` (the
    least probability a label is kept at; by default chosen for the model)
    and ``shards``. Giving the model of an existing index checks that it is
    the same one.
    """

    def __init__(self, path: str | os.PathLike[str], model: ModelProfile | None = None, *,
                 floor: float | None = None, shards: int = 1) -> None:
        self.path = os.fspath(path)
        if not os.path.isdir(self.path):
            if os.path.exists(self.path):
                raise SpotError(f"{self.path}: not an index (an index is a folder)")
            if model is None:
                raise SpotError(f"{self.path}: no such index")
            self._create(model, floor, shards)
        self._shards = self._open_shards()
        meta = self._shards[0].meta
        self._meta = meta
        if model is not None:
            self._check_model(model)
        if floor is not None and floor != meta["floor"]:
            raise SpotError(f"{self.path}: the index keeps labels down to {meta['floor']:g}, not {floor:g}")
        self._model_settings = ModelSettings(
            tuple(meta["labels"]), int(meta["blank"]), meta.get("frame_seconds"),
            Calibration.from_document(meta["calibration"], f"{self.path}: calibration"),
            Quantiser(float(meta["floor"])), meta.get("word_separator"), bool(meta.get("case_blind", False)))

    def _create(self, model: ModelProfile, floor: float | None, shards: int) -> None:
        if shards < 1:
            raise SpotError(f"an index needs at least 1 shard, not {shards}")
        vocabulary = Vocabulary(list(model.labels), model.blank)
        calibration = model.calibration if model.calibration is not None else profile_for(vocabulary.labels)
        chosen = default_floor(vocabulary.labels) if floor is None else floor
        Quantiser(chosen)  # checks it
        meta: dict[str, Any] = {
            "model": model.name, "labels": list(vocabulary.labels), "blank": vocabulary.blank_index,
            "word_separator": model.word_separator, "frame_seconds": model.frame_seconds,
            "calibration": calibration.as_document(), "floor": chosen, "shards": shards,
            "case_blind": model.case_blind}
        try:
            os.makedirs(self.path)
        except OSError as error:
            raise SpotError(f"{self.path}: cannot make the index ({error.strerror})") from None
        for number in range(shards):
            Shard(os.path.join(self.path, _shard_name(number)), create_with={**meta, "shard": number}).close()

    def _open_shards(self) -> list[Shard]:
        first = Shard(os.path.join(self.path, _shard_name(0))) if os.path.exists(
            os.path.join(self.path, _shard_name(0))) else None
        if first is None:
            raise SpotError(f"{self.path}: not an index (no {_shard_name(0)})")
        count = int(first.meta.get("shards", 1))
        shards = [first] + [Shard(os.path.join(self.path, _shard_name(n))) for n in range(1, count)]
        for number, shard in enumerate(shards):
            if shard.meta.get("labels") != first.meta.get("labels") or shard.meta.get("shard") != number:
                raise SpotError(f"{shard.path}: a shard of another index")
        return shards

    def _check_model(self, model: ModelProfile) -> None:
        meta = self._meta
        vocabulary = Vocabulary(list(model.labels), model.blank)
        if list(vocabulary.labels) != meta["labels"]:
            raise SpotError(f"{self.path}: the index holds the output of a model with other labels")
        if vocabulary.blank_index != meta["blank"]:
            raise SpotError(f"{self.path}: the index's blank is column {meta['blank']}, "
                            f"not {vocabulary.blank_index}")
        if model.frame_seconds is not None and model.frame_seconds != meta.get("frame_seconds"):
            raise SpotError(f"{self.path}: the index's rows last {meta.get('frame_seconds')}, "
                            f"not {model.frame_seconds}")
        if model.calibration is not None and model.calibration.as_document() != meta["calibration"]:
            raise SpotError(f"{self.path}: the index was made with another calibration profile")

    def close(self) -> None:
        for shard in self._shards:
            shard.close()

    def __enter__(self) -> Index:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"Index({self.path!r}: {len(self.sources())} inputs)"

    @property
    def model(self) -> ModelProfile:
        """The model whose output the index holds."""
        m = self._model_settings
        return ModelProfile(self._meta["model"], m.labels, m.blank, m.word_separator, m.frame_seconds,
                            m.calibration, case_blind=m.case_blind)

    @property
    def model_settings(self) -> ModelSettings:
        """The model as a search reads it: labels, blank, profile, quantiser."""
        return self._model_settings

    @property
    def floor(self) -> float:
        return self._model_settings.quantiser.floor

    @property
    def shard_paths(self) -> list[str]:
        return [s.path for s in self._shards]

    def shard(self, number: int) -> Shard:
        return self._shards[number]

    # Building.

    def add(self, files: Iterable[str | os.PathLike[str]], *, input: InputKind = "auto", jobs: int = 1,
            progress: Callable[[str], object] | None = None) -> AddSummary:
        """Adds files (matrix files, and the pages and recordings the
        front-ends read): a file already there and unchanged is left, a
        changed one replaced. Each file is written in one transaction, so an
        interrupted ``add`` keeps every file it finished and the next one
        does the rest. ``jobs`` processes read the files (None: one per CPU);
        ``progress``, if given, is called with each file's name once it is done."""
        names = list(dict.fromkeys(os.fspath(f) for f in files))
        summary = AddSummary([], [], [])
        todo: list[str] = []
        for name in names:
            if self._unchanged(name):
                summary.unchanged.append(name)
            else:
                todo.append(name)
        if progress is not None:
            for name in summary.unchanged:
                progress(name)
        model = self.model
        quantiser = self._model_settings.quantiser
        pending: dict[int, list[FileContent]] = {}
        waiting = 0

        def flush() -> None:
            nonlocal waiting
            for number, contents in pending.items():
                shard = self._shards[number]
                existing = {c.name: shard.file(c.name) for c in contents}
                write_files(shard, contents)
                for c in contents:
                    (summary.replaced if existing[c.name] is not None else summary.added).append(c.name)
                    if progress is not None:
                        progress(c.name)
            pending.clear()
            waiting = 0

        for content in _read_all(todo, model, input, quantiser, jobs):
            number = shard_of(content.name, len(self._shards))
            shard = self._shards[number]
            existing = shard.file(content.name)
            if existing is not None and existing.sha256 == content.sha256:
                with shard.transaction() as db:
                    db.execute("UPDATE files SET size = ?, mtime_ns = ? WHERE id = ?",
                               (content.size, content.mtime_ns, existing.id))
                summary.unchanged.append(content.name)
                if progress is not None:
                    progress(content.name)
                continue
            pending.setdefault(number, []).append(content)
            waiting += sum(len(s.segments) for s in content.sources)
            if waiting >= _BATCH_SEGMENTS:
                flush()
        flush()
        return summary

    def _unchanged(self, name: str) -> bool:
        """Whether a file is indexed and its size and modification time are as then
        (with a changed time but the same content, it is read again but not rewritten)."""
        shard = self._shards[shard_of(name, len(self._shards))]
        record = shard.file(name)
        if record is None:
            return False
        size, mtime_ns = file_identity(name)
        return record.size == size and record.mtime_ns == mtime_ns

    # Searching.

    def search(self, query: str, *, top: int | None = DEFAULT_TOP, min_confidence: float | None = None,
               within: str | float = "page", keywords: Iterable[Keyword] = (), whole_word: bool = False,
               ignore_case: bool | None = None, ignore_accents: bool = False) -> list[SearchResult]:
        """The results of a query (see :mod:`.query`), highest confidence
        first, at most ``top`` (None: all). ``min_confidence`` is the bar
        (None: the spotter's default); ``within`` the scope of a Boolean
        query; ``keywords`` spell words by name, as a keywords file does;
        ``ignore_case`` None finds words in any case where the model is case
        blind (pages), as ``ostrel-spot`` does."""
        settings = search_settings(min_confidence, within, keywords, whole_word, ignore_case, ignore_accents)
        results: list[SearchResult] = []
        for number in range(len(self._shards)):
            results += self.search_shard(number, query, settings)
        return ranked(results, top)

    def search_shard(self, number: int, query: str, settings: SearchSettings) -> list[SearchResult]:
        """The results of a query in one shard, ranked, all of them: what a
        worker of a distributed search returns (see :mod:`.distributed`)."""
        return search_shard(self._shards[number], self._model_settings, parse_query(query), settings)

    # What it holds.

    def sources(self) -> list[str]:
        """The names of the inputs the index holds, in order."""
        return sorted(s.name for shard in self._shards for s in shard.sources())

    def files(self) -> list[str]:
        """The files the index holds, by their names as given."""
        return sorted(f.name for shard in self._shards for f in shard.files())

    def media(self, name: str) -> Media:
        """Where an input's media are, by its name in the index (never a path
        from elsewhere: a name the index does not hold is refused)."""
        for shard in self._shards:
            found = shard.source_named(name)
            if found is not None:
                return _media(found)
        raise SpotError(f"{self.path}: no input named {name!r}")

    def file_of(self, name: str) -> str:
        """The file (by its name as given) that the input of this name was read from."""
        for shard in self._shards:
            found = shard.file_of_source(name)
            if found is not None:
                return found
        raise SpotError(f"{self.path}: no input named {name!r}")

    def inputs_of(self, file: str) -> list[str]:
        """The names of a file's inputs (its matrices, pages or recording), in their order in the file."""
        shard = self._shards[shard_of(file, len(self._shards))]
        record = shard.file(file)
        if record is None:
            raise SpotError(f"{self.path}: no file named {file!r}")
        return [s.name for s in shard.sources_of_file(record.id)]


def _media(source: SourceRecord) -> Media:
    return Media(source.name, source.kind, source.path, source.page)


def search_settings(min_confidence: float | None, within: str | float, keywords: Iterable[Keyword],
                    whole_word: bool, ignore_case: bool | None, ignore_accents: bool) -> SearchSettings:
    by_name: dict[str, Keyword] = {}
    for keyword in keywords:
        by_name[keyword.text] = keyword
    extra: dict[str, Any] = {} if min_confidence is None else {"min_confidence": min_confidence}
    return SearchSettings(within=within, whole_word=whole_word, ignore_case=ignore_case,
                          ignore_accents=ignore_accents, keywords=by_name, **extra)


def ranked(results: list[SearchResult], top: int | None) -> list[SearchResult]:
    """Results of several shards as one ranking."""
    results.sort(key=lambda r: (-r.confidence, r.name, -1 if r.line is None else r.line, r.start_seconds or 0.0,
                                r.detections[0].start_row if r.detections else 0, r.detections[0].keyword
                                if r.detections else ""))
    if top is not None:
        if top < 1:
            raise SpotError(f"top must be at least 1, not {top}")
        del results[top:]
    return results


def write_files(shard: Shard, contents: Sequence[FileContent]) -> None:
    """Files' inputs into a shard, replacing what it held of them, all in one
    transaction, with the postings of their segments as one batch."""
    by_label: dict[int, tuple[list[int], list[int]]] = {}
    with shard.transaction() as db:
        first: int | None = None
        for content in contents:
            db.execute("DELETE FROM files WHERE name = ?", (content.name,))
            file_id = db.execute("INSERT INTO files (name, size, mtime_ns, sha256) VALUES (?, ?, ?, ?)",
                                 (content.name, content.size, content.mtime_ns, content.sha256)).lastrowid
            for ordinal, source in enumerate(content.sources):
                clash = db.execute("SELECT 1 FROM sources WHERE name = ?", (source.name,)).fetchone()
                if clash is not None:
                    raise SpotError(f"{content.name}: the index already holds an input named {source.name!r}")
                source_id = db.execute(
                    "INSERT INTO sources (file, ordinal, name, kind, page, continuous, path, rows) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                    (file_id, ordinal, source.name, source.kind, source.page, int(source.continuous),
                     source.path, source.rows)).lastrowid
                for number, segment in enumerate(source.segments):
                    segment_id = db.execute(
                        "INSERT INTO segments (source, ordinal, line, first_row, rows, labels, entries, frame_labels,"
                        " reading, data, boxes) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                        (source_id, number, segment.line, segment.first_row, segment.rows, segment.stored.labels,
                         segment.stored.entries, segment.frame_labels, segment.reading, segment.stored.data,
                         segment.boxes)).lastrowid
                    assert segment_id is not None
                    if first is None:
                        first = segment_id
                    for label, level in zip(segment.labels.tolist(), segment.levels.tolist()):
                        ids, levels = by_label.setdefault(label, ([], []))
                        ids.append(segment_id - first)
                        levels.append(level)
        if first is not None:
            db.executemany("INSERT INTO postings (label, first, segments) VALUES (?, ?, ?)",
                           [(label, first, encode_postings(np.array(ids, dtype=np.int64), np.array(levels)))
                            for label, (ids, levels) in by_label.items()])


def write_file(shard: Shard, content: FileContent) -> None:
    """One file into a shard, in a transaction of its own."""
    write_files(shard, [content])


def _read_one(name: str, model: ModelProfile, kind: InputKind, quantiser: Quantiser) -> FileContent:
    return read_file(name, model, kind, quantiser)


def _read_all(names: Sequence[str], model: ModelProfile, kind: InputKind, quantiser: Quantiser,
              jobs: int | None) -> Iterable[FileContent]:
    """The files read, in order; by worker processes when ``jobs`` is not 1."""
    if jobs == 1 or len(names) <= 1:
        for name in names:
            yield read_file(name, model, kind, quantiser)
        return
    workers = os.cpu_count() or 1 if jobs is None else jobs
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(min(workers, len(names)), mp_context=context) as pool:
        futures = [pool.submit(_read_one, name, model, kind, quantiser) for name in names]
        try:
            for future in futures:
                yield future.result()
        except BaseException:
            for future in futures:
                future.cancel()
            raise
