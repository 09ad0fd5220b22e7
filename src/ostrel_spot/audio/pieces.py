"""Long recordings in overlapping pieces, stitched into the rows one call would give.

The phoneme model reads at most about 30 s a call, and what it gives for a
frame depends on the audio around it, most near the edges of what it was
given. So a recording is read in pieces of ``piece`` samples that overlap by
``overlap``, each starting a whole number of frames after the last, and each
row is kept from the piece in which it lies farthest from an edge: the rows
of two neighbouring pieces meet in the middle of their overlap. The last
piece is moved back to end where the recording ends, so that it too is read
with context before it. Every row of the recording is given exactly once, in
order: fed to one stream, a word across a seam is found once, as in one
reading of the whole.
"""

from __future__ import annotations

from collections.abc import Callable, Iterable, Iterator

import numpy as np
import numpy.typing as npt

# The model's output rows for samples at its rate: ``len(samples) // hop + 1`` rows.
Model = Callable[[npt.NDArray[np.float32]], npt.NDArray[np.float32]]


def pieced_rows(blocks: Iterable[npt.NDArray[np.float32]], model: Model, hop: int, piece: int, overlap: int,
                ) -> Iterator[npt.NDArray[np.float32]]:
    """The model's rows for the whole recording, a piece's kept rows at a
    time. ``hop`` is the model's samples per row; ``piece`` and ``overlap``
    are whole numbers of rows' samples, with ``overlap`` less than ``piece``."""
    if piece % hop or overlap % hop or not 0 <= overlap < piece:
        raise ValueError("the piece and the overlap must be whole rows, the overlap shorter than the piece")
    step = piece - overlap
    buffer = np.empty(0, dtype=np.float32)
    offset = 0       # the recording's sample at buffer[0]
    start = 0        # the next piece's first sample
    kept = 0         # the rows given so far
    for block in blocks:
        buffer = np.concatenate((buffer, block))
        # A piece is read once audio follows it, so the last piece is known to be the last.
        while offset + buffer.size > start + piece:
            rows = model(buffer[start - offset:start - offset + piece])
            _check_rows(rows, piece, hop)
            seam = (start + step + overlap // 2) // hop  # the middle of the overlap with the next piece
            yield rows[kept - start // hop:seam - start // hop]
            kept = seam
            # The last piece may begin anywhere after this one: keep the audio from here on.
            buffer, offset = buffer[start - offset:], start
            start += step
    total = offset + buffer.size
    if total == 0:
        return
    last = min(start, max(-(-(total - piece) // hop) * hop, offset + hop if kept else 0))
    rows = model(buffer[last - offset:])
    _check_rows(rows, total - last, hop)
    yield rows[kept - last // hop:]


def _check_rows(rows: npt.NDArray[np.float32], samples: int, hop: int) -> None:
    if rows.ndim != 2 or rows.shape[0] != samples // hop + 1:
        raise ValueError(f"the model gave {rows.shape[0] if rows.ndim else 0} rows for {samples} samples, "
                         f"not {samples // hop + 1}")
