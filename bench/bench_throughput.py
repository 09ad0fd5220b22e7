"""Throughput of ostrel_spot over many matrix files, in 1 and in 2 processes.

The shipped model output (examples/data) is written out as one .npy file per
text line or utterance, each set several times over, and so are long synthetic
matrices (50,000 rows of letters from bench_search.py, one per file); then
``Spotter(labels, blank, keywords).spot_files(paths, jobs=N)`` runs over all
of them with N = 1 (in this process) and N = 2 (a pool of two fresh worker
processes, their start included). The runs alternate; the table gives
matrices and rows per second (median) and the time of 1 process over that of
2, min/median/max. The detections of both runs must be equal, and each
workload must find keywords.

    python bench/bench_throughput.py            # 10 copies of each set, 5 repetitions
    python bench/bench_throughput.py --quick    # 2 copies, 2 repetitions
"""

from __future__ import annotations

import argparse
import json
import statistics
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

from ostrel_spot import Keyword, Spotter

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "examples"))
from posterior_set import load_set  # noqa: E402

# The sets of each workload, and the search settings that suit the model.
WORKLOADS = {
    "OCR lines": (("ocr", "ocr_hard"), {"min_keyword_score": 0.1}),
    "speech commands": (("speech", "speech_noisy", "speech_fast"), {"min_keyword_score": 0.01}),
    "long letters": ((), {"min_keyword_score": 0.1}),
}
LONG_ROWS = 50_000  # rows of each matrix of "long letters"


def write_long_files(directory: Path, copies: int):
    """Writes copies long synthetic matrices; returns (spotter args, paths, rows)."""
    sys.path.insert(0, str(ROOT / "bench"))
    import bench_search

    case = bench_search.latin_case(False, rows=LONG_ROWS, name="long letters")
    paths = []
    for copy in range(copies):
        path = directory / f"long-{copy}.npy"
        np.save(path, case.probs)
        paths.append(str(path))
    return (case.alphabet, 0, case.keywords), paths, LONG_ROWS * copies


def write_files(directory: Path, sets: tuple[str, ...], copies: int):
    """Writes each matrix of the sets copies times; returns (spotter args, paths, rows)."""
    if not sets:
        return write_long_files(directory, copies)
    paths, rows = [], 0
    for name in sets:
        matrices, labels, _, keywords, meta = load_set(name)
        for copy in range(copies):
            for key, matrix in matrices.items():
                path = directory / f"{name}-{copy}-{key}.npy"
                np.save(path, matrix)
                paths.append(str(path))
                rows += matrix.shape[0]
    spelled = [Keyword(word, tuple(tuple(s) for s in spellings))
               for word, spellings in keywords.items()]
    return (labels, meta["blank_index"], spelled), paths, rows


def wall(run) -> tuple[float, object]:
    # Wall time: the pool's whole point is to use a second core.
    start = time.perf_counter()
    result = run()
    return time.perf_counter() - start, result


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="few files and repetitions")
    parser.add_argument("--copies", type=int,
                        help="copies of each set (default 10, 2 with --quick)")
    parser.add_argument("--repeats", type=int, help="repetitions (default 5, 2 with --quick)")
    parser.add_argument("--json", metavar="FILE", help="also write the figures to FILE")
    args = parser.parse_args()
    copies = args.copies or (2 if args.quick else 10)
    repeats = args.repeats or (2 if args.quick else 5)

    out = []
    with tempfile.TemporaryDirectory() as tmp:
        for workload, (sets, params) in WORKLOADS.items():
            folder = Path(tmp) / workload.replace(" ", "-")
            folder.mkdir()
            (labels, blank, keywords), paths, rows = write_files(folder, sets, copies)
            spotter = Spotter(labels, blank, keywords, **params)
            reference = spotter.spot_files(paths, jobs=1)  # warm-up and the answer to match
            found = sum(len(d) for d in reference.values())
            assert found, f"{workload}: no detection at all"
            # What starting the pool costs: two files, one for each worker.
            pool_start = min(wall(lambda: spotter.spot_files(paths[:2], jobs=2))[0]
                             for _ in range(3))
            times: dict[int, list[float]] = {1: [], 2: []}
            for rep in range(repeats):
                for jobs in ((1, 2) if rep % 2 == 0 else (2, 1)):
                    seconds, result = wall(lambda: spotter.spot_files(paths, jobs=jobs))
                    assert result == reference, f"{workload}: jobs={jobs} answers differently"
                    times[jobs].append(seconds)
            speedups = sorted(a / b for a, b in zip(times[1], times[2]))
            entry = {"workload": workload, "files": len(paths), "rows": rows,
                     "detections": found, "pool_start_s": pool_start,
                     "per_second": {j: [len(paths) / statistics.median(t),
                                        rows / statistics.median(t)] for j, t in times.items()},
                     "seconds": {j: sorted(t) for j, t in times.items()},
                     "speedup": [speedups[0], statistics.median(speedups), speedups[-1]]}
            out.append(entry)
            print(f"[{workload}] {len(paths)} files, {rows} rows, {found} detections; "
                  f"both runs agree; a pool of 2 on 2 files takes {pool_start:.2f} s", flush=True)

    print(f"\nwall time, median of {repeats} alternating repetitions; "
          "speedup = time with 1 process / time with 2, per repetition")
    fmt = "{:<16} {:>6} {:>8} {:>14} {:>14} {:>14} {:>14} {:>16}"
    print(fmt.format("workload", "files", "rows", "files/s, 1", "rows/s, 1", "files/s, 2",
                     "rows/s, 2", "speedup min/med/max"))
    for e in out:
        one, two = e["per_second"][1], e["per_second"][2]
        print(fmt.format(e["workload"], e["files"], e["rows"], f"{one[0]:.0f}", f"{one[1]:.0f}",
                         f"{two[0]:.0f}", f"{two[1]:.0f}",
                         "/".join(f"{s:.2f}" for s in e["speedup"])))
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump({"repeats": repeats, "copies": copies, "workloads": out}, f, indent=1)


if __name__ == "__main__":
    main()
