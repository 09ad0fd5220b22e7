"""The spotting layer as it was first written, in Python and NumPy: the oracle
that the native module's alignment, filters and merging are tested against.

Spotting a matrix here is the ostrel search, then for each hit a CTC forced
alignment on the runs before it and the calibrated confidence of what the
alignment shows, then the whole-word filter, the merging of overlapping
detections of one keyword into the strongest, the rivals' share of each
merged detection's confidence, and last the confidence bars. A matrix is
first split at its pauses (runs of PAUSE_ROWS rows that the blank leads),
and each part spotted as a matrix of its own.

The alignment:
Where a keyword lies in the matrix: a CTC forced alignment of its spelling.

The alignment works on the same runs as the search: consecutive rows that
share their most probable label form one run, and a run goes whole to one
state, as the search takes one run at a time (see runs.py). It is a Viterbi
path over the runs of a window that ends at the search's hit. Outside the keyword a run
may be anything, so it costs nothing. Inside it every run belongs to one
state of the CTC topology of the spelling, token 1, blank, token 2, ...,
token n (the blanks optional except between two equal tokens), and costs, for
each of its rows, how far that state's probability falls short of the row's
best one: ``log(best) - log(p)``, 0 on a row the state leads. The path of
least total cost gives the keyword's rows. A small bonus per row inside the
keyword makes a run that the keyword's token leads join the keyword rather
than the free outside. Of the paths nearly as good as the best (within 3 in
cost), the one ending latest, nearest the hit, wins.
"""

from __future__ import annotations

from collections.abc import Iterable, Sequence
from dataclasses import dataclass, replace
from math import exp, fsum, inf, isclose, log

import numpy as np
import numpy.typing as npt

import ostrel
from ostrel_spot import Detection, Runs, SearchOptions, Spotter, to_probabilities
from ostrel_spot.calibration import contested_logit, evidence_of, logistic, rivals
from ostrel_spot.folding import variant_groups
from ostrel_spot.runs import PAUSE_ROWS

# Bonus per row inside the keyword (in units of log-probability).
_INSIDE_BONUS = 1e-3
# How much more a later path may cost than the best and still be preferred:
# a confusable token costs about log 2 a row, a token the model never saw
# about log(0.9 / 0.004) = 5.4 a row.
_NEARLY_AS_GOOD = 3.0
# Floor on probabilities before their logarithm.
_TINY = 1e-30
# Back-pointer of the path's first run; the others say how many states back
# the predecessor lies (0 stay, 1 previous state, 2 over a blank).
_BEGIN = 3


@dataclass(frozen=True)
class Alignment:
    """The keyword's rows and how well each of its tokens was seen.

    ``start_row`` is the first row of its first token, ``end_row`` the row
    after its last token's last row (so ``matrix[start_row:end_row]`` is the
    keyword). ``token_posteriors[i]`` is the highest probability of token i
    on the rows aligned to it. ``span_fit`` says how well the other runs of
    the keyword fit the state the path gives them (a blank between tokens, or
    a token held over more runs than its best one): for each such run the
    geometric mean over its rows of the state's probability over the row's
    best, and of these the least; 1 when every such run is led by its state,
    or there is none. A keyword read across a letter it lacks ("the" over the
    "tch" of "kitchen") has such a run, led by that letter.
    """

    start_row: int
    end_row: int
    token_posteriors: tuple[float, ...]
    span_fit: float = 1.0
    # The path's log-probability less that of the best label of each of its
    # rows (at most 0), and the part of that on runs a variant of the state's
    # token leads.
    log_ratio: float = 0.0
    variant_log_ratio: float = 0.0

    @property
    def confidence(self) -> float:
        """The geometric mean of the token posteriors times the gap fit, in [0, 1]."""
        logs = [log(max(p, _TINY)) for p in self.token_posteriors]
        return min(1.0, exp(fsum(logs) / len(logs)) * self.span_fit)


def _libm_log(values: npt.NDArray[np.float64]) -> npt.NDArray[np.float64]:
    """The C library's log of each value, as the native code takes it (NumPy's
    own vectorised log may differ in the last bit)."""
    flat = [log(float(v)) for v in np.ravel(values)]
    return np.array(flat, dtype=np.float64).reshape(np.shape(values))


