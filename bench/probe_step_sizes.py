"""How much each step of the search holds, with few and with many keywords.

Runs the plain-Python model of the search (tests/reference.py) over the first
rows of the letters case with 100 and with 10,000 keywords of 5 to 10 letters
(bench_search.py's kw-100 and kw-10k), and prints per step, on average: the
entries the search stores (the extensions of beam prefixes that stay in the
trie, and the beam prefixes themselves), the candidates that reach
min_keyword_score and the prefixes the beam admits. The search's time follows the entries, so this shows why it grows with
the keywords on a small alphabet. The model is slow, hence the row limit; its
result is checked against ostrel's on the same rows.

    python bench/probe_step_sizes.py [--rows 3000]
"""

from __future__ import annotations

import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

import ostrel  # noqa: E402
import reference as ref  # noqa: E402

import bench_search  # noqa: E402


def step_sizes(probs: np.ndarray, alphabet: list[str], keywords: list[str]) -> tuple[dict, int, dict]:
    """The reference search's result, its steps and its mean entries, candidates and beam per step."""
    params = ref.Params(blank_index=bench_search.BLANK, alphabet_size=len(alphabet))
    totals = {"entries": 0, "candidates": 0, "beam": 0, "steps": 0}
    prune_beam = ref.prune_beam

    def counting_prune_beam(state, t):
        # The model keeps every extension; the search stores only those that
        # stay in the trie, since nothing else can become a candidate.
        totals["entries"] += sum(1 for l in state.total_probs if l and state.words.is_promising(l))
        totals["candidates"] += len(state.candidates)
        prune_beam(state, t)
        totals["beam"] += len(state.beams) - 1  # the empty prefix is always added
        totals["steps"] += 1

    ref.prune_beam = counting_prune_beam
    try:
        result = ref.run_search(probs, alphabet, keywords, params)
    finally:
        ref.prune_beam = prune_beam
    steps = totals.pop("steps")
    return result, steps, {k: v / max(1, steps) for k, v in totals.items()}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=3000, help="rows of the matrix to run (default 3000)")
    args = parser.parse_args()
    print(f"first {args.rows} rows of the letters case; means per step")
    print(f"{'keywords':>9} {'steps':>7} {'entries':>8} {'candidates':>11} {'beam':>6}")
    for count in (100, 10_000):
        case = bench_search.latin_keywords_case(count)(False)
        probs = np.ascontiguousarray(case.probs[: args.rows])
        result, steps, sizes = step_sizes(probs, case.alphabet, case.keywords)
        decoder = ostrel.Ostrel(case.alphabet, bench_search.BLANK)
        decoder.add_words(case.keywords)
        assert decoder.search(probs) == result, "ostrel and the model disagree"
        print(f"{count:>9} {steps:>7} {sizes['entries']:>8.1f} {sizes['candidates']:>11.1f}"
              f" {sizes['beam']:>6.1f}")


if __name__ == "__main__":
    main()
