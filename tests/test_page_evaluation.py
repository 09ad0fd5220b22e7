"""Measuring detections on pages: occurrences placed by the truth's word boxes,
matched at IoU 0.5, and the median IoU."""

import json

import pytest

from ostrel_spot import Detection, SpotError, evaluate
from ostrel_spot.cli import main
from ostrel_spot.page_truth import iou
from ostrel_spot.truth import parse_truth

# Two lines: "Subtotal: 40" and "total due", each character 10 pixels wide.
PAGE = {"width": 400, "height": 200, "words": [
    {"text": "Subtotal:", "line": 0, "box": [100, 20, 190, 50], "characters": [[100 + 10 * i, 110 + 10 * i]
                                                                              for i in range(9)]},
    {"text": "40", "line": 0, "box": [210, 20, 230, 50]},
    {"text": "total", "line": 1, "box": [100, 80, 150, 110]},
    {"text": "due", "line": 1, "box": [160, 80, 190, 110]},
]}


def detection(keyword, box, confidence=0.9):
    return Detection(keyword=keyword, spelling=tuple(keyword), score=1.0, timestep=0, end=1, start_row=0, end_row=1,
                     confidence=confidence, token_posteriors=(), span_fit=1.0, line=0, box=box)


@pytest.mark.parametrize("keyword, ignore_case, boxes", [
    ("total", False, [(130, 20, 180, 50), (100, 80, 150, 110)]),   # inside a longer word, by its characters
    ("Sub", False, [(100, 20, 130, 50)]),
    ("sub", False, []),
    ("sub", True, [(100, 20, 130, 50)]),
    ("0", False, [(220, 20, 230, 50)]),                              # without characters: the word split evenly
    ("total due", False, [(100, 80, 190, 110)]),                      # across words of one line
    (": 4", False, [(180, 20, 220, 50)]),
    ("40 total", False, []),                                          # never across lines
])
def test_an_occurrence_has_the_box_of_its_characters(keyword, ignore_case, boxes):
    entry = parse_truth({"page.png": PAGE})["page.png"]
    assert [o.box for o in entry.occurrences_of(keyword, ignore_case)] == boxes


def test_iou_is_the_shared_area_over_the_covered():
    assert iou((0, 0, 10, 10), (5, 0, 15, 10)) == pytest.approx(50 / 150)
    assert iou((0, 0, 10, 10), (10, 0, 20, 10)) == 0.0
    assert iou((0, 0, 10, 10), (0, 0, 10, 10)) == 1.0


def test_a_detection_matches_at_half_the_union_and_the_median_iou_is_reported():
    truth = parse_truth({"page.png": PAGE})
    # IoU 1 with line 1's "total"; with the one in "Subtotal:" (130, 20, 180, 50), just under 0.5 (the more
    # confident, so it is tried first) and 0.5 exactly; and one without a box, which matches nothing.
    found = {"scans/page.png": [detection("total", (100, 80, 150, 110)), detection("total", (130, 20, 180, 34), 0.8),
                                detection("total", (130, 20, 180, 35), 0.7), detection("total", None, 0.6)]}
    m = evaluate(found, truth, ["total"]).measures()
    assert (m["occurrences"], m["reported"], m["correct"], m["false"]) == (2, 4, 2, 2)
    assert m["median_box_iou"] == pytest.approx(0.75)


def test_the_most_confident_takes_the_occurrence_it_overlaps_most():
    truth = parse_truth({"page.png": PAGE})
    # Both overlap the "total" of line 1; the more confident is the poorer fit and takes it.
    found = {"page.png": [detection("total", (100, 80, 175, 110), 0.6), detection("total", (100, 80, 150, 110), 0.5)]}
    m = evaluate(found, truth, ["total"]).measures()
    assert (m["correct"], m["false"], m["median_box_iou"]) == (1, 1, pytest.approx(50 / 75))


def test_matrices_have_no_box_measure():
    m = evaluate({"a": []}, parse_truth({"a": "total"}), ["total"]).measures()
    assert "median_box_iou" not in m


@pytest.mark.parametrize("word, message", [
    ({"text": "x", "line": 0}, "t:p.png: word 1: a box must be [x0, y0, x1, y1], whole numbers with x0 <= x1 and"
     " y0 <= y1"),
    ({"text": "x", "line": 0, "box": [5, 0, 1, 9]}, "t:p.png: word 1: a box must be [x0, y0, x1, y1], whole"
     " numbers with x0 <= x1 and y0 <= y1"),
    ({"text": "", "line": 0, "box": [0, 0, 1, 1]}, "t:p.png: word 1: a word must be an object with its text, its"
     " line (from 0) and its box"),
    ({"text": "x", "line": -1, "box": [0, 0, 1, 1]}, "t:p.png: word 1: a word must be an object with its text, its"
     " line (from 0) and its box"),
    ({"text": "xy", "line": 0, "box": [0, 0, 1, 1], "characters": [[0, 1]]}, "t:p.png: word 1: characters must"
     " give [x0, x1] for each character of the word"),
])
def test_a_bad_word_of_a_page_truth_is_named(word, message):
    with pytest.raises(SpotError) as caught:
        parse_truth({"p.png": {"words": [word]}}, "t")
    assert str(caught.value) == message


def test_evaluate_finds_pages_by_their_files_names_and_prints_the_median_iou(tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "truth.json").write_text(json.dumps({"scan.pdf:p2": PAGE}))
    document = {"inputs": [{"name": "in/scan.pdf:p1", "detections": []},
                           {"name": "in/scan.pdf:p2", "detections": [detection("total", (100, 80, 150, 110)).to_dict()]}]}
    (tmp_path / "found.json").write_text(json.dumps(document))
    status = main(["evaluate", "found.json", "--truth", "truth.json", "-k", "total"])
    captured = capsys.readouterr()
    assert status == 2 and captured.err == "ostrel-spot: in/scan.pdf:p1: the truth holds no input of this name\n"
    document["inputs"].pop(0)
    (tmp_path / "found.json").write_text(json.dumps(document))
    assert main(["evaluate", "found.json", "--truth", "truth.json", "-k", "total"]) == 0
    out = capsys.readouterr().out
    assert "occurrences 2, detections 1: 1 found, 0 false" in out
    assert out.endswith("boxes: median IoU 1.000 of the 1 found (a detection matches at IoU 0.5 or more)\n")
