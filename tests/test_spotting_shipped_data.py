"""The recommended settings on the shipped real model output (examples/data/).

The figures asserted here are the ones docs/guide.md reports for the
recommended settings (examples/recommended_settings.py); rerun
examples/parameter_guide.py when a change moves them.
"""

import json
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
EXAMPLES = ROOT / "examples"
sys.path.insert(0, str(EXAMPLES))

from posterior_set import keyword_in, load_set  # noqa: E402
from recommended_settings import RECOMMENDED, command_line, spotter_arguments  # noqa: E402

from ostrel_spot import Spotter, read_keywords  # noqa: E402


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


@pytest.mark.parametrize("kind", list(RECOMMENDED))
def test_keywords_file_spells_the_sets_keywords(kind):
    _, labels, _, keywords, _ = load_set(RECOMMENDED[kind]["set"])
    spotted = read_keywords(RECOMMENDED[kind]["keywords"])
    assert [k.text for k in spotted] == list(keywords)


def test_ocr_every_keyword_of_the_truth_and_nothing_else():
    found, missed, false, absent = spot_set("ocr")
    assert missed == []
    assert false == []
    assert len(found) >= 50 and absent >= 500  # the near misses are in the set


def test_speech_reaches_the_recall_and_false_rate_the_guide_reports():
    found, missed, false, absent = spot_set("speech")
    recall = len(found) / (len(found) + len(missed))
    assert recall >= 0.8, missed
    assert len(false) <= 0.05 * absent, false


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
    assert lines[-1].endswith(
        f"the keyword {len(found)} were found; 0 detections where it does not"), lines[-1]
    # One table row per detection, each naming a keyword with its place and confidence.
    rows = [line for line in lines[3:-1] if line.strip()]
    assert len(rows) >= len(found)
