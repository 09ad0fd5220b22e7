"""What the spotter adds to the search: time, and the echo hits it merges away.

First it plants keywords at known rows in synthetic CTC output (peaky rows,
1 to 3 rows per character, blanks between, some confusable characters, noise
on every row) and counts, for every planted occurrence, the search's hits on
it and the spotter's detections of it; it checks that each occurrence is
found once with its planted rows.

Then it times `Spotter.spot` against the bare `ostrel` search on the same
matrices, interleaved, and reports the ratio as min/median/max over paired
repetitions: on the shipped sample, on a wide OCR-like matrix, and on the
shipped real output (speech and OCR, as probabilities). Last, the throughput
of two threads calling `spot()` at once against one thread, and of two
processes against one, on the shipped sets. The vector path in use is
printed first.

    python bench/bench_spot_overhead.py            # or --quick
"""

from __future__ import annotations

import argparse
import json
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np

import ostrel
from ostrel_spot import Spotter, _native, read_keywords

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "examples"))

from posterior_set import load_set  # noqa: E402
LABELS = ["_", " "] + [chr(c) for c in range(ord("a"), ord("z") + 1)]
KEYWORDS = ["light", "kitchen", "the", "garage", "open", "music"]
FILLER = ["turn", "on", "in", "please", "now", "lamp", "door", "play", "some", "and", "off", "a"]
CONFUSABLE = {"c": "k", "k": "c", "e": "i", "t": "d", "n": "m", "o": "u"}


def utterance(rng: np.random.Generator, words: int) -> tuple[np.ndarray, list[tuple[str, int, int]]]:
    """A probability matrix for random words, and the planted keywords' (keyword, start, stop) rows."""
    column = {label: k for k, label in enumerate(LABELS)}
    best: list[int] = [0] * int(rng.integers(5, 20))
    planted = []
    for i in range(words):
        word = str(rng.choice(KEYWORDS if rng.random() < 0.4 else FILLER))
        if i:
            best += [0] * int(rng.integers(0, 3)) + [column[" "]] * int(rng.integers(1, 3))
        start = None
        previous = None
        for ch in word:
            best += [0] * int(rng.integers(1 if ch == previous else 0, 3))
            if start is None:
                start = len(best)
            best += [column[ch]] * int(rng.integers(1, 4))
            previous = ch
        if word in KEYWORDS:
            planted.append((word, start, len(best)))
    best += [0] * int(rng.integers(5, 40))
    rows = len(best)
    probs = rng.dirichlet(np.full(len(LABELS), 0.3), size=rows) * rng.uniform(0.02, 0.2, (rows, 1))
    for r, k in enumerate(best):
        other = CONFUSABLE.get(LABELS[k])
        if other is not None:
            probs[r, column[other]] += rng.uniform(0.05, 0.3)
    probs[np.arange(rows), best] += 1.0 - probs.sum(axis=1)
    return probs.astype(np.float32), planted


