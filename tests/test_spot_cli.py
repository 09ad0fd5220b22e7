import csv
import io
import json
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

from ostrel_spot import Keyword, SpotError, parse_keywords, read_labels
from ostrel_spot.cli import main

from spot_planting import LABELS, planted


@pytest.fixture
def data(tmp_path, monkeypatch):
    """labels.txt, light.npy (one "light") and more.npz (log-probabilities with "on", then nothing)."""
    monkeypatch.chdir(tmp_path)
    Path("labels.txt").write_text("".join(label + "\n" for label in LABELS), encoding="utf-8")
    np.save("light.npy", planted("___light____"))
    np.savez("more.npz", first=np.log(planted("__on___")), second=planted("______"))
    return tmp_path


def run(capsys, *args):
    status = main(["--labels", "labels.txt", "--min-confidence", "0.2", *args])
    out, err = capsys.readouterr()
    return status, out, err


def test_the_table_lines_up_one_detection_per_line(data, capsys):
    status, out, err = run(capsys, "-k", "light", "-k", "on", "light.npy", "more.npz")
    assert (status, err) == (0, "")
    header, *rows = out.splitlines()
    assert header.split() == ["input", "keyword", "spelling", "start_row", "end_row", "score", "confidence",
                              "timestep", "end"]
    # Text columns start under their title, numbers end under theirs.
    for title in ("keyword", "spelling"):
        assert {row[header.index(title) - 1 : header.index(title) + 1][0] for row in rows} == {" "}
        assert all(row[header.index(title)] != " " for row in rows)
    for title in ("end_row", "confidence"):
        last = header.index(title) + len(title) - 1
        assert all(row[last] != " " and row[last + 1 : last + 2] in ("", " ") for row in rows)
    assert [row.split()[:5] for row in rows] == [
        ["light.npy", "light", "light", "3", "8"],
        ["more.npz:first", "on", "on", "2", "4"],
    ]


def test_json_is_one_document_naming_archive_arrays(data, capsys):
    status, out, _ = run(capsys, "--json", "-k", "light", "-k", "on", "--frame-seconds", "0.5", "light.npy", "more.npz")
    assert status == 0
    document = json.loads(out)
    assert [i["name"] for i in document["inputs"]] == ["light.npy", "more.npz:first", "more.npz:second"]
    [light] = document["inputs"][0]["detections"]
    assert {k: light[k] for k in ("keyword", "spelling", "start_row", "end_row", "start_seconds", "end_seconds")} == {
        "keyword": "light", "spelling": list("light"), "start_row": 3, "end_row": 8,
        "start_seconds": 1.5, "end_seconds": 4.0,
    }
    assert {"score", "confidence", "timestep", "end", "hits"} <= set(light)
    assert document["inputs"][2]["detections"] == []


def test_csv_has_a_header_and_a_line_per_detection(data, capsys):
    status, out, _ = run(capsys, "--csv", "-k", "light", "light.npy", "more.npz")
    rows = list(csv.DictReader(io.StringIO(out)))
    assert status == 0
    assert [(r["input"], r["keyword"], r["start_row"], r["end_row"]) for r in rows] == [("light.npy", "light", "3", "8")]


def test_keywords_file_and_exit_status_one_when_nothing_is_found(data, capsys):
    Path("words.txt").write_text("# none of these is in the data\nlamp\ntable = t a b l e @ 0.9\n", encoding="utf-8")
    status, out, err = run(capsys, "--keywords", "words.txt", "--csv", ".")
    assert (status, err) == (1, "")
    assert out == "input,keyword,spelling,start_row,end_row,score,confidence,timestep,end\n"


