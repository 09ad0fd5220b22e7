"""Checks that searching does not make the process grow.

Runs many searches of one matrix, then rounds of hostile input (non-finite
entries, wrong shapes, out-of-range parameters, arrays in odd layouts, values
that are not arrays at all), and compares the resident memory and the bytes
malloc has handed out before and after, once the first rounds have warmed up.
A hostile input must give a result or a ValueError or TypeError, nothing else.

    python bench/probe_memory.py                      # 100,000 searches, 70 hostile rounds
    python bench/probe_memory.py --searches 2000 --rounds 2 --no-check   # under valgrind:

    PYTHONMALLOC=malloc valgrind --leak-check=full --errors-for-leak-kinds=definite \\
        --error-exitcode=3 python bench/probe_memory.py --searches 2000 --rounds 2 --no-check

Exits with status 1 when memory grew by more than the allowed slack.
"""

import argparse
import ctypes
import os
import struct
import sys

import numpy as np

import ostrel

ALPHABET = ["_", "a", "b", "c", "d", "é", "\U0001f600"]
WORDS = ["ab", "abc", "ba", "cab", "d", "\U0001f600a", "é"]
SIZE_MAX = 2 ** (struct.calcsize("N") * 8) - 1
INT32_MAX = 2**31 - 1


class MallInfo2(ctypes.Structure):
    _fields_ = [
        (name, ctypes.c_size_t)
        for name in ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks",
                     "fsmblks", "uordblks", "fordblks", "keepcost")
    ]


def _malloc_in_use():
    """Bytes handed out by glibc's malloc and not freed, or None where another
    allocator (valgrind's, a sanitizer's) has taken malloc over."""
    try:
        mallinfo2 = ctypes.CDLL(None).mallinfo2
    except (AttributeError, OSError):
        return None
    mallinfo2.restype = MallInfo2
    info = mallinfo2()
    return info.uordblks + info.hblkhd or None


def _resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def memory():
    return {"resident": _resident(), "malloc_in_use": _malloc_in_use()}


