"""The C++ search against the plain-Python model in reference.py.

Seeded generators build CTC-like probability matrices (peaky model output,
flat random rows, and rows quantised to eighths so that exact ties arise)
together with alphabets, keywords and parameters; the extension and the
model must return the same keywords, the same hits and bit-identical scores.
"""

from __future__ import annotations

import functools
import math

import numpy as np
import pytest

import reference as ref
from reference import f32


# ---------------------------------------------------------------------------
# The model itself, on small cases worked out by hand


def test_reference_worked_example():
    rows = np.array(
        [[0.9, 0.05, 0.05], [0.1, 0.8, 0.1], [0.1, 0.1, 0.8], [0.9, 0.05, 0.05]],
        dtype=np.float32,
    )
    got = ref.reference_search(rows, ["_", "a", "b"], ["ab"], blank_index=0, alphabet_size=3, top_n=0)
    # "ab" = new symbol b on "a": (0.0 + 0.8) * 0.8, stored in single precision,
    # then weighted by beta**2 with beta = 1.2 in single precision.
    m = np.float32(0.8) * np.float32(0.8)
    score = float(np.float32(float(m) * float(np.float32(1.2)) ** 2))
    assert got == {"ab": [{"end": 3.0, "score": score, "timestep": 2.0}]}
    assert list(got["ab"][0]) == ["end", "score", "timestep"]


@pytest.mark.parametrize(
    "best, boundaries",
    [
        ([1, 1, 2, 2, 2, 0, 0], [0, 2, 5, 7]),
        ([1, 1, 2, 1], [0, 2, 3, 4]),
        ([0], [0, 1]),
        ([], [0]),
    ],
)
def test_reference_select_frames_runs(best, boundaries):
    rows = [[0.5 if c == b else 0.25 for c in range(3)] for b in best]
    frames, got = ref.select_frames(rows, 3)
    assert got == boundaries
    assert len(frames) == len(boundaries) - 1


@pytest.mark.parametrize(
    "rows, pooled",
    [
        ([[0.1, 0.7, 0.0], [0.3, 0.6, 0.0]], [0.3, 0.7, 0.0]),
        ([[0.4, 0.4, -0.2], [0.5, 0.1, -0.1]], [0.5, 0.4, 0.0]),  # tie -> column 0
        ([[0.0, 0.0, 0.0], [-1.0, -2.0, -3.0]], [0.0, 0.0, 0.0]),  # no positive entry -> 0
    ],
)
def test_reference_select_frames_pools_one_run(rows, pooled):
    frames, boundaries = ref.select_frames(rows, 3)
    assert (frames, boundaries) == ([pooled], [0, 2])


@pytest.mark.parametrize(
    "frame, top_n, threshold",
    [
        ([0.1, 0.5, 0.2, 0.2, 0.0], 2, 0.2),
        ([0.1, 0.5, 0.2, 0.2, 0.2], 2, 0.2),
        ([0.1, 0.5, 0.2, 0.2, 0.0], 4, 0.0),
        ([0.1, 0.5, 0.2, 0.2, 0.0], 5, None),
        ([0.1, 0.5, 0.2, 0.2, 0.0], -1, None),
    ],
)
def test_reference_threshold(frame, top_n, threshold):
    params = ref.Params(blank_index=0, alphabet_size=5, top_n=top_n)
    assert ref.passing_threshold(frame, params) == threshold


@pytest.mark.parametrize(
    "scores, beam_width, cutoff",
    [
        ([0.9, 0.5, 0.5, 0.4, 0.1], 2, 0.5),
        ([0.9, 0.5, 0.5, 0.4, 0.1], 3, 0.5),
        ([0.9, 0.5, 0.5, 0.4, 0.1], 5, 0.1),
        ([0.9, 0.5, 0.5, 0.4, 0.1], 10, 0.0),
        ([0.9, 0.5], 2**64 - 1, 0.0),
        ([], 1, 0.0),
        ([0.9], 0, None),
        ([math.nan, 0.5], 1, 0.5),
        ([math.nan, 0.5], 2, 0.0),
    ],
)
def test_reference_cutoff(scores, beam_width, cutoff):
    assert ref.beam_cutoff(scores, beam_width) == cutoff


