"""Spellings learned from examples: a keyword enrolled from a few recordings of it.

A phoneme model rarely says a new word the way a dictionary spells it, so the
surest spelling of a user's word is the one the model itself gives it. Each
example is the model's output for the word said (or written) alone; silence
or margin around it is fine.

The readings are judged, not only collected:

1. Each example's best path (blanks and the skipped labels left out) is a
   first reading, and so is every spelling the caller gives.
2. A reading's support is the mean, over the examples, of the best
   confidence the spotter gives it there (0 where it finds nothing): a
   reading the model gives only one voice scores low on the others.
3. A reading is kept if its support reaches ``least_support`` and it has two
   tokens or more (one token turns up anywhere), and only if it does not fire
   on the ``against`` matrices (ordinary speech without the word, or other
   keywords' examples): a reading found there is a false alarm waiting to
   happen. The best ``max_spellings`` such readings are kept, beside the
   caller's own spellings, which are always kept.
4. When no reading passes, the best of two tokens or more is kept anyway,
   with a bar of its own above what it scored where the word is not, if every
   example clears that bar.
"""

from __future__ import annotations

import math
from collections.abc import Iterable, Sequence
from dataclasses import dataclass, replace
from typing import Any

import numpy as np
import numpy.typing as npt

from .calibration import Calibration, profile_for
from .errors import SpotError
from .keywords import Keyword
from .probabilities import InputKind, to_probabilities
from .native_plan import native_plan
from .options import DEFAULT_MIN_CONFIDENCE, SearchOptions
from .runs import Runs
from .vocabulary import Vocabulary

# Least support of a learned reading, and how many are kept at most.
DEFAULT_LEAST_SUPPORT = 0.3
DEFAULT_MAX_SPELLINGS = 3
# A reading's own bar is set this far above its best score on the against matrices.
_BAR_MARGIN = 0.05


@dataclass(frozen=True)
class Reading:
    """One spelling enrolment considered.

    ``support`` is the mean over the examples of its best confidence there;
    ``false_alarm`` its best confidence on the against matrices (0 when none
    were given or nothing was found); ``kept`` whether it is one of the
    keyword's spellings, and ``why`` says why not when it is not.
    """

    tokens: tuple[str, ...]
    support: float
    false_alarm: float
    kept: bool
    why: str = ""


@dataclass(frozen=True)
class Enrolment:
    """What enrolment learned for a keyword: its spellings (the caller's own
    among them, where given), why they may not be the word's (``doubts``:
    learned from one example, or found again in none), a least confidence of its own when it needs
    one, and every reading that was judged, best first."""

    text: str
    spellings: tuple[tuple[str, ...], ...]
    confidence: float | None
    readings: tuple[Reading, ...]
    # Why the spellings learned may not be the word's, if anything says so.
    doubts: tuple[str, ...] = ()

    def keyword(self) -> Keyword:
        """The keyword learned: its spellings and its own least confidence."""
        return Keyword(self.text, tuple(list(s) for s in self.spellings), self.confidence)


class _Scorer:
    """Best confidence of many candidate spellings on a set of matrices at once.

    One raw plan holds every candidate as a keyword of its own, with a beam
    wide enough for all their prefixes, so a candidate's score is what it
    would get searched alone."""

    def __init__(self, vocabulary: Vocabulary, calibration: Calibration) -> None:
        self._vocabulary = vocabulary
        self._calibration = calibration

    def best(self, candidates: Sequence[tuple[str, ...]],
             matrices: Sequence[npt.NDArray[np.float32]]) -> npt.NDArray[np.float64]:
        """Per candidate (rows) and matrix (columns), its best confidence there, 0 if none."""
        scores = np.zeros((len(candidates), len(matrices)))
        if not candidates or not matrices:
            return scores
        prefixes = {c[:d] for c in candidates for d in range(1, len(c) + 1)}
        plan = native_plan(self._vocabulary, SearchOptions(beam_width=max(64, 2 * len(prefixes))),
                           [(c, i, 0.0) for i, c in enumerate(candidates)], [str(i) for i in range(len(candidates))],
                           [0.0] * len(candidates), self._calibration, raw=True)
        for m, matrix in enumerate(matrices):
            if len(matrix) == 0:
                continue
            for found in plan.spot(matrix).detections:
                # Each spelling is a keyword of its own here: its index is the candidate's.
                scores[found.spelling, m] = max(scores[found.spelling, m], found.confidence)
        return scores


def _matrices(items: Iterable[npt.ArrayLike | tuple[str, npt.ArrayLike]], columns: int, kind: InputKind,
              what: str) -> list[tuple[str | None, npt.NDArray[np.float32]]]:
    """Each matrix as probabilities, with the name a (name, matrix) pair gives
    it (None for a bare matrix, which errors name by its place)."""
    out: list[tuple[str | None, npt.NDArray[np.float32]]] = []
    for i, item in enumerate(items):
        if isinstance(item, tuple) and len(item) == 2 and isinstance(item[0], str):
            name, matrix = item
            out.append((name, to_probabilities(matrix, columns, kind, name)))
        else:
            out.append((None, to_probabilities(item, columns, kind, f"{what} {i + 1}")))
    return out


