"""The confidence as a calibrated probability: profiles, rival readings and fitting."""

import json
import pathlib
import sys
from dataclasses import replace

import numpy as np
import pytest

from ostrel_spot import Detection, Keyword, SpotError, Spotter
from ostrel_spot.calibration_fit import fit_calibration
from ostrel_spot.confusions import Confusions
from ostrel_spot.calibration import (EVIDENCE, FORMAT, Calibration, evidence_of, labels_fingerprint, logistic,
                                     shipped_profiles)
from ostrel_spot.truth import parse_truth

from spot_planting import LABELS, planted

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "examples"))

from posterior_set import read_labels  # noqa: E402


@pytest.mark.parametrize("labels_file, profile", [("ocr_labels.txt", "pp-ocrv4"), ("speech_labels.txt", "hama-phonemes")])
def test_a_shipped_models_labels_pick_its_profile_and_others_the_default(labels_file, profile):
    labels = read_labels(ROOT / "examples" / "data" / labels_file)
    blank = 0 if labels_file.startswith("ocr") else "<blank>"
    assert Spotter(labels, blank, [labels[5]]).calibration == shipped_profiles()[profile]
    assert shipped_profiles()[profile].labels_sha256 == labels_fingerprint(labels)
    assert Spotter(LABELS, 0, ["on"]).calibration == shipped_profiles()["default"]


def test_a_profile_round_trips_and_a_given_one_is_used(tmp_path):
    profile = Calibration(bias=1.0, weights=(1.0, 0.5, 0.0, 0.2, 0.1, 2.0), rivals=False, model="mine")
    profile.write(tmp_path / "mine.json")
    assert Calibration.read(tmp_path / "mine.json") == profile
    spotter = Spotter(LABELS, 0, ["light"], calibration=tmp_path / "mine.json", min_confidence=0.0)
    assert spotter.calibration == profile
    other = Spotter(LABELS, 0, ["light"], min_confidence=0.0)
    matrix = planted("__light__")
    assert spotter.spot(matrix)[0].confidence != other.spot(matrix)[0].confidence


def document(**changes):
    base = {"format": FORMAT, "bias": 0.0, "weights": dict.fromkeys(EVIDENCE, 0.0)}
    return {**base, **changes}


@pytest.mark.parametrize("content, message", [
    ("{", "not JSON"),
    (json.dumps({"bias": 0}), "not a calibration profile"),
    (json.dumps(document(weights={"mean_log_posterior": 1.0})), "\"weights\" must give a weight for each of"),
    (json.dumps(document(bias="high")), "must be finite numbers"),
    (json.dumps(document(bias=float("nan"))), "must be finite numbers"),
    (json.dumps(document(rivals="yes")), "rivals must be true or false"),
    (json.dumps(document(labels_sha256=3)), "\"labels_sha256\" must be a string or null"),
])
def test_a_bad_profile_is_one_spot_error_naming_the_file(tmp_path, content, message):
    path = tmp_path / "profile.json"
    path.write_text(content, encoding="utf-8")
    with pytest.raises(SpotError, match=f"^{path}: ") as caught:
        Calibration.read(path)
    assert message in str(caught.value)


def ambiguous(rows, at, letters, share=0.45):
    """A planted matrix whose row ``at`` gives each of ``letters`` a share."""
    matrix = planted(rows)
    matrix[at] = (1 - share * len(letters)) / (len(LABELS) - len(letters))
    for letter in letters:
        matrix[at, LABELS.index(letter)] = share
    return matrix


def test_rival_readings_of_the_same_rows_lower_each_other():
    matrix = ambiguous("__cat__", 3, "ao")
    alone = {k: Spotter(LABELS, 0, [k], min_confidence=0.0).spot(matrix)[0].confidence for k in ("cat", "cot")}
    both = {d.keyword: d.confidence for d in Spotter(LABELS, 0, ["cat", "cot"], min_confidence=0.0).spot(matrix)}
    assert both["cat"] < alone["cat"] and both["cot"] < alone["cot"]
    assert both["cat"] + both["cot"] < 1.0  # two readings of one word cannot both be true
    # Without rivals each keeps its own.
    plain = Spotter(LABELS, 0, ["cat", "cot"], min_confidence=0.0,
                    calibration=replace(shipped_profiles()["default"], rivals=False))
    assert {d.keyword: d.confidence for d in plain.spot(matrix)} == alone


