"""Spots keywords in speech as it arrives: the shipped phoneme model output,
played back at real time as a live recording.

The 60 commands of the shipped test part are joined into one recording, and every 200 ms the
ten rows (20 ms each) the model would have given meanwhile are fed to a
stream. Each detection is printed as soon as the stream returns it, with
where it lies in the recording and how long after its last row it came.

    python examples/stream_speech.py            # real time: about a minute
    python examples/stream_speech.py --fast     # no waiting between feeds

With --emit the script plays the model instead: it writes the rows to
standard output as raw float32, at real time, for ostrel-spot to read:

    python examples/stream_speech.py --emit | ostrel-spot --stream --columns 191 \\
        --labels examples/data/speech_labels.txt --blank-label '<blank>' \\
        --keywords examples/keywords/speech_test.txt --frame-seconds 0.02
"""

from __future__ import annotations

import argparse
import sys
import time
from pathlib import Path

import numpy as np

from posterior_set import load_set
from recommended_settings import KEYWORDS, RECOMMENDED

from ostrel_spot import Spotter, read_keywords

FRAME_SECONDS = 0.02
ROWS_PER_FEED = 10  # 200 ms


def recording() -> tuple[np.ndarray, list[str], int]:
    """The shipped commands one after another, their labels and the blank."""
    matrices, labels, _, _, meta = load_set(RECOMMENDED["speech"]["set"])
    return np.concatenate(list(matrices.values())), labels, int(meta["blank_index"])


def emit(rows: np.ndarray, fast: bool) -> None:
    out = sys.stdout.buffer
    for at in range(0, len(rows), ROWS_PER_FEED):
        if not fast:
            time.sleep(ROWS_PER_FEED * FRAME_SECONDS)
        out.write(np.exp(rows[at:at + ROWS_PER_FEED]).astype("<f4").tobytes())
        out.flush()


def listen(rows: np.ndarray, labels: list[str], blank: int, fast: bool) -> None:
    settings = RECOMMENDED["speech"]
    spotter = Spotter(labels, blank, read_keywords(KEYWORDS / Path(settings["keywords"]).name),
                      frame_seconds=FRAME_SECONDS)
    stream = spotter.stream()
    print(f"{'keyword':9} {'said at':>13}  {'returned':>8}  {'delay':>6}  confidence")
    for at in range(0, len(rows), ROWS_PER_FEED):
        if not fast:
            time.sleep(ROWS_PER_FEED * FRAME_SECONDS)  # the next 200 ms of speech
        for d in stream.feed(rows[at:at + ROWS_PER_FEED]):
            now = stream.rows_seen * FRAME_SECONDS
            said = f"{d.start_seconds:.2f}-{d.end_seconds:.2f} s"
            print(f"{d.keyword:9} {said:>13}  {now:7.2f} s  {now - d.end_seconds:4.2f} s  {d.confidence:.2f}",
                  flush=True)
    for d in stream.finish():
        said = f"{d.start_seconds:.2f}-{d.end_seconds:.2f} s"
        print(f"{d.keyword:9} {said:>13}  {'at the end':>17}  {d.confidence:.2f}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", 1)[0])
    parser.add_argument("--fast", action="store_true", help="do not wait 200 ms between feeds")
    parser.add_argument("--emit", action="store_true", help="write the rows to standard output instead")
    args = parser.parse_args()
    rows, labels, blank = recording()
    try:
        if args.emit:
            emit(rows, args.fast)
        else:
            listen(rows, labels, blank, args.fast)
    except (BrokenPipeError, KeyboardInterrupt):
        pass


if __name__ == "__main__":
    main()
