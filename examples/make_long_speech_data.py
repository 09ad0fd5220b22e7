"""Writes long recordings for the audio front-end: examples/data/recordings_*.

Each recording is a run of sentences said by two espeak-ng voices in turn,
with pauses of 0.5 to 3 s between them and light white noise (30 dB below
the speech) over all of it, written as 16 kHz mono 16-bit FLAC. The truth
gives, for every keyword said, its first and last second, from espeak-ng's
word events (the sample where each word starts) trimmed to where the word's
sound starts and ends.

Two parts, each with voices, sentences and keywords of its own:
    recording_dev_*    the development part: it chose the piece length and
                       overlap of the front-end and the short-word calibration
    recording_test_*   the test part: it chose nothing and only reports

Files:
    recording_<part>_<x>.flac       the recordings
    recordings_<part>_truth.json    name -> [{"keyword", "start_seconds", "end_seconds"}, ...]
    recordings_<part>_meta.json     voices, words per minute, pauses, noise, each sentence's time
    examples/keywords/recordings_<part>.txt   the keywords, as plain words

Regenerate (the same on every run: the pauses and the noise are seeded):

    sudo apt-get install espeak-ng
    pip install '.[speech]'
    python examples/make_long_speech_data.py      # or --part dev / --part test
"""

from __future__ import annotations

import argparse
import ctypes
import ctypes.util
import json
import re
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

import numpy as np
import soundfile
import soxr
from make_enrolment_data import DEV_ENROL_VOICES, ENROL_VOICES
from make_speech_data import TEST_VOICES as SPEECH_TEST_VOICES
from make_speech_data import VOICES as SPEECH_VOICES

SHIPPED_VOICES = [*SPEECH_VOICES, *SPEECH_TEST_VOICES, *ENROL_VOICES, *DEV_ENROL_VOICES]

HERE = Path(__file__).resolve().parent
DATA = HERE / "data"
KEYWORDS = HERE / "keywords"
RATE = 16000
NOISE_DB = 30.0
PAUSES = (0.5, 3.0)
# A word's sound starts and ends where its samples first and last reach this
# share of the sentence's loudest.
SOUND_SHARE = 0.03

# Voice-and-variant pairs that no other shipped set uses.
DEV_VOICES = {"a": ["en-us+Steph", "en-gb-x-rp+Mike"], "b": ["en+klatt2", "en-gb-scotland+Robert"],
              "c": ["en-us+Gene", "en-gb-x-gbcwmd+Linda"]}
TEST_VOICES = {"a": ["en-us+Andy", "en+Annie"], "b": ["en-029+Michael", "en-us-nyc+klatt4"]}

DEV_PRESENT = ["basket", "candle", "sofa", "carpet", "freezer", "helmet", "purple", "nine", "six", "ice", "oak",
               "tea"]
DEV_ABSENT = ["guitar", "trumpet", "pencil"]
TEST_PRESENT = ["blanket", "pillow", "ladder", "wallet", "mirror", "bucket", "yellow", "eight", "ten"]
TEST_ABSENT = ["piano", "hammer", "scissors"]

DEV_SENTENCES = {
    "a": [
        "good morning, I left the basket by the front door",
        "could you light the candle in the hall",
        "the cat is asleep on the sofa again",
        "we need nine more chairs for the party",
        "the carpet in the living room needs a wash",
        "put the ice cream in the freezer please",
        "my helmet is hanging behind the bike",
        "she painted the whole wall purple",
        "the bus comes at six in the afternoon",
        "the basket of apples is almost empty",
        "there is a spare candle in the drawer",
        "do not sit on the new sofa with wet clothes",
        "I bought nine loaves of bread",
        "the freezer is making a strange noise",
        "the purple flowers are out in the garden",
        "put some ice in my glass, that would be nice",
        "the old oak by the river fell in the storm",
        "a cup of tea and a slice of cake, please",
    ],
    "b": [
        "is the helmet in the car or in the shed",
        "please roll up the carpet before the painters come",
        "six people called while you were out",
        "the freezer door was open all night",
        "take the picnic basket to the park",
        "he sat down on the sofa and fell asleep",
        "a purple scarf was left on the train",
        "only nine tickets were left for the show",
        "the candle burned down to the end",
        "wear your helmet when you ride to school",
        "the dog likes to sleep on the carpet",
        "we leave at six sharp tomorrow",
        "there is fresh bread in the basket",
        "the old sofa goes to the charity shop",
        "the lake was covered with thin ice",
        "we sat under the oak and talked",
        "the team stopped for tea at four",
    ],
    "c": [
        "a red carpet was rolled out for the guests",
        "the freezer needs to be cleaned out",
        "bring nine spoons and a knife",
        "she keeps her keys in a small basket",
        "the purple curtains came today",
        "light a candle if the power goes off",
        "my brother lost his helmet at the match",
        "we have six chairs and a long table",
        "the sofa cushions are on the floor",
        "the shop sells a lovely purple lamp",
        "the carpet smells of smoke",
        "the freezer is full of peas",
        "the price of ice cream went up twice",
        "an oak table stands in the kitchen",
        "green tea is good for you",
        "the smoke rose over the oak trees",
    ],
}

