"""Page images and PDFs read by PP-OCRv4 (the ``[ocr]`` extra): text lines
found, straightened and read, each detection placed on its page."""

from __future__ import annotations

from .front_end import DEFAULT_DPI, NoTextWarning, PageFrontEnd
from .geometry import BoxMapping, PageLineGeometry
from .ocr_models import DetectorSettings
from .page_files import PAGE_SUFFIXES

__all__ = ["DEFAULT_DPI", "PAGE_SUFFIXES", "BoxMapping", "DetectorSettings", "NoTextWarning", "PageFrontEnd",
           "PageLineGeometry"]
