"""Running a query on one shard: the words' detections, then the scopes.

Every word of a query is one keyword and all of them are spotted together,
as ``ostrel-spot`` spots the keywords it is given (so that rival readings
share their probability), in the segments the prefilter leaves. A query of
one word (or phrase) returns those detections. A Boolean query returns the
scopes (lines, pages, files or windows of seconds) that satisfy it, each
with the probability that it does (see :func:`~.query.probability`): the
probability that a scope holds a word is ``1 - prod(1 - c)`` over the
confidences ``c`` of the word's detections there, taken as independent, for
which the words are spotted down to :data:`BOOLEAN_FLOOR`.
"""

from __future__ import annotations

import re
from collections import Counter, defaultdict
from collections.abc import Mapping, Sequence
from dataclasses import dataclass, field, replace

import numpy as np
import numpy.typing as npt

from ..calibration import Calibration
from ..detection import Detection
from ..errors import SpotError
from ..folding import LabelFolding
from ..keywords import Keyword
from ..options import DEFAULT_MIN_CONFIDENCE
from ..spotter import Spotter
from ..vocabulary import Vocabulary
from .compact import CompactRows, Quantiser, decode_many, row_fill
from .compact_search import Batch, CompactSearch
from .ingest import decode_boxes
from .prefilter import Prefilter, fill_cannot_pass, kept_in_order
from .query import All, Node, Not, Term, positive_terms, probability, terms_of
from .results import SearchResult
from .storage import SegmentRecord, Shard, SourceRecord

# Detections of a Boolean query's words are kept down to this confidence,
# so that each scope's probability counts even weak evidence.
BOOLEAN_FLOOR = 0.02
# Results a search returns unless asked for more.
DEFAULT_TOP = 20
# Spellings a wildcard may stand for, the most often read first.
MAX_EXPANSIONS = 100
SCOPES = ("line", "page", "file")


@dataclass(frozen=True)
class SearchSettings:
    """How a query is answered. ``within`` is ``"line"``, ``"page"``,
    ``"file"`` or a window in seconds; ``keywords`` gives spellings (and
    bars) for words by name, as a keywords file does."""

    min_confidence: float = DEFAULT_MIN_CONFIDENCE
    within: str | float = "page"
    whole_word: bool = False
    ignore_case: bool | None = None  # None: as the model says (a case-blind model's pages in any case)
    ignore_accents: bool = False
    keywords: Mapping[str, Keyword] = field(default_factory=dict)

    def __post_init__(self) -> None:
        if not 0.0 <= self.min_confidence <= 1.0:
            raise SpotError(f"min_confidence must be between 0 and 1, not {self.min_confidence!r}")
        if isinstance(self.within, str):
            if self.within not in SCOPES:
                raise SpotError(f"within must be line, page, file or a number of seconds, not {self.within!r}")
        elif not self.within > 0.0:
            raise SpotError(f"a window must last more than 0 seconds, not {self.within!r}")


@dataclass(frozen=True)
class ModelSettings:
    """What a shard says of its model."""

    labels: tuple[str, ...]
    blank: int
    frame_seconds: float | None
    calibration: Calibration
    quantiser: Quantiser
    word_separator: str | None = None
    case_blind: bool = False


def _plain_query(node: Node) -> bool:
    return isinstance(node, Term)


def search_shard(shard: Shard, model: ModelSettings, node: Node, settings: SearchSettings) -> list[SearchResult]:
    """The results of a query in one shard, ranked."""
    if settings.ignore_case is None:
        settings = replace(settings, ignore_case=model.case_blind)
    plain = _plain_query(node)
    bar = settings.min_confidence if plain else min(BOOLEAN_FLOOR, settings.min_confidence)
    words = _Words(shard, model, settings)
    keywords = words.keywords(terms_of(node))
    if not keywords:
        return []
    spotter = _spotter(model, settings, list(keywords.values()), bar)
    searcher = CompactSearch(spotter, model.quantiser)
    prefilter = Prefilter(shard.postings, model.quantiser, model.calibration)
    columns = _token_columns(spotter, settings)
    positive = [t for t in positive_terms(node) if t in keywords]
    if plain:
        wanted = _candidates(prefilter, spotter, columns, {keywords[node].text}, bar)  # type: ignore[index]
    else:
        wanted = _scope_candidates(shard, node, keywords, prefilter, spotter, columns, bar, settings.within)
    if wanted.size == 0:
        return []
    order = _Order(spotter, model, bar, settings)
    found = _spot_segments(shard, model, searcher, wanted.tolist(), order)
    if plain:
        results = [SearchResult(name, d.confidence, (d,)) for name, _, _, d in found]
        return sorted(results, key=_detection_order)
    name_of = {keywords[t].text: t for t in keywords}
    files = shard.file_names({source.file for _, source, _, _ in found}) if settings.within == "file" else {}
    return _scopes(found, node, name_of, settings, positive, files)


