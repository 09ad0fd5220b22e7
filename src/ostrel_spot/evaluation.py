"""Measuring detections against the truth: recall, false detections, precision,
ATWV, curves over the confidence, and how well the confidence is calibrated.

The truth gives, for each input (a matrix, named as the detections name it),
one of:

- its text: a keyword occurs wherever the text holds it, also inside a longer
  word; detections are matched to occurrences by count, the most confident
  first;
- ``{"text": ..., "positions": [[first_row, row_after], ...]}``: the text and
  the rows of each of its characters (as the shipped sets'
  ``<set>_positions.json`` give them), so that each occurrence has rows and a
  detection matches one its rows overlap; ``"rows"``, the input's length in
  rows, may be added for rates per hour;
- a list of occurrences, ``{"keyword": ..., "start_row": ..., "end_row": ...}``,
  the rows optional.

Two counting units are reported side by side: occurrences (each occurrence of
a keyword, each detection) and (input, keyword) pairs, a pair being present
when the input holds the keyword at least once and found when one of its
detections matches.
"""

from __future__ import annotations

import math
import os
import unicodedata
from collections.abc import Iterable, Iterator, Mapping, Sequence
from dataclasses import dataclass, field
from typing import Any

from .detection import Detection
from .errors import SpotError
from .text_file import read_json

# NIST's weight of a false alarm against a miss in the term-weighted value.
TWV_BETA = 999.9
# Bins of the reliability table and of the expected calibration error.
CALIBRATION_BINS = 10


def fold(text: str, ignore_case: bool, ignore_accents: bool = False) -> str:
    """Text as keywords are matched: lower case, and without accents, if asked.

    Each character folds on its own to one character (one whose folded form
    would be longer, as "İ" or a letter with two accents over a ligature, stays
    as it is), so the folded text keeps the positions of the original."""
    if not (ignore_case or ignore_accents):
        return text
    return "".join(_fold_character(c, ignore_case, ignore_accents) for c in text)


def _fold_character(c: str, ignore_case: bool, ignore_accents: bool) -> str:
    folded = c
    if ignore_accents:
        folded = "".join(x for x in unicodedata.normalize("NFD", folded) if not unicodedata.combining(x))
    if ignore_case:
        folded = folded.lower()
    return folded if len(folded) == 1 else c


@dataclass(frozen=True)
class Occurrence:
    """A keyword in an input; rows when they are known."""

    keyword: str
    start_row: int | None = None
    end_row: int | None = None


@dataclass(frozen=True)
class TruthEntry:
    """What one input holds: its occurrences, found in its text or given."""

    text: str | None = None
    positions: tuple[tuple[int, int], ...] | None = None
    occurrences: tuple[Occurrence, ...] | None = None
    rows: int | None = None

    def occurrences_of(self, keyword: str, ignore_case: bool, ignore_accents: bool = False) -> list[Occurrence]:
        if self.occurrences is not None:
            key = fold(keyword, ignore_case, ignore_accents)
            return [o for o in self.occurrences if fold(o.keyword, ignore_case, ignore_accents) == key]
        assert self.text is not None
        text = fold(self.text, ignore_case, ignore_accents)
        word = fold(keyword, ignore_case, ignore_accents)
        found: list[Occurrence] = []
        at = text.find(word)
        while at >= 0 and word:
            if self.positions is not None and len(text) == len(self.positions):
                rows = self.positions[at:at + len(word)]
                found.append(Occurrence(keyword, min(r[0] for r in rows), max(r[1] for r in rows)))
            else:
                found.append(Occurrence(keyword))
            at = text.find(word, at + len(word))
        return found


def _entry(name: str, value: Any) -> TruthEntry:
    if isinstance(value, str):
        return TruthEntry(text=value)
    if isinstance(value, dict) and isinstance(value.get("text"), str):
        positions = value.get("positions")
        rows = value.get("rows")
        if positions is not None:
            if not (isinstance(positions, list) and len(positions) == len(value["text"])
                    and all(isinstance(p, list) and len(p) == 2
                            and all(isinstance(x, int) and not isinstance(x, bool) for x in p) and 0 <= p[0] <= p[1]
                            for p in positions)):
                raise SpotError(f"{name}: positions must give [first_row, row_after] for each character of the text")
            positions = tuple((p[0], p[1]) for p in positions)
        if rows is not None and (isinstance(rows, bool) or not isinstance(rows, int) or rows < 0):
            raise SpotError(f"{name}: rows must be a whole number of at least 0")
        return TruthEntry(text=value["text"], positions=positions, rows=rows)
    if isinstance(value, list):
        occurrences = []
        for item in value:
            if not (isinstance(item, dict) and isinstance(item.get("keyword"), str)):
                raise SpotError(f"{name}: an occurrence must be an object with a keyword")
            start, end = item.get("start_row"), item.get("end_row")
            if (start is None) != (end is None) or any(
                    x is not None and (isinstance(x, bool) or not isinstance(x, int)) for x in (start, end)):
                raise SpotError(f"{name}: an occurrence's start_row and end_row must both be whole numbers")
            occurrences.append(Occurrence(item["keyword"], start, end))
        return TruthEntry(occurrences=tuple(occurrences))
    raise SpotError(f"{name}: the truth of an input must be its text, {{\"text\", \"positions\"}} or a list of"
                    " occurrences")


