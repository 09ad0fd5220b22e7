"""Hostile JSON files: each reader, and each command that reads the file, gives
a result or one line naming the file, never a traceback. The documents are
sound ones with one to three places made hostile, and texts no JSON reader
should take."""

import json
import math
from pathlib import Path

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from ostrel_spot import SpotError, Spotter
from ostrel_spot.calibration import Calibration, profile_for
from ostrel_spot.confusions import Confusions
from ostrel_spot.detections_file import read_detections_file
from ostrel_spot.truth import read_truth

from hostile import HOSTILE_TEXT, check_ending, each_place_replaced, json_text, mutated, run
from spot_planting import LABELS, planted

EXAMPLES = settings(max_examples=120, deadline=None, database=None,
                    suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow])


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    """Labels, two matrices, and a sound file of each kind, written as the command writes them."""
    here = tmp_path_factory.mktemp("hostile_json")
    (here / "labels.txt").write_text("".join(label + "\n" for label in LABELS), encoding="utf-8")
    np.savez(here / "lines.npz", first=planted("__on__off___"), second=planted("__of__"))
    spotter = Spotter(LABELS, 0, ["on", "of", "off"], min_confidence=0.0)
    found = {name: [d.to_dict() for d in spotter.spot(matrix)]
             for name, matrix in (("lines.npz:first", planted("__on__off___")), ("lines.npz:second", planted("__of__")))}
    found["lines.npz:second"].append({**found["lines.npz:first"][0], "keyword": "off"})  # a false one, to fit by
    (here / "found.json").write_text(json.dumps({"keywords": ["on", "of", "off"], "inputs": [
        {"name": name, "detections": detections} for name, detections in found.items()]}), encoding="utf-8")
    (here / "truth.json").write_text(json.dumps({"first": "on off", "second": "of"}), encoding="utf-8")
    (here / "positions.json").write_text(json.dumps({
        "first": {"rows": 12, "characters": [[2, 3], [3, 4], [4, 6], [6, 7], [7, 8], [8, 9]]},
        "second": {"rows": 6, "characters": [[2, 3], [3, 4]]}}), encoding="utf-8")
    profile_for(LABELS).write(here / "profile.json")
    Confusions({"o": (("a", 0.4),), "n": (("m", 0.3),)}).write(here / "confusions.json")
    return here


# Each kind of file: the reader, the keys a mutation may add, and the
# commands that read it (FILE standing for the file).
KINDS = {
    "detections": (read_detections_file, ["keyword", "start_row", "end_row", "confidence", "spelling",
                                          "token_posteriors", "span_fit", "box", "line", "hits", "keywords",
                                          "inputs", "name", "detections"],
                   [["evaluate", "FILE", "--truth", "truth.json"],
                    ["calibrate", "FILE", "--truth", "truth.json", "-o", "fitted.json"]]),
    "truth": (read_truth, ["text", "positions", "rows", "keyword", "start_row", "end_row", "first"],
              [["evaluate", "found.json", "--truth", "FILE"]]),
    "positions": (lambda path: read_truth("truth.json", path), ["rows", "characters", "first", "second"],
                  [["evaluate", "found.json", "--truth", "truth.json", "--positions", "FILE"]]),
    "profile": (Calibration.read, ["format", "bias", "weights", "rivals", "model", "labels_sha256", "fitted_on"],
                [["--labels", "labels.txt", "-k", "on", "--calibration", "FILE", "lines.npz"]]),
    "confusions": (Confusions.read, ["format", "weight", "partners", "model", "labels_sha256", "o", "n"],
                   [["--labels", "labels.txt", "-k", "on", "--tolerant", "--confusions", "FILE", "lines.npz"]]),
}
SOUND = {"detections": "found.json", "truth": "truth.json", "positions": "positions.json",
         "profile": "profile.json", "confusions": "confusions.json"}


def read_and_run(kind, text, folder, monkeypatch, always_run=True):
    """The file read by its reader, and by each command that reads it (only
    where the reader took it, unless ``always_run``)."""
    monkeypatch.chdir(folder)
    Path("hostile.json").write_text(text, encoding="utf-8", errors="surrogatepass")
    reader, _, commands = KINDS[kind]
    try:
        value = reader("hostile.json")
    except SpotError as error:
        assert str(error).startswith("hostile.json"), str(error)
        if not always_run:
            return
    else:
        sound_as_read(kind, value)
    for command in commands:
        status, _, err = run([part if part != "FILE" else "hostile.json" for part in command])
        check_ending(status, err)


def sound_as_read(kind, value):
    """What a reader accepted holds what its type says."""
    if kind == "detections":
        for found in value.detections.values():
            for d in found:
                assert isinstance(d.keyword, str) and all(isinstance(t, str) for t in d.spelling)
                assert 0 <= d.start_row <= d.end_row and 0.0 <= d.confidence <= 1.0
                assert all(math.isfinite(p) for p in (*d.token_posteriors, d.span_fit, d.log_ratio))
                assert not math.isnan(d.score)  # infinite where the search's score overflowed
    elif kind == "profile":
        assert all(math.isfinite(w) for w in (value.bias, *value.weights))
    elif kind == "confusions":
        assert all(0.0 < share <= 1.0 for partners in value.partners.values() for _, share in partners)