@pytest.mark.parametrize(
    "args, line",
    [
        (["-k", "light", "missing.npy"], "ostrel-spot: missing.npy: no such file"),
        (["-k", "light", "*.npx"], "ostrel-spot: *.npx: no file matches"),
        (["-k", "Light", "light.npy"],
         "ostrel-spot: keyword 'Light' cannot be spelled: 'L' at position 0 is not in the labels"),
        (["light.npy"], "ostrel-spot: no keywords: give --keyword WORD or --keywords FILE"),
        (["-k", "light", "--blank-label", "<blank>", "light.npy"],
         "ostrel-spot: labels.txt: the blank label '<blank>' is not among the labels"),
        (["-k", "light", "--input", "logits", "light.npy"],
         "ostrel-spot: argument --input: invalid choice: 'logits' (choose from 'auto', 'probs', 'log-probs')"
         " (see --help)"),
        (["-k", "light", "--jobs", "0", "light.npy"],
         "ostrel-spot: argument --jobs/-j: invalid whole number of at least 1 value: '0' (see --help)"),
        (["-k", "light", "--whole-word", "--word-separator", "#", "light.npy"],
         "ostrel-spot: the word separator '#' is not among the labels"),
        (["-k", "on", "--input", "probs", "more.npz"],
         "ostrel-spot: more.npz:first: entries run from -5.6 to -0.105, so they are neither probabilities"
         " nor log-probabilities (logits?); apply softmax or log_softmax first"),
    ],
)
def test_mistakes_are_one_line_on_stderr_and_status_two(data, capsys, args, line):
    with pytest.raises(SystemExit) if "(see --help)" in line else _no_exit() as exited:
        status = main(["--labels", "labels.txt", *args])
    if exited is not None:
        status = exited.value.code
    out, err = capsys.readouterr()
    assert (status, out, err) == (2, "", line + "\n")


@pytest.mark.parametrize("first, line", [
    ("evalute", "ostrel-spot: unknown subcommand 'evalute' (did you mean evaluate?) (see --help)"),
    ("calibrat", "ostrel-spot: unknown subcommand 'calibrat' (did you mean calibrate?) (see --help)"),
    # A file of that name is an input.
    ("evaluate.npy", "ostrel-spot: evaluate.npy: not a NumPy .npy or .npz file (it is empty)"),
])
def test_a_mistyped_subcommand_is_named(data, capsys, first, line):
    Path("evaluate.npy").write_bytes(b"")
    assert main([first, "--labels", "labels.txt", "-k", "light"]) == 2
    assert capsys.readouterr().err == line + "\n"


def test_a_column_of_spellings_is_shown_one_way(tmp_path, capsys, monkeypatch):
    monkeypatch.chdir(tmp_path)
    labels = ["_", "t", "th", "e", "o", "n"]
    Path("labels.txt").write_text("".join(label + "\n" for label in labels), encoding="utf-8")
    np.save("line.npy", planted(["_", "th", "e", "_", "o", "n", "_"], labels))
    assert main(["--labels", "labels.txt", "-k", "the", "-k", "on", "--csv", "line.npy"]) == 0
    spellings = [row["spelling"] for row in csv.DictReader(io.StringIO(capsys.readouterr().out))]
    assert spellings == ["th e", "o n"]  # "on" spaced too, as "th e" must be


class _no_exit:
    def __enter__(self):
        return None

    def __exit__(self, *exc):
        return False


@pytest.mark.parametrize(
    "options, settings",
    [
        (["--beam-width", "8", "--beta", "1.5", "--min-keyword-score", "0.001", "--max-gap", "1",
          "--min-clip", "0.02", "--top-n", "3", "--input", "probs", "--frame-seconds", "0.25", "--raw"],
         dict(beam_width=8, beta=1.5, min_keyword_score=0.001, max_gap=1, min_clip=0.02, top_n=3, input="probs",
              frame_seconds=0.25, raw=True)),
        (["--whole-word", "--word-separator", "l", "--blank-label", "_"], dict(whole_word=True, word_separator="l")),
        (["--min-confidence", "0.95"], dict(min_confidence=0.95)),
    ],
)
def test_every_option_reaches_the_spotter(data, capsys, options, settings):
    from ostrel_spot import Spotter

    matrix = planted("__on_light__the_other__")
    np.save("several.npy", matrix)
    status, out, _ = run(capsys, "--json", "-k", "light", "-k", "on", "-k", "the", *options, "several.npy")
    settings = {"min_confidence": 0.2, **settings}
    expected = Spotter(LABELS, "_", ["light", "on", "the"], **settings).spot(matrix)
    assert json.loads(out)["inputs"][0]["detections"] == [d.to_dict() for d in expected]
    assert status == (0 if expected else 1)
    assert expected or settings == {"min_confidence": 0.95}
    # The options change the result, so a dropped one would show.
    assert Spotter(LABELS, 0, ["light", "on", "the"], min_confidence=0.2).spot(matrix) != expected


def test_a_bad_labels_file_is_named(data, capsys):
    Path("bad.txt").write_bytes(b"_\n\xff\n")
    with pytest.raises(SpotError, match="^bad.txt: line 2 is not UTF-8$"):
        read_labels("bad.txt")
    assert main(["--labels", "bad.txt", "-k", "a", "light.npy"]) == 2
    assert capsys.readouterr().err == "ostrel-spot: bad.txt: line 2 is not UTF-8\n"


