"""The spotter's settings: the search's parameters and what the spotter does with its hits.

Each group is one frozen value that checks itself when it is made, so a
setting that reaches the native plan or the spotter is known to be sound:
this is the one place their ranges are checked. The command line builds these
values and hands them to :meth:`Spotter.from_options`; the search's defaults
are those a new ``_native.SpotSettings`` starts with.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, fields, replace
from typing import TYPE_CHECKING, Any

from . import _native
from .calibration import Calibration
from .confusions import Confusions
from .errors import SpotError, shown
from .finite import FLOAT32_MAX, is_finite_number
from .probabilities import INPUT_KINDS, InputKind

if TYPE_CHECKING:
    import ostrel

    from .frontend import ModelProfile

_INT32 = range(-(2**31), 2**31)
# The confidence is a probability: by default a detection is reported when it
# is more likely true than not.
DEFAULT_MIN_CONFIDENCE = 0.5
# A row lasting longer is a mistake, and times of rows far out would not be
# finite numbers.
MAX_FRAME_SECONDS = 1e6


def _whole(name: str, value: object) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise SpotError(f"{name} must be a whole number, not {shown(value)}")
    return value


def _check_float32(name: str, value: object) -> None:
    if isinstance(value, bool) or not isinstance(value, (int, float)) or isinstance(value, float) \
            and not math.isfinite(value):
        raise SpotError(f"{name} must be a finite number, not {shown(value)}")
    # An integer is finite, if perhaps beyond any float: then it is out of range.
    if abs(value) > FLOAT32_MAX:
        raise SpotError(f"{name} {shown(value)} is out of range (the search's numbers are 32-bit floats)")


@dataclass(frozen=True)
class SearchOptions:
    """The six parameters of the ``ostrel`` search; None keeps the module's default.

    ``beam_width`` must be at least 1 (0 is legal in the module but never
    finds anything); the other whole numbers must fit the module's 32-bit
    integers, and the numbers must be finite 32-bit floats, ``min_clip``
    (a floor on a probability) from 0 to 1.
    """

    beam_width: int | None = None         # candidates kept per run
    beta: float | None = None             # score factor per token
    min_keyword_score: float | None = None  # least score of a candidate or a hit
    max_gap: int | None = None            # hits of a keyword closer than this many runs are one hit
    min_clip: float | None = None         # floor on a passing label's probability
    top_n: int | None = None              # a label passes when it reaches the (top_n+1)-th largest value of its run

    def __post_init__(self) -> None:
        for name in ("beam_width", "max_gap", "top_n"):
            value = getattr(self, name)
            if value is None:
                continue
            value = _whole(name, value)
            if name == "beam_width" and value < 1:
                raise SpotError(f"beam_width must be at least 1, not {value}")
            if value not in _INT32:
                raise SpotError(f"{name} {shown(value)} is out of range")
        for name in ("beta", "min_keyword_score", "min_clip"):
            value = getattr(self, name)
            if value is not None:
                _check_float32(name, value)
        # A floor on a probability above 1 lifts every passing label above
        # certainty, and the scores soon beyond any float.
        if self.min_clip is not None and not 0.0 <= self.min_clip <= 1.0:
            raise SpotError(f"min_clip must be between 0 and 1, not {shown(self.min_clip)}")

    def write_into(self, settings: _native.SpotSettings) -> None:
        """Writes every parameter that is not None into the native settings,
        which keep their own defaults for the rest."""
        if self.beam_width is not None:
            settings.beam_width = self.beam_width
        if self.beta is not None:
            settings.beta = self.beta
        if self.min_keyword_score is not None:
            settings.min_keyword_score = self.min_keyword_score
        if self.max_gap is not None:
            settings.max_gap = self.max_gap
        if self.min_clip is not None:
            settings.min_clip = self.min_clip
        if self.top_n is not None:
            settings.top_n = self.top_n

    def apply(self, decoder: ostrel.Ostrel) -> None:
        """Sets every parameter that is not None on an ``ostrel`` decoder."""
        if self.beam_width is not None:
            decoder.set_beam_width(self.beam_width)
        if self.beta is not None:
            decoder.set_beta(self.beta)
        if self.min_keyword_score is not None:
            decoder.set_min_keyword_score(self.min_keyword_score)
        if self.max_gap is not None:
            decoder.set_max_gap(self.max_gap)
        if self.min_clip is not None:
            decoder.set_min_clip(self.min_clip)
        if self.top_n is not None:
            decoder.set_top_n(self.top_n)

    @staticmethod
    def module_defaults() -> SearchOptions:
        """The values the search starts from: those of a new native
        ``SpotSettings``, which are also a new ``ostrel`` decoder's."""
        native = _native.SpotSettings()
        return SearchOptions(
            beam_width=native.beam_width,
            beta=native.beta,
            min_keyword_score=native.min_keyword_score,
            max_gap=native.max_gap,
            min_clip=native.min_clip,
            top_n=native.top_n,
        )

    def as_arguments(self) -> dict[str, Any]:
        """The parameters as keyword arguments of :class:`~ostrel_spot.Spotter`."""
        return {f.name: getattr(self, f.name) for f in fields(self)}


