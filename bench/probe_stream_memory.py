"""The resident memory of ``ostrel-spot --stream`` over a long stream, sped up.

Feeds the command the test part of the shipped speech (examples/data/) over
and over, as fast as it reads it, a few rows a write (--rows-a-write), and
samples its resident memory; each sample is shown with the hours of 20 ms
rows fed by then. --rows says what the rows are: the shipped
log-probabilities, their probabilities, or probabilities scaled by 1.2 (rows
that are not distributions, which the command warns of once).

    python bench/probe_stream_memory.py --seconds 120 --rows off
"""

from __future__ import annotations

import argparse
import shutil
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "examples"))

from posterior_set import load_set  # noqa: E402

FRAME_SECONDS = 0.02


def rows_of(kind: str) -> np.ndarray:
    matrices, _, _, _, _ = load_set("speech_test")
    rows = np.concatenate(list(matrices.values())).astype(np.float32)
    if kind == "probs":
        return np.exp(rows).astype(np.float32)
    if kind == "off":
        return np.minimum(np.exp(rows) * 1.2, 1.0).astype(np.float32)
    return rows


def resident_kib(pid: int) -> int:
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--rows", choices=["log-probs", "probs", "off"], default="log-probs")
    parser.add_argument("--rows-a-write", type=int, default=5)
    parser.add_argument("--samples", type=int, default=12)
    args = parser.parse_args()
    rows = rows_of(args.rows)
    command = shutil.which("ostrel-spot") or str(Path(sys.executable).parent / "ostrel-spot")
    data = ROOT / "examples" / "data"
    process = subprocess.Popen(
        [command, "--stream", "--columns", str(rows.shape[1]), "--labels", str(data / "speech_labels.txt"),
         "--blank", "190", "--keywords", str(ROOT / "examples" / "keywords" / "speech_test.txt")],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    fed = [0]
    lines = {"stdout": 0, "stderr": 0}

    def count(stream: object, name: str) -> None:
        for _ in stream:  # type: ignore[attr-defined]
            lines[name] += 1

    def feed() -> None:
        step = args.rows_a_write
        blocks = [rows[i:i + step].tobytes() for i in range(0, len(rows), step)]
        assert process.stdin is not None
        try:
            while True:
                for block in blocks:
                    process.stdin.write(block)
                    process.stdin.flush()
                    fed[0] += step
        except (BrokenPipeError, ValueError):
            pass

    threading.Thread(target=count, args=(process.stdout, "stdout"), daemon=True).start()
    threading.Thread(target=count, args=(process.stderr, "stderr"), daemon=True).start()
    threading.Thread(target=feed, daemon=True).start()
    start = time.monotonic()
    print(f"{'seconds':>8} {'stream hours':>13} {'resident KiB':>13}")
    for k in range(1, args.samples + 1):
        time.sleep(max(start + k * args.seconds / args.samples - time.monotonic(), 0.0))
        hours = fed[0] * FRAME_SECONDS / 3600
        print(f"{time.monotonic() - start:8.1f} {hours:13.1f} {resident_kib(process.pid):13d}", flush=True)
    process.kill()
    process.wait()
    print(f"detections printed: {lines['stdout']}; lines on stderr: {lines['stderr']}")


if __name__ == "__main__":
    main()
