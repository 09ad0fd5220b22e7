"""Pauses: a run of PAUSE_ROWS rows that the blank leads ends the run and
everything the search holds, for spot() and streams alike, so that a keyword
before a pause is returned as the pause completes."""

import random

import numpy as np
import pytest

from ostrel_spot import Keyword, Runs, Spotter
from ostrel_spot.runs import PAUSE_ROWS

from spot_planting import LABELS, planted
from spot_reference import reference_spot, same_detections

WORDS = ["light", "the", "on", "other", "ee", "teeth"]
KEYWORDS = ["light", "the", Keyword("on", ["on", ["o", "n", "n"]]), "other", "teeth", "ee"]


def paused_matrix(rng, rows):
    """Planted words with short blanks, pauses and longer pauses between them."""
    text = ""
    while len(text) < rows:
        text += rng.choice([
            rng.choice(WORDS), " ", "x", "_" * rng.randint(1, PAUSE_ROWS - 1), "_" * PAUSE_ROWS,
            "_" * rng.randint(PAUSE_ROWS + 1, 3 * PAUSE_ROWS), "li" + "_" * rng.randint(PAUSE_ROWS - 1, PAUSE_ROWS) + "ght"])
    peaks = {i: rng.choice([0.3, 0.5, 0.9]) for i in range(rows) if rng.random() < 0.2}
    return planted(text[:rows], peaks=peaks)


def streamed(spotter, matrix, size):
    """The detections of a stream fed rows in feeds of size() rows."""
    stream = spotter.stream()
    found, at = [], 0
    while at < len(matrix):
        rows = size()
        found += stream.feed(matrix[at:at + rows])
        at += rows
    return found + stream.finish()


@pytest.mark.parametrize("settings", [
    {}, {"raw": True}, {"min_confidence": 0.05}, {"whole_word": True, "min_confidence": 0.05},
    {"max_gap": 2 * PAUSE_ROWS, "min_confidence": 0.05}, {"max_gap": 1, "beam_width": 8, "top_n": 3}])
def test_matrices_with_pauses_equal_the_oracle_and_every_stream(settings):
    # The oracle spots each part between pauses as a matrix of its own with
    # the ostrel module's search, which knows nothing of pauses.
    rng = random.Random(23)
    spotter = Spotter(LABELS, 0, KEYWORDS, frame_seconds=0.02, **settings)
    order = (lambda d: (d.keyword, d.timestep)) if settings.get("raw") else (lambda d: (d.start_row, d.end_row, d.keyword))
    found = 0
    for _ in range(25):
        matrix = paused_matrix(rng, rng.randint(0, 160))
        whole = spotter.spot(matrix)
        assert same_detections(whole, reference_spot(spotter, matrix))
        for how in (lambda: 1, lambda: 7, lambda: rng.randint(0, 20)):
            assert sorted(streamed(spotter, matrix, how), key=order) == sorted(whole, key=order)
        found += len(whole)
    assert found >= 10


@pytest.mark.parametrize(("gap", "found"), [(PAUSE_ROWS - 1, ["light"]), (PAUSE_ROWS, [])])
def test_a_pause_ends_a_keyword_said_across_it(gap, found):
    spotter = Spotter(LABELS, 0, ["light", "on"], min_confidence=0.5)
    assert [d.keyword for d in spotter.spot(planted("__li" + "_" * gap + "ght__"))] == found


@pytest.mark.parametrize(("gap", "found"), [(PAUSE_ROWS - 1, []), (PAUSE_ROWS, [(PAUSE_ROWS + 2, PAUSE_ROWS + 4)])])
def test_a_pause_bounds_a_whole_word_as_the_matrix_edge_does(gap, found):
    spotter = Spotter(LABELS, 0, ["on"], whole_word=True, min_confidence=0.5)
    matrix = planted("ab" + "_" * gap + "on" + "_" * gap + "ab")
    assert [(d.start_row, d.end_row) for d in spotter.spot(matrix)] == [(r + gap - PAUSE_ROWS, e + gap - PAUSE_ROWS)
                                                                        for r, e in found]


@pytest.mark.parametrize(("after", "returned_at"), [
    ("_" * (3 * PAUSE_ROWS), 4 + PAUSE_ROWS),  # as the pause completes
    (("_" * (PAUSE_ROWS - 1) + "x") * 3 + "_" * 40, 4 + 3 * PAUSE_ROWS + PAUSE_ROWS),  # no pause until the last
])
def test_a_keyword_before_a_pause_is_returned_as_the_pause_completes(after, returned_at):
    # A long keyword in the list would hold every detection back for about
    # twice its length in runs, were it not for the pause.
    spotter = Spotter(LABELS, 0, ["on", "abcdefghijklmnop"])
    matrix = planted("__on" + after)
    stream = spotter.stream()
    returned = []
    for row in range(len(matrix)):
        returned += [(d.keyword, d.end_row, stream.rows_seen) for d in stream.feed(matrix[row:row + 1])]
    assert returned == [("on", 4, returned_at)] and stream.finish() == []


def test_runs_and_timesteps_count_the_runs_pauses_are_cut_into():
    matrix = planted("a" + "_" * (2 * PAUSE_ROWS + 3) + "on__")
    runs = Runs(matrix, blank=0)
    p = PAUSE_ROWS
    assert runs.bounds.tolist() == [0, 1, 1 + p, 1 + 2 * p, 4 + 2 * p, 5 + 2 * p, 6 + 2 * p, 8 + 2 * p]
    assert Runs(matrix).bounds.tolist() == [0, 1, 4 + 2 * p, 5 + 2 * p, 6 + 2 * p, 8 + 2 * p]
    on = [d for d in Spotter(LABELS, 0, ["on"]).spot(matrix)]
    assert [(d.keyword, d.timestep) for d in on] == [("on", runs.run_of(on[0].end - 1))] and on[0].timestep == 5
    assert np.array_equal(runs.labels, matrix.argmax(axis=1)[runs.bounds[:-1]])
