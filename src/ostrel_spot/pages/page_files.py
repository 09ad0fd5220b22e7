"""Reading the pages of image files and PDFs as pixels.

Each page comes as an RGB ``uint8`` array of the page as stored (no
orientation tag applied, no scaling) with its input name: ``FILE`` for a
single image, ``FILE:pN`` (N from 1) for a page of a PDF or of a TIFF that
holds several. A PDF's pages are rendered at the given resolution, so its
pixels are those of the page at ``dpi`` dots per inch. Whatever keeps a file
from being read becomes one :class:`~ostrel_spot.SpotError` naming the file
and, where it is known, the page.
"""

from __future__ import annotations

import os
from collections.abc import Iterator
from typing import Any

import numpy as np
import numpy.typing as npt

from ..errors import SpotError
from .extra import need_extra

IMAGE_SUFFIXES = (".png", ".jpg", ".jpeg", ".tif", ".tiff")
PDF_SUFFIXES = (".pdf",)
PAGE_SUFFIXES = IMAGE_SUFFIXES + PDF_SUFFIXES

Pixels = npt.NDArray[np.uint8]


def page_name(path: str, number: int, pages: int) -> str:
    """``FILE`` for the only page of an image, ``FILE:pN`` for page N of several (or of any PDF)."""
    return path if pages == 1 and not path.lower().endswith(PDF_SUFFIXES) else f"{path}:p{number}"


def _opened(path: str) -> None:
    """Says plainly why a file cannot be opened at all."""
    if not os.path.exists(path):
        raise SpotError(f"{path}: no such file")
    if os.path.isdir(path):
        raise SpotError(f"{path}: is a directory")
    if not os.access(path, os.R_OK):
        raise SpotError(f"{path}: permission denied")
    if os.path.getsize(path) == 0:
        raise SpotError(f"{path}: the file is empty")


def _reason(error: BaseException) -> str:
    text = " ".join(str(error).split()).rstrip(".") or type(error).__name__
    return text[0].lower() + text[1:] if text[:2].istitle() else text


def _rgb(image: Any) -> Pixels:
    """An image of any mode as RGB on white paper (transparency flattened)."""
    Image = need_extra("PIL.Image", "Pillow")

    if image.mode in ("RGBA", "LA", "PA") or (image.mode == "P" and "transparency" in image.info):
        image = image.convert("RGBA")
        paper = Image.new("RGBA", image.size, (255, 255, 255, 255))
        image = Image.alpha_composite(paper, image)
    elif image.mode in ("I", "I;16", "I;16B", "I;16L", "F"):
        # Deep greys: scaled to 8 bits by their own range.
        values = np.asarray(image, dtype=np.float64)
        low, high = float(values.min()), float(values.max())
        scaled = (values - low) * (255.0 / (high - low)) if high > low else np.zeros_like(values)
        return np.ascontiguousarray(np.repeat(scaled.round().astype(np.uint8)[:, :, None], 3, axis=2))
    pixels: Pixels = np.asarray(image.convert("RGB"), dtype=np.uint8)
    return pixels


def read_image_pages(path: str) -> Iterator[tuple[str, Pixels]]:
    """The pages of a PNG, JPEG or TIFF file: one, or each frame of a multi-page TIFF."""
    Image = need_extra("PIL.Image", "Pillow")
    _opened(path)
    try:
        image = Image.open(path)
    except Image.DecompressionBombError as error:
        raise SpotError(f"{path}: the image is too large to read ({_reason(error)})") from None
    except Image.UnidentifiedImageError:
        raise SpotError(f"{path}: not an image of a kind that can be read (PNG, JPEG, TIFF)") from None
    except Exception as error:  # noqa: BLE001 - Pillow's errors for a file it cannot read are many
        raise SpotError(f"{path}: the image is damaged ({_reason(error)})") from None
    with image:
        pages = getattr(image, "n_frames", 1)
        for number in range(1, pages + 1):
            name = page_name(path, number, pages)
            try:
                image.seek(number - 1)
                image.load()
                pixels = _rgb(image)
            except Exception as error:  # noqa: BLE001 - as above, for a damaged page
                raise SpotError(f"{name}: the image is damaged ({_reason(error)})") from None
            yield name, pixels


def _open_pdf(path: str) -> Any:
    pdfium = need_extra("pypdfium2", "pypdfium2")
    _opened(path)
    try:
        document = pdfium.PdfDocument(path)
    except pdfium.PdfiumError as error:
        text = str(error)
        if "password" in text.lower():
            raise SpotError(f"{path}: the PDF is encrypted (protected by a password)") from None
        raise SpotError(f"{path}: not a PDF that can be read ({_reason(error)})") from None
    if len(document) == 0:
        document.close()
        raise SpotError(f"{path}: the PDF has no pages")
    return document


def _render_pdf_page(document: Any, name: str, number: int, dpi: float) -> Pixels:
    pdfium = need_extra("pypdfium2", "pypdfium2")
    try:
        page = document[number - 1]
        bitmap = page.render(scale=dpi / 72.0, rev_byteorder=True, fill_color=(255, 255, 255, 255))
        return np.array(bitmap.to_numpy()[:, :, :3], dtype=np.uint8)
    except pdfium.PdfiumError as error:
        raise SpotError(f"{name}: the page cannot be rendered ({_reason(error)})") from None


def read_pdf_pages(path: str, dpi: float) -> Iterator[tuple[str, Pixels]]:
    """Every page of a PDF, rendered at ``dpi`` on white paper."""
    document = _open_pdf(path)
    try:
        pages = len(document)
        for number in range(1, pages + 1):
            name = page_name(path, number, pages)
            yield name, _render_pdf_page(document, name, number, dpi)
    finally:
        document.close()


def read_pages(path: str, dpi: float) -> Iterator[tuple[str, Pixels]]:
    """The pages of one image file or PDF, each read only when reached."""
    if path.lower().endswith(PDF_SUFFIXES):
        return read_pdf_pages(path, dpi)
    return read_image_pages(path)


def read_page(path: str, number: int, dpi: float) -> Pixels:
    """Page ``number`` (from 1) of an image file or PDF alone, as :func:`read_pages`
    gives it: what shows a page the index holds without reading the pages before it."""
    if path.lower().endswith(PDF_SUFFIXES):
        document = _open_pdf(path)
        try:
            pages = len(document)
            if not 1 <= number <= pages:
                raise SpotError(f"{path}: the PDF has no page {number} (it has {pages})")
            return _render_pdf_page(document, page_name(path, number, pages), number, dpi)
        finally:
            document.close()
    for found, (_, pixels) in enumerate(read_image_pages(path), start=1):
        if found == number:
            return pixels
    raise SpotError(f"{path}: the image has no page {number}")
