"""The truth of a set of inputs: what each holds, as ``ostrel-spot evaluate``
and ``calibrate`` read it from a truth file.

The truth gives, for each input (a matrix, named as the detections name it),
one of:

- its text: a keyword occurs wherever the text holds it, also inside a longer
  word;
- ``{"text": ..., "positions": [[first_row, row_after], ...]}``: the text and
  the rows of each of its characters (as the shipped sets'
  ``<set>_positions.json`` give them), so that each occurrence has rows;
  ``"rows"``, the input's length in rows, may be added for rates per hour;
- a list of occurrences, ``{"keyword": ..., "start_row": ..., "end_row": ...}``,
  the rows optional; an occurrence in a recording may give
  ``"start_seconds"`` and ``"end_seconds"`` instead, which a detection
  matches by overlapping them in time (see :mod:`ostrel_spot.time_truth`);
- a page's words with their boxes, ``{"width": ..., "height": ..., "words":
  [...]}`` (the format is :mod:`ostrel_spot.page_truth`'s): each occurrence
  has a box.
"""

from __future__ import annotations

import os
import unicodedata
from collections.abc import Mapping
from dataclasses import dataclass
from typing import Any

from .errors import SpotError
from .page_truth import TruthWord, is_page_truth, keyword_boxes, parse_page_words
from .text_file import file_name, read_json
from .time_truth import occurrence_seconds


def fold_text(text: str, ignore_case: bool, ignore_accents: bool = False) -> str:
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
    """A keyword in an input; rows (or seconds, in a recording) when they are
    known, its box on a page."""

    keyword: str
    start_row: int | None = None
    end_row: int | None = None
    box: tuple[int, int, int, int] | None = None
    start_seconds: float | None = None
    end_seconds: float | None = None


@dataclass(frozen=True)
class TruthEntry:
    """What one input holds: its occurrences, found in its text or given."""

    text: str | None = None
    positions: tuple[tuple[int, int], ...] | None = None
    occurrences: tuple[Occurrence, ...] | None = None
    rows: int | None = None
    words: tuple[TruthWord, ...] | None = None

    def occurrences_of(self, keyword: str, ignore_case: bool, ignore_accents: bool = False) -> list[Occurrence]:
        if self.words is not None:
            return [Occurrence(keyword, box=box) for box in
                    keyword_boxes(self.words, keyword, lambda text: fold_text(text, ignore_case, ignore_accents))]
        if self.occurrences is not None:
            key = fold_text(keyword, ignore_case, ignore_accents)
            return [o for o in self.occurrences if fold_text(o.keyword, ignore_case, ignore_accents) == key]
        assert self.text is not None
        text = fold_text(self.text, ignore_case, ignore_accents)
        word = fold_text(keyword, ignore_case, ignore_accents)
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
    if is_page_truth(value):
        return TruthEntry(words=parse_page_words(value, name))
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
            start_seconds, end_seconds = occurrence_seconds(item, name)
            occurrences.append(Occurrence(item["keyword"], start, end, start_seconds=start_seconds,
                                          end_seconds=end_seconds))
        return TruthEntry(occurrences=tuple(occurrences))
    raise SpotError(f"{name}: the truth of an input must be its text, {{\"text\", \"positions\"}}, a list of"
                    " occurrences or a page's {\"words\"}")


def parse_truth(document: Any, name: str = "truth") -> dict[str, TruthEntry]:
    """The truth of each input from a parsed JSON document."""
    if not isinstance(document, dict):
        raise SpotError(f"{name}: a truth file must be a JSON object from input name to its truth")
    return {key: _entry(f"{name}:{key}", value) for key, value in document.items()}


def read_truth(path: str | os.PathLike[str], positions: str | os.PathLike[str] | None = None) -> dict[str, TruthEntry]:
    """A truth file, and optionally a positions file to go with its texts: input
    name -> {"rows": the input's rows, "characters": [[first_row, row_after], ...]}."""
    name = file_name(path)
    truth = parse_truth(read_json(name), name)
    if positions is not None:
        where = file_name(positions)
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


def truth_key(name: str, truth: Mapping[str, TruthEntry]) -> str | None:
    """The truth's name for an input: the input's own, a page's by its file's
    name (``invoice.jpg``, ``letter.pdf:p2``), the array of ``FILE:ARRAY``,
    or a file's name without its folder and suffix."""
    if name in truth:
        return name
    if os.path.basename(name) in truth:
        return os.path.basename(name)
    member = name.rsplit(":", 1)[-1]
    if member in truth:
        return member
    stem = os.path.splitext(os.path.basename(name))[0]
    return stem if stem in truth else None
