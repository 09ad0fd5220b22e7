"""Benchmark of Ostrel.search on synthetic CTC output.

Each case builds a seeded, CTC-like probability matrix (blank-dominated peaky
rows, keyword characters held for 1..3 rows, noise elsewhere), plants a number
of keywords in it and then reports:

* the search time as a ratio to ``probs.argmax(axis=1)`` on the same array
  (the cheapest full pass over the matrix); both are repeated, interleaved,
  and the ratio of each repetition's pair is reported as min/median/max,
* the peak RSS growth of the search, measured in a fresh subprocess, next to
  the size of the array.

Timing never fails the run, but the results are checked: every planted
keyword must be reported at the pooled frame of its last character and with
that run's end row, every hit must sit on a run boundary, and repeated
searches must return identical results.

    python bench/bench_search.py            # full sizes
    python bench/bench_search.py --quick    # small sizes, a few seconds
"""

from __future__ import annotations

import argparse
import gc
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field

import numpy as np

import ostrel

BLANK = 0  # column of the CTC blank in every case

# Highest blank probability of a row. A finished keyword gains score on a later
# frame whose blank plus its last character (floored at min_clip when it passes
# top_n) exceed 1.0, and max_gap then moves the hit onto that frame. So that
# each planted keyword has one right answer, the two frames after it keep its
# last character among the row's smallest values (see lay_out_rows).
MAX_BLANK_PEAK = 0.995


@dataclass
class Case:
    name: str
    rows: int
    alphabet: list[str]
    keywords: list[str]
    probs: np.ndarray = field(repr=False)
    # One (keyword, pooled frame of its last character, end row) per planted copy.
    planted: list[tuple[str, int, int]]
    pooled_frames: int
    boundaries: np.ndarray = field(repr=False)


# ---------------------------------------------------------------------------
# Data generation
# ---------------------------------------------------------------------------


