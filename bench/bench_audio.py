"""Recordings: detections, times, speed and seams of the audio front-end.

On the long recordings of one part (examples/data/recording_<part>_*.flac,
the test part by default), with the keywords of
examples/keywords/recordings_<part>.txt given as plain words and the
spotter's defaults:

- recall, the share of reports that are false, and the time error of the
  matches (|start| and |end| against the truth, median and max), measured
  as ``ostrel-spot evaluate`` measures them;
- speed on one core: seconds of work per minute of audio, min/median/max
  over repetitions, for each recording and for all of them joined into one
  (three minutes of the test part), and the spotting's share of it against
  the front-end's (reading, resampling, the model);
- seams: pieced against one piece. The model reads at most 30 s a call, so
  each recording is cut into windows of WINDOW seconds, each read whole and
  in pieces; the share of the truth's occurrences in them on which both
  give the same detections (the same keyword over rows within 2 of each
  other, or neither), and of all detections that both give.

The vector path of the row kernels is printed first.

    python bench/bench_audio.py                   # the test part
    python bench/bench_audio.py --part dev --piece 12 --overlap 2
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import sys
import time
from collections.abc import Iterator
from pathlib import Path

import numpy as np
import numpy.typing as npt

from ostrel_spot import Detection, Spotter, _native
from ostrel_spot.audio import HOP, OVERLAP_SECONDS, PIECE_SECONDS, SAMPLE_RATE, AudioFrontEnd, phoneme_profile
from ostrel_spot.audio.phoneme_model import PhonemeModel
from ostrel_spot.audio.pieces import pieced_rows
from ostrel_spot.audio.recording import recording_blocks
from ostrel_spot import evaluate, read_truth
from ostrel_spot.keywords_file import read_keywords

ROOT = Path(__file__).resolve().parent.parent
DATA = ROOT / "examples" / "data"
WINDOW = 28.0
# Detections of two readings are the same within this many rows at each end.
SAME_ROWS = 2


def recordings(part: str) -> list[Path]:
    return sorted(DATA.glob(f"recording_{part}_*.flac"))


def spotter_for(part: str) -> Spotter:
    profile = phoneme_profile()
    words = read_keywords(ROOT / "examples" / "keywords" / f"recordings_{part}.txt")
    return Spotter(profile.labels, profile.blank, words, frame_seconds=profile.frame_seconds)


def timed_spot(spotter: Spotter, front_end: AudioFrontEnd, path: str) -> tuple[list[Detection], float, float]:
    """The detections of one recording, and the seconds spent in the front-end and in spotting."""
    source = next(front_end.sources(path))
    stream = spotter.stream(source.name)
    found: list[Detection] = []
    reading = spotting = 0.0
    segments = iter(source.segments)
    while True:
        t0 = time.process_time()
        segment = next(segments, None)
        t1 = time.process_time()
        reading += t1 - t0
        if segment is None:
            break
        found += stream.feed(segment.matrix)
        spotting += time.process_time() - t1
    t2 = time.process_time()
    found += stream.finish()
    return found, reading, spotting + time.process_time() - t2


def joined_rates(spotter: Spotter, front_end: AudioFrontEnd, paths: list[Path], repeats: int,
                 shares: list[float]) -> list[float]:
    """Seconds per minute of audio for the part's recordings joined (and repeated) into three minutes."""
    import tempfile

    import soundfile

    joined = np.concatenate([samples_of(p) for p in paths])
    joined = np.tile(joined, -(-3 * 60 * SAMPLE_RATE // joined.size))[:3 * 60 * SAMPLE_RATE]
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "joined.flac")
        soundfile.write(path, joined, SAMPLE_RATE, subtype="PCM_16")
        rates = []
        for _ in range(repeats):
            _, reading, spotting = timed_spot(spotter, front_end, path)
            rates.append((reading + spotting) / 3.0)
            shares.append(spotting / (reading + spotting))
    return rates


def samples_of(path: Path) -> npt.NDArray[np.float32]:
    return np.concatenate(list(recording_blocks(str(path), SAMPLE_RATE)))


def spot_rows(spotter: Spotter, pieces: Iterator[npt.NDArray[np.float32]], name: str) -> list[Detection]:
    stream = spotter.stream(name)
    found: list[Detection] = []
    for rows in pieces:
        found += stream.feed(np.exp(rows))
    return found + stream.finish()


def same(a: Detection, b: Detection) -> bool:
    return a.keyword == b.keyword and abs(a.start_row - b.start_row) <= SAME_ROWS \
        and abs(a.end_row - b.end_row) <= SAME_ROWS


def seams(spotter: Spotter, paths: list[Path], truth: dict, piece: int, overlap: int) -> dict[str, float]:
    """Pieced against whole on windows of WINDOW seconds: occurrences agreeing, detections shared."""
    model = PhonemeModel()
    window = int(WINDOW * SAMPLE_RATE) // HOP * HOP
    agree = occurrences = shared = detections = 0
    for path in paths:
        samples = samples_of(path)
        said = [o for o in truth[path.stem].occurrences or ()]
        for start in range(0, samples.size, window):
            part = samples[start:start + window]
            if part.size < window:  # the same windows for every piece length
                continue
            offset = start / SAMPLE_RATE
            whole = spot_rows(spotter, iter([model(part)]), "whole")
            pieced = spot_rows(spotter, pieced_rows([part], model, HOP, piece, overlap), "pieced")
            only = [d for d in whole if not any(same(d, e) for e in pieced)] + \
                [d for d in pieced if not any(same(d, e) for e in whole)]
            shared += len(whole) + len(pieced) - len(only)
            detections += len(whole) + len(pieced)
            for o in said:
                if o.start_seconds is None or not offset <= o.start_seconds < offset + part.size / SAMPLE_RATE:
                    continue
                occurrences += 1
                agree += not any(d.keyword == o.keyword and d.start_seconds is not None
                                 and d.start_seconds < o.end_seconds - offset  # type: ignore[operator]
                                 and o.start_seconds - offset < d.end_seconds for d in only)  # type: ignore[operator]
    return {"occurrences": occurrences, "agreeing": agree, "agreement": agree / max(occurrences, 1),
            "detections": detections, "shared_detections": shared / max(detections, 1)}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", 1)[0])
    parser.add_argument("--part", choices=["dev", "test"], default="test")
    parser.add_argument("--piece", type=float, default=PIECE_SECONDS, help="piece seconds")
    parser.add_argument("--overlap", type=float, default=OVERLAP_SECONDS, help="overlap seconds")
    parser.add_argument("--repeats", type=int, default=3, help="timing repetitions")
    parser.add_argument("--core", type=int, default=None, help="run on this CPU only (default: the last)")
    parser.add_argument("--skip-seams", action="store_true")
    args = parser.parse_args()
    os.sched_setaffinity(0, {args.core if args.core is not None else max(os.sched_getaffinity(0))})
    print(f"vector path: {_native.vector_path()}; piece {args.piece:g} s, overlap {args.overlap:g} s; part {args.part}")
    paths = recordings(args.part)
    truth = read_truth(DATA / f"recordings_{args.part}_truth.json")
    spotter = spotter_for(args.part)
    front_end = AudioFrontEnd(args.piece, args.overlap)
    found: dict[str, list[Detection]] = {}
    rates: dict[str, list[float]] = {}
    shares: list[float] = []
    for path in paths:
        minutes = samples_of(path).size / SAMPLE_RATE / 60
        for _ in range(args.repeats):
            detections, reading, spotting = timed_spot(spotter, front_end, str(path))
            rates.setdefault(path.stem, []).append((reading + spotting) / minutes)
            shares.append(spotting / (reading + spotting))
        found[str(path)] = detections
    result = evaluate(found, truth, keywords=[k.text for k in spotter.keywords])
    m = result.measures()
    print(f"recall {m['correct']}/{m['occurrences']} = {m['recall']:.1%}; reported {m['reported']},"
          f" false {m['false']} = {m['false_share']:.1%} of reports")
    if "time_matches" in m:
        print(f"time error: start median {m['start_error_median']:.3f} s, max {m['start_error_max']:.3f} s;"
              f" end median {m['end_error_median']:.3f} s, max {m['end_error_max']:.3f} s")
    for keyword, c in result.per_keyword.items():
        print(f"  {keyword:10} said {c.occurrences}, found {c.correct}, false {c.false}")
    rates["three minutes joined"] = joined_rates(spotter, front_end, paths, args.repeats, shares)
    for name, values in rates.items():
        print(f"{name}: seconds per minute of audio min/median/max {min(values):.2f}/{statistics.median(values):.2f}/"
              f"{max(values):.2f}")
    print(f"spotting's share of the total min/median/max {min(shares):.1%}/{statistics.median(shares):.1%}/"
          f"{max(shares):.1%}")
    if not args.skip_seams:
        piece = round(args.piece * SAMPLE_RATE / HOP) * HOP
        overlap = round(args.overlap * SAMPLE_RATE / HOP) * HOP
        print("seams:", json.dumps({k: round(v, 4) for k, v in seams(spotter, paths, truth, piece, overlap).items()}))
    for path in paths:
        for d in found[str(path)]:
            print(f"  {path.stem} {d.keyword:10} {d.start_seconds:7.2f}-{d.end_seconds:7.2f} {d.confidence:.2f}",
                  file=sys.stderr)


if __name__ == "__main__":
    main()
