"""The spotter: labels, keywords and search settings in, detections out."""

from __future__ import annotations

import math
import os
from collections.abc import Iterable, Sequence
from typing import Any

import numpy as np
import numpy.typing as npt

import ostrel

from .alignment import RunAligner
from .detection import Detection
from .errors import SpotError
from .keywords import Keyword, SpelledKeyword, spell_keywords
from .matrices import INPUT_KINDS, InputKind, to_probabilities
from .merging import merge_overlapping
from .vocabulary import Vocabulary
from .word_bounds import WordBounds

# The decoder's search parameters, each set through its setter when given.
SEARCH_PARAMETERS = ("beam_width", "beta", "min_keyword_score", "max_gap", "min_clip", "top_n")
_INTEGER_PARAMETERS = {"beam_width", "max_gap", "top_n"}


def _check_parameter(name: str, value: Any) -> int | float:
    if name in _INTEGER_PARAMETERS:
        if isinstance(value, bool) or not isinstance(value, int):
            raise SpotError(f"{name} must be a whole number, not {value!r}")
        if name == "beam_width" and value < 1:
            raise SpotError(f"beam_width must be at least 1, not {value}")
        if not -(2**31) <= value < 2**31:
            raise SpotError(f"{name} {value} is out of range")
        return value
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value):
        raise SpotError(f"{name} must be a finite number, not {value!r}")
    return float(value)


