"""The native plan of a search: the settings ``ostrel_spot._native`` spots with.

Both the spotter and enrolment (which scores candidate spellings) build one.
Each setting is written into the bound C++ settings by name; what the caller
leaves as None keeps the value a new ``_native.SpotSettings`` starts with.
"""

from __future__ import annotations

from collections.abc import Sequence

from . import _native
from .calibration import Calibration
from .folding import variant_groups
from .options import SearchOptions
from .probabilities import TOLERANCE
from .vocabulary import Vocabulary


def native_plan(
    vocabulary: Vocabulary,
    search: SearchOptions,
    spellings: Sequence[tuple[tuple[str, ...], int, float]],
    keywords: Sequence[str],
    least_confidence: Sequence[float],
    calibration: Calibration,
    *,
    separator: int | None = None,
    raw: bool = False,
    fold: Sequence[int] = (),
) -> _native.Plan:
    """A plan searching ``vocabulary``'s labels for each spelling (its tokens,
    the index of its keyword, the offset of its detections' logit), with the
    search's parameters (the native defaults where None)."""
    settings = _native.SpotSettings()
    settings.alphabet = "".join(vocabulary.decoder_alphabet)
    settings.blank_index = vocabulary.blank_index
    search.write_into(settings)
    settings.spellings = [
        _native.Spelling(vocabulary.encode(tokens), [vocabulary.column(t) for t in tokens], keyword, offset)
        for tokens, keyword, offset in spellings]
    settings.keywords = list(keywords)
    settings.least_confidence = list(least_confidence)
    settings.calibration.bias = calibration.bias
    settings.calibration.weights = list(calibration.weights)
    settings.calibration.rivals = calibration.rivals
    settings.calibration.usual_rows_per_token = calibration.usual_rows_per_token
    groups = variant_groups(vocabulary.labels, vocabulary.blank_index)
    settings.variants = groups if any(g >= 0 for g in groups) else []
    settings.fold = list(fold)
    settings.separator = -1 if separator is None else separator
    settings.raw = raw
    settings.tolerance = TOLERANCE
    return _native.Plan(settings)
