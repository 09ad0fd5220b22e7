"""Measure which settings find the keywords in the shipped model output.

Reruns every figure of docs/guide.md on the sets in examples/data/ and writes
them back into that page (between its ``<!-- table: NAME -->`` markers), and
draws docs/guide.png:

    python examples/parameter_guide.py            # all tables, timings 5 times
    python examples/parameter_guide.py --repeat 1 # quicker, noisier timings
    python examples/parameter_guide.py --table thresholds   # one table only

Needs only the shipped data and ostrel; pyctcdecode (bench/requirements-guide.txt)
adds its hotword decoding as a baseline when it is installed, and matplotlib
(``pip install .[plot]``) the plot.

For every (matrix, keyword) pair of a set, a keyword is *present* when the
truth text holds it (also inside a longer word: "order" in "ordered") and
*absent* otherwise. Recall is the share of present pairs with a detection; a
false detection is an absent pair with one. "Per occurrence" counts the
detections on present pairs per occurrence of the keyword in the truth: 1.0
is one detection for each, above it are repeats (weak hits, echoes).
"""

from __future__ import annotations

import argparse
import logging
import re
import statistics
import sys
import time
from collections.abc import Callable, Iterable, Sequence
from dataclasses import dataclass
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from posterior_set import DATA, best_path, contains, keyword_in, load_set  # noqa: E402
from recommended_settings import RECOMMENDED  # noqa: E402

from ostrel_spot import Keyword, Spotter, read_keywords  # noqa: E402

GUIDE = HERE.parent / "docs" / "guide.md"
PLOT = HERE.parent / "docs" / "guide.png"


@dataclass
class ModelSet:
    """One shipped set: its matrices as probabilities, with labels, truth and keywords."""

    name: str
    kind: str  # "ocr" or "speech": which recommended settings apply
    matrices: dict[str, np.ndarray]
    labels: list[str]
    blank: int
    truth: dict[str, str]
    keywords: dict[str, list[list[str]]]
    word_boundary: str | None

    def present(self, key: str, keyword: str) -> bool:
        return keyword_in(self.truth[key], keyword)

    def occurrences(self, key: str, keyword: str) -> int:
        return len(re.findall(f"(?={re.escape(keyword)})", self.truth[key]))


def load(name: str) -> ModelSet:
    matrices, labels, truth, keywords, meta = load_set(name)
    if meta["values"] != "probabilities":
        # Searched as probabilities; converted once here so that timings
        # compare the searches, not the conversion.
        matrices = {k: np.exp(m).astype(np.float32) for k, m in matrices.items()}
    kind = "ocr" if name.startswith("ocr") else "speech"
    return ModelSet(name, kind, matrices, labels, int(meta["blank_index"]), truth, keywords,
                    meta.get("word_boundary"))


@dataclass
class Score:
    """How a way of spotting did on one set."""

    found: int = 0
    present: int = 0
    false: int = 0
    absent: int = 0
    on_present: int = 0
    occurrences: int = 0
    seconds: float = 0.0

    @property
    def recall(self) -> float:
        return self.found / self.present if self.present else float("nan")

    @property
    def false_rate(self) -> float:
        return self.false / self.absent if self.absent else float("nan")

    @property
    def per_occurrence(self) -> float:
        return self.on_present / self.occurrences if self.occurrences else float("nan")

    def cells(self) -> list[str]:
        return [f"{100 * self.recall:.0f} % ({self.found}/{self.present})",
                f"{self.false} ({100 * self.false_rate:.1f} %)",
                f"{self.per_occurrence:.2f}"]


SCORE_HEADER = ["recall", "false detections", "per occurrence"]

# A way of spotting: one matrix in, the keywords it reports (once per detection) out.
Finder = Callable[[np.ndarray], list[str]]


def score(finder: Finder, data: ModelSet) -> Score:
    result = Score()
    for key, matrix in data.matrices.items():
        started = time.perf_counter()
        found = finder(matrix)
        result.seconds += time.perf_counter() - started
        for keyword in data.keywords:
            count = found.count(keyword)
            if data.present(key, keyword):
                result.present += 1
                result.found += count > 0
                result.on_present += count
                result.occurrences += data.occurrences(key, keyword)
            else:
                result.absent += 1
                result.false += count > 0
    return result


def spotter(data: ModelSet, **settings) -> Spotter:
    """A spotter for the set's keywords, spelled as its kind's keywords file has them unless given."""
    keywords = settings.pop("keywords", None) or read_keywords(RECOMMENDED[data.kind]["keywords"])
    return Spotter(data.labels, data.blank, keywords, input="probs", **settings)


