"""Carrier readings: how the phoneme model hears a word said in a few sentences.

A dictionary says how a word is pronounced, not what the phoneme model
writes for it. So the word is said by espeak-ng (the library in the
``espeakng-loader`` wheel) in three carrier sentences, each in the eight
voices the development part's speech was made with, at 16 kHz; the model
reads each one, its greedy reading is aligned to the sentence's
grapheme-to-phoneme spelling by least edits, and the tokens it gives the
word are one reading. A reading heard at least twice is kept when the word
and the reading have four tokens or more and the reading differs from the
word's first spelling in at most a third of its tokens: a token off a short
word is another word ("l aɪ k" for light is "like"). This is how the
spellings of the shipped keywords files were made
(``examples/make_speech_data.py``), so a new word gets the same treatment.
"""

from __future__ import annotations

import ctypes
import functools
import threading
from collections import Counter
from collections.abc import Callable, Sequence
from pathlib import Path
from typing import Any

import numpy as np
import numpy.typing as npt

from .errors import SpotError
from .extras import need_extra

CARRIERS = ("please say {} again", "I said {}", "the word {} is next")
# The development part's voices, and its words per minute: 150 to 175 by the sentence and voice.
VOICES = ("en-us", "en", "en-gb-x-rp", "en-us+f3", "en-gb-scotland", "en-029", "en-us-nyc", "en+m3")
WORD_BOUNDARY = "<wb>"
# A reading kept must be heard this often, and it and the word this many tokens long.
LEAST_COUNT = 2
LEAST_TOKENS = 4
_SYNCHRONOUS = 2  # espeak-ng's AUDIO_OUTPUT_SYNCHRONOUS
_RATE_PARAMETER = 1


class Speaker:
    """espeak-ng's library from the ``espeakng-loader`` wheel: text to 16 kHz samples."""

    def __init__(self, rate: int) -> None:
        loader = need_extra("espeakng_loader", "speech", "carrier readings of keywords")
        soxr = need_extra("soxr", "speech", "carrier readings of keywords")
        self._resample: Callable[..., npt.NDArray[np.float32]] = soxr.resample
        self._rate = rate
        self._lib = ctypes.CDLL(loader.get_library_path())
        data = str(Path(loader.get_data_path()).parent).encode()
        self._native_rate = self._lib.espeak_Initialize(_SYNCHRONOUS, 0, data, 0)
        if self._native_rate <= 0:
            raise SpotError("espeak-ng did not start, so keywords get no carrier readings")
        callback = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ctypes.c_short), ctypes.c_int, ctypes.c_void_p)
        self._chunks: list[npt.NDArray[np.int16]] = []
        self._callback = callback(self._collect)
        self._lib.espeak_SetSynthCallback(self._callback)

    def _collect(self, wav: Any, count: int, events: Any) -> int:
        if count > 0:
            self._chunks.append(np.ctypeslib.as_array(wav, (count,)).copy())
        return 0

    def say(self, text: str, voice: str, words_per_minute: int) -> npt.NDArray[np.float32]:
        if self._lib.espeak_SetVoiceByName(voice.encode()) != 0:
            raise SpotError(f"espeak-ng has no voice {voice!r}")
        self._lib.espeak_SetParameter(_RATE_PARAMETER, words_per_minute, 0)
        self._chunks = []
        data = text.encode()
        self._lib.espeak_Synth(data, len(data) + 1, 0, 0, 0, 0, None, None)
        self._lib.espeak_Synchronize()
        samples = np.concatenate(self._chunks).astype(np.float32) / 32768.0 if self._chunks else np.zeros(0, np.float32)
        # 3 dB of headroom, as the shipped speech was made.
        resampled = self._resample(samples * 10 ** (-3 / 20), self._native_rate, self._rate, quality="VHQ")
        return np.ascontiguousarray(resampled, dtype=np.float32)


_LOCK = threading.Lock()


@functools.cache
def _speaker(rate: int) -> Speaker:
    return Speaker(rate)


def edit_pairs(a: Sequence[str], b: Sequence[str]) -> list[tuple[int | None, int | None]]:
    """A least-edits alignment of two token sequences: pairs of indices, None
    where a token of one side has no partner (an insertion or a deletion)."""
    n, m = len(a), len(b)
    cost = np.zeros((n + 1, m + 1), dtype=np.int64)
    cost[:, 0] = np.arange(n + 1)
    cost[0, :] = np.arange(m + 1)
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            cost[i, j] = min(cost[i - 1, j - 1] + (a[i - 1] != b[j - 1]), cost[i - 1, j] + 1, cost[i, j - 1] + 1)
    pairs: list[tuple[int | None, int | None]] = []
    i, j = n, m
    while i or j:
        if i and j and cost[i, j] == cost[i - 1, j - 1] + (a[i - 1] != b[j - 1]):
            pairs.append((i - 1, j - 1))
            i, j = i - 1, j - 1
        elif i and cost[i, j] == cost[i - 1, j] + 1:
            pairs.append((i - 1, None))
            i -= 1
        else:
            pairs.append((None, j - 1))
            j -= 1
    return pairs[::-1]


def aligned_part(hypothesis: Sequence[str], reference: Sequence[str], start: int, stop: int) -> tuple[str, ...]:
    """The tokens of the hypothesis that the alignment pairs with
    reference[start:stop], and those it inserts between them."""
    pairs = edit_pairs(reference, hypothesis)
    inside = [k for k, (r, _) in enumerate(pairs) if r is not None and start <= r < stop]
    if not inside:
        return ()
    return tuple(hypothesis[h] for _, h in pairs[inside[0]:inside[-1] + 1] if h is not None)


def edit_distance(a: Sequence[str], b: Sequence[str]) -> int:
    return sum(1 for x, y in edit_pairs(a, b) if x is None or y is None or a[x] != b[y])


def carrier_readings(word: str, first: Sequence[str], spell: Callable[[str], Sequence[str] | None],
                     read: Callable[[npt.NDArray[np.float32]], list[str]], rate: int) -> list[tuple[str, ...]]:
    """The readings of ``word`` (a keyword of one or more words) kept by the
    rule above, most often heard first. ``first`` is its first spelling,
    ``spell`` gives a word's grapheme-to-phoneme spelling (None if it has
    none), ``read`` the model's greedy reading of 16 kHz samples."""
    if len(first) < LEAST_TOKENS:
        return []
    words = word.split()
    seen: Counter[tuple[str, ...]] = Counter()
    for c, carrier in enumerate(CARRIERS):
        sentence = carrier.format(word).split()
        target = next(i for i in range(len(sentence)) if sentence[i:i + len(words)] == words)
        reference: list[str] = []
        start = stop = 0
        for w, token in enumerate(sentence):
            if w == target:
                start = len(reference)
            spelled = first if w == target and len(words) == 1 else spell(token)
            if spelled is None:
                return []
            reference += spelled
            if w == target + len(words) - 1:
                stop = len(reference)
        for v, voice in enumerate(VOICES):
            with _LOCK:
                samples = _speaker(rate).say(" ".join(sentence), voice, 150 + 5 * ((c + v) % 6))
            tokens = [t for t in read(samples) if t != WORD_BOUNDARY]
            seen[aligned_part(tokens, reference, start, stop)] += 1
    return [reading for reading, count in seen.most_common()
            if count >= LEAST_COUNT and len(reading) >= LEAST_TOKENS
            and edit_distance(reading, first) <= len(first) // 3 and list(reading) != list(first)]
