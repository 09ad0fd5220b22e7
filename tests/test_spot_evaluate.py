"""Detections measured against the truth: the counts, the rates, the curve and
the calibration table, from Python and from ``ostrel-spot evaluate``."""

import json
import math
from pathlib import Path

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from ostrel_spot import Detection, SpotError, evaluate, read_truth
from ostrel_spot.cli import main
from ostrel_spot.evaluation import TWV_BETA
from ostrel_spot.truth import fold_text as fold, parse_truth

from spot_planting import LABELS, planted


def found(keyword, start_row, end_row, confidence):
    return Detection(keyword=keyword, spelling=tuple(keyword), score=0.0, timestep=end_row, end=end_row,
                     start_row=start_row, end_row=end_row, confidence=confidence, token_posteriors=(),
                     span_fit=1.0)


# "total" twice in the first line (rows 0-5 and 10-15), once in the second
# (inside "subtotal"), never in the third.
TRUTH = parse_truth({
    "a": {"text": "total  total", "positions": [[r, r + 1] for r in range(0, 5)] + [[5, 10], [5, 10]]
          + [[r, r + 1] for r in range(10, 15)]},
    "b": "subtotal",
    "c": "tax",
})


def test_counts_rates_and_twv_of_a_small_case():
    detections = {
        "a": [found("total", 0, 5, 0.9), found("total", 20, 25, 0.8), found("tax", 0, 3, 0.3)],
        "b": [found("total", 3, 8, 0.7), found("total", 3, 8, 0.6)],
        "c": [],
    }
    result = evaluate(detections, TRUTH, keywords=["total", "tax"])
    total, tax = result.per_keyword["total"], result.per_keyword["tax"]
    # "a": the first matches rows 0-5; the second lies where no "total" is. "b": one
    # occurrence, so of two detections the more confident matches.
    assert (total.occurrences, total.reported, total.correct, total.false) == (3, 4, 2, 2)
    assert (total.pairs_present, total.pairs_found, total.pairs_absent, total.pairs_false) == (2, 2, 1, 0)
    assert (tax.occurrences, tax.reported, tax.correct, tax.pairs_absent, tax.pairs_false) == (1, 1, 0, 2, 1)
    m = result.measures()
    assert (m["occurrences"], m["reported"], m["correct"], m["false"]) == (4, 5, 2, 3)
    assert m["recall"] == pytest.approx(0.5) and m["precision"] == pytest.approx(0.4)
    assert m["f1"] == pytest.approx(2 * 0.4 * 0.5 / 0.9)
    assert m["false_share"] == pytest.approx(0.6)
    assert m["false_per_absent_pair"] == pytest.approx(1 / 3)
    assert m["false_per_1000_inputs"] == pytest.approx(1000)
    # Trials are the inputs here: P_FA = false / max(3 - occurrences, 1).
    twv_total = 1 / 3 + TWV_BETA * 2 / 1
    twv_tax = 1.0 + TWV_BETA * 1 / 2
    assert m["atwv"] == pytest.approx(1 - (twv_total + twv_tax) / 2)
    # Raising the bar to 0.75 keeps the detections at 0.9 and 0.8.
    assert result.twv(0.75) == pytest.approx(1 - ((1 - 1 / 3 + TWV_BETA * 1) + (1.0 + 0)) / 2)


def test_the_curve_and_the_reliability_table_follow_the_confidence():
    detections = {"a": [found("total", 0, 5, 0.95), found("total", 10, 15, 0.15)],
                  "b": [found("total", 0, 8, 0.55)], "c": [found("total", 0, 3, 0.5)]}
    result = evaluate(detections, TRUTH, keywords=["total"])
    assert [(p["threshold"], p["recall"], p["false"]) for p in result.curve()] == [
        (0.15, 1.0, 1), (0.5, pytest.approx(2 / 3), 1), (0.55, pytest.approx(2 / 3), 0), (0.95, pytest.approx(1 / 3), 0)]
    bins = {b["low"]: (b["count"], b["true"]) for b in result.reliability() if b["count"]}
    assert bins == {0.1: (1, 1.0), 0.5: (2, 0.5), 0.9: (1, 1.0)}
    ece, worst = result.calibration_error()
    assert ece == pytest.approx((0.85 + abs(0.5 - 0.525) * 2 + 0.05) / 4)
    assert worst == 0.0  # no bin holds 5


