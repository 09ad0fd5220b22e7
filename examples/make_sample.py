"""Writes the sample model output used by spot_keywords.py.

The sample stands in for what a CTC acoustic model would emit for the spoken
phrase "hey ostrel turn on the kitchen light": one row per 20 ms frame, one
column per symbol (the blank "_" first, then the space, a to z and the
apostrophe), each row a probability distribution. Like real CTC output it is
peaky: most rows are blank, each character is emitted for 1 to 3 rows with
blanks in between, a few characters have a confusable second choice (the
model hesitating between "c" and "k", say), and every row carries a little
noise.

Output, next to this script:
    sample_probs.npy       float32 array, 300 rows x 29 columns
    sample_alphabet.json   the 29 column symbols, in column order

The output is the same on every run (seeded generator).

    python examples/make_sample.py
"""

from __future__ import annotations

import json
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
PHRASE = "hey ostrel turn on the kitchen light"
ALPHABET = ["_", " "] + [chr(c) for c in range(ord("a"), ord("z") + 1)] + ["'"]
BLANK = 0
ROWS = 300
LEAD_IN = 40  # rows of silence before the speech starts

# Characters the model tends to mix up with another one, and how much of the
# row the second choice takes.
CONFUSABLE = {"c": "k", "k": "c", "e": "i", "t": "d", "n": "m", "o": "u"}


def best_symbols(rng: np.random.Generator) -> list[int]:
    """The column the model puts first in each row."""
    column = {ch: k for k, ch in enumerate(ALPHABET)}
    rows = [BLANK] * LEAD_IN
    previous = None
    for ch in PHRASE:
        # Blanks between characters; a doubled character needs at least one.
        rows += [BLANK] * int(rng.integers(1 if ch == previous else 0, 4))
        rows += [column[ch]] * int(rng.integers(1, 4))
        previous = ch
    if len(rows) > ROWS:
        raise RuntimeError(f"the phrase needs {len(rows)} rows, more than {ROWS}")
    return rows + [BLANK] * (ROWS - len(rows))  # trailing silence


def make_probs(seed: int = 2024) -> np.ndarray:
    rng = np.random.default_rng(seed)
    best = np.array(best_symbols(rng))
    columns = len(ALPHABET)
    idx = np.arange(ROWS)

    # Noise: a small, uneven share of each row spread over every column.
    probs = rng.dirichlet(np.full(columns, 0.3), size=ROWS)
    noise = np.where(best == BLANK, rng.uniform(0.01, 0.08, ROWS), rng.uniform(0.05, 0.25, ROWS))
    probs *= noise[:, None]

    # The confusable second choice of some characters.
    second = np.full(ROWS, -1)
    for ch, other in CONFUSABLE.items():
        second[best == ALPHABET.index(ch)] = ALPHABET.index(other)
    has_second = second >= 0
    share = np.where(has_second, rng.uniform(0.1, 0.35, ROWS), 0.0)
    probs[idx[has_second], second[has_second]] += share[has_second]

    # Whatever is left goes to the best symbol.
    probs[idx, best] += 1.0 - probs.sum(axis=1)
    probs = probs.astype(np.float32)
    assert np.array_equal(probs.argmax(axis=1), best)
    return probs


def main() -> None:
    probs = make_probs()
    np.save(HERE / "sample_probs.npy", probs)
    with open(HERE / "sample_alphabet.json", "w", encoding="utf-8") as f:
        json.dump(ALPHABET, f)
        f.write("\n")
    print(f"wrote {HERE / 'sample_probs.npy'} ({probs.shape[0]} rows x {probs.shape[1]} columns)")
    print(f"wrote {HERE / 'sample_alphabet.json'}")


if __name__ == "__main__":
    main()
