"""Hostile arguments: to every command, and to the Python API. A command ends
with its status and one line for a mistake; the API gives a result or a
SpotError, never another exception."""

import json
import threading
import warnings

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from ostrel_spot import Keyword, SearchOptions, SpotError, Spotter, SpotOptions
from ostrel_spot.confusions import Confusions

from hostile import HOSTILE, check_ending, run
from spot_planting import LABELS, planted


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    here = tmp_path_factory.mktemp("hostile_arguments")
    (here / "labels.txt").write_text("".join(label + "\n" for label in LABELS), encoding="utf-8")
    np.savez(here / "lines.npz", first=planted("__on__off___"), second=planted("__of__"))
    np.save(here / "on.npy", planted("___on___"))
    spotter = Spotter(LABELS, 0, ["on", "of", "off"], min_confidence=0.0)
    found = {name: [d.to_dict() for d in spotter.spot(matrix)]
             for name, matrix in (("lines.npz:first", planted("__on__off___")), ("lines.npz:second", planted("__of__")))}
    (here / "found.json").write_text(json.dumps({"keywords": ["on", "of", "off"], "inputs": [
        {"name": name, "detections": detections} for name, detections in found.items()]}), encoding="utf-8")
    (here / "truth.json").write_text(json.dumps({"first": "on off", "second": "of"}), encoding="utf-8")
    assert run(["index", str(here / "index"), "--labels", str(here / "labels.txt"), str(here / "lines.npz")])[0] == 0
    return here


# Text an argument may hold: numbers a float cannot hold, or finite in
# float64 but not in float32, integers beyond 32 bits, and the lone
# surrogates that undecodable bytes in argv become.
NUMBER_TEXT = ["nan", "inf", "-inf", "1e39", "-1e39", "1e308", "1e400", "1" + "0" * 400, "9" * 5000, "-0", "0",
               "-1", "0.5", "2147483648", "-2147483649", "0x10", "1_000", " 2 ", ""]
WORD_TEXT = ["\udcff", "a\udcffb", "a\nb", "", " ", "-", "on", "ö", "<blank>", "_"]
PATH_TEXT = ["", ".", "/dev/full", "no/such/folder/out.json", "\udcff.json", "out.json"]
ARGUMENT = st.one_of(st.sampled_from(NUMBER_TEXT), st.sampled_from(WORD_TEXT), st.text(max_size=5))

# Each command: what it is given whole, and the options a case adds (each
# with a value from ARGUMENT, or from PATH_TEXT for a file to write).
COMMANDS = {
    "spot": (["--labels", "labels.txt", "-k", "on", "--min-confidence", "0", "--json", "lines.npz"],
             ["--beam-width", "--beta", "--min-keyword-score", "--max-gap", "--min-clip", "--top-n",
              "--min-confidence", "--frame-seconds", "--blank", "--blank-label", "--word-separator", "-k",
              "--input"], ["--whole-word", "--raw", "--ignore-case", "--ignore-accents", "--tolerant"], []),
    "evaluate": (["evaluate", "found.json", "--truth", "truth.json", "--json"],
                 ["--frame-seconds", "--min-confidence", "-k"], ["--ignore-case", "--ignore-accents"], ["--curve"]),
    "calibrate": (["calibrate", "found.json", "--truth", "truth.json"], ["--model", "-k"], ["--no-rivals"], ["-o"]),
    "confusions": (["confusions", "--labels", "labels.txt", "lines.npz"], ["--weight", "--skip", "--model", "--blank"],
                   [], ["-o"]),
    "enroll": (["enroll", "--labels", "labels.txt", "on.npy"], ["-k", "--max-spellings", "--least-support",
                                                                "--spelling", "--skip"], [], []),
    "index": (["index", "more", "--labels", "labels.txt", "lines.npz"], ["--frame-seconds", "--floor", "--shards",
                                                                          "--blank", "--word-separator"], [], []),
    "search": (["search", "index", "--json"], ["--top", "--min-confidence", "--within", "--min-confidence"],
               ["--whole-word", "--ignore-case", "--ignore-accents"], []),
}
# A query of the search: words, phrases, wildcards and Boolean operators, whole or broken.
QUERY = st.lists(st.one_of(st.sampled_from(["on", "of*", "o?", '"on off"', "AND", "OR", "NOT", "(", ")", "*", '"']),
                           ARGUMENT), min_size=1, max_size=4).map(" ".join)