def enroll(
    text: str,
    examples: Iterable[npt.ArrayLike | tuple[str, npt.ArrayLike]],
    labels: Sequence[str],
    blank: int | str,
    *,
    spellings: Iterable[str | Sequence[str]] = (),
    against: Iterable[npt.ArrayLike | tuple[str, npt.ArrayLike]] = (),
    skip: Iterable[str] = (),
    input: InputKind = "auto",
    calibration: Calibration | None = None,
    least_support: float = DEFAULT_LEAST_SUPPORT,
    max_spellings: int = DEFAULT_MAX_SPELLINGS,
) -> Enrolment:
    """Learn a keyword's spellings from examples of it (see the module's description).

    ``examples`` and ``against`` are model output matrices, or (name, matrix)
    pairs whose names appear in errors. ``spellings`` are readings of the
    caller's own (text, or tokens), scored with the rest and always kept; ``skip`` lists
    labels left out of the readings, such as a word boundary the model emits
    inside words (by default the space label, if there is one).
    """
    vocabulary = Vocabulary(labels, blank)
    if not isinstance(text, str) or not text:
        raise SpotError(f"a keyword must be a non-empty string, not {text!r}")
    if isinstance(least_support, bool) or not isinstance(least_support, (int, float)) \
            or not 0.0 <= least_support <= 1.0:
        raise SpotError(f"least_support must be between 0 and 1, not {least_support!r}")
    if isinstance(max_spellings, bool) or not isinstance(max_spellings, int) or max_spellings < 1:
        raise SpotError(f"max_spellings must be a whole number of at least 1, not {max_spellings!r}")
    columns = len(vocabulary)
    named = _matrices(examples, columns, input, f"example of {text!r}")
    if not named:
        raise SpotError(f"keyword {text!r}: no example given")
    seen = [probs for _, probs in named]
    negatives = [probs for _, probs in _matrices(against, columns, input, "against matrix")]
    left_out = vocabulary.left_out(list(skip) or ([" "] if " " in vocabulary.labels else []))

    starts: list[tuple[str, ...]] = []
    for i, (name, probs) in enumerate(named):
        # The best path: the label that leads each run, blanks and skipped labels left out.
        leaders = Runs(probs).labels if len(probs) else ()
        reading = tuple(vocabulary.labels[k] for k in leaders if k not in left_out)
        if not reading:
            where = name if name is not None else f"example {i + 1} of {text!r}"
            raise SpotError(f"{where}: nothing was read in it (only blanks)")
        if reading not in starts:
            starts.append(reading)
    given: list[tuple[str, ...]] = []
    for spelling in spellings:
        tokens = vocabulary.spell(spelling, text) if isinstance(spelling, str) else vocabulary.check_tokens(spelling, text)
        given.append(tokens)
        if tokens not in starts:
            starts.append(tokens)
    scorer = _Scorer(vocabulary, calibration if calibration is not None else profile_for(vocabulary.labels))
    scores = scorer.best(starts, seen)
    support = {c: float(row.mean()) for c, row in zip(starts, scores)}
    least = {c: float(row.min()) for c, row in zip(starts, scores)}  # its lowest over the examples
    ranked = sorted(starts, key=lambda c: (-support[c], -len(c), c))
    alarms = dict.fromkeys(ranked, 0.0)
    if negatives:
        alarms.update(zip(ranked, (float(row.max()) for row in scorer.best(ranked, negatives))))
    readings: list[Reading] = []
    kept: list[tuple[str, ...]] = []
    learned = 0
    for c in ranked:
        if c in given:
            why = ""  # the caller's own spelling is kept whatever its examples say
            kept.append(c)
        elif len(c) < 2:
            why = "a single token turns up anywhere"
        elif support[c] < least_support:
            why = f"support {support[c]:.2f} is under {least_support:g}"
        elif alarms[c] >= DEFAULT_MIN_CONFIDENCE:
            why = f"it fires at {alarms[c]:.2f} where the word is not"
        elif learned >= max_spellings:
            why = f"{max_spellings} better readings are kept"
        else:
            why = ""
            kept.append(c)
            learned += 1
        readings.append(Reading(c, support[c], alarms[c], why == "", why))

    bar: float | None = None
    if not kept:
        # No reading passes: keep the best one of two tokens or more, with a bar
        # of its own above what it scored where the word is not.
        usable = [r for r in readings if len(r.tokens) >= 2 and r.support > 0.0]
        if usable:
            best = usable[0]
            if best.false_alarm >= DEFAULT_MIN_CONFIDENCE:
                # A bar of its own, if every example still clears it.
                above = math.ceil((best.false_alarm + _BAR_MARGIN) * 20) / 20
                bar = above if above <= least[best.tokens] else None
            kept.append(best.tokens)
            why = "kept as the best there is" + (f", with a bar of {bar:g}" if bar is not None else "")
            readings = [replace(r, kept=True, why=why) if r.tokens == best.tokens else r for r in readings]
    if not kept:
        raise SpotError(f"keyword {text!r}: nothing of two tokens or more was found again in its "
                        f"{len(seen)} examples")
    doubts = _doubts(text, [c for c in kept if c not in given], dict(zip(starts, scores)), len(seen), least_support)
    return Enrolment(text, tuple(kept), bar, tuple(readings), doubts)


def _doubts(text: str, learned: list[tuple[str, ...]], scores_of: dict[tuple[str, ...], Any],
            examples: int, least_support: float) -> tuple[str, ...]:
    """What says the readings learned may not be the word's: one example
    alone, or no reading that a second example gives too (one voice's
    reading, seldom the word's)."""
    if examples == 1:
        return (f"keyword {text!r}: learned from one example alone; three or more would show which readings"
                " are the word's",)
    found_again = [c for c in learned if float(np.sort(scores_of[c])[-2]) >= least_support]
    if learned and not found_again:
        return (f"keyword {text!r}: no reading learned was found again in a second example (at a confidence"
                f" of {least_support:g}); more examples, or a spelling of your own, would help",)
    return ()
