"""Spotting keywords in stored compact forms, as in the matrices they stand for.

The restored matrix of a text line has one column per label of the model
(6,625 for PP-OCRv4), nearly all of them at the row's fill. The search reads
only a few of them: the blank, the keywords' tokens and the letters that are
their variants. The rest matter only through each row's best label (runs),
the best probability (alignment costs) and the rank of each column among the
frame's values (which columns may extend a prefix, ``top_n``). So a segment
is searched in a *narrow* matrix: those columns, then one stand-in column for
each other label the segment keeps anywhere, every entry not kept at the
row's fill. Its runs, best values and ranks are those of the restored
matrix, and so are its detections: 40 to 100 columns in place of 6,625.

The narrow rows lack the mass of the labels left out, which in a line read
with little certainty is more than the spotter allows a row to miss. *Sink*
columns, each below its row's best, take it wherever a frame keeps so few
labels that the sinks stay within ``top_n`` (so every column still passes
the rank test, as in the restored frame); where a frame keeps more, the
missing mass is small (a row then keeps all but its least probable labels).
A segment that fits neither is searched in its whole restored matrix.

Many segments are searched in one call: their narrow matrices one after
another, each two apart by *separator* rows in which neither the blank nor
any keyword's token reaches the rank test, so that no prefix lives through
them, and enough of them (each its own run) that no hit or alignment reaches
from one segment into the next. Each detection is then moved back to its
segment's rows and runs.

Folding case or accents, or matching through the model's confusions, needs
every column: those searches restore the whole matrix, segment by segment.
"""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass, field, replace

import numpy as np
import numpy.typing as npt

from ..detection import Detection
from ..folding import variant_groups
from ..keywords import Keyword
from ..options import SearchOptions
from ..plausibility import LeadJudge
from ..runs import Runs
from ..spotter import Spotter
from .compact import CompactRows, Quantiser, as_counts, most_kept_in_a_frame, restore

# Stand-in columns come in multiples of this, so that few narrow spotters are built.
_STAND_IN_STEP = 16
# A row of the narrow matrix may miss this much of its mass (the spotter allows 0.1).
_MISSING_MASS = 0.05
# Separator rows are led by these many columns in turn: each row is a run of
# its own, and none of them leads so many rows that it looks like the blank.
_EDGES = 8
# Sinks keep this far below their row's best.
_BELOW_BEST = 0.999


@dataclass(frozen=True)
class Batch:
    """Compact forms laid end to end, as they are searched together: each
    entry's place in its segment's dictionary (the stand-in it gets), each
    segment's dictionary size and the most labels one of its frames keeps."""

    rows: CompactRows
    lengths: npt.NDArray[np.int64]
    local: npt.NDArray[np.int64]
    labels: npt.NDArray[np.int64]
    frame_labels: npt.NDArray[np.int64]
    starts: npt.NDArray[np.int64] = field(init=False)
    row_segment: npt.NDArray[np.int64] = field(init=False)
    entry_row: npt.NDArray[np.int64] = field(init=False)
    first_entry: npt.NDArray[np.int64] = field(init=False)

    def __post_init__(self) -> None:
        starts = np.zeros(self.lengths.size, dtype=np.int64)
        np.cumsum(self.lengths[:-1], out=starts[1:])
        object.__setattr__(self, "starts", starts)
        object.__setattr__(self, "row_segment", np.repeat(np.arange(self.lengths.size), as_counts(self.lengths)))
        object.__setattr__(self, "entry_row", self.rows.row_of_entry())
        object.__setattr__(self, "first_entry", self.rows.first_of_row())

    @classmethod
    def of(cls, parts: Sequence[CompactRows]) -> Batch:
        """A batch of compact forms held in memory (their dictionaries made here)."""
        locals_, labels = [], []
        for p in parts:
            dictionary, local = np.unique(p.columns, return_inverse=True)
            locals_.append(local.astype(np.int64))
            labels.append(dictionary.size)
        rows = CompactRows(np.concatenate([p.counts for p in parts]), np.concatenate([p.columns for p in parts]),
                           np.concatenate([p.levels for p in parts]))
        return cls(rows, np.array([p.rows for p in parts], dtype=np.int64), np.concatenate(locals_),
                   np.array(labels, dtype=np.int64), np.array([most_kept_in_a_frame(p) for p in parts],
                                                                dtype=np.int64))

    def take(self, chosen: Sequence[int]) -> Batch:
        """The batch of some of its segments, in the order given."""
        picked = np.asarray(chosen, dtype=np.int64)
        lengths = self.lengths[picked]
        rows = _ranges(self.starts[picked], lengths)
        entry_start = np.append(self.first_entry, self.rows.columns.size)
        counts = self.rows.counts[rows].astype(np.int64)
        entries = _ranges(entry_start[rows], counts)
        return Batch(CompactRows(self.rows.counts[rows], self.rows.columns[entries], self.rows.levels[entries]),
                     lengths, self.local[entries], self.labels[picked], self.frame_labels[picked])

    def segment(self, k: int) -> CompactRows:
        rows = slice(int(self.starts[k]), int(self.starts[k] + self.lengths[k]))
        first = int(self.first_entry[rows.start]) if self.lengths[k] else 0
        last = int(self.first_entry[rows.stop]) if rows.stop < self.first_entry.size else self.rows.columns.size
        return CompactRows(self.rows.counts[rows], self.rows.columns[first:last], self.rows.levels[first:last])