def _scope_candidates(shard: Shard, node: Node, keywords: dict[Term, Keyword], prefilter: Prefilter,
                      spotter: Spotter, columns: dict[str, list[list[list[int]]]], bar: float,
                      within: str | float) -> npt.NDArray[np.int64]:
    """The segments a Boolean query reads: each word's candidates in the
    scopes that may satisfy the query, a scope being ruled out where a word
    it must hold has no candidate (a word never detected there has
    probability 0)."""
    per_term = {t: _candidates(prefilter, spotter, columns, {k.text}, bar) for t, k in keywords.items()}
    every = np.unique(np.concatenate(list(per_term.values()))) if per_term else np.zeros(0, dtype=np.int64)
    if every.size == 0:
        return every
    scope_of = shard.segment_scopes(every.tolist(), "line" if within == "line" else
                                    "file" if within == "file" else "page")
    scopes = {t: {scope_of[i] for i in ids.tolist() if i in scope_of} for t, ids in per_term.items()}

    def may(n: Node) -> set[int] | None:
        """The scopes that may satisfy n (None: any scope)."""
        if isinstance(n, Term):
            return scopes.get(n, set())
        if isinstance(n, Not):
            return None
        parts = [may(o) for o in n.operands]
        if isinstance(n, All):
            known = [p for p in parts if p is not None]
            if not known:
                return None
            found = set(known[0])
            for p in known[1:]:
                found &= p
            return found
        if any(p is None for p in parts):
            return None
        return set().union(*[p for p in parts if p is not None])

    allowed = may(node)
    holding_positive = set().union(*[scopes[t] for t in positive_terms(node) if t in scopes])
    allowed = holding_positive if allowed is None else allowed & holding_positive
    chosen = [i for i in every.tolist() if scope_of.get(i, -1) in allowed]
    return np.array(chosen, dtype=np.int64)


class _Words:
    """The keyword each term of a query is searched as."""

    def __init__(self, shard: Shard, model: ModelSettings, settings: SearchSettings) -> None:
        self.shard = shard
        self.model = model
        self.settings = settings

    def keywords(self, terms: Sequence[Term]) -> dict[Term, Keyword]:
        found: dict[Term, Keyword] = {}
        for term in terms:
            if not term.wildcard:
                given = self.settings.keywords.get(term.text)
                found[term] = given if given is not None else Keyword(term.text)
        taken = set()
        if found:
            vocabulary = Vocabulary(self.model.labels, self.model.blank)
            spotter = _spotter(self.model, self.settings, list(found.values()), self.settings.min_confidence)
            taken = {tokens for k in spotter.keywords for tokens in k.spellings}
            del vocabulary
        for term in terms:
            if term.wildcard:
                expansions = [e for e in _expansions(self.shard, self.model, term) if e not in taken]
                if expansions:
                    found[term] = Keyword(term.text, tuple(list(e) for e in expansions))
                    taken.update(expansions)
        return {t: found[t] for t in terms if t in found}


def _spotter(model: ModelSettings, settings: SearchSettings, keywords: list[Keyword], bar: float) -> Spotter:
    return Spotter(model.labels, model.blank, keywords, frame_seconds=model.frame_seconds, min_confidence=bar,
                   whole_word=settings.whole_word, word_separator=model.word_separator if settings.whole_word
                   else None, calibration=model.calibration, ignore_case=bool(settings.ignore_case),
                   ignore_accents=settings.ignore_accents)