def plain_keywords(data: ModelSet) -> list[Keyword]:
    """The keywords file's spellings without its keywords' own least confidences."""
    return [Keyword(k.text, k.spellings) for k in read_keywords(RECOMMENDED[data.kind]["keywords"])]


def ostrel_finder(data: ModelSet, **settings) -> Finder:
    spot = spotter(data, **settings).spot
    return lambda matrix: [d.keyword for d in spot(matrix)]


def greedy_finder(data: ModelSet) -> Finder:
    """Best path decoding, then a substring search of each spelling in its tokens."""

    def find(matrix: np.ndarray) -> list[str]:
        tokens = [data.labels[k] for k in best_path(matrix, data.blank)]
        tokens = [t for t in tokens if t != data.word_boundary]
        return [keyword for keyword, spellings in data.keywords.items()
                if any(contains(tokens, s) for s in spellings)]

    return find


def pyctcdecode_finder(data: ModelSet) -> Finder | None:
    """pyctcdecode's beam search with the keywords' spellings as hotwords, then a substring search."""
    # It warns that kenlm is missing (no language model is wanted here) and
    # that labels are longer than one character (they are meant to be).
    logging.getLogger("pyctcdecode").setLevel(logging.ERROR)
    try:
        from pyctcdecode import build_ctcdecoder
    except ImportError:
        return None
    # pyctcdecode wants "" for the blank and " " between words; a space label
    # that is not the word boundary gets a name of its own.
    def rename(k: int, label: str) -> str:
        if k == data.blank:
            return ""
        if data.word_boundary is not None:
            return " " if label == data.word_boundary else "<space>" if label == " " else label
        return label

    labels = [rename(k, label) for k, label in enumerate(data.labels)]
    decoder = build_ctcdecoder(labels)
    spellings = {keyword: ["".join(s) for s in spellings] for keyword, spellings in data.keywords.items()}
    hotwords = sorted({s for group in spellings.values() for s in group})

    def find(matrix: np.ndarray) -> list[str]:
        log_probs = np.log(np.maximum(matrix, 1e-30))
        text = decoder.decode(log_probs, hotwords=hotwords, hotword_weight=10.0)
        if data.word_boundary is not None:
            text = text.replace(" ", "")  # keywords are searched across word ends, as for greedy
        return [keyword for keyword, group in spellings.items() if any(s in text for s in group)]

    return find


def table(header: Sequence[str], rows: Iterable[Sequence[object]]) -> str:
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(str(cell) for cell in row) + " |" for row in rows]
    return "\n".join(lines)


def defaults_table(sets: list[ModelSet]) -> str:
    rows = []
    for data in sets:
        plain = plain_keywords(data)
        rows.append([data.name, "search as it is (`raw`)",
                     *score(ostrel_finder(data, keywords=plain, raw=True), data).cells()])
        rows.append([data.name, "spotter, defaults", *score(ostrel_finder(data, keywords=plain), data).cells()])
    return table(["set", "what", *SCORE_HEADER], rows)


SCORES = [1e-4, 1e-3, 1e-2, 0.1, 0.3, 1.0]
GAPS = [1, 3, 10]


def threshold_table(sets: list[ModelSet]) -> str:
    """Recall and false detections against ``min_keyword_score``, and what ``max_gap`` does: to
    the number of hits the search reports for one occurrence, and to what the spotter keeps."""
    rows = []
    for data in sets:
        for min_keyword_score in SCORES:
            raw, merged = {}, {}
            plain = plain_keywords(data)
            for gap in GAPS:
                raw[gap] = score(ostrel_finder(data, keywords=plain, raw=True,
                                               min_keyword_score=min_keyword_score, max_gap=gap), data)
                merged[gap] = score(ostrel_finder(data, keywords=plain, min_keyword_score=min_keyword_score,
                                                  max_gap=gap), data)
            same = len({(s.found, s.false) for s in merged.values()}) == 1
            rows.append([data.name, f"{min_keyword_score:g}", *merged[3].cells()[:2],
                         "yes" if same else "no",
                         " / ".join(f"{raw[gap].per_occurrence:.2f}" for gap in GAPS),
                         " / ".join(f"{merged[gap].per_occurrence:.2f}" for gap in GAPS)])
    gaps = " / ".join(map(str, GAPS))
    return table(["set", "`min_keyword_score`", "recall", "false detections",
                  "same for every `max_gap`", f"search hits per occurrence, `max_gap` {gaps}",
                  f"spotter detections per occurrence, `max_gap` {gaps}"], rows)


