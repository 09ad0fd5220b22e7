"""Reading model output from ``.npy`` files and ``.npz`` archives.

Whatever is wrong with a file (missing, unreadable, not NumPy's, cut short,
damaged) becomes one :class:`SpotError` that names the file and, in an
archive, the array; an archive is read whole before any of it is used, so a
damaged array after good ones leaves nothing half-read behind.
"""

from __future__ import annotations

import io
import os
import zipfile
import zlib
from typing import IO, Any, cast

import numpy as np
import numpy.typing as npt

from .errors import SpotError
from .text_file import file_name

# NumPy's own reader of its format; typed loosely because older NumPy leaves
# these functions unannotated.
npy_format: Any = np.lib.format
NPY_MAGIC: bytes = npy_format.MAGIC_PREFIX
_ZIP_MAGICS = (b"PK\x03\x04", b"PK\x05\x06")  # a member first, or an empty archive
_CHUNK = 1 << 16

# What zipfile says, and what it means to someone who holds the file.
_ZIP_REASONS = {
    "File is not a zip file": "no zip directory at its end: cut short?",
    "Truncated file header": "a member's header is cut short",
    "Bad magic number for file header": "a member's header is damaged",
}


_LONGEST_REASON = 160


def _reason(error: BaseException) -> str:
    """A short account of why reading failed, on one line, for the end of an error line."""
    text = " ".join(str(error).split()).rstrip(".") or type(error).__name__
    if isinstance(error, zipfile.BadZipFile):
        if text.startswith("Bad CRC-32"):
            return "bad CRC-32"
        text = _ZIP_REASONS.get(text, text)
    elif isinstance(error, zlib.error):
        text = "cannot decompress: " + text.split(": ", 1)[-1]
    elif isinstance(error, OSError) and error.strerror:
        # Reading at an offset the archive's directory gives, outside the file.
        text = f"cannot read at the place its directory gives ({error.strerror.lower()})"
    if len(text) > _LONGEST_REASON:
        text = text[: _LONGEST_REASON - 3] + "..."
    if text[:2].istitle():  # "Bad ..." but not "EOF ..."
        text = text[0].lower() + text[1:]
    return text


def _read_array(stream: IO[bytes] | io.BufferedIOBase, name: str, damaged: str) -> npt.NDArray[Any]:
    """One array in NumPy's format; ``damaged`` says what to call a failure."""
    try:
        array: npt.NDArray[Any] = npy_format.read_array(stream, allow_pickle=False)
        # Reading to the end makes an archive check its member's CRC.
        while stream.read(_CHUNK):
            pass
    except MemoryError:
        raise SpotError(f"{name}: the array its header declares does not fit in memory") from None
    except Exception as error:  # noqa: BLE001 - NumPy's and zipfile's errors for a bad file are many
        raise SpotError(f"{name}: {damaged} ({_reason(error)})") from None
    return array


def _read_archive(file: io.BufferedReader, name: str) -> list[tuple[str, npt.NDArray[Any]]]:
    try:
        archive = zipfile.ZipFile(file)
    except Exception as error:  # noqa: BLE001 - as above
        raise SpotError(f"{name}: the archive is damaged ({_reason(error)})") from None
    matrices: list[tuple[str, npt.NDArray[Any]]] = []
    with archive:
        for info in archive.infolist():
            member = info.filename[:-4] if info.filename.endswith(".npy") else info.filename
            label = f"{name}:{member}"
            try:
                with cast(zipfile.ZipExtFile, archive.open(info)) as stream:
                    if stream.peek(len(NPY_MAGIC))[: len(NPY_MAGIC)] != NPY_MAGIC:
                        raise SpotError(f"{label}: not a NumPy array")
                    matrices.append((label, _read_array(stream, label, "the archive is damaged")))
            except SpotError:
                raise
            except Exception as error:  # noqa: BLE001 - as above, while opening the member
                raise SpotError(f"{label}: the archive is damaged ({_reason(error)})") from None
    return matrices


def count_matrices(path: str) -> int:
    """How many matrices a file holds, from an archive's directory alone (1
    for anything else, and for a file that cannot be read: reading it says why)."""
    archive, member = archive_member(path)
    if member is not None:
        return 1
    try:
        with zipfile.ZipFile(archive) as listed:
            return sum(1 for info in listed.infolist() if not info.is_dir())
    except Exception:  # noqa: BLE001 - not an archive, or a damaged one
        return 1


def archive_member(path: str) -> tuple[str, str | None]:
    """A name as the output gives it, ``PATH:ARRAY``, as the archive and the
    array; any other name as it is, with None. A file of that very name comes
    first."""
    archive, colon, member = path.rpartition(":")
    if colon and member and archive.lower().endswith(".npz") and not os.path.exists(path) \
            and os.path.isfile(archive):
        return archive, member
    return path, None


def load_matrices(path: str | os.PathLike[str]) -> list[tuple[str, npt.NDArray[Any]]]:
    """The matrices of a ``.npy`` file, or of every array of a ``.npz`` archive in order,
    or of one array of an archive named as ``PATH:ARRAY``.

    Each comes with its name: the path for a ``.npy`` file, ``PATH:ARRAY`` for
    an array of an archive.
    """
    archive, member = archive_member(file_name(path))
    matrices = _load_file(archive)
    if member is None:
        return matrices
    wanted = f"{archive}:{member}"
    chosen = [item for item in matrices if item[0] == wanted]
    if not chosen:
        held = ", ".join(name.rsplit(":", 1)[1] for name, _ in matrices[:5]) + (", ..." if len(matrices) > 5 else "")
        raise SpotError(f"{archive}: no array named {member!r} (it holds {held or 'none'})")
    return chosen


def _load_file(name: str) -> list[tuple[str, npt.NDArray[Any]]]:
    try:
        file = open(name, "rb")
    except FileNotFoundError:
        raise SpotError(f"{name}: no such file") from None
    except IsADirectoryError:
        raise SpotError(f"{name}: is a directory") from None
    except PermissionError:
        raise SpotError(f"{name}: permission denied") from None
    except OSError as error:
        raise SpotError(f"{name}: cannot read ({error.strerror})") from None
    with file:
        try:
            head = file.peek(len(NPY_MAGIC))[: len(NPY_MAGIC)]
        except OSError as error:
            raise SpotError(f"{name}: cannot read ({error.strerror})") from None
        if head.startswith(_ZIP_MAGICS):
            return _read_archive(file, name)
        if head == NPY_MAGIC:
            return [(name, _read_array(file, name, "the file is damaged"))]
        what = "it is empty" if not head else "it starts with neither NumPy's nor a zip archive's signature"
        raise SpotError(f"{name}: not a NumPy .npy or .npz file ({what})")
