"""Writes real speech model output for the examples: examples/data/speech*.

Speaks a couple of dozen smart-home commands with espeak-ng in several
English voices, resamples them to 16 kHz with sox, and runs the phoneme CTC
model shipped in the hama wheel on each one. The model emits one row per
20 ms: natural-log probabilities over 191 labels (multi-character IPA tokens,
a word-boundary token "<wb>" and, in the last column, the blank "<blank>").
The matrices are kept exactly as the model emits them.

Three sets are written, with the same sentences under the same array names:
    speech         the clean synthetic speech
    speech_noisy   the same audio with white noise added at 10 dB SNR (seeded)
    speech_fast    the same audio sped up 1.5 times by sox's tempo effect

Files (see posterior_set.py for the layout):
    speech_labels.txt      the model's 191 labels in column order
    speech_keywords.json   keyword -> list of phoneme spellings (lists of labels)
    speech.npz, speech_truth.json, speech_meta.json, and the same for the others

The spellings of each keyword are hama's grapheme-to-phoneme spelling, the
same with each diphthong split in two (the model has both "aɪ" and "a", "ɪ"),
and the spellings that greedy decoding of the model gives for the keyword in
other sentences (spoken by the same voices, not part of the shipped sets)
at least twice, when both have four tokens or more and they differ from the
first spelling in at most a third of its tokens. "<wb>" is left out of the
spellings: the model often emits it inside a word.

Regenerate (the output is the same on every run: sox runs without dither and
the noise is seeded):

    sudo apt-get install espeak-ng sox
    pip install .[speech]
    python examples/make_speech_data.py
"""

from __future__ import annotations

import shutil
import subprocess
import tempfile
from collections import Counter
from collections.abc import Sequence
from pathlib import Path

import numpy as np

from posterior_set import DATA, best_path, edit_distance, print_summary, write_json, write_labels, write_set

SAMPLE_RATE = 16000
FRAME_SECONDS = 0.02
WORD_BOUNDARY = "<wb>"
NOISE_SNR_DB = 10.0
FAST_TEMPO = 1.5
SEED = 11

VOICES = ["en-us", "en", "en-gb-x-rp", "en-us+f3", "en-gb-scotland", "en-029", "en-us-nyc", "en+m3"]

# Array name -> spoken command.
SENTENCES = {
    "kitchen_light_on": "turn on the kitchen light",
    "bedroom_lights_off": "switch off the lights in the bedroom",
    "music_in_kitchen": "play some music in the kitchen",
    "volume_up": "turn the volume up please",
    "timer_ten_minutes": "set a timer for ten minutes",
    "alarm_tomorrow": "set an alarm for seven tomorrow",
    "weather_tomorrow": "what is the weather like tomorrow",
    "lock_front_door": "lock the front door",
    "bedroom_window": "open the bedroom window",
    "kitchen_window": "close the window in the kitchen",
    "stop_music": "stop the music now",
    "dim_lights": "dim the lights in the living room",
    "cancel_timer": "cancel the kitchen timer",
    "volume_down": "turn the volume down a little",
    "back_door": "is the back door locked",
    "snooze_alarm": "snooze the alarm for five minutes",
    "weekend_weather": "show me the weather for the weekend",
    "heating_off": "turn off the heating",
    "heating_degrees": "set the heating to twenty degrees",
    "read_messages": "read my new messages",
    "water_plants": "remind me to water the plants",
    "music_volume": "the music volume is too loud",
    "bedroom_heating": "turn up the heating in the bedroom",
    "window_tomorrow": "leave the window open until tomorrow",
    "kitchen_door": "is the kitchen door open",
    "alarm_and_timer": "set an alarm and a timer",
    "music_bedroom": "play music in the bedroom",
    "heating_minutes": "switch the heating on in twenty minutes",
}
PRESENT_KEYWORDS = ["kitchen", "light", "bedroom", "music", "volume", "timer", "alarm",
                    "tomorrow", "weather", "door", "window", "heating", "minutes"]
ABSENT_KEYWORDS = ["garage", "coffee", "curtain", "printer"]

# Sentences that only serve to see how the model spells each keyword.
CARRIERS = ["please say {} again", "I said {}", "the word {} is next"]
DIPHTHONGS = {"aɪ": ["a", "ɪ"], "aʊ": ["a", "ʊ"], "eɪ": ["e", "ɪ"], "oʊ": ["o", "ʊ"],
              "ɔɪ": ["ɔ", "ɪ"]}