CONFIDENCES = [0.0, 0.05, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9]


def confidence_curve(data: ModelSet) -> list[tuple[float, Score]]:
    search = RECOMMENDED[data.kind]["search"]
    return [(c, score(ostrel_finder(data, **search, min_confidence=c), data)) for c in CONFIDENCES]


def confidence_table(curves: dict[str, list[tuple[float, Score]]]) -> str:
    rows = [[name, f"{c:g}", *s.cells()] for name, curve in curves.items() for c, s in curve]
    return table(["set", "`min_confidence`", *SCORE_HEADER], rows)


SEARCH_VARIANTS = [("defaults", {})] + [
    (f"`beam_width` {v}", {"beam_width": v}) for v in (4, 16, 256)] + [
    (f"`top_n` {v}", {"top_n": v}) for v in (2, 5, 100)] + [
    (f"`min_clip` {v:g}", {"min_clip": v}) for v in (0.001, 0.1)]


def search_table(sets: list[ModelSet], repeat: int) -> str:
    rows = []
    for data in sets:
        base = recommended(data.kind)  # the variants change one search parameter each
        finders = [(label, ostrel_finder(data, **base, **extra)) for label, extra in SEARCH_VARIANTS]
        # Interleaved repetitions; each variant's time as a ratio to the first's in the same round.
        ratios: dict[str, list[float]] = {label: [] for label, _ in finders}
        scores: dict[str, Score] = {}
        for _ in range(repeat):
            round_scores = {label: score(find, data) for label, find in finders}
            for label, s in round_scores.items():
                ratios[label].append(s.seconds / round_scores["defaults"].seconds)
            scores = round_scores
        for label, _ in finders:
            r = ratios[label]
            rows.append([data.name, label, *scores[label].cells()[:2],
                         f"{min(r):.2f} / {statistics.median(r):.2f} / {max(r):.2f}"])
    return table(["set", "search setting", "recall", "false detections",
                  "time vs defaults (min / median / max)"], rows)


def baseline_table(sets: list[ModelSet]) -> tuple[str, dict[str, dict[str, Score]]]:
    rows, points = [], {}
    for data in sets:
        ways = {"greedy + substring": greedy_finder(data)}
        beam = pyctcdecode_finder(data)
        if beam is not None:
            ways["pyctcdecode hotwords + substring"] = beam
        ways["ostrel, recommended"] = ostrel_finder(data, **recommended(data.kind))
        points[data.name] = {label: score(find, data) for label, find in ways.items()}
        rows += [[data.name, label, *s.cells()] for label, s in points[data.name].items()]
    return table(["set", "method", *SCORE_HEADER], rows), points


def spellings_table(sets: list[ModelSet]) -> str:
    """Speech keywords spelled only as the dictionary has them, with the variants of the
    keywords file (the diphthongs split, and spellings the model gave in other sentences),
    and with its own least confidence for the short keywords as well."""
    rows = []
    for data in sets:
        if data.kind != "speech":
            continue
        spelled = read_keywords(RECOMMENDED[data.kind]["keywords"])
        ways = {
            "dictionary spelling only": [Keyword(k, (tuple(s[0]),)) for k, s in data.keywords.items()],
            "with the variants": plain_keywords(data),
            "with the variants, short keywords at 0.2": spelled,  # the keywords file
        }
        for label, keywords in ways.items():
            for min_confidence in (0.0, RECOMMENDED[data.kind]["min_confidence"]):
                settings = {**recommended(data.kind), "min_confidence": min_confidence}
                s = score(ostrel_finder(data, keywords=keywords, **settings), data)
                rows.append([data.name, label, f"{min_confidence:g}", *s.cells()])
    return table(["set", "spellings", "`min_confidence`", *SCORE_HEADER], rows)


def recommended(kind: str) -> dict:
    settings = RECOMMENDED[kind]
    return {**settings["search"], "min_confidence": settings["min_confidence"]}


def recommended_table(sets: list[ModelSet]) -> str:
    rows = []
    for data in sets:
        settings = recommended(data.kind)
        shown = ", ".join(f"`{k}` {v:g}" for k, v in settings.items())
        keywords = RECOMMENDED[data.kind]["keywords"].relative_to(HERE.parent)
        rows.append([data.name, f"{shown}, keywords `{keywords}`",
                     *score(ostrel_finder(data, **settings), data).cells()])
    return table(["set", "settings (the rest: the search's defaults)", *SCORE_HEADER], rows)


