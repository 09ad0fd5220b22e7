"""The page front-end: page images and PDFs in, one input per page, each a
run of text lines read by PP-OCRv4 and placed on the page."""

from __future__ import annotations

import warnings
from collections.abc import Iterator
from dataclasses import dataclass, field
from typing import Any

import numpy as np

from ..errors import SpotError
from ..frontend import ModelProfile, Segment, Source
from .geometry import BoxMapping, Corners, PageLineGeometry
from .ocr_models import ROW_PIXELS, DetectorSettings, TextDetector, TextRecogniser, straightened
from .page_files import PAGE_SUFFIXES, Pixels, read_pages
from .reading_order import reading_order

DEFAULT_DPI = 200.0
MODEL_NAME = "pp-ocrv4"


class NoTextWarning(UserWarning):
    """A page on which the detector found no text line."""


def upright(corners: Corners) -> Corners:
    """The corners of a line taller than wide by 1.5 times turned a quarter, so
    its text runs along the crop's width (as the library turns such crops)."""
    p = np.array(corners)
    width = max(np.linalg.norm(p[0] - p[1]), np.linalg.norm(p[3] - p[2]))
    height = max(np.linalg.norm(p[0] - p[3]), np.linalg.norm(p[1] - p[2]))
    if height >= 1.5 * width:
        return (corners[1], corners[2], corners[3], corners[0])
    return corners


@dataclass
class _Sessions:
    detector: TextDetector
    recogniser: TextRecogniser


@dataclass
class PageFrontEnd:
    """Reads page images (``.png .jpg .jpeg .tif .tiff``; each frame of a
    multi-page TIFF is a page) and PDFs (every page rendered at ``dpi``)
    with PP-OCRv4, from the ``[ocr]`` extra: its detector finds the text
    lines, each is straightened and read by its recogniser, and the lines
    come in reading order with the geometry that puts a detection's rows
    back on the page (see :mod:`ostrel_spot.pages.geometry`).

    ``threads`` caps the threads each model runs on (None: onnxruntime's
    choice, every core). The models open on first use, in the process that
    uses them, so the front-end pickles as its settings.
    """

    dpi: float = DEFAULT_DPI
    threads: int | None = None
    detector: DetectorSettings = field(default_factory=DetectorSettings)
    mapping: BoxMapping = field(default_factory=BoxMapping)
    suffixes: tuple[str, ...] = field(default=PAGE_SUFFIXES, init=False, repr=False)

    def __post_init__(self) -> None:
        if isinstance(self.dpi, bool) or not isinstance(self.dpi, (int, float)) or not 10 <= self.dpi <= 1200:
            raise SpotError(f"dpi must be a number from 10 to 1200, not {self.dpi!r}")
        if self.threads is not None and (isinstance(self.threads, bool) or not isinstance(self.threads, int)
                                         or self.threads < 1):
            raise SpotError(f"threads must be a whole number of at least 1, not {self.threads!r}")
        self._sessions: _Sessions | None = None
        self._labels: tuple[str, ...] | None = None

    def __getstate__(self) -> dict[str, Any]:
        state = dict(self.__dict__)
        state["_sessions"] = None  # each process opens its own
        return state

    def _opened(self) -> _Sessions:
        if self._sessions is None:
            self._sessions = _Sessions(TextDetector(self.detector, self.threads), TextRecogniser(self.threads))
            self._labels = self._sessions.recogniser.labels
        return self._sessions

    @property
    def model(self) -> ModelProfile:
        """PP-OCRv4's recogniser: the blank, its characters and a space, which
        separates words; the shipped ``pp-ocrv4`` calibration applies. It
        reads many capitals as their small letters (``O``, ``S``, ``C``, ``W``
        ...), so it is case-blind: keywords are found in any case."""
        if self._labels is None:
            self._opened()
        assert self._labels is not None
        return ModelProfile(MODEL_NAME, self._labels, blank=0, word_separator=" ", case_blind=True)

    def sources(self, path: str) -> Iterator[Source]:
        """One input per page, its lines read when the input is spotted."""
        for name, rgb in read_pages(path, self.dpi):
            yield Source(name, self._lines(name, rgb))

    def _lines(self, name: str, rgb: Pixels) -> Iterator[Segment]:
        sessions = self._opened()
        bgr = np.ascontiguousarray(rgb[:, :, ::-1])
        found = [upright(corners) for corners in sessions.detector(bgr)]
        if not found:
            warnings.warn(f"{name}: no text lines found", NoTextWarning, stacklevel=2)
            return
        height, width = rgb.shape[:2]
        for line, index in enumerate(reading_order(found)):
            matrix, input_width = sessions.recogniser(straightened(bgr, found[index]))
            geometry = PageLineGeometry(found[index], input_width, width, height, ROW_PIXELS, self.mapping)
            yield Segment(matrix, line, geometry)
