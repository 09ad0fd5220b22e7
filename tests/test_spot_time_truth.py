"""Truth in seconds: a detection matches the occurrence it overlaps in time, and evaluate reports the time error."""

from __future__ import annotations

import json
import subprocess
import sys

import pytest

from ostrel_spot import SpotError, evaluate
from ostrel_spot.detection import Detection
from ostrel_spot.truth import parse_truth


def said(keyword: str, start: float, end: float, confidence: float = 0.9) -> Detection:
    return Detection(keyword=keyword, spelling=tuple(keyword), score=0.0, timestep=0, end=0,
                     start_row=round(start / 0.02), end_row=round(end / 0.02), confidence=confidence,
                     token_posteriors=(0.9,), span_fit=1.0, start_seconds=start, end_seconds=end)


TRUTH = {"kitchen": [{"keyword": "kettle", "start_seconds": 1.0, "end_seconds": 1.5},
                     {"keyword": "kettle", "start_seconds": 10.0, "end_seconds": 10.4},
                     {"keyword": "ladder", "start_seconds": 20.0, "end_seconds": 20.6}]}


def test_detections_match_the_occurrences_they_overlap_and_the_time_error_is_measured():
    detections = {"kitchen.flac": [said("kettle", 1.1, 1.45), said("kettle", 5.0, 5.3),  # the second overlaps none
                                   said("kettle", 10.3, 10.6, 0.7), said("ladder", 20.6, 21.0)]}  # touching: no
    result = evaluate(detections, parse_truth(TRUTH), ["kettle", "ladder"])
    m = result.measures()
    assert (m["occurrences"], m["reported"], m["correct"], m["false"]) == (3, 4, 2, 2)
    assert m["time_matches"] == 2
    assert m["start_error_median"] == pytest.approx(0.2) and m["start_error_max"] == pytest.approx(0.3)
    assert m["end_error_median"] == pytest.approx(0.125) and m["end_error_max"] == pytest.approx(0.2)


def test_rows_only_truth_has_no_time_error_and_seconds_need_timed_detections():
    rows = {"x": [{"keyword": "kettle", "start_row": 0, "end_row": 10}]}
    result = evaluate({"x": [said("kettle", 0.0, 0.1)]}, parse_truth(rows), ["kettle"])
    assert result.overall.correct == 1 and "time_matches" not in result.measures()
    untimed = Detection(keyword="kettle", spelling=("k",), score=0.0, timestep=0, end=0, start_row=50, end_row=70,
                        confidence=0.9, token_posteriors=(0.9,), span_fit=1.0)
    with pytest.raises(SpotError, match=r"^the truth gives seconds, but the detections have no times"):
        evaluate({"kitchen": [untimed]}, parse_truth(TRUTH), ["kettle"])


@pytest.mark.parametrize("occurrence", [
    {"keyword": "kettle", "start_seconds": 1.0},
    {"keyword": "kettle", "start_seconds": 2.0, "end_seconds": 1.0},
    {"keyword": "kettle", "start_seconds": "1", "end_seconds": 2},
    {"keyword": "kettle", "start_seconds": True, "end_seconds": 2},
])
def test_bad_seconds_are_refused_naming_the_input(occurrence):
    with pytest.raises(SpotError) as raised:
        parse_truth({"kitchen": [occurrence]}, "truth.json")
    assert str(raised.value) == ("truth.json:kitchen: an occurrence's start_seconds and end_seconds must both be"
                                 " numbers, the start not after the end")


def test_the_evaluate_command_reports_the_time_error(tmp_path):
    (tmp_path / "truth.json").write_text(json.dumps(TRUTH), encoding="utf-8")
    found = [said("kettle", 1.1, 1.45), said("ladder", 19.9, 20.5)]
    document = {"inputs": [{"name": "recordings/kitchen.flac", "detections": [d.to_dict() for d in found]}]}
    (tmp_path / "found.json").write_text(json.dumps(document), encoding="utf-8")
    run = subprocess.run([sys.executable, "-m", "ostrel_spot", "evaluate", str(tmp_path / "found.json"), "--truth",
                          str(tmp_path / "truth.json"), "-k", "kettle", "-k", "ladder"], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines()[-1] == ("time error of the 2 matches with times: start median 0.10 s, max 0.10 s;"
                                           " end median 0.08 s, max 0.10 s")
