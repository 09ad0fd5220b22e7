"""Benchmark of Ostrel.search on synthetic CTC output.

Each case builds a seeded, CTC-like probability matrix (blank-dominated peaky
rows, keyword characters held for 1..3 rows, noise elsewhere), plants a number
of keywords in it and then reports:

* the search's CPU time as a ratio to ``probs.argmax(axis=1)`` on the same array
  (the cheapest full pass over the matrix); both are repeated, interleaved,
  and the ratio of each repetition's pair is reported as min/median/max,
* the peak RSS growth of the search, measured in a fresh subprocess, next to
  the size of the array, and how much of it the returned result keeps,
* with ``--baseline PYTHON``, the search time of the ostrel that another
  interpreter imports (for example an earlier build in its own virtual
  environment), timed in a second process, interleaved with this one's, as
  the ratio of its time to this one's per repetition; both must return the
  same result.

The cases: (a) 4,000 x 6,625 with 1,000 keywords (a CJK-sized alphabet), an
OCR-like case with that alphabet whose runs average about 1.1 rows (so
nearly every row is its own pooled frame), and (b) 100,000 x 32 with 100
keywords (letters; many hits). On request: (a) with 100 and with 10,000
keywords (a-100, a-10k), (b) with 100 and with 10,000 keywords of 5 to 10
letters (kw-100, kw-10k), and (b) with 1,000,000 rows (b-1m).

Timing never fails the run, but the results are checked: every planted
keyword must be reported at the pooled frame of its last character and with
that run's end row, every hit must sit on a run boundary, and repeated
searches must return identical results.

    python bench/bench_search.py                        # full sizes
    python bench/bench_search.py --quick                # small sizes, a few seconds
    python bench/bench_search.py --baseline OTHER/bin/python

When examples/data holds the shipped PP-OCRv4 output (or --ocr-data names a
directory that does), its 35 text lines are timed as well, one search per line.
"""

from __future__ import annotations

import argparse
import gc
import hashlib
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from collections.abc import Callable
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
                 noise_rows: tuple[int, int], short_runs: bool = False):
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

    def length(low: int, high: int) -> int:
        """A run of low..high-1 rows; with short_runs mostly the shortest."""
        if short_runs:
            return max(low, 1) + int(rng.random() < 0.1) if low else int(rng.random() < 0.1)
        return int(rng.integers(low, high))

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
            emit(int(rng.choice(symbol_columns)), min(length(1, 4), stop - pos))
            emit(BLANK, min(length(1, 7), stop - pos))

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
        emit(BLANK, length(1, 4))
        for i, col in enumerate(columns):
            if i:
                # A repeated symbol needs a blank between its two runs.
                low = 1 if col == columns[i - 1] else 0
                emit(BLANK, length(low, 3))
            emit(col, length(1, 4))
        planted.append((word, pos))
        # Separator: a blank run and one filler row, on which the last
        # symbol is kept small, so the hit stays on the last symbol's frame.
        last = columns[-1]
        emit(BLANK, length(1, 5), last)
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
               noise_rows: tuple[int, int], keyword_symbols: list[str] | None = None,
               short_runs: bool = False, keyword_lengths: tuple[int, int] = (2, 8)) -> Case:
    rng = np.random.default_rng(seed)
    symbols = keyword_symbols or alphabet[1:]
    column_of = {ch: k for k, ch in enumerate(alphabet)}
    symbol_columns = np.arange(1, len(alphabet))
    keywords = make_keywords(rng, symbols, n_keywords, *keyword_lengths)
    labels, quiet, planted_rows = lay_out_rows(rng, rows, keywords, column_of,
                                               symbol_columns, noise_rows, short_runs)
    probs = fill_probs(rng, labels, quiet, len(alphabet))
    boundaries = runs_of(labels)
    # The pooled frame of a planted keyword is the run that its end row closes.
    frame_of_end = {int(b): i - 1 for i, b in enumerate(boundaries) if i}
    planted = [(w, frame_of_end[end], end) for w, end in planted_rows]
    return Case(name, rows, alphabet, keywords, probs, planted,
                pooled_frames=boundaries.size - 1, boundaries=boundaries)


