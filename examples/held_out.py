"""Measure the spotter on the test part of the shipped data, as a user would.

Every figure of docs/guide.md (and the README's) comes from here, and from the
test part only: sets whose sentences, lines, keywords, voices and fonts chose
nothing (examples/data/README.md). Each set is spotted with the command and
no tuning option at all (labels, blank and keywords; the frame length for
times), and measured with ``ostrel-spot evaluate``:

    python examples/held_out.py            # prints the tables
    python examples/held_out.py --write    # and writes them into docs/guide.md, with the plot

pyctcdecode (bench/requirements-guide.txt) adds its hotword decoding as a
baseline; without it those rows are left out, which is said, and --write
refuses, since the guide would lose them. matplotlib (``pip install .[plot]``)
draws the reliability plot, docs/guide.png, with --write.

Two ways of counting, both from evaluate. By (input, keyword) pair, as a
decoded text can be counted: a pair is present when the truth text holds the
keyword (also inside a longer word), found when it has a detection; a false
pair is an absent one with a detection. By occurrence, with each character's
rows (``--positions``): a detection is true only where the keyword is, so a
detection in the right input but the wrong place counts as false.
"""

from __future__ import annotations

import argparse
import json
import logging
import math
import re
import subprocess
import sys
import tempfile
from collections.abc import Callable, Sequence
from dataclasses import replace
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))

from posterior_set import DATA, best_path, contains, load_set  # noqa: E402

from ostrel_spot import Detection, evaluate, read_detections, read_truth  # noqa: E402
from ostrel_spot.evaluation import Counts, Evaluation  # noqa: E402

GUIDE = ROOT / "docs" / "guide.md"
PLOT = ROOT / "docs" / "guide.png"
KEYWORDS = {"ocr": HERE / "keywords" / "ocr_test.txt", "speech": HERE / "keywords" / "speech_test.txt"}
TEST_SETS = {"ocr": ["ocr_test", "ocr_test_hard"], "speech": ["speech_test", "speech_test_noisy", "speech_test_fast"]}
THRESHOLDS = [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9]


def kind_of(name: str) -> str:
    return "ocr" if name.startswith("ocr") else "speech"


def relative(path: Path) -> str:
    return str(path.relative_to(ROOT))


def command(name: str, *extra: str) -> list[str]:
    """The ostrel-spot command that spots a test set: no tuning option."""
    meta = json.loads((DATA / f"{name}_meta.json").read_text(encoding="utf-8"))
    frame = meta.get("frame_seconds", meta.get("frame_pixels"))
    return ["ostrel-spot", "--labels", relative(DATA / meta["labels"]), "--blank", str(meta["blank_index"]),
            "--keywords", relative(KEYWORDS[kind_of(name)]), *extra, "--frame-seconds", f"{frame:g}", "--json",
            relative(DATA / f"{name}.npz")]


def run(arguments: Sequence[str]) -> str:
    executable = Path(sys.executable).with_name("ostrel-spot")
    done = subprocess.run([str(executable), *arguments[1:]], capture_output=True, text=True, cwd=ROOT)
    if done.returncode not in (0, 1):
        raise SystemExit(f"{' '.join(arguments)}: {done.stderr.strip()}")
    return done.stdout


def spotted(name: str, *extra: str) -> dict[str, list[Detection]]:
    with tempfile.TemporaryDirectory() as folder:
        out = Path(folder) / "found.json"
        out.write_text(run(command(name, *extra)), encoding="utf-8")
        return read_detections(out)


def keyword_names(kind: str) -> list[str]:
    from ostrel_spot import read_keywords

    return [k.text for k in read_keywords(KEYWORDS[kind])]


def measured(name: str, found: dict[str, list[Detection]], positions: bool, fold: bool = False) -> Evaluation:
    truth = read_truth(DATA / f"{name}_truth.json", DATA / f"{name}_positions.json" if positions else None)
    meta = json.loads((DATA / f"{name}_meta.json").read_text(encoding="utf-8"))
    return evaluate(found, truth, keyword_names(kind_of(name)), ignore_case=fold, ignore_accents=fold,
                    frame_seconds=meta.get("frame_seconds"))


def pairs_cells(result: Evaluation) -> list[str]:
    m = result.measures()
    reported = m["pairs_found"] + m["pairs_false"]
    return [f"{100 * m['pair_recall']:.0f} % ({m['pairs_found']}/{m['pairs_present']})",
            f"{m['pairs_false']} ({100 * m['false_per_absent_pair']:.1f} % / "
            f"{100 * m['pairs_false'] / reported if reported else 0:.0f} %)"]


def occurrence_cells(result: Evaluation) -> list[str]:
    m = result.measures()
    share = m["false_share"]
    return [f"{100 * m['recall']:.0f} % ({m['correct']}/{m['occurrences']})",
            f"{m['false']} ({0 if math.isnan(share) else 100 * share:.0f} %)"]