@pytest.mark.parametrize(
    "hits, kept",
    [
        # (step, score) -> surviving (step, score) records, max_gap 3
        ([(4, 0.5), (5, 0.6), (6, 0.55), (9, 0.4)], [(5, 0.6), (9, 0.4)]),
        ([(1, 0.5), (2, 0.5)], [(1, 0.5)]),
        ([(1, 0.5), (4, 0.25)], [(1, 0.5), (4, 0.25)]),
    ],
)
def test_reference_gap_rule(hits, kept):
    params = ref.Params(blank_index=0, alphabet_size=1)
    state = ref.SearchState(ref.WordSet(["k"]), ["k"], params, [], list(range(12)))
    for t, s in hits:
        ref.record_hit(state, "k", s, t)
    assert [(h["timestep"], h["score"]) for h in state.result["k"]] == kept
    assert [h["end"] for h in state.result["k"]] == [t + 1.0 for t, _ in kept]


# ---------------------------------------------------------------------------
# Case generators

LETTERS = list("abcdefgh")
EXOTIC = ["\u00e9", "\uff21", "\U0001f600", "@"]  # code-point order differs from UTF-8/16


def _keywords(rng, symbols):
    """1-4 keywords over the symbols, often sharing prefixes or nesting."""
    words = []
    for _ in range(rng.integers(1, 4)):
        n = int(rng.integers(1, 5))
        words.append("".join(rng.choice(symbols, n)))
    base = words[0]
    roll = rng.random()
    if roll < 0.3 and len(base) > 1:
        words.append(base[:-1])  # a keyword that begins another
    elif roll < 0.6:
        words.append(base + str(rng.choice(symbols)))  # extension / shared prefix
    elif roll < 0.7:
        words.append(base[0] * 2)  # doubled letter: needs a blank in between
    if rng.random() < 0.1:
        words.append(base + "Q")  # a character missing from the alphabet
    if rng.random() < 0.1:
        words += ["", base]  # empty word and a duplicate
    rng.shuffle(words)
    return words


def _labels(rng, words, symbols, columns, length):
    """Frame-wise best columns of a model that says some keywords now and then."""
    index = {}
    for k, s in enumerate(symbols):
        index.setdefault(s, []).append(k)
    labels = []
    while len(labels) < length:
        labels += [None] * int(rng.integers(1, 4))  # blank
        if rng.random() < 0.8:
            word = str(rng.choice([w for w in words if w] or ["a"]))
        else:
            word = str(rng.choice(symbols))
        for ch in word:
            cols = index.get(ch)
            col = int(rng.choice(cols)) if cols else int(rng.integers(columns))
            labels += [col] * int(rng.integers(1, 4))
            if rng.random() < 0.3:
                labels.append(None)
    return labels[:length]


def make_case(seed):
    """Alphabet, blank index, keywords, float32 matrix and setter values of one case.

    Every eighth case is a full-size one (27 letters and a blank, long input,
    the default top_n or beam width); the rest are small, with few symbols and
    a narrow beam, so that pruning and ties decide the outcome.
    """
    rng = np.random.default_rng(seed)
    full = seed % 8 == 7
    if full:
        symbols = list("abcdefghijklmnopqrstuvwxyz'")
    else:
        pool = LETTERS + (EXOTIC if rng.random() < 0.3 else [])
        symbols = [str(s) for s in rng.choice(pool, int(rng.integers(2, 7)), replace=False)]
        if rng.random() < 0.25:
            symbols.append(symbols[0])  # two columns with the same character
    words = _keywords(rng, list(dict.fromkeys(symbols)))

    alphabet = list(symbols)
    where = rng.random()
    blank = 0 if where < 0.4 else len(alphabet) if where < 0.7 else int(rng.integers(len(alphabet) + 1))
    alphabet.insert(blank, "_")
    if rng.random() < 0.05:
        blank = -1  # no blank column: "_" is an ordinary character

    columns = len(alphabet) + (int(rng.integers(1, 3)) if rng.random() < 0.2 else 0)
    T = int(rng.integers(40, 150)) if full else int(rng.integers(1, 50))
    non_blank = [k for k in range(len(alphabet)) if k != blank]
    labels = _labels(rng, words, [alphabet[k] for k in non_blank], len(non_blank), T)
    labels = [blank if (lab is None and blank >= 0) else non_blank[lab or 0] for lab in labels]

    kind = ("peaky", "flat", "eighths")[seed % 3]
    if kind == "flat":
        probs = rng.dirichlet(np.full(columns, 0.4), T)
    else:
        logits = rng.normal(0.0, 1.0, (T, columns))
        logits[np.arange(T), labels] += rng.uniform(2.0, 7.0, T)
        probs = np.exp(logits - logits.max(axis=1, keepdims=True))
        probs /= probs.sum(axis=1, keepdims=True)
        if kind == "eighths":
            probs = np.array([rng.multinomial(8, p) for p in probs]) / 8.0
    if rng.random() < 0.15:
        probs[rng.integers(T)] = 0.0  # a silent row
    if rng.random() < 0.1:
        probs[rng.random(probs.shape) < 0.05] = -0.01  # negative noise

    size = len(alphabet)
    if rng.random() < 0.15:
        size = int(rng.integers(1, size))
    if full:
        beam_width = int(rng.choice([64, 2, 4, 8]))
        top_n = 25 if size > 25 and rng.random() < 0.5 else int(rng.integers(size))
    else:
        widths, weights = [1, 2, 3, 4, 5, 8, 0, 2**32 - 1], [3, 4, 4, 3, 2, 2, 1, 1]
        beam_width = int(rng.choice(widths, p=np.array(weights) / sum(weights)))
        top_n = int(rng.integers(size)) if rng.random() < 0.9 else int(rng.choice([-1, size, size + 3]))
    settings = {
        "alphabet_size": size,
        "beam_width": beam_width,
        "top_n": top_n,
        "beta": float(rng.choice([0.5, 1.0, 2.0, 1.2])) if kind == "eighths" else float(rng.uniform(0.5, 2.0)),
        "min_keyword_score": float(rng.choice([0.0, -1e-3, 1e-4, rng.uniform(0.0, 1e-2)])),
        "max_gap": int(rng.integers(-1, 6)),
        "min_clip": float(rng.choice([0.0, 0.01, 0.125, rng.uniform(0.0, 0.3)])),
    }
    if rng.random() < 0.05:
        settings["blank_index"] = -1 if blank >= 0 else 0
    return alphabet, blank, words, probs.astype(np.float32), settings