def speak(text: str, voice: str, speed: int, tempo: float = 1.0) -> np.ndarray:
    """espeak-ng's rendering of the text as 16 kHz float samples."""
    import hama

    with tempfile.TemporaryDirectory() as tmp:
        raw, wav = Path(tmp, "raw.wav"), Path(tmp, "16k.wav")
        subprocess.run(["espeak-ng", "-v", voice, "-s", str(speed), "-w", str(raw), text],
                       check=True)
        # -D: no dither, which would make every run differ.
        # 3 dB of headroom: espeak-ng's loudest samples would clip in the resampler.
        effects = ["gain", "-3"] + (["tempo", "-s", str(tempo)] if tempo != 1.0 else [])
        subprocess.run(["sox", "-D", str(raw), "-r", str(SAMPLE_RATE), "-b", "16", "-c", "1",
                        str(wav), *effects], check=True)
        samples, rate = hama.read_wav_mono(wav)
    if rate != SAMPLE_RATE:
        raise RuntimeError(f"sox wrote {rate} Hz")
    return samples


def add_noise(samples: np.ndarray, snr_db: float, rng: np.random.Generator) -> np.ndarray:
    power = float(np.mean(samples.astype(np.float64) ** 2))
    noise = rng.normal(0.0, np.sqrt(power / 10 ** (snr_db / 10)), samples.shape)
    return np.clip(samples + noise, -1.0, 1.0).astype(np.float32)


class PhonemeModel:
    """hama's phoneme CTC model and its grapheme-to-phoneme model."""

    def __init__(self) -> None:
        import hama

        self.asr = hama.ASRModel()
        self.g2p = hama.G2PModel()
        self.labels = list(self.asr.decoder_tokens)
        self.blank = self.asr.blank_id

    def log_probs(self, samples: np.ndarray) -> np.ndarray:
        """The model's per-frame log-probabilities, frames x labels.

        hama's public result holds only the decoded tokens, so this runs the
        model's session the way ASRModel.transcribe_waveform does and keeps the
        matrix it decodes, cut to the frames the model marks as valid."""
        asr = self.asr
        wave = np.ascontiguousarray(samples, dtype=np.float32).reshape(1, -1)
        log_probs, lengths = asr.session.run(
            [asr._log_probs_output_name, asr._out_lengths_output_name],
            {asr._waveform_input_name: wave,
             asr._waveform_lengths_input_name: np.array([wave.shape[1]], dtype=np.int64)})
        valid = int(np.asarray(lengths).reshape(-1)[0])
        return np.ascontiguousarray(log_probs[0, :valid], dtype=np.float32)

    def spell(self, word: str) -> list[str]:
        """hama's phoneme spelling of one word, as model labels."""
        phonemes = [a.phoneme for a in self.g2p.predict(word).alignments if a.phoneme.strip()]
        unknown = [p for p in phonemes if p not in self.labels]
        if not phonemes or unknown:
            raise RuntimeError(f"no usable spelling of {word!r}: {phonemes}")
        return phonemes

    def spell_sentence(self, sentence: str) -> list[str]:
        tokens: list[str] = []
        for word in sentence.split():
            if tokens:
                tokens.append(WORD_BOUNDARY)
            tokens += self.spell(word)
        return tokens

    def greedy(self, matrix: np.ndarray) -> list[str]:
        return [self.labels[k] for k in best_path(matrix, self.blank)]


def aligned_part(hypothesis: Sequence[str], reference: Sequence[str], start: int, stop: int) -> list[str]:
    """The tokens of the hypothesis that a minimum-edit alignment pairs with
    reference[start:stop], and those it inserts between them."""
    n, m = len(reference), len(hypothesis)
    cost = np.zeros((n + 1, m + 1), dtype=np.int64)
    cost[:, 0] = np.arange(n + 1)
    cost[0, :] = np.arange(m + 1)
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            cost[i, j] = min(cost[i - 1, j] + 1, cost[i, j - 1] + 1,
                             cost[i - 1, j - 1] + (reference[i - 1] != hypothesis[j - 1]))
    pairs: list[tuple[int | None, int | None]] = []  # (reference index, hypothesis index)
    i, j = n, m
    while i > 0 or j > 0:
        if i > 0 and j > 0 and cost[i, j] == cost[i - 1, j - 1] + (reference[i - 1] != hypothesis[j - 1]):
            i, j = i - 1, j - 1
            pairs.append((i, j))
        elif j > 0 and cost[i, j] == cost[i, j - 1] + 1:
            j -= 1
            pairs.append((None, j))
        else:
            i -= 1
            pairs.append((i, None))
    pairs.reverse()
    inside = [k for k, (r, _) in enumerate(pairs) if r is not None and start <= r < stop]
    if not inside:
        return []
    return [hypothesis[h] for r, h in pairs[inside[0]:inside[-1] + 1] if h is not None]


def split_diphthongs(spelling: list[str]) -> list[str]:
    out: list[str] = []
    for token in spelling:
        out += DIPHTHONGS.get(token, [token])
    return out