@pytest.mark.parametrize("rows, words", [
    ("__other__", ["other", "the", "her"]),  # "the" and "her" share "he"
    ("__subtotal__", ["subtotal", "total"]),  # one inside the other
])
def test_parts_of_one_reading_are_not_rivals(rows, words):
    matrix = planted(rows)
    together = Spotter(LABELS, 0, words, min_confidence=0.0).spot(matrix)
    assert sorted(d.keyword for d in together) == sorted(words)
    for d in together:
        [alone] = Spotter(LABELS, 0, [d.keyword], min_confidence=0.0).spot(matrix)
        assert d.confidence == alone.confidence, d.keyword


def test_a_confidence_does_not_depend_on_the_bar():
    matrix = ambiguous("__cat__dog__on__", 3, "ao", 0.4)
    spotter = Spotter(LABELS, 0, ["cat", "cot", "dog", "on"], min_confidence=0.0)
    every = spotter.spot(matrix)
    for bar in (0.1, 0.3, 0.5, 0.7):
        kept = Spotter(LABELS, 0, ["cat", "cot", "dog", "on"], min_confidence=bar).spot(matrix)
        assert kept == [d for d in every if d.confidence >= bar]


def found(keyword, start, end, posteriors, log_ratio=0.0, spelling=None):
    return Detection(keyword=keyword, spelling=tuple(spelling or keyword), score=0.0, timestep=end, end=end,
                     start_row=start, end_row=end, confidence=0.5, token_posteriors=tuple(posteriors),
                     span_fit=1.0, log_ratio=log_ratio)


def test_a_fit_separates_true_from_false_and_keeps_more_evidence_from_lowering_confidence():
    rng = np.random.default_rng(3)
    detections, truth = {}, {}
    for i in range(200):
        true = i % 3 != 0
        weak = rng.uniform(0.6, 0.99) if true else rng.uniform(0.001, 0.3)
        detections[f"x{i}"] = [found("total", 0, 5, [0.95, 0.9, weak, 0.97, 0.9], np.log(weak) if weak < 0.5 else 0.0)]
        truth[f"x{i}"] = "total" if true else "tonal"
    profile = fit_calibration(detections, parse_truth(truth), ["total"], model="test")
    assert profile.fitted_on["true"] == 133 and profile.fitted_on["false"] == 67
    assert all(w >= 0.0 for e, w in zip(EVIDENCE, profile.weights) if e != "log_tokens")
    p = {key: logistic(profile.logit(evidence_of(d.token_posteriors, d.span_fit, d.log_ratio, 0.0)))
         for key, [d] in detections.items()}
    assert min(p[k] for k in p if truth[k] == "total") > 0.5 > max(p[k] for k in p if truth[k] == "tonal")


def test_a_fit_needs_true_and_false_detections():
    truth = parse_truth({"a": "total", "b": "total"})
    detections = {"a": [found("total", 0, 5, [0.9] * 5)], "b": [found("total", 0, 5, [0.8] * 5)]}
    with pytest.raises(SpotError, match="needs true and false detections to weigh: these hold 2 true and 0 false"):
        fit_calibration(detections, truth, ["total"])


@pytest.mark.parametrize("what, settings", [
    ("calibration profile", lambda sha: {"calibration": Calibration(0.0, (0.0,) * len(EVIDENCE), model="their model",
                                                                   labels_sha256=sha)}),
    ("confusions", lambda sha: {"tolerant": Confusions({}, model="their model", labels_sha256=sha)}),
])
def test_what_was_measured_for_another_models_labels_is_refused(what, settings):
    with pytest.raises(SpotError) as excinfo:
        Spotter(LABELS, 0, ["on"], **settings("0" * 64))
    assert str(excinfo.value) == (f"the {what} of 'their model' was measured for another model's labels (its"
                                  " labels_sha256 is not these labels'): measure one on this model's output")
    Spotter(LABELS, 0, ["on"], **settings(labels_fingerprint(LABELS)))  # measured for these labels
    Spotter(LABELS, 0, ["on"], **settings(None))  # for no labels in particular


def test_keywords_own_bars_still_override_the_default():
    matrix = planted("__light__")
    [d] = Spotter(LABELS, 0, ["light"], min_confidence=0.0).spot(matrix)
    assert Spotter(LABELS, 0, [Keyword("light", confidence=d.confidence + 0.001)]).spot(matrix) == []
    assert Spotter(LABELS, 0, [Keyword("light", confidence=d.confidence)], min_confidence=1.0).spot(matrix) == [d]


