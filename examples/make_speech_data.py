"""Writes real speech model output for the examples: examples/data/speech*.

Speaks a couple of dozen smart-home commands with espeak-ng in several
English voices, resamples them to 16 kHz with sox, and runs the phoneme CTC
model shipped in the hama wheel on each one. The model emits one row per
20 ms: natural-log probabilities over 191 labels (multi-character IPA tokens,
a word-boundary token "<wb>" and, in the last column, the blank "<blank>").
The matrices are kept exactly as the model emits them.

Two parts are written, each in three sets with the same sentences under the
same array names:
    speech         the clean synthetic speech
    speech_noisy   the same audio with white noise added at 10 dB SNR (seeded)
    speech_fast    the same audio sped up 1.5 times by sox's tempo effect
The development part (speech, speech_noisy, speech_fast, and speech_extra,
speech_extra_noisy, speech_extra_fast with its keywords in other sentences)
chose the spellings, the settings and the calibration of the confidence. The test part
(speech_test, speech_test_noisy, speech_test_fast) chose nothing and only
reports: its own sentences, keywords and voices, none of them in the
development part.

Files (see posterior_set.py for the layout):
    speech_labels.txt      the model's 191 labels in column order
    speech_keywords.json   keyword -> list of phoneme spellings (lists of labels);
                           speech_test_keywords.json for the test part
    speech.npz, speech_truth.json, speech_meta.json, and the same for the others
    <set>_words.json       array name -> [word, first row, row after the last] of
                           each spoken word, from the greedy reading aligned to the
                           sentence's dictionary spelling

The spellings of each keyword are hama's grapheme-to-phoneme spelling, the
same with each diphthong split in two (the model has both "aɪ" and "a", "ɪ"),
and the spellings that greedy decoding of the model gives for the keyword in
other sentences (spoken by the development part's voices, not part of the
shipped sets) at least twice, when both have four tokens or more and they
differ from the first spelling in at most a third of its tokens. "<wb>" is
left out of the spellings: the model often emits it inside a word.

Regenerate (the output is the same on every run: sox runs without dither and
the noise is seeded):

    sudo apt-get install espeak-ng sox
    pip install .[speech]
    python examples/make_speech_data.py            # or --part dev / --part test
"""

from __future__ import annotations

import argparse
import shutil
import subprocess
import tempfile
from collections import Counter
from collections.abc import Sequence
from pathlib import Path

import numpy as np

from posterior_set import (DATA, KEYWORDS, best_path, edit_distance, edit_pairs, flatten_tail, print_summary, write_json,
                           write_keywords_text, write_labels, write_set, write_word_rows)

SAMPLE_RATE = 16000
FRAME_SECONDS = 0.02
WORD_BOUNDARY = "<wb>"
NOISE_SNR_DB = 10.0
FAST_TEMPO = 1.5
# The test part keeps each row's 40 most probable columns, and the blank and the
# word boundary, as the model gave them; the rest of the row shares what they
# leave (see flatten_tail). Any search that looks at fewer than the 39 best
# labels of a row sees what it would see on the full output.
TEST_KEEP_TOP = 40
SEED = 11
TEST_SEED = 12
EXTRA_SEED = 13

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

