"""Writes examples of keywords said alone, to learn spellings from: examples/data/speech_*enrol*.

Each keyword of the speech data is spoken on its own by three espeak-ng voices
that no sentence of the shipped sets uses, and run through the same phoneme
model as make_speech_data.py; a user enrolling a custom word records it the
same way. Two sets:
    speech_enrol       the test part's keywords (examples/keywords/speech_test.txt)
    speech_enrol_dev   the development part's keywords, to choose how
                       enrolment judges its readings

The test part's figures for enrolled keywords (docs/guide.md) come from
spellings learned from speech_enrol alone, judged against the development
part's sentences; nothing of the test part's sentences or voices goes in.

    sudo apt-get install espeak-ng sox
    pip install .[speech]
    python examples/make_enrolment_data.py
"""

from __future__ import annotations

import shutil

import numpy as np

from make_speech_data import (ABSENT_KEYWORDS, FRAME_SECONDS, PRESENT_KEYWORDS, TEST_ABSENT_KEYWORDS, TEST_KEEP_TOP,
                              TEST_PRESENT_KEYWORDS, TEST_VOICES, VOICES, WORD_BOUNDARY, PhonemeModel, speak)
from posterior_set import flatten_tail, write_set

# Voices of their own: no set of sentences is spoken by any of them.
ENROL_VOICES = ["en-us-nyc+f2", "en-gb+m6", "en-029+f4"]
DEV_ENROL_VOICES = ["en-us+m1", "en-gb-scotland+m4", "en-gb-x-rp+f3"]


def array_name(keyword: str, example: int) -> str:
    return f"{keyword.replace(' ', '_')}_{example + 1}"


def make_set(model: PhonemeModel, name: str, keywords: list[str], voices: list[str], keywords_file: str) -> None:
    matrices: dict[str, np.ndarray] = {}
    truth: dict[str, str] = {}
    spoken: dict[str, dict[str, object]] = {}
    always = (model.blank, model.labels.index(WORD_BOUNDARY))
    for k, keyword in enumerate(keywords):
        for e, voice in enumerate(voices):
            speed = 140 + 10 * ((k + e) % 4)
            log_probs = model.log_probs(speak(keyword, voice, speed))
            key = array_name(keyword, e)
            matrices[key] = np.log(flatten_tail(np.exp(log_probs), TEST_KEEP_TOP, always)).astype(np.float32)
            truth[key] = keyword
            spoken[key] = {"voice": voice, "words_per_minute": speed}
    meta = {
        "model": "hama 1.7.0 phoneme CTC model (asr_waveform.hama)",
        "audio": "espeak-ng, one keyword said alone, resampled to 16 kHz with sox -D; clean",
        "labels": "speech_labels.txt",
        "keywords": keywords_file,
        "values": "log_probabilities",
        "blank_index": model.blank,
        "word_boundary": WORD_BOUNDARY,
        "frame_seconds": FRAME_SECONDS,
        "part": "enrolment",
        "kept_top_columns": TEST_KEEP_TOP,
        "voices": spoken,
    }
    write_set(name, matrices, truth, meta)
    print(f"{name}: {len(matrices)} examples of {len(keywords)} keywords")


def main() -> None:
    for tool in ("espeak-ng", "sox"):
        if shutil.which(tool) is None:
            raise SystemExit(f"{tool} is not installed (apt-get install espeak-ng sox)")
    if set(ENROL_VOICES + DEV_ENROL_VOICES) & set(VOICES + TEST_VOICES) or set(ENROL_VOICES) & set(DEV_ENROL_VOICES):
        raise SystemExit("the enrolment voices must be voices of their own")
    try:
        model = PhonemeModel()
    except ImportError as error:
        raise SystemExit(f"{error}: pip install .[speech]") from None
    make_set(model, "speech_enrol", TEST_PRESENT_KEYWORDS + TEST_ABSENT_KEYWORDS, ENROL_VOICES,
             "speech_test_keywords.json")
    make_set(model, "speech_enrol_dev", PRESENT_KEYWORDS + ABSENT_KEYWORDS, DEV_ENROL_VOICES, "speech_keywords.json")


if __name__ == "__main__":
    main()
