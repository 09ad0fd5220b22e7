"""Steps with hundreds of candidates, against the plain-Python model in reference.py.

When nearly every short string is a keyword prefix, a step holds far more
candidates than the beam admits, and the beam's cutoff is selected from
hundreds of scores at once. These cases check that this selection changes no
result: with scores that tie, with negative scores (a negative beta makes
every odd-length prefix score below zero) and with beams of 8 to 200.
"""

from __future__ import annotations

import itertools

import numpy as np
import pytest

import reference as ref

BLANK = 0
LETTERS = "abcdefghijklmnopqrstuvwxyz"


def _dense_case(seed, rows=40):
    """Every one- and two-letter string over LETTERS a keyword, and some three-letter ones."""
    rng = np.random.default_rng(seed)
    alphabet = ["_", *LETTERS]
    words = ["".join(p) for n in (1, 2) for p in itertools.product(LETTERS, repeat=n)]
    words += ["".join(rng.choice(list(LETTERS), size=3)) for _ in range(2000)]
    words = sorted(set(words))
    probs = rng.uniform(0.0, 1.0, (rows, len(alphabet))).astype(np.float32)
    probs[rng.random(probs.shape) < 0.2] = np.float32(0.25)  # equal values, hence equal scores
    probs /= probs.sum(axis=1, keepdims=True)
    return alphabet, words, probs.astype(np.float32)


@pytest.mark.parametrize(
    "beam_width, beta, min_keyword_score",
    [(64, 1.2, 0.0001), (8, 1.2, 0.0), (16, -1.2, -10.0), (200, 0.9, 0.0)],
)
def test_crowded_steps_match_reference(monkeypatch, beam_width, beta, min_keyword_score):
    import ostrel

    alphabet, words, probs = _dense_case(beam_width)
    params = ref.Params(blank_index=BLANK, alphabet_size=len(alphabet), beam_width=beam_width,
                        beta=ref.f32(beta), min_keyword_score=ref.f32(min_keyword_score))
    most = 0
    cutoff = ref.beam_cutoff

    def counting_cutoff(scores, width):
        nonlocal most
        most = max(most, len(scores))
        return cutoff(scores, width)

    monkeypatch.setattr(ref, "beam_cutoff", counting_cutoff)
    expected = ref.run_search(probs, alphabet, words, params)
    assert most > max(2 * beam_width, 128), "some step must hold many candidates"
    assert expected

    d = ostrel.Ostrel(alphabet, BLANK)
    d.add_words(words)
    d.set_beam_width(beam_width)
    d.set_beta(beta)
    d.set_min_keyword_score(min_keyword_score)
    assert d.search(probs) == expected  # floats compared exactly
