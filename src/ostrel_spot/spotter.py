"""The spotter: labels, keywords and search settings in, detections out."""

from __future__ import annotations

import os
from collections.abc import Callable, Iterable, Sequence
from dataclasses import fields, replace
from typing import TYPE_CHECKING, Any, NamedTuple, TypeGuard

import numpy as np
import numpy.typing as npt

from .batch import Workers, spot_files
from .calibration import Calibration, labels_fingerprint, profile_for
from .confusions import Confusions, shipped_confusions
from .detection import Detection, detection_of
from .errors import SpotError
from .folding import LabelFolding
from .frontend import FrontEnd, ModelProfile
from .keywords import Keyword, SpelledKeyword, keyword_list, spell_keywords
from .plausibility import LeadJudge
from .probabilities import InputKind, to_probabilities
from .native_plan import native_plan
from .options import DEFAULT_MIN_CONFIDENCE, SearchOptions, SpotOptions
from .spellings import is_phoneme_model, spell_words
from .stream import SpotStream
from .vocabulary import Vocabulary

if TYPE_CHECKING:
    from . import _native


# The settings of each group, as Spotter's arguments name them.
_SEARCH_FIELDS = frozenset(f.name for f in fields(SearchOptions))
_SPOT_FIELDS = frozenset(f.name for f in fields(SpotOptions))