def cjk_case(quick: bool, n_kw: int | None = None, name: str = "a: CJK-like") -> Case:
    alphabet = ["_"] + [chr(0x4E00 + k) for k in range(6624)]
    rows, default_kw = (600, 200) if quick else (4000, 1000)
    return build_case(name, rows, alphabet, n_kw or default_kw, seed=1, noise_rows=(10, 40))


def cjk_keywords_case(n_kw: int):
    """(a) with another number of keywords."""
    def make(quick: bool) -> Case:
        return cjk_case(quick, n_kw, name=f"a: {n_kw} kw")
    return make


def ocr_case(quick: bool) -> Case:
    """Text-line output: 6,625 classes and runs of about 1.1 rows."""
    alphabet = ["_"] + [chr(0x4E00 + k) for k in range(6624)]
    rows, n_kw = (600, 200) if quick else (4500, 1000)
    return build_case("OCR-like", rows, alphabet, n_kw, seed=3, noise_rows=(4, 16),
                      short_runs=True)


def latin_case(quick: bool, rows: int = 100_000, n_kw: int = 100, name: str = "b: letters",
               keyword_lengths: tuple[int, int] = (2, 8)) -> Case:
    alphabet = ["_"] + list("abcdefghijklmnopqrstuvwxyz '-.,")
    assert len(alphabet) == 32
    if quick:
        rows = rows // 10
    return build_case(name, rows, alphabet, n_kw, seed=2, noise_rows=(10, 40),
                      keyword_symbols=alphabet[1:27], keyword_lengths=keyword_lengths)


# Growth with the number of keywords: the letters case with keywords of 5 to
# 10 letters (shorter ones would, at 10,000, cover most letter pairs and
# triples, and the result alone would grow), 100 of them and 10,000.
def latin_keywords_case(n_kw: int):
    def make(quick: bool) -> Case:
        return latin_case(quick, n_kw=n_kw, name=f"b: {n_kw} kw", keyword_lengths=(5, 10))
    return make


# Ten times the rows of (b): time should grow linearly, and the memory the
# search takes besides its result should not grow at all.
def latin_long_case(quick: bool) -> Case:
    return latin_case(quick, rows=1_000_000, name="b: 1M rows")


# ---------------------------------------------------------------------------
# Search, checks, timing
# ---------------------------------------------------------------------------


def make_decoder(alphabet: list[str], keywords: list[str], blank: int = BLANK) -> ostrel.Ostrel:
    decoder = ostrel.Ostrel(alphabet, blank)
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


# CPU time of this process: on a shared machine, time spent waiting for a core
# is not the search's. Both sides of every ratio are measured with it.
clock = time.process_time


def digest(result: dict) -> str:
    """A fingerprint of a result that another process can compare."""
    return hashlib.sha256(repr(result).encode()).hexdigest()


