"""Fitting a calibration profile to labelled detections.

The detections should be every one the spotter makes (``min_confidence`` 0),
matched to the truth as :func:`~ostrel_spot.evaluate` matches them. The fit
is a logistic regression of "true" on each detection's evidence (see
:mod:`ostrel_spot.calibration`), with the rivals' share as an offset fitted
together with the weights: the weights give each rival its logit, the rivals
lower each detection's, and a few rounds of Newton's method settle both.
"""

from __future__ import annotations

from collections.abc import Iterable, Mapping, Sequence
from typing import Any

import numpy as np
import numpy.typing as npt

from .calibration import EVIDENCE, Calibration, evidence_of, logistic
from .detection import Detection
from .errors import SpotError
from .evaluation import match_detections
from .rival_sets import RivalSets
from .truth import TruthEntry

# A light ridge on the weights (not the bias), so that data a few weights
# separate perfectly still give finite ones.
RIDGE = 1e-2
ROUNDS = 8       # of rivals' offsets, each refitting the weights
NEWTON_STEPS = 50
# The evidence whose weight may not be negative: all but log n, which comes
# fifth, are measures of support that more of must not lower the confidence.
MONOTONE_EVIDENCE = (0, 1, 2, 3, 5, 6)


def labelled(
    detections: Mapping[str, Sequence[Detection]],
    truth: Mapping[str, TruthEntry],
    keywords: Iterable[str] | None = None,
    ignore_case: bool = False,
    ignore_accents: bool = False,
    usual_rows_per_token: float = 1.0,
) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float64], RivalSets]:
    """Each detection's evidence, whether it is true, and its rivals."""
    rows: list[tuple[float, ...]] = []
    truths: list[float] = []
    inputs: list[list[Detection]] = []
    for found, ok in match_detections(detections, truth, keywords, ignore_case, ignore_accents):
        for d, hit in zip(found, ok):
            if not d.token_posteriors:
                raise SpotError(f"a detection of {d.keyword!r} lacks its token_posteriors: fit on the detections"
                                " of ostrel-spot --json, which have them")
            rows.append(evidence_of(d.token_posteriors, d.span_fit, d.log_ratio, d.variant_log_ratio,
                                    d.end_row - d.start_row, usual_rows_per_token))
            truths.append(1.0 if hit else 0.0)
        inputs.append(found)
    return np.array(rows, dtype=np.float64).reshape(-1, len(EVIDENCE)), np.array(truths), RivalSets(inputs)


def usual_rows_per_token(
    detections: Mapping[str, Sequence[Detection]],
    truth: Mapping[str, TruthEntry],
    keywords: Iterable[str] | None = None,
    ignore_case: bool = False,
    ignore_accents: bool = False,
) -> float:
    """The median rows per token of the true detections (1 without any)."""
    per_token = [max(d.end_row - d.start_row, 1) / len(d.spelling)
                 for found, ok in match_detections(detections, truth, keywords, ignore_case, ignore_accents)
                 for d, hit in zip(found, ok) if hit and d.spelling]
    return float(np.median(per_token)) if per_token else 1.0


def _constrained(x: npt.NDArray[np.float64], y: npt.NDArray[np.float64], offset: npt.NDArray[np.float64],
                 w: npt.NDArray[np.float64]) -> npt.NDArray[np.float64]:
    """The weights of least loss with more evidence never lowering the
    confidence: a weight of the posteriors, the span fit or the log ratio
    that comes out below 0 is held at 0 and the rest refitted."""
    free = np.ones(len(w), dtype=bool)
    while True:
        w = np.where(free, w, 0.0)
        w[free] = _newton(x[:, free], y, offset, w[free])
        negative = [1 + e for e in MONOTONE_EVIDENCE if free[1 + e] and w[1 + e] < 0.0]
        if not negative:
            return w
        free[min(negative, key=lambda i: w[i])] = False


def _newton(x: npt.NDArray[np.float64], y: npt.NDArray[np.float64], offset: npt.NDArray[np.float64],
            w: npt.NDArray[np.float64]) -> npt.NDArray[np.float64]:
    ridge = np.full(len(w), RIDGE)
    ridge[0] = 0.0
    lam = np.diag(ridge)

    def loss(v: npt.NDArray[np.float64]) -> float:
        z = x @ v + offset
        return float(np.sum(np.logaddexp(0.0, z) - y * z) + 0.5 * v @ lam @ v)

    current = loss(w)
    for _ in range(NEWTON_STEPS):
        p = 1.0 / (1.0 + np.exp(-np.clip(x @ w + offset, -500.0, 500.0)))
        gradient = x.T @ (p - y) + lam @ w
        hessian = x.T @ (x * (p * (1.0 - p))[:, None]) + lam + 1e-9 * np.eye(len(w))
        step = np.linalg.solve(hessian, gradient)
        scale = 1.0
        while scale > 1e-6:  # halve the step until the loss falls
            trial = w - scale * step
            value = loss(trial)
            if value <= current:
                break
            scale /= 2
        else:
            break
        w, previous, current = trial, current, value
        if previous - current < 1e-10 * max(1.0, abs(current)):
            break
    return w


def fitted_confidences(profile: Calibration, evidence: npt.NDArray[np.float64], rivals: RivalSets) -> list[float]:
    """What the profile makes of the labelled detections, rivals counted."""
    z = [profile.logit(row) for row in evidence]
    if not profile.rivals:
        return [logistic(v) for v in z]
    return [logistic(v) for v in rivals.contested(z)]


def fit_calibration(
    detections: Mapping[str, Sequence[Detection]],
    truth: Mapping[str, TruthEntry],
    keywords: Iterable[str] | None = None,
    ignore_case: bool = False,
    ignore_accents: bool = False,
    rivals: bool = True,
    model: str = "",
    labels_sha256: str | None = None,
    fitted_on: dict[str, Any] | None = None,
    stretch: bool = True,
) -> Calibration:
    """A profile fitted to detections (input name -> detections) and their truth.

    The rows a token usually takes are the true detections' median; without
    ``stretch`` (a profile for models of many row lengths) how far a
    detection is from it is given no weight. Raises :class:`SpotError` when
    the detections hold no true or no false one, since then there is nothing
    to weigh."""
    keywords = None if keywords is None else list(keywords)
    usual = usual_rows_per_token(detections, truth, keywords, ignore_case, ignore_accents) if stretch else 1.0
    evidence, y, rival_sets = labelled(detections, truth, keywords, ignore_case, ignore_accents, usual)
    if not stretch:
        evidence[:, EVIDENCE.index("rows_per_token_from_usual")] = 0.0
    true, false = int(y.sum()), int(len(y) - y.sum())
    if true == 0 or false == 0:
        raise SpotError(f"a calibration needs true and false detections to weigh: these hold {true} true"
                        f" and {false} false (spot with --min-confidence 0 to keep every detection)")
    x = np.hstack([np.ones((len(y), 1)), evidence])
    w = np.zeros(x.shape[1])
    offset = np.zeros(len(y))
    for _ in range(ROUNDS if rivals else 1):
        w = _constrained(x, y, offset, w)
        if not rivals or not rival_sets.any():
            break
        offset = rival_sets.offsets(x @ w)
    about = {"true": true, "false": false, **(fitted_on or {})}
    return Calibration(bias=float(w[0]), weights=tuple(float(v) for v in w[1:]), rivals=rivals, model=model,
                       labels_sha256=labels_sha256, fitted_on=about, usual_rows_per_token=usual)
