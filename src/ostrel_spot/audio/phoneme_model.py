"""hama's phoneme CTC model: 16 kHz samples in, a row of log-probabilities per 20 ms out."""

from __future__ import annotations

from typing import Any

import numpy as np
import numpy.typing as npt

from ..extras import need_extra

NAME = "hama 1.7.0 phoneme CTC model (asr_waveform.hama)"
SAMPLE_RATE = 16000
# The model gives one row per this many samples (20 ms), and one more.
HOP = 320
BLANK = "<blank>"
WORD_SEPARATOR = "<wb>"
# The most rows it gives for one call (30 s); longer audio is cut off.
MOST_ROWS = 1500


def phoneme_labels() -> tuple[str, ...]:
    """The model's labels in column order: its phonemes, then the word
    boundary and the blank (read from hama's vocabulary, not its model)."""
    hama = need_extra("hama", "speech", "the phoneme model")
    vocabulary = hama.vocab.Vocabulary.load(None)
    return (*vocabulary.decoder, WORD_SEPARATOR, BLANK)


class PhonemeModel:
    """The model, opened when first called; it pickles as nothing, so each
    worker process opens its own."""

    def __init__(self) -> None:
        self._asr: Any = None

    def __getstate__(self) -> dict[str, Any]:
        return {}

    def __setstate__(self, state: dict[str, Any]) -> None:
        self._asr = None

    def __call__(self, samples: npt.NDArray[np.float32]) -> npt.NDArray[np.float32]:
        """Log-probabilities, ``len(samples) // HOP + 1`` rows by the labels."""
        if self._asr is None:
            hama = need_extra("hama", "speech", "the phoneme model")
            self._asr = hama.ASRModel()
        asr = self._asr
        wave = samples.reshape(1, -1)
        # hama's public result keeps only the decoded tokens: run its session
        # as transcribe_waveform does and keep the matrix it decodes.
        log_probs, lengths = asr.session.run(
            [asr._log_probs_output_name, asr._out_lengths_output_name],
            {asr._waveform_input_name: wave,
             asr._waveform_lengths_input_name: np.array([wave.shape[1]], dtype=np.int64)})
        valid = int(np.asarray(lengths).reshape(-1)[0])
        rows: npt.NDArray[np.float32] = log_probs[0, :valid]
        return rows