# More of the development part: the same keywords and voices in other
# sentences, beside words that sound like them, so that the confidence has more
# to be calibrated on.
EXTRA_SENTENCES = {
    "kitchen_chicken": "roast the chicken in the kitchen",
    "chicken_dinner": "we have chicken for dinner",
    "light_like": "I like the light in here",
    "lights_bright": "make the lights brighter",
    "like_music": "I would like some music",
    "night_time": "it is night time",
    "bedroom_bed": "the bed in the bedroom is made",
    "room_clean": "clean the living room",
    "music_museum": "the museum is open till five",
    "music_quiet": "turn the music off",
    "volume_mute": "mute the volume",
    "value_high": "the value is too high",
    "timer_time": "what time is it",
    "timer_stop": "stop the timer",
    "alarm_arm": "arm the alarm system",
    "alarm_off": "turn the alarm off",
    "tomorrow_today": "is it warm today",
    "tomorrow_morning": "remind me tomorrow morning",
    "weather_whether": "I wonder whether it will rain",
    "weather_cold": "will the weather be cold",
    "door_dog": "let the dog out",
    "door_garden": "open the garden door",
    "floor_clean": "clean the floor",
    "window_wind": "the wind is strong",
    "window_shut": "shut the window now",
    "heating_eating": "we are eating now",
    "heating_low": "lower the heating please",
    "heater_eat": "eat something warm",
    "minutes_minute": "wait a minute",
    "minutes_five": "five minutes more",
    "kitchen_sink": "the kitchen sink is full",
    "bedroom_door": "close the bedroom door",
    "music_loud": "play the music loud",
    "timer_pasta": "set a timer for the pasta",
    "weather_sunday": "weather for sunday",
    "car_window": "roll down the car window",
    "coffee_less": "less sugar please",
    "printer_paper": "there is no paper left",
    "garage_light": "the light over the garage door",
    "curtain_call": "call the kitchen fitter",
}

TEST_KEYWORDS_HEADER = """\
Keywords of the speech test part, spelled in the phoneme model's labels as make_speech_data.py
spells them: the dictionary's spelling first, then the same with its diphthongs split in two,
then spellings the model gave for the word in other sentences of the test part."""

# The test part: sentences, keywords and voices of its own. Every keyword of
# a confusable pair is said beside the other word ("oven" / "open", "of an",
# "seven"; "fan" / "family", "funny", "fancy"; "turn off" / "turn on").
TEST_VOICES = ["en-gb-x-gbclan", "en-gb-x-gbcwmd", "en-us+f1", "en+f4", "en-us+m5", "en-gb-x-rp+f2",
               "en-029+m2", "en-gb-scotland+f5"]
TEST_SENTENCES = {
    "camera_picture": "take a picture with the camera",
    "camera_off": "turn off the camera in the hall",
    "camera_garden": "show the garden camera",
    "calendar_today": "what is on my calendar today",
    "calendar_add": "add a dentist visit to the calendar",
    "calendar_friday": "open the calendar for friday",
    "radio_on": "turn on the radio",
    "radio_louder": "make the radio a bit louder",
    "radio_station": "change the radio station",
    "oven_preheat": "preheat the oven to two hundred",
    "oven_off": "turn off the oven",
    "oven_timer": "how long has the oven been on",
    "open_gate": "open the gate",
    "open_box": "open the box of an old friend",
    "seven_clock": "wake me at seven",
    "fan_on": "switch on the fan in the bedroom",
    "fan_speed": "set the fan to high speed",
    "fan_off": "turn off the ceiling fan",
    "family_call": "call my family",
    "funny_song": "play something funny",
    "fancy_dinner": "book a fancy dinner for two",
    "garden_lights": "turn on the garden lights",
    "garden_water": "water the garden tonight",
    "shower_warm": "make the shower warmer",
    "shower_on": "start the shower",
    "speaker_pair": "pair the kitchen speaker",
    "speaker_quiet": "the speaker is too quiet",
    "thermostat_set": "set the thermostat to nineteen",
    "thermostat_read": "what does the thermostat say",
    "lamp_dim": "dim the desk lamp",
    "lamp_on": "turn on the reading lamp",
    "lamb_dinner": "we are having lamb for dinner",
    "blinds_close": "close the blinds",
    "blinds_half": "open the blinds half way",
    "kettle_boil": "boil the kettle",
    "kettle_on": "is the kettle on",
    "doorbell_ring": "who rang the doorbell",
    "doorbell_mute": "mute the doorbell tonight",
    "battery_low": "the battery is running low",
    "battery_phone": "how much battery is left on my phone",
    "sprinkler_start": "start the sprinkler in the back yard",
    "sprinkler_stop": "stop the sprinkler",
    "turn_on_lights": "turn on all the lights",
    "turn_off_lights": "turn off all the lights",
    "turn_on_music": "turn on some music",
    "turn_off_alarm": "turn off the alarm",
    "turn_over": "turn over the page",
    "heater_up": "turn up the heater",
    "open_window": "open the window a little",
    "coffee_cup": "make me a cup of coffee",
    "weather_now": "how is the weather now",
    "news_read": "read me the news",
    "lock_car": "lock the car",
    "dinner_ready": "dinner is ready",
    "mail_check": "check my mail",
    "alarm_set": "set an alarm for six",
    "gate_closed": "is the gate closed",
    "movie_play": "play a movie in the living room",
    "oven_and_fan": "turn off the oven and the fan",
    "camera_and_lamp": "turn on the camera and the lamp",
}
TEST_PRESENT_KEYWORDS = ["camera", "calendar", "radio", "oven", "fan", "garden", "shower", "speaker",
                         "thermostat", "lamp", "blinds", "kettle", "doorbell", "battery", "sprinkler",
                         "turn off"]
