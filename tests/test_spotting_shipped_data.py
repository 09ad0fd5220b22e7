"""The recommended settings on the shipped real model output (examples/data/).

The figures asserted here are read from docs/guide.md, which reports them for
the recommended settings (examples/recommended_settings.py); rerun
examples/parameter_guide.py when a change moves them.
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
sys.path.insert(0, str(EXAMPLES))

from posterior_set import best_path, contains, keyword_in, load_set  # noqa: E402
from recommended_settings import RECOMMENDED, command_line, spotter_arguments  # noqa: E402

from ostrel_spot import Spotter, read_keywords  # noqa: E402


@functools.lru_cache(maxsize=None)
def spot_set(kind, name=None):
    """(found, present, false, absent) over the (matrix, keyword) pairs of a set."""
    matrices, labels, truth, keywords, meta = load_set(name or RECOMMENDED[kind]["set"])
    spotter = Spotter(labels, int(meta["blank_index"]), read_keywords(RECOMMENDED[kind]["keywords"]),
                      **spotter_arguments(kind, meta))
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
    """set -> (found, present, false) from the table under "Start here" in docs/guide.md."""
    text = (ROOT / "docs" / "guide.md").read_text(encoding="utf-8")
    block = text.split("<!-- table: recommended -->", 1)[1].split("<!-- end -->", 1)[0]
    figures = {}
    for row in re.findall(r"^\| (\w+) \|.*\((\d+)/(\d+)\) \| (\d+) \(", block, re.MULTILINE):
        figures[row[0]] = tuple(int(n) for n in row[1:])
    return figures


SETS = {"ocr": "ocr", "ocr_hard": "ocr", "speech": "speech", "speech_noisy": "speech",
        "speech_fast": "speech"}


def test_guide_reports_every_shipped_set():
    assert set(guide_figures()) == set(SETS)


@pytest.mark.parametrize("name", SETS)
def test_recommended_settings_reach_the_guides_figures(name):
    found, missed, false, _ = spot_set(SETS[name], name)
    least_found, present, most_false = guide_figures()[name]
    assert len(found) + len(missed) == present
    assert len(found) >= least_found, missed
    assert len(false) <= most_false, false


@pytest.mark.parametrize("name", SETS)
def test_what_greedy_decoding_finds_the_search_finds_too(name):
    matrices, labels, truth, keywords, meta = load_set(name)
    found, _, _, _ = spot_set(SETS[name], name)
    skip = meta.get("word_boundary")
    greedy = set()
    for key, matrix in matrices.items():
        probs = matrix if meta["values"] == "probabilities" else np.exp(matrix)
        tokens = [labels[k] for k in best_path(probs, int(meta["blank_index"])) if labels[k] != skip]
        greedy |= {(key, k) for k, spellings in keywords.items()
                   if keyword_in(truth[key], k) and any(contains(tokens, s) for s in spellings)}
    assert greedy and greedy - set(found) == set()


def test_ocr_every_keyword_of_the_truth_and_nothing_else():
    found, missed, false, absent = spot_set("ocr")
    assert missed == [] and false == []
    assert len(found) >= 50 and absent >= 500  # near misses such as subtotal/totally are among them


def test_clean_speech_reaches_80_percent_recall_at_5_percent_false_detections():
    found, missed, false, absent = spot_set("speech")
    assert len(found) >= 0.8 * (len(found) + len(missed)), missed
    assert len(false) <= 0.05 * absent, false


@pytest.mark.parametrize("kind", list(RECOMMENDED))
def test_keywords_file_spells_the_sets_keywords(kind):
    _, _, _, keywords, _ = load_set(RECOMMENDED[kind]["set"])
    spotted = read_keywords(RECOMMENDED[kind]["keywords"])
    assert [k.text for k in spotted] == list(keywords)
    if kind == "speech":  # the variants are the data's, label for label
        assert [[list(s) for s in k.spellings] for k in spotted] == list(keywords.values())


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


def test_the_shipped_command_prints_every_ocr_keyword_found():
    run = subprocess.run([sys.executable, str(EXAMPLES / "spot_shipped.py"), "ocr"],
                         capture_output=True, text=True, cwd=ROOT)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.rstrip("\n").splitlines()
    *options, inputs = command_line("ocr")
    assert lines[1] == " ".join(["$ ostrel-spot", *options, "--json", inputs])
    found, _, _, _ = spot_set("ocr")
    assert lines[-1].startswith(f"found {len(found)} of the {len(found)} keywords the truth holds "
                                "and 0 that it does not"), lines[-1]
    # One table row per detection, each naming a keyword with its place and confidence.
    rows = [line for line in lines[3:-1] if line.strip()]
    assert len(rows) >= len(found)