def make_keywords(rng: np.random.Generator, symbols: list[str], count: int,
                  min_len: int = 2, max_len: int = 8) -> list[str]:
    """Distinct keywords of min_len..max_len symbols, many sharing prefixes."""
    stems = ["".join(rng.choice(symbols, size=int(rng.integers(1, 4))))
             for _ in range(max(4, count // 6))]
    words: set[str] = set()
    ordered: list[str] = []
    while len(ordered) < count:
        roll = rng.random()
        if roll < 0.6:
            base = stems[int(rng.integers(len(stems)))]
        elif roll < 0.8 and ordered:
            base = ordered[int(rng.integers(len(ordered)))]  # extend a keyword
        else:
            base = ""
        length = int(rng.integers(min_len, max_len + 1))
        if len(base) >= length:
            base = base[: length - 1]
        word = base + "".join(rng.choice(symbols, size=length - len(base)))
        if word not in words:
            words.add(word)
            ordered.append(word)
    return ordered


def lay_out_rows(rng: np.random.Generator, rows: int, keywords: list[str],
                 column_of: dict[str, int], symbol_columns: np.ndarray,
                 noise_rows: tuple[int, int]):
    """Chooses every row's most probable column.

    Returns the label of each row, the column to keep small in each row (-1
    for none) and the planted copies as (keyword, first row after its last
    character). Keywords are planted in a shuffled cycle so a keyword never
    comes back soon after itself.
    """
    labels = np.empty(rows, dtype=np.int64)
    quiet = np.full(rows, -1, dtype=np.int64)
    planted: list[tuple[str, int]] = []
    order = list(rng.permutation(len(keywords)))
    pos = 0

    def emit(column: int, n: int, quiet_column: int = -1) -> None:
        nonlocal pos
        n = min(n, rows - pos)
        labels[pos:pos + n] = column
        quiet[pos:pos + n] = quiet_column
        pos += n

    def noise(n: int) -> None:
        # Filler speech: blank runs and short runs of random symbols,
        # ending in a blank run.
        stop = min(rows, pos + n)
        while pos < stop:
            emit(int(rng.choice(symbol_columns)), min(int(rng.integers(1, 4)), stop - pos))
            emit(BLANK, min(int(rng.integers(1, 7)), stop - pos))

    while True:
        noise(int(rng.integers(*noise_rows)))
        if not order:
            order = list(rng.permutation(len(keywords)))
        word = keywords[order.pop()]
        columns = [column_of[ch] for ch in word]
        # Worst case: 3 blanks, 3 rows per symbol plus 2 blanks between,
        # 4 separator blanks and one filler row.
        if pos + 3 + 5 * len(columns) + 5 > rows:
            break
        emit(BLANK, int(rng.integers(1, 4)))
        for i, col in enumerate(columns):
            if i:
                # A repeated symbol needs a blank between its two runs.
                low = 1 if col == columns[i - 1] else 0
                emit(BLANK, int(rng.integers(low, 3)))
            emit(col, int(rng.integers(1, 4)))
        planted.append((word, pos))
        # Separator: a blank run and one filler row, on which the last
        # symbol is kept small, so the hit stays on the last symbol's frame.
        last = columns[-1]
        emit(BLANK, int(rng.integers(1, 5)), last)
        filler = int(rng.choice(symbol_columns[symbol_columns != last]))
        emit(filler, 1, last)
    noise(rows - pos)
    return labels, quiet, planted


def fill_probs(rng: np.random.Generator, labels: np.ndarray, quiet: np.ndarray,
               columns: int) -> np.ndarray:
    """Peaky softmax-like rows whose argmax is the row's label."""
    rows = labels.size
    idx = np.arange(rows)
    is_blank = labels == BLANK
    peak = np.where(is_blank,
                    rng.uniform(0.6, MAX_BLANK_PEAK, rows),
                    rng.uniform(0.5, 0.97, rows)).astype(np.float32)
    rest = 1.0 - peak
    # One or two confusable columns take most of what the peak leaves ...
    confusable_share = rng.uniform(0.3, 0.8, rows).astype(np.float32)
    conf_a = rng.integers(0, columns, rows)
    conf_b = rng.integers(0, columns, rows)
    split = rng.uniform(0.5, 1.0, rows).astype(np.float32)
    # ... and the remainder is spread thinly over every column.
    probs = rng.standard_exponential((rows, columns), dtype=np.float32)
    probs *= (rest * (1.0 - confusable_share) / probs.sum(axis=1))[:, None]
    probs[idx, conf_a] += rest * confusable_share * split
    probs[idx, conf_b] += rest * confusable_share * (1.0 - split)
    probs[idx, labels] = peak
    probs /= probs.sum(axis=1, keepdims=True)
    # Keep the chosen column small: swap it with the row's smallest entry.
    q = np.flatnonzero(quiet >= 0)
    if q.size:
        sub = probs[q]
        small = sub.argmin(axis=1)
        cols = quiet[q]
        a = sub[np.arange(q.size), cols].copy()
        sub[np.arange(q.size), cols] = sub[np.arange(q.size), small]
        sub[np.arange(q.size), small] = a
        probs[q] = sub
    assert np.array_equal(probs.argmax(axis=1), labels), "a row's peak is not its label"
    return probs


def runs_of(labels: np.ndarray) -> np.ndarray:
    """Run boundaries of the rows' best symbols: run i is rows b[i]..b[i+1]-1."""
    change = np.flatnonzero(labels[1:] != labels[:-1]) + 1
    return np.concatenate(([0], change, [labels.size]))


def build_case(name: str, rows: int, alphabet: list[str], n_keywords: int, seed: int,
               noise_rows: tuple[int, int], keyword_symbols: list[str] | None = None) -> Case:
    rng = np.random.default_rng(seed)
    symbols = keyword_symbols or alphabet[1:]
    column_of = {ch: k for k, ch in enumerate(alphabet)}
    symbol_columns = np.arange(1, len(alphabet))
    keywords = make_keywords(rng, symbols, n_keywords)
    labels, quiet, planted_rows = lay_out_rows(rng, rows, keywords, column_of,
                                               symbol_columns, noise_rows)
    probs = fill_probs(rng, labels, quiet, len(alphabet))
    boundaries = runs_of(labels)
    # The pooled frame of a planted keyword is the run that its end row closes.
    frame_of_end = {int(b): i - 1 for i, b in enumerate(boundaries) if i}
    planted = [(w, frame_of_end[end], end) for w, end in planted_rows]
    return Case(name, rows, alphabet, keywords, probs, planted,
                pooled_frames=boundaries.size - 1, boundaries=boundaries)


def cjk_case(quick: bool) -> Case:
    alphabet = ["_"] + [chr(0x4E00 + k) for k in range(6624)]
    rows, n_kw = (600, 200) if quick else (4000, 1000)
    return build_case("a: CJK-like", rows, alphabet, n_kw, seed=1, noise_rows=(10, 40))


def latin_case(quick: bool) -> Case:
    alphabet = ["_"] + list("abcdefghijklmnopqrstuvwxyz '-.,")
    assert len(alphabet) == 32
    rows, n_kw = (10_000, 100) if quick else (100_000, 100)
    return build_case("b: letters", rows, alphabet, n_kw, seed=2, noise_rows=(10, 40),
                      keyword_symbols=alphabet[1:27])


# ---------------------------------------------------------------------------
# Search, checks, timing
# ---------------------------------------------------------------------------


def make_decoder(alphabet: list[str], keywords: list[str]) -> ostrel.Ostrel:
    decoder = ostrel.Ostrel(alphabet, BLANK)
    decoder.add_words(keywords)
    return decoder


def check_result(case: Case, result: dict) -> tuple[int, int]:
    """Checks a search result; returns (hit records, planted copies found)."""
    keywords = set(case.keywords)
    records = 0
    for word, hits in result.items():
        assert word in keywords, f"hit for {word!r}, which is no keyword"
        assert hits, f"empty hit list for {word!r}"
        steps = [h["timestep"] for h in hits]
        assert steps == sorted(steps), f"hits of {word!r} out of order"
        for h in hits:
            assert list(h) == ["end", "score", "timestep"], h
            t = int(h["timestep"])
            assert t == h["timestep"] and 0 <= t < case.pooled_frames, h
            assert h["end"] == case.boundaries[t + 1], (
                f"{word!r} at frame {t}: end {h['end']} is not the end of that run "
                f"({case.boundaries[t + 1]})")
            assert h["score"] >= 1e-4 * (1 - 1e-6), h
        records += len(hits)
    missing = []
    for word, frame, end in case.planted:
        hits = result.get(word, [])
        if not any(h["timestep"] == frame and h["end"] == end for h in hits):
            missing.append((word, frame, end, hits[:5]))
    assert not missing, (f"{len(missing)} of {len(case.planted)} planted keywords not "
                         f"found where planted, e.g. {missing[:3]}")
    return records, len(case.planted) - len(missing)


def time_case(case: Case, repeats: int) -> dict:
    decoder = make_decoder(case.alphabet, case.keywords)
    probs = case.probs
    reference = decoder.search(probs)  # also the warm-up
    probs.argmax(axis=1)
    search_times, argmax_times = [], []
    for rep in range(repeats):
        # Alternate which one goes first so drift hits both alike.
        for which in ((0, 1) if rep % 2 == 0 else (1, 0)):
            start = time.perf_counter()
            if which == 0:
                result = decoder.search(probs)
                search_times.append(time.perf_counter() - start)
                assert result == reference, "two searches of one matrix differ"
            else:
                probs.argmax(axis=1)
                argmax_times.append(time.perf_counter() - start)
    # A fresh decoder with the same keywords must agree as well.
    assert make_decoder(case.alphabet, case.keywords).search(probs) == reference, \
        "a second decoder gives a different result"
    records, found = check_result(case, reference)
    # Each repetition pairs one search with the argmax timed right beside it.
    ratios = sorted(s / a for s, a in zip(search_times, argmax_times))
    return {"search_s": statistics.median(search_times),
            "argmax_s": statistics.median(argmax_times),
            "ratios": (ratios[0], statistics.median(ratios), ratios[-1]),
            "records": records, "keywords_hit": len(reference), "found": found}


# Peak memory: a fresh interpreter loads the matrix, resets its RSS high-water
# mark and reports how far the search lifts it above the RSS before the call.

def _status_kb(key: str) -> int:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise KeyError(key)


def memory_child(probs_path: str, meta_path: str) -> None:
    with open(meta_path, encoding="utf-8") as f:
        meta = json.load(f)
    probs = np.load(probs_path)
    decoder = make_decoder(meta["alphabet"], meta["keywords"])
    decoder.search(probs[:0])  # loads NumPy's array interface before measuring
    gc.collect()
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")  # resets VmHWM to the current RSS
        method = "VmHWM"
    except OSError:
        method = "ru_maxrss"  # then only growth above the load's peak shows
    if method == "VmHWM":
        before = _status_kb("VmRSS")
        decoder.search(probs)
        peak = _status_kb("VmHWM")
    else:
        import resource
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        decoder.search(probs)
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    json.dump({"growth_kb": peak - before, "method": method}, sys.stdout)


def measure_memory(case: Case) -> dict:
    with tempfile.TemporaryDirectory() as tmp:
        probs_path = os.path.join(tmp, "probs.npy")
        meta_path = os.path.join(tmp, "meta.json")
        np.save(probs_path, case.probs)
        with open(meta_path, "w", encoding="utf-8") as f:
            json.dump({"alphabet": case.alphabet, "keywords": case.keywords}, f)
        out = subprocess.run([sys.executable, os.path.abspath(__file__),
                              "--memory-child", probs_path, meta_path],
                             check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="small sizes")
    parser.add_argument("--repeats", type=int, default=None,
                        help="timed repetitions of each (default 7, 3 with --quick)")
    parser.add_argument("--memory-child", nargs=2, metavar=("PROBS", "META"),
                        help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.memory_child:
        memory_child(*args.memory_child)
        return
    repeats = args.repeats or (3 if args.quick else 7)

    rows_out = []
    for make in (cjk_case, latin_case):
        start = time.perf_counter()
        case = make(args.quick)
        gen_s = time.perf_counter() - start
        timing = time_case(case, repeats)
        memory = measure_memory(case)
        mb = memory["growth_kb"] / 1024
        array_mb = case.probs.nbytes / 2**20
        rows_out.append((case.name, case.rows, len(case.alphabet), len(case.keywords),
                         timing["search_s"], timing["argmax_s"], timing["ratios"],
                         case.pooled_frames, timing["records"], timing["keywords_hit"],
                         f"{timing['found']}/{len(case.planted)}",
                         mb, mb / array_mb))
        print(f"[{case.name}] generated in {gen_s:.1f}s; array {array_mb:.1f} MB; "
              f"RSS growth by {memory['method']}; checks passed", flush=True)
        del case
        gc.collect()

    header = ("case", "rows", "cols", "kw", "search s", "argmax s", "ratio min/med/max",
              "pooled", "hits", "kw hit", "planted ok", "RSS+ MB", "RSS+/array")
    fmt = "{:<12} {:>7} {:>5} {:>5} {:>9} {:>9} {:>17} {:>7} {:>6} {:>6} {:>10} {:>8} {:>10}"
    print(f"\nmedian times of {repeats} interleaved repetitions; ratio = search / argmax(axis=1)"
          f" per repetition;"
          f" hits = records returned; RSS+ = peak RSS growth during the search")
    print(fmt.format(*header))
    for r in rows_out:
        print(fmt.format(r[0], r[1], r[2], r[3], f"{r[4]:.4f}", f"{r[5]:.5f}",
                         "/".join(f"{x:.1f}" for x in r[6]), r[7], r[8], r[9], r[10], f"{r[11]:.1f}",
                         f"{r[12]:.3f}"))


if __name__ == "__main__":
    main()
