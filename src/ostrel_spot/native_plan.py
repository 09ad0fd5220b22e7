"""The native plan of a search: what ``ostrel_spot._native`` needs to spot.

Both the spotter and enrolment (which scores candidate spellings) build one.
"""

from __future__ import annotations

from collections.abc import Sequence
from typing import Any

from . import _native
from .calibration import Calibration
from .folding import variant_groups
from .options import SearchOptions
from .vocabulary import Vocabulary

_SEARCH_DEFAULTS = SearchOptions.module_defaults()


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
) -> Any:
    """A plan searching ``vocabulary``'s labels for each spelling (its tokens,
    the index of its keyword, the offset of its detections' logit), with the
    search's parameters (the module's defaults where None)."""
    given = search.as_arguments()
    parameters = {name: default if given[name] is None else given[name]
                  for name, default in _SEARCH_DEFAULTS.as_arguments().items()}
    groups = variant_groups(vocabulary.labels, vocabulary.blank_index)
    return _native.Plan(
        alphabet="".join(vocabulary.decoder_alphabet),
        blank=vocabulary.blank_index,
        **parameters,
        spellings=[(vocabulary.encode(tokens), [vocabulary.column(t) for t in tokens], keyword, offset)
                   for tokens, keyword, offset in spellings],
        keywords=list(keywords),
        least_confidence=list(least_confidence),
        separator=-1 if separator is None else separator,
        raw=raw,
        bias=calibration.bias,
        weights=list(calibration.weights),
        rivals=calibration.rivals,
        variants=groups if any(g >= 0 for g in groups) else [],
        fold=list(fold),
    )