# Draws of a perfectly calibrated confidence, for what chance alone gives.
CALIBRATED_DRAWS = 2000


def calibration_cells(result: Evaluation) -> list[str]:
    """The calibration error and worst bin, and beside each what a perfectly
    calibrated confidence would show on as many detections with the same
    confidences (each true with the probability it states): the median and
    the 95th percentile over many draws. On a few hundred detections a bin of
    5 is far from its expected share by chance alone."""
    ece, worst = result.calibration_error()
    confidences = np.array([c for c, _, _ in result.scored])
    rng = np.random.default_rng(0)
    draws = []
    for _ in range(CALIBRATED_DRAWS):
        drawn = rng.random(len(confidences)) < confidences
        labelled = [(c, bool(ok), k) for (c, _, k), ok in zip(result.scored, drawn)]
        draws.append(replace(result, scored=labelled).calibration_error())
    chance = np.array(draws)
    return [f"{ece:.3f}", f"{np.median(chance[:, 0]):.3f} / {np.quantile(chance[:, 0], 0.95):.3f}",
            f"{worst:.2f}", f"{np.median(chance[:, 1]):.2f} / {np.quantile(chance[:, 1], 0.95):.2f}"]


# A way of reading a matrix without ostrel: the keywords it reports, once each.
Finder = Callable[[np.ndarray], list[str]]


def baseline_detections(name: str, finder_of: Callable[..., Finder | None]) -> dict[str, list[Detection]] | None:
    matrices, labels, _, keywords, meta = load_set(name)
    probs = {k: (np.exp(m) if meta["values"] != "probabilities" else m) for k, m in matrices.items()}
    finder = finder_of(labels, int(meta["blank_index"]), keywords, meta.get("word_boundary"))
    if finder is None:
        return None
    return {key: [Detection(keyword=k, spelling=(), score=0.0, timestep=0, end=0, start_row=0, end_row=0,
                            confidence=1.0, token_posteriors=(), span_fit=1.0) for k in finder(matrix)]
            for key, matrix in probs.items()}


def greedy_finder(labels, blank, keywords, boundary) -> Finder:
    """Best path decoding, then a substring search of each spelling in its tokens."""
    def find(matrix: np.ndarray) -> list[str]:
        tokens = [labels[k] for k in best_path(matrix, blank) if labels[k] != boundary]
        return [k for k, spellings in keywords.items() if any(contains(tokens, s) for s in spellings)]
    return find


def pyctcdecode_finder(labels, blank, keywords, boundary) -> Finder | None:
    """pyctcdecode's beam search with every spelling as a hotword (weight 10, no
    language model), then a substring search of the spellings in its text."""
    logging.getLogger("pyctcdecode").setLevel(logging.ERROR)
    try:
        from pyctcdecode import build_ctcdecoder
    except ImportError:
        return None

    def rename(k: int, label: str) -> str:
        if k == blank:
            return ""
        if boundary is not None:
            return " " if label == boundary else "<space>" if label == " " else label
        return label

    decoder = build_ctcdecoder([rename(k, label) for k, label in enumerate(labels)])
    spellings = {k: ["".join(s) for s in group] for k, group in keywords.items()}
    hotwords = sorted({s for group in spellings.values() for s in group})

    def find(matrix: np.ndarray) -> list[str]:
        text = decoder.decode(np.log(np.maximum(matrix, 1e-30)), hotwords=hotwords, hotword_weight=10.0)
        if boundary is not None:
            text = text.replace(" ", "")
        return [k for k, group in spellings.items() if any(s in text for s in group)]
    return find


def _missing_baseline() -> bool:
    """Whether pyctcdecode, the hotword baseline, cannot be imported."""
    try:
        import pyctcdecode  # noqa: F401
    except ImportError:
        return True
    return False


def table(header: Sequence[str], rows: Sequence[Sequence[object]]) -> str:
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(lines)


