"""The truth of a page: its words with their boxes, and where a keyword occurs on it.

In a truth file, a page (named as the detections name it, or by its file's
name, ``invoice.jpg`` or ``letter.pdf:p2``) maps to::

    {"width": W, "height": H, "words": [
        {"text": "Subtotal:", "line": 4, "box": [x0, y0, x1, y1], "characters": [[x0, x1], ...]},
        ...]}

in pixels of the page as stored (a PDF's at the resolution it was rendered
at), ``x1`` and ``y1`` past the last pixel. ``line`` numbers the text lines
in reading order; a word's box spans its line's height; ``characters``, the
left and right of each character, is optional. A keyword occurs wherever a
line's text (its words joined by single spaces) holds it, also inside a
longer word or across words, and its box is that of its characters: from the
left of the first to the right of the last (without ``characters``, the
word's box split evenly among its characters), as high as its words.
"""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass
from typing import Any

from .errors import SpotError

Box = tuple[int, int, int, int]


@dataclass(frozen=True)
class TruthWord:
    """A word of a page, where it is."""

    text: str
    line: int
    box: Box
    characters: tuple[tuple[int, int], ...] | None = None

    def character_span(self, first: int, after: int) -> tuple[float, float]:
        """The left and right of the characters ``first:after``."""
        if self.characters is not None:
            return self.characters[first][0], self.characters[after - 1][1]
        x0, _, x1, _ = self.box
        share = (x1 - x0) / len(self.text)
        return x0 + first * share, x0 + after * share


def iou(a: Sequence[float], b: Sequence[float]) -> float:
    """The area two boxes share over the area they cover."""
    width = min(a[2], b[2]) - max(a[0], b[0])
    height = min(a[3], b[3]) - max(a[1], b[1])
    if width <= 0 or height <= 0:
        return 0.0
    shared = width * height
    return shared / ((a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]) - shared)


def _is_int(x: object) -> bool:
    return isinstance(x, int) and not isinstance(x, bool)


def _box(value: object, name: str) -> Box:
    if not (isinstance(value, list) and len(value) == 4 and all(_is_int(x) for x in value)
            and value[0] <= value[2] and value[1] <= value[3]):
        raise SpotError(f"{name}: a box must be [x0, y0, x1, y1], whole numbers with x0 <= x1 and y0 <= y1")
    return value[0], value[1], value[2], value[3]


def _word(value: object, name: str) -> TruthWord:
    if not (isinstance(value, dict) and isinstance(value.get("text"), str) and value["text"]
            and _is_int(value.get("line")) and value["line"] >= 0):
        raise SpotError(f"{name}: a word must be an object with its text, its line (from 0) and its box")
    box = _box(value.get("box"), name)
    characters = value.get("characters")
    if characters is not None:
        if not (isinstance(characters, list) and len(characters) == len(value["text"])
                and all(isinstance(c, list) and len(c) == 2 and all(_is_int(x) for x in c) and c[0] <= c[1]
                        for c in characters)):
            raise SpotError(f"{name}: characters must give [x0, x1] for each character of the word")
        characters = tuple((c[0], c[1]) for c in characters)
    return TruthWord(value["text"], value["line"], box, characters)


def is_page_truth(value: Any) -> bool:
    """Whether a truth file's entry is a page's (its words with boxes)."""
    return isinstance(value, dict) and "words" in value


def parse_page_words(value: Any, name: str) -> tuple[TruthWord, ...]:
    """The words of a page's entry in a truth file."""
    words = value.get("words")
    if not isinstance(words, list):
        raise SpotError(f"{name}: a page's words must be a list")
    return tuple(_word(w, f"{name}: word {i + 1}") for i, w in enumerate(words))


def keyword_boxes(words: Sequence[TruthWord], keyword: str, fold: Any) -> list[Box]:
    """The box of each occurrence of the keyword on the page; ``fold`` turns a
    text into the form keywords are matched in, keeping its length."""
    wanted = fold(keyword)
    lines: dict[int, list[TruthWord]] = {}
    for word in words:
        lines.setdefault(word.line, []).append(word)
    boxes: list[Box] = []
    for line in sorted(lines):
        mine = lines[line]
        text = " ".join(fold(w.text) for w in mine)
        # The word and the place in it of each character of the line's text (None: a space).
        places: list[tuple[int, int] | None] = []
        for i, w in enumerate(mine):
            places += [(i, j) for j in range(len(w.text))] + ([None] if i + 1 < len(mine) else [])
        at = text.find(wanted) if wanted else -1
        while at >= 0:
            held = [p for p in places[at:at + len(wanted)] if p is not None]
            boxes.append(_span_box(mine, held))
            at = text.find(wanted, at + len(wanted))
    return boxes


def _span_box(words: Sequence[TruthWord], held: Sequence[tuple[int, int]]) -> Box:
    """The box of some characters of a line's words: each word's part of them, put together."""
    x0, y0, x1, y1 = float("inf"), float("inf"), float("-inf"), float("-inf")
    by_word: dict[int, list[int]] = {}
    for word, character in held:
        by_word.setdefault(word, []).append(character)
    for index, characters in by_word.items():
        w = words[index]
        left, right = w.character_span(min(characters), max(characters) + 1)
        x0, x1 = min(x0, left), max(x1, right)
        y0, y1 = min(y0, w.box[1]), max(y1, w.box[3])
    return round(x0), round(y0), round(x1), round(y1)


# The least overlap (intersection over union) of a detection's box with an occurrence's that matches it.
MATCHING_IOU = 0.5


def box_matches(detections: Sequence[tuple[float, Sequence[float] | None]],
                occurrences: Sequence[Sequence[float]]) -> list[float | None]:
    """For detections of one keyword on one page (each its confidence and its
    box) and the keyword's occurrences there (their boxes): the IoU of each
    detection that matches an occurrence, None for one that does not. The
    most confident first, each takes the free occurrence its box overlaps
    most, if by MATCHING_IOU or more; a detection without a box matches none."""
    order = sorted(range(len(detections)), key=lambda i: -detections[i][0])
    free = list(occurrences)
    found: list[float | None] = [None] * len(detections)
    for i in order:
        box = detections[i][1]
        if box is None or not free:
            continue
        overlaps = [iou(box, o) for o in free]
        best = max(range(len(free)), key=overlaps.__getitem__)
        if overlaps[best] >= MATCHING_IOU:
            found[i] = overlaps[best]
            del free[best]
    return found
