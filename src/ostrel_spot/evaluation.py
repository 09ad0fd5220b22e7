"""Measuring detections against the truth: recall, false detections, precision,
ATWV, curves over the confidence, and how well the confidence is calibrated.

Detections are matched to a keyword's occurrences in an input (see
:mod:`.truth`) by count, the most confident first, or, where the
occurrences have rows, each to one whose rows it overlaps. Two counting
units are reported side by side: occurrences (each occurrence of a keyword,
each detection) and (input, keyword) pairs, a pair being present when the
input holds the keyword at least once and found when one of its detections
matches.
"""

from __future__ import annotations

import math
import statistics
from collections.abc import Iterable, Iterator, Mapping, Sequence
from dataclasses import dataclass, field

from .detection import Detection
from .errors import SpotError
from .page_truth import box_matches
from .time_truth import TimeError, matched_occurrences, time_error, time_measures
from .truth import Occurrence, TruthEntry, truth_key

# NIST's weight of a false alarm against a miss in the term-weighted value.
TWV_BETA = 999.9
# Bins of the reliability table and of the expected calibration error.
CALIBRATION_BINS = 10


@dataclass
class Counts:
    """What matching found for a keyword, or for all of them."""

    occurrences: int = 0     # in the truth
    reported: int = 0        # detections
    correct: int = 0         # detections that matched an occurrence
    pairs_present: int = 0   # (input, keyword) pairs the truth holds
    pairs_found: int = 0     # of those, with a matching detection
    pairs_absent: int = 0
    pairs_false: int = 0     # absent pairs with a detection

    @property
    def false(self) -> int:
        return self.reported - self.correct

    def add(self, other: Counts) -> None:
        for f in self.__dataclass_fields__:
            setattr(self, f, getattr(self, f) + getattr(other, f))


def _ratio(a: float, b: float) -> float:
    return a / b if b else math.nan


