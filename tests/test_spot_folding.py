"""Case and accents: one spelling finds every form when the label columns fold."""

import json
from pathlib import Path

import numpy as np
import pytest

from ostrel_spot import Keyword, SpotError, Spotter
from ostrel_spot.cli import main
from ostrel_spot.folding import LabelFolding

from spot_planting import LABELS, planted

# Lower case, upper case and a few accented letters, the blank first.
TEXT_LABELS = LABELS + [c.upper() for c in LABELS[2:]] + ["é", "É", "à"]


def folded_by_hand(matrix, folding):
    out = np.zeros((matrix.shape[0], len(folding.labels)), np.float32)
    for column, group in enumerate(folding.group_of):
        out[:, group] += matrix[:, column]
    return out


@pytest.mark.parametrize("ignore_case, ignore_accents", [(True, False), (False, True), (True, True)])
def test_folding_spots_what_a_spotter_finds_on_the_summed_columns(ignore_case, ignore_accents):
    rng = np.random.default_rng(5)
    words = ["invoice", "cafe", "total", "Order"]
    folding = LabelFolding(TEXT_LABELS, 0, ignore_case, ignore_accents)
    folded = Spotter(TEXT_LABELS, 0, words, min_confidence=0.0, ignore_case=ignore_case,
                     ignore_accents=ignore_accents)
    by_hand = Spotter(folding.labels, 0, [Keyword(w, [folding.fold(w)]) for w in words], min_confidence=0.0)
    for line in ["__Invoice__café__", "__INVOICE_TOTAL__", "__order__Order__Café_", "__invoice__ORDER__"]:
        matrix = planted(line, TEXT_LABELS)
        matrix = matrix + rng.uniform(0, 0.02, matrix.shape).astype(np.float32)
        matrix /= matrix.sum(axis=1, keepdims=True)
        assert folded.spot(matrix) == by_hand.spot(folded_by_hand(matrix, folding)), line
        stream = folded.stream()
        pieces = stream.feed(matrix[:7]) + stream.feed(matrix[7:]) + stream.finish()
        assert sorted(pieces, key=lambda d: (d.start_row, d.keyword)) == \
            sorted(folded.spot(matrix), key=lambda d: (d.start_row, d.keyword))


def test_a_lower_case_keyword_is_not_reported_on_a_capital_unless_case_is_ignored():
    matrix = planted("__Invoice__invoice__", TEXT_LABELS)
    exact = Spotter(TEXT_LABELS, 0, ["invoice"]).spot(matrix)
    assert [(d.start_row, d.end_row) for d in exact] == [(11, 18)]
    any_case = Spotter(TEXT_LABELS, 0, ["invoice"], ignore_case=True).spot(matrix)
    assert [(d.start_row, d.end_row) for d in any_case] == [(2, 9), (11, 18)]
    assert all(d.confidence > 0.5 and d.spelling == tuple("invoice") for d in any_case)
    # The keyword may be given in any case too; it is reported under its own name.
    [first, _] = Spotter(TEXT_LABELS, 0, ["INVOICE"], ignore_case=True).spot(matrix)
    assert first.keyword == "INVOICE" and first.spelling == tuple("invoice")


def test_accents_fold_only_when_asked():
    matrix = planted("__café__", TEXT_LABELS)
    assert Spotter(TEXT_LABELS, 0, ["cafe"]).spot(matrix) == []
    assert Spotter(TEXT_LABELS, 0, ["cafe"], ignore_case=True).spot(matrix) == []
    assert len(Spotter(TEXT_LABELS, 0, ["cafe"], ignore_accents=True).spot(matrix)) == 1
    assert len(Spotter(TEXT_LABELS, 0, ["CAFÉ"], ignore_case=True).spot(matrix)) == 1


def test_the_blank_never_folds_and_keywords_that_fold_alike_clash():
    folding = LabelFolding(["B", "b", "a", "A"], 0, True, True)
    assert folding.labels == ["B", "b", "a"] and folding.group_of == [0, 1, 2, 2] and folding.blank == 0
    with pytest.raises(SpotError, match="keywords 'ab' and 'AB' share the spelling 'a b'"):
        Spotter(["B", "b", "a", "A"], 0, ["ab", "AB"], ignore_case=True)
    with pytest.raises(SpotError, match="ignore_case must be True or False, not 'yes'"):
        Spotter(LABELS, 0, ["ab"], ignore_case="yes")


@pytest.fixture
def folder(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    Path("labels.txt").write_text("".join(label + "\n" for label in TEXT_LABELS), encoding="utf-8")
    np.save("line.npy", planted("__Invoice__", TEXT_LABELS))
    return tmp_path


def test_the_command_folds_case_and_takes_a_calibration(folder, capsys):
    assert main(["--labels", "labels.txt", "-k", "invoice", "--json", "line.npy"]) == 1
    capsys.readouterr()
    assert main(["--labels", "labels.txt", "-k", "invoice", "--ignore-case", "--json", "line.npy"]) == 0
    [found] = json.loads(capsys.readouterr().out)["inputs"][0]["detections"]
    Path("doubt.json").write_text(json.dumps({
        "format": "ostrel-spot calibration 1", "bias": -30.0, "rivals": False,
        "weights": {"mean_log_posterior": 0, "least_log_posterior": 0, "log_span_fit": 0,
                    "log_ratio_per_token": 0, "log_tokens": 0, "variant_log_ratio_per_token": 0}}),
        encoding="utf-8")
    doubting = ["--labels", "labels.txt", "-k", "invoice", "--ignore-case", "--calibration", "doubt.json", "--json"]
    assert main([*doubting, "line.npy"]) == 1
    capsys.readouterr()
    assert main([*doubting, "--min-confidence", "0", "line.npy"]) == 0
    [doubted] = json.loads(capsys.readouterr().out)["inputs"][0]["detections"]
    assert found["confidence"] > 0.5 > 1e-12 > doubted["confidence"]


def test_a_bad_calibration_file_is_one_line(folder, capsys):
    Path("bad.json").write_text("{}", encoding="utf-8")
    assert main(["--labels", "labels.txt", "-k", "invoice", "--calibration", "bad.json", "line.npy"]) == 2
    out, err = capsys.readouterr()
    assert out == "" and err.startswith("ostrel-spot: bad.json: not a calibration profile") and err.count("\n") == 1