def parse_truth(document: Any, name: str = "truth") -> dict[str, TruthEntry]:
    """The truth of each input from a parsed JSON document."""
    if not isinstance(document, dict):
        raise SpotError(f"{name}: a truth file must be a JSON object from input name to its truth")
    return {key: _entry(f"{name}:{key}", value) for key, value in document.items()}


def read_truth(path: str | os.PathLike[str], positions: str | os.PathLike[str] | None = None) -> dict[str, TruthEntry]:
    """A truth file, and optionally a positions file to go with its texts: input
    name -> {"rows": the input's rows, "characters": [[first_row, row_after], ...]}."""
    name = os.fspath(path)
    truth = parse_truth(read_json(name), name)
    if positions is not None:
        where = os.fspath(positions)
        located = read_json(where)
        if not isinstance(located, dict):
            raise SpotError(f"{where}: a positions file must be a JSON object from input name to positions")
        for key, entry in list(truth.items()):
            if entry.text is None or key not in located:
                continue
            value = located[key]
            if not (isinstance(value, dict) and "characters" in value):
                raise SpotError(f"{where}:{key}: expected {{\"rows\": ..., \"characters\": [...]}}")
            truth[key] = _entry(f"{where}:{key}", {"text": entry.text, "positions": value["characters"],
                                                   "rows": value.get("rows")})
    return truth


def detections_from_json(document: Any, name: str = "detections") -> dict[str, list[Detection]]:
    """The detections of an ``ostrel-spot --json`` document, by input name."""
    if not (isinstance(document, dict) and isinstance(document.get("inputs"), list)):
        raise SpotError(f"{name}: not the JSON document of ostrel-spot --json")
    found: dict[str, list[Detection]] = {}
    names = set(Detection.__dataclass_fields__)
    for item in document["inputs"]:
        if not (isinstance(item, dict) and isinstance(item.get("name"), str) and isinstance(item.get("detections"), list)):
            raise SpotError(f"{name}: every input needs a name and a list of detections")
        detections = []
        for d in item["detections"]:
            if not isinstance(d, dict) or not {"keyword", "start_row", "end_row", "confidence"} <= set(d):
                raise SpotError(f"{name}:{item['name']}: a detection lacks its keyword, rows or confidence")
            fields = {k: v for k, v in d.items() if k in names}
            fields["spelling"] = tuple(fields.get("spelling", ()))
            fields["token_posteriors"] = tuple(fields.get("token_posteriors", ()))
            if isinstance(fields.get("box"), list):
                fields["box"] = tuple(fields["box"])
            fields.setdefault("score", 0.0)
            fields.setdefault("timestep", 0)
            fields.setdefault("end", fields["end_row"])
            fields.setdefault("span_fit", 1.0)
            try:
                detections.append(Detection(**fields))
            except TypeError as error:
                raise SpotError(f"{name}:{item['name']}: {error}") from None
        found[item["name"]] = detections
    return found


def read_detections(path: str | os.PathLike[str]) -> dict[str, list[Detection]]:
    name = os.fspath(path)
    return detections_from_json(read_json(name), name)


def truth_key(name: str, truth: Mapping[str, TruthEntry]) -> str | None:
    """The truth's name for an input: the input's own, the array of ``FILE:ARRAY``,
    or a file's name without its folder and suffix."""
    if name in truth:
        return name
    member = name.rsplit(":", 1)[-1]
    if member in truth:
        return member
    stem = os.path.splitext(os.path.basename(name))[0]
    return stem if stem in truth else None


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


def _matched(detections: list[Detection], occurrences: list[Occurrence]) -> list[bool]:
    """Which detections match an occurrence, the most confident first: one whose
    rows overlap a free occurrence's, or, where rows are unknown, any free one."""
    order = sorted(range(len(detections)), key=lambda i: -detections[i].confidence)
    free = list(occurrences)
    ok = [False] * len(detections)
    for i in order:
        d = detections[i]
        for j, o in enumerate(free):
            if o.start_row is None or o.end_row is None or (o.start_row < d.end_row and d.start_row < o.end_row):
                ok[i] = True
                del free[j]
                break
    return ok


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
        found = by_key.get(key, ())
        mine: list[Detection] = []
        ok: list[bool] = []
        for keyword in names:
            of_keyword = [d for d in found if d.keyword == keyword]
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
    for key, entry in truth.items():
        found = by_key.get(key, ())
        for keyword in names:
            occurrences = entry.occurrences_of(keyword, ignore_case, ignore_accents)
            mine = [d for d in found if d.keyword == keyword]
            ok = _matched(mine, occurrences)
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
    return Evaluation(names, len(truth), hours, per_keyword, overall, scored, trials)
