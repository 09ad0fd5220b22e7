"""Streams: what they cost against spot(), how soon a detection comes, and memory.

On the test part of the shipped real model output (examples/data/), with
the spotter's defaults:

- cost: every matrix fed N rows at a time (10 by default, 200 ms of speech)
  against spot() on it whole, as CPU-time ratios over interleaved
  repetitions, min/median/max; every stream must return exactly spot()'s
  detections;
- delay: for each detection, the rows between its end_row and the end of the
  feed that returns it, min/median/max: each command streamed on its own
  (ended by finish() when it ends); each command followed by a pause of
  PAUSE_SECONDS made of the set's own silence (the rows the blank leads at
  the start and end of its commands), fed on and never finished: every
  detection, those the pause follows directly (the blank leads every row of
  the command after them), and the others counted from the end of the
  command's words (its last row the blank does not lead); and all commands
  one after another as one recording;
- memory: a stream fed an hour of rows (the speech set played over and over),
  its resident memory after the first minute and at the end;
- Ctrl-C: the time from SIGINT to KeyboardInterrupt in a long spot() and a
  long feed.

The vector path of the row kernels is printed first: figures differ between
machines with and without AVX-512.

    python bench/bench_stream.py            # or --quick
"""

from __future__ import annotations

import argparse
import json
import resource
import statistics
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "examples"))

from posterior_set import load_set  # noqa: E402

from ostrel_spot import Detection, Spotter, _native, read_keywords  # noqa: E402

KEYWORDS = HERE.parent / "examples" / "keywords"
PAUSE_SECONDS = 5.0


def spread(values: list[float]) -> str:
    return f"{min(values):.2f}/{statistics.median(values):.2f}/{max(values):.2f}"


def spotter_for(name: str, **settings: object) -> tuple[Spotter, list[np.ndarray], float]:
    matrices, labels, _, _, meta = load_set(name)
    keywords = read_keywords(KEYWORDS / ("ocr_test.txt" if name.startswith("ocr") else "speech_test.txt"))
    probs = [np.ascontiguousarray(m if meta["values"] == "probabilities" else np.exp(m), dtype=np.float32)
             for m in matrices.values()]
    frame = float(meta.get("frame_seconds", meta.get("frame_pixels", 1)))
    return Spotter(labels, int(meta["blank_index"]), keywords, **settings), probs, frame


def streamed(spotter: Spotter, matrix: np.ndarray, size: int) -> list:
    stream = spotter.stream()
    found = []
    for at in range(0, len(matrix), size):
        found += stream.feed(matrix[at:at + size])
    return found + stream.finish()


def order(d) -> tuple:
    return (d.start_row, d.end_row, d.keyword)


def cost(name: str, size: int, repeats: int) -> None:
    spotter, probs, _ = spotter_for(name)
    for m in probs:
        assert sorted(streamed(spotter, m, size), key=order) == spotter.spot(m), "a stream differs from spot()"
    ratios = []
    for rep in range(repeats):
        jobs = [lambda: [spotter.spot(m) for m in probs], lambda: [streamed(spotter, m, size) for m in probs]]
        times = [0.0, 0.0]
        for j in ([0, 1] if rep % 2 == 0 else [1, 0]):
            t = time.process_time()
            jobs[j]()
            times[j] = time.process_time() - t
        ratios.append(times[1] / times[0])
    rows = sum(len(m) for m in probs)
    print(f"  {name}: {len(probs)} matrices, {rows} rows; stream of {size} rows a feed / spot() "
          f"min/median/max {spread(ratios)}")


