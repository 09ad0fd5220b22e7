"""The search on wide alphabets against the plain-Python model in reference.py.

Frames of hundreds or thousands of columns take the paths that read rows in
wide vectors, use a one-row run in place and bound the passing threshold by
group maxima; these cases check that they change no result, whatever the
array's layout and whatever values (ties, signed zeros, negative entries, rows
with fewer positive entries than pass, denormals) the rows hold.
"""

from __future__ import annotations

import numpy as np
import pytest

import reference as ref

BLANK = 0


def _alphabet(columns):
    return ["_"] + [chr(0x4E00 + k) for k in range(columns - 1)]


def _case(seed, columns, kind, rows=48):
    """A matrix with keywords planted in runs of one or two rows."""
    rng = np.random.default_rng(seed)
    alphabet = _alphabet(columns)
    words = ["".join(rng.choice(alphabet[1:], size=int(rng.integers(2, 4)))) for _ in range(6)]
    words.append(words[0] + alphabet[1])  # a keyword that extends another
    labels = []
    while len(labels) < rows:
        labels += [BLANK] * int(rng.integers(1, 3))
        for ch in words[int(rng.integers(len(words)))]:
            labels += [alphabet.index(ch)] * int(rng.integers(1, 3)) + [BLANK] * int(rng.integers(0, 2))
    labels = np.array(labels[:rows])
    probs = rng.uniform(0.0, 1.0, (rows, columns)).astype(np.float32) ** 8 * 0.05
    if kind == "ties":
        probs = np.floor(probs * 256) / 256  # many equal values, and zeros
    elif kind == "signs":
        flip = rng.random(probs.shape) < 0.3
        probs[flip] = -probs[flip]
        probs[rng.random(probs.shape) < 0.2] = -0.0
    elif kind == "sparse":
        probs = -probs  # few positive entries: the threshold falls on the floor, 0.0
        probs[rng.random(probs.shape) < 0.01] = 0.0
    elif kind == "flat":
        # What a recogniser's output looks like with all but its best 64 columns
        # set to their mean: one value repeated across most of the row.
        top = np.argsort(probs, axis=1)[:, -64:]
        flat = np.full_like(probs, np.float32(1e-4))
        np.put_along_axis(flat, top, np.take_along_axis(probs, top, axis=1), axis=1)
        probs = flat
    elif kind == "denormal":
        tiny = rng.random(probs.shape) < 0.5
        probs[tiny] = np.float32(1e-40) * rng.integers(1, 50, tiny.sum())
    probs[np.arange(rows), labels] = rng.uniform(0.6, 0.95, rows).astype(np.float32)
    # Second choices that sometimes come close to the peak.
    probs[np.arange(rows), rng.integers(0, columns, rows)] += rng.uniform(0, 0.3, rows).astype(np.float32)
    return alphabet, words, probs.astype(np.float32)


def _layouts(probs):
    yield "contiguous", probs
    yield "fortran", np.asfortranarray(probs)
    wide = np.zeros((probs.shape[0], 2 * probs.shape[1]), dtype=np.float32)
    wide[:, ::2] = probs
    yield "column stride", wide[:, ::2]
    raw = np.zeros(probs.nbytes + 1, dtype=np.uint8)
    unaligned = raw[1:].view(np.float32).reshape(probs.shape)
    unaligned[...] = probs
    yield "unaligned", unaligned


@pytest.mark.parametrize(
    "columns, kind, top_n, extra_columns",
    [
        (600, "peaky", 0, 0),
        (600, "ties", 5, 0),
        (600, "signs", 22, 0),
        (600, "denormal", 25, 3),
        (1000, "peaky", 25, 0),
        (1000, "ties", 25, 17),
        (1000, "signs", 60, 0),
        (1000, "sparse", 25, 0),
        (6625, "sparse", 25, 0),
        (6625, "peaky", 25, 0),
        (6625, "flat", 25, 0),
        (6625, "flat", 80, 0),
        (1000, "flat", 25, 0),
        (6625, "signs", 100, 0),
    ],
)
def test_wide_frames_match_reference(columns, kind, top_n, extra_columns):
    import ostrel

    # Nearly every column of a sparse frame passes, which the model walks slowly.
    alphabet, words, probs = _case(columns + top_n, columns, kind, rows=12 if kind == "sparse" else 48)
    if extra_columns:
        # Columns past the alphabet take part in each row's best symbol only.
        probs = np.hstack([probs, np.full((probs.shape[0], extra_columns), 0.3, np.float32)])
        probs[::5, -1] = 0.99
    params = ref.Params(blank_index=BLANK, alphabet_size=columns, top_n=top_n)
    expected = ref.run_search(probs, alphabet, words, params)
    assert expected, "the planted keywords give hits"
    d = ostrel.Ostrel(alphabet, BLANK)
    d.add_words(words)
    d.set_top_n(top_n)
    for layout, matrix in _layouts(probs):
        assert d.search(matrix) == expected, layout  # floats compared exactly