def count_echoes(count: int, seed: int) -> None:
    rng = np.random.default_rng(seed)
    raw = Spotter(LABELS, 0, KEYWORDS, raw=True)
    merged = Spotter(LABELS, 0, KEYWORDS)
    occurrences = raw_on_true = found_once = rows_exact = 0
    true_conf: list[float] = []
    false_conf: list[float] = []
    raw_total = merged_total = 0
    for _ in range(count):
        probs, planted = utterance(rng, int(rng.integers(4, 12)))
        raw_hits, detections = raw.spot(probs), merged.spot(probs)
        raw_total += len(raw_hits)
        merged_total += len(detections)
        matched = set()
        for keyword, start, stop in planted:
            occurrences += 1
            raw_on_true += sum(1 for d in raw_hits if d.keyword == keyword and d.start_row < stop and start < d.end_row)
            mine = [d for d in detections if d.keyword == keyword and d.start_row < stop and start < d.end_row]
            found_once += len(mine) == 1
            rows_exact += len(mine) == 1 and (mine[0].start_row, mine[0].end_row) == (start, stop)
            true_conf += [d.confidence for d in mine]
            matched.update(id(d) for d in mine)
        false_conf += [d.confidence for d in detections if id(d) not in matched]
    print(f"{count} utterances, {occurrences} planted keyword occurrences")
    print(f"  search hits: {raw_total} in all, {raw_on_true} on the planted occurrences")
    print(f"  detections after merging: {merged_total}; merging removed {raw_total - merged_total} hits,"
          f" {raw_on_true - found_once} of them echoes of planted occurrences")
    print(f"  occurrences found exactly once: {found_once}/{occurrences}, with the planted rows: {rows_exact}")
    print(f"  confidence of true detections  min/median/max {np.min(true_conf):.3f}/{np.median(true_conf):.3f}"
          f"/{np.max(true_conf):.3f}")
    if false_conf:
        print(f"  confidence of other detections min/median/max {np.min(false_conf):.3f}/"
              f"{np.median(false_conf):.3f}/{np.max(false_conf):.3f} ({len(false_conf)} of them)")
    for bar in (0.3, 0.5, 0.7):
        kept_true = sum(c >= bar for c in true_conf)
        kept_false = sum(c >= bar for c in false_conf)
        print(f"  min_confidence {bar}: recall {kept_true / occurrences:.3f},"
              f" false detections {kept_false} ({kept_false / max(kept_true + kept_false, 1):.3f} of those kept)")
    assert found_once == occurrences, "a planted occurrence was not found exactly once"
    assert rows_exact >= 0.95 * occurrences, "planted rows were missed"


def paired_ratio(spot, search, repeats: int, inner: int) -> tuple[list[float], float, float]:
    # CPU time of this process: on a shared machine wall time mostly measures the neighbours.
    ratios, searches, spots = [], [], []
    for _ in range(repeats):
        t0 = time.process_time()
        for _ in range(inner):
            search()
        t1 = time.process_time()
        for _ in range(inner):
            spot()
        t2 = time.process_time()
        searches.append((t1 - t0) / inner)
        spots.append((t2 - t1) / inner)
        ratios.append(spots[-1] / searches[-1])
    return ratios, float(np.median(searches)), float(np.median(spots))


def time_overhead(name: str, labels: list[str], keywords: list[str], probs: np.ndarray, repeats: int) -> None:
    spotter = Spotter(labels, 0, keywords)
    decoder = ostrel.Ostrel(labels, 0)
    decoder.add_words(keywords)
    hits = decoder.search(probs)
    raw = Spotter(labels, 0, keywords, raw=True).spot(probs)
    assert len(raw) == sum(len(v) for v in hits.values()), "raw mode lost hits"
    inner = max(1, int(0.1 / max(1e-4, _once(lambda: spotter.spot(probs)))))
    ratios, search_s, spot_s = paired_ratio(lambda: spotter.spot(probs), lambda: decoder.search(probs), repeats, inner)
    print(f"{name}: {probs.shape[0]} rows x {probs.shape[1]} columns, {len(raw)} search hits")
    print(f"  search {search_s * 1e3:.3f} ms, spot {spot_s * 1e3:.3f} ms (medians);"
          f" spot/search min/median/max {min(ratios):.2f}/{np.median(ratios):.2f}/{max(ratios):.2f}")


def shipped_set(name: str) -> tuple[Spotter, ostrel.Ostrel, list[np.ndarray]]:
    """A shipped set as probabilities, its keywords file's spotter and the bare search with the same spellings."""
    matrices, labels, _, _, meta = load_set(name)
    keywords = read_keywords(HERE.parent / "examples" / "keywords" / ("ocr.txt" if name.startswith("ocr") else "speech.txt"))
    spotter = Spotter(labels, int(meta["blank_index"]), keywords)
    decoder = ostrel.Ostrel(spotter.vocabulary.decoder_alphabet, spotter.vocabulary.blank_index)
    decoder.add_words([spotter.vocabulary.encode(t) for k in spotter.keywords for t in k.spellings])
    probs = [np.ascontiguousarray(m if meta["values"] == "probabilities" else np.exp(m), dtype=np.float32)
             for m in matrices.values()]
    return spotter, decoder, probs