def pooled(results: Sequence[Evaluation]) -> Evaluation:
    """One evaluation of several sets' detections, for the calibration of a whole part."""
    first = results[0]
    out = Evaluation(first.keywords, sum(r.inputs for r in results), None, {}, Counts(), [], 0.0)
    for r in results:
        out.overall.add(r.overall)
        out.scored += r.scored
    return out


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", 1)[0])
    parser.add_argument("--write", action="store_true",
                        help="also write the tables into docs/guide.md and draw docs/guide.png")
    args = parser.parse_args()
    if _missing_baseline():
        print("pyctcdecode is not installed (pip install -r bench/requirements-guide.txt): its rows are left"
              " out of the tables", file=sys.stderr)
        if args.write:
            raise SystemExit("held_out.py: --write would drop pyctcdecode's rows from docs/guide.md")
    tables: dict[str, str] = {}
    held_out, occurrences, calibration, thresholds = [], [], [], []
    by_kind: dict[str, list[Evaluation]] = {"ocr": [], "speech": []}
    for kind, names in TEST_SETS.items():
        for name in names:
            found = spotted(name)
            for method, detections in [("ostrel-spot, defaults", found),
                                       ("greedy + substring", baseline_detections(name, greedy_finder)),
                                       ("pyctcdecode hotwords + substring", baseline_detections(name, pyctcdecode_finder))]:
                if detections is not None:
                    held_out.append([f"`{name}`", method, *pairs_cells(measured(name, detections, False))])
            placed = measured(name, found, True)
            occurrences.append([f"`{name}`", "defaults", *occurrence_cells(placed)])
            if kind == "ocr":
                folded = spotted(name, "--ignore-case", "--ignore-accents")
                placed_folded = measured(name, folded, True, fold=True)
                held_out.append([f"`{name}`", "ostrel-spot `--ignore-case --ignore-accents` (any case)",
                                 *pairs_cells(measured(name, folded, False, fold=True))])
                occurrences.append([f"`{name}`", "`--ignore-case --ignore-accents` (any case)",
                                    *occurrence_cells(placed_folded)])
            # Every detection, for the curve over the bar.
            every = measured(name, spotted_cache(name), True)
            calibration.append([f"`{name}`", str(len(every.scored)), *calibration_cells(every)])
            by_kind[kind].append(every)
            for t in THRESHOLDS:
                kept = {k: [d for d in v if d.confidence >= t] for k, v in spotted_cache(name).items()}
                thresholds.append((name, t, measured(name, kept, True)))
    for kind, results in by_kind.items():
        whole = pooled(results)
        calibration.append([f"{kind} test part, every detection (bar 0)", str(len(whole.scored)),
                            *calibration_cells(whole)])
    tables["held_out"] = table(["set", "method", "recall (pairs)", "false pairs (% of absent / % of reported)"],
                               held_out)
    tables["occurrences"] = table(["set", "settings", "recall (occurrences)", "false detections (% of reported)"],
                                  occurrences)
    tables["calibration"] = table(["detections of", "how many", "expected calibration error (10 bins)",
                                   "perfectly calibrated: median / 95th", "worst bin of 5 or more",
                                   "perfectly calibrated: median / 95th"], calibration)
    tables["thresholds"] = table(["set", "`--min-confidence`", "recall (occurrences)", "false (% of reported)"],
                                 [[f"`{n}`", f"{t:g}", *occurrence_cells(r)] for n, t, r in thresholds])
    for name, text in tables.items():
        print(f"<!-- table: {name} -->\n{text}\n")
    if args.write:
        page = GUIDE.read_text(encoding="utf-8")
        for name, text in tables.items():
            page, count = re.subn(rf"(<!-- table: {name} -->\n).*?(\n<!-- end -->)",
                                  lambda m: m.group(1) + text + m.group(2), page, flags=re.DOTALL)
            if count != 1:
                raise SystemExit(f"docs/guide.md has no table {name!r}")
        GUIDE.write_text(page, encoding="utf-8")
        plot(by_kind)


_CACHE: dict[str, dict[str, list[Detection]]] = {}


def spotted_cache(name: str) -> dict[str, list[Detection]]:
    """Every detection of a set (bar 0), spotted once."""
    if name not in _CACHE:
        _CACHE[name] = spotted(name, "--min-confidence", "0")
    return _CACHE[name]


def plot(by_kind: dict[str, list[Evaluation]]) -> None:
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib is not installed: no plot (pip install .[plot])")
        return
    figure, axes = plt.subplots(1, 2, figsize=(10, 4.2))
    for ax, (kind, results) in zip(axes, by_kind.items()):
        bins = [b for b in pooled(results).reliability() if b["count"]]
        ax.plot([0, 1], [0, 1], color="grey", lw=1, ls="--")
        ax.scatter([b["confidence"] for b in bins], [b["true"] for b in bins],
                   s=[12 + 6 * math.sqrt(b["count"]) for b in bins])
        for b in bins:
            ax.annotate(str(b["count"]), (b["confidence"], b["true"]), textcoords="offset points", xytext=(6, -10),
                        fontsize=8)
        ax.set_xlim(0, 1)
        ax.set_ylim(0, 1)
        ax.set_xlabel("confidence (mean of a bin of 0.1)")
        ax.set_ylabel("share of the bin's detections that are true")
        ax.set_title(f"{kind} test part: every detection, bar 0")
        ax.grid(alpha=0.3)
    figure.tight_layout()
    figure.savefig(PLOT, dpi=110)
    plt.close(figure)


if __name__ == "__main__":
    main()