def _token_columns(spotter: Spotter, settings: SearchSettings) -> dict[str, list[list[list[int]]]]:
    """For each keyword, each spelling as the model's columns each token may
    be read in (all of a folded group's columns when case or accents fold)."""
    vocabulary = spotter.vocabulary
    groups: dict[str, list[int]] = defaultdict(list)
    folding = None
    if settings.ignore_case or settings.ignore_accents:
        folding = LabelFolding(vocabulary.labels, vocabulary.blank_index, bool(settings.ignore_case),
                               settings.ignore_accents)
        for column, label in enumerate(vocabulary.labels):
            groups[folding.labels[folding.group_of[column]]].append(column)
    result: dict[str, list[list[list[int]]]] = {}
    for keyword in spotter.keywords:
        spellings = []
        for tokens in keyword.spellings:
            if folding is None:
                spellings.append([[vocabulary.column(t)] for t in tokens])
            else:
                spellings.append([groups[t] for t in tokens])
        result[keyword.text] = spellings
    return result


def _candidates(prefilter: Prefilter, spotter: Spotter, columns: dict[str, list[list[list[int]]]],
                names: set[str], bar: float) -> npt.NDArray[np.int64]:
    found = np.zeros(0, dtype=np.int64)
    for keyword in spotter.keywords:
        if keyword.text not in names:
            continue
        least = bar if keyword.confidence is None else min(bar, keyword.confidence)
        for spelling in columns[keyword.text]:
            found = np.union1d(found, prefilter.candidates(spelling, least))
    return found


def _batch(segments: Sequence[SegmentRecord], columns: int) -> Batch:
    """Stored segments read back together."""
    decoded = decode_many([s.data for s in segments], [s.rows for s in segments], [s.labels for s in segments],
                          [s.entries for s in segments], columns)
    return Batch(decoded.rows, decoded.lengths, decoded.local, decoded.labels,
                 np.array([s.frame_labels for s in segments], dtype=np.int64))


def _recording_batch(pieces: Sequence[Sequence[SegmentRecord]], columns: int) -> Batch:
    """Each recording's pieces read back as one segment of its whole rows."""
    flat = [s for piece in pieces for s in piece]
    if not flat:
        return _batch([], columns)
    decoded = decode_many([s.data for s in flat], [s.rows for s in flat], [s.labels for s in flat],
                          [s.entries for s in flat], columns)
    # One dictionary a recording: its pieces' dictionaries one after another.
    shift = np.zeros(len(flat), dtype=np.int64)
    owner = np.repeat(np.arange(len(pieces)), [len(p) for p in pieces])
    base = 0
    for k, s in enumerate(flat):
        if k and owner[k] != owner[k - 1]:
            base = 0
        shift[k] = base
        base += s.labels
    entry_piece = np.repeat(np.arange(len(flat)), [s.entries for s in flat])
    lengths = np.array([sum(s.rows for s in p) for p in pieces], dtype=np.int64)
    labels = np.array([sum(s.labels for s in p) for p in pieces], dtype=np.int64)
    # A frame at a seam may hold the labels of the frames either side.
    frames = np.array([max([a.frame_labels + b.frame_labels for a, b in zip(p, p[1:])] or [p[0].frame_labels])
                       for p in pieces], dtype=np.int64)
    return Batch(decoded.rows, lengths, decoded.local + shift[entry_piece], labels, frames)


# A detection found: its input's name, the input, the segment's line (None
# for a whole input), and the detection with its line, box and times.
Found = tuple[str, SourceRecord, "int | None", Detection]


class _Order:
    """The second test of the prefilter, on the segments read: a spelling
    whose tokens a segment does not keep in row order can only be found
    there with a token at a row's fill, which rules it out wherever the
    profile puts such a detection under the bar."""

    def __init__(self, spotter: Spotter, model: ModelSettings, bar: float, settings: SearchSettings) -> None:
        vocabulary = spotter.vocabulary
        self.model = model
        self.spellings: list[tuple[list[int], float]] = []
        self.usable = not (settings.ignore_case or settings.ignore_accents)
        for keyword in spotter.keywords:
            least = bar if keyword.confidence is None else min(bar, keyword.confidence)
            for tokens in keyword.spellings:
                self.spellings.append(([vocabulary.column(t) for t in tokens], least))

    def keep(self, batch: Batch) -> npt.NDArray[np.bool_]:
        count = batch.lengths.size
        kept = self.model.quantiser.probabilities(batch.rows.levels)
        fill = float(row_fill(batch.rows, kept, len(self.model.labels)).max())
        if not self.usable or not all(fill_cannot_pass(self.model.calibration, len(s), fill, least)
                                      for s, least in self.spellings):
            return np.ones(count, dtype=bool)
        columns = batch.rows.columns.astype(np.int64)
        segments = batch.row_segment[batch.entry_row]
        keep = np.zeros(count, dtype=bool)
        for spelling, _ in self.spellings:
            keep |= kept_in_order(columns, batch.entry_row, segments, count, spelling)
        return keep


