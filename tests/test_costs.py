"""Costs that once grew with the square of their input, and what a stream keeps.

Each timed case is sized so that the quadratic way took many seconds (given
in its comment, on the machine the fault was found on) and the linear way
takes a small part of one; the bound is generous, for slow and instrumented
builds. Each also checks what it computes, against the slow reference or the
pair-by-pair way.
"""

import itertools
import random
import time
from collections import Counter

import numpy as np
import pytest

from ostrel_spot import Detection, Keyword, SpotError, Spotter, _native
from ostrel_spot import rival_sets
from ostrel_spot.calibration_fit import fit_calibration, labelled
from ostrel_spot.calibration import contested_logit
from ostrel_spot.calibration import rivals as are_rivals
from ostrel_spot.truth import parse_truth

from spot_planting import LABELS, planted
from spot_reference import reference_spot, same_detections

# Far above what each case takes now, far below what it took before.
BOUND_SECONDS = 4.0


def timed(work):
    start = time.perf_counter()
    result = work()
    return result, time.perf_counter() - start


def tied_zeros(rows, columns):
    """Rows that give the blank everything and every other column exactly 0,
    so that every label passes the search at the min_clip floor."""
    probs = np.zeros((rows, columns), np.float32)
    probs[:, 0] = 1.0
    return probs


# -- one long keyword ---------------------------------------------------------

def test_long_spellings_build_in_linear_time_up_to_the_limit():
    # Each prefix's node was looked up afresh: 64 keywords of 4,096 letters
    # took about 11 s to build.
    rng = random.Random(3)
    keywords = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(_native.MAX_SPELLING_TOKENS))
                for _ in range(64)]
    spotter, seconds = timed(lambda: Spotter(LABELS, 0, keywords))
    assert seconds < BOUND_SECONDS and len(spotter.keywords) == 64


@pytest.mark.parametrize("keyword, message", [
    ("a" * 4097, "keyword 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa...' has a spelling of 4097 tokens, more than the"
                 " 4096 a spelling may have: aligning a detection costs memory and time in the square of its"
                 " tokens"),
    (Keyword("long", [["a", "b"], ["b"] * 5000]), "keyword 'long' has a spelling of 5000 tokens, more than the 4096 a"
                                                  " spelling may have: aligning a detection costs memory and time in"
                                                  " the square of its tokens"),
])
def test_a_spelling_longer_than_an_alignment_can_afford_is_refused(keyword, message):
    with pytest.raises(SpotError) as error:
        Spotter(LABELS, 0, ["on", keyword])
    assert str(error.value) == message


def test_a_keyword_at_the_limit_is_found_and_aligned():
    rng = random.Random(5)
    word = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(_native.MAX_SPELLING_TOKENS))
    spotter = Spotter(LABELS, 0, [word], beta=1.0, min_keyword_score=0.5, min_confidence=0.0)
    found = spotter.spot(planted("__" + "_".join(word) + "__", peak=1.0))
    assert [(d.keyword, d.start_row, d.end_row) for d in found] == [(word, 2, 2 + 2 * len(word) - 1)]


# -- many keywords on the same rows -------------------------------------------

def test_many_keywords_firing_on_the_same_rows_cost_about_their_number():
    # Every detection weighed against every other: 20,000 keywords took about
    # 8 s in spot(), where the search takes a hundredth of that.
    labels = ["_"] + [chr(0x4E00 + i) for i in range(20_000)]
    spotter = Spotter(labels, 0, labels[1:], min_confidence=0.0)
    found, seconds = timed(lambda: spotter.spot(tied_zeros(40, len(labels))))
    assert seconds < BOUND_SECONDS
    # The blank leads the 40 rows: three parts between pauses (14, 14 and 12
    # rows), with every keyword once in each.
    assert len(found) == 3 * 20_000 and Counter(d.keyword for d in found) == dict.fromkeys(labels[1:], 3)
    # In each part each is every other's rival, all alike: each keeps a 20,000th share.
    parts = {(d.start_row, d.end_row) for d in found}
    assert len(parts) == 3 and len({(d.start_row, d.end_row, d.confidence) for d in found}) == 3


