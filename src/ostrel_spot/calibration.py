"""How a detection's evidence becomes its confidence: a calibration profile.

A profile is a logistic model of the probability that a detection is true,
fitted to labelled detections of one model (``ostrel-spot calibrate``). Its
evidence, for an alignment of n tokens, is:

- ``mean_log_posterior``: the mean of the tokens' log posteriors;
- ``least_log_posterior``: the least of them, so that one token the model
  rejects pulls the confidence down however long the keyword;
- ``log_span_fit``: how well the rest of the keyword's rows fit it;
- ``log_ratio_per_token``: the keyword's alignment against the model's own
  best reading of the same rows, per token;
- ``log_tokens``: log n, since a short keyword turns up by chance where a
  long one needs evidence;
- ``variant_log_ratio_per_token``: the part of the log ratio, per token, on
  rows where the model read a variant of the token, the same letter in
  another case or with another accent ("Invoice" for "invoice");
- ``rows_per_token_from_usual``: -|log(rows / n / usual)|, how far the
  detection's rows per token are from what a token of this model usually
  takes (``usual_rows_per_token``, the median over the true detections the
  profile was fitted on). A keyword read cleanly takes about the usual rows;
  a chance alignment stretches across whatever rows let it ("ten" over 34
  rows of "front center") or squeezes into a flicker of a row a token. With
  it the evidence, not the length in tokens alone, decides: a two-token
  keyword read cleanly passes, a long stretched alignment does not. A profile
  without this weight (fitted before it was measured) gives it 0.

The confidence is the logistic function of ``bias + weights . evidence``,
less the share of rival readings: detections of other keywords over the
same rows (at least half of the shorter one) whose spellings cannot be parts
of one reading (see :func:`compatible_spellings`). Each rival r takes its
part, z - log(1 + sum exp(z_r)).

Profiles ship for the models of the shipped data, chosen by the model's
labels; any other model gets the default profile, fitted on both.
"""

from __future__ import annotations

import hashlib
import json
import math
import os
from collections.abc import Sequence
from dataclasses import dataclass, field
from importlib import resources
from typing import Any, cast

from .errors import SpotError
from .finite import is_finite_number
from .text_file import file_name, read_json, write_json

EVIDENCE = ("mean_log_posterior", "least_log_posterior", "log_span_fit", "log_ratio_per_token", "log_tokens",
            "variant_log_ratio_per_token", "rows_per_token_from_usual")
# The evidence a profile may leave out, weighing it 0: measured after profiles were first written.
OPTIONAL_EVIDENCE = ("rows_per_token_from_usual",)
FORMAT = "ostrel-spot calibration 1"
# The least posterior a token is taken to have, as the native alignment floors it.
TINY = 1e-30
# Logits are kept within this bound, as the native code keeps them.
LOGIT_BOUND = 500.0


def labels_fingerprint(labels: Sequence[str]) -> str:
    """The SHA-256 of a model's labels in column order, which names the model."""
    return hashlib.sha256(json.dumps(list(labels), ensure_ascii=False).encode("utf-8")).hexdigest()


@dataclass(frozen=True)
class Calibration:
    """A calibration profile: a bias and one weight per kind of evidence.

    ``rivals`` says whether rival readings lower the confidence. ``model``
    and ``labels_sha256`` say which model it was fitted for (the latter picks
    it for that model's labels); ``fitted_on`` says on what data.
    ``usual_rows_per_token`` is the rows a token of the model usually takes.
    ``word_separator`` is the label the model writes between words, where
    the profile knows it: whole words are then bounded by it by default.
    """

    bias: float
    weights: tuple[float, ...]
    rivals: bool = True
    model: str = ""
    labels_sha256: str | None = None
    fitted_on: dict[str, Any] = field(default_factory=dict, compare=False, hash=False)
    usual_rows_per_token: float = 1.0
    word_separator: str | None = None

    def __post_init__(self) -> None:
        if len(self.weights) == len(EVIDENCE) - len(OPTIONAL_EVIDENCE):
            object.__setattr__(self, "weights", (*self.weights, *(0.0 for _ in OPTIONAL_EVIDENCE)))
        values = [self.bias, *self.weights]
        if len(self.weights) != len(EVIDENCE):
            raise SpotError(f"a calibration needs {len(EVIDENCE)} weights ({', '.join(EVIDENCE)}),"
                            f" not {len(self.weights)}")
        if not all(is_finite_number(v) for v in values):
            raise SpotError("a calibration's bias and weights must be finite numbers")
        if not isinstance(self.rivals, bool):
            raise SpotError("a calibration's rivals must be true or false")
        usual = self.usual_rows_per_token
        if not is_finite_number(usual) or usual <= 0:
            raise SpotError("a calibration's usual_rows_per_token must be a positive number")
        if self.word_separator is not None and (not isinstance(self.word_separator, str) or not self.word_separator):
            raise SpotError("a calibration's word_separator must be a label (a non-empty string) or null")

    def logit(self, evidence: Sequence[float]) -> float:
        """bias + weights . evidence, summed left to right as the native code does."""
        z = float(self.bias)
        for w, x in zip(self.weights, evidence):
            z += w * x
        if math.isnan(z):
            return -LOGIT_BOUND
        return min(max(z, -LOGIT_BOUND), LOGIT_BOUND)

    def as_document(self) -> dict[str, Any]:
        document = {"format": FORMAT, "model": self.model, "labels_sha256": self.labels_sha256,
                    "bias": self.bias, "weights": dict(zip(EVIDENCE, self.weights)), "rivals": self.rivals,
                    "usual_rows_per_token": self.usual_rows_per_token, "fitted_on": self.fitted_on}
        if self.word_separator is not None:
            document["word_separator"] = self.word_separator
        return document

    @classmethod
    def from_document(cls, document: Any, name: str = "calibration") -> Calibration:
        if not isinstance(document, dict) or document.get("format") != FORMAT:
            raise SpotError(f"{name}: not a calibration profile (its \"format\" must be {FORMAT!r})")
        weights = document.get("weights")
        if isinstance(weights, dict) and set(EVIDENCE) - set(weights) <= set(OPTIONAL_EVIDENCE):
            weights = {**dict.fromkeys(OPTIONAL_EVIDENCE, 0.0), **weights}
        if not isinstance(weights, dict) or set(weights) != set(EVIDENCE):
            raise SpotError(f"{name}: \"weights\" must give a weight for each of {', '.join(EVIDENCE)}")
        fingerprint = document.get("labels_sha256")
        if fingerprint is not None and not isinstance(fingerprint, str):
            raise SpotError(f"{name}: \"labels_sha256\" must be a string or null")
        model = document.get("model", "")
        if not isinstance(model, str):
            raise SpotError(f"{name}: \"model\" must be a string")
        fitted_on = document.get("fitted_on", {})
        try:
            return cls(bias=cast(float, document.get("bias")), weights=tuple(weights[e] for e in EVIDENCE),
                       rivals=document.get("rivals", True), model=model,
                       labels_sha256=fingerprint, fitted_on=fitted_on if isinstance(fitted_on, dict) else {},
                       usual_rows_per_token=cast(float, document.get("usual_rows_per_token", 1.0)),
                       word_separator=document.get("word_separator"))
        except SpotError as error:
            raise SpotError(f"{name}: {error}") from None

    @classmethod
    def read(cls, path: str | os.PathLike[str]) -> Calibration:
        """A profile from a JSON file, as ``ostrel-spot calibrate`` writes it."""
        name = file_name(path)
        return cls.from_document(read_json(name), name)

    def write(self, path: str | os.PathLike[str]) -> None:
        write_json(path, self.as_document())