# Candidates are read and searched this many at a time, so that memory
# stays bounded however many a query has.
_CHUNK = 4096


def _spot_segments(shard: Shard, model: ModelSettings, searcher: CompactSearch, ids: list[int],
                   order: _Order) -> list[Found]:
    """The detections of the candidate segments, a chunk at a time."""
    found: list[Found] = []
    recordings_done: set[int] = set()
    for start in range(0, len(ids), _CHUNK):
        found += _spot_chunk(shard, model, searcher, ids[start:start + _CHUNK], order, recordings_done)
    return found


def _spot_chunk(shard: Shard, model: ModelSettings, searcher: CompactSearch, ids: list[int],
                order: _Order, recordings_done: set[int]) -> list[Found]:
    """The detections of some candidate segments: each line of a page on its
    own, a recording whole (its pieces are one stream), once."""
    columns = len(model.labels)
    segments = shard.segments(ids)
    sources = shard.sources_by_id(s.source for s in segments)
    found: list[Found] = []
    alone = [s for s in segments if not sources[s.source].continuous]
    batch = _batch(alone, columns) if alone else None
    if batch is not None:
        chosen = np.flatnonzero(order.keep(batch))
        alone = [alone[k] for k in chosen]
        batch = batch.take(chosen.tolist())
    names = [f"{sources[s.source].name} line {s.line}" if s.line is not None else sources[s.source].name
             for s in alone]
    for segment, detections in zip(alone, searcher.spot_batch(batch, names) if alone and batch else []):
        source = sources[segment.source]
        if segment.boxes is not None and detections:
            boxes = decode_boxes(segment.boxes, segment.rows)
        for d in detections:
            if segment.line is not None:
                box = None
                if segment.boxes is not None:
                    span = boxes[d.start_row:max(d.end_row, d.start_row + 1)]
                    box = (int(span[:, 0].min()), int(span[:, 1].min()), int(span[:, 2].max()),
                           int(span[:, 3].max()))
                d = replace(d, line=segment.line, box=box)
            found.append((source.name, source, segment.line, d))
    recordings = sorted({s.source for s in segments if sources[s.source].continuous} - recordings_done)
    recordings_done.update(recordings)
    if recordings:
        pieces: dict[int, list[SegmentRecord]] = defaultdict(list)
        for segment in shard.segments_of_sources(recordings):
            pieces[segment.source].append(segment)
        batch = _recording_batch([pieces[r] for r in recordings], columns)
        for source_id, detections in zip(recordings, searcher.spot_batch(batch, [sources[r].name
                                                                                 for r in recordings])):
            source = sources[source_id]
            found += [(source.name, source, None, d) for d in detections]
    return found


def _detection_order(result: SearchResult) -> tuple[float, str, int, str]:
    d = result.detections[0]
    return (-result.confidence, result.name, d.start_row if d.line is None else d.line * 1_000_000 + d.start_row,
            d.keyword)


def _scopes(found: list[Found], node: Node, name_of: dict[str, Term], settings: SearchSettings,
            positive: list[Term], files: dict[int, str]) -> list[SearchResult]:
    """The scopes that satisfy a Boolean query, with their probability."""
    within = settings.within
    groups: dict[tuple[object, ...], list[Found]] = defaultdict(list)
    for item in found:
        name, source, line, _ = item
        if within == "line":
            groups[(source.file, name, line)].append(item)
        elif within == "page":
            groups[(source.file, name, None)].append(item)
        elif within == "file":
            groups[(source.file, "", None)].append(item)
        else:
            groups[(source.file, name, "window")].append(item)
    results: list[SearchResult] = []
    for key, items in groups.items():
        if not isinstance(within, str):
            results += _windows(items, node, name_of, settings, positive, float(within))
            continue
        name = files[key[0]] if within == "file" else items[0][0]  # type: ignore[index]
        result = _scope_result(name, items, node, name_of, settings, positive, str(within))
        if result is not None:
            results.append(result)
    return sorted(results, key=lambda r: (-r.confidence, r.name, -1 if r.line is None else r.line,
                                          r.start_seconds or 0.0))