TEST_ABSENT_KEYWORDS = ["dishwasher", "projector", "television", "microwave"]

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
    pairs = edit_pairs(reference, hypothesis)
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
    """How greedy decoding spells the keyword in the carrier sentences, spoken by
    the development part's voices."""
    seen: Counter[tuple[str, ...]] = Counter()
    length = len(keyword.split())
    for c, carrier in enumerate(CARRIERS):
        sentence = carrier.format(keyword)
        words = sentence.split()
        target = next(i for i in range(len(words)) if words[i:i + length] == keyword.split())
        reference: list[str] = []
        for w, word in enumerate(words):
            if w == target:
                start = len(reference)
            reference += model.spell(word)
            if w == target + length - 1:
                stop = len(reference)
        for v, voice in enumerate(VOICES):
            matrix = model.log_probs(speak(sentence, voice, 150 + 5 * ((c + v) % 6)))
            tokens = [t for t in model.greedy(matrix) if t != WORD_BOUNDARY]
            seen[tuple(aligned_part(tokens, reference, start, stop))] += 1
    return seen


def keyword_spellings(model: PhonemeModel, keywords: list[str]) -> dict[str, list[list[str]]]:
    spellings: dict[str, list[list[str]]] = {}
    for keyword in keywords:
        first = [token for word in keyword.split() for token in model.spell(word)]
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