@pytest.fixture
def labelled_lines(tmp_path, monkeypatch, capsys):
    """found.json: every detection of "cat" and "cot" in lines that hold one,
    the other or neither, each letter read more or less clearly; truth.json."""
    from ostrel_spot.cli import main

    monkeypatch.chdir(tmp_path)
    pathlib.Path("labels.txt").write_text("".join(label + "\n" for label in LABELS), encoding="utf-8")
    rng = np.random.default_rng(11)
    lines, truth = {}, {}
    for i in range(60):
        word = ["cat", "cot", "cut"][i % 3]
        matrix = planted(f"__{word}__", peaks={3: rng.uniform(0.3, 0.95)})
        lines[f"l{i}"] = matrix
        truth[f"l{i}"] = word
    np.savez("lines.npz", **lines)
    pathlib.Path("truth.json").write_text(json.dumps(truth), encoding="utf-8")
    assert main(["--labels", "labels.txt", "-k", "cat", "-k", "cot", "--min-confidence", "0", "--json",
                 "lines.npz"]) == 0
    pathlib.Path("found.json").write_text(capsys.readouterr().out, encoding="utf-8")
    return tmp_path


def test_calibrate_writes_a_profile_the_spotter_picks_for_those_labels(labelled_lines, capsys):
    from ostrel_spot.cli import main

    assert main(["calibrate", "found.json", "--truth", "truth.json", "-k", "cat", "-k", "cot",
                 "--labels", "labels.txt", "--model", "planted", "-o", "mine.json"]) == 0
    out = capsys.readouterr().out
    assert out.startswith("fitted on ") and "wrote mine.json" in out and "expected calibration error" in out
    profile = Calibration.read("mine.json")
    assert profile.model == "planted" and profile.labels_sha256 == labels_fingerprint(LABELS)
    assert all(w >= 0 for e, w in zip(EVIDENCE, profile.weights) if e != "log_tokens")
    # With the profile, the lines measure better calibrated than with the default.
    assert main(["--labels", "labels.txt", "-k", "cat", "-k", "cot", "--min-confidence", "0", "--calibration",
                 "mine.json", "--json", "lines.npz"]) == 0
    pathlib.Path("mine_found.json").write_text(capsys.readouterr().out, encoding="utf-8")
    errors = []
    for found in ("found.json", "mine_found.json"):
        assert main(["evaluate", found, "--truth", "truth.json", "-k", "cat", "-k", "cot", "--json"]) == 0
        errors.append(json.loads(capsys.readouterr().out)["calibration"]["expected_error"])
    assert errors[1] < errors[0]


def test_calibrate_says_when_the_detections_are_too_few_to_fit_or_to_judge_by(labelled_lines, capsys):
    from ostrel_spot.cli import main

    found = json.loads(pathlib.Path("found.json").read_text(encoding="utf-8"))
    found["inputs"] = found["inputs"][:2]  # a handful of detections
    pathlib.Path("few.json").write_text(json.dumps(found), encoding="utf-8")
    assert main(["calibrate", "few.json", "--truth", "truth.json", "-k", "cat", "-k", "cot", "-o", "few_profile.json"]) == 0
    out, err = capsys.readouterr()
    weights = len(EVIDENCE) + 1
    assert err.startswith(f"ostrel-spot: warning: {weights} weights fitted to ") and err.endswith(
        f" false detections; a fit holds on other data with about 10 of each per weight ({10 * weights}): label"
        " more detections\n")
    assert "no bin holds 5 detections to judge by" in out and "worst bin" not in out


@pytest.mark.parametrize("arguments, line", [
    (["found.json", "--truth", "truth.json", "-k", "dog", "-o", "x.json"],
     "ostrel-spot: a calibration needs true and false detections to weigh: these hold 0 true and 0 false"),
    (["found.json", "--truth", "missing.json", "-o", "x.json"], "ostrel-spot: missing.json: "),
    (["found.json", "--truth", "truth.json", "-o", "no/such/folder/x.json"], "ostrel-spot: no/such/folder/x.json: "),
])
def test_calibrate_errors_are_one_line(labelled_lines, capsys, arguments, line):
    from ostrel_spot.cli import main

    assert main(["calibrate", *arguments]) == 2
    out, err = capsys.readouterr()
    assert out == "" and err.startswith(line) and err.count("\n") == 1