def _sums_in_order(rows: npt.NDArray[np.float64], starts: npt.NDArray[np.int64]) -> npt.NDArray[np.float64]:
    """The sum of each stretch of rows from each start to the next, added one
    row after another as the native code adds them (NumPy's reductions may
    add pairwise)."""
    bounds = [*map(int, starts), len(rows)]
    sums = np.empty((len(starts), rows.shape[1]))
    for i in range(len(starts)):
        total = rows[bounds[i]].copy()
        for r in range(bounds[i] + 1, bounds[i + 1]):
            total += rows[r]
        sums[i] = total
    return sums


@dataclass(frozen=True)
class _RunTables:
    """Per run (rows) and state (columns) of a stretch of runs: the cost of
    giving the run to the state, the state's highest probability on it, and
    how well the state fits it (the geometric mean over its rows of the
    state's probability over the row's best)."""

    cost: npt.NDArray[np.float64]
    peak: npt.NDArray[np.float64]
    fit: npt.NDArray[np.float64]


def _viterbi(
    cost: npt.NDArray[np.float64], state_columns: Sequence[int]
) -> tuple[npt.NDArray[np.int8], npt.NDArray[np.float64]]:
    """The least-cost paths through the states, for every window at once.

    ``cost`` is indexed (k, window, state), k counting the runs of each
    window. Returns the back-pointers, indexed the same way, and the cost of
    the best path that ends with the last state on the k-th run, indexed (k,
    window).
    """
    length, windows, states = cost.shape
    # From state s-2 a token may skip the blank before it, unless it repeats
    # the token at s-2 (CTC needs a blank between equal tokens).
    skips = np.array([s for s in range(2, states, 2) if state_columns[s] != state_columns[s - 2]], dtype=np.intp)
    choices = np.full((4, windows, states), inf)
    choices[3, :, 0] = 0.0  # the keyword may begin on any run
    previous = np.full((windows, states), inf)
    back = np.empty((length, windows, states), dtype=np.int8)
    end_cost = np.empty((length, windows))
    for k in range(length):
        choices[0] = previous
        choices[1, :, 1:] = previous[:, :-1]
        if len(skips):
            choices[2][:, skips] = previous[:, skips - 2]
        back[k] = choices.argmin(axis=0)  # ties go to the first choice: stay, previous, skip, begin
        previous = np.minimum.reduce(choices, axis=0)
        previous += cost[k]
        end_cost[k] = previous[:, -1]  # the keyword may end on this run
    return back, end_cost


