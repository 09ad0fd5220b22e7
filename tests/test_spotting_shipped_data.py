"""The spotter at its defaults on the shipped real model output (examples/data/).

The test part's figures asserted here are read from docs/guide.md, which
examples/held_out.py fills from the test part with no tuning option; rerun it
when a change moves them. The development part (which chose the calibration
profiles) is checked for what it was built to show, never reported.
"""

import functools
import pathlib
import re
import subprocess
import sys

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
EXAMPLES = ROOT / "examples"
KEYWORDS = EXAMPLES / "keywords"
sys.path.insert(0, str(EXAMPLES))

from posterior_set import best_path, contains, keyword_in, load_set  # noqa: E402
from recommended_settings import RECOMMENDED, command_line, spotter_arguments  # noqa: E402

from ostrel_spot import Spotter, read_keywords  # noqa: E402

# Each shipped set, its kind of model and the keywords file that spots it.
TEST_SETS = {"ocr_test": "ocr", "ocr_test_hard": "ocr", "speech_test": "speech",
             "speech_test_noisy": "speech", "speech_test_fast": "speech"}
DEVELOPMENT_SETS = {"ocr": "ocr", "ocr_hard": "ocr", "speech": "speech", "speech_noisy": "speech",
                    "speech_fast": "speech"}
KEYWORDS_OF = {**{name: KEYWORDS / f"{kind}_test.txt" for name, kind in TEST_SETS.items()},
               **{name: KEYWORDS / f"{kind}.txt" for name, kind in DEVELOPMENT_SETS.items()}}
KIND_OF = {**TEST_SETS, **DEVELOPMENT_SETS}


@functools.lru_cache(maxsize=None)
def spot_set(name):
    """(found, missed, false, absent) over the (matrix, keyword) pairs of a set, at the defaults."""
    matrices, labels, truth, keywords, meta = load_set(name)
    spotter = Spotter(labels, int(meta["blank_index"]), read_keywords(KEYWORDS_OF[name]),
                      **spotter_arguments(KIND_OF[name], meta))
    found, missed, false = [], [], []
    for key, matrix in matrices.items():
        detections = spotter.spot(matrix)
        seen = {d.keyword for d in detections}
        for d in detections:
            assert 0 <= d.start_row < d.end_row <= matrix.shape[0], (key, d)
            assert 0.0 <= d.confidence <= 1.0, (key, d)
        for keyword in keywords:
            if keyword_in(truth[key], keyword):
                (found if keyword in seen else missed).append((key, keyword))
            elif keyword in seen:
                false.append((key, keyword))
    absent = len(matrices) * len(keywords) - len(found) - len(missed)
    return found, missed, false, absent


def guide_figures():
    """set -> (found, present, false) of the spotter's defaults in the guide's held-out table."""
    text = (ROOT / "docs" / "guide.md").read_text(encoding="utf-8")
    block = text.split("<!-- table: held_out -->", 1)[1].split("<!-- end -->", 1)[0]
    figures = {}
    for row in re.findall(r"^\| `(\w+)` \| ostrel-spot, defaults \|.*\((\d+)/(\d+)\) \| (\d+) \(",
                          block, re.MULTILINE):
        figures[row[0]] = tuple(int(n) for n in row[1:])
    return figures


def test_guide_reports_every_test_set_and_no_development_set():
    assert set(guide_figures()) == set(TEST_SETS)


@pytest.mark.parametrize("name", TEST_SETS)
def test_defaults_reach_the_guides_figures_on_the_test_part(name):
    found, missed, false, _ = spot_set(name)
    least_found, present, most_false = guide_figures()[name]
    assert len(found) + len(missed) == present
    assert len(found) >= least_found, missed
    assert len(false) <= most_false, false