def time_shipped(name: str, repeats: int) -> None:
    spotter, decoder, probs = shipped_set(name)
    ratios, search_s, spot_s = paired_ratio(lambda: [spotter.spot(p) for p in probs],
                                            lambda: [decoder.search(p) for p in probs], repeats, 1)
    rows = sum(len(p) for p in probs)
    print(f"shipped {name}: {len(probs)} matrices, {rows} rows x {probs[0].shape[1]} columns, as probabilities")
    print(f"  search {search_s * 1e3:.2f} ms, spot {spot_s * 1e3:.2f} ms (medians);"
          f" spot/search min/median/max {min(ratios):.2f}/{np.median(ratios):.2f}/{max(ratios):.2f}")


PROCESS = """
import sys, time
sys.path.insert(0, {here!r})
import bench_spot_overhead as b
spotter, _, probs = b.shipped_set({name!r})
start = time.perf_counter()
for _ in range({rounds}):
    for p in probs:
        spotter.spot(p)
print(time.perf_counter() - start)
"""


def time_threads(name: str, repeats: int, rounds: int) -> None:
    """Throughput of two at once against one: threads in this process, and processes."""
    spotter, _, probs = shipped_set(name)

    def work() -> None:
        for _ in range(rounds):
            for p in probs:
                spotter.spot(p)

    threads, processes = [], []
    code = PROCESS.format(here=str(HERE), name=name, rounds=rounds)
    for _ in range(repeats):
        start = time.perf_counter()
        work()
        one = time.perf_counter() - start
        pair = [threading.Thread(target=work) for _ in range(2)]
        start = time.perf_counter()
        for t in pair:
            t.start()
        for t in pair:
            t.join()
        threads.append(2 * one / (time.perf_counter() - start))
        # Each process times its own spotting, start-up left out.
        alone = float(subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                                     check=True).stdout)
        both = [subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
                for _ in range(2)]
        processes.append(2 * alone / max(float(p.communicate()[0]) for p in both))

    def spread(v: list[float]) -> str:
        return f"{min(v):.2f}/{np.median(v):.2f}/{max(v):.2f}"

    print(f"  {name}: two threads spot {spread(threads)} times one thread's throughput;"
          f" two processes {spread(processes)} times one process's")


def _once(f) -> float:
    t = time.process_time()
    f()
    return time.process_time() - t


def main() -> None:
    parser = argparse.ArgumentParser(description="Time the spotter against the search; count merged echoes.")
    parser.add_argument("--quick", action="store_true", help="fewer utterances and repetitions")
    args = parser.parse_args()
    print(f"vector path: {_native.vector_path()}")
    count_echoes(50 if args.quick else 400, seed=11)
    repeats = 5 if args.quick else 21

    sample = np.load(HERE.parent / "examples" / "sample_probs.npy")
    alphabet = json.loads((HERE.parent / "examples" / "sample_alphabet.json").read_text(encoding="utf-8"))
    time_overhead("shipped sample", alphabet, ["ostrel", "kitchen", "light", "turn on", "the"], sample, repeats)

    rng = np.random.default_rng(3)
    probs, _ = utterance(rng, 40)
    time_overhead("planted, 40 words", LABELS, KEYWORDS, probs, repeats)

    # OCR-like: 6,625 classes, the blank first; the planted utterance in
    # the first 28 columns and noise spread over the rest.
    wide_labels = LABELS + [chr(0x4E00 + i) for i in range(6625 - len(LABELS))]
    wide = np.full((probs.shape[0], len(wide_labels)), 1e-6, dtype=np.float32)
    wide[:, : len(LABELS)] = probs
    wide /= wide.sum(axis=1, keepdims=True)
    time_overhead("planted, 6,625 columns", wide_labels, KEYWORDS, wide, repeats)

    for name in ("speech", "ocr"):
        time_shipped(name, repeats)
    print("throughput of two at once, wall time")
    for name in ("speech", "ocr"):
        time_threads(name, 3 if args.quick else 7, 4 if args.quick else 12)


if __name__ == "__main__":
    main()
