"""ostrel-spot --stream says once that rows are not probability
distributions, however many reads of standard input they come in."""

import subprocess
import sys
from pathlib import Path

import numpy as np

from spot_planting import LABELS, planted

# Rows that sum to a half: probabilities, but not distributions.
HALVED = planted("__on__off___" * 200) / 2


def test_the_stream_command_warns_once_over_many_reads(tmp_path):
    Path(tmp_path / "labels.txt").write_text("".join(label + "\n" for label in LABELS), encoding="utf-8")
    rows = np.tile(HALVED, (50, 1)).astype("<f4")  # 120,000 rows: dozens of reads of 64 KiB
    done = subprocess.run([sys.executable, "-m", "ostrel_spot", "--stream", "--columns", str(len(LABELS)),
                           "--labels", "labels.txt", "-k", "on", "--input", "probs", "--min-confidence", "0"],
                          cwd=tmp_path, input=rows.tobytes(), capture_output=True, timeout=120)
    assert done.returncode == 0
    assert done.stderr.decode().count("\n") == 1
    assert done.stderr.decode().startswith("ostrel-spot: warning: stdin rows 0-")
