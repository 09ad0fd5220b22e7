"""Building an index, keeping it sound, and searching it as ostrel-spot searches the files."""

import json
import os
import sqlite3
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path

import numpy as np
import pytest

from ostrel_spot import Index, SpotError, read_keywords, read_labels
from ostrel_spot.cli import main
from ostrel_spot.frontend import ModelProfile, Segment, Source

from spot_planting import LABELS, planted

DATA = Path(__file__).resolve().parent.parent / "examples" / "data"
KEYWORDS = Path(__file__).resolve().parent.parent / "examples" / "keywords"
MODEL = ModelProfile("planted", tuple(LABELS), 0)


def command(capsys, *args):
    try:
        status = main(list(args))
    except SystemExit as stop:  # a parser's error
        status = stop.code
    out, err = capsys.readouterr()
    return status, out, err


@pytest.fixture
def files(tmp_path, monkeypatch):
    """labels.txt and three matrix files of planted words."""
    monkeypatch.chdir(tmp_path)
    Path("labels.txt").write_text("".join(label + "\n" for label in LABELS), encoding="utf-8")
    np.save("light.npy", planted("__light__on__"))
    np.savez("more.npz", kitchen=planted("__kitchen_light__"), none=planted("______"))
    np.save("oven.npy", planted("__oven___"))
    return tmp_path


def searched(index, query, **options):
    return [(r.name, [(d.keyword, d.start_row, d.end_row) for d in r.detections], round(r.confidence, 6))
            for r in index.search(query, top=None, **options)]


def test_a_plain_word_gives_what_ostrel_spot_gives(tmp_path, capsys):
    """The shipped OCR test part: each keyword of its file, searched alone."""
    index = tmp_path / "ocr"
    status, out, err = command(capsys, "index", str(index), "--labels", str(DATA / "ocr_labels.txt"),
                               "--frame-seconds", "8", str(DATA / "ocr_test.npz"))
    assert (status, err) == (0, "")
    assert out == f"{index}: 1 files added, 0 replaced, 0 unchanged; 44 inputs in all\n"
    words = [k.text for k in read_keywords(KEYWORDS / "ocr_test.txt")][:6] + ["the", "Every"]
    status, out, _ = command(capsys, "search", str(index), "--json", "--top", "1000", *words)
    assert status == 0
    answers = json.loads(out)["queries"]
    assert [a["query"] for a in answers] == words
    for word, answer in zip(words, answers):
        command(capsys, "--labels", str(DATA / "ocr_labels.txt"), "--frame-seconds", "8", "--json", "-k", word,
                str(DATA / "ocr_test.npz"))
        status, out, _ = command(capsys, "--labels", str(DATA / "ocr_labels.txt"), "--frame-seconds", "8",
                                 "--json", "-k", word, str(DATA / "ocr_test.npz"))
        spotted = {(i["name"], d["keyword"], tuple(d["spelling"]), d["start_row"], d["end_row"]): d["confidence"]
                   for i in json.loads(out)["inputs"] for d in i["detections"]}
        found = {(r["name"], r["keyword"], tuple(r["spelling"]), r["start_row"], r["end_row"]): r["confidence"]
                 for r in answer["results"]}
        assert found.keys() == spotted.keys(), word
        assert all(abs(found[k] - spotted[k]) <= 0.02 for k in found), word
        assert [r["confidence"] for r in answer["results"]] == sorted(found.values(), reverse=True)


def test_files_are_skipped_when_unchanged_and_replaced_when_changed(files):
    index = Index("idx", MODEL)
    assert index.add(["light.npy", "more.npz"]).added == ["light.npy", "more.npz"]
    assert searched(index, "light") == [("light.npy", [("light", 2, 7)], pytest.approx(0.9, abs=0.1)),
                                        ("more.npz:kitchen", [("light", 10, 15)], pytest.approx(0.9, abs=0.1))]
    os.utime("light.npy", ns=(1, 1))  # touched, same content
    summary = index.add(["light.npy", "more.npz"])
    assert (summary.added, summary.replaced, summary.unchanged) == ([], [], ["more.npz", "light.npy"])
    np.save("light.npy", planted("__oven__"))
    summary = index.add(["light.npy", "more.npz"])
    assert (summary.replaced, summary.unchanged) == (["light.npy"], ["more.npz"])
    assert [name for name, *_ in searched(index, "light")] == ["more.npz:kitchen"]
    assert [name for name, *_ in searched(index, "oven")] == ["light.npy"]
    assert index.sources() == ["light.npy", "more.npz:kitchen", "more.npz:none"]


