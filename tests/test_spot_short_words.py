"""Short words: the evidence, not the length in tokens alone, decides.

A two-phoneme keyword read cleanly at the rows a phoneme usually takes
passes the default bar; a three-phoneme keyword aligned across thirty rows
of other sounds does not (the cases "eight" and "ten" of real speech).
"""

from __future__ import annotations

import json
import math
from pathlib import Path

import numpy as np
import pytest

from ostrel_spot import Keyword, Spotter
from ostrel_spot.calibration_fit import fit_calibration, usual_rows_per_token
from ostrel_spot.calibration import EVIDENCE, Calibration, evidence_of, logistic, shipped_profiles
from ostrel_spot.detection import Detection
from ostrel_spot.truth import parse_truth

ROOT = Path(__file__).resolve().parent.parent
LABELS = (ROOT / "examples" / "data" / "speech_labels.txt").read_text(encoding="utf-8").split("\n")[:191]
COLUMN = {label: i for i, label in enumerate(LABELS)}
BLANK = {"<blank>": 0.98}


def rows(*runs: tuple[dict[str, float], int]) -> np.ndarray:
    """Probability rows: each run gives some labels' probabilities for some rows, the blank the rest."""
    spec = [probabilities for probabilities, count in runs for _ in range(count)]
    m = np.full((len(spec), len(LABELS)), 1e-4, np.float32)
    for r, probabilities in enumerate(spec):
        for label, p in probabilities.items():
            m[r, COLUMN[label]] = p
        m[r, COLUMN["<blank>"]] += max(1 - sum(probabilities.values()) - 1e-4 * (len(LABELS) - 1), 0)
    return m / m.sum(axis=1, keepdims=True)


# "eight" read exactly as "eɪ t", 0.96 and 0.98, over six rows.
EIGHT = rows((BLANK, 5), ({"eɪ": 0.96}, 3), (BLANK, 1), ({"t": 0.999}, 2), (BLANK, 5))
# "ten" aligned across 30 rows: a "t", a long pause, a run read as "ɹ" that
# the path must give to "ɛ", a weak "ɛ", another pause, then "n".
TEN = rows((BLANK, 3), ({"t": 0.95}, 2), (BLANK, 9), ({"ɹ": 0.8, "ɛ": 0.016}, 2), ({"ɛ": 0.9}, 2), (BLANK, 11),
           ({"ə": 0.6, "n": 0.35}, 2), ({"n": 0.9}, 2), (BLANK, 3))
OLD_PHONEME_PROFILE = {  # as shipped before the rows per token were weighed
    "format": "ostrel-spot calibration 1", "bias": -3.141317480887605, "rivals": True,
    "weights": {"mean_log_posterior": 1.0441537022745326, "least_log_posterior": 0.22912704445239984,
                "log_span_fit": 0.03600329776195679, "log_ratio_per_token": 0.16998390381622608,
                "log_tokens": 4.299430574283255, "variant_log_ratio_per_token": 0.0}}


def detection(spotter: Spotter, matrix: np.ndarray, keyword: str) -> Detection:
    [found] = [d for d in spotter.spot(matrix) if d.keyword == keyword]
    return found


@pytest.mark.parametrize("profile, eight_passes, ten_passes", [("shipped", True, False), ("old", False, True)])
def test_a_clean_short_word_passes_and_a_stretched_one_does_not(profile, eight_passes, ten_passes):
    calibration = None if profile == "shipped" else Calibration.from_document(OLD_PHONEME_PROFILE)
    spotter = Spotter(LABELS, "<blank>", [Keyword("eight", [["eɪ", "t"]]), Keyword("ten", [["t", "ɛ", "n"]])],
                      min_confidence=0.0, calibration=calibration)
    eight, ten = detection(spotter, EIGHT, "eight"), detection(spotter, TEN, "ten")
    assert (eight.start_row, eight.end_row, eight.span_fit) == (5, 11, 1.0)
    assert eight.token_posteriors == pytest.approx((0.96, 0.98), abs=0.01)
    assert (ten.end_row - ten.start_row, round(ten.span_fit, 2), round(ten.log_ratio)) == (30, 0.21, -4)
    assert (eight.confidence >= 0.5, ten.confidence >= 0.5) == (eight_passes, ten_passes)
    # The native evidence is the documented one.
    c = spotter.calibration
    for d in (eight, ten):
        evidence = evidence_of(d.token_posteriors, d.span_fit, d.log_ratio, d.variant_log_ratio,
                               d.end_row - d.start_row, c.usual_rows_per_token)
        assert d.confidence == pytest.approx(logistic(c.logit(evidence)), abs=1e-12)


def test_the_phoneme_profile_weighs_the_rows_per_token_and_the_default_does_not():
    profiles = shipped_profiles()
    stretch = EVIDENCE.index("rows_per_token_from_usual")
    assert profiles["hama-phonemes"].weights[stretch] > 0 and 2 < profiles["hama-phonemes"].usual_rows_per_token < 4
    assert profiles["default"].weights[stretch] == 0.0
    old = Calibration.from_document(OLD_PHONEME_PROFILE)
    assert (old.weights[stretch], old.usual_rows_per_token) == (0.0, 1.0)
    assert Calibration.from_document(json.loads(json.dumps(profiles["hama-phonemes"].as_document()))) == \
        profiles["hama-phonemes"]


def stretched(true: bool, index: int) -> Detection:
    """A detection read alike either way; the true ones take 3 rows a token, the false 1 or 10."""
    tokens = 4
    span = 3 * tokens if true else (1 if index % 2 else 10) * tokens
    return Detection(keyword="oven", spelling=("oʊ", "v", "ə", "n"), score=0.0, timestep=span, end=span, start_row=0,
                     end_row=span, confidence=0.5, token_posteriors=(0.9, 0.85, 0.8, 0.9), span_fit=0.9, log_ratio=-0.5)


def test_a_fit_learns_the_usual_rows_per_token_from_the_true_detections():
    detections = {f"x{i}": [stretched(i % 3 != 0, i)] for i in range(120)}
    truth = parse_truth({f"x{i}": "oven" if i % 3 != 0 else "often" for i in range(120)})
    assert usual_rows_per_token(detections, truth, ["oven"]) == 3.0
    profile = fit_calibration(detections, truth, ["oven"])
    assert profile.usual_rows_per_token == 3.0
    assert profile.weights[EVIDENCE.index("rows_per_token_from_usual")] > 1.0
    confidence = {key: logistic(profile.logit(evidence_of(d.token_posteriors, d.span_fit, d.log_ratio, 0.0,
                                                          d.end_row - d.start_row, 3.0)))
                  for key, [d] in detections.items()}
    assert min(confidence[f"x{i}"] for i in range(120) if i % 3) > 0.5 > max(confidence[f"x{i}"] for i in range(0, 120, 3))
    flat = fit_calibration(detections, truth, ["oven"], stretch=False)
    assert flat.weights[EVIDENCE.index("rows_per_token_from_usual")] == 0.0 and flat.usual_rows_per_token == 1.0
    # Without the term the two kinds look alike: each gets the share of true ones.
    alike = {round(logistic(flat.logit(evidence_of(d.token_posteriors, d.span_fit, d.log_ratio, 0.0))), 6)
             for [d] in detections.values()}
    assert len(alike) == 1 and math.isclose(alike.pop(), 80 / 120, abs_tol=0.01)
