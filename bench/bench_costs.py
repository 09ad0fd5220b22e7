"""How the costs that once grew with the square of their input grow now, each input doubled.

Each sweep doubles one input and times the work it drives, --repeats times a
point (CPU time, min / median / max), and gives the ratio of the medians per
doubling: near 2 for a cost linear in its input, 4 for one that grows with
its square.

- keyword length: building a spotter for one keyword of 256 to 4,096 letters
  (the most a spelling may have). Beside it, spot() on rows that hold the
  keyword once, which aligns its one detection: the alignment costs the
  square of the length, which is why spellings stop at 4,096 tokens.
- keywords on the same rows: spot() with 1,000 to 32,000 one-character
  keywords on 40 rows of tied zeros, where every keyword fires at the
  min_clip floor, kept with min_confidence 0 so that each detection is
  weighed against every other.
- overlapping hits: spot() for "aba" over "a_b_a_b...", 20,000 to 320,000
  rows, where each detection overlaps the next and all are merged at once.
- detections for calibrate: fit_calibration on 1,000 to 16,000 detections of
  one input of 20 keywords, spread over a long input, and piled on four rows.

It checks what it computes (every keyword's detection and its share against
its rivals, every hit merged once, the rivals that calibrate finds) and never
judges a time. Synthetic inputs, chosen to show the costs, not a data set:
the figures are for this machine only.

    python bench/bench_costs.py            # or --quick, --repeats N
"""

from __future__ import annotations

import argparse
import math
import random
import statistics
import time
from collections.abc import Callable
from typing import Any

import numpy as np

from ostrel_spot import Detection, Spotter, _native
from ostrel_spot.calibration import contested_logit, evidence_of, logistic
from ostrel_spot.calibration import rivals as are_rivals
from ostrel_spot.calibration_fit import fit_calibration, labelled
from ostrel_spot.rival_sets import RivalSets
from ostrel_spot.truth import parse_truth

LETTERS = ["_"] + [chr(c) for c in range(ord("a"), ord("z") + 1)]


def timings(work: Callable[[], Any], repeats: int) -> tuple[list[float], Any]:
    """CPU seconds of each of `repeats` runs after a warm-up, and the last result."""
    result = work()
    seconds = []
    for _ in range(repeats):
        start = time.process_time()
        result = work()
        seconds.append(time.process_time() - start)
    return seconds, result


def sweep(title: str, sizes: list[int], run: Callable[[int], tuple[Callable[[], Any], Callable[[Any], None]]],
          repeats: int) -> None:
    """Times run(size)'s work at each size and checks its result."""
    print(f"\n{title}")
    print(f"  {'size':>8}  {'min':>9}  {'median':>9}  {'max':>9}  ratio of medians")
    previous = None
    for size in sizes:
        work, check = run(size)
        seconds, result = timings(work, repeats)
        check(result)
        median = statistics.median(seconds)
        ratio = f"{median / previous:5.2f}" if previous else "    -"
        print(f"  {size:>8}  {min(seconds):9.4f}  {median:9.4f}  {max(seconds):9.4f}  {ratio}")
        previous = median


def long_keyword(length: int, rng: random.Random) -> tuple[str, np.ndarray]:
    """A keyword of `length` letters, and rows that hold it once, a blank between letters."""
    word = "".join(rng.choice(LETTERS[1:]) for _ in range(length))
    probs = np.zeros((2 * length + 3, len(LETTERS)), np.float32)
    probs[:, 0] = 1.0
    for i, letter in enumerate(word):
        probs[2 + 2 * i, 0] = 0.0
        probs[2 + 2 * i, LETTERS.index(letter)] = 1.0
    return word, probs


def building(length: int) -> tuple[Callable[[], Any], Callable[[Any], None]]:
    word, _ = long_keyword(length, random.Random(length))

    def check(spotter: Spotter) -> None:
        assert [len(t) for k in spotter.keywords for t in k.spellings] == [length]
    return lambda: Spotter(LETTERS, 0, [word]), check


def aligning(length: int) -> tuple[Callable[[], Any], Callable[[Any], None]]:
    word, probs = long_keyword(length, random.Random(length))
    spotter = Spotter(LETTERS, 0, [word], beta=1.0, min_keyword_score=0.5, min_confidence=0.0)

    def check(found: list[Detection]) -> None:
        assert [(d.start_row, d.end_row) for d in found] == [(2, 2 * length + 1)]
    return lambda: spotter.spot(probs), check


def crowded(keywords: int) -> tuple[Callable[[], Any], Callable[[Any], None]]:
    labels = ["_"] + [chr(0x4E00 + i) for i in range(keywords)]
    spotter = Spotter(labels, 0, labels[1:], min_confidence=0.0)
    probs = np.zeros((40, len(labels)), np.float32)
    probs[:, 0] = 1.0

    def check(found: list[Detection]) -> None:
        assert sorted(d.keyword for d in found) == labels[1:]
        # Each is every other's rival, all alike: each keeps the same share.
        d = found[0]
        profile = spotter.calibration
        z = profile.logit(evidence_of(d.token_posteriors, d.span_fit, d.log_ratio, d.variant_log_ratio,
                                      d.end_row - d.start_row, profile.usual_rows_per_token))
        expected = logistic(contested_logit(z, [z] * (keywords - 1)))
        assert {d.confidence for d in found} == {d.confidence} and math.isclose(d.confidence, expected, rel_tol=1e-9)
    return lambda: spotter.spot(probs), check


