"""Rows that are not probability distributions are warned of once a stream,
however many blocks they come in, and once a matrix for files."""

import subprocess
import sys
import warnings
from pathlib import Path

import numpy as np

from ostrel_spot import Spotter

from spot_planting import LABELS, planted

# Rows that sum to a half: probabilities, but not distributions.
HALVED = planted("__on__off___" * 200) / 2


def test_a_stream_warns_once_of_rows_that_are_not_distributions():
    spotter = Spotter(LABELS, 0, ["on"], input="probs")
    stream = spotter.stream()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        for start in range(0, len(HALVED), 10):
            stream.feed(HALVED[start:start + 10])
        stream.finish()
        spotter.spot(HALVED)
        spotter.spot(HALVED)
    said = [str(w.message) for w in caught]
    assert len(said) == 3, said  # the stream's once, and each matrix's
    assert said[0].startswith("stream rows 0-10: rows are not probability distributions")


def test_the_stream_command_warns_once_over_many_reads(tmp_path):
    Path(tmp_path / "labels.txt").write_text("".join(label + "\n" for label in LABELS), encoding="utf-8")
    rows = np.tile(HALVED, (50, 1)).astype("<f4")  # 120,000 rows: dozens of reads of 64 KiB
    done = subprocess.run([sys.executable, "-m", "ostrel_spot", "--stream", "--columns", str(len(LABELS)),
                           "--labels", "labels.txt", "-k", "on", "--input", "probs", "--min-confidence", "0"],
                          cwd=tmp_path, input=rows.tobytes(), capture_output=True, timeout=120)
    assert done.returncode == 0
    assert done.stderr.decode().count("\n") == 1
    assert done.stderr.decode().startswith("ostrel-spot: warning: stdin rows 0-")
