"""Draw shipped model output as a heat map with the detections marked.

Each panel shows one matrix of examples/data/: time runs left to right (pixels
along the text line, or seconds of speech), and each row is one label that
matters here (the tokens of the keywords found, the blank and the word
separator), shaded by its probability. Every detection, at the recommended
settings, is a bar from its first to its last row with the keyword and its
confidence above it: red for a keyword the truth holds, dashed blue for one
it does not.

    python examples/plot_detections.py                     # writes docs/detections.png
    python examples/plot_detections.py --ocr price_per_unit --speech oven_off --out my.png

Needs matplotlib: ``pip install .[plot]``.
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from posterior_set import load_set  # noqa: E402
from recommended_settings import RECOMMENDED, frame_seconds, spotter_arguments  # noqa: E402

from ostrel_spot import Spotter, read_keywords  # noqa: E402


def panel(ax, kind: str, key: str) -> None:
    matrices, labels, truth, _, meta = load_set(RECOMMENDED[kind]["set"])
    if key not in matrices:
        sys.exit(f"no matrix {key!r} in the {kind} set; it has: {', '.join(matrices)}")
    matrix = matrices[key]
    blank = int(meta["blank_index"])
    spotter = Spotter(labels, blank, read_keywords(RECOMMENDED[kind]["keywords"]),
                      **spotter_arguments(kind, meta))
    detections = spotter.spot(matrix)
    probs = spotter_probabilities(matrix, meta)

    # The rows worth showing: the blank, the word separator, and every token of
    # a detected spelling, in the order they are first read.
    separator = meta.get("word_boundary", " ")
    columns = [blank] + ([labels.index(separator)] if separator in labels else [])
    # Tokens of keywords the truth holds first; a detection of one it does not
    # hold is drawn too, in another colour, since that is what a user would see.
    detections.sort(key=lambda d: (d.keyword not in truth[key], d.start_row))
    for d in detections:
        for token in d.spelling:
            if labels.index(token) not in columns:
                columns.append(labels.index(token))
    step = frame_seconds(meta)
    extent = (0, probs.shape[0] * step, len(columns) - 0.5, -0.5)
    ax.imshow(probs[:, columns].T, aspect="auto", cmap="Greys", vmin=0, vmax=1,
              extent=extent, interpolation="nearest")
    names = {blank: "blank", labels.index(separator) if separator in labels else -1:
             "space" if separator == " " else separator}
    ax.set_yticks(range(len(columns)), [names.get(c, labels[c]) for c in columns], fontsize=8)

    # One bar per detection, stacked so that overlapping ones stay apart.
    lanes: list[float] = []
    for d in detections:
        lane = next((i for i, end in enumerate(lanes) if end <= d.start_seconds), len(lanes))
        lanes[lane:lane + 1] = [d.end_seconds]
        y = -1.3 - 1.1 * lane
        held = d.keyword in truth[key]
        colour, note = ("C3", "") if held else ("C0", " (not in the truth)")
        ax.plot([d.start_seconds, d.end_seconds], [y, y], color=colour, linewidth=3,
                solid_capstyle="butt", linestyle="-" if held else (0, (2, 1)))
        ax.text((d.start_seconds + d.end_seconds) / 2, y - 0.35, f"{d.keyword} {d.confidence:.2f}{note}",
                ha="center", va="bottom", fontsize=8, color=colour)
        for edge in (d.start_seconds, d.end_seconds):
            ax.axvline(edge, color=colour, linewidth=0.6, alpha=0.6)
    ax.set_ylim(len(columns) - 0.5, -1.9 - 1.1 * max(len(lanes), 1))
    unit = "seconds" if "frame_seconds" in meta else "pixels along the text line"
    ax.set_xlabel(unit)
    ax.set_title(f'{kind}: "{truth[key]}"', fontsize=10)


def spotter_probabilities(matrix: np.ndarray, meta: dict) -> np.ndarray:
    return np.exp(matrix) if meta["values"] != "probabilities" else matrix


def main() -> None:
    parser = argparse.ArgumentParser(description="Draw shipped model output with its detections.")
    parser.add_argument("--ocr", default="net_price", help="the OCR line to draw (default: %(default)s)")
    parser.add_argument("--speech", default="open_box",
                        help="the utterance to draw (default: %(default)s)")
    parser.add_argument("--out", type=Path, default=HERE.parent / "docs" / "detections.png",
                        help="the PNG to write (default: docs/detections.png)")
    args = parser.parse_args()
    try:
        import matplotlib
    except ImportError:
        sys.exit("plot_detections.py needs matplotlib: pip install .[plot]")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(2, 1, figsize=(9, 7.5))
    panel(axes[0], "ocr", args.ocr)
    panel(axes[1], "speech", args.speech)
    fig.tight_layout()
    fig.savefig(args.out, dpi=100)
    print(f"wrote {args.out}")


if __name__ == "__main__":
    main()
