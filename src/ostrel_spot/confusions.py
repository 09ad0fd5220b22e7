"""A model's confusions: the labels it writes where another one is meant, from its own output.

Where label x has some probability on a row, another label often leads that
row: a phoneme model that gives "a" a share mostly leads with "ɑ", "ə" or
"æ" there. The share of x's probability (on rows where it has at least
``floor``) that sits on rows another label y leads is how often the model
reads x as y. Those shares, measured over a model's output with no truth at
all, are its confusions.

Tolerant matching (``Spotter(tolerant=True)``) adds to each spelling its
variants through them: a token x replaced by a label y the model reads it as,
at most ``MAX_SUBSTITUTIONS`` tokens at a time and ``MAX_VARIANTS`` variants
per spelling, the likeliest first. A variant's detections cost confidence: its
logit is lowered by ``weight`` times the log of each share it used.
"""

from __future__ import annotations

import itertools
import json
import math
import os
from collections.abc import Iterable, Mapping, Sequence
from dataclasses import dataclass, field
from importlib import resources
from typing import Any

import numpy as np
import numpy.typing as npt

from .calibration import labels_fingerprint
from .errors import SpotError, shown
from .finite import is_finite_number
from .probabilities import InputKind, to_probabilities
from .text_file import file_name, read_json, write_json
from .vocabulary import Vocabulary

FORMAT = "ostrel-spot confusions 1"
# Tokens replaced at most in one variant, and variants kept per spelling.
MAX_SUBSTITUTIONS = 2
MAX_VARIANTS = 8
# A label's probability on a row counts from this much on; below it is noise.
FLOOR = 0.05
# A partner is kept if it leads this share of a label's rows or more, and a
# label needs this much probability in all before its partners are trusted.
LEAST_SHARE = 0.1
LEAST_MASS = 0.5
PARTNERS_PER_LABEL = 2
# What a confusion costs by default, chosen on the shipped phoneme model's
# development data (confusions measured on some sets, spotting others).
DEFAULT_WEIGHT = 0.5