def test_an_empty_label_line_is_named_with_the_file(data, capsys):
    Path("gap.txt").write_text("_\na\n\nb\n", encoding="utf-8")
    assert main(["--labels", "gap.txt", "-k", "a", "light.npy"]) == 2
    assert capsys.readouterr().err == "ostrel-spot: gap.txt: label 2 is empty\n"


@pytest.mark.parametrize(
    "content, labels",
    [
        (b"_\n \na\n", ["_", " ", "a"]),  # a label that is one space survives
        (b"_\r\n \r\na", ["_", " ", "a"]),  # CRLF, no final line ending
        (b"\xef\xbb\xbf<blank>\n a\n", ["<blank>", " a"]),  # byte-order mark; leading space kept
    ],
)
def test_labels_are_read_without_stripping(tmp_path, content, labels):
    (tmp_path / "labels.txt").write_bytes(content)
    assert read_labels(tmp_path / "labels.txt") == labels


@pytest.mark.parametrize(
    "line, keyword",
    [
        ("light", Keyword("light")),
        ("  turn on  ", Keyword("turn on")),
        ('colour = "colour" | "color"', Keyword("colour", ("colour", "color"))),
        ("music = m j u z ɪ k | m ju z ɪ k @ 0.6",
         Keyword("music", (["m", "j", "u", "z", "ɪ", "k"], ["m", "ju", "z", "ɪ", "k"]), 0.6)),
        ("the@0.9", Keyword("the", (), 0.9)),
        (r"a\=b = a \= b | \  x", Keyword("a=b", (["a", "=", "b"], [" ", "x"]))),
        (r"\#tag", Keyword("#tag")),
        ('quoted = " a b "', Keyword("quoted", (" a b ",))),
        ("light   # spelled from its text", Keyword("light")),
        ('colour = "colour" | "color"  # as text', Keyword("colour", ("colour", "color"))),
        ('c# = "c#" @ 0.7 # a # inside a word or quotes is kept', Keyword("c#", ("c#",), 0.7)),
        (r"x = a \# b", Keyword("x", (["a", "#", "b"],))),
    ],
)
def test_keywords_file_lines(line, keyword):
    assert parse_keywords(f"# comment\n\n{line}\n") == [keyword]


@pytest.mark.parametrize(
    "line, message",
    [
        ("the @ 1.5", "f:1: confidence 1.5 is not between 0 and 1"),
        ("the @ high", "f:1: confidence 'high' is not a number"),
        ("the = a | ", "f:1: empty spelling"),
        ('the = "th', "f:1: a quoted spelling lacks its closing quote"),
        ("= t h e", "f:1: no keyword before '=' or '@'"),
        ("a @ 0.1 @ 0.2", "f:1: more than one '@'"),
        ("a = a = a", "f:1: more than one '='"),
        ("a\\", "f:1: the line ends in a lone backslash"),
    ],
)
def test_keywords_file_mistakes_name_the_line(line, message):
    with pytest.raises(SpotError) as excinfo:
        parse_keywords(line, "f")
    assert str(excinfo.value) == message


def test_the_installed_command_and_python_m(data):
    command = Path(sys.executable).with_name("ostrel-spot")
    for prefix in ([str(command)], [sys.executable, "-m", "ostrel_spot"]):
        found = subprocess.run(prefix + ["--labels", "labels.txt", "-k", "light", "--min-confidence", "0.5", "light.npy"],
                               capture_output=True, text=True)
        assert (found.returncode, found.stderr) == (0, "")
        assert found.stdout.splitlines()[1].split()[:5] == ["light.npy", "light", "light", "3", "8"]
        missing = subprocess.run(prefix + ["--labels", "nope.txt", "-k", "light", "light.npy"],
                                 capture_output=True, text=True)
        assert (missing.returncode, missing.stdout, missing.stderr) == (2, "", "ostrel-spot: nope.txt: no such file\n")
    helped = subprocess.run([str(command), "--help"], capture_output=True, text=True)
    assert helped.returncode == 0
    for option in ("--labels", "--blank-label", "--keywords", "--input", "--frame-seconds", "--whole-word",
                   "--raw", "--jobs", "--json", "--csv", "--beam-width", "--top-n", "exit status"):
        assert option in helped.stdout