def test_an_index_of_another_format_or_model_is_refused(files, capsys):
    Index("idx", MODEL).add(["light.npy"])
    other = Path("other.txt")
    other.write_text("".join(label + "\n" for label in LABELS[::-1]), encoding="utf-8")
    status, _, err = command(capsys, "index", "idx", "--labels", "other.txt", "oven.npy")
    assert (status, err) == (2, "ostrel-spot: idx: the index holds the output of a model with other labels\n")
    with sqlite3.connect("idx/shard-000.sqlite") as db:
        db.execute("UPDATE meta SET value = 'ostrel-spot index 0' WHERE key = 'format'")
    db.close()
    status, _, err = command(capsys, "search", "idx", "light")
    assert (status, err) == (2, "ostrel-spot: idx/shard-000.sqlite: an index of format 'ostrel-spot index 0'; "
                                "this ostrel-spot reads 'ostrel-spot index 1'\n")
    status, _, err = command(capsys, "search", "labels.txt", "light")
    assert (status, err) == (2, "ostrel-spot: labels.txt: not an index (an index is a folder)\n")
    status, _, err = command(capsys, "index", "new", "oven.npy")
    assert (status, err) == (2, "ostrel-spot: new: no such index; give --labels to make one\n")


@pytest.mark.parametrize(("args", "line"), [
    (["index", "idx", "--labels", "labels.txt", "missing.npy"], "ostrel-spot: missing.npy: no such file\n"),
    (["index", "idx", "--labels", "labels.txt", "labels.txt"],
     "ostrel-spot: labels.txt: not a NumPy .npy or .npz file (it starts with neither NumPy's nor a zip archive's "
     "signature)\n"),
    (["index", "fresh", "--labels", "labels.txt", "--floor", "0.5", "oven.npy"],
     "ostrel-spot: the floor must be above 0 and at most 0.01, not 0.5\n"),
    (["search", "idx", "light AND ("],
     "ostrel-spot: query 'light AND (', position 12: expected a word, a phrase or '(' at the end of the query\n"),
    (["search", "idx", "Light"], "ostrel-spot: keyword 'Light' cannot be spelled: 'L' at position 0 is not in the "
                                 "labels\n"),
    (["search", "idx", "--within", "5", "light AND on"],
     "ostrel-spot: --within SECONDS needs times: the index's inputs have no row length\n"),
    (["search", "idx", "--within", "week", "light"],
     "ostrel-spot search: argument --within: invalid line, page, file or a number of seconds value: 'week' "
     "(see --help)\n"),
])
def test_bad_input_is_one_line_and_status_two(files, capsys, args, line):
    Index("idx", MODEL).add(["light.npy"])
    status, out, err = command(capsys, *args)
    assert (status, out, err) == (2, "", line)


def test_search_output_and_grep_status(files, capsys):
    Index("idx", MODEL).add(["light.npy", "more.npz", "oven.npy"])
    status, out, _ = command(capsys, "search", "idx", "--json", "--min-confidence", "0.3", "light AND on", "oven", "fan")
    assert status == 0
    answers = json.loads(out)["queries"]
    assert [(a["query"], len(a["results"])) for a in answers] == [("light AND on", 1), ("oven", 1), ("fan", 0)]
    scope = answers[0]["results"][0]
    assert (scope["name"], scope["scope"], [d["keyword"] for d in scope["detections"]]) == (
        "light.npy", "page", ["light", "on"])
    assert answers[1]["results"][0]["name"] == "oven.npy" and "scope" not in answers[1]["results"][0]
    status, out, _ = command(capsys, "search", "idx", "--csv", "oven")
    assert out.splitlines()[0].startswith("query,rank,name,scope,line,keyword,spelling,start_row,end_row")
    assert command(capsys, "search", "idx", "fan")[:2] == (1, "")


