"""Rows of model output read from a byte stream (standard input) as they arrive.

The stream holds either raw little-endian float32 rows, one after another, or
a ``.npy`` file of a 2-D float array in row order, whose rows are taken as
they arrive. Whatever is wrong with it (a damaged header, a width that is not
the labels', an end part way through a row) is one :class:`SpotError` that
names the stream.
"""

from __future__ import annotations

import io
from collections.abc import Iterator
from typing import Any, BinaryIO

import numpy as np
import numpy.typing as npt

from .errors import SpotError
from .matrix_files import NPY_MAGIC, npy_format
_READ_SIZE = 1 << 16
_RAW = np.dtype("<f4")


class RowReader:
    """Blocks of rows of ``columns`` floats from ``stream``, each as soon as it has arrived."""

    def __init__(self, stream: BinaryIO, columns: int, name: str = "stdin") -> None:
        self._stream = stream
        self._columns = columns
        self._name = name
        self._pending = bytearray()
        self._ended = False

    def _read(self) -> bool:
        """Appends what has arrived (waiting for some); False at the end of the stream."""
        if self._ended:
            return False
        read1 = getattr(self._stream, "read1", None)
        try:
            data = read1(_READ_SIZE) if read1 is not None else self._stream.read(_READ_SIZE)
        except OSError as error:  # a descriptor open only for writing, say
            raise SpotError(f"{self._name}: cannot read ({error.strerror})") from None
        if not data:
            self._ended = True
            return False
        self._pending += data
        return True

    def _take(self, count: int) -> bytearray:
        taken = self._pending[:count]  # one copy, which the rows read from
        del self._pending[:count]
        return taken

    def _header(self) -> tuple[np.dtype[Any], int | None]:
        """The rows' type and how many rows there are (None: until the end)."""
        while len(self._pending) < len(NPY_MAGIC) and self._read():
            pass
        if not self._pending.startswith(NPY_MAGIC):
            return _RAW, None
        # The magic, the version, the header's length, then the header.
        while len(self._pending) < 12 and self._read():
            pass
        major = self._pending[6] if len(self._pending) > 6 else 0
        length_bytes = 2 if major == 1 else 4
        start = 8 + length_bytes
        length = int.from_bytes(self._pending[8:start], "little") if len(self._pending) >= start else 0
        while len(self._pending) < start + length and self._read():
            pass
        if len(self._pending) < start + length:
            raise SpotError(f"{self._name}: the .npy header is cut short")
        header = io.BytesIO(self._take(start + length))
        try:
            version = npy_format.read_magic(header)
            if version == (1, 0):
                shape, fortran, dtype = npy_format.read_array_header_1_0(header)
            elif version == (2, 0):
                shape, fortran, dtype = npy_format.read_array_header_2_0(header)
            else:
                raise ValueError(f"version {version[0]}.{version[1]} is not one of float rows")
        except Exception as error:  # noqa: BLE001 - NumPy's errors for a bad header are many
            text = " ".join(str(error).split())[:160]
            raise SpotError(f"{self._name}: the .npy header is damaged ({text})") from None
        if len(shape) != 2 or dtype.kind != "f" or dtype.hasobject:
            raise SpotError(f"{self._name}: the .npy input holds {dtype} of shape {shape}, not 2-D float rows")
        if fortran and shape[0] > 1:
            raise SpotError(f"{self._name}: the .npy input is in column order; rows must come one after another")
        if shape[1] != self._columns:
            raise SpotError(f"{self._name}: the .npy rows have {shape[1]} columns, not {self._columns}")
        return dtype, int(shape[0])

    def blocks(self) -> Iterator[npt.NDArray[np.float32]]:
        """Every whole row that has arrived, a block at a time, until the stream ends."""
        dtype, rows = self._header()
        row_bytes = self._columns * dtype.itemsize
        given = 0
        while rows is None or given < rows:
            whole = len(self._pending) // row_bytes
            if rows is not None:
                whole = min(whole, rows - given)
            if whole:
                block = np.frombuffer(self._take(whole * row_bytes), dtype=dtype).reshape(whole, self._columns)
                given += whole
                yield block if block.dtype == np.float32 else block.astype(np.float32)
            elif not self._read():
                break
        if rows is None:
            if self._pending:
                raise SpotError(f"{self._name}: the input ends part way through a row"
                                f" ({len(self._pending)} of its {row_bytes} bytes)")
        elif given < rows:
            raise SpotError(f"{self._name}: the .npy input ends after {given} of its {rows} rows")
        elif self._pending or self._read():
            raise SpotError(f"{self._name}: more follows the .npy input's {rows} rows")
