"""Runs the checks of tests/test_threads.py for longer and reports the counts.

8 threads each walk decoders of their own through every state; then 8 threads
search one decoder while a ninth walks it through every state, repeated with
fresh matrices. Every result must equal the serial result of a state the decoder
was in during that search; the first that does not stops the probe.

    python bench/probe_threads.py [--rounds 200] [--shared-runs 50] [--per-state 40]
"""

import argparse
import os
import sys
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

import test_threads as t  # noqa: E402


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=200,
                        help="walks through every state per thread with own decoders")
    parser.add_argument("--shared-runs", type=int, default=50,
                        help="walks of the shared decoder, each with a new matrix")
    parser.add_argument("--per-state", type=int, default=40,
                        help="searches of the shared decoder before each change")
    args = parser.parse_args(argv)
    sys.setswitchinterval(1e-6)

    probs = t.make_matrix(seed=0)
    expected = t.serial_results(probs)
    start = time.perf_counter()
    with ThreadPoolExecutor(t.THREADS) as pool:
        futures = [pool.submit(t.search_own_decoders, probs, expected, args.rounds)
                   for _ in range(t.THREADS)]
        own = sum(f.result() for f in futures)
    print(f"own decoders: {t.THREADS} threads, {own} searches, each equal to the serial "
          f"result ({time.perf_counter() - start:.1f} s)")

    start = time.perf_counter()
    shared = 0
    for run in range(args.shared_runs):
        probs = t.make_matrix(seed=100 + run)
        shared += t.search_shared_decoder(probs, t.serial_results(probs), args.per_state)
    print(f"shared decoder: {t.THREADS} threads and one changing it {len(t.CHANGES)} times "
          f"per run, {args.shared_runs} runs, {shared} searches, each equal to the serial "
          f"result of a state it could have seen ({time.perf_counter() - start:.1f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