def _term_probabilities(detections: Sequence[Detection], name_of: dict[str, Term]) -> dict[Term, float]:
    missing: dict[Term, float] = defaultdict(lambda: 1.0)
    for d in detections:
        missing[name_of[d.keyword]] *= 1.0 - d.confidence
    return {term: 1.0 - value for term, value in missing.items()}


def _scope_result(name: str, items: list[Found], node: Node, name_of: dict[str, Term], settings: SearchSettings,
                  positive: list[Term], within: str) -> SearchResult | None:
    detections = [d for *_, d in items]
    chance = probability(node, _term_probabilities(detections, name_of))
    shown = tuple(sorted((d for d in detections if name_of[d.keyword] in positive),
                         key=lambda d: (d.line or 0, d.start_row, d.keyword)))
    if chance < settings.min_confidence or not shown:
        return None
    line = items[0][2] if within == "line" else None
    return SearchResult(name, chance, shown, within, line)


def _windows(items: list[Found], node: Node, name_of: dict[str, Term], settings: SearchSettings,
             positive: list[Term], seconds: float) -> list[SearchResult]:
    """Windows of ``seconds`` that satisfy the query, each starting at a
    detection of a word the query wants found; of overlapping windows, the
    most probable is kept."""
    timed = [(d.start_seconds, item) for item in items if (d := item[3]).start_seconds is not None]
    if len(timed) != len(items):
        raise SpotError("--within SECONDS needs times: the index's inputs have no row length")
    timed.sort(key=lambda t: (t[0], t[1][3].keyword))
    candidates: list[SearchResult] = []
    for start, item in timed:
        if name_of[item[3].keyword] not in positive:
            continue
        inside = [d for s, (_, _, _, d) in timed if start <= s <= start + seconds]
        chance = probability(node, _term_probabilities(inside, name_of))
        if chance < settings.min_confidence:
            continue
        shown = tuple(d for d in inside if name_of[d.keyword] in positive)
        candidates.append(SearchResult(item[0], chance, shown, "window", None, start, start + seconds))
    candidates.sort(key=lambda r: (-r.confidence, r.start_seconds or 0.0))
    kept: list[SearchResult] = []
    for result in candidates:
        assert result.start_seconds is not None and result.end_seconds is not None
        if all(result.end_seconds <= k.start_seconds or result.start_seconds >= k.end_seconds  # type: ignore[operator]
               for k in kept):
            kept.append(result)
    return kept


def _expansions(shard: Shard, model: ModelSettings, term: Term) -> list[tuple[str, ...]]:
    """The spellings a wildcard term stands for: the stretches of the
    segments' best readings that match it, the most often read first."""
    vocabulary = Vocabulary(model.labels, model.blank)
    separator = model.word_separator if model.word_separator is not None else (" " if " " in vocabulary else None)
    pieces: list[str] = []
    literal: list[str] = []
    needed: set[int] = set()
    alphabet = vocabulary.decoder_alphabet
    excluded = "" if separator is None else re.escape(alphabet[vocabulary.column(separator)])
    any_label = f"[^{excluded}]" if excluded else "."

    def flush() -> None:
        if literal:
            tokens = vocabulary.spell("".join(literal), term.text)
            needed.update(vocabulary.column(t) for t in tokens)
            pieces.append(re.escape(vocabulary.encode(tokens)))
            literal.clear()

    for character, mark in zip(term.text, term.pattern):
        if mark == " ":
            literal.append(character)
            continue
        flush()
        pieces.append(f"{any_label}*" if mark == "*" else any_label)
    flush()
    if not needed:
        raise SpotError(f"the wildcard {term.text!r} needs at least one label that is not a wildcard")
    # A look-ahead finds the matches at every start, overlapping ones too.
    pattern = re.compile(f"(?=({''.join(pieces)}))", re.DOTALL)
    segments = None
    for column in needed:
        found, _ = shard.postings(column)
        segments = found if segments is None else np.intersect1d(segments, found)
    counts: Counter[str] = Counter()
    for reading in shard.readings([] if segments is None else segments.tolist()):
        counts.update(m.group(1) for m in pattern.finditer(reading) if m.group(1))
    ranked = sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))[:MAX_EXPANSIONS]
    return [vocabulary.decode(text) for text, _ in ranked]
