"""Searches from many threads give what the same search gives alone.

Each decoder state is reached by a fixed sequence of changes (keywords added,
parameters set); state k is the decoder after the first k changes. Threads
search while the state changes under them, and every result must be the serial
result of a state the decoder was in while that search could have run.
bench/probe_threads.py runs the same checks for longer.
"""

import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import ostrel

ALPHABET = ["_", "a", "b", "c", "d"]
THREADS = 8

CHANGES = [
    ("add_words", ["ab"]),
    ("add_words", ["abc", "ba"]),
    ("set_top_n", 0),
    ("set_max_gap", 1),
    ("add_words", ["cab", "d", "dd"]),
    ("set_beta", 2.0),
    ("set_min_keyword_score", 0.05),
    ("set_top_n", 2),
    ("set_beam_width", 2),
    ("set_min_clip", 0.2),
    ("set_max_gap", 6),
    ("set_alphabet_size", 4),
    ("add_words", ["bcd", "ca"]),
    ("set_blank_index", 4),
    ("set_beam_width", 64),
    ("set_alphabet_size", 5),
    ("set_min_keyword_score", 0.0001),
    ("set_blank_index", 0),
    ("set_beta", 1.0),
    ("set_max_gap", -1),
]


def make_matrix(seed, rows=80):
    """Noisy frames whose best symbols mostly spell the keywords above."""
    rng = np.random.default_rng(seed)
    probs = rng.uniform(0.0, 0.3, size=(rows, len(ALPHABET))).astype(np.float32)
    script = "_ab_abc_ba_cab_dd_bcd_ca_"
    for r in range(rows):
        if rng.uniform() < 0.8:
            probs[r, ALPHABET.index(script[(r // 2) % len(script)])] = rng.uniform(0.5, 1.0)
    return probs


def apply(decoder, change):
    name, value = change
    getattr(decoder, name)(value)


def serial_results(probs):
    """The result in every state, each from a decoder of its own."""
    results = []
    for k in range(len(CHANGES) + 1):
        d = ostrel.Ostrel(ALPHABET, 0)
        for change in CHANGES[:k]:
            apply(d, change)
        results.append(d.search(probs))
    return results


@pytest.fixture(scope="module")
def probs():
    return make_matrix(seed=7)


@pytest.fixture(scope="module")
def expected(probs):
    results = serial_results(probs)
    # The changes must matter, or a search that ignored them would pass.
    distinct = {repr(r) for r in results}
    assert len(distinct) >= len(results) * 3 // 4
    return results


@pytest.fixture
def fast_switching():
    """Makes the interpreter switch threads as often as it can."""
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(old)


def search_own_decoders(probs, expected, rounds):
    """Each call builds its own decoder, walks it through every state and
    searches after each change; returns the number of searches."""
    searches = 0
    for _ in range(rounds):
        d = ostrel.Ostrel(ALPHABET, 0)
        assert d.search(probs) == expected[0]
        for k, change in enumerate(CHANGES, 1):
            apply(d, change)
            assert d.search(probs) == expected[k]
            searches += 1
    return searches


def search_shared_decoder(probs, expected, searches_per_state):
    """THREADS threads search one decoder while another thread walks it through
    every state. Returns the number of searches the searching threads made."""
    shared = ostrel.Ostrel(ALPHABET, 0)
    state = [0]  # changes fully applied; written only by the changing thread
    done = threading.Event()
    counted = threading.Condition()
    searches = [0]

    def change_state():
        for k, change in enumerate(CHANGES, 1):
            with counted:
                target = searches[0] + searches_per_state
                counted.wait_for(lambda: searches[0] >= target, timeout=5)
            apply(shared, change)
            state[0] = k
        done.set()

    def search():
        while True:
            finished = done.is_set()
            before = state[0]
            result = shared.search(probs)
            after = state[0]
            # The change after `after` may already be applied, not yet counted.
            allowed = expected[before : after + 2]
            assert result in allowed, f"state {before}..{after + 1}: {result!r}"
            with counted:
                searches[0] += 1
                counted.notify_all()
            if finished:
                return

    with ThreadPoolExecutor(THREADS + 1) as pool:
        futures = [pool.submit(search) for _ in range(THREADS)]
        futures.append(pool.submit(change_state))
        for f in futures:
            f.result()
    assert shared.search(probs) == expected[-1]
    return searches[0]


def test_threads_with_their_own_decoders(probs, expected, fast_switching):
    with ThreadPoolExecutor(THREADS) as pool:
        futures = [pool.submit(search_own_decoders, probs, expected, 3) for _ in range(THREADS)]
        counts = [f.result() for f in futures]
    assert counts == [3 * len(CHANGES)] * THREADS


def test_threads_sharing_a_decoder_that_changes(probs, expected, fast_switching):
    searches = search_shared_decoder(probs, expected, searches_per_state=8)
    assert searches >= 8 * len(CHANGES)