@pytest.mark.parametrize("settings", [{"min_confidence": 0.0}, {}, {"whole_word": True, "min_confidence": 0.0},
                                      {"max_gap": 1, "min_confidence": 0.0}])
def test_crowded_rows_equal_the_reference_and_the_stream(settings):
    # Every one- and two-letter word over a-j, and some that hold or join
    # others, read off rows of tied zeros and planted letters: classes of
    # dozens of detections on the same rows, rivals and non-rivals among them.
    letters = "abcdefghij"
    words = ["".join(p) for n in (1, 2) for p in itertools.product(letters, repeat=n)]
    words += ["abc", "bca", "cab", "jihg", "aaa"]
    spotter = Spotter(LABELS, 0, words, **settings)
    rng = random.Random(11)
    for _ in range(6):
        text = "".join(rng.choice(["_", "__", " ", "a", "b", "ab", "ca", "j", "ihg"]) for _ in range(rng.randint(3, 12)))
        matrix = planted(text, peak=1.0)
        found = spotter.spot(matrix)
        assert same_detections(found, reference_spot(spotter, matrix))
        stream = spotter.stream()
        pieces = [d for i in range(0, len(text), 3) for d in stream.feed(matrix[i:i + 3])] + stream.finish()
        assert sorted(pieces, key=lambda d: (d.start_row, d.end_row, d.keyword)) == found


def test_a_long_chain_of_overlapping_hits_merges_in_n_log_n():
    # "aba" read at every "a" of "a_b_a_b...": each detection overlaps the
    # next, and each merge tried every kept one: 320,000 rows took about 14 s.
    spotter = Spotter(["_", "a", "b"], 0, ["aba"], max_gap=1)
    text = "a_b_" * 80_000 + "a"
    matrix = np.zeros((len(text), 3), np.float32)
    matrix[np.arange(len(text)), ["_ab".index(c) for c in text]] = 1.0
    found, seconds = timed(lambda: spotter.spot(matrix))
    assert seconds < BOUND_SECONDS
    # Every hit is in one detection, and the kept ones never overlap.
    hits = Spotter(["_", "a", "b"], 0, ["aba"], max_gap=1, raw=True).spot(matrix)
    assert sum(d.hits for d in found) == len(hits) > 80_000
    assert all(a.end_row <= b.start_row for a, b in zip(found, found[1:])) and len(found) > 20_000


@pytest.mark.parametrize("text", ["ab" * 30 + "a", "aba_" * 20, "abababa" + "_ab" * 15 + "bab" * 10])
def test_long_merge_groups_equal_the_reference(text):
    spotter = Spotter(LABELS, 0, ["aba", "bab", "ab"], max_gap=1, min_confidence=0.0)
    matrix = planted(text, peaks={i: 0.5 for i in range(0, len(text), 7)})
    assert same_detections(spotter.spot(matrix), reference_spot(spotter, matrix))


# -- calibrate ------------------------------------------------------------------

def detections(n, rows, keywords=20, seed=0):
    """n detections of one input over ``rows`` starting rows, with their truth."""
    rng = random.Random(seed)
    words = sorted({"".join(rng.choice("abcdefgh") for _ in range(rng.randint(2, 6))) for _ in range(keywords)})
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


@pytest.mark.parametrize("n, rows", [
    (8_000, 400_000),  # spread over a long input: all pairs tried, about 38 s
    (4_000, 4),        # piled on the same rows: rivals listed pair by pair, about 53 s
])
def test_calibrate_costs_about_its_detections(n, rows):
    found, truth, words = detections(n, rows)
    profile, seconds = timed(lambda: fit_calibration(found, truth, words))
    assert seconds < BOUND_SECONDS and profile.fitted_on["true"] + profile.fitted_on["false"] == n


def test_calibrate_finds_the_rivals_all_pairs_give():
    found, truth, words = detections(600, 60, keywords=8, seed=4)
    _, _, rivals = labelled(found, truth, words)
    ordered = sorted(found["in"], key=lambda d: words.index(d.keyword))  # as match_detections lists them
    every_pair = [[j for j, e in enumerate(ordered) if j != i and are_rivals(
        d.keyword, (d.start_row, d.end_row), d.spelling, e.keyword, (e.start_row, e.end_row), e.spelling)]
        for i, d in enumerate(ordered)]
    z = [random.Random(i).uniform(-30.0, 30.0) for i in range(len(ordered))]
    assert sum(map(len, every_pair)) > 1000
    assert rivals.contested(z) == [contested_logit(z[i], [z[j] for j in r]) for i, r in enumerate(every_pair)]