@dataclass
class Evaluation:
    """Detections measured against the truth, per keyword and overall."""

    keywords: list[str]
    inputs: int
    hours: float | None
    per_keyword: dict[str, Counts]
    overall: Counts
    # Every detection's confidence and whether it matched, for curves and calibration.
    scored: list[tuple[float, bool, str]] = field(default_factory=list)
    trials: float = 0.0      # per keyword, for ATWV: seconds of input, or inputs
    # The overlap of each matched detection's box with its occurrence's, on pages.
    box_ious: list[float] = field(default_factory=list)
    # How far each matched detection's times are from its occurrence's, where the truth gives seconds.
    time_errors: list[TimeError] = field(default_factory=list)

    def measures(self, counts: Counts | None = None) -> dict[str, float]:
        c = counts or self.overall
        recall = _ratio(c.correct, c.occurrences)
        precision = _ratio(c.correct, c.reported)
        f1 = _ratio(2 * precision * recall, precision + recall) if c.reported and c.occurrences else math.nan
        out = {
            "occurrences": c.occurrences, "reported": c.reported, "correct": c.correct, "false": c.false,
            "recall": recall, "precision": precision, "f1": f1,
            "false_share": _ratio(c.false, c.reported),
            "pairs_present": c.pairs_present, "pairs_found": c.pairs_found, "pair_recall": _ratio(c.pairs_found, c.pairs_present),
            "pairs_absent": c.pairs_absent, "pairs_false": c.pairs_false,
            "false_per_absent_pair": _ratio(c.pairs_false, c.pairs_absent),
            "false_per_1000_inputs": _ratio(1000 * c.false, self.inputs),
        }
        if self.hours is not None:
            out["false_per_hour"] = _ratio(c.false, self.hours)
        if counts is None:
            out["atwv"] = self.twv()
            if self.box_ious:
                out["median_box_iou"] = statistics.median(self.box_ious)
            out.update(time_measures(self.time_errors))
        return out

    def twv(self, threshold: float | None = None) -> float:
        """Term-weighted value over the keywords the truth holds, at the
        detections' own threshold or at a higher one:
        1 - mean(P_miss + beta * P_FA), P_FA = false / (trials - occurrences)."""
        values = []
        for keyword, c in self.per_keyword.items():
            if c.occurrences == 0:
                continue
            correct, false = c.correct, c.false
            if threshold is not None:
                mine = [ok for conf, ok, k in self.scored if k == keyword and conf >= threshold]
                correct, false = sum(mine), len(mine) - sum(mine)
            p_miss = 1.0 - correct / c.occurrences
            p_fa = false / max(self.trials - c.occurrences, 1.0)
            values.append(p_miss + TWV_BETA * p_fa)
        return 1.0 - sum(values) / len(values) if values else math.nan

    def curve(self) -> list[dict[str, float]]:
        """Recall, false detections and precision as the least confidence rises
        through every confidence detected."""
        points = []
        for threshold in sorted({conf for conf, _, _ in self.scored}):
            kept = [ok for conf, ok, _ in self.scored if conf >= threshold]
            correct = sum(kept)
            point = {"threshold": threshold, "recall": _ratio(correct, self.overall.occurrences),
                     "precision": _ratio(correct, len(kept)), "false": len(kept) - correct,
                     "false_per_1000_inputs": _ratio(1000 * (len(kept) - correct), self.inputs)}
            if self.hours is not None:
                point["false_per_hour"] = _ratio(len(kept) - correct, self.hours)
            points.append(point)
        return points

    def reliability(self, bins: int = CALIBRATION_BINS) -> list[dict[str, float]]:
        """Detections by confidence bin: how many, their mean confidence and the share that is true."""
        table = []
        for b in range(bins):
            low, high = b / bins, (b + 1) / bins
            inside = [(conf, ok) for conf, ok, _ in self.scored if low <= conf < high or (b == bins - 1 and conf == 1.0)]
            table.append({"low": low, "high": high, "count": len(inside),
                          "confidence": _ratio(sum(c for c, _ in inside), len(inside)),
                          "true": _ratio(sum(ok for _, ok in inside), len(inside))})
        return table

    def calibration_error(self, bins: int = CALIBRATION_BINS) -> tuple[float, float]:
        """Expected calibration error, and the largest gap of a bin holding 5 detections or more."""
        table = self.reliability(bins)
        total = sum(b["count"] for b in table)
        ece = sum(b["count"] * abs(b["true"] - b["confidence"]) for b in table if b["count"]) / total if total else math.nan
        worst = max((abs(b["true"] - b["confidence"]) for b in table if b["count"] >= 5), default=0.0)
        return ece, worst


def _box_overlaps(detections: list[Detection], occurrences: list[Occurrence]) -> list[float | None] | None:
    """On a page (occurrences with boxes): each detection's IoU with the
    occurrence it matches, None where it matches none (see
    :func:`.page_truth.box_matches`); None for an input without boxes."""
    boxes = [o.box for o in occurrences if o.box is not None]
    if not boxes:
        return None
    return box_matches([(d.confidence, d.box) for d in detections], boxes)


def _matched(detections: list[Detection], occurrences: list[Occurrence]) -> list[bool]:
    """Which detections match an occurrence, the most confident first: one whose
    rows (or seconds) overlap a free occurrence's, or, where neither is known,
    any free one; on a page, one whose box overlaps a free occurrence's enough."""
    overlaps = _box_overlaps(detections, occurrences)
    if overlaps is not None:
        return [x is not None for x in overlaps]
    return [m is not None for m in matched_occurrences(detections, occurrences)]


def _measured(
    detections: Mapping[str, Sequence[Detection]],
    truth: Mapping[str, TruthEntry],
    keywords: Iterable[str] | None,
) -> tuple[dict[str, Sequence[Detection]], list[str]]:
    """The detections by the truth's names for their inputs, and the keywords measured."""
    by_key: dict[str, Sequence[Detection]] = {}
    for name, found in detections.items():
        key = truth_key(name, truth)
        if key is None:
            raise SpotError(f"{name}: the truth holds no input of this name")
        by_key[key] = found
    if keywords is None:
        listed = {d.keyword for found in detections.values() for d in found}
        listed |= {o.keyword for e in truth.values() for o in (e.occurrences or ())}
        keywords = sorted(listed)
    names = list(dict.fromkeys(keywords))
    if not names:
        raise SpotError("no keywords to measure: give them, or detections that hold some")
    return by_key, names