@st.composite
def command_line(draw, name):
    whole, valued, flags, paths = COMMANDS[name]
    arguments = list(whole)
    for option in draw(st.lists(st.sampled_from(valued), max_size=3)):
        arguments += [option, draw(ARGUMENT)]
    arguments += draw(st.lists(st.sampled_from(flags), max_size=2, unique=True)) if flags else []
    for option in paths:
        arguments += [option, draw(st.sampled_from(PATH_TEXT))]
    if name == "enroll" and "-k" not in arguments:
        arguments += ["-k", "on"]
    if name == "search":
        arguments += draw(st.lists(QUERY, min_size=1, max_size=2))
    return arguments


def strict_json(text):
    """A JSON document without NaN, and with Infinity only for a score that
    overflowed the search's 32-bit floats."""
    def checked(pairs):
        for key, value in pairs:
            assert not isinstance(value, Constant) or (key == "score" and value != "NaN"), (key, value)
        return dict(pairs)
    return json.loads(text, parse_constant=Constant, object_pairs_hook=checked)


class Constant(str):
    """NaN, Infinity or -Infinity as the document wrote it."""


@pytest.mark.parametrize("name", COMMANDS)
@settings(max_examples=100, deadline=None, database=None,
          suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow])
@given(data=st.data())
def test_any_arguments_end_with_a_status_and_at_most_one_line_of_mistake(folder, monkeypatch, name, data):
    monkeypatch.chdir(folder)
    arguments = data.draw(command_line(name))
    status, out, err = run(arguments)
    check_ending(status, err)
    if status in (0, 1) and "--json" in arguments:
        strict_json(out)


@pytest.mark.parametrize("arguments, line", [
    (["--beta", "1e39"], "beta 1e+39 is out of range (the search's numbers are 32-bit floats)"),
    (["--min-clip", "1e39"], "min_clip 1e+39 is out of range (the search's numbers are 32-bit floats)"),
    (["--beta", "nan"], "beta must be a finite number, not nan"),
    (["--max-gap", "2147483648"], "max_gap 2147483648 is out of range"),
    (["--frame-seconds", "1e308"], "frame_seconds 1e+308 is out of range (a row lasts at most 1e+06 s)"),
])
def test_numbers_the_search_cannot_hold_are_one_line(folder, monkeypatch, arguments, line):
    monkeypatch.chdir(folder)
    assert run(["--labels", "labels.txt", "-k", "on", *arguments, "lines.npz"]) == (2, "", f"ostrel-spot: {line}\n")


# The Python API.

SPOTTER_ARGUMENTS = ["beam_width", "beta", "min_keyword_score", "max_gap", "min_clip", "top_n", "input",
                     "frame_seconds", "min_confidence", "whole_word", "word_separator", "raw", "calibration",
                     "ignore_case", "ignore_accents", "tolerant"]
MATRIX = planted("__on__off___")


@settings(max_examples=300, deadline=None, database=None)
@given(model=st.one_of(
    # The labels, blank and keywords made hostile, or one to three settings.
    st.tuples(st.one_of(st.just(LABELS), HOSTILE), st.one_of(st.just(0), HOSTILE),
              st.one_of(st.just(["on"]), HOSTILE, st.lists(HOSTILE, max_size=2)), st.just({})),
    st.tuples(st.just(LABELS), st.just(0), st.just(["on"]),
              st.dictionaries(st.sampled_from(SPOTTER_ARGUMENTS), HOSTILE, min_size=1, max_size=3))))
def test_any_spotter_arguments_give_a_spotter_or_a_spot_error(model):
    labels, blank, keywords, settings = model
    try:
        spotter = Spotter(labels, blank, keywords, **settings)
    except SpotError:
        return
    for d in spotter.spot(MATRIX):  # what it finds holds what it says (a score may overflow its float)
        assert np.isfinite([d.confidence, *d.token_posteriors, d.span_fit, d.log_ratio]).all()
        assert d.start_seconds is None or np.isfinite([d.start_seconds, d.end_seconds]).all()


@settings(max_examples=200, deadline=None, database=None)
@given(text=st.one_of(st.just("on"), HOSTILE), spellings=st.one_of(st.just(()), HOSTILE, st.lists(HOSTILE, max_size=2)),
       confidence=st.one_of(st.none(), HOSTILE))
def test_any_keyword_gives_a_keyword_or_a_spot_error(text, spellings, confidence):
    try:
        Spotter(LABELS, 0, [Keyword(text, spellings, confidence)]).spot(MATRIX)
    except SpotError:
        pass


