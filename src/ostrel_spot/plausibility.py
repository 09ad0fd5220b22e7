"""Whether the blank and the word separator given fit the rows a model gives.

A wrong blank or separator finds nothing, silently: a CTC model's blank leads
a large share of its rows (a fifth to nine tenths of them on the shipped
development sets), and a word separator leads some row in any text of more
than one word. Both are judged from how many rows each leads, which the
native spotter counts as it searches.
"""

from __future__ import annotations

import warnings

import numpy as np
import numpy.typing as npt

from .vocabulary import Vocabulary

# The blank is judged over the first matrices (or feeds) that hold this many rows.
MIN_ROWS = 100
# A blank that leads less than this share of the rows is looked at again:
# another column that leads more rows than it, and at least this share, is
# likelier the blank.
BLANK_SHARE = 0.3
# Rows spotted, in all, before a separator that has led none is doubted.
SEPARATOR_ROWS = 500


class LeadJudge:
    """Counts the rows that the blank and the separator lead over what a
    spotter (or one stream) has searched, and warns, once each, when they say
    that the blank or the separator given is likely not the model's.

    The blank is judged once, over the first rows searched: another column
    that leads more of them than the blank, and at least BLANK_SHARE of them,
    is likelier the blank. The separator is doubted when it has led none of
    the first SEPARATOR_ROWS rows or more.
    """

    def __init__(self, vocabulary: Vocabulary, separator: str | None) -> None:
        self._vocabulary = vocabulary
        self._separator = separator
        self._rows = self._blank = self._separator_rows = 0
        self._leaders: npt.NDArray[np.int64] | None = None  # per column, the rows it led while in doubt
        self._blank_said = False
        self._separator_said = separator is None

    def judge(self, rows: int, blank: int, separator: int, recent: npt.ArrayLike, name: str) -> None:
        """Counts `rows` more rows (`blank` and `separator` of them led by
        those), which `recent` holds as the model gave them."""
        self._rows += rows
        self._blank += blank
        self._separator_rows += separator
        if not self._blank_said:
            self._judge_blank(rows, blank, recent, name)
        if not self._separator_said and self._rows >= SEPARATOR_ROWS and self._separator_rows == 0:
            self._separator_said = True
            _warn(f"{name}: the word separator {self._separator!r} has led none of the {self._rows} rows spotted"
                  " so far, so whole words are found only at the edges; is it the model's separator?")

    def _judge_blank(self, rows: int, blank: int, recent: npt.ArrayLike, name: str) -> None:
        """Decides once, over the first MIN_ROWS rows or more, whether the
        blank is in doubt; a first matrix that holds enough rows and shows the
        blank leading is decided by the native counts alone."""
        if self._leaders is None and rows >= MIN_ROWS and blank >= BLANK_SHARE * rows:
            self._blank_said = True
            return
        matrix = np.asarray(recent)
        if matrix.ndim != 2 or matrix.shape[0] == 0:
            return
        counts = np.bincount(matrix.argmax(axis=1), minlength=matrix.shape[1])
        self._leaders = counts if self._leaders is None else self._leaders + counts
        seen = int(self._leaders.sum())
        if seen < MIN_ROWS:
            return
        self._blank_said = True  # decided, either way
        counts = self._leaders
        blank_column = self._vocabulary.blank_index
        others = counts.copy()
        others[blank_column] = -1
        likelier = int(others.argmax())
        if counts[blank_column] >= BLANK_SHARE * seen or counts[likelier] <= counts[blank_column] \
                or counts[likelier] < BLANK_SHARE * seen:
            return
        labels = self._vocabulary.labels
        _warn(f"{name}: the blank, column {blank_column} ({labels[blank_column]!r}), leads"
              f" {counts[blank_column] / seen:.0%} of the first {seen} rows and column {likelier}"
              f" ({labels[likelier]!r}) {counts[likelier] / seen:.0%}: is column {likelier} the blank?")


def _warn(message: str) -> None:
    warnings.warn(message, RuntimeWarning, stacklevel=4)
