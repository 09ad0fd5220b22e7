"""A wrong blank or word separator is said, once, rather than finding nothing in silence."""

import warnings

import pytest

from ostrel_spot import Spotter

from spot_planting import LABELS, planted

# Words with blanks between their letters and spaces between some of them: the
# blank "_" (column 0) leads a third of the 396 rows, and "x" a few of them.
TEXT = "__the_light__on_ the__other_ox __" * 12


def said(spotter, matrix, feed=None):
    """The warnings of spotting the matrix three times, or of streaming it `feed` rows at a time."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        if feed is None:
            for _ in range(3):
                spotter.spot(matrix, "line")
        else:
            stream = spotter.stream("live")
            for start in range(0, len(matrix), feed):
                stream.feed(matrix[start:start + feed])
            stream.finish()
    return [str(w.message) for w in caught]


@pytest.mark.parametrize("feed, where, rows, share", [
    (None, "line", 396, 33),       # judged on the first matrix, all its rows
    (1, "live rows 99-100", 100, 34),  # a stream: over its first hundred rows, however it is fed
    (7, "live rows 98-105", 105, 34),
])
def test_a_blank_that_leads_few_rows_names_the_column_that_looks_like_the_blank(feed, where, rows, share):
    wrong = Spotter(LABELS, "x", ["light"])
    assert said(wrong, planted(TEXT), feed) == [
        f"{where}: the blank, column 25 ('x'), leads 3% of the first {rows} rows and column 0 ('_') {share}%:"
        " is column 0 the blank?"]


def test_the_right_blank_and_separator_say_nothing():
    assert said(Spotter(LABELS, "_", ["light"], whole_word=True), planted(TEXT)) == []
    assert said(Spotter(LABELS, "_", ["light"]), planted(TEXT), feed=5) == []


def test_a_separator_that_leads_no_row_is_doubted_once_enough_rows_are_seen():
    wrong = Spotter(LABELS, "_", ["light"], whole_word=True, word_separator="z")
    assert said(wrong, planted(TEXT)) == [
        "line: the word separator 'z' has led none of the 792 rows spotted so far, so whole words are found"
        " only at the edges; is it the model's separator?"]
    # Too few rows to tell: a single short line.
    assert said(Spotter(LABELS, "_", ["on"], whole_word=True, word_separator="z"), planted("__on__")) == []