# ---------------------------------------------------------------------------
# Comparison


@pytest.fixture(scope="module")
def ostrel():
    import ostrel

    return ostrel


def _decoder(ostrel, alphabet, blank, words, settings):
    d = ostrel.Ostrel(alphabet, blank)
    d.add_words(words)
    for name, value in settings.items():
        getattr(d, "set_" + name)(value)
    return d


def _flat(result):
    """Keyword order, hit order and key order all count, and every value is a float."""
    return [(k, [[(key, type(v), v) for key, v in hit.items()] for hit in hits]) for k, hits in result.items()]


def _params(blank, settings):
    return ref.Params(
        blank_index=settings.get("blank_index", blank),
        alphabet_size=settings["alphabet_size"],
        beam_width=settings["beam_width"],
        beta=f32(settings["beta"]),
        min_keyword_score=f32(settings["min_keyword_score"]),
        max_gap=settings["max_gap"],
        min_clip=f32(settings["min_clip"]),
        top_n=settings["top_n"],
    )


@functools.cache
def _reference_of(seed):
    alphabet, blank, words, probs, settings = make_case(seed)
    return ref.run_search(probs, alphabet, words, _params(blank, settings))


SEEDS = range(480)


@pytest.mark.parametrize("block", range(12))
def test_search_matches_reference(ostrel, block):
    for seed in SEEDS[block::12]:
        alphabet, blank, words, probs, settings = make_case(seed)
        d = _decoder(ostrel, alphabet, blank, words, settings)
        assert ref.params_of(d) == _params(blank, settings), f"seed {seed}"
        assert _flat(d.search(probs)) == _flat(_reference_of(seed)), f"seed {seed}"


def test_generated_cases_find_keywords():
    """Guards the generators: most cases must produce hits, some several keywords."""
    found = [_reference_of(seed) for seed in SEEDS]
    assert sum(1 for r in found if r) > 0.6 * len(found)
    assert sum(1 for r in found if len(r) > 1) > 0.1 * len(found)
    assert sum(1 for r in found for hits in r.values() if len(hits) > 1) > 0.1 * len(found)


_ROWS = [[0.7, 0.2, 0.1], [0.1, 0.8, 0.1], [0.1, 0.1, 0.8], [0.8, 0.1, 0.1]]
_WIDE = [row + [0.05] for row in _ROWS]  # one column more than the alphabet
_WORDS = ["ab", "a", "ba"]


