"""Spotting a stream: a model's output fed a few rows at a time, as it arrives."""

from __future__ import annotations

from collections.abc import Callable, Sized
from typing import TypeGuard, TypeVar

import numpy as np
import numpy.typing as npt

from . import _native
from .detection import Detection
from .errors import SpotError
from .plausibility import LeadJudge
from .probabilities import InputKind, probabilities_and_kind

T = TypeVar("T")

# Turns what the native stream returns into detections.
DetectionMaker = Callable[["list[_native.Found]"], list[Detection]]


class SpotStream:
    """Keyword detections in rows fed a block at a time; made by :meth:`Spotter.stream`.

    ``feed(rows)`` searches the rows and returns the detections that have
    become final; ``finish()`` ends the stream and returns the rest. However
    the rows are cut, the detections are those :meth:`Spotter.spot` finds in
    all of them at once, every field the same: each feed's detections, and
    finish()'s, in row order, and all of them together the whole matrix's.

    A detection is final when nothing later can change it. Its search hit is
    final ``max_gap`` runs after its own run; a later hit aligns no earlier
    than its reach (twice the spelling's tokens, plus ``max_gap``, plus one)
    before its own run, so a detection is returned once no hit still to come,
    of its keyword (which may merge with it) or of another (which may be its
    rival), can reach its rows; and with ``whole_word`` once a run the blank
    does not lead has begun after it. A run ends when a row with another
    best label arrives, or, led by the blank, at its 14th row: such a run is
    a pause, which nothing after it reaches back across, so a keyword
    followed by silence is returned once the silence has lasted 14 rows.

    The stream keeps a fixed number of runs' worth of sums, whatever its
    length: about twice ``max_gap`` plus twice the longest spelling's tokens.
    A ``max_gap`` so large that this would pass 256 MiB (a million, with a
    few keywords) is refused when the stream is made, with a
    :class:`SpotError`: such a stream would keep nearly everything it is fed
    and return nothing until ``max_gap`` runs pass without a hit; spot whole
    matrices instead. Rows are checked as :meth:`Spotter.spot` checks a
    matrix, before any of them is searched, so a feed refused with a
    :class:`SpotError` leaves the stream as it was; rows that are not
    probability distributions are warned of once a stream. With
    ``input="auto"`` the first rows decide between probabilities and
    log-probabilities for the whole stream. While a feed is searched the
    interpreter lock is released; Ctrl-C stops it, after which the stream
    cannot go on.

    A stream belongs to one feeder. Feeds from several threads are taken one
    at a time, so nothing breaks, but the rows then follow in whatever order
    the threads happen to take turns, and so do the detections: give each
    thread a stream of its own.
    """

    def __init__(self, native: _native.Stream, columns: int, kind: InputKind, detections: DetectionMaker,
                 name: str, leads: LeadJudge | None = None) -> None:
        self._native = native
        self._columns = columns
        self._kind = kind
        self._detections = detections
        self._name = name
        self._leads = leads
        self._judged = (0, 0, 0)  # the native Leads already judged
        self._warned = False  # that rows are not probability distributions

    @property
    def rows_seen(self) -> int:
        """Rows fed so far."""
        return int(self._native.rows_seen)

    @property
    def finished(self) -> bool:
        """Whether :meth:`finish` was called."""
        return bool(self._native.finished)

    def feed(self, rows: npt.ArrayLike) -> list[Detection]:
        """Searches the next rows (one per frame, one column per label) and
        returns the detections that have become final, in row order."""
        if self._plain_probabilities(rows):
            # Checked in the same native call, which feeds nothing if the
            # rows are not plainly probabilities; the checks then say why.
            found = self._call_native(lambda: self._native.feed(rows, True))
            if found is not None:
                self._judge(rows)
                return self._handed_over(found)
        else:
            self._call_native(lambda: None)  # a stream that cannot go on says so before the rows are read
        probs = self._convert(rows)
        if probs.shape[0] == 0:
            return []
        unchecked = self._call_native(lambda: self._native.feed(probs))  # checked above: never None
        self._judge(probs)
        return self._handed_over(unchecked or [])

    def _judge(self, rows: npt.ArrayLike) -> None:
        """Lets the blank and the separator be judged by the rows just fed."""
        if self._leads is None:
            return
        leads = self._native.leads
        rows_before, blank_before, separator_before = self._judged
        self._judged = (leads.rows, leads.blank, leads.separator)
        self._leads.judge(leads.rows - rows_before, leads.blank - blank_before, leads.separator - separator_before,
                          rows, f"{self._name} rows {rows_before}-{leads.rows}")

    def _plain_probabilities(self, rows: object) -> TypeGuard[npt.NDArray[np.float32]]:
        """Whether the rows are float32 of the right width, to be read as probabilities."""
        return (isinstance(rows, np.ndarray) and rows.dtype == np.float32 and rows.ndim == 2
                and rows.shape[1] == self._columns and rows.shape[0] > 0 and self._kind == "probs")

    def finish(self) -> list[Detection]:
        """Ends the stream: closes the last run and returns every detection left."""
        return self._handed_over(self._call_native(self._native.finish))

    def _convert(self, rows: npt.ArrayLike) -> npt.NDArray[np.float32]:
        first = self.rows_seen
        try:
            size = np.shape(rows)[0] if np.ndim(rows) else 0
        except ValueError:  # ragged rows, refused below
            size = len(rows) if isinstance(rows, Sized) else 0
        # Rows that are not distributions are said once a stream: a warning
        # for every feed would grow stderr, and the warnings registry, which
        # keeps each distinct message, with the stream.
        probs, kind, off = probabilities_and_kind(
            rows, self._columns, self._kind, f"{self._name} rows {first}-{first + size}", warn=not self._warned)
        self._warned = self._warned or off
        self._kind = kind  # "auto" decides once, on the first rows
        return probs

    def _call_native(self, work: Callable[[], T]) -> T:
        """Native work on the stream, which alone knows whether it may go on:
        once finished or broken off, it refuses, and that becomes a SpotError."""
        try:
            self._native.check_open()
            return work()  # may still meet a stream finished meanwhile by another thread
        except _native.StreamClosed as error:
            raise SpotError(f"{self._name}: {error}") from None

    def _handed_over(self, found: list[_native.Found]) -> list[Detection]:
        try:
            return self._detections(found)
        except BaseException:
            self._native.abandon()  # the detections are lost: the stream cannot go on
            raise