def test_wildcards_and_scopes(files):
    index = Index("idx", MODEL)
    index.add(["light.npy", "more.npz", "oven.npy"])
    assert [name for name, *_ in searched(index, "l*t")] == ["light.npy", "more.npz:kitchen"]
    assert [d for _, d, _ in searched(index, "?ight")] == [[("?ight", 2, 7)], [("?ight", 10, 15)]]
    assert searched(index, "light NOT kitchen") == [("light.npy", [("light", 2, 7)], pytest.approx(0.9, abs=0.1))]
    assert [name for name, *_ in searched(index, "kitchen OR oven")] == ["more.npz:kitchen", "oven.npy"]
    assert [name for name, *_ in searched(index, "kitchen AND light", within="file")] == ["more.npz"]


@dataclass(frozen=True)
class Strip:
    """A line's rows as 10-pixel columns of a 20-pixel-high strip at (x, y)."""

    x: int
    y: int

    def box(self, start_row, end_row):
        return (self.x + 10 * start_row, self.y, self.x + 10 * end_row, self.y + 20)


class PlantedFrontEnd:
    """A front-end of the contract on synthetic output: ``*.page`` files hold
    one line of text a line of the file, ``*.rec`` files words said in pieces."""

    suffixes = (".page", ".rec")

    @property
    def model(self):
        return ModelProfile("planted", tuple(LABELS), 0, frame_seconds=0.02)

    def sources(self, path):
        lines = Path(path).read_text(encoding="utf-8").splitlines()
        if path.endswith(".rec"):
            rows = planted("".join(lines))
            pieces = [Segment(rows[i:i + 7]) for i in range(0, len(rows), 7)]
            yield Source(path, pieces, continuous=True)
            return
        yield Source(path, [Segment(planted(t), line=n, geometry=Strip(5, 30 * n)) for n, t in enumerate(lines)])


def test_pages_and_recordings_through_the_front_end_contract(files, monkeypatch):
    from ostrel_spot import frontend
    from ostrel_spot.index import ingest

    monkeypatch.setattr(ingest, "front_end_class", lambda path: PlantedFrontEnd if path.endswith(
        PlantedFrontEnd.suffixes) else frontend.front_end_class(path))
    Path("a.page").write_text("__oven__\n_the_light_\n", encoding="utf-8")
    Path("b.rec").write_text("___turn_on____the_light__\n", encoding="utf-8")
    index = Index("idx", PlantedFrontEnd().model)
    index.add(["a.page", "b.rec"])
    (page, line, box), = [(r.name, r.detections[0].line, r.detections[0].box) for r in index.search("light")
                          if r.name == "a.page"]
    assert (line, box) == (1, (5 + 10 * 5, 30, 5 + 10 * 10, 50))
    heard = [r.detections[0] for r in index.search("light") if r.name == "b.rec"]
    assert [(d.start_row, d.end_row, d.line, d.box) for d in heard] == [(18, 23, None, None)]
    assert heard[0].start_seconds == pytest.approx(0.36)
    # A word across a seam of two pieces (rows 3-8 are "turn_o").
    assert [(r.detections[0].start_row, r.detections[0].end_row) for r in index.search('"turn on"')] == [(3, 10)]
    assert [r.line for r in index.search("oven AND light", within="line")] == []
    assert [(r.name, r.scope) for r in index.search("oven AND light")] == [("a.page", "page")]
    window = index.search("turn AND light", within=0.5)
    assert [(r.start_seconds, r.end_seconds) for r in window] == [(pytest.approx(0.06), pytest.approx(0.56))]
    assert index.search("turn AND light", within=0.2) == []
    assert index.media("a.page") == ingest_media("a.page", "page", 1)
    with pytest.raises(SpotError) as caught:
        index.media("../etc/passwd")
    assert str(caught.value) == "idx: no input named '../etc/passwd'"