def evidence_of(token_posteriors: Sequence[float], span_fit: float, log_ratio: float,
                variant_log_ratio: float, rows: int | None = None, usual_rows_per_token: float = 1.0,
                ) -> tuple[float, ...]:
    """The evidence of a detection over ``rows`` rows (``end_row - start_row``),
    as the native alignment computes it; without ``rows``, all but the last."""
    logs = [math.log(max(p, TINY)) for p in token_posteriors]
    n = len(logs)
    evidence = (math.fsum(logs) / n, min(min(logs), 0.0), math.log(max(span_fit, TINY)), log_ratio / n, math.log(n),
                variant_log_ratio / n)
    if rows is None:
        return evidence
    return (*evidence, -abs(math.log(max(rows, 1) / n) - math.log(usual_rows_per_token)))


def logistic(z: float) -> float:
    """1 / (1 + exp(-z)) without overflow, as the native code computes it."""
    if z >= 0.0:
        return 1.0 / (1.0 + math.exp(-z))
    e = math.exp(z)
    return e / (1.0 + e)


def contested_logit(z: float, rivals: Sequence[float]) -> float:
    """z less the rivals' share: z - log(1 + sum of exp(rival))."""
    if not rivals:
        return z
    return z - math.log1p(math.fsum(math.exp(r) for r in rivals))


# How many tokens the end of one spelling and the start of another must share
# for the two to be parts of one reading.
JOINED_TOKENS = 2


def compatible_spellings(a: Sequence[object], b: Sequence[object]) -> bool:
    """Whether two spellings can be parts of one reading: one runs inside the
    other ("total" in "subtotal"), or the end of one is the start of the other
    by two tokens or more ("the" and "her" in "other")."""
    short, long_ = (list(a), list(b)) if len(a) <= len(b) else (list(b), list(a))
    if any(long_[i:i + len(short)] == short for i in range(len(long_) - len(short) + 1)):
        return True
    x, y = list(a), list(b)
    return any(x[-k:] == y[:k] or y[-k:] == x[:k] for k in range(JOINED_TOKENS, min(len(x), len(y)) + 1))


def rivals(a_keyword: str, a_rows: tuple[int, int], a_spelling: Sequence[object],
           b_keyword: str, b_rows: tuple[int, int], b_spelling: Sequence[object]) -> bool:
    """Whether two detections are rival readings of the same rows (their
    spellings as tokens or as columns)."""
    if a_keyword == b_keyword:
        return False
    shared = min(a_rows[1], b_rows[1]) - max(a_rows[0], b_rows[0])
    shorter = min(a_rows[1] - a_rows[0], b_rows[1] - b_rows[0])
    return shared > 0 and 2 * shared >= shorter and not compatible_spellings(a_spelling, b_spelling)


def shipped_profiles() -> dict[str, Calibration]:
    """The profiles that come with the package, by file name without .json."""
    folder = resources.files("ostrel_spot").joinpath("profiles")
    profiles = {}
    for item in sorted(folder.iterdir(), key=lambda p: p.name):
        if item.name.endswith(".json"):
            profiles[item.name[:-5]] = Calibration.from_document(json.loads(item.read_text(encoding="utf-8")),
                                                                 f"profiles/{item.name}")
    return profiles


def profile_for(labels: Sequence[str]) -> Calibration:
    """The shipped profile fitted for a model with these labels, or the default one."""
    fingerprint = labels_fingerprint(labels)
    profiles = shipped_profiles()
    for profile in profiles.values():
        if profile.labels_sha256 == fingerprint:
            return profile
    return profiles["default"]