@pytest.mark.parametrize("ignore_case, ignore_accents, expected", [
    (False, False, 0), (True, False, 1), (False, True, 1), (True, True, 3),
])
def test_case_and_accents_fold_without_moving_positions(ignore_case, ignore_accents, expected):
    truth = parse_truth({"x": {"text": "Crédit CREDIT crédit", "positions": [[r, r + 1] for r in range(20)]}})
    occurrences = truth["x"].occurrences_of("credit", ignore_case, ignore_accents)
    assert len(occurrences) == expected
    if ignore_case and ignore_accents:
        assert [(o.start_row, o.end_row) for o in occurrences] == [(0, 6), (7, 13), (14, 20)]
    assert len(fold("İstanbul Ⅻ", True, True)) == len("İstanbul Ⅻ")


def test_listed_occurrences_count_with_or_without_rows():
    truth = parse_truth({"x": [{"keyword": "on"}, {"keyword": "off", "start_row": 4, "end_row": 9}]})
    result = evaluate({"x": [found("on", 50, 60, 0.9), found("off", 0, 3, 0.9), found("off", 8, 12, 0.8)]},
                      truth, keywords=["on", "off"])
    assert (result.per_keyword["on"].correct, result.per_keyword["off"].correct) == (1, 1)
    assert result.per_keyword["off"].false == 1


@pytest.mark.parametrize("document, message", [
    ([], "a truth file must be a JSON object"),
    ({"x": 3}, "the truth of an input must be its text"),
    ({"x": {"text": "ab", "positions": [[0, 1]]}}, "positions must give [first_row, row_after] for each character"),
    ({"x": {"text": "a", "positions": [[0, True]]}}, "positions must give"),
    ({"x": {"text": "a", "positions": [[3, 2]]}}, "positions must give"),
    ({"x": {"text": "a", "rows": -1}}, "rows must be a whole number"),
    ({"x": [{"start_row": 1}]}, "an occurrence must be an object with a keyword"),
    ({"x": [{"keyword": "a", "start_row": 1}]}, "start_row and end_row must both be whole numbers"),
])
def test_a_bad_truth_is_a_spot_error_naming_the_input(document, message):
    with pytest.raises(SpotError, match="^truth") as caught:
        parse_truth(document)
    assert message in str(caught.value)


@settings(max_examples=300, deadline=None, database=None)
@given(st.recursive(st.none() | st.booleans() | st.integers(-3, 30) | st.text(max_size=6),
                    lambda inner: st.lists(inner, max_size=4) | st.dictionaries(
                        st.sampled_from(["text", "positions", "rows", "keyword", "start_row", "end_row", "x"]),
                        inner, max_size=4), max_leaves=20))
def test_any_json_value_is_a_truth_or_a_spot_error(document):
    try:
        truth = parse_truth(document)
    except SpotError:
        return
    for entry in truth.values():
        for occurrence in entry.occurrences_of("a", True, True):
            assert occurrence.keyword == "a"


def test_an_input_the_truth_lacks_and_no_keywords_are_errors():
    with pytest.raises(SpotError, match="^zzz: the truth holds no input"):
        evaluate({"zzz": []}, TRUTH, keywords=["total"])
    with pytest.raises(SpotError, match="no keywords to measure"):
        evaluate({"a": []}, TRUTH)


@pytest.fixture
def spotted(tmp_path, monkeypatch, capsys):
    """found.json from ``ostrel-spot --json`` over two planted lines, and their truth."""
    monkeypatch.chdir(tmp_path)
    Path("labels.txt").write_text("".join(label + "\n" for label in LABELS), encoding="utf-8")
    np.savez("lines.npz", first=planted("__on__off__"), second=planted("__of__"))
    assert main(["--labels", "labels.txt", "-k", "on", "-k", "off", "--min-confidence", "0", "--json",
                 "lines.npz"]) == 0
    Path("found.json").write_text(capsys.readouterr().out, encoding="utf-8")
    Path("truth.json").write_text(json.dumps({"first": "on off", "second": "of", "third": "on"}), encoding="utf-8")
    return tmp_path


def test_the_command_reports_and_writes_json_a_curve_and_no_nan(spotted, capsys):
    assert main(["evaluate", "found.json", "--truth", "truth.json", "-k", "on", "-k", "off",
                 "--curve", "curve.csv"]) == 0
    out, err = capsys.readouterr()
    # "third" is in the truth but was not spotted: said once, counted as without detections.
    assert err == ("ostrel-spot: warning: 1 of the 3 inputs of truth.json are not in found.json; they count as"
                   " inputs without detections\n")
    assert out.splitlines()[0].split()[:3] == ["keyword", "occurrences", "found"]
    assert "recall" in out and "ATWV" in out
    assert Path("curve.csv").read_text(encoding="utf-8").startswith("threshold,recall,precision,false")
    assert main(["evaluate", "found.json", "--truth", "truth.json", "-k", "on", "-k", "off", "-k", "never",
                 "--json"]) == 0
    document = json.loads(capsys.readouterr().out)
    assert document["overall"]["occurrences"] == 3
    assert document["keywords"]["never"]["recall"] is None  # no occurrence: no recall, and no NaN in JSON
    assert {"expected_error", "worst_bin", "bins"} <= set(document["calibration"])