TEST_SENTENCES = {
    "a": [
        "hello, I put a warm blanket on the bed for you",
        "your pillow is still in the washing machine",
        "the ladder is leaning against the back wall",
        "I think I left my wallet at the cafe",
        "the bathroom mirror has a crack in it",
        "fill the bucket with warm soapy water",
        "the yellow door at the end is ours",
        "the train leaves at eight in the morning",
        "we waited ten minutes for the bus",
        "fold the blanket and put it in the cupboard",
        "the wallet was found by a kind neighbour",
        "a small mirror hangs by the front door",
        "she sat on the pillow by the fire",
        "the ladder was too short for the roof",
        "they painted the fence bright yellow",
        "the bucket has a hole in the bottom",
        "come back at ten and we will talk",
    ],
    "b": [
        "there are eight apples left in the bowl",
        "hold the ladder while I change the bulb",
        "the yellow jacket is hanging in the hall",
        "the baby threw her pillow on the floor",
        "do you have a spare blanket for the sofa",
        "put your wallet in the inside pocket",
        "clean the mirror with a soft cloth",
        "a bucket of sand stands by the gate",
        "the film starts at ten past eight",
        "his wallet was empty again",
        "the old mirror came from my grandmother",
        "bring a blanket for the picnic",
        "the pillow is too soft for me",
        "the ladder is in the garage behind the car",
        "the yellow bucket belongs to the children",
        "it took eight hours to drive home",
        "we keep a bucket under the sink",
        "the mirror in the hall needs a new frame",
    ],
}


def _sentence_voice_speed(index: int, voices: list[str]) -> tuple[str, int]:
    return voices[index % len(voices)], 150 + 10 * (index % 4)


class Espeak:
    """espeak-ng's library: speech and the sample where each word starts."""

    class _Event(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("unique_identifier", ctypes.c_uint),
                    ("text_position", ctypes.c_int), ("length", ctypes.c_int), ("audio_position", ctypes.c_int),
                    ("sample", ctypes.c_int), ("user_data", ctypes.c_void_p), ("id", ctypes.c_void_p)]

    _WORD = 1
    _SYNCHRONOUS = 2

    def __init__(self) -> None:
        path = ctypes.util.find_library("espeak-ng") or "libespeak-ng.so.1"
        self._lib = ctypes.CDLL(path)
        self.rate = self._lib.espeak_Initialize(self._SYNCHRONOUS, 0, None, 0)
        if self.rate <= 0:
            raise SystemExit("espeak-ng did not start (apt-get install espeak-ng)")
        callback_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ctypes.c_short), ctypes.c_int,
                                         ctypes.POINTER(self._Event))
        self._chunks: list[np.ndarray] = []
        self._words: list[tuple[int, int]] = []
        self._callback = callback_type(self._collect)
        self._lib.espeak_SetSynthCallback(self._callback)

    def _collect(self, wav: ctypes.Array, count: int, events: ctypes.Array) -> int:
        if count > 0:
            self._chunks.append(np.ctypeslib.as_array(wav, (count,)).astype(np.float32) / 32768.0)
        i = 0
        while events[i].type != 0:
            if events[i].type == self._WORD and events[i].length > 0:
                self._words.append((events[i].text_position - 1, events[i].sample))
            i += 1
        return 0

    def say(self, text: str, voice: str, speed: int) -> tuple[np.ndarray, list[tuple[int, int]]]:
        """The samples at ``rate`` and (character offset, first sample) of each word."""
        if self._lib.espeak_SetVoiceByName(voice.encode()) != 0:
            raise SystemExit(f"espeak-ng has no voice {voice!r}")
        self._lib.espeak_SetParameter(1, speed, 0)  # words per minute
        self._chunks, self._words = [], []
        data = text.encode()
        self._lib.espeak_Synth(data, len(data) + 1, 0, 0, 0, 0, None, None)
        self._lib.espeak_Synchronize()
        return np.concatenate(self._chunks), list(self._words)


@dataclass
class Said:
    keyword: str
    start: float
    end: float


def keyword_times(text: str, samples: np.ndarray, words: list[tuple[int, int]], rate: int,
                  keywords: list[str]) -> list[Said]:
    """Each keyword's sound, in seconds from the sentence's start."""
    loud = SOUND_SHARE * float(np.max(np.abs(samples)))
    starts = [sample for _, sample in words] + [len(samples)]
    found = []
    for w, (offset, _) in enumerate(words):
        word = re.match(r"[a-z']+", text[offset:].lower())
        if word is None or word.group() not in keywords:
            continue
        part = np.flatnonzero(np.abs(samples[starts[w]:starts[w + 1]]) >= loud)
        if part.size == 0:
            raise SystemExit(f"no sound for {word.group()!r} in {text!r}")
        found.append(Said(word.group(), (starts[w] + part[0]) / rate, (starts[w] + part[-1] + 1) / rate))
    return found


