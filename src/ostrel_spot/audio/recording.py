"""A recording read a block at a time: mixed to mono and resampled to the model's rate."""

from __future__ import annotations

from collections.abc import Iterator
from typing import Any

import numpy as np
import numpy.typing as npt

from ..errors import SpotError
from ..extras import need_extra

# Samples read from the file at a time (per channel).
BLOCK_FRAMES = 1 << 16


def recording_blocks(path: str, rate: int) -> Iterator[npt.NDArray[np.float32]]:
    """The recording's samples at ``rate`` Hz, mono, one block after another,
    so that memory holds a block and not the file. Raises SpotError naming
    the file for one that cannot be read, holds no samples, or breaks off
    partway (found when the damaged block is reached)."""
    soundfile = need_extra("soundfile", "speech", "reading recordings")
    try:
        opened = soundfile.SoundFile(path)
    except (soundfile.LibsndfileError, RuntimeError, OSError) as error:
        raise SpotError(f"{path}: not a readable recording ({_reason(error)})") from None
    if opened.frames == 0:
        opened.close()
        raise SpotError(f"{path}: the recording holds no samples")
    return _blocks(opened, path, rate, soundfile)


def _blocks(opened: Any, path: str, rate: int, soundfile: Any) -> Iterator[npt.NDArray[np.float32]]:
    with opened:
        resampler = None
        if opened.samplerate != rate:
            soxr = need_extra("soxr", "speech", "resampling recordings")
            resampler = soxr.ResampleStream(opened.samplerate, rate, 1, dtype="float32", quality="HQ")
        read = 0
        while True:
            try:
                block = opened.read(BLOCK_FRAMES, dtype="float32", always_2d=True)
            except (soundfile.LibsndfileError, RuntimeError) as error:
                raise SpotError(f"{path}: the recording is damaged ({_reason(error)})") from None
            read += block.shape[0]
            last = block.shape[0] < BLOCK_FRAMES
            if last and read < opened.frames:
                raise SpotError(f"{path}: the recording is damaged (it breaks off after {read / opened.samplerate:.2f}"
                                f" s of {opened.frames / opened.samplerate:.2f} s)")
            mono = block[:, 0] if block.shape[1] == 1 else block.mean(axis=1, dtype=np.float32)
            if resampler is not None:
                mono = resampler.resample_chunk(mono, last=last)
            if mono.size:
                yield np.ascontiguousarray(mono, dtype=np.float32)
            if last:
                return


def recording_seconds(path: str) -> float:
    """How long a recording lasts, from its header alone (0 for one that
    cannot be read: reading it says why)."""
    try:
        soundfile = need_extra("soundfile", "speech", "reading recordings")
        info = soundfile.info(path)
        return float(info.frames) / float(info.samplerate)
    except Exception:  # noqa: BLE001 - any failure is said when the file is read
        return 0.0


def _reason(error: BaseException) -> str:
    text = str(error).strip().splitlines()
    return text[-1].split(": ", 1)[-1] if text else type(error).__name__
