"""The spotter: labels, keywords and search settings in, detections out."""

from __future__ import annotations

import os
from collections.abc import Callable, Iterable, Sequence
from typing import Any, NamedTuple

import numpy.typing as npt

import ostrel

from .alignment import Alignment, RunAligner
from .batch import spot_files
from .detection import Detection
from .errors import SpotError
from .keywords import Keyword, SpelledKeyword, spell_keywords
from .matrices import InputKind, to_probabilities
from .merging import merge_overlapping
from .options import SearchOptions, SpotOptions
from .runs import Runs
from .vocabulary import Vocabulary
from .word_bounds import WordBounds

# The hits the search returns: keyword string -> hit records.
SearchHits = dict[str, list[dict[str, float]]]


class _Spelling(NamedTuple):
    """One spelling of a keyword, as the decoder knows it."""

    keyword: SpelledKeyword
    tokens: tuple[str, ...]
    columns: list[int]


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
        self._labels = list(labels) if not isinstance(labels, str) else labels
        self._blank = blank
        self._keyword_arguments = list(keywords) if not isinstance(keywords, str) else keywords
        self._vocabulary = Vocabulary(self._labels, blank)
        self._keywords = spell_keywords(self._keyword_arguments, self._vocabulary)
        self._spotting = SpotOptions(
            input=input, frame_seconds=frame_seconds, min_confidence=min_confidence,
            whole_word=whole_word, word_separator=word_separator, raw=raw)
        self._separator = self._separator_column()
        self._search = SearchOptions(
            beam_width=beam_width, beta=beta, min_keyword_score=min_keyword_score,
            max_gap=max_gap, min_clip=min_clip, top_n=top_n)
        self._build_decoder()

    def _separator_column(self) -> int | None:
        """The column of the word separator, when whole words are asked for."""
        if not self._spotting.whole_word:
            return None
        separator = self._spotting.word_separator
        if separator is None:
            if " " not in self._vocabulary:
                raise SpotError("whole_word needs a word separator: the labels have no space, name one")
            separator = " "
        if separator not in self._vocabulary:
            raise SpotError(f"the word separator {separator!r} is not among the labels")
        return self._vocabulary.column(separator)

    def _build_decoder(self) -> None:
        decoder = ostrel.Ostrel(self._vocabulary.decoder_alphabet, self._vocabulary.blank_index)
        self._search.apply(decoder)
        self._spellings: dict[str, _Spelling] = {}
        for keyword in self._keywords:
            for tokens in keyword.spellings:
                columns = [self._vocabulary.column(token) for token in tokens]
                self._spellings[self._vocabulary.encode(tokens)] = _Spelling(keyword, tokens, columns)
        decoder.add_words(list(self._spellings))
        self._decoder = decoder
        self._max_gap = decoder.get_max_gap()
        self._least_confidence = {
            k.text: self._spotting.min_confidence if k.confidence is None else k.confidence for k in self._keywords
        }

    # Pickling: the settings travel, the decoder is rebuilt from them.
    def __reduce__(self) -> tuple[Callable[[dict[str, Any]], Spotter], tuple[dict[str, Any]]]:
        return _spotter_from_settings, (self.settings,)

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
        return {"labels": self._labels, "blank": self._blank, "keywords": self._keyword_arguments,
                **self._search.as_arguments(), **self._spotting.as_arguments()}

    def spot(self, matrix: npt.ArrayLike, name: str = "matrix") -> list[Detection]:
        """The keywords' detections in one model output matrix (rows are frames).

        ``name`` is used in error messages. Returns the detections in row order
        (in the search's order with ``raw``).
        """
        probs = to_probabilities(matrix, len(self._vocabulary), self._spotting.input, name)
        hits = self._decoder.search(probs)
        if not hits:
            return []
        runs = Runs(probs)
        detections = self._detections(hits, RunAligner(probs, runs), runs)
        if self._spotting.raw:
            return detections
        return merge_overlapping(self._kept(detections, runs))

    def _detections(self, hits: SearchHits, aligner: RunAligner, runs: Runs) -> list[Detection]:
        """One detection per search hit, each aligned, in the search's order."""
        detections: list[Detection] = []
        for key, records in hits.items():
            spelling = self._spellings[key]
            ends = [int(record["end"]) for record in records]
            # The run of each hit, and how far back its spelling's tokens can
            # lie: a token or a blank per run, and up to max_gap more runs for
            # a hit that follows the keyword's best one.
            last_runs = [runs.run_of(end - 1) for end in ends]
            reach = 2 * len(spelling.tokens) + max(self._max_gap, 1) + 1
            alignments = aligner.align(spelling.columns, self._vocabulary.blank_index, last_runs, reach)
            for record, end, run, alignment in zip(records, ends, last_runs, alignments):
                if alignment is None:  # cannot happen for a hit the search made; kept safe
                    alignment = Alignment(runs.start(max(run, 0)), end, (0.0,) * len(spelling.columns), 0.0)
                detections.append(self._detection(spelling, record, end, alignment))
        return detections

    def _detection(self, spelling: _Spelling, record: dict[str, float], end: int, alignment: Alignment) -> Detection:
        fs = self._spotting.frame_seconds
        return Detection(
            keyword=spelling.keyword.text,
            spelling=spelling.tokens,
            score=record["score"],
            timestep=int(record["timestep"]),
            end=end,
            start_row=alignment.start_row,
            end_row=alignment.end_row,
            confidence=alignment.confidence,
            token_posteriors=alignment.token_posteriors,
            span_fit=alignment.span_fit,
            start_seconds=None if fs is None else alignment.start_row * fs,
            end_seconds=None if fs is None else alignment.end_row * fs,
        )

    def _kept(self, detections: list[Detection], runs: Runs) -> list[Detection]:
        """The detections that reach their keyword's least confidence and, with
        whole words asked for, stand as words."""
        kept = [d for d in detections if d.confidence >= self._least_confidence[d.keyword]]
        if self._separator is not None:
            bounds = WordBounds(runs, self._vocabulary.blank_index, self._separator)
            kept = [d for d in kept if bounds.bounded(d.start_row, d.end_row)]
        return kept

    def spot_files(
        self,
        paths: Iterable[str | os.PathLike[str]],
        jobs: int | None = 1,
        progress: Callable[[int, int], object] | None = None,
    ) -> dict[str, list[Detection]]:
        """Detections in every matrix of the given ``.npy`` and ``.npz`` files.

        Returns a dictionary from each matrix's name (the path, or ``PATH:ARRAY``
        for an array of an archive) to its detections, in the order of the
        files and of the arrays within each archive. ``jobs`` worker processes
        share the files (None: one per CPU; 1: no workers, all in this
        process). ``progress``, if given, is called as ``progress(done, total)``
        after each file.
        """
        return spot_files(self, paths, jobs=jobs, progress=progress)


def _spotter_from_settings(settings: dict[str, Any]) -> Spotter:
    return Spotter(**settings)