def ingest_media(name, kind, page):
    from ostrel_spot.index import Media

    return Media(name, kind, os.path.abspath(name), page)


def _files_held(index):
    try:
        with sqlite3.connect(f"file:{index}/shard-000.sqlite?mode=ro", uri=True) as db:
            return db.execute("SELECT count(*) FROM files").fetchone()[0]
    except sqlite3.Error:
        return 0


def _killed_and_finished(index, inputs, after):
    """Runs ostrel-spot index, kills it once it has written ``after`` files
    (at once for 0), runs it again, and returns how many it had written."""
    args = [sys.executable, "-m", "ostrel_spot", "index", index, "--labels", "labels.txt", *inputs]
    process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while after and process.poll() is None and _files_held(index) < after:
        time.sleep(0.001)
    process.kill()
    process.wait()
    held = _files_held(index)
    done = subprocess.run(args, capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr
    return held


def test_an_index_killed_at_any_point_is_finished_by_the_next_run(files):
    inputs = []
    for n in range(96):  # three transactions of 32 files (512 lines)
        name = f"page{n:02d}.npz"
        np.savez(name, **{f"line{k}": planted("__" + ("light" if (n + k) % 3 else "oven") + "_on_" + "ab"[k % 2] * 60)
                          for k in range(16)})
        inputs.append(name)
    clean = Index("clean", MODEL)
    clean.add(inputs)
    queries = ("light", "oven AND on", "on NOT light")
    expected = [searched(clean, q) for q in queries]
    held = [_killed_and_finished(f"killed{after}", inputs, after) for after in (0, 1, 33, 65)]
    for after in (0, 1, 33, 65):
        index = Index(f"killed{after}")
        assert index.files() == sorted(inputs)
        assert [searched(index, q) for q in queries] == expected
    assert sum(0 < n < len(inputs) for n in held) >= 2, held  # killed half way


def test_searches_run_while_another_process_adds(files):
    inputs = []
    for n in range(60):
        np.save(f"m{n:02d}.npy", planted("__light__" if n % 2 else "__oven__"))
        inputs.append(f"m{n:02d}.npy")
    Index("idx", MODEL).add(inputs[:1])
    writer = subprocess.Popen([sys.executable, "-m", "ostrel_spot", "index", "idx", *inputs],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seen = []
    with Index("idx") as index:
        while writer.poll() is None:
            seen.append(len(index.search("light OR oven", top=None)))
    assert writer.wait() == 0
    assert seen == sorted(seen) and len(Index("idx").search("light OR oven", top=None)) == 60


def test_a_shipped_page_indexed_gives_what_ostrel_spot_gives(tmp_path, capsys):
    """A page of the test part read by PP-OCRv4 through the page front-end: lines and boxes kept."""
    pytest.importorskip("rapidocr_onnxruntime")
    page = str(DATA / "pages_test" / "columns_04.jpg")
    assert command(capsys, "index", str(tmp_path / "pages"), page)[0] == 0
    words = ["total", "invoice", "Date"]
    status, out, _ = command(capsys, "search", str(tmp_path / "pages"), "--json", "--top", "1000", *words)
    assert status == 0
    found = {(r["name"], r["keyword"], r["line"], tuple(r["box"])): r["confidence"]
             for answer in json.loads(out)["queries"] for r in answer["results"]}
    status, out, _ = command(capsys, "--json", *[a for w in words for a in ("-k", w)], page)
    assert status == 0
    spotted = {(i["name"], d["keyword"], d["line"], tuple(d["box"])): d["confidence"]
               for i in json.loads(out)["inputs"] for d in i["detections"]}
    assert found.keys() == spotted.keys() and len(found) >= 6
    assert all(abs(found[k] - spotted[k]) <= 0.02 for k in found)