@pytest.mark.parametrize("kind", KINDS)
@EXAMPLES
@given(data=st.data())
def test_a_hostile_document_is_read_or_refused_in_one_line(folder, monkeypatch, kind, data):
    sound = json.loads((folder / SOUND[kind]).read_text(encoding="utf-8"))
    document = data.draw(mutated(sound, KINDS[kind][1]))
    read_and_run(kind, json_text(document), folder, monkeypatch)


@pytest.mark.parametrize("kind", KINDS)
def test_each_place_of_a_document_made_awkward_is_read_or_refused_in_one_line(folder, monkeypatch, kind):
    sound = json.loads((folder / SOUND[kind]).read_text(encoding="utf-8"))
    # The first detection stands for the others, the first input's positions for the second's.
    under = {"detections": ("inputs", 0, "detections", 0), "positions": ("first",)}.get(kind, ())
    for document in each_place_replaced(sound, under):
        read_and_run(kind, json_text(document), folder, monkeypatch, always_run=False)


@pytest.mark.parametrize("kind", KINDS)
@settings(max_examples=30, deadline=None, database=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(text=HOSTILE_TEXT)
def test_text_no_reader_takes_is_refused_in_one_line(folder, monkeypatch, kind, text):
    read_and_run(kind, text, folder, monkeypatch)


@pytest.mark.parametrize("text, line", [
    ("[" * 100_000 + "]" * 100_000,
     "hostile.json: not JSON that can be read (its arrays and objects nest too deeply)"),
    ('{"a": ' + "1" * 5000 + "}", "hostile.json: not JSON that can be read (a number has too many digits)"),
])
def test_what_the_parser_cannot_take_is_said_for_every_kind(folder, monkeypatch, text, line):
    monkeypatch.chdir(folder)
    Path("hostile.json").write_text(text, encoding="utf-8")
    for kind, (reader, _, _) in KINDS.items():
        with pytest.raises(SpotError) as refused:
            reader("hostile.json")
        assert str(refused.value) == line, kind


@pytest.mark.parametrize("field, value, line", [
    ("confidence", "high", "a detection's confidence must be a number from 0 to 1, not 'high'"),
    ("confidence", 1.5, "a detection's confidence must be a number from 0 to 1, not 1.5"),
    ("spelling", None, "a detection's spelling must be a list of strings, not None"),
    ("keyword", 5, "a detection's keyword must be a string, not 5"),
    ("token_posteriors", ["a"], "a detection's token_posteriors must be a list of finite 32-bit numbers, not ['a']"),
    ("start_row", True, "a detection's start_row must be a whole number from 0 to 2**63 - 1, not True"),
    ("end_row", 0, "a detection's end_row 0 is before its start_row 2"),
    ("box", [1, 2], "a detection's box must be a list of four numbers or null, not [1, 2]"),
])
def test_a_detection_field_of_the_wrong_type_is_named(folder, monkeypatch, field, value, line):
    monkeypatch.chdir(folder)
    document = json.loads(Path("found.json").read_text(encoding="utf-8"))
    document["inputs"][0]["detections"][0][field] = value
    Path("wrong.json").write_text(json.dumps(document), encoding="utf-8")
    with pytest.raises(SpotError) as refused:
        read_detections_file("wrong.json")
    assert str(refused.value) == f"wrong.json:lines.npz:first: {line}"
    assert run(["evaluate", "wrong.json", "--truth", "truth.json"]) == (
        2, "", f"ostrel-spot: wrong.json:lines.npz:first: {line}\n")


def test_an_input_listed_twice_is_refused(folder, monkeypatch):
    monkeypatch.chdir(folder)
    document = json.loads(Path("found.json").read_text(encoding="utf-8"))
    document["inputs"].append(document["inputs"][0])
    Path("twice.json").write_text(json.dumps(document), encoding="utf-8")
    with pytest.raises(SpotError, match="^twice.json:lines.npz:first: the input is listed twice$"):
        read_detections_file("twice.json")


def test_weights_and_numbers_a_float_cannot_hold_are_refused(folder, monkeypatch):
    monkeypatch.chdir(folder)
    profile = json.loads(Path("profile.json").read_text(encoding="utf-8"))
    profile["bias"] = 10**400
    Path("big.json").write_text(json.dumps(profile), encoding="utf-8")
    with pytest.raises(SpotError, match="^big.json: a calibration's bias and weights must be finite numbers$"):
        Calibration.read("big.json")
    # A weight this large makes a variant's logit offset infinite: refused
    # when measured, not when the spotter is built.
    assert run(["confusions", "--labels", "labels.txt", "lines.npz", "--weight", "1e308", "-o", "c.json"]) == (
        2, "", "ostrel-spot: a confusions weight of 1e+308 makes a variant's cost infinite\n")