def make_recording(espeak: Espeak, name: str, sentences: list[str], voices: list[str], keywords: list[str],
                   rng: np.random.Generator) -> tuple[list[dict[str, object]], dict[str, object]]:
    pieces: list[np.ndarray] = []
    truth: list[dict[str, object]] = []
    timeline: list[dict[str, object]] = []
    at = 0.0
    for index, sentence in enumerate(sentences):
        voice, speed = _sentence_voice_speed(index, voices)
        raw, words = espeak.say(sentence, voice, speed)
        said = keyword_times(sentence, raw, words, espeak.rate, keywords)
        spoken = soxr.resample(raw, espeak.rate, RATE, quality="VHQ").astype(np.float32)
        pause = np.zeros(int(round(rng.uniform(*PAUSES) * RATE)), dtype=np.float32)
        start = at + pause.size / RATE
        pieces += [pause, spoken]
        for s in said:
            truth.append({"keyword": s.keyword, "start_seconds": round(start + s.start, 3),
                          "end_seconds": round(start + s.end, 3)})
        timeline.append({"sentence": sentence, "voice": voice, "words_per_minute": speed,
                         "start_seconds": round(start, 3), "end_seconds": round(start + spoken.size / RATE, 3)})
        at = start + spoken.size / RATE
    pieces.append(np.zeros(RATE // 2, dtype=np.float32))
    audio = np.concatenate(pieces) * 0.7
    power = float(np.mean(audio[np.abs(audio) > 1e-4].astype(np.float64) ** 2))
    audio = audio + rng.normal(0.0, np.sqrt(power / 10 ** (NOISE_DB / 10)), audio.shape).astype(np.float32)
    soundfile.write(DATA / f"{name}.flac", np.clip(audio, -1.0, 1.0), RATE, subtype="PCM_16")
    meta = {"seconds": round(audio.size / RATE, 3), "voices": voices, "sentences": timeline}
    return truth, meta


def write_keywords(path: Path, part: str, present: list[str], absent: list[str]) -> None:
    lines = [f"# The keywords of the long {part} recordings, as plain words: their spellings come from the",
             "# pronunciation sources. Written by examples/make_long_speech_data.py.",
             f"# Said in the recordings: {', '.join(present)}; never said: {', '.join(absent)}.",
             *present, *absent]
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", 1)[0])
    parser.add_argument("--part", choices=["dev", "test", "all"], default="all")
    args = parser.parse_args()
    if args.part == "all":
        # Each part in a process of its own: espeak-ng's speech depends on what it said before.
        for part in ("dev", "test"):
            subprocess.run([sys.executable, __file__, "--part", part], check=True)
        return
    espeak = Espeak()
    parts = [p for p in [("dev", DEV_SENTENCES, DEV_VOICES, DEV_PRESENT, DEV_ABSENT, 21),
                         ("test", TEST_SENTENCES, TEST_VOICES, TEST_PRESENT, TEST_ABSENT, 22)] if p[0] == args.part]
    dev_voices = {v for vs in DEV_VOICES.values() for v in vs}
    # Of the other sets' voices, espeak-ng's voice and variant pairs, none may be these.
    shipped = set(SHIPPED_VOICES)
    if shipped & (dev_voices | {v for vs in TEST_VOICES.values() for v in vs}):
        raise SystemExit("the recordings must have voices of their own")
    if dev_voices & {v for vs in TEST_VOICES.values() for v in vs} or set(DEV_PRESENT + DEV_ABSENT) & set(
            TEST_PRESENT + TEST_ABSENT):
        raise SystemExit("the test part must have voices and keywords of its own")
    for part, sentences, voices, present, absent, seed in parts:
        rng = np.random.default_rng(seed)
        truth: dict[str, list[dict[str, object]]] = {}
        meta: dict[str, object] = {"rate": RATE, "noise_db_below_speech": NOISE_DB, "pauses_seconds": PAUSES,
                                   "tts": "espeak-ng (libespeak-ng, word events)", "part": part, "recordings": {}}
        for key, lines in sentences.items():
            name = f"recording_{part}_{key}"
            for word in absent:
                if any(word in line for line in lines):
                    raise SystemExit(f"{word!r} is meant to be absent but is said")
            truth[name], meta["recordings"][name] = make_recording(  # type: ignore[index]
                espeak, name, lines, voices[key], present, rng)
            print(f"{name}: {meta['recordings'][name]['seconds']} s, {len(truth[name])} keywords said")  # type: ignore[index]
        (DATA / f"recordings_{part}_truth.json").write_text(json.dumps(truth, indent=1) + "\n", encoding="utf-8")
        (DATA / f"recordings_{part}_meta.json").write_text(json.dumps(meta, indent=1) + "\n", encoding="utf-8")
        write_keywords(KEYWORDS / f"recordings_{part}.txt", part, present, absent)


if __name__ == "__main__":
    main()