class Spotter:
    """Spots keywords in the output matrices of one CTC model.

    ``labels`` names the model's output columns (any strings) and ``blank`` is
    the blank's column index or label. ``keywords`` are strings (spelled from
    their text by longest match) or :class:`Keyword` objects (alternative
    spellings, explicit token sequences, their own least confidence).

    ``beam_width``, ``beta``, ``min_keyword_score``, ``max_gap``, ``min_clip``
    and ``top_n`` go to the search; left as None they keep its defaults.
    ``input`` says whether matrices hold ``"probs"`` or ``"log-probs"``;
    ``"auto"`` tells them apart. ``frame_seconds``, the duration of one row
    (for OCR: pixels per column of the model's output), adds times to every
    detection. Detections below ``min_confidence`` (or the keyword's own
    ``confidence``) are dropped; with ``whole_word`` so is every detection
    that is not bounded on both sides by ``word_separator`` (a label; by
    default the space label) or the matrix edge. Hits of one keyword whose
    aligned rows overlap are merged into the strongest. ``raw`` turns all of
    that off: one detection per search hit, in the search's order.

    A spotter pickles as its settings and rebuilds its decoder when unpickled,
    so it can be sent to worker processes.
    """

    def __init__(
        self,
        labels: Sequence[str],
        blank: int | str,
        keywords: Iterable[str | Keyword],
        *,
        beam_width: int | None = None,
        beta: float | None = None,
        min_keyword_score: float | None = None,
        max_gap: int | None = None,
        min_clip: float | None = None,
        top_n: int | None = None,
        input: InputKind = "auto",
        frame_seconds: float | None = None,
        min_confidence: float = 0.0,
        whole_word: bool = False,
        word_separator: str | None = None,
        raw: bool = False,
    ) -> None:
        keywords = list(keywords) if not isinstance(keywords, str) else keywords
        self._settings: dict[str, Any] = {
            "labels": list(labels) if not isinstance(labels, str) else labels,
            "blank": blank,
            "keywords": keywords,
            "beam_width": beam_width,
            "beta": beta,
            "min_keyword_score": min_keyword_score,
            "max_gap": max_gap,
            "min_clip": min_clip,
            "top_n": top_n,
            "input": input,
            "frame_seconds": frame_seconds,
            "min_confidence": min_confidence,
            "whole_word": whole_word,
            "word_separator": word_separator,
            "raw": raw,
        }
        self._build()

    def _build(self) -> None:
        s = self._settings
        self._vocabulary = Vocabulary(s["labels"], s["blank"])
        self._keywords = spell_keywords(s["keywords"], self._vocabulary)
        if s["input"] not in INPUT_KINDS:
            raise SpotError(f"unknown input kind {s['input']!r} (choose from {', '.join(INPUT_KINDS)})")
        fs = s["frame_seconds"]
        if fs is not None and (isinstance(fs, bool) or not isinstance(fs, (int, float)) or not fs > 0):
            raise SpotError(f"frame_seconds must be a positive number, not {fs!r}")
        mc = s["min_confidence"]
        if isinstance(mc, bool) or not isinstance(mc, (int, float)) or not 0.0 <= mc <= 1.0:
            raise SpotError(f"min_confidence must be between 0 and 1, not {mc!r}")

        self._separator: int | None = None
        if s["whole_word"]:
            separator = s["word_separator"]
            if separator is None:
                if " " not in self._vocabulary:
                    raise SpotError("whole_word needs a word separator: the labels have no space, name one")
                separator = " "
            if separator not in self._vocabulary:
                raise SpotError(f"the word separator {separator!r} is not among the labels")
            self._separator = self._vocabulary.column(separator)

        decoder = ostrel.Ostrel(self._vocabulary.decoder_alphabet, self._vocabulary.blank_index)
        for name in SEARCH_PARAMETERS:
            if s[name] is not None:
                getattr(decoder, f"set_{name}")(_check_parameter(name, s[name]))
        self._spelling_of: dict[str, tuple[SpelledKeyword, tuple[str, ...], list[int]]] = {}
        for keyword in self._keywords:
            for spelling in keyword.spellings:
                columns = [self._vocabulary.column(token) for token in spelling]
                self._spelling_of[self._vocabulary.encode(spelling)] = (keyword, spelling, columns)
        decoder.add_words(list(self._spelling_of))
        self._decoder = decoder
        self._max_gap = decoder.get_max_gap()

    # Pickling: the settings travel, the decoder is rebuilt from them.
    def __getstate__(self) -> dict[str, Any]:
        return dict(self._settings)

    def __setstate__(self, state: dict[str, Any]) -> None:
        self._settings = dict(state)
        self._build()

    def __repr__(self) -> str:
        names = ", ".join(repr(k.text) for k in self._keywords)
        return f"Spotter({len(self._vocabulary)} labels, keywords [{names}])"

    @property
    def vocabulary(self) -> Vocabulary:
        """The model's labels."""
        return self._vocabulary

    @property
    def keywords(self) -> list[SpelledKeyword]:
        """The keywords with their spellings in tokens."""
        return list(self._keywords)

    @property
    def settings(self) -> dict[str, Any]:
        """The arguments the spotter was built with."""
        return dict(self._settings)

    def spot(self, matrix: npt.ArrayLike, name: str = "matrix") -> list[Detection]:
        """The keywords' detections in one model output matrix (rows are frames).

        ``name`` is used in error messages. Returns the detections in row order
        (in the search's order with ``raw``).
        """
        s = self._settings
        probs = to_probabilities(matrix, len(self._vocabulary), s["input"], name)
        hits = self._decoder.search(probs)
        if not hits:
            return []
        best = probs.argmax(axis=1)
        # The first row of each run of rows that share their best label: the
        # search's pooled frames.
        boundaries = np.concatenate(([0], np.flatnonzero(best[1:] != best[:-1]) + 1, [len(best)]))
        aligner = RunAligner(probs, best, boundaries)
        fs = s["frame_seconds"]

        detections: list[Detection] = []
        for key, records in hits.items():
            keyword, spelling, columns = self._spelling_of[key]
            # The spelling's tokens lie within this many pooled frames before
            # the hit: a token or a blank per frame, and up to max_gap more
            # frames for a hit that follows the keyword's best one.
            reach = 2 * len(spelling) + max(self._max_gap, 1) + 1
            for record in records:
                end = int(record["end"])
                frame = int(np.searchsorted(boundaries, end)) - 1
                alignment = aligner.align(columns, self._vocabulary.blank_index, max(frame - reach, 0), frame)
                if alignment is None:
                    start_row, end_row, posteriors = int(boundaries[max(frame, 0)]), end, (0.0,) * len(columns)
                    confidence = 0.0
                else:
                    start_row, end_row = alignment.start_row, alignment.end_row
                    posteriors, confidence = alignment.token_posteriors, alignment.confidence
                detections.append(
                    Detection(
                        keyword=keyword.text,
                        spelling=spelling,
                        score=record["score"],
                        timestep=int(record["timestep"]),
                        end=end,
                        start_row=start_row,
                        end_row=end_row,
                        confidence=confidence,
                        token_posteriors=posteriors,
                        start_seconds=None if fs is None else start_row * fs,
                        end_seconds=None if fs is None else end_row * fs,
                    )
                )
        if s["raw"]:
            return detections

        least = {k.text: s["min_confidence"] if k.confidence is None else k.confidence for k in self._keywords}
        detections = [d for d in detections if d.confidence >= least[d.keyword]]
        if self._separator is not None:
            bounds = WordBounds(best, self._vocabulary.blank_index, self._separator)
            detections = [d for d in detections if bounds.bounded(d.start_row, d.end_row)]
        return merge_overlapping(detections)

    def spot_files(
        self,
        paths: Iterable[str | os.PathLike[str]],
        jobs: int | None = 1,
        progress: Any = None,
    ) -> dict[str, list[Detection]]:
        """Detections in every matrix of the given ``.npy`` and ``.npz`` files.

        Returns a dictionary from each matrix's name (the path, or ``PATH:ARRAY``
        for an array of an archive) to its detections, in the order of the
        files and of the arrays within each archive. ``jobs`` worker processes
        share the files (None: one per CPU; 1: no workers, all in this
        process). ``progress``, if given, is called as ``progress(done, total)``
        after each file.
        """
        from .batch import spot_files

        return spot_files(self, paths, jobs=jobs, progress=progress)
