"""Spot keywords in the output of a CTC model with ostrel.

Loads a probability matrix (one row per frame, one column per symbol, the
blank in column 0) and its alphabet, searches it for a few keywords and prints
where each one was found. With no arguments it uses the sample next to this
script, a synthetic model output for "hey ostrel turn on the kitchen light"
(made by make_sample.py).

    python examples/spot_keywords.py
    python examples/spot_keywords.py --keywords kitchen lamp
    python examples/spot_keywords.py --probs my_probs.npy --alphabet my_alphabet.json

ostrel first merges each run of rows that share their most probable symbol
into one pooled frame. Each hit gives the pooled frame at which the keyword
scored best ("timestep"), the first matrix row after that frame's run ("end")
and the score (higher is better; longer keywords get a bonus per character,
see set_beta). A keyword's score is followed over the next few frames, so its
hit can land on the blank run right after it ("light" in the sample ends on
the trailing silence), and a weaker repeat hit often follows a few frames
later: filter on the score to keep the detections that matter.
"""

from __future__ import annotations

import argparse
import json
from pathlib import Path

import numpy as np

import ostrel

HERE = Path(__file__).resolve().parent
DEFAULT_KEYWORDS = ["ostrel", "kitchen", "light", "turn on", "garage"]


def main() -> None:
    parser = argparse.ArgumentParser(description="Spot keywords in CTC model output.")
    parser.add_argument("--probs", type=Path, default=HERE / "sample_probs.npy",
                        help="a .npy file with a 2-D float array, rows = frames")
    parser.add_argument("--alphabet", type=Path, default=HERE / "sample_alphabet.json",
                        help="a JSON list of the column symbols, blank first")
    parser.add_argument("--keywords", nargs="+", default=DEFAULT_KEYWORDS,
                        help=f"keywords to look for (default: {' '.join(DEFAULT_KEYWORDS)})")
    args = parser.parse_args()

    probs = np.load(args.probs).astype(np.float32, copy=False)
    alphabet = json.loads(args.alphabet.read_text(encoding="utf-8"))
    print(f"{args.probs.name}: {probs.shape[0]} frames x {probs.shape[1]} symbols")

    decoder = ostrel.Ostrel(alphabet, 0)  # the blank is column 0
    decoder.add_words(args.keywords)
    hits = decoder.search(probs)

    for keyword in args.keywords:
        if keyword not in hits:
            continue
        print(f"\n{keyword!r}:")
        for hit in hits[keyword]:
            print(f"  timestep {hit['timestep']:4.0f}   end row {hit['end']:4.0f}"
                  f"   score {hit['score']:.4f}")
    missing = [k for k in args.keywords if k not in hits]
    if missing:
        print("\nnot found: " + ", ".join(repr(k) for k in missing))


if __name__ == "__main__":
    main()