def make_matrix(seed=1, rows=400):
    rng = np.random.default_rng(seed)
    probs = rng.uniform(0.0, 0.3, size=(rows, len(ALPHABET))).astype(np.float32)
    best = rng.integers(0, len(ALPHABET), size=rows // 3).repeat(3)
    probs[np.arange(best.size), best] = rng.uniform(0.5, 1.0, size=best.size)
    return probs


def decoder(**params):
    d = ostrel.Ostrel(ALPHABET, 0)
    d.add_words(WORDS)
    for name, value in params.items():
        getattr(d, f"set_{name}")(value)
    return d


def hostile_inputs(probs):
    """(parameters, matrix) pairs that a careless or malicious caller might pass."""
    nan = probs.copy()
    nan[5, 2] = np.nan
    inf = probs.copy()
    inf[-1, 0] = -np.inf
    huge = np.full((8, len(ALPHABET)), 3e38, dtype=np.float32)
    negative = -probs[:50]
    padded = np.zeros((probs.shape[0], probs.shape[1] + 3), dtype=np.float32)
    padded[:, : probs.shape[1]] = probs
    unaligned_bytes = np.zeros(probs.nbytes + 1, dtype=np.uint8)
    unaligned = unaligned_bytes[1:].view(np.float32).reshape(probs.shape)
    unaligned[...] = probs
    default = {}
    matrices = [
        nan, inf, huge, negative,
        probs.T.copy().T,                      # column-major
        padded[:, : probs.shape[1]],           # padded rows
        unaligned,
        probs[::-1, ::-1],                     # negative strides
        probs[::7],
        probs.astype(np.float64),              # converted
        np.zeros((0, len(ALPHABET)), np.float32),
        np.zeros((10, 0), np.float32),
        np.zeros((3, 2), np.float32),          # fewer columns than the alphabet
        np.zeros((2, 3, 4), np.float32),
        np.zeros(5, np.float32),
        np.float32(1.0),
        [[0.5] * len(ALPHABET)] * 4,
        [[0.5, "x"]],
        [[1, 2], [3]],
        "not a matrix",
        None,
        object(),
    ]
    cases = [(default, m) for m in matrices]
    params = [
        {"alphabet_size": INT32_MAX}, {"alphabet_size": -1}, {"alphabet_size": 0},
        {"top_n": -(2**31)}, {"top_n": INT32_MAX}, {"top_n": 0},
        {"beam_width": 0}, {"beam_width": SIZE_MAX}, {"beam_width": 1},
        {"beta": float("nan")}, {"beta": float("inf")}, {"beta": 1e30}, {"beta": -2.0},
        {"min_clip": float("nan")}, {"min_clip": -1.0}, {"min_clip": 1e30},
        {"min_keyword_score": float("nan")}, {"min_keyword_score": float("-inf")},
        {"max_gap": -(2**31)}, {"max_gap": INT32_MAX},
        {"blank_index": -5}, {"blank_index": INT32_MAX},
        {"min_keyword_score": float("-inf"), "max_gap": -1, "beam_width": SIZE_MAX, "top_n": -1},
    ]
    cases += [(p, probs) for p in params]
    return cases


def hostile_round(probs, cases):
    outcomes = {"result": 0, "ValueError": 0, "TypeError": 0}
    for params, matrix in cases:
        try:
            result = decoder(**params).search(matrix)
        except (ValueError, TypeError) as e:
            outcomes[type(e).__name__] += 1
        else:
            assert isinstance(result, dict)
            outcomes["result"] += 1
    # Setters refuse what the parameter types cannot hold, without side effects.
    for name, value in [("beam_width", -1), ("max_gap", 2**31), ("top_n", 1.5), ("beta", "x")]:
        try:
            getattr(decoder(), f"set_{name}")(value)
        except TypeError:
            outcomes["TypeError"] += 1
    for bad in [["ab"], [1], None, ["a", None]]:
        try:
            ostrel.Ostrel(bad, 0)
        except (ValueError, TypeError) as e:
            outcomes[type(e).__name__] += 1
    return outcomes


def grown(before, after, slack):
    return {k: after[k] - before[k] for k in before
            if before[k] is not None and after[k] - before[k] > slack[k]}


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--searches", type=int, default=100_000)
    parser.add_argument("--rounds", type=int, default=70, help="rounds of hostile input")
    parser.add_argument("--no-check", action="store_true",
                        help="report only (for valgrind, which changes the figures)")
    args = parser.parse_args(argv)
    if args.rounds < 2:
        parser.error("--rounds must be at least 2: the first round warms up")

    probs = make_matrix()
    d = decoder()
    expected = d.search(probs)
    assert expected, "the probe matrix should give hits"
    warm_up = max(1, args.searches // 10)
    for _ in range(warm_up):
        d.search(probs)
    before = memory()
    for i in range(args.searches):
        result = d.search(probs)
        if i % 10_000 == 0:
            assert result == expected
    after = memory()
    print(f"{args.searches} searches of a {probs.shape[0]}x{probs.shape[1]} matrix "
          f"({sum(map(len, expected.values()))} hits each): {before} -> {after}")
    # A leak of one byte per search would show in the malloc figure.
    failed = grown(before, after, {"resident": 1 << 20, "malloc_in_use": args.searches // 2})

    cases = hostile_inputs(probs)
    warm = max(1, args.rounds // 5)
    for _ in range(warm):
        hostile_round(probs, cases)
    before = memory()
    for _ in range(args.rounds - warm):
        outcomes = hostile_round(probs, cases)
    after = memory()
    count = (args.rounds - warm) * (len(cases) + 8)
    print(f"{count} hostile inputs in {args.rounds - warm} rounds, each {outcomes}: "
          f"{before} -> {after}")
    failed.update(grown(before, after, {"resident": 1 << 20, "malloc_in_use": 64 << 10}))

    if failed and not args.no_check:
        print(f"memory grew: {failed}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