def silence(probs: list[np.ndarray], blank: int, rows: int) -> np.ndarray:
    """`rows` rows of the model's own silence: the rows the blank leads at the
    start and the end of each command, one after another (repeated if short)."""
    pieces = []
    for m in probs:
        led = np.flatnonzero(m.argmax(axis=1) != blank)
        if len(led):
            pieces += [m[:led[0]], m[led[-1] + 1:]]
    quiet = np.concatenate(pieces)
    return np.concatenate([quiet] * (rows // len(quiet) + 1))[:rows]


def fed(spotter: Spotter, matrix: np.ndarray, size: int) -> list[tuple[int, Detection]]:
    """Each detection with the rows seen when a feed returned it (-1: finish())."""
    stream = spotter.stream()
    found = []
    for at in range(0, len(matrix), size):
        found += [(stream.rows_seen, d) for d in stream.feed(matrix[at:at + size])]
    return found + [(-1, d) for d in stream.finish()]


def show(name: str, what: str, delays: list[int], frame: float, at_finish: int = 0) -> None:
    more = f"; {at_finish} more only at finish()" if at_finish else ""
    if not delays:
        print(f"  {name}, {what}: none{more}")
        return
    low, middle, high = min(delays), statistics.median(delays), max(delays)
    print(f"  {name}, {what}: {len(delays)} detections, delay in rows min/median/max {low}/{middle:g}/{high} "
          f"({low * frame:.2f}/{middle * frame:.2f}/{high * frame:.2f} s){more}")


def delays(name: str, size: int) -> None:
    spotter, probs, frame = spotter_for(name)
    blank = spotter.vocabulary.blank_index
    each = [(seen if seen >= 0 else len(m)) - d.end_row for m in probs for seen, d in fed(spotter, m, size)]
    show(name, "each command on its own, ended by finish()", each, frame)

    pause = silence(probs, blank, round(PAUSE_SECONDS / frame))
    paused: list[int] = []
    before_pause: list[int] = []
    after_words: list[int] = []
    at_finish = 0
    for m in probs:
        then_quiet = np.concatenate([m, pause])
        found = fed(spotter, then_quiet, size)
        assert sorted((d for _, d in found), key=order) == spotter.spot(then_quiet), "a stream differs from spot()"
        at_finish += sum(seen < 0 for seen, _ in found)
        words_end = int(np.flatnonzero(m.argmax(axis=1) != blank)[-1]) + 1
        for seen, d in found:
            if seen >= 0:
                paused.append(seen - d.end_row)
                (before_pause if d.end_row >= words_end else after_words).append(seen - max(d.end_row, words_end))
    show(name, f"each command then {PAUSE_SECONDS:g} s of its silence", paused, frame, at_finish)
    show(name, "  those the pause follows directly", before_pause, frame)
    show(name, "  the others, from the end of the words after them", after_words, frame)

    joined = fed(spotter, np.concatenate(probs), size)
    show(name, "all commands as one recording", [seen - d.end_row for seen, d in joined if seen >= 0], frame,
         sum(seen < 0 for seen, _ in joined))


def resident_mb() -> float:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * resource.getpagesize() / 2**20


def memory(minutes: int, size: int) -> None:
    spotter, probs, frame = spotter_for("speech_test")
    recording = np.concatenate(probs)
    per_minute = int(round(60 / frame))
    stream = spotter.stream()
    fed = found = 0
    marks = {}
    while fed < minutes * per_minute:
        for at in range(0, len(recording), size):
            found += len(stream.feed(recording[at:at + size]))
            fed += min(size, len(recording) - at)
            for minute in (1, minutes // 2, minutes):
                if minute not in marks and fed >= minute * per_minute:
                    marks[minute] = resident_mb()
    found += len(stream.finish())
    print(f"  {fed} rows ({fed * frame / 60:.0f} minutes of 20 ms rows), {found} detections returned")
    print("  resident memory, MB: " + ", ".join(f"after {m} min {mb:.1f}" for m, mb in sorted(marks.items())))
    print(f"  growth after the first minute: {marks[minutes] - marks[1]:.2f} MB")


CHILD = textwrap.dedent(
    """
    import json, os, signal, subprocess, sys, time
    import numpy as np
    from ostrel_spot import Spotter
    what = sys.argv[1]
    labels = ["_", "a"] + [f"<{k}>" for k in range(62)]
    probs = np.zeros((3_000_000, len(labels)), np.float32)
    probs[0::2, 0] = 1.0
    probs[1::2, 1] = 1.0
    spotter = Spotter(labels, 0, ["a"])
    stream = spotter.stream()
    stream.feed(probs[:2])
    seen = []
    signal.signal(signal.SIGINT, lambda *a: (seen.append(time.monotonic()), signal.default_int_handler(*a)))
    subprocess.Popen(["sh", "-c", f"sleep 0.3 && kill -INT {os.getpid()}"])
    try:
        stream.feed(probs[2:]) if what == "feed" else spotter.spot(probs)
    except KeyboardInterrupt:
        print(json.dumps(time.monotonic() - seen[0]))
    """
)


def interrupt(repeats: int) -> None:
    for what in ("spot", "feed"):
        took = []
        for _ in range(repeats):
            run = subprocess.run([sys.executable, "-c", CHILD, what], capture_output=True, text=True, check=True)
            took.append(json.loads(run.stdout) * 1e3)
        print(f"  {what}(): SIGINT handled to KeyboardInterrupt, ms, min/median/max {spread(took)}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--quick", action="store_true", help="fewer repetitions, ten minutes of rows")
    parser.add_argument("--rows", type=int, default=10, help="rows a feed (default 10)")
    args = parser.parse_args()
    repeats = 3 if args.quick else 11
    print(f"vector path: {_native.vector_path()}")
    print("cost, CPU time")
    for name in ("speech_test", "speech_test_noisy", "ocr_test"):
        cost(name, args.rows, repeats)
    print(f"delay, {args.rows} rows a feed")
    for name in ("speech_test", "speech_test_noisy", "speech_test_fast"):
        delays(name, args.rows)
    print("memory of one stream")
    memory(10 if args.quick else 60, args.rows)
    print("Ctrl-C")
    interrupt(3 if args.quick else 7)


if __name__ == "__main__":
    main()