class _UnjudgedLeads(LeadJudge):
    """Judges nothing: a narrow matrix's rows are the index's making (its
    separators lead many rows), not a model's to be doubted."""

    def judge(self, rows: int, blank: int, separator: int, recent: npt.ArrayLike, name: str) -> None:
        return None


class _NarrowSpotter(Spotter):
    """The spotter of narrow matrices."""

    def _lead_judge(self) -> LeadJudge:
        return _UnjudgedLeads(self.vocabulary, None)


class CompactSearch:
    """Searches compact forms for the keywords of ``spotter`` (built on the
    model's own labels), giving the detections ``spotter.spot`` gives on the
    restored matrices."""

    def __init__(self, spotter: Spotter, quantiser: Quantiser) -> None:
        self._spotter = spotter
        self._quantiser = quantiser
        vocabulary = spotter.vocabulary
        self._columns = len(vocabulary)
        options = spotter.spot_options
        self._narrow = not (options.ignore_case or options.ignore_accents or options.tolerant is not False
                            or options.raw)
        self._narrow_spotters: dict[int, Spotter] = {}
        self._top_n = _given_or_default(spotter.search_options.top_n, SearchOptions.module_defaults().top_n)
        if not self._narrow:
            return
        kept = {vocabulary.blank_index}
        for keyword in spotter.keywords:
            for tokens in keyword.spellings:
                kept.update(vocabulary.column(t) for t in tokens)
        self._separator: int | None = None
        if options.whole_word:
            self._separator = vocabulary.column(options.word_separator or " ")
            kept.add(self._separator)
        groups = np.array(variant_groups(vocabulary.labels, vocabulary.blank_index))
        for column in list(kept):
            if groups[column] >= 0:
                kept.update(int(c) for c in np.flatnonzero(groups == groups[column]))
        self._kept = np.array(sorted(kept), dtype=np.int64)
        self._narrow_of = np.full(self._columns, -1, dtype=np.int64)
        self._narrow_of[self._kept] = np.arange(self._kept.size)
        self._kept_labels = [vocabulary.labels[c] for c in self._kept]
        gap = _given_or_default(spotter.search_options.max_gap, SearchOptions.module_defaults().max_gap)
        longest = max(len(tokens) for k in spotter.keywords for tokens in k.spellings)
        # More runs than any alignment reaches back, each hit list waits, and the whole-word test looks.
        self._separator_rows = 2 * longest + max(gap, 1) + 4
        # Concatenation needs a rank test that can fail, and keeps away from
        # keywords that hold the word separator the separator rows begin with.
        self._joinable = 0 <= self._top_n < self._columns and not (
            self._separator is not None and any(vocabulary.labels[self._separator] in tokens
                                                for k in spotter.keywords for tokens in k.spellings))

    def spot(self, rows: CompactRows, name: str = "matrix") -> list[Detection]:
        """The detections of one stored output."""
        return self.spot_many([rows], [name])[0]

    def spot_many(self, parts: Sequence[CompactRows], names: Sequence[str]) -> list[list[Detection]]:
        """The detections of each stored output, in one search where they allow it."""
        if not parts:
            return []
        return self.spot_batch(Batch.of(parts), names)

    def spot_batch(self, batch: Batch, names: Sequence[str]) -> list[list[Detection]]:
        """The detections of each segment of a batch."""
        count = batch.lengths.size
        found: list[list[Detection]] = [[] for _ in range(count)]
        present = [k for k in range(count) if batch.lengths[k]]
        if not self._narrow:
            for k in present:
                found[k] = self._spotter.spot(restore(batch.segment(k), self._columns, self._quantiser), names[k])
            return found
        if not present:
            return found
        plan = self._plan(batch)
        for k in present:
            if plan.sinks[k] < 0:
                found[k] = self._spotter.spot(restore(batch.segment(k), self._columns, self._quantiser), names[k])
        joined = [k for k in present if plan.sinks[k] >= 0]
        if joined and self._joinable:
            # Segments of about one width together, so that few columns go unused.
            joined.sort(key=lambda k: int(batch.labels[k]))
            for group in _groups(joined, batch.labels):
                for k, detections in zip(group, self._search_joined(batch, plan, group)):
                    found[k] = detections
        else:
            for k in joined:
                matrix, stand_ins, sinks = self._matrix(batch, plan, [k], separated=False)
                found[k] = self._narrow_spotter(stand_ins, sinks).spot(matrix, names[k])
        return found

    # Planning: stand-ins, fills and sinks of each segment.

    def _plan(self, batch: Batch) -> _Plan:
        rows = batch.rows
        columns = rows.columns.astype(np.int64)
        kept = self._quantiser.probabilities(rows.levels)
        count = batch.lengths.size
        row_mass = np.bincount(as_counts(batch.entry_row), weights=kept, minlength=rows.rows)
        left_out = self._columns - rows.counts.astype(np.int64)
        fill = np.where(left_out > 0, np.maximum(1.0 - row_mass, 0.0) / np.maximum(left_out, 1), 0.0)
        narrow = self._narrow_of[columns]
        others = narrow < 0
        # A label the keywords do not read stands in its segment's dictionary place.
        narrow[others] = self._kept.size + batch.local[others]
        best_value = kept[batch.first_entry]
        width = self._kept.size + batch.labels[batch.row_segment]
        # What a row misses of its mass in a narrow matrix of its segment's width.
        missing = 1.0 - row_mass - fill * (width - rows.counts.astype(np.int64))
        needed = np.where(missing > 0.0, np.ceil(np.maximum(missing, 0.0) / (_BELOW_BEST * best_value)), 0.0)
        sinks_wanted = _segment_max(needed, batch.row_segment, count).astype(np.int64)
        worst_missing = _segment_max(missing, batch.row_segment, count)
        every_column = self._top_n < 0 or self._top_n >= self._columns
        sinks = np.where(every_column | (batch.frame_labels + sinks_wanted <= self._top_n), sinks_wanted,
                         np.where(worst_missing <= _MISSING_MASS, 0, -1))
        return _Plan(narrow, kept, fill, sinks)

    def _matrix(self, batch: Batch, plan: _Plan, segments: Sequence[int],
                separated: bool) -> tuple[npt.NDArray[np.float32], int, int]:
        """The narrow matrix of some segments of a batch, one after another
        (with separator rows between them when ``separated``), its
        stand-ins and its sinks."""
        lengths = batch.lengths[segments]
        gap = self._separator_rows if separated else 0
        starts = np.zeros(len(segments), dtype=np.int64)
        np.cumsum(lengths[:-1] + gap, out=starts[1:])
        total = int(starts[-1] + lengths[-1])
        sinks = max(int(plan.sinks[segments].max()), 0)
        stand_ins = _round_up(int(batch.labels[segments].max()))
        if separated:
            # Separator rows need more columns above the blank than pass the rank test.
            stand_ins = max(stand_ins, _round_up(self._top_n + 1))
        width = self._kept.size + stand_ins + sinks + _EDGES
        matrix = np.empty((total, width), dtype=np.float32)
        # Rows of the batch, and where they go.
        source_rows = _ranges(batch.starts[segments], lengths)
        target_rows = _ranges(starts, lengths)
        plain = self._kept.size + stand_ins
        fill = np.zeros(total, dtype=np.float32)
        fill[target_rows] = plan.fill[source_rows]
        matrix[:, :plain] = fill[:, None]
        matrix[:, plain:] = 0.0
        # The entries of those rows.
        place = np.full(batch.rows.rows, -1, dtype=np.int64)
        place[source_rows] = target_rows
        entry_target = place[batch.entry_row]
        chosen = entry_target >= 0
        matrix[entry_target[chosen], plan.narrow[chosen]] = plan.kept[chosen].astype(np.float32)
        if sinks:
            missing = 1.0 - matrix[target_rows].sum(axis=1, dtype=np.float64)
            wanted = np.repeat(np.maximum(plan.sinks[segments], 0), as_counts(lengths))
            share = np.where(wanted > 0, np.maximum(missing, 0.0) / np.maximum(wanted, 1), 0.0)
            sink_of = np.arange(sinks)[None, :] < wanted[:, None]
            values = np.where(sink_of, share[:, None], 0.0).astype(np.float32)
            matrix[target_rows, plain:plain + sinks] = values
        if separated and len(segments) > 1:
            self._fill_separators(matrix, starts, lengths)
        return matrix, stand_ins, sinks

    def _fill_separators(self, matrix: npt.NDArray[np.float32], starts: npt.NDArray[np.int64],
                         lengths: npt.NDArray[np.int64]) -> None:
        """Rows where only the stand-ins, sinks and separator columns hold
        mass, each row led by the next separator column (so each is a run
        of its own); with whole words, the first and last led by the word
        separator, as a matrix edge would be."""
        first_column = self._kept.size
        others = matrix.shape[1] - first_column
        for start, n in zip(starts[:-1], lengths[:-1]):
            rows = np.arange(start + n, start + n + self._separator_rows)
            matrix[rows, first_column:] = 0.5 / others
            leader = matrix.shape[1] - _EDGES + (np.arange(rows.size) % _EDGES)
            matrix[rows, leader] = 0.5
            if self._separator is not None:
                for edge in (rows[0], rows[-1]):
                    matrix[edge, leader[rows == edge]] = 0.5 / others
                    matrix[edge, self._narrow_of[self._separator]] = 0.5

    def _search_joined(self, batch: Batch, plan: _Plan, segments: list[int]) -> list[list[Detection]]:
        matrix, stand_ins, sinks = self._matrix(batch, plan, segments, separated=True)
        lengths = batch.lengths[segments]
        starts = np.zeros(len(segments), dtype=np.int64)
        np.cumsum(lengths[:-1] + self._separator_rows, out=starts[1:])
        narrow = self._narrow_spotter(stand_ins, sinks)
        # The runs of the joined matrix, as the spotter counts them.
        runs = Runs(matrix, narrow.vocabulary.blank_index)
        found = narrow.spot(matrix, "stored outputs")
        results: list[list[Detection]] = [[] for _ in segments]
        frame = self._spotter.spot_options.frame_seconds
        for d in found:
            k = int(np.searchsorted(starts, d.start_row, side="right") - 1)
            offset = int(starts[k])
            start_row, end_row = d.start_row - offset, d.end_row - offset
            results[k].append(replace(
                d, start_row=start_row, end_row=end_row, end=d.end - offset,
                timestep=d.timestep - runs.run_of(offset),
                start_seconds=None if frame is None else start_row * frame,
                end_seconds=None if frame is None else end_row * frame))
        return results

    def _narrow_spotter(self, stand_ins: int, sinks: int) -> Spotter:
        key = stand_ins * 100_000 + sinks
        found = self._narrow_spotters.get(key)
        if found is None:
            found = self._narrow_spotters[key] = self._build_narrow(stand_ins, sinks)
        return found

    def _build_narrow(self, stand_ins: int, sinks: int) -> Spotter:
        reference = self._spotter
        taken = set(self._kept_labels)
        prefix = "<stored"
        while any(label.startswith(prefix) for label in taken):
            prefix += "'"
        labels = (self._kept_labels + [f"{prefix} {i}>" for i in range(stand_ins)]
                  + [f"{prefix} sink {i}>" for i in range(sinks)] + [f"{prefix} edge {i}>" for i in range(_EDGES)])
        keywords = [Keyword(k.text, tuple(list(tokens) for tokens in k.spellings), k.confidence)
                    for k in reference.keywords]
        options = reference.spot_options
        # The profile is the model's; the narrow labels are not, so it goes without their fingerprint.
        calibration = replace(reference.calibration, labels_sha256=None)
        return _NarrowSpotter(
            labels, reference.vocabulary.blank_label, keywords, **reference.search_options.as_arguments(),
            input="probs", frame_seconds=options.frame_seconds, min_confidence=options.min_confidence,
            whole_word=options.whole_word, word_separator=options.word_separator,
            calibration=calibration)