def observed_spellings(model: PhonemeModel, keyword: str) -> Counter[tuple[str, ...]]:
    """How greedy decoding spells the keyword in the carrier sentences."""
    seen: Counter[tuple[str, ...]] = Counter()
    for c, carrier in enumerate(CARRIERS):
        sentence = carrier.format(keyword)
        words = sentence.split()
        target = words.index(keyword)
        reference: list[str] = []
        for w, word in enumerate(words):
            if w == target:
                start = len(reference)
            reference += model.spell(word)
            if w == target:
                stop = len(reference)
        for v, voice in enumerate(VOICES):
            matrix = model.log_probs(speak(sentence, voice, 150 + 5 * ((c + v) % 6)))
            tokens = [t for t in model.greedy(matrix) if t != WORD_BOUNDARY]
            seen[tuple(aligned_part(tokens, reference, start, stop))] += 1
    return seen


def keyword_spellings(model: PhonemeModel) -> dict[str, list[list[str]]]:
    spellings: dict[str, list[list[str]]] = {}
    for keyword in PRESENT_KEYWORDS + ABSENT_KEYWORDS:
        first = model.spell(keyword)
        chosen = [first]
        split = split_diphthongs(first)
        if split != first:
            chosen.append(split)
        seen = observed_spellings(model, keyword)
        for spelling, count in seen.most_common():
            # A token off a short word is another word ("l aɪ k" for light is "like",
            # and "l aɪ k t" is "like t..."), so only keywords of four tokens or more
            # get variants, of four tokens or more, differing in a third of the tokens.
            if count >= 2 and len(first) >= 4 and len(spelling) >= 4 \
                    and edit_distance(spelling, first) <= len(first) // 3 \
                    and list(spelling) not in chosen:
                chosen.append(list(spelling))
        spellings[keyword] = chosen
        print(f"{keyword}: " + " / ".join(" ".join(s) for s in chosen)
              + f"   (greedy in other sentences: {dict(seen.most_common(4))})")
    return spellings


def make_sets(model: PhonemeModel) -> None:
    rng = np.random.default_rng(SEED)
    sets: dict[str, dict[str, np.ndarray]] = {"speech": {}, "speech_noisy": {}, "speech_fast": {}}
    voices: dict[str, dict] = {}
    for index, (key, sentence) in enumerate(SENTENCES.items()):
        voice, speed = VOICES[index % len(VOICES)], 150 + 5 * (index % 6)
        clean = speak(sentence, voice, speed)
        sets["speech"][key] = model.log_probs(clean)
        sets["speech_noisy"][key] = model.log_probs(add_noise(clean, NOISE_SNR_DB, rng))
        sets["speech_fast"][key] = model.log_probs(speak(sentence, voice, speed, FAST_TEMPO))
        voices[key] = {"voice": voice, "words_per_minute": speed}
    references = {key: model.spell_sentence(s) for key, s in SENTENCES.items()}
    how = {"speech": "clean", "speech_noisy": f"white noise added at {NOISE_SNR_DB:g} dB SNR",
           "speech_fast": f"sped up {FAST_TEMPO:g} times with sox tempo"}
    for name, matrices in sets.items():
        write_set(name, matrices, SENTENCES, {
            "model": "hama 1.7.0 phoneme CTC model (asr_waveform.hama)",
            "audio": f"espeak-ng, resampled to 16 kHz with sox -D; {how[name]}",
            "labels": "speech_labels.txt",
            "keywords": "speech_keywords.json",
            "values": "log_probabilities",
            "blank_index": model.blank,
            "word_boundary": WORD_BOUNDARY,
            "frame_seconds": FRAME_SECONDS,
            "seed": SEED,
            "voices": voices,
            "reference_tokens": references,
        })


def main() -> None:
    for tool in ("espeak-ng", "sox"):
        if shutil.which(tool) is None:
            raise SystemExit(f"{tool} is not installed (apt-get install espeak-ng sox)")
    try:
        model = PhonemeModel()
    except ImportError as error:
        raise SystemExit(f"{error}: pip install .[speech]") from None
    if model.labels[model.blank] != "<blank>" or model.blank != len(model.labels) - 1:
        raise SystemExit("expected the blank in the model's last column")
    for keyword in ABSENT_KEYWORDS:
        if any(keyword in s for s in SENTENCES.values()):
            raise SystemExit(f"{keyword!r} is meant to be absent but is spoken")
    DATA.mkdir(parents=True, exist_ok=True)
    write_labels(DATA / "speech_labels.txt", model.labels)
    write_json(DATA / "speech_keywords.json", keyword_spellings(model))
    make_sets(model)
    for name in ("speech", "speech_noisy", "speech_fast"):
        print_summary(name)


if __name__ == "__main__":
    main()