class _Spelling(NamedTuple):
    """One spelling of a keyword, as the native plan knows it."""

    keyword: SpelledKeyword
    tokens: tuple[str, ...]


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
    default the one the model's calibration profile names, such as the
    phoneme model's ``<wb>``, or else the space label), a pause or the
    matrix edge. Hits of one keyword whose
    aligned rows overlap are merged into the strongest. ``raw`` turns all of
    that off: one detection per search hit, in the search's order.

    A spotter pickles as its settings and rebuilds its search when unpickled,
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
        min_confidence: float = DEFAULT_MIN_CONFIDENCE,
        whole_word: bool = False,
        word_separator: str | None = None,
        raw: bool = False,
        calibration: Calibration | str | os.PathLike[str] | None = None,
        ignore_case: bool = False,
        ignore_accents: bool = False,
        tolerant: bool | Confusions = False,
    ) -> None:
        if isinstance(calibration, (str, os.PathLike)):
            calibration = Calibration.read(calibration)
        search = SearchOptions(
            beam_width=beam_width, beta=beta, min_keyword_score=min_keyword_score,
            max_gap=max_gap, min_clip=min_clip, top_n=top_n)
        spotting = SpotOptions(
            input=input, frame_seconds=frame_seconds, min_confidence=min_confidence,
            whole_word=whole_word, word_separator=word_separator, raw=raw, calibration=calibration,
            ignore_case=ignore_case, ignore_accents=ignore_accents, tolerant=tolerant)
        self._set_up(labels, blank, keywords, search, spotting)

    @classmethod
    def from_options(
        cls,
        labels: Sequence[str] | Vocabulary,
        blank: int | str | None,
        keywords: Iterable[str | Keyword],
        search: SearchOptions | None = None,
        spotting: SpotOptions | None = None,
    ) -> Spotter:
        """The spotter of settings values made (and checked) elsewhere, as the
        command line and unpickling make them. ``labels`` may be a
        :class:`Vocabulary` already made, with ``blank`` None."""
        spotter = cls.__new__(cls)
        spotter._set_up(labels, blank, keywords, search or SearchOptions(), spotting or SpotOptions())
        return spotter

    def _set_up(self, labels: Sequence[str] | Vocabulary, blank: int | str | None, keywords: Iterable[str | Keyword],
                search: SearchOptions, spotting: SpotOptions) -> None:
        if not isinstance(search, SearchOptions):
            raise SpotError(f"search must be SearchOptions, not {type(search).__name__}")
        if not isinstance(spotting, SpotOptions):
            raise SpotError(f"spotting must be SpotOptions, not {type(spotting).__name__}")
        if isinstance(labels, Vocabulary):
            self._vocabulary = labels
            self._labels: Sequence[str] = labels.labels
            self._blank: int | str = labels.blank_index
        else:
            if blank is None:
                raise SpotError("the blank is needed: its column index or its label")
            self._vocabulary = Vocabulary(labels, blank)
            self._labels = list(self._vocabulary.labels)
            self._blank = blank
        self._keyword_arguments = keyword_list(keywords)
        # On a phoneme model, words are spelled by how they are said.
        self._given_keywords: Iterable[str | Keyword] = self._keyword_arguments
        notes: dict[str, tuple[str, ...]] = {}
        if is_phoneme_model(self._vocabulary.labels):
            words = spell_words(self._keyword_arguments, self._vocabulary.labels)
            self._given_keywords, notes = words.keywords, words.notes
        self._spotting = spotting
        self._search = search
        # The search reads the model's columns with case (and accents) folded, if asked.
        self._folding: LabelFolding | None = None
        self._search_vocabulary = self._vocabulary
        if spotting.ignore_case or spotting.ignore_accents:
            self._folding = LabelFolding(self._vocabulary.labels, self._vocabulary.blank_index,
                                         spotting.ignore_case, spotting.ignore_accents)
            self._search_vocabulary = Vocabulary(self._folding.labels, self._folding.blank)
        self._keywords = [replace(k, notes=notes.get(k.text, ()))
                          for k in spell_keywords(self._folded_keywords(), self._search_vocabulary)]
        self._tolerated: dict[tuple[str, tuple[str, ...]], float] = {}
        if spotting.tolerant is not False:
            self._add_variants(spotting.tolerant)
        given = spotting.calibration
        if given is not None:
            self._check_fitted_for_these_labels("calibration profile", given.model, given.labels_sha256)
        self._calibration = given if given is not None else profile_for(self._vocabulary.labels)
        self._separator = self._separator_column()
        self._build_plan()
        self._leads = self._lead_judge()
        self._front_ends: tuple[FrontEnd, ...] = ()

    @classmethod
    def for_model(cls, model: ModelProfile | FrontEnd, keywords: Iterable[str | Keyword], *,
                  search: SearchOptions | None = None, spotting: SpotOptions | None = None,
                  **options: Any) -> Spotter:
        """A spotter for the model of a front-end (or a model's profile): its
        labels, blank, word separator, row duration, calibration, confusions
        (for ``tolerant=True``) and whether to ignore case (for a model that
        confuses cases) come from the model. The other settings are
        ``options``, the arguments of :class:`Spotter`, or settings values
        made elsewhere (``search``, ``spotting``, as the command line makes
        them); what they give overrides the model's. Built from a front-end,
        :meth:`spot_files` reads that front-end's files with it (other
        front-ends' files with their own, made with their defaults)."""
        profile = model if isinstance(model, ModelProfile) else model.model
        if spotting is None:
            given = {name: options.pop(name) for name in list(options) if name in _SPOT_FIELDS}
            given.setdefault("ignore_case", profile.case_blind)
            if isinstance(given.get("calibration"), (str, os.PathLike)):
                given["calibration"] = Calibration.read(given["calibration"])
            spotting = SpotOptions(**given)
        if search is None:
            search = SearchOptions(**{name: options.pop(name) for name in list(options) if name in _SEARCH_FIELDS})
        if options:
            raise SpotError(f"unknown setting {next(iter(options))!r} for a spotter")
        spotter = cls.from_options(profile.labels, profile.blank, keywords, search, spotting.with_model(profile))
        if not isinstance(model, ModelProfile):
            spotter._front_ends = (model,)
        return spotter

    def _folded_keywords(self) -> Iterable[str | Keyword]:
        """The keywords as the search reads them: their text and tokens folded
        like the labels, their names as given."""
        folding = self._folding
        if folding is None:
            return self._given_keywords
        folded: list[str | Keyword] = []
        for item in self._given_keywords:
            if not isinstance(item, (str, Keyword)):
                folded.append(item)  # refused with the usual message when spelled
                continue
            keyword = item if isinstance(item, Keyword) else Keyword(item)
            spellings: list[str | Sequence[str]] = []
            for spelling in keyword.spellings or (keyword.text,):
                if isinstance(spelling, str):
                    spellings.append(folding.fold(spelling))
                else:  # a token that is not a string is refused when spelled
                    spellings.append([folding.fold(t) if isinstance(t, str) else t for t in spelling])
            folded.append(Keyword(keyword.text, tuple(spellings), keyword.confidence))
        return folded

    def _add_variants(self, tolerant: bool | Confusions) -> None:
        """Each keyword's spellings as the model may misread them, after its own."""
        confusions = tolerant if isinstance(tolerant, Confusions) else shipped_confusions(self._vocabulary.labels)
        if isinstance(tolerant, Confusions):
            self._check_fitted_for_these_labels("confusions", tolerant.model, tolerant.labels_sha256)
        if confusions is None:
            raise SpotError("tolerant matching needs the model's confusions, and none ship for these labels:"
                            " measure them with ostrel-spot confusions")
        folding = self._folding
        if folding is not None:  # the confusions of the search's folded labels
            confusions = Confusions({folding.fold(k): tuple((folding.fold(p), s) for p, s in v if folding.fold(p)
                                                            != folding.fold(k))
                                     for k, v in confusions.partners.items()}, confusions.weight)
        vocabulary = self._search_vocabulary
        taken = {tokens for keyword in self._keywords for tokens in keyword.spellings}
        widened = []
        for keyword in self._keywords:
            spellings = list(keyword.spellings)
            for tokens in keyword.spellings:
                for variant, offset in confusions.variants(tokens):
                    if variant in taken or not all(t in vocabulary for t in variant):
                        continue
                    taken.add(variant)
                    spellings.append(variant)
                    self._tolerated[(keyword.text, variant)] = offset
            widened.append(SpelledKeyword(keyword.text, tuple(spellings), keyword.confidence, keyword.notes))
        self._keywords = widened

    @property
    def tolerated(self) -> dict[tuple[str, tuple[str, ...]], float]:
        """The spellings tolerant matching added, by (keyword, spelling), each
        with the offset its detections' logit gets."""
        return dict(self._tolerated)

    def _check_fitted_for_these_labels(self, what: str, model: str, fingerprint: str | None) -> None:
        """Refuses what was measured on another model's output: it would
        change the results as if it fitted this one."""
        if fingerprint is not None and fingerprint != labels_fingerprint(self._vocabulary.labels):
            of = f" of {model!r}" if model else ""
            raise SpotError(f"the {what}{of} was measured for another model's labels (its labels_sha256 is not"
                            " these labels'): measure one on this model's output")

    def _separator_column(self) -> int | None:
        """The column of the word separator, when whole words are asked for."""
        if not self._spotting.whole_word:
            return None
        vocabulary = self._search_vocabulary
        separator = self._spotting.word_separator
        if separator is None:  # the model's, as its profile knows it, or else the space
            separator = self._calibration.word_separator
            if separator is None and self._spotting.calibration is not None:  # a profile of the user's
                separator = profile_for(self._vocabulary.labels).word_separator
        if separator is None:
            if " " not in vocabulary:
                raise SpotError("whole_word needs a word separator: the labels have no space, name one")
            separator = " "
        if self._folding is not None and separator in self._vocabulary:
            separator = self._folding.labels[self._folding.group_of[self._vocabulary.column(separator)]]
        if separator not in vocabulary:
            raise SpotError(f"the word separator {separator!r} is not among the labels")
        return vocabulary.column(separator)

    def _build_plan(self) -> None:
        """The native plan: the keywords' spellings, the search's parameters
        (the module's defaults where not given) and what to keep."""
        self._spellings = [_Spelling(keyword, tokens) for keyword in self._keywords for tokens in keyword.spellings]
        index = {k.text: i for i, k in enumerate(self._keywords)}
        self._plan = native_plan(
            self._search_vocabulary, self._search,
            [(s.tokens, index[s.keyword.text], self._tolerated.get((s.keyword.text, s.tokens), 0.0))
             for s in self._spellings],
            [k.text for k in self._keywords],
            [self._spotting.min_confidence if k.confidence is None else k.confidence for k in self._keywords],
            self._calibration, separator=self._separator, raw=self._spotting.raw,
            fold=[] if self._folding is None else self._folding.group_of)

    # Pickling: the settings values travel, and the spotter is rebuilt from
    # them as the command line builds it.
    def __reduce__(self) -> tuple[Callable[..., Spotter], tuple[Any, ...]]:
        return Spotter.from_options, (self._labels, self._blank, self._keyword_arguments, self._search,
                                      self._spotting)

    def __repr__(self) -> str:
        names = ", ".join(repr(k.text) for k in self._keywords)
        return f"Spotter({len(self._vocabulary)} labels, keywords [{names}])"

    @property
    def calibration(self) -> Calibration:
        """The profile that gives detections their confidence."""
        return self._calibration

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

    @property
    def search_options(self) -> SearchOptions:
        """The search's parameters as given (None: the module's default)."""
        return self._search

    @property
    def spot_options(self) -> SpotOptions:
        """What the spotter does around the search."""
        return self._spotting

    def spot(self, matrix: npt.ArrayLike, name: str = "matrix") -> list[Detection]:
        """The keywords' detections in one model output matrix (rows are frames).

        ``name`` is used in error messages. Returns the detections in row order
        (in the search's order with ``raw``). The interpreter lock is released
        while the search runs, so other threads can spot at the same time.
        """
        columns = len(self._vocabulary)
        if self._searchable_as_it_is(matrix):
            # Checked as it is searched, in the same pass over each row; the
            # checks run on their own only when that finds something amiss.
            try:
                spotted = self._plan.spot(matrix)
            except ValueError:  # the search met a NaN or infinite entry
                to_probabilities(matrix, columns, self._spotting.input, name)  # says so
                raise
            if not spotted.totals.plain:
                to_probabilities(matrix, columns, self._spotting.input, name)  # refuses, or warns
        else:
            probs = to_probabilities(matrix, columns, self._spotting.input, name)
            if probs.shape[0] == 0:
                return []
            spotted = self._plan.spot(probs)
        leads = spotted.leads
        self._leads.judge(leads.rows, leads.blank, leads.separator, matrix, name)
        return self.detections(spotted.detections)

    def _lead_judge(self) -> LeadJudge:
        """What judges the blank and the separator by the rows searched."""
        separator = None if self._separator is None else self._search_vocabulary.labels[self._separator]
        return LeadJudge(self._vocabulary, separator)

    def _searchable_as_it_is(self, matrix: object) -> TypeGuard[npt.NDArray[np.float32]]:
        """Whether the matrix is float32 probabilities of the right width, as
        far as can be told without reading it all (an entry above 0 in the
        first row rules out log-probabilities)."""
        if not (isinstance(matrix, np.ndarray) and matrix.dtype == np.float32 and matrix.ndim == 2
                and matrix.shape[0] > 0 and matrix.shape[1] == len(self._vocabulary)):
            return False
        kind = self._spotting.input
        return kind == "probs" or (kind == "auto" and bool(matrix[0].max() > 0.0))

    def stream(self, name: str = "stream") -> SpotStream:
        """A stream to feed this model's output to a few rows at a time.

        Its detections are those :meth:`spot` finds in all the rows at once,
        each returned as soon as nothing later can change it; see
        :class:`SpotStream`. ``name`` is used in error messages.
        """
        try:
            native = self._plan.stream()
        except ValueError as error:  # it would keep too much: max_gap too large for a stream
            raise SpotError(f"{name}: {error}") from None
        return SpotStream(native, len(self._vocabulary), self._spotting.input, self.detections, name,
                          self._lead_judge())

    def detections(self, found: list[_native.Found]) -> list[Detection]:
        """Detections from what the native plan or a stream returns."""
        fs = self._spotting.frame_seconds
        detections = []
        for f in found:
            s = self._spellings[f.spelling]
            detections.append(detection_of({
                "keyword": s.keyword.text,
                "spelling": s.tokens,
                "score": f.score,
                "timestep": f.timestep,
                "end": f.end,
                "start_row": f.start_row,
                "end_row": f.end_row,
                "confidence": f.confidence,
                "token_posteriors": f.token_posteriors,
                "span_fit": f.span_fit,
                "hits": f.hits,
                "log_ratio": f.log_ratio,
                "variant_log_ratio": f.variant_log_ratio,
                "start_seconds": None if fs is None else f.start_row * fs,
                "end_seconds": None if fs is None else f.end_row * fs,
            }))
        return detections

    def spot_files(
        self,
        paths: Iterable[str | os.PathLike[str]],
        jobs: int | None = 1,
        progress: Callable[[int, int], object] | None = None,
        workers: Workers = "processes",
        front_ends: Iterable[FrontEnd] = (),
        on_input: Callable[[str], object] | None = None,
        on_rows: Callable[[str, int], object] | None = None,
    ) -> dict[str, list[Detection]]:
        """Detections in every matrix of the given ``.npy`` and ``.npz`` files,
        and in every input of the files a front-end reads (chosen by suffix:
        page images and PDFs, one input per page).

        Returns a dictionary from each input's name (the path, ``PATH:ARRAY``
        for an array of an archive, ``PATH:pN`` for page N of a PDF or a
        multi-page TIFF) to its detections, in the order of the files and of
        the inputs within each. Files of a front-end are read with the one of
        ``front_ends`` (or the spotter's own, see :meth:`for_model`) for their
        suffix, else with a new one of its defaults; its model's labels must
        be the spotter's. ``jobs`` workers share
        the files (None: one per CPU; 1: no workers, all in this thread):
        ``workers="processes"`` (fresh interpreters, stopped at once by
        Ctrl-C) or ``"threads"`` (no start-up cost; Ctrl-C lets each finish
        the file it is on). ``progress``, if given, is called as
        ``progress(done, total)`` after each file, and ``on_input`` with each
        input's name once it is spotted (in workers, when its file is done);
        with no workers, ``on_rows(name, rows)`` hears of each piece of a
        recording as it is fed.
        """
        return spot_files(self, paths, jobs=jobs, progress=progress, workers=workers,
                          front_ends=(*self._front_ends, *front_ends), on_input=on_input, on_rows=on_rows)