def test_every_keyword_searched_counts_by_default_found_or_not(spotted, capsys):
    # "nowhere" was searched and is in the truth, but never found: it still counts.
    assert main(["--labels", "labels.txt", "-k", "on", "-k", "nowhere", "--json", "lines.npz"]) == 0
    Path("searched.json").write_text(capsys.readouterr().out, encoding="utf-8")
    assert json.loads(Path("searched.json").read_text(encoding="utf-8"))["keywords"] == ["on", "nowhere"]
    Path("truth2.json").write_text(json.dumps({"first": "on nowhere", "second": "of"}), encoding="utf-8")
    assert main(["evaluate", "searched.json", "--truth", "truth2.json", "--json"]) == 0
    out, err = capsys.readouterr()
    assert err == "" and json.loads(out)["overall"]["pairs_present"] == 2
    # A document that does not say what was searched counts what was found, and says so.
    document = json.loads(Path("searched.json").read_text(encoding="utf-8"))
    del document["keywords"]
    Path("old.json").write_text(json.dumps(document), encoding="utf-8")
    assert main(["evaluate", "old.json", "--truth", "truth2.json", "--json"]) == 0
    out, err = capsys.readouterr()
    assert json.loads(out)["overall"]["pairs_present"] == 1
    assert err.startswith("ostrel-spot: warning: old.json does not say which keywords were searched")


def test_frame_seconds_without_rows_and_atwv_over_inputs_say_what_they_are(spotted, capsys):
    assert main(["evaluate", "found.json", "--truth", "truth.json", "--frame-seconds", "0.02"]) == 0
    out, err = capsys.readouterr()
    assert err.endswith("ostrel-spot: warning: --frame-seconds counts false detections per hour and ATWV's"
                        " trials in seconds only where the truth gives each input's rows (--positions, or"
                        " \"rows\" in the truth); here it changes nothing\n")
    assert "(trials: 3 inputs, so a false detection weighs 999.9 / 3 misses; meaningful over seconds of speech" in out
    with_rows = {"first": {"text": "on off", "rows": 10}, "second": {"text": "of", "rows": 6}}
    Path("rows.json").write_text(json.dumps(with_rows), encoding="utf-8")
    assert main(["evaluate", "found.json", "--truth", "rows.json", "--frame-seconds", "0.02", "--json"]) == 0
    out, err = capsys.readouterr()
    assert err == "" and json.loads(out)["overall"]["atwv_trials"] == "seconds"


@pytest.mark.parametrize("arguments, line", [
    (["missing.json", "--truth", "truth.json"], "ostrel-spot: missing.json: "),
    (["truth.json", "--truth", "truth.json"], "ostrel-spot: truth.json: not the JSON document of ostrel-spot --json"),
    (["found.json", "--truth", "labels.txt"], "ostrel-spot: labels.txt: not JSON ("),
    (["empty.json", "--truth", "truth.json"],
     "ostrel-spot: empty.json: the file is empty, where a JSON document was expected"),
    (["found.json", "--truth", "truth.json", "--frame-seconds", "0"], "ostrel-spot: --frame-seconds must be positive"),
    (["found.json"], "ostrel-spot evaluate: the following arguments are required: --truth"),
])
def test_command_errors_are_one_line_and_status_two(spotted, capsys, arguments, line):
    Path("empty.json").write_text("\n", encoding="utf-8")
    try:
        status = main(["evaluate", *arguments])
    except SystemExit as leaving:  # argparse's own errors leave as the command's do
        status = leaving.code
    assert status == 2
    out, err = capsys.readouterr()
    assert out == "" and err.startswith(line) and err.count("\n") == 1


def test_positions_files_place_each_occurrence(tmp_path):
    (tmp_path / "t.json").write_text(json.dumps({"x": "ab ab"}), encoding="utf-8")
    (tmp_path / "p.json").write_text(json.dumps({"x": {"rows": 9, "characters": [[0, 1], [1, 2], [2, 4], [4, 6],
                                                                                [6, 9]]}}), encoding="utf-8")
    truth = read_truth(tmp_path / "t.json", tmp_path / "p.json")
    assert [(o.start_row, o.end_row) for o in truth["x"].occurrences_of("ab", False)] == [(0, 2), (4, 9)]
    result = evaluate({"x": [found("ab", 5, 7, 0.5)]}, truth, keywords=["ab"], frame_seconds=0.5)
    assert result.per_keyword["ab"].correct == 1
    assert result.measures()["false_per_hour"] == 0.0 and math.isclose(result.hours, 9 * 0.5 / 3600)
