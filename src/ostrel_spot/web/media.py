"""The media the search page shows: page images and recordings, by the index's names.

A request names an input as the index names it (``?name=scans/a.pdf:p2``);
the name is looked up in the index, and only the file the index recorded for
that input is read. Nothing of the request becomes a path: a name the index
does not hold is refused before the file system is touched, whatever it
spells (``..``, an absolute path, an encoded separator).

Pages are shown as the index read them, in the pixels its boxes are in: a
PNG or JPEG file is sent as it is, unless its orientation tag would have
the browser turn it (the page front-end reads the pixels as stored, and so
are the boxes); that one, a page of a PDF (rendered at the front-end's
resolution) and a TIFF's page are sent as a PNG, kept in a small cache. Recordings are sent as they are, with byte
ranges, so the player reads only the part it plays.
"""

from __future__ import annotations

import functools
import io
import mimetypes
import os

from starlette.exceptions import HTTPException
from starlette.responses import FileResponse, Response

from ..errors import SpotError
from ..extras import need_extra
from ..index import Media
from ..pages import DEFAULT_DPI
from ..pages.page_files import read_page

# Pages a browser shows as they are stored.
SHOWN_AS_STORED = {".png": "image/png", ".jpg": "image/jpeg", ".jpeg": "image/jpeg"}
RECORDING_TYPES = {".wav": "audio/wav", ".flac": "audio/flac"}
# Pages of PDFs and TIFFs kept rendered: a few, so that memory stays bounded.
_RENDERED_PAGES = 8
# The EXIF tag that tells a viewer to turn or mirror the image.
_ORIENTATION = 0x0112


class NotFound(HTTPException):
    """A 404 whose message says what was not found."""

    def __init__(self, message: str) -> None:
        super().__init__(404, message)


def _present(media: Media) -> os.stat_result:
    try:
        return os.stat(media.path)
    except OSError:
        raise NotFound(f"{media.name}: the file it was read from is not there any more") from None


def page_response(media: Media) -> Response:
    """The page image of an input the index holds (in a worker thread: it reads the file)."""
    if media.kind != "page" or media.page is None:
        raise NotFound(f"{media.name}: not a page")
    status = _present(media)
    suffix = os.path.splitext(media.path)[1].lower()
    try:
        if suffix in SHOWN_AS_STORED and not _turned(media.path, status.st_size, status.st_mtime_ns):
            return FileResponse(media.path, media_type=SHOWN_AS_STORED[suffix], stat_result=status)
        png = _rendered_page(media.path, media.page, status.st_size, status.st_mtime_ns)
    except SpotError as error:
        raise NotFound(str(error)) from None
    return Response(png, media_type="image/png")


@functools.lru_cache(maxsize=1024)
def _turned(path: str, size: int, mtime_ns: int) -> bool:
    """Whether an image's orientation tag would have a browser turn or mirror it
    (which the boxes, in the pixels as stored, do not follow); read from its header."""
    image_module = need_extra("PIL.Image", "ocr", "showing a page", "Pillow")
    try:
        with image_module.open(path) as image:
            return int(image.getexif().get(_ORIENTATION, 1)) != 1
    except Exception as error:  # noqa: BLE001 - Pillow's errors for a file it cannot read are many
        raise SpotError(f"{path}: the image cannot be read ({error})") from None


@functools.lru_cache(maxsize=_RENDERED_PAGES)
def _rendered_page(path: str, page: int, size: int, mtime_ns: int) -> bytes:
    """A page as PNG; the file's size and time are in the key, so a changed file is read again."""
    image_module = need_extra("PIL.Image", "ocr", "showing a page of a PDF or TIFF", "Pillow")
    pixels = read_page(path, page, DEFAULT_DPI)
    encoded = io.BytesIO()
    image_module.fromarray(pixels).save(encoded, format="PNG", compress_level=3)
    return encoded.getvalue()


def recording_response(media: Media) -> Response:
    """The recording of an input the index holds, served in byte ranges."""
    if media.kind != "recording":
        raise NotFound(f"{media.name}: not a recording")
    status = _present(media)
    suffix = os.path.splitext(media.path)[1].lower()
    kind = RECORDING_TYPES.get(suffix) or mimetypes.guess_type(media.path)[0] or "application/octet-stream"
    return FileResponse(media.path, media_type=kind, stat_result=status)