def make_sets(model: PhonemeModel, prefix: str, sentences: dict[str, str], voice_list: list[str],
              keywords_file: str, seed: int, part: str | None, keep_top: int | None = None) -> None:
    rng = np.random.default_rng(seed)
    names = {"clean": prefix, "noisy": f"{prefix}_noisy", "fast": f"{prefix}_fast"}
    sets: dict[str, dict[str, np.ndarray]] = {name: {} for name in names.values()}
    voices: dict[str, dict] = {}
    for index, (key, sentence) in enumerate(sentences.items()):
        voice, speed = voice_list[index % len(voice_list)], 150 + 5 * (index % 6)
        clean = speak(sentence, voice, speed)
        sets[names["clean"]][key] = model.log_probs(clean)
        sets[names["noisy"]][key] = model.log_probs(add_noise(clean, NOISE_SNR_DB, rng))
        sets[names["fast"]][key] = model.log_probs(speak(sentence, voice, speed, FAST_TEMPO))
        voices[key] = {"voice": voice, "words_per_minute": speed}
    references = {key: model.spell_sentence(s) for key, s in sentences.items()}
    how = {names["clean"]: "clean", names["noisy"]: f"white noise added at {NOISE_SNR_DB:g} dB SNR",
           names["fast"]: f"sped up {FAST_TEMPO:g} times with sox tempo"}
    for name, matrices in sets.items():
        meta = {
            "model": "hama 1.7.0 phoneme CTC model (asr_waveform.hama)",
            "audio": f"espeak-ng, resampled to 16 kHz with sox -D; {how[name]}",
            "labels": "speech_labels.txt",
            "keywords": keywords_file,
            "values": "log_probabilities",
            "blank_index": model.blank,
            "word_boundary": WORD_BOUNDARY,
            "frame_seconds": FRAME_SECONDS,
            "seed": seed,
            "voices": voices,
            "reference_tokens": references,
        }
        if part is not None:
            meta["part"] = part
        if keep_top is not None:
            meta["kept_top_columns"] = keep_top
            always = (model.blank, model.labels.index(WORD_BOUNDARY))
            matrices = {key: np.log(flatten_tail(np.exp(m), keep_top, always)).astype(np.float32)
                        for key, m in matrices.items()}
        write_set(name, matrices, sentences, meta)
        write_word_rows(name)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", 1)[0])
    parser.add_argument("--part", choices=["dev", "extra", "test", "all"], default="all",
                        help="which sets to write: the development part's first sets, its extra sets, the test"
                        " part, or all (default)")
    args = parser.parse_args()
    for tool in ("espeak-ng", "sox"):
        if shutil.which(tool) is None:
            raise SystemExit(f"{tool} is not installed (apt-get install espeak-ng sox)")
    try:
        model = PhonemeModel()
    except ImportError as error:
        raise SystemExit(f"{error}: pip install .[speech]") from None
    if model.labels[model.blank] != "<blank>" or model.blank != len(model.labels) - 1:
        raise SystemExit("expected the blank in the model's last column")
    if set(EXTRA_SENTENCES.values()) & set(SENTENCES.values()):
        raise SystemExit("the extra sentences must be new")
    if set(TEST_VOICES) & set(VOICES) or set(TEST_SENTENCES.values()) & (set(SENTENCES.values()) | set(
            EXTRA_SENTENCES.values())):
        raise SystemExit("the test part must have voices and sentences of its own")
    if set(TEST_PRESENT_KEYWORDS + TEST_ABSENT_KEYWORDS) & set(PRESENT_KEYWORDS + ABSENT_KEYWORDS):
        raise SystemExit("the test part must have keywords of its own")
    parts = []
    if args.part in ("dev", "all"):
        parts.append(("speech", SENTENCES, VOICES, PRESENT_KEYWORDS, ABSENT_KEYWORDS, "speech_keywords.json",
                      SEED, None, None))
    if args.part in ("extra", "all"):
        parts.append(("speech_extra", EXTRA_SENTENCES, VOICES, PRESENT_KEYWORDS, ABSENT_KEYWORDS,
                      "speech_keywords.json", EXTRA_SEED, "dev", TEST_KEEP_TOP))
    if args.part in ("test", "all"):
        parts.append(("speech_test", TEST_SENTENCES, TEST_VOICES, TEST_PRESENT_KEYWORDS, TEST_ABSENT_KEYWORDS,
                      "speech_test_keywords.json", TEST_SEED, "test", TEST_KEEP_TOP))
    DATA.mkdir(parents=True, exist_ok=True)
    write_labels(DATA / "speech_labels.txt", model.labels)
    for prefix, sentences, voice_list, present, absent, keywords_file, seed, part, keep_top in parts:
        if prefix != "speech_extra":  # that one shares the first sets' keywords, all of them said
            for keyword in absent:
                if any(keyword in s for s in sentences.values()):
                    raise SystemExit(f"{keyword!r} is meant to be absent but is spoken")
            write_json(DATA / keywords_file, keyword_spellings(model, present + absent))
        if part == "test":
            write_keywords_text(keywords_file, KEYWORDS / "speech_test.txt", TEST_KEYWORDS_HEADER)
        make_sets(model, prefix, sentences, voice_list, keywords_file, seed, part, keep_top)
        for name in (prefix, f"{prefix}_noisy", f"{prefix}_fast"):
            print_summary(name)


if __name__ == "__main__":
    main()
