"""The matrices and keywords that ostrel and its peers are compared on, with the truth.

* OCR: the shipped PP-OCRv4 output (examples/data, the clean and the damaged
  set: 70 text lines, 6,625 columns, runs of about 1.1 rows), each line its
  own matrix, with the shipped keywords and generated ones up to 1,000. A
  keyword is in a line when the rendered text holds it.
* a and b: the synthetic matrices of bench_search.py (4,000 x 6,625 with 1,000
  keywords; 100,000 x 32 with 100 keywords), with the keywords planted in them.

An occurrence counts as found when it is in the right line (OCR) or its rows
come within ROW_SLACK rows of the planted copy's last character (a, b). Each
truth entry is matched at most once; an occurrence that matches none is
counted as "elsewhere" (on a and b this includes copies of a keyword that the
noise happens to spell).
"""

from __future__ import annotations

import sys
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np

import bench_search
from peer_decoders import BLANK, RawAnswer
from peer_decoders import occurrences as peer_occurrences

ROOT = Path(__file__).resolve().parent.parent
ROW_SLACK = 8  # about two characters of a synthetic keyword

# A stand-in for the model's multi-character blank label: the decoders here take
# one character per column.
BLANK_CHAR = "\ue000"


@dataclass
class Truth:
    keyword: str
    row: int | None  # last row of the planted copy; None: anywhere in its matrix


@dataclass
class PeerCase:
    name: str
    alphabet: list[str]
    keywords: list[str]
    matrices: list[np.ndarray] = field(repr=False)
    truth: list[list[Truth]] = field(repr=False)  # per matrix

    @property
    def rows(self) -> int:
        return sum(m.shape[0] for m in self.matrices)

    def first_rows(self, rows: int | None) -> PeerCase:
        """The case cut to its first rows (a one-matrix case), with the truth inside them."""
        if rows is None or rows >= self.rows:
            return self
        assert len(self.matrices) == 1, "only a single matrix is cut"
        # A copy, so that what is timed reads a C-ordered array like the whole matrix.
        cut = np.ascontiguousarray(self.matrices[0][:rows])
        truth = [t for t in self.truth[0] if t.row is not None and t.row < rows - ROW_SLACK]
        return PeerCase(self.name, self.alphabet, self.keywords, [cut], [truth])


def judge(case: PeerCase, answers: list[RawAnswer]) -> tuple[int, int, int]:
    """(truth entries found, truth entries, occurrences elsewhere)."""
    found = total = elsewhere = 0
    for truth, answer in zip(case.truth, answers, strict=True):
        occurrences = peer_occurrences(answer)
        open_truth: dict[str, list[Truth]] = {}
        for t in truth:
            open_truth.setdefault(t.keyword, []).append(t)
        total += len(truth)
        for occ in occurrences:
            candidates = open_truth.get(occ.keyword, [])
            for t in candidates:
                if t.row is None or (occ.first_row - ROW_SLACK <= t.row
                                     <= occ.last_row + ROW_SLACK):
                    candidates.remove(t)
                    found += 1
                    break
            else:
                if not any(t.keyword == occ.keyword and
                           (t.row is None or
                            occ.first_row - ROW_SLACK <= t.row <= occ.last_row + ROW_SLACK)
                           for t in truth):
                    elsewhere += 1
    return found, total, elsewhere


def synthetic_case(make) -> PeerCase:
    case = make()
    truth = [Truth(word, end - 1) for word, _, end in case.planted]
    return PeerCase(case.name, case.alphabet, case.keywords, [case.probs], [truth])


def count_in(word: str, text: str) -> int:
    """How often word occurs in text, overlaps included."""
    count, at = 0, text.find(word)
    while at >= 0:
        count, at = count + 1, text.find(word, at + 1)
    return count


def ocr_case(n_keywords: int, lines: int | None = None) -> PeerCase:
    sys.path.insert(0, str(ROOT / "examples"))
    from posterior_set import load_set

    matrices, texts = [], []
    for name in ("ocr", "ocr_hard"):
        sets, labels, truth, keywords, meta = load_set(name)
        assert meta["values"] == "probabilities" and meta["blank_index"] == BLANK, meta
        for key, matrix in sets.items():
            matrices.append(np.ascontiguousarray(matrix, dtype=np.float32))
            texts.append(truth[key])
    alphabet = [BLANK_CHAR] + labels[1:]
    assert all(len(label) == 1 for label in alphabet), "a label of more than one character"
    words = list(keywords)
    # Fill up with generated words over the lower-case letters; the short ones
    # also occur in the text.
    rng = np.random.default_rng(11)
    letters = [ch for ch in "abcdefghijklmnopqrstuvwxyz" if ch in alphabet]
    for word in bench_search.make_keywords(rng, letters, 2 * n_keywords):
        if len(words) == n_keywords:
            break
        if word not in words:
            words.append(word)
    if lines is not None:
        matrices, texts = matrices[:lines], texts[:lines]
    truth = [[Truth(w, None) for w in words for _ in range(count_in(w, text))]
             for text in texts]
    return PeerCase("OCR", alphabet, words, matrices, truth)


def make_case(key: str, quick: bool) -> PeerCase:
    """The case named by key ("OCR", "a" or "b") at full or quick size."""
    if key == "OCR":
        return ocr_case(200 if quick else 1000, lines=12 if quick else None)
    make = {"a": bench_search.cjk_case, "b": bench_search.latin_case}[key]
    return synthetic_case(lambda: make(quick))


CASE_KEYS = ("OCR", "a", "b")