def chained(rows: int) -> tuple[Callable[[], Any], Callable[[Any], None]]:
    text = "a_b_" * (rows // 4) + "a"
    probs = np.zeros((len(text), 3), np.float32)
    probs[np.arange(len(text)), ["_ab".index(c) for c in text]] = 1.0
    spotter = Spotter(["_", "a", "b"], 0, ["aba"], max_gap=1)
    hits = len(Spotter(["_", "a", "b"], 0, ["aba"], max_gap=1, raw=True).spot(probs))

    def check(found: list[Detection]) -> None:
        assert sum(d.hits for d in found) == hits
        assert all(a.end_row <= b.start_row for a, b in zip(found, found[1:]))
    return lambda: spotter.spot(probs), check


def labelled_detections(n: int, rows: int, seed: int = 0) -> tuple[dict[str, list[Detection]], Any, list[str]]:
    """n detections of 20 keywords in one input, starting on `rows` rows, with their truth."""
    rng = random.Random(seed)
    words = sorted({"".join(rng.choice("abcdefgh") for _ in range(rng.randint(2, 6))) for _ in range(20)})
    found, occurrences = [], []
    for _ in range(n):
        word, start = rng.choice(words), rng.randrange(rows)
        end = start + rng.randint(2, 8)
        true = rng.random() < 0.3
        if true:
            occurrences.append({"keyword": word, "start_row": start, "end_row": end})
        posteriors = tuple(rng.uniform(0.05, 1.0) if true else rng.uniform(0.001, 0.6) for _ in word)
        found.append(Detection(keyword=word, spelling=tuple(word), score=0.5, timestep=end, end=end,
                               start_row=start, end_row=end, confidence=0.5, token_posteriors=posteriors,
                               span_fit=rng.uniform(0.2, 1.0), log_ratio=-rng.uniform(0.0, 10.0)))
    return {"in": found}, parse_truth({"in": occurrences}), words


def calibrating(rows_of: Callable[[int], int]) -> Callable[[int], tuple[Callable[[], Any], Callable[[Any], None]]]:
    def run(n: int) -> tuple[Callable[[], Any], Callable[[Any], None]]:
        found, truth, words = labelled_detections(n, rows_of(n))

        def check(profile: Any) -> None:
            assert profile.fitted_on["true"] + profile.fitted_on["false"] == n
            assert all(math.isfinite(w) for w in (profile.bias, *profile.weights))
        return lambda: fit_calibration(found, truth, words), check
    return run


def check_calibrate_rivals() -> None:
    """The rivals calibrate weighs, in lists and in classes, against every pair."""
    for rows in (400, 4):
        found, truth, words = labelled_detections(500, rows, seed=1)
        _, _, listed = labelled(found, truth, words)
        ordered = sorted(found["in"], key=lambda d: words.index(d.keyword))  # as they are labelled
        every_pair = [[j for j, e in enumerate(ordered) if j != i and are_rivals(
            d.keyword, (d.start_row, d.end_row), d.spelling, e.keyword, (e.start_row, e.end_row), e.spelling)]
            for i, d in enumerate(ordered)]
        z = [random.Random(i).uniform(-20.0, 20.0) for i in range(len(ordered))]
        expected = [contested_logit(z[i], [z[j] for j in r]) for i, r in enumerate(every_pair)]
        assert listed.contested(z) == expected
        assert RivalSets([ordered], pair_budget=0).contested(z) == expected


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--quick", action="store_true", help="fewer and smaller points")
    args = parser.parse_args()
    quick = args.quick
    print(f"vector path: {_native.vector_path()}; CPU seconds over {args.repeats} runs a point")
    check_calibrate_rivals()
    top = 1 if quick else 0
    sweep("building a spotter for one keyword, by its letters", [256, 512, 1024, 2048, 4096][: 5 - top],
          building, args.repeats)
    sweep("spot() aligning that keyword's one detection (grows with the square: hence the limit of "
          f"{_native.MAX_SPELLING_TOKENS})", [256, 512, 1024, 2048, 4096][: 5 - top], aligning, args.repeats)
    sweep("spot() with keywords all firing on the same 40 rows, by keywords",
          [1000, 2000, 4000, 8000, 16000, 32000][: 6 - 2 * top], crowded, args.repeats)
    sweep("spot() merging a chain of overlapping hits, by rows", [20000, 40000, 80000, 160000, 320000][: 5 - top],
          chained, args.repeats)
    sizes = [1000, 2000, 4000, 8000, 16000][: 5 - top]
    sweep("fit_calibration, detections spread over a long input, by detections", sizes,
          calibrating(lambda n: 50 * n), args.repeats)
    sweep("fit_calibration, detections piled on four rows, by detections", sizes, calibrating(lambda n: 4),
          args.repeats)


if __name__ == "__main__":
    main()