@dataclass(frozen=True)
class SpotOptions:
    """What the spotter does around the search.

    ``input`` says what the matrices hold; ``frame_seconds`` is the duration
    of one row; detections below ``min_confidence`` are dropped, and with
    ``whole_word`` so are those not bounded by ``word_separator`` (checked
    against the labels by the spotter); ``raw`` keeps every search hit as it
    is. ``calibration`` turns evidence into confidence (None: the shipped
    profile for the model's labels, or the default one). ``ignore_case`` and
    ``ignore_accents`` sum the columns of labels that differ only in case (or
    accents) before the search, so one spelling finds every form.
    ``tolerant`` adds each spelling's variants through the model's
    confusions (True: those shipped for the model's labels), each costing
    confidence.
    """

    input: InputKind = "auto"
    frame_seconds: float | None = None
    min_confidence: float = DEFAULT_MIN_CONFIDENCE
    whole_word: bool = False
    word_separator: str | None = None
    raw: bool = False
    calibration: Calibration | None = None
    ignore_case: bool = False
    ignore_accents: bool = False
    tolerant: bool | Confusions = False

    def __post_init__(self) -> None:
        if not isinstance(self.input, str) or self.input not in INPUT_KINDS:
            raise SpotError(f"unknown input kind {shown(self.input)} (choose from {', '.join(INPUT_KINDS)})")
        fs = self.frame_seconds
        if fs is not None and not (is_finite_number(fs) and fs > 0):
            raise SpotError(f"frame_seconds must be a positive number, not {shown(fs)}")
        if fs is not None and fs > MAX_FRAME_SECONDS:
            raise SpotError(f"frame_seconds {shown(fs)} is out of range (a row lasts at most {MAX_FRAME_SECONDS:g} s)")
        mc = self.min_confidence
        if not (is_finite_number(mc) and 0.0 <= mc <= 1.0):
            raise SpotError(f"min_confidence must be between 0 and 1, not {shown(mc)}")
        for name in ("whole_word", "raw", "ignore_case", "ignore_accents"):
            if not isinstance(getattr(self, name), bool):
                raise SpotError(f"{name} must be True or False, not {shown(getattr(self, name))}")
        if self.word_separator is not None and not isinstance(self.word_separator, str):
            raise SpotError(f"word_separator must be a label or None, not {shown(self.word_separator)}")
        if not isinstance(self.tolerant, (bool, Confusions)):
            raise SpotError(f"tolerant must be True, False or Confusions, not {type(self.tolerant).__name__}")
        if self.calibration is not None and not isinstance(self.calibration, Calibration):
            raise SpotError(f"calibration must be a Calibration or None, not {type(self.calibration).__name__}")

    def as_arguments(self) -> dict[str, Any]:
        """The settings as keyword arguments of :class:`~ostrel_spot.Spotter`."""
        return {f.name: getattr(self, f.name) for f in fields(self)}

    def with_model(self, model: ModelProfile) -> SpotOptions:
        """These settings with what a front-end's model brings where they
        leave it open: its word separator, row duration and calibration, and
        its confusions for ``tolerant=True``."""
        tolerant = model.confusions if self.tolerant is True and model.confusions is not None else self.tolerant
        return replace(
            self,
            word_separator=self.word_separator if self.word_separator is not None else model.word_separator,
            frame_seconds=self.frame_seconds if self.frame_seconds is not None else model.frame_seconds,
            calibration=self.calibration if self.calibration is not None else model.calibration,
            tolerant=tolerant)