class Baseline:
    """Another interpreter's ostrel, timed in its own process on request."""

    def __init__(self, python: str):
        # PYTHONPATH is not passed on: it may point at this build.
        env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
        self.proc = subprocess.Popen([python, os.path.abspath(__file__), "--baseline-child"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     env=env)
        self.version = self._ask("version")["version"]

    def _ask(self, *words: str) -> dict:
        assert self.proc.stdin and self.proc.stdout
        self.proc.stdin.write(" ".join(words) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("the baseline process ended")
        return json.loads(line)

    def load(self, probs_path: str, meta_path: str) -> str:
        return self._ask("load", probs_path, meta_path)["digest"]

    def search(self) -> float:
        return self._ask("search")["s"]

    def close(self) -> None:
        self._ask("quit")
        self.proc.wait()


def baseline_child() -> None:
    """Serves Baseline: loads cases and times single searches."""
    decoder = None
    matrices: list[np.ndarray] = []
    for line in sys.stdin:
        words = line.split()
        if words[0] == "version":
            reply = {"version": f"{sys.executable} ({ostrel.__file__})"}
        elif words[0] == "load":
            # One matrix (.npy) or a set of them (.npz), searched one after another.
            loaded = np.load(words[1])
            matrices = [loaded] if isinstance(loaded, np.ndarray) else [loaded[k] for k in loaded]
            with open(words[2], encoding="utf-8") as f:
                meta = json.load(f)
            decoder = make_decoder(meta["alphabet"], meta["keywords"], meta.get("blank", BLANK))
            results = [decoder.search(m) for m in matrices]  # also the warm-up
            reply = {"digest": digest(results[0] if len(results) == 1 else results)}
        elif words[0] == "search":
            gc.collect()
            start = clock()
            results = [decoder.search(m) for m in matrices]
            reply = {"s": clock() - start}
            del results  # freeing them is not part of the search
        else:
            print(json.dumps({}), flush=True)
            return
        print(json.dumps(reply), flush=True)


def spread(values: list[float]) -> tuple[float, float, float]:
    ordered = sorted(values)
    return ordered[0], statistics.median(ordered), ordered[-1]


def time_interleaved(search: Callable[[], object], argmax: Callable[[], object], reference: object,
                     baseline: Baseline | None, repeats: int) -> dict[str, list[float]]:
    """CPU times of the search, the argmax pass and the baseline build, interleaved.

    Each repetition times all of them, rotating which goes first so that drift hits
    all alike; every search must return the reference result.
    """
    times: dict[str, list[float]] = {"search": [], "argmax": [], "baseline": []}
    jobs = ["search", "argmax"] + (["baseline"] if baseline else [])
    for rep in range(repeats):
        for job in jobs[rep % len(jobs):] + jobs[:rep % len(jobs)]:
            gc.collect()
            if job == "baseline":
                assert baseline
                times[job].append(baseline.search())
                continue
            start = clock()
            if job == "search":
                result = search()
                times[job].append(clock() - start)
                assert result == reference, "two searches of one matrix differ"
                del result  # so that freeing it falls outside the next timing
            else:
                argmax()
                times[job].append(clock() - start)
    return times


def summarise(times: dict[str, list[float]]) -> dict:
    """Medians, and ratios of the timings that one repetition paired."""
    out = {"search_s": statistics.median(times["search"]),
           "argmax_s": statistics.median(times["argmax"]),
           "ratios": spread([s / a for s, a in zip(times["search"], times["argmax"])])}
    if times["baseline"]:
        out["baseline_s"] = statistics.median(times["baseline"])
        out["speedup"] = spread([b / s for b, s in zip(times["baseline"], times["search"])])
    return out


def time_case(case: Case, repeats: int, baseline: Baseline | None, tmp: str) -> dict:
    decoder = make_decoder(case.alphabet, case.keywords)
    probs = case.probs
    reference = decoder.search(probs)  # also the warm-up
    probs.argmax(axis=1)
    base_digest = None
    if baseline:
        probs_path, meta_path = save_case(case, tmp)
        base_digest = baseline.load(probs_path, meta_path)
    times = time_interleaved(lambda: decoder.search(probs), lambda: probs.argmax(axis=1),
                             reference, baseline, repeats)
    # A fresh decoder with the same keywords must agree as well.
    assert make_decoder(case.alphabet, case.keywords).search(probs) == reference, \
        "a second decoder gives a different result"
    if baseline:
        assert base_digest == digest(reference), "the baseline build returns a different result"
    records, found = check_result(case, reference)
    return {**summarise(times), "records": records, "keywords_hit": len(reference), "found": found}


def load_real_ocr(directory: str) -> tuple[list[np.ndarray], list[str], int, list[str]]:
    """The shipped PP-OCRv4 output: its matrices, alphabet, blank column and keywords."""
    with open(os.path.join(directory, "ocr_meta.json"), encoding="utf-8") as f:
        meta = json.load(f)
    with open(os.path.join(directory, meta["labels"]), encoding="utf-8") as f:
        labels = f.read()[:-1].split("\n")
    with open(os.path.join(directory, meta["keywords"]), encoding="utf-8") as f:
        spellings = json.load(f)
    blank = int(meta["blank_index"])
    # The blank's label is a word; the alphabet needs one character per column,
    # and the blank's is never part of a keyword.
    labels[blank] = "\x00"
    assert all(len(label) == 1 for label in labels), "an OCR label is not one character"
    keywords = ["".join(spelling) for spellings_of in spellings.values() for spelling in spellings_of]
    with np.load(os.path.join(directory, "ocr.npz")) as npz:
        matrices = [npz[k] for k in npz]
    return matrices, labels, blank, keywords


def time_real_set(directory: str, repeats: int, baseline: Baseline | None, tmp: str) -> dict:
    """Like time_case, over every matrix of the set in turn; no planted keywords to check."""
    matrices, alphabet, blank, keywords = load_real_ocr(directory)
    decoder = make_decoder(alphabet, keywords, blank)
    reference = [decoder.search(m) for m in matrices]
    base_digest = None
    if baseline:
        npz_path = os.path.join(tmp, "set.npz")
        meta_path = os.path.join(tmp, "set.json")
        np.savez(npz_path, *matrices)
        with open(meta_path, "w", encoding="utf-8") as f:
            json.dump({"alphabet": alphabet, "keywords": keywords, "blank": blank}, f)
        base_digest = baseline.load(npz_path, meta_path)
    def argmax_all() -> None:
        for m in matrices:
            m.argmax(axis=1)

    times = time_interleaved(lambda: [decoder.search(m) for m in matrices], argmax_all,
                             reference, baseline, repeats)
    if baseline:
        assert base_digest == digest(reference), "the baseline build returns a different result"
    return {**summarise(times),
            "lines": len(matrices), "rows": sum(m.shape[0] for m in matrices),
            "keywords": len(keywords), "found": sum(len(r) for r in reference),
            "records": sum(len(h) for r in reference for h in r.values())}


def save_case(case: Case, tmp: str) -> tuple[str, str]:
    probs_path = os.path.join(tmp, "probs.npy")
    meta_path = os.path.join(tmp, "meta.json")
    np.save(probs_path, case.probs)
    with open(meta_path, "w", encoding="utf-8") as f:
        json.dump({"alphabet": case.alphabet, "keywords": case.keywords}, f)
    return probs_path, meta_path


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
        result = decoder.search(probs)
        peak = _status_kb("VmHWM")
    else:
        import resource
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        result = decoder.search(probs)
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    # What the returned result still holds; the rest of the peak was transient.
    kept = _status_kb("VmRSS") - before
    hits = sum(len(h) for h in result.values())
    json.dump({"growth_kb": peak - before, "kept_kb": kept, "hits": hits, "method": method},
              sys.stdout)


def measure_memory(case: Case, tmp: str) -> dict:
    probs_path, meta_path = save_case(case, tmp)
    out = subprocess.run([sys.executable, os.path.abspath(__file__),
                          "--memory-child", probs_path, meta_path],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="small sizes")
    parser.add_argument("--repeats", type=int, default=None,
                        help="timed repetitions of each (default 7, 3 with --quick)")
    parser.add_argument("--baseline", metavar="PYTHON",
                        help="also time the ostrel this interpreter imports, in a second process")
    parser.add_argument("--cases", default="a,ocr,b",
                        help="comma-separated cases of a, ocr, b, a-100, a-10k, kw-100, kw-10k, b-1m"
                             " (default a,ocr,b)")
    parser.add_argument("--ocr-data", metavar="DIR", default=None,
                        help="directory of the shipped PP-OCRv4 output (ocr.npz and its labels);"
                             " default examples/data when it holds them, 'none' to skip")
    parser.add_argument("--memory-child", nargs=2, metavar=("PROBS", "META"),
                        help=argparse.SUPPRESS)
    parser.add_argument("--baseline-child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.memory_child:
        memory_child(*args.memory_child)
        return
    if args.baseline_child:
        baseline_child()
        return
    repeats = args.repeats or (3 if args.quick else 7)
    makers = {"a": cjk_case, "ocr": ocr_case, "b": latin_case,
              "a-100": cjk_keywords_case(100), "a-10k": cjk_keywords_case(10_000),
              "kw-100": latin_keywords_case(100), "kw-10k": latin_keywords_case(10_000),
              "b-1m": latin_long_case}
    chosen = [c.strip() for c in args.cases.split(",")]
    unknown = [c for c in chosen if c not in makers]
    if unknown:
        parser.error(f"unknown case {unknown[0]!r}; choose from {', '.join(makers)}")
    if args.baseline and not os.path.exists(args.baseline):
        parser.error(f"no interpreter at {args.baseline}")
    shipped = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "examples", "data")
    ocr_data = args.ocr_data or (shipped if os.path.exists(os.path.join(shipped, "ocr.npz")) else None)
    if ocr_data == "none":
        ocr_data = None
    if ocr_data and not os.path.exists(os.path.join(ocr_data, "ocr.npz")):
        parser.error(f"no ocr.npz in {ocr_data}")

    print(f"ostrel: {ostrel.__file__}")
    baseline = Baseline(args.baseline) if args.baseline else None
    if baseline:
        print(f"baseline: {baseline.version}")
    rows_out = []
    with tempfile.TemporaryDirectory() as tmp:
        for key in chosen:
            start = time.perf_counter()
            case = makers[key](args.quick)
            gen_s = time.perf_counter() - start
            timing = time_case(case, repeats, baseline, tmp)
            memory = measure_memory(case, tmp)
            rows_out.append((case, timing, memory))
            print(f"[{case.name}] generated in {gen_s:.1f}s; "
                  f"{case.rows / case.pooled_frames:.2f} rows per pooled frame; "
                  f"RSS growth by {memory['method']}; checks passed", flush=True)
        real = time_real_set(ocr_data, repeats, baseline, tmp) if ocr_data else None
    if baseline:
        baseline.close()

    header = ("case", "rows", "cols", "kw", "search s", "argmax s", "ratio min/med/max",
              "pooled", "hits", "kw hit", "planted ok", "RSS+ MB", "kept MB", "RSS+/array")
    fmt = ("{:<12} {:>7} {:>5} {:>5} {:>9} {:>9} {:>17} {:>7} {:>6} {:>6} {:>10} {:>8} {:>8}"
           " {:>10}")
    print(f"\nmedian CPU times of {repeats} interleaved repetitions; ratio = search / argmax(axis=1)"
          f" per repetition; hits = records returned; RSS+ = peak RSS growth during the search,"
          f" kept = what the returned result still holds")
    print(fmt.format(*header))
    for case, t, m in rows_out:
        array_mb = case.probs.nbytes / 2**20
        mb, kept = m["growth_kb"] / 1024, m["kept_kb"] / 1024
        print(fmt.format(case.name, case.rows, len(case.alphabet), len(case.keywords),
                         f"{t['search_s']:.4f}", f"{t['argmax_s']:.5f}",
                         "/".join(f"{x:.2f}" for x in t["ratios"]), case.pooled_frames,
                         t["records"], t["keywords_hit"], f"{t['found']}/{len(case.planted)}",
                         f"{mb:.1f}", f"{kept:.1f}", f"{mb / array_mb:.3f}"))
    if real:
        print(f"\nreal OCR output ({ocr_data}): {real['lines']} lines, {real['rows']} rows,"
              f" {real['keywords']} keywords; {real['found']} keywords found,"
              f" {real['records']} hits; every line searched in turn")
        print(f"search {real['search_s']:.4f} s  argmax {real['argmax_s']:.5f} s"
              f"  ratio min/med/max {'/'.join(f'{x:.2f}' for x in real['ratios'])}")
    if baseline:
        print("\nbaseline / this build, per repetition (above 1: this build is faster);"
              " both returned the same result")
        for case, t, _ in rows_out:
            print(f"{case.name:<12} baseline {t['baseline_s']:.4f} s  this {t['search_s']:.4f} s"
                  f"  speedup min/med/max {'/'.join(f'{x:.2f}' for x in t['speedup'])}")
        if real:
            print(f"{'real OCR':<12} baseline {real['baseline_s']:.4f} s  this {real['search_s']:.4f} s"
                  f"  speedup min/med/max {'/'.join(f'{x:.2f}' for x in real['speedup'])}")


if __name__ == "__main__":
    main()