@pytest.mark.parametrize("name", ["ocr_test", "ocr", "speech_test", "speech"])
def test_what_greedy_decoding_finds_the_search_finds_too(name):
    # On clean input a keyword the best path spells out is found; blurred or
    # noisy input may hold a greedy reading the calibrated bar rightly doubts.
    matrices, labels, truth, keywords, meta = load_set(name)
    found, _, _, _ = spot_set(name)
    skip = meta.get("word_boundary")
    greedy = set()
    for key, matrix in matrices.items():
        probs = matrix if meta["values"] == "probabilities" else np.exp(matrix)
        tokens = [labels[k] for k in best_path(probs, int(meta["blank_index"])) if labels[k] != skip]
        greedy |= {(key, k) for k, spellings in keywords.items()
                   if keyword_in(truth[key], k) and any(contains(tokens, s) for s in spellings)}
    assert greedy and greedy - set(found) == set()


def test_ocr_development_lines_every_keyword_and_nothing_else():
    found, missed, false, absent = spot_set("ocr")
    assert missed == [] and false == []
    assert len(found) >= 50 and absent >= 500  # near misses such as subtotal/totally are among them


@pytest.mark.parametrize("name", list(KEYWORDS_OF))
def test_keywords_file_spells_the_sets_keywords(name):
    _, _, _, keywords, _ = load_set(name)
    spotted = read_keywords(KEYWORDS_OF[name])
    assert [k.text for k in spotted] == list(keywords)
    if KIND_OF[name] == "speech":  # the variants are the data's, label for label
        assert [[list(s) for s in k.spellings] for k in spotted] == list(keywords.values())


def test_recommended_sets_are_the_test_part():
    assert {settings["set"] for settings in RECOMMENDED.values()} <= set(TEST_SETS)
    assert all(settings["keywords"] == KEYWORDS_OF[settings["set"]] for settings in RECOMMENDED.values())


def test_merging_leaves_one_detection_per_occurrence_of_total():
    # "The total was totally wrong": total twice (once inside totally), totally once.
    matrices, labels, _, _, meta = load_set("ocr")
    spotter = Spotter(labels, 0, ["total", "totally"], **spotter_arguments("ocr", meta))
    raw = Spotter(labels, 0, ["total", "totally"], raw=True)
    detections = spotter.spot(matrices["totally_wrong"])
    assert [d.keyword for d in detections] == ["total", "total", "totally"]
    # The second total and totally start on the same pixel: the same letters.
    assert detections[1].start_seconds == detections[2].start_seconds
    assert len(raw.spot(matrices["totally_wrong"])) > len(detections)


def test_the_shipped_command_prints_what_the_spotter_finds():
    run = subprocess.run([sys.executable, str(EXAMPLES / "spot_shipped.py"), "ocr"],
                         capture_output=True, text=True, cwd=ROOT)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.rstrip("\n").splitlines()
    *options, inputs = command_line("ocr")
    assert lines[1] == " ".join(["$ ostrel-spot", *options, "--json", inputs])
    found, missed, false, _ = spot_set(RECOMMENDED["ocr"]["set"])
    assert lines[-1].startswith(f"found {len(found)} of the {len(found) + len(missed)} keywords the truth "
                                f"holds and {len(false)} that it does not"), lines[-1]
    # One table row per detection, each naming a keyword with its place and confidence.
    rows = [line for line in lines[3:-1] if line.strip()]
    assert len(rows) >= len(found) + len(false)


def test_the_guide_is_rewritten_only_when_asked_and_never_with_rows_left_out():
    try:
        import pyctcdecode  # noqa: F401
        pytest.skip("pyctcdecode is installed: held_out.py would measure for minutes")
    except ImportError:
        pass
    guide = ROOT / "docs" / "guide.md"
    before = guide.read_bytes()
    run = subprocess.run([sys.executable, str(ROOT / "examples" / "held_out.py"), "--write"],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode != 0 and guide.read_bytes() == before
    assert run.stderr.splitlines() == [
        "pyctcdecode is not installed (pip install -r bench/requirements-guide.txt): its rows are left out of the"
        " tables",
        "held_out.py: --write would drop pyctcdecode's rows from docs/guide.md"]
