"""Tolerant matching: spellings read through the model's own confusions, at a cost."""

import json
from dataclasses import replace

import numpy as np
import pytest

from ostrel_spot import SpotError, Spotter
from ostrel_spot.cli import main
from ostrel_spot.confusions import MAX_SUBSTITUTIONS, MAX_VARIANTS, Confusions

from spot_planting import LABELS, planted

# A model that says "i" where "e" is meant: "e" keeps some probability on those rows.
CONFUSED = Confusions({"e": (("i", 0.4),), "o": (("u", 0.3),)}, weight=1.0)


def misread(rows, meant="e", said="i", share=0.2):
    """A planted matrix whose rows that lead with `said` give `meant` a share too."""
    matrix = planted(rows)
    column = {label: k for k, label in enumerate(LABELS)}
    for r, label in enumerate(rows):
        if label == said:
            matrix[r, column[meant]] += share
    return (matrix / matrix.sum(axis=1, keepdims=True)).astype(np.float32)


def test_measured_confusions_name_the_label_the_model_writes_instead():
    said = [misread("__pidal__bill__"), misread("__lit__sit__"), planted("__the__cat__")]
    measured = Confusions.measure(said, LABELS, "_", skip=[" "])
    assert [p for p, _ in measured.partners["e"]] == ["i"]
    assert all("_" not in [p for p, _ in v] for v in measured.partners.values())
    with pytest.raises(SpotError, match="no row"):
        Confusions.measure([planted("_____")], LABELS, "_")


def test_variants_are_bounded_and_the_likeliest_come_first():
    many = Confusions({c: ((chr(ord(c) + 1), 0.5), (chr(ord(c) + 2), 0.2)) for c in "abcdefgh"})
    variants = many.variants(tuple("abcdefgh"))
    assert len(variants) == MAX_VARIANTS
    offsets = [o for _, o in variants]
    assert offsets == sorted(offsets, reverse=True) and all(o < 0 for o in offsets)
    for tokens, _ in variants:
        assert 1 <= sum(a != b for a, b in zip(tokens, "abcdefgh")) <= MAX_SUBSTITUTIONS
    assert CONFUSED.variants(("k", "a", "t")) == []


def test_a_misread_keyword_is_found_only_when_tolerant_and_costs_confidence():
    matrix = planted("__pin__")  # "pen" said as the model hears it
    assert Spotter(LABELS, "_", ["pen"]).spot(matrix) == []
    tolerant = Spotter(LABELS, "_", ["pen"], tolerant=CONFUSED)
    [found] = tolerant.spot(matrix)
    assert found.keyword == "pen" and found.spelling == tuple("pin")
    assert tolerant.tolerated[("pen", tuple("pin"))] == pytest.approx(np.log(0.4))
    # The same reading spelled so outright is more certain than through a confusion.
    [outright] = Spotter(LABELS, "_", ["pin"]).spot(matrix)
    assert found.confidence < outright.confidence
    assert (found.start_row, found.end_row) == (outright.start_row, outright.end_row)


def test_a_keyword_read_as_spelled_keeps_its_detection():
    # Variants of "pedal" overlap its rows; the one read as spelled must win the
    # merge (their hits merge into it).
    matrix = misread("__pedal__the__pedal__", meant="i", said="e", share=0.35)
    plain = Spotter(LABELS, "_", ["pedal", "the"]).spot(matrix)
    tolerant = Spotter(LABELS, "_", ["pedal", "the"], tolerant=Confusions({"e": (("i", 0.5),)})).spot(matrix)
    assert [replace(d, hits=1) for d in tolerant] == [replace(d, hits=1) for d in plain]
    assert len(plain) == 3 and all(d.spelling in (tuple("pedal"), tuple("the")) for d in tolerant)


def test_a_tolerant_stream_finds_what_spot_finds():
    spotter = Spotter(LABELS, "_", ["pedal", "bell"], min_confidence=0.0, tolerant=CONFUSED)
    matrix = np.concatenate([misread("__pidal__bill__"), planted("__bell__pedal__")])
    stream = spotter.stream()
    pieces = [d for at in range(0, len(matrix), 3) for d in stream.feed(matrix[at:at + 3])] + stream.finish()
    assert sorted(pieces, key=lambda d: (d.start_row, d.end_row, d.keyword)) == spotter.spot(matrix)


def test_tolerance_needs_confusions_for_the_model():
    with pytest.raises(SpotError, match="ostrel-spot confusions"):
        Spotter(LABELS, "_", ["kettle"], tolerant=True)
    with pytest.raises(SpotError, match="tolerant must be"):
        Spotter(LABELS, "_", ["kettle"], tolerant="yes")


@pytest.mark.parametrize("document, message", [
    ({"format": "something else"}, "not a confusions file"),
    ({"format": "ostrel-spot confusions 1", "partners": []}, "partners"),
    ({"format": "ostrel-spot confusions 1", "partners": {"e": [["i"]]}}, "pairs"),
    ({"format": "ostrel-spot confusions 1", "partners": {"e": [["e", 0.5]]}}, "not another label"),
    ({"format": "ostrel-spot confusions 1", "partners": {"e": [["i", 1.5]]}}, "share"),
    ({"format": "ostrel-spot confusions 1", "partners": {}, "weight": -1}, "weight"),
])
def test_a_bad_confusions_file_is_a_clear_error(tmp_path, document, message):
    path = tmp_path / "c.json"
    path.write_text(json.dumps(document), encoding="utf-8")
    with pytest.raises(SpotError, match=message):
        Confusions.read(path)


def test_the_commands_measure_confusions_and_spot_with_them(tmp_path, capsys, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "labels.txt").write_text("\n".join(LABELS) + "\n", encoding="utf-8")
    np.savez("said.npz", a=misread("__pidal__bill__"), b=misread("__lit__sit__tin__"))
    np.save("pin.npy", planted("__pin__"))
    common = ["--labels", "labels.txt", "--blank-label", "_"]
    assert main(["confusions", *common, "--skip", " ", "said.npz", "-o", "c.json"]) == 0
    assert [p for p, _ in Confusions.read("c.json").partners["e"]] == ["i"]
    capsys.readouterr()
    assert main([*common, "-k", "pen", "--json", "pin.npy"]) == 1
    capsys.readouterr()
    assert main([*common, "-k", "pen", "--tolerant", "--confusions", "c.json",
                 "--json", "pin.npy"]) == 0
    [entry] = json.loads(capsys.readouterr().out)["inputs"]
    assert [d["spelling"] for d in entry["detections"]] == [list("pin")]
    assert main([*common, "-k", "pen", "--confusions", "c.json", "pin.npy"]) == 2
    assert "--confusions is for --tolerant" in capsys.readouterr().err