def match_detections(
    detections: Mapping[str, Sequence[Detection]],
    truth: Mapping[str, TruthEntry],
    keywords: Iterable[str] | None = None,
    ignore_case: bool = False,
    ignore_accents: bool = False,
) -> Iterator[tuple[list[Detection], list[bool]]]:
    """For each input the truth holds: its detections of the keywords measured
    and which of them match an occurrence (see :func:`evaluate`)."""
    by_key, names = _measured(detections, truth, keywords)
    for key, entry in truth.items():
        by_keyword: dict[str, list[Detection]] = {}
        for d in by_key.get(key, ()):
            by_keyword.setdefault(d.keyword, []).append(d)
        mine: list[Detection] = []
        ok: list[bool] = []
        for keyword in names:
            of_keyword = by_keyword.get(keyword, [])
            mine += of_keyword
            ok += _matched(of_keyword, entry.occurrences_of(keyword, ignore_case, ignore_accents))
        yield mine, ok


def evaluate(
    detections: Mapping[str, Sequence[Detection]],
    truth: Mapping[str, TruthEntry],
    keywords: Iterable[str] | None = None,
    ignore_case: bool = False,
    ignore_accents: bool = False,
    frame_seconds: float | None = None,
) -> Evaluation:
    """Measures detections (input name -> detections, as ``spot_files`` or
    :func:`read_detections` give them) against the truth.

    ``keywords`` are the keywords searched (by default those detected and those
    the truth lists): every (input, keyword) pair of them counts, present or
    absent. With ``ignore_case`` (and ``ignore_accents``) a keyword occurs
    wherever its folded text does. ``frame_seconds`` gives false detections per
    hour, when the truth gives each input's rows, and makes ATWV's trials
    seconds rather than inputs. An input of the truth without detections
    counts as one where nothing was found. Raises :class:`SpotError` for an
    input the truth does not hold.
    """
    by_key, names = _measured(detections, truth, keywords)
    rows = [e.rows for e in truth.values()]
    hours = None
    if frame_seconds is not None and all(r is not None for r in rows):
        hours = sum(r for r in rows if r is not None) * frame_seconds / 3600
    per_keyword = {k: Counts() for k in names}
    scored: list[tuple[float, bool, str]] = []
    box_ious: list[float] = []
    time_errors: list[TimeError] = []
    for key, entry in truth.items():
        found = by_key.get(key, ())
        for keyword in names:
            occurrences = entry.occurrences_of(keyword, ignore_case, ignore_accents)
            mine = [d for d in found if d.keyword == keyword]
            overlaps = _box_overlaps(mine, occurrences)
            box_ious += [x for x in overlaps or () if x is not None]
            if overlaps is None:
                matched = matched_occurrences(mine, occurrences)
                ok = [m is not None for m in matched]
                time_errors += [e for d, m in zip(mine, matched) if m is not None
                                for e in [time_error(d, occurrences[m])] if e is not None]
            else:
                ok = [x is not None for x in overlaps]
            c = per_keyword[keyword]
            c.occurrences += len(occurrences)
            c.reported += len(mine)
            c.correct += sum(ok)
            if occurrences:
                c.pairs_present += 1
                c.pairs_found += any(ok)
            else:
                c.pairs_absent += 1
                c.pairs_false += bool(mine)
            scored += [(d.confidence, hit, keyword) for d, hit in zip(mine, ok)]
    overall = Counts()
    for c in per_keyword.values():
        overall.add(c)
    trials = hours * 3600 if hours is not None else float(len(truth))
    return Evaluation(names, len(truth), hours, per_keyword, overall, scored, trials, box_ious, time_errors)