def filled(rows, fill, dtype):
    with np.errstate(all="ignore"):  # a fill the type cannot hold becomes what the cast makes of it
        return np.full((rows, len(LABELS)), fill).astype(dtype, casting="unsafe")


ROWS = st.one_of(
    st.lists(st.lists(st.one_of(st.floats(), st.integers(), st.sampled_from([10**400, 1e39])), max_size=29),
             max_size=4),
    st.lists(st.one_of(HOSTILE, st.lists(HOSTILE, max_size=3)), max_size=3),
    st.builds(lambda rows, fill, dtype: filled(rows, fill, dtype),
              st.integers(0, 3), st.floats(), st.sampled_from([np.float32, np.float64, np.float16, np.int8, bool])),
    HOSTILE,
)


@settings(max_examples=300, deadline=None, database=None)
@given(rows=ROWS)
def test_any_rows_give_detections_or_a_spot_error_to_spot_and_to_a_stream(rows):
    spotter = Spotter(LABELS, 0, ["on"], min_confidence=0.0)
    stream = spotter.stream()
    refused = []
    with warnings.catch_warnings():
        # What is said of rows that are not distributions, or whose blank seldom leads, is theirs to say.
        warnings.filterwarnings("ignore", "(.*rows are not probability distributions|.*the blank, column)",
                                RuntimeWarning)
        for search in (spotter.spot, stream.feed):
            try:
                search(rows)
            except SpotError as error:
                assert "\n" not in str(error)
                refused.append(search)
    if stream.feed in refused:  # a refused feed leaves the stream as it was
        assert stream.feed(MATRIX) + stream.finish() == spotter.spot(MATRIX)


@pytest.mark.parametrize("make, line", [
    (lambda: Spotter(None, 0, ["on"]), "labels must be a list of strings, not None"),
    (lambda: Spotter(5, 0, ["on"]), "labels must be a list of strings, not 5"),
    (lambda: Spotter(LABELS, 0, None), "keywords must be a list of keywords, not None"),
    (lambda: Keyword("oven", confidence="x"), "keyword 'oven': confidence 'x' is not between 0 and 1"),
    (lambda: Keyword("oven", spellings=5), "keyword 'oven': spellings must be a list of spellings, not 5"),
    (lambda: Keyword("oven", spellings=[None]),
     "keyword 'oven': a spelling is text or a list of tokens, not None"),
    (lambda: Spotter(LABELS, 0, ["on"], raw="no"), "raw must be True or False, not 'no'"),
    (lambda: Spotter(LABELS, 0, ["on"], beta=1e39),
     "beta 1e+39 is out of range (the search's numbers are 32-bit floats)"),
    (lambda: Spotter(LABELS, 0, ["on"], beta=10**400),
     "beta 100000000000000000...0000000000000000000 is out of range (the search's numbers are 32-bit floats)"),
    (lambda: SearchOptions(min_clip=float("inf")), "min_clip must be a finite number, not inf"),
    (lambda: SpotOptions(frame_seconds=float("inf")),
     "frame_seconds must be a positive number, not inf"),
    (lambda: Spotter(LABELS, 0, ["on"]).spot([[0.5] * 28, [0.5] * 27]),
     "matrix: not a matrix (rows of different lengths, or entries that are not numbers)"),
    (lambda: Spotter(LABELS, 0, ["on"]).spot_files(None), "paths must be a list of files, not None"),
    (lambda: Spotter(LABELS, 0, ["on"]).spot_files([5]), "a file name must be a string or a path, not int"),
    (lambda: Confusions({"o": (("a", 0.5),)}, weight=1e308),
     "a confusions weight of 1e+308 makes a variant's cost infinite"),
])
def test_the_python_api_refuses_with_a_spot_error_that_says_why(make, line):
    with pytest.raises(SpotError) as refused:
        make()
    assert str(refused.value) == line


def test_a_finish_racing_feeds_leaves_each_feed_a_result_or_a_spot_error():
    spotter = Spotter(LABELS, 0, ["on"], min_confidence=0.0)
    rows = planted("__on__" * 2000)
    for _ in range(20):
        stream = spotter.stream()
        outcomes = []

        def feed():
            for start in range(0, len(rows), 600):
                try:
                    stream.feed(rows[start:start + 600])
                    outcomes.append("fed")
                except SpotError as error:
                    outcomes.append(str(error))

        feeder = threading.Thread(target=feed)
        feeder.start()
        stream.finish()
        feeder.join()
        assert set(outcomes) <= {"fed", "stream: the stream has finished; start a new one"}
