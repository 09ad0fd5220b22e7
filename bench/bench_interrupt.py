"""How soon Ctrl-C stops a long Ostrel.search.

Each case starts a search of a few seconds, and a helper process sends SIGINT
to this one after a delay, printing the CLOCK_MONOTONIC time at which it sent
it. The latency is the time from that moment to the KeyboardInterrupt seen
here; each case is repeated and reported as min/median/max. The cases run from
the cheapest frames (two columns) to the costliest (a 6,625-column alphabet
with many keywords, every column passing, a wide beam).

Timing never fails the run, but the results are checked: every search must be
interrupted, and afterwards the decoder must give the result of a fresh one.

    python bench/bench_interrupt.py            # full sizes
    python bench/bench_interrupt.py --quick    # fewer repetitions
"""

from __future__ import annotations

import argparse
import os
import signal
import statistics
import subprocess
import sys
import time

import numpy as np

import ostrel

SENDER = """
import os, signal, sys, time
time.sleep(float(sys.argv[2]))
sent = time.monotonic()
os.kill(int(sys.argv[1]), signal.SIGINT)
print(sent)
"""


def random_probs(rng, rows, columns):
    logits = rng.standard_normal((rows, columns), dtype=np.float32) * 3
    probs = np.exp(logits)
    probs /= probs.sum(axis=1, keepdims=True)
    return probs.astype(np.float32)


def cjk_case(rng, columns, words, rows, **params):
    alphabet = ["_"] + [chr(0x4E00 + i) for i in range(columns - 1)]
    keywords = [
        "".join(alphabet[1 + k] for k in rng.integers(0, columns - 1, rng.integers(2, 5)))
        for _ in range(words)
    ]
    return alphabet, keywords, params, random_probs(rng, rows, columns)


def two_column_case(rows):
    probs = np.zeros((rows, 2), np.float32)
    probs[0::2, 0] = 1.0  # blank, then "a": every row is a pooled frame
    probs[1::2, 1] = 1.0
    return ["_", "a"], ["a"], {}, probs


def make_decoder(alphabet, keywords, params):
    decoder = ostrel.Ostrel(alphabet, 0)
    decoder.add_words(keywords)
    for name, value in params.items():
        getattr(decoder, "set_" + name)(value)
    return decoder


def interrupted_search(decoder, probs, delay):
    """Returns (latency, seconds searched before the interrupt)."""
    sender = subprocess.Popen(
        [sys.executable, "-c", SENDER, str(os.getpid()), str(delay)],
        stdout=subprocess.PIPE,
        text=True,
    )
    start = time.monotonic()
    try:
        decoder.search(probs)
    except KeyboardInterrupt:
        stopped = time.monotonic()
    else:
        sender.wait()
        raise SystemExit("the search ended before the interrupt; make the case longer")
    sent = float(sender.communicate()[0])
    return stopped - sent, stopped - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="3 repetitions instead of 7")
    args = parser.parse_args()
    repetitions = 3 if args.quick else 7
    rng = np.random.default_rng(9)
    cases = {
        "2 columns, 1 keyword": two_column_case(6_000_000),
        "30 columns, 2,000 keywords": cjk_case(rng, 30, 2_000, 20_000),
        "6,625 columns, 20,000 keywords": cjk_case(rng, 6_625, 20_000, 12_000),
        "6,625 columns, 20,000 keywords, top_n -1": cjk_case(rng, 6_625, 20_000, 1_500, top_n=-1),
        "6,625 columns, 20,000 keywords, top_n -1, beam 1,000, min score 0": cjk_case(
            rng, 6_625, 20_000, 400, top_n=-1, beam_width=1_000, min_keyword_score=0.0
        ),
    }
    print(f"latency from SIGINT to KeyboardInterrupt, {repetitions} runs: min / median / max")
    for name, (alphabet, keywords, params, probs) in cases.items():
        decoder = make_decoder(alphabet, keywords, params)
        head = probs[:50]
        fresh = make_decoder(alphabet, keywords, params).search(head)
        # The slice's time per row, scaled up, says how long the whole search is.
        start = time.perf_counter()
        decoder.search(probs[: len(probs) // 10])
        full = (time.perf_counter() - start) * 10
        latencies = []
        for _ in range(repetitions):
            latency, _ = interrupted_search(decoder, probs, delay=min(0.5, full / 4))
            latencies.append(latency * 1e3)
            assert decoder.search(head) == fresh, name
        print(
            f"{name:66} {min(latencies):6.1f} / {statistics.median(latencies):6.1f} / "
            f"{max(latencies):6.1f} ms   (whole search about {full:.1f} s)"
        )


if __name__ == "__main__":
    main()
