"""Fits the calibration profiles shipped in src/ostrel_spot/profiles/ on the
development part of the shipped data, and nothing else.

    python examples/fit_profiles.py               # writes the three profiles and the confusions
    python examples/fit_profiles.py --check       # cross-checks them, writes nothing
    python examples/fit_profiles.py --confusions  # writes the phoneme model's confusions only

Each model's sets are spotted with every detection kept (least confidence 0,
the keywords' own bars set aside), matched to the truth and its character
positions, and a profile is fitted as ``ostrel-spot calibrate`` fits one. The
phoneme model's profile is also fitted on the long development recordings
(recording_dev_*, read by the audio front-end, which needs the [speech]
extra), whose keywords are plain words, some of them two phonemes long. The
default profile, for models without one of their own, is fitted on both
models' detections at once, giving no weight to how far a detection's rows
per token are from the usual: that is each model's own. ``--check`` fits each model's profile without one
family of its sets (clean, noisy and fast speech of the same sentences are
one family) and reports how calibrated the held-out family comes out: the
figures that chose the evidence and the rival rule.

The phoneme model's confusions (for tolerant matching) are measured on the
same development sets' output, with no truth; their weight, 0.5, was chosen
on the first development sets with confusions measured on the extra ones
(examples/data/README.md).
"""

from __future__ import annotations

import argparse
import sys
from dataclasses import replace
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from posterior_set import DATA, KEYWORDS as KEYWORD_FILES, load_set  # noqa: E402

from ostrel_spot import Keyword, Spotter, evaluate, read_keywords, read_truth  # noqa: E402
from ostrel_spot.calibration_fit import fit_calibration  # noqa: E402
from ostrel_spot.calibration import Calibration, labels_fingerprint  # noqa: E402
from ostrel_spot.confusions import Confusions  # noqa: E402

PROFILES = HERE.parent / "src" / "ostrel_spot" / "profiles"
# The development part: the sets that may choose anything.
DEVELOPMENT = {
    "ocr": ["ocr", "ocr_hard", "ocr_extra"],
    "speech": ["speech", "speech_noisy", "speech_fast", "speech_extra", "speech_extra_noisy", "speech_extra_fast"],
}
KEYWORDS = {"ocr": HERE / "keywords" / "ocr.txt", "speech": HERE / "keywords" / "speech.txt"}
NAMES = {"ocr": "pp-ocrv4", "speech": "hama-phonemes"}
# The label each model writes between words, where it is not the space:
# the phoneme model's word boundary.
WORD_SEPARATORS = {"speech": "<wb>"}


def write_confusions() -> None:
    names = DEVELOPMENT["speech"]
    _, labels, _, _, meta = load_set(names[0])
    matrices = [m for name in names for m in load_set(name)[0].values()]
    measured = Confusions.measure(matrices, labels, int(meta["blank_index"]), skip=[meta["word_boundary"]],
                                  model=meta["model"])
    confusions = replace(measured, measured_on={**measured.measured_on, "sets": names})
    (PROFILES / "confusions").mkdir(exist_ok=True)
    confusions.write(PROFILES / "confusions" / f"{NAMES['speech']}.json")
    print(f"{NAMES['speech']} confusions: " + ", ".join(
        f"{label} as {' or '.join(p for p, _ in partners)}" for label, partners in confusions.partners.items()))


def family(name: str) -> str:
    for suffix in ("_noisy", "_fast", "_hard"):
        name = name.removesuffix(suffix)
    return name


def spotted(name: str, keywords_file: Path, calibration: Calibration | None = None):
    """Every detection of a set, by array name, and the set's truth and labels."""
    matrices, labels, _, _, meta = load_set(name)
    keywords = [Keyword(k.text, k.spellings) for k in read_keywords(keywords_file)]
    spotter = Spotter(labels, int(meta["blank_index"]), keywords, min_confidence=0.0, calibration=calibration)
    detections = {key: spotter.spot(matrix, key) for key, matrix in matrices.items()}
    truth = read_truth(DATA / f"{name}_truth.json", DATA / f"{name}_positions.json")
    return detections, truth, labels, [k.text for k in keywords], spotter.calibration