@dataclass(frozen=True)
class _Plan:
    narrow: npt.NDArray[np.int64]  # each entry's column in the narrow matrix
    kept: npt.NDArray[np.float64]  # each entry's probability
    fill: npt.NDArray[np.float64]  # each row's
    sinks: npt.NDArray[np.int64]  # each segment's sinks; -1 where its whole matrix must be restored


# Segments searched in one call: at most 4,096, and dictionaries within a factor of this.
_GROUP_WIDTH = 1.5


def _groups(order: list[int], labels: npt.NDArray[np.int64]) -> list[list[int]]:
    """Segments (sorted by width) in groups of about one width."""
    groups: list[list[int]] = []
    for k in order:
        if groups and labels[k] <= _GROUP_WIDTH * max(labels[groups[-1][0]], 16) and len(groups[-1]) < 4096:
            groups[-1].append(k)
        else:
            groups.append([k])
    return groups


def _ranges(starts: npt.NDArray[np.int64], lengths: npt.NDArray[np.int64]) -> npt.NDArray[np.int64]:
    """The numbers start..start+length-1 of each range, one after another."""
    total = int(lengths.sum())
    first = np.zeros(lengths.size, dtype=np.int64)
    np.cumsum(lengths[:-1], out=first[1:])
    ranges: npt.NDArray[np.int64] = np.repeat(starts - first, as_counts(lengths)) + np.arange(total)
    return ranges


def _given_or_default(given: int | None, default: int | None) -> int:
    """A search parameter as the search uses it."""
    value = default if given is None else given
    assert value is not None  # the module has a default for every parameter
    return value


def _round_up(n: int) -> int:
    return -(-max(n, 1) // _STAND_IN_STEP) * _STAND_IN_STEP


def _segment_max(values: npt.NDArray[np.float64], segment: npt.NDArray[np.int64], count: int) -> npt.NDArray[np.float64]:
    out = np.full(count, -np.inf)
    np.maximum.at(out, segment, values)
    return out