def test_rivals_in_classes_sum_to_the_last_bit_what_their_lists_sum():
    # Spellings over two or three letters, so that every way two can be parts
    # of one reading is common; detections on a few rows, so classes are large.
    compared = 0
    for seed in range(40):
        rng = random.Random(seed)
        letters = "abc"[:rng.randint(2, 3)]
        words = sorted({"".join(rng.choice(letters) for _ in range(rng.randint(1, 5))) for _ in range(30)})
        keyword_of = {w: w if rng.random() < 0.7 else words[0] for w in words}
        inputs = []
        for _ in range(2):
            ds = []
            for _ in range(rng.randint(20, 200)):
                word, span = rng.choice(words), rng.randrange(rng.randint(1, 8))
                start = span % 4
                end = start + 1 + span // 4 + rng.randint(0, 1)
                ds.append(Detection(keyword=keyword_of[word], spelling=tuple(word), score=0.5, timestep=end, end=end,
                                    start_row=start, end_row=end, confidence=0.5, token_posteriors=(0.5,),
                                    span_fit=1.0))
            inputs.append(ds)
        z = [rng.choice([-500.0, 500.0, 1.5, rng.uniform(-40.0, 40.0)]) for _ in range(sum(map(len, inputs)))]
        listed = rival_sets.RivalSets(inputs, pair_budget=10**12)
        classed = rival_sets.RivalSets(inputs, pair_budget=0)
        assert classed.contested(z) == listed.contested(z)
        assert np.allclose(classed.offsets(np.array(z)), listed.offsets(np.array(z)), rtol=1e-12, atol=0.0)
        compared += len(z)
    assert compared > 6_000


# -- what a stream keeps ----------------------------------------------------------

@pytest.mark.parametrize("max_gap, message", [
    (2**31 - 1, "live: it would keep about 898 GiB, more than the 256 MiB a stream may keep: the sums of its last"
                " 4294967308 runs (twice max_gap 2147483647 and twice the longest spelling's 5 tokens) over 8"
                " columns; lower max_gap or spot whole matrices"),
    (1_000_000, "live: it would keep about 428 MiB, more than the 256 MiB a stream may keep: the sums of its last"
                " 2000014 runs (twice max_gap 1000000 and twice the longest spelling's 5 tokens) over 8 columns;"
                " lower max_gap or spot whole matrices"),
])
def test_a_stream_that_would_keep_too_much_is_refused_and_spot_still_takes_it(max_gap, message):
    spotter = Spotter(LABELS, 0, ["light", "on"], max_gap=max_gap)
    with pytest.raises(SpotError) as error:
        spotter.stream("live")
    assert str(error.value) == message
    assert [d.keyword for d in spotter.spot(planted("__light___on__"))] == ["light", "on"]


def test_a_stream_with_a_large_max_gap_it_can_keep_still_equals_spot():
    spotter = Spotter(LABELS, 0, ["light", "on"], max_gap=100_000)
    matrix = planted("__light___on____light__" * 3)
    stream = spotter.stream()
    pieces = [d for i in range(0, len(matrix), 5) for d in stream.feed(matrix[i:i + 5])] + stream.finish()
    assert pieces == spotter.spot(matrix) != []


def test_rows_that_are_not_distributions_are_warned_of_once_a_stream():
    rows = planted("__light___on____", peak=0.8) * np.float32(1.2)
    stream = Spotter(LABELS, 0, ["light", "on"]).stream("live")
    with pytest.warns(RuntimeWarning) as caught:
        for i in range(0, len(rows), 4):
            stream.feed(rows[i:i + 4])
    assert [str(w.message) for w in caught] == [
        "live rows 0-4: rows are not probability distributions (row 0 sums to 1.2); scores and confidences assume"
        " they are"]