@pytest.mark.parametrize(
    "probs, settings",
    [
        (np.zeros((0, 3)), {"alphabet_size": 9}),  # no rows: empty before other checks
        (np.zeros((0, 3)), {"beta": math.nan}),
        (np.zeros((0, 0)), {}),
        (np.zeros((4, 0)), {"alphabet_size": 0}),
        (_ROWS, {"alphabet_size": 0}),
        (_ROWS, {"alphabet_size": -2}),
        (_ROWS, {"beam_width": 0}),
        (_ROWS, {"top_n": -1}),
        (_ROWS, {"top_n": 3}),
        (_ROWS, {"top_n": 2, "min_keyword_score": -1.0, "min_clip": 0.0}),
        (_ROWS, {"beta": -1.5, "min_keyword_score": -10.0}),
        (_ROWS, {"blank_index": 7}),
        ([[-0.0, -0.0, -0.0]] + _ROWS, {"min_clip": 0.0, "top_n": 2, "min_keyword_score": 0.0}),
        (_WIDE, {}),
    ],
)
def test_edge_settings_match_reference(ostrel, probs, settings):
    alphabet = ["_", "a", "b"]
    d = _decoder(ostrel, alphabet, 0, _WORDS, settings)
    probs = np.asarray(probs, dtype=np.float32)
    want = ref.run_search(probs, alphabet, _WORDS, ref.params_of(d))
    assert _flat(d.search(probs)) == _flat(want)


def test_code_point_order_matches_reference(ostrel):
    # U+FF21 sorts before U+1F600 by code point but after it in UTF-16.
    alphabet = ["_", "\U0001f600", "\uff21", "a"]
    words = ["\U0001f600a", "\uff21a", "a\U0001f600", "a\uff21"]
    rng = np.random.default_rng(5)
    probs = rng.dirichlet(np.full(4, 0.5), 40).astype(np.float32)
    d = _decoder(ostrel, alphabet, 0, words, {"top_n": 3, "min_keyword_score": 0.0})
    want = ref.run_search(probs, alphabet, words, ref.params_of(d))
    assert len(want) == 4
    assert _flat(d.search(probs)) == _flat(want)


@pytest.mark.parametrize(
    "probs, settings",
    [
        (_ROWS, {"alphabet_size": 4}),  # more than the columns and the alphabet
        (_WIDE, {"alphabet_size": 4}),  # more than the alphabet
        (np.array(_ROWS)[:, :2], {}),  # more than the columns
        ([row + [math.nan] for row in _ROWS], {}),  # NaN outside the searched columns
        (_ROWS + [[math.inf, 0.0, 0.0]], {}),
        (_ROWS + [[0.1, -math.inf, 0.0]], {}),
        (_ROWS, {"beta": math.nan}),
        (_ROWS, {"beta": math.inf}),
        (_ROWS, {"min_clip": -math.inf}),
        (_ROWS, {"min_keyword_score": math.nan}),
        ([0.5, 0.5], {}),
        (np.zeros((1, 1, 3)), {}),
    ],
)
def test_rejected_inputs_raise_in_both(ostrel, probs, settings):
    alphabet = ["_", "a", "b"]
    d = _decoder(ostrel, alphabet, 0, _WORDS, settings)
    probs = np.asarray(probs, dtype=np.float32)
    with pytest.raises(ValueError):
        ref.run_search(probs, alphabet, _WORDS, ref.params_of(d))
    with pytest.raises(ValueError):
        d.search(probs)


@pytest.mark.parametrize("seed", range(3))
def test_large_alphabet_matches_reference(ostrel, seed):
    """Hundreds of symbols below the root, keywords added in two batches around a search."""
    rng = np.random.default_rng(1000 + seed)
    symbols = [chr(0x4E00 + k) for k in range(400)]
    alphabet = ["_"] + symbols
    words = ["".join(rng.choice(symbols[:60], int(rng.integers(1, 5)))) for _ in range(150)]
    labels = _labels(rng, words, symbols, len(symbols), 120)
    labels = [0 if lab is None else lab + 1 for lab in labels]
    logits = rng.normal(0.0, 1.0, (len(labels), len(alphabet)))
    logits[np.arange(len(labels)), labels] += rng.uniform(3.0, 8.0, len(labels))
    probs = np.exp(logits - logits.max(axis=1, keepdims=True))
    probs = (probs / probs.sum(axis=1, keepdims=True)).astype(np.float32)
    settings = {"top_n": int(rng.choice([0, 3, 25])), "min_keyword_score": 1e-5}

    d = _decoder(ostrel, alphabet, 0, words[:75], settings)
    params = ref.params_of(d)
    assert _flat(d.search(probs)) == _flat(ref.run_search(probs, alphabet, words[:75], params))
    d.add_words(words[75:])
    expected = ref.run_search(probs, alphabet, words, params)
    assert len(expected) > 3
    assert _flat(d.search(probs)) == _flat(expected)
