"""Front-ends: a user's own files (page images, PDFs, recordings) read by a
model whose output the spotter searches.

A front-end knows its model: the labels, the blank, the word separator, the
length of a row and the calibration profile come with it, so nothing of the
model needs to be given. It turns a file into :class:`Source` inputs, one per
page or recording, each a run of :class:`Segment` outputs: the text lines of
a page, each searched on its own and placed on the page by its
:class:`LineGeometry`, or the consecutive pieces of a recording, searched as
one stream so that no word is lost or found twice at a seam.
"""

from __future__ import annotations

import importlib
import os
from collections.abc import Callable, Iterable, Iterator
from dataclasses import dataclass, replace
from typing import TYPE_CHECKING, Any, Protocol

import numpy as np
import numpy.typing as npt

from .detection import Detection

if TYPE_CHECKING:
    from .calibration import Calibration
    from .confusions import Confusions
    from .stream import SpotStream


@dataclass(frozen=True)
class ModelProfile:
    """What a front-end's model brings with it.

    ``frame_seconds`` is the duration of one row of a recording's output
    (None for pages, whose rows are placed by each line's geometry);
    ``calibration`` and ``confusions`` are None where the spotter's shipped
    ones for these labels apply. ``case_blind`` says that the model cannot
    be trusted to tell a letter's cases apart (an OCR model reading ``o``
    and ``O``, ``s`` and ``S``), so keywords are found in any case unless
    the spotter is asked to match it.
    """

    name: str
    labels: tuple[str, ...]
    blank: int
    word_separator: str | None = None
    frame_seconds: float | None = None
    calibration: Calibration | None = None
    confusions: Confusions | None = None
    case_blind: bool = False


class LineGeometry(Protocol):
    """Where a text line's rows lie on its page."""

    def box(self, start_row: int, end_row: int) -> tuple[int, int, int, int]:
        """The axis-aligned ``[x0, y0, x1, y1]``, in pixels of the page as
        stored, of the rows ``start_row:end_row`` of the line's output."""
        ...


@dataclass(frozen=True)
class Segment:
    """One stretch of model output: probabilities, one row per frame and one
    column per label; for a text line, its place in reading order and on
    the page."""

    matrix: npt.NDArray[np.float32]
    line: int | None = None
    geometry: LineGeometry | None = None


@dataclass(frozen=True)
class Source:
    """One input made by a front-end: a page (``FILE`` for a single image,
    ``FILE:pN`` for page N of a PDF or multi-page TIFF) or a recording
    (``FILE``). With ``continuous``, the segments are consecutive pieces of
    one output, searched as one stream; otherwise each is searched alone."""

    name: str
    segments: Iterable[Segment]
    continuous: bool = False


class FrontEnd(Protocol):
    """Reads the files of some kinds with a model. It must pickle, to go to
    worker processes (a model session is opened where it is first used)."""

    suffixes: tuple[str, ...]

    @property
    def model(self) -> ModelProfile: ...

    def sources(self, path: str) -> Iterator[Source]:
        """The inputs of one file, in order, each read only when reached.
        Raises :class:`~ostrel_spot.SpotError`, naming the file (and page),
        for a file that cannot be read."""
        ...


# The front-end of each kind of file, by suffix (lower case): the module of
# this package and the class in it, imported only when such a file is read.
FRONT_ENDS: dict[str, tuple[str, str]] = {}
# Page images and PDFs: ostrel_spot.pages (the [ocr] extra).
FRONT_ENDS.update(dict.fromkeys((".png", ".jpg", ".jpeg", ".tif", ".tiff", ".pdf"), ("pages", "PageFrontEnd")))
# Recordings: ostrel_spot.audio (the [speech] extra).
FRONT_ENDS.update(dict.fromkeys((".wav", ".flac"), ("audio", "AudioFrontEnd")))


def front_end_class(path: str | os.PathLike[str]) -> type[FrontEnd] | None:
    """The class of the front-end that reads this file, or None for a file
    no front-end reads (a matrix file, say)."""
    where = FRONT_ENDS.get(os.path.splitext(os.fspath(path))[1].lower())
    if where is None:
        return None
    module, name = where
    found: type[FrontEnd] = getattr(importlib.import_module(f".{module}", __package__), name)
    return found


class SourceSpotter(Protocol):
    """What spots a front-end's inputs: a :class:`~ostrel_spot.Spotter`."""

    def spot(self, matrix: Any, name: str = ...) -> list[Detection]: ...

    def stream(self, name: str = ...) -> SpotStream: ...


def spot_source(spotter: SourceSpotter, source: Source,
                on_rows: Callable[[str, int], object] | None = None) -> list[Detection]:
    """The detections of one input: a stream's for consecutive pieces (rows
    and times counted from the start of the recording), or each line's, in
    reading order, with its line and box. ``on_rows(name, rows)`` hears of
    each piece fed, as it is fed."""
    if source.continuous:
        stream = spotter.stream(source.name)
        found: list[Detection] = []
        for segment in source.segments:
            found += stream.feed(segment.matrix)
            if on_rows is not None:
                on_rows(source.name, len(segment.matrix))
        return found + stream.finish()
    detections: list[Detection] = []
    for number, segment in enumerate(source.segments):
        line = number if segment.line is None else segment.line
        for d in spotter.spot(segment.matrix, f"{source.name} line {line}"):
            box = None if segment.geometry is None else segment.geometry.box(d.start_row, d.end_row)
            detections.append(replace(d, line=line, box=box))
    return detections
