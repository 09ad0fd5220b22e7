"""Recordings in: ``.wav`` and ``.flac`` files read by the phoneme model, in pieces.

:class:`AudioFrontEnd` reads a recording of any sample rate, mono or
stereo, a block at a time (:mod:`.recording`), runs the phoneme model on
overlapping pieces of it (:mod:`.pieces`) and gives the rows as one
continuous :class:`~ostrel_spot.frontend.Source`: fed to one stream, they
give detections with rows and seconds from the start of the file.
"""

from __future__ import annotations

import functools
from collections.abc import Iterator

import numpy as np
import numpy.typing as npt

from ..frontend import ModelProfile, Segment, Source
from . import phoneme_model
from .phoneme_model import HOP, SAMPLE_RATE, PhonemeModel
from .pieces import Model, pieced_rows
from .recording import recording_blocks

# Chosen on the development recordings (docs/audio.md): pieces of 12 s that
# overlap by 2 s agree with one reading of 28 s as well as two such readings
# agree with each other, and cost 12 / 10 of reading 12 s once, 1/13 of real
# time; longer pieces cost more (the model's time grows faster than its input)
# and agreed no better.
PIECE_SECONDS = 12.0
OVERLAP_SECONDS = 2.0
FRAME_SECONDS = HOP / SAMPLE_RATE


@functools.cache
def phoneme_profile() -> ModelProfile:
    """The phoneme model's labels, blank, word separator and row length; the
    spotter's shipped calibration and confusions for these labels apply."""
    labels = phoneme_model.phoneme_labels()
    return ModelProfile(name=phoneme_model.NAME, labels=labels, blank=labels.index(phoneme_model.BLANK),
                        word_separator=phoneme_model.WORD_SEPARATOR, frame_seconds=FRAME_SECONDS)


class AudioFrontEnd:
    """Reads ``.wav`` and ``.flac`` recordings with the phoneme model.

    ``piece_seconds`` and ``overlap_seconds`` set the pieces the model reads
    (whole rows of 20 ms; a piece at most 30 s). ``model`` stands in for the
    phoneme model: a callable from 16 kHz samples to its log-probability
    rows, one per 320 samples and one more.
    """

    suffixes = (".wav", ".flac")

    def __init__(self, piece_seconds: float = PIECE_SECONDS, overlap_seconds: float = OVERLAP_SECONDS,
                 model: Model | None = None) -> None:
        self._piece = _whole_rows(piece_seconds)
        self._overlap = _whole_rows(overlap_seconds)
        if not 0 <= self._overlap < self._piece <= phoneme_model.MOST_ROWS * HOP - HOP:
            raise ValueError("a piece must be longer than its overlap and shorter than 30 s")
        self._model: Model = PhonemeModel() if model is None else model

    @property
    def model(self) -> ModelProfile:
        return phoneme_profile()

    def sources(self, path: str) -> Iterator[Source]:
        """The recording as one input named as given: its pieces' rows, as
        probabilities, in order."""
        blocks = recording_blocks(path, SAMPLE_RATE)  # refuses an unreadable or empty file now
        yield Source(path, (Segment(rows) for rows in self._probabilities(blocks)), continuous=True)

    def _probabilities(self, blocks: Iterator[npt.NDArray[np.float32]]) -> Iterator[npt.NDArray[np.float32]]:
        for rows in pieced_rows(blocks, self._model, HOP, self._piece, self._overlap):
            yield np.exp(rows, out=np.empty_like(rows))


def _whole_rows(seconds: float) -> int:
    """Seconds as samples, rounded to whole rows."""
    return round(seconds * SAMPLE_RATE / HOP) * HOP