class RunAligner:
    """Aligns spellings within one probability matrix, run by run."""

    def __init__(self, probs: npt.NDArray[np.float32], runs: Runs) -> None:
        self._probs = probs
        self._runs = runs
        leading = probs[np.arange(len(runs.best)), runs.best].astype(np.float64)
        self._log_best = _libm_log(np.maximum(leading, _TINY))

    def align(self, columns: Sequence[int], blank: int, last_runs: Sequence[int], reach: int,
              variants: Sequence[int] = ()) -> list[Alignment | None]:
        """Align the token columns ``columns`` once for each run of ``last_runs``.

        Each window holds that run and the ``reach`` runs before it. All
        windows are walked together, one run of each at a time. None stands
        for a window too short for the spelling.
        """
        if len(last_runs) == 0:
            return []
        state_columns = [blank] * (2 * len(columns) - 1)
        state_columns[0::2] = columns
        last = np.asarray(last_runs, dtype=np.int64)
        low = max(int(last.min()) - reach, 0)
        tables = self._run_tables(state_columns, low, int(last.max()))

        # Window h covers runs last[h] - reach ... last[h]; runs before the
        # matrix's first one cost infinity.
        runs = last[:, None] - reach + np.arange(reach + 1)[None, :]
        cost = tables.cost[np.maximum(runs.T - low, 0)]  # k, window, state
        cost[runs.T < 0] = inf
        back, end_cost = _viterbi(cost, state_columns)

        # A hit comes soon after the keyword's last token, so of the paths
        # nearly as good as the best the latest wins: an earlier, cleaner
        # occurrence of the keyword in the window is a detection of its own.
        good = end_cost <= end_cost.min(axis=0) + _NEARLY_AS_GOOD
        ends = reach - good[::-1].argmax(axis=0)
        found: list[Alignment | None] = []
        for h in range(len(last)):
            end = int(ends[h])
            if not np.isfinite(end_cost[end, h]):
                found.append(None)
                continue
            found.append(self._trace_back(tables, low, back[:, h], runs[h], end, columns, state_columns,
                                          float(end_cost[end, h]), variants))
        return found

    def _run_tables(self, state_columns: Sequence[int], low: int, high: int) -> _RunTables:
        """The tables of every state on runs ``low`` to ``high``."""
        bounds = self._runs.bounds
        first_row, stop_row = int(bounds[low]), int(bounds[high + 1])
        starts = bounds[low : high + 1] - first_row
        window = self._probs[first_row:stop_row, state_columns].astype(np.float64)
        row_cost = self._log_best[first_row:stop_row, None] - _libm_log(np.maximum(window, _TINY)) - _INSIDE_BONUS
        run_cost = _sums_in_order(row_cost, starts)
        run_peak = np.maximum.reduceat(window, starts, axis=0)
        run_rows = np.diff(bounds[low : high + 2])[:, None]
        run_fit = np.exp(-(run_cost + _INSIDE_BONUS * run_rows) / run_rows)
        return _RunTables(run_cost, run_peak, run_fit)

    def _trace_back(
        self,
        tables: _RunTables,
        low: int,
        back: npt.NDArray[np.int8],
        runs: npt.NDArray[np.int64],
        end: int,
        columns: Sequence[int],
        state_columns: Sequence[int],
        path_cost: float,
        variants: Sequence[int],
    ) -> Alignment:
        """Walks one window's path back from its ``end``-th run.

        ``back`` holds the window's back-pointers (k, state), ``runs`` the
        run of the matrix that is its k-th, and the tables start at run ``low``.
        ``path_cost`` is the path's cost, bonus included.
        """
        tokens = len(columns)
        # Each token's runs as (peak, fit); the gaps' fits.
        token_runs: list[list[tuple[float, float]]] = [[] for _ in range(tokens)]
        fits = [1.0]
        by_variant = 0.0
        state, k = 2 * tokens - 2, end
        while True:
            run = runs[k] - low
            if state % 2 == 0:
                token_runs[state // 2].append((float(tables.peak[run, state]), float(tables.fit[run, state])))
            else:
                fits.append(float(tables.fit[run, state]))
            led_by = int(self._runs.labels[runs[k]])
            column = state_columns[state]
            if variants and led_by != column and variants[led_by] >= 0 and variants[led_by] == variants[column]:
                rows = self._runs.stop(int(runs[k])) - self._runs.start(int(runs[k]))
                by_variant += float(tables.cost[run, state]) + _INSIDE_BONUS * rows
            move = int(back[k, state])
            if move == _BEGIN:
                break
            state -= move
            k -= 1
        posteriors = []
        for seen in token_runs:
            seen.sort(reverse=True)
            posteriors.append(seen[0][0])
            fits += [fit for _, fit in seen[1:]]
        start = self._edge_row(int(runs[k]), columns[0], last=False)
        stop = self._edge_row(int(runs[end]), columns[-1], last=True) + 1
        path_rows = self._runs.stop(int(runs[end])) - self._runs.start(int(runs[k]))
        log_ratio = min(-(path_cost + _INSIDE_BONUS * path_rows), 0.0)
        return Alignment(start, stop, tuple(posteriors), min(min(fits), 1.0), log_ratio,
                         -by_variant if by_variant > 0.0 else 0.0)

    def _edge_row(self, run: int, column: int, last: bool) -> int:
        """The keyword's first (or last) row within its first (or last) run.

        A run its token leads belongs to the keyword whole. A run led by
        another label (a long blank run, say) holds the token only where its
        probability peaks, so the keyword is not stretched over the run.
        """
        begin, stop = self._runs.start(run), self._runs.stop(run)
        if self._runs.labels[run] == column:
            return stop - 1 if last else begin
        return begin + int(np.argmax(self._probs[begin:stop, column]))


class WordBounds:
    """Answers, for a span of rows, whether it stands as a word of its own.

    A side of the span is bounded when the nearest run beyond it that the
    blank does not lead is led by the word separator, or when there is no
    such run (the matrix edge). Runs the blank leads are skipped, so a pause
    between separator and keyword does not matter.
    """

    def __init__(self, runs: Runs, blank: int, separator: int) -> None:
        self._runs = runs
        self._separator = separator
        self._marked = np.flatnonzero(runs.labels != blank)  # runs not led by the blank

    def bounded(self, start_row: int, end_row: int) -> bool:
        """Whether rows ``start_row`` to ``end_row`` (exclusive) are a whole word."""
        runs, marked = self._runs, self._marked
        if start_row > 0:
            before = int(np.searchsorted(marked, runs.run_of(start_row - 1), side="right")) - 1
            if before >= 0 and runs.labels[marked[before]] != self._separator:
                return False
        if end_row >= len(runs.best):
            return True
        after = int(np.searchsorted(marked, runs.run_of(end_row)))
        return after >= len(marked) or bool(runs.labels[marked[after]] == self._separator)


def _overlap(a: Detection, b: Detection) -> bool:
    return a.start_row < b.end_row and b.start_row < a.end_row


def merge_overlapping(detections: Iterable[tuple[Detection, float]],
                      offsets: dict[tuple[str, tuple[str, ...]], float] | None = None) -> list[Detection]:
    """Keep, per keyword, the strongest of each group of overlapping detections.

    Each detection comes with its alignment's geometric-mean confidence.
    Strength is the search's score (times exp of its spelling's logit offset,
    for a variant of tolerant matching), then that confidence. The kept
    detection counts the hits merged into it in ``hits``. The result is in
    row order.
    """
    offsets = offsets or {}

    def score(d: Detection) -> float:
        offset = offsets.get((d.keyword, d.spelling), 0.0)
        return d.score if offset == 0.0 else d.score * exp(offset)

    ranked = sorted(detections, key=lambda dg: (-score(dg[0]), -dg[1], dg[0].start_row))
    kept: list[Detection] = []
    for detection, _ in ranked:
        for i, stronger in enumerate(kept):
            if stronger.keyword == detection.keyword and _overlap(stronger, detection):
                kept[i] = replace(stronger, hits=stronger.hits + detection.hits)
                break
        else:
            kept.append(detection)
    return sorted(kept, key=lambda d: (d.start_row, d.end_row, d.keyword))


def contest(detections: list[Detection], logits: dict[int, float], columns: dict[int, list[int]]) -> list[Detection]:
    """Each detection with its confidence against its rivals: the detections
    of other keywords over at least half of the shorter one's rows whose
    spellings cannot be parts of one reading."""
    out = []
    for d in detections:
        rival_logits = [logits[id(e)] for e in detections if rivals(
            d.keyword, (d.start_row, d.end_row), columns[id(d)], e.keyword, (e.start_row, e.end_row), columns[id(e)])]
        out.append(replace(d, confidence=logistic(contested_logit(logits[id(d)], rival_logits))))
    return out


# Fields computed with exp and log: the native code and Python may round
# those differently in the last bits (x87 arithmetic on 32-bit x86, say).
_ROUNDED_FIELDS = ("confidence", "log_ratio", "variant_log_ratio", "span_fit")


def same_detections(native: Sequence[Detection], reference: Sequence[Detection]) -> bool:
    """Whether two lists of detections agree: every field equal, those
    computed with exp and log to 1e-9 of their size."""
    if len(native) != len(reference):
        return False
    for a, b in zip(native, reference):
        if replace(a, **{f: 0.0 for f in _ROUNDED_FIELDS}) != replace(b, **{f: 0.0 for f in _ROUNDED_FIELDS}):
            return False
        if not all(isclose(getattr(a, f), getattr(b, f), rel_tol=1e-9, abs_tol=1e-300) for f in _ROUNDED_FIELDS):
            return False
    return True


def pause_parts(probs: npt.NDArray[np.float32], blank: int) -> list[tuple[int, int]]:
    """The rows of each part of a matrix that pauses split it into: a run of
    PAUSE_ROWS rows that the blank leads ends a part."""
    runs = Runs(probs, blank)
    pauses = (runs.labels == blank) & (np.diff(runs.bounds) == PAUSE_ROWS)
    edges = [0, *runs.bounds[1:][pauses].tolist()]
    if edges[-1] < len(probs):
        edges.append(len(probs))
    return list(zip(edges[:-1], edges[1:]))


def reference_spot(spotter: Spotter, matrix: npt.ArrayLike) -> list[Detection]:
    """What ``spotter.spot(matrix)`` gives, computed the first way: each part
    between pauses is spotted as a matrix of its own, its rows and runs then
    counted on from the parts before it."""
    vocabulary = spotter.vocabulary
    probs = to_probabilities(matrix, len(vocabulary), spotter.settings["input"])
    if not len(probs):
        return []
    runs = Runs(probs, vocabulary.blank_index)
    frame_seconds = spotter.settings["frame_seconds"]
    found = []
    for first, stop in pause_parts(probs, vocabulary.blank_index):
        runs_before = runs.run_of(first)
        for d in _reference_part(spotter, probs[first:stop]):
            start_row, end_row = d.start_row + first, d.end_row + first
            found.append(replace(
                d, timestep=d.timestep + runs_before, end=d.end + first, start_row=start_row, end_row=end_row,
                start_seconds=None if frame_seconds is None else start_row * frame_seconds,
                end_seconds=None if frame_seconds is None else end_row * frame_seconds))
    if spotter.settings["raw"]:
        # The search's order: by spelling, then by run.
        found.sort(key=lambda d: (vocabulary.encode(d.spelling), d.timestep))
    return found


def _reference_part(spotter: Spotter, probs: npt.NDArray[np.float32]) -> list[Detection]:
    """The detections of rows that hold no pause."""
    settings = spotter.settings
    vocabulary = spotter.vocabulary
    calibration = spotter.calibration
    decoder = ostrel.Ostrel(vocabulary.decoder_alphabet, vocabulary.blank_index)
    SearchOptions(**{name: settings[name] for name in SearchOptions.__dataclass_fields__}).apply(decoder)
    spellings = {}
    for keyword in spotter.keywords:
        for tokens in keyword.spellings:
            spellings[vocabulary.encode(tokens)] = (keyword, tokens, [vocabulary.column(t) for t in tokens])
    decoder.add_words(list(spellings))
    hits = decoder.search(probs)
    if not hits:
        return []
    runs = Runs(probs)
    aligner = RunAligner(probs, runs)
    groups = variant_groups(vocabulary.labels, vocabulary.blank_index)
    variants = groups if any(g >= 0 for g in groups) else []
    frame_seconds = settings["frame_seconds"]
    detections = []  # each with its geometric-mean confidence
    logits: dict[int, float] = {}
    columns_of: dict[int, list[int]] = {}
    for key, records in hits.items():
        keyword, tokens, columns = spellings[key]
        ends = [int(record["end"]) for record in records]
        last_runs = [runs.run_of(end - 1) for end in ends]
        reach = 2 * len(tokens) + max(decoder.get_max_gap(), 1) + 1
        for record, end, alignment in zip(records, ends,
                                          aligner.align(columns, vocabulary.blank_index, last_runs, reach, variants)):
            logit = calibration.logit(evidence_of(alignment.token_posteriors, alignment.span_fit,
                                                  alignment.log_ratio, alignment.variant_log_ratio,
                                                  alignment.end_row - alignment.start_row,
                                                  calibration.usual_rows_per_token))
            logit += spotter.tolerated.get((keyword.text, tokens), 0.0)
            d = Detection(
                keyword=keyword.text, spelling=tokens, score=record["score"], timestep=int(record["timestep"]),
                end=end, start_row=alignment.start_row, end_row=alignment.end_row,
                confidence=logistic(logit), token_posteriors=alignment.token_posteriors,
                span_fit=alignment.span_fit, log_ratio=alignment.log_ratio,
                variant_log_ratio=alignment.variant_log_ratio,
                start_seconds=None if frame_seconds is None else alignment.start_row * frame_seconds,
                end_seconds=None if frame_seconds is None else alignment.end_row * frame_seconds)
            detections.append((d, alignment.confidence))
            logits[id(d)] = logit
            columns_of[id(d)] = columns
    if settings["raw"]:
        return [d for d, _ in detections]
    if settings["whole_word"]:
        separator = vocabulary.column(settings["word_separator"] or " ")
        bounds = WordBounds(runs, vocabulary.blank_index, separator)
        detections = [(d, g) for d, g in detections if bounds.bounded(d.start_row, d.end_row)]
    merged = merge_overlapping(detections, spotter.tolerated)
    # A merged detection keeps the logit of the hit it is; hits merged into it
    # change only its count.
    origin = {}
    for d, _ in detections:
        origin.setdefault((d.keyword, d.spelling, d.start_row, d.end_row, d.score, d.timestep), id(d))
    merged_logits = {id(m): logits[origin[(m.keyword, m.spelling, m.start_row, m.end_row, m.score, m.timestep)]] for m in merged}
    merged_columns = {id(m): columns_of[origin[(m.keyword, m.spelling, m.start_row, m.end_row, m.score, m.timestep)]]
                      for m in merged}
    if calibration.rivals and len(spotter.keywords) > 1:
        merged = contest(merged, merged_logits, merged_columns)
    least = {k.text: settings["min_confidence"] if k.confidence is None else k.confidence for k in spotter.keywords}
    return [d for d in merged if d.confidence >= least[d.keyword]]