def draw(curves: dict[str, list[tuple[float, Score]]], points: dict[str, dict[str, Score]]) -> None:
    try:
        import matplotlib
    except ImportError:
        print("matplotlib is not installed (pip install .[plot]): no plot drawn", file=sys.stderr)
        return
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    kinds = sorted({"ocr" if n.startswith("ocr") else "speech" for n in curves})
    fig, axes = plt.subplots(1, len(kinds), figsize=(5.2 * len(kinds), 4.2), squeeze=False)
    markers = {"greedy + substring": "s", "pyctcdecode hotwords + substring": "^", "ostrel, recommended": "*"}
    for ax, kind in zip(axes[0], kinds):
        for i, (name, curve) in enumerate(n for n in curves.items() if n[0].startswith(kind)):
            colour = f"C{i}"
            xs = [100 * s.false_rate for _, s in curve]
            ys = [100 * s.recall for _, s in curve]
            ax.plot(xs, ys, "-o", color=colour, markersize=3, label=f"{name}: ostrel, min_confidence 0 to 0.9")
            for label, s in points[name].items():
                ax.plot(100 * s.false_rate, 100 * s.recall, markers[label], color=colour,
                        markersize=11 if label.startswith("ostrel") else 8, markeredgecolor="black",
                        label=f"{name}: {label}")
        ax.set_title({"ocr": "OCR (PP-OCRv4 text lines)", "speech": "speech (phoneme model)"}[kind])
        ax.set_xlabel("false detections, % of absent (matrix, keyword) pairs")
        ax.set_ylabel("recall, % of present pairs")
        ax.set_ylim(0, 102)
        ax.set_xlim(left=-0.5)
        ax.grid(alpha=0.3)
        ax.legend(fontsize=6.5, loc="lower right")
    fig.tight_layout()
    fig.savefig(PLOT, dpi=110)
    print(f"wrote {PLOT}")


def write_tables(tables: dict[str, str]) -> None:
    text = GUIDE.read_text(encoding="utf-8")
    for name, body in tables.items():
        pattern = re.compile(f"(<!-- table: {name} -->\n)((?:(?!<!--).*\n)*)(<!-- end -->)")
        if not pattern.search(text):
            raise SystemExit(f"{GUIDE}: no place for table {name!r}")
        text = pattern.sub(lambda m: m.group(1) + body + "\n" + m.group(3), text)
    GUIDE.write_text(text, encoding="utf-8")
    print(f"wrote {len(tables)} tables into {GUIDE}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeat", type=int, default=5, help="timing repetitions (default 5)")
    parser.add_argument("--print", action="store_true", help="print the tables, write nothing")
    parser.add_argument("--table", action="append", metavar="NAME",
                        help="rerun only this table (repeatable); the plot is drawn only with all of them")
    args = parser.parse_args()

    names = sorted(p.name[: -len("_meta.json")] for p in DATA.glob("*_meta.json"))
    sets = [load(name) for name in names]
    for data in sets:
        rows = sum(m.shape[0] for m in data.matrices.values())
        print(f"{data.name}: {len(data.matrices)} matrices, {rows} rows, {len(data.labels)} labels, "
              f"{len(data.keywords)} keywords", file=sys.stderr)

    builders = {
        "recommended": lambda: recommended_table(sets),
        "defaults": lambda: defaults_table(sets),
        "baselines": lambda: baseline_table(sets)[0],
        "thresholds": lambda: threshold_table(sets),
        "confidence": lambda: confidence_table({d.name: confidence_curve(d) for d in sets}),
        "spellings": lambda: spellings_table(sets),
        "search": lambda: search_table(sets, args.repeat),
    }
    if args.table:
        unknown = sorted(set(args.table) - set(builders))
        if unknown:
            parser.error(f"unknown table {unknown[0]!r}: choose from {', '.join(builders)}")
        tables = {name: builders[name]() for name in args.table}
    else:
        # The plot needs the curves and the baselines' points: computed once for both.
        curves = {d.name: confidence_curve(d) for d in sets}
        baselines, points = baseline_table(sets)
        builders["confidence"] = lambda: confidence_table(curves)
        builders["baselines"] = lambda: baselines
        tables = {name: build() for name, build in builders.items()}
    if args.print:
        for name, body in tables.items():
            print(f"\n## {name}\n\n{body}")
        return
    write_tables(tables)
    if not args.table:
        draw(curves, points)


if __name__ == "__main__":
    main()