@dataclass(frozen=True)
class Confusions:
    """Per label, the labels the model reads it as, each with its share.

    ``weight`` scales what a variant costs: its logit is lowered by
    ``-weight * sum(log(share))`` over the tokens it replaced.
    """

    partners: Mapping[str, tuple[tuple[str, float], ...]]
    weight: float = DEFAULT_WEIGHT
    model: str = ""
    labels_sha256: str | None = None
    measured_on: dict[str, Any] = field(default_factory=dict, compare=False, hash=False)

    def __post_init__(self) -> None:
        if not is_finite_number(self.weight) or self.weight < 0:
            raise SpotError(f"a confusions weight must be a finite number of at least 0, not {shown(self.weight)}")
        rarest = 1.0
        for label, partners in self.partners.items():
            for partner, share in partners:
                if not isinstance(partner, str) or partner == label:
                    raise SpotError(f"confusions of {shown(label)}: {shown(partner)} is not another label")
                if not is_finite_number(share) or not 0.0 < share <= 1.0:
                    raise SpotError(f"confusions of {shown(label)}: share {shown(share)} is not above 0 and at most 1")
                rarest = min(rarest, share)
        # What the costliest variant's logit is lowered by must be a number.
        if not math.isfinite(self.weight * MAX_SUBSTITUTIONS * math.log(rarest)):
            raise SpotError(f"a confusions weight of {shown(self.weight)} makes a variant's cost infinite")

    @classmethod
    def measure(cls, matrices: Iterable[npt.ArrayLike], labels: Sequence[str], blank: int | str, *,
                skip: Iterable[str] = (), model: str = "", input: InputKind = "auto") -> Confusions:
        """The confusions of a model from its output (no truth needed). ``skip``
        lists labels that are neither confused nor partners, such as a word
        boundary."""
        vocabulary = Vocabulary(labels, blank)
        columns = len(vocabulary)
        left_out = vocabulary.left_out(skip)
        weights = np.zeros((columns, columns))  # [x, y]: x's probability on rows y leads
        rows = 0
        for i, matrix in enumerate(matrices):
            probs = to_probabilities(matrix, columns, input, f"matrix {i + 1}")
            lead = probs.argmax(axis=1)
            kept = ~np.isin(lead, list(left_out))
            probs, lead = probs[kept].astype(np.float64), lead[kept]
            rows += len(lead)
            counted = np.where(probs >= FLOOR, probs, 0.0)
            np.add.at(weights.T, lead, counted)
        if rows == 0:
            raise SpotError("no row of the matrices is led by a label (only blanks and skipped labels)")
        partners: dict[str, tuple[tuple[str, float], ...]] = {}
        for x in range(columns):
            total = weights[x].sum()
            if x in left_out or total < LEAST_MASS:
                continue
            shares = weights[x] / total
            order = [y for y in np.argsort(-shares, kind="stable") if y != x and y not in left_out]
            chosen = tuple((vocabulary.labels[y], round(float(shares[y]), 4)) for y in order[:PARTNERS_PER_LABEL]
                           if shares[y] >= LEAST_SHARE)
            if chosen:
                partners[vocabulary.labels[x]] = chosen
        return cls(partners, model=model, labels_sha256=labels_fingerprint(vocabulary.labels),
                   measured_on={"rows": rows})

    def variants(self, tokens: Sequence[str]) -> list[tuple[tuple[str, ...], float]]:
        """The spelling's variants through the confusions, each with the logit
        offset its detections get (at most 0), the likeliest first."""
        options = [(i, partner, math.log(share)) for i, token in enumerate(tokens)
                   for partner, share in self.partners.get(token, ())]
        found: list[tuple[float, tuple[str, ...]]] = []
        for n in range(1, MAX_SUBSTITUTIONS + 1):
            for combination in itertools.combinations(options, n):
                places = [i for i, _, _ in combination]
                if len(set(places)) < n:
                    continue
                variant = list(tokens)
                for i, partner, _ in combination:
                    variant[i] = partner
                found.append((self.weight * math.fsum(c for _, _, c in combination), tuple(variant)))
        found.sort(key=lambda item: (-item[0], item[1]))
        return [(variant, offset) for offset, variant in found[:MAX_VARIANTS]]

    def as_document(self) -> dict[str, Any]:
        return {"format": FORMAT, "model": self.model, "labels_sha256": self.labels_sha256, "weight": self.weight,
                "partners": {label: [[p, s] for p, s in partners] for label, partners in self.partners.items()},
                "measured_on": self.measured_on}

    @classmethod
    def from_document(cls, document: Any, name: str = "confusions") -> Confusions:
        if not isinstance(document, dict) or document.get("format") != FORMAT:
            raise SpotError(f"{name}: not a confusions file (its \"format\" must be {FORMAT!r})")
        partners = document.get("partners")
        if not isinstance(partners, dict):
            raise SpotError(f"{name}: \"partners\" must map each label to its partners")
        model, fingerprint = document.get("model", ""), document.get("labels_sha256")
        if not isinstance(model, str) or not (fingerprint is None or isinstance(fingerprint, str)):
            raise SpotError(f"{name}: \"model\" must be a string and \"labels_sha256\" a string or null")
        try:
            table = {str(label): tuple((p[0], p[1]) for p in items) for label, items in partners.items()
                     if isinstance(items, list) and all(isinstance(p, list) and len(p) == 2 for p in items)}
            if len(table) != len(partners):
                raise SpotError("each label's partners must be a list of [label, share] pairs")
            measured_on = document.get("measured_on", {})
            return cls(table, weight=document.get("weight", DEFAULT_WEIGHT), model=model, labels_sha256=fingerprint,
                       measured_on=measured_on if isinstance(measured_on, dict) else {})
        except SpotError as error:
            raise SpotError(f"{name}: {error}") from None

    @classmethod
    def read(cls, path: str | os.PathLike[str]) -> Confusions:
        """Confusions from a JSON file, as ``ostrel-spot confusions`` writes it."""
        name = file_name(path)
        return cls.from_document(read_json(name), name)

    def write(self, path: str | os.PathLike[str]) -> None:
        write_json(path, self.as_document())


def shipped_confusions(labels: Sequence[str]) -> Confusions | None:
    """The confusions that come with the package for a model with these labels, if any."""
    fingerprint = labels_fingerprint(labels)
    folder = resources.files("ostrel_spot").joinpath("profiles").joinpath("confusions")
    if not folder.is_dir():
        return None
    for item in sorted(folder.iterdir(), key=lambda p: p.name):
        if item.name.endswith(".json"):
            confusions = Confusions.from_document(json.loads(item.read_text(encoding="utf-8")),
                                                  f"profiles/confusions/{item.name}")
            if confusions.labels_sha256 == fingerprint:
                return confusions
    return None