def recordings_spotted(calibration: Calibration | None = None):
    """Every detection of the long development recordings, by recording, and their truth."""
    from ostrel_spot.audio import AudioFrontEnd, phoneme_profile
    from ostrel_spot.frontend import spot_source

    profile = phoneme_profile()
    words = read_keywords(KEYWORD_FILES / "recordings_dev.txt")
    spotter = Spotter(profile.labels, profile.blank, words, frame_seconds=profile.frame_seconds, min_confidence=0.0,
                      calibration=calibration)
    front_end = AudioFrontEnd()
    detections = {path.stem: spot_source(spotter, next(front_end.sources(str(path))))
                  for path in sorted(DATA.glob("recording_dev_*.flac"))}
    return detections, read_truth(DATA / "recordings_dev_truth.json"), [k.text for k in spotter.keywords]


def fit(kind_sets: dict[str, list[str]], model: str, fingerprint: str | None, recordings: bool = False,
        stretch: bool = True) -> Calibration:
    detections, truth, keywords = {}, {}, set()
    for kind, names in kind_sets.items():
        for name in names:
            found, known, _, words, _ = spotted(name, KEYWORDS[kind])
            detections.update({f"{name}:{k}": v for k, v in found.items()})
            truth.update({f"{name}:{k}": v for k, v in known.items()})
            keywords |= set(words)
    sets = [n for names in kind_sets.values() for n in names]
    if recordings:
        found, known, words = recordings_spotted()
        detections.update(found)
        truth.update(known)
        keywords |= set(words)
        sets += sorted(found)
    return fit_calibration(detections, truth, sorted(keywords), model=model, labels_sha256=fingerprint,
                           fitted_on={"sets": sets}, stretch=stretch)


def check() -> None:
    for kind, names in DEVELOPMENT.items():
        for held in sorted({family(n) for n in names}):
            rest = [n for n in names if family(n) != held]
            profile = fit({kind: rest}, "", None)
            for name in [n for n in names if family(n) == held]:
                found, known, _, words, _ = spotted(name, KEYWORDS[kind], profile)
                result = evaluate(found, known, words)
                ece, worst = result.calibration_error()
                kept = evaluate({k: [d for d in v if d.confidence >= 0.5] for k, v in found.items()}, known, words)
                m = kept.measures()
                print(f"{name:20} without {held:13} ECE {ece:.3f}, worst bin {worst:.2f};"
                      f" at 0.5: recall {m['recall']:.2f}, false {m['false']} ({m['false_share']:.2f} of reported)")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", 1)[0])
    parser.add_argument("--check", action="store_true", help="cross-check on held-out families; write nothing")
    parser.add_argument("--confusions", action="store_true", help="write the phoneme model's confusions only")
    args = parser.parse_args()
    if args.check:
        check()
        return
    if args.confusions:
        write_confusions()
        return
    fingerprints = {}
    for kind, names in DEVELOPMENT.items():
        _, labels, _, _, meta = load_set(names[0])
        fingerprints[kind] = labels_fingerprint(labels)
        profile = fit({kind: names}, meta["model"], fingerprints[kind], recordings=kind == "speech")
        profile = replace(profile, word_separator=WORD_SEPARATORS.get(kind))
        profile.write(PROFILES / f"{NAMES[kind]}.json")
        print(f"{NAMES[kind]}: bias {profile.bias:.3f}, weights {', '.join(f'{w:.3f}' for w in profile.weights)}")
    default = fit(DEVELOPMENT, "any model without a profile of its own", None, stretch=False)
    default.write(PROFILES / "default.json")
    print(f"default: bias {default.bias:.3f}, weights {', '.join(f'{w:.3f}' for w in default.weights)}")
    write_confusions()


if __name__ == "__main__":
    main()
