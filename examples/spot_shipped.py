"""Spot keywords in the shipped real model output with ``ostrel-spot``.

Runs the ``ostrel-spot`` command on the PaddleOCR text lines and on the spoken
commands of the test part in examples/data/ (data that chose no setting),
with no tuning option (examples/recommended_settings.py), and prints each
command and a table of what it found: the keyword, where it is (pixels along
the text line image, or seconds into the recording), the confidence (the
probability that the detection is true), and the truth to compare with.

    python examples/spot_shipped.py              # both sets
    python examples/spot_shipped.py speech       # one of them: ocr or speech
"""

from __future__ import annotations

import argparse
import json
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))

from recommended_settings import DATA, RECOMMENDED, command_line, set_meta  # noqa: E402

TITLES = {
    "ocr": ("text lines read by PaddleOCR's PP-OCRv4 recogniser", "pixels"),
    "speech": ("spoken commands heard by a phoneme recogniser", "seconds"),
}


def ostrel_spot() -> list[str]:
    """The command: the console script beside this interpreter, on PATH, or the module."""
    beside = Path(sys.executable).with_name("ostrel-spot")
    if beside.exists():
        return [str(beside)]
    found = shutil.which("ostrel-spot")
    # -P: run from the checkout, its ostrel_spot folder must not shadow the installed package.
    return [found] if found else [sys.executable, "-m", "ostrel_spot"]


def spot(kind: str) -> None:
    """Runs the command on one set and prints its table and how it compares with the truth."""
    name = RECOMMENDED[kind]["set"]
    *options, inputs_file = command_line(kind)
    arguments = [*options, "--json", inputs_file]
    title, unit = TITLES[kind]
    truth = json.loads((DATA / f"{name}_truth.json").read_text(encoding="utf-8"))
    print(f"== {len(truth)} {title}")
    print("$ " + shlex.join(["ostrel-spot", *arguments]))
    run = subprocess.run(ostrel_spot() + arguments, cwd=ROOT, capture_output=True, text=True)
    if run.returncode not in (0, 1):  # 1: nothing found, which the table shows
        sys.exit(run.stderr.strip() or f"ostrel-spot failed with status {run.returncode}")
    inputs = json.loads(run.stdout)["inputs"]

    rows = [("input", "keyword", unit, "confidence", "in truth", "truth")]
    digits = 0 if unit == "pixels" else 2
    keywords = keywords_of(kind)
    found = present = false = 0
    for entry in inputs:
        key = entry["name"].rsplit(":", 1)[1]  # FILE:ARRAY
        seen = {d["keyword"] for d in entry["detections"]}
        for keyword in keywords:
            if keyword in truth[key]:  # also inside a longer word
                present += 1
                found += keyword in seen
            else:
                false += keyword in seen
        text = truth[key] if len(truth[key]) <= 60 else truth[key][:57] + "..."
        shown = f'"{text}"'
        shown_key = key
        for d in entry["detections"]:
            where = f"{d['start_seconds']:.{digits}f}-{d['end_seconds']:.{digits}f}"
            held = "yes" if d["keyword"] in truth[key] else "NO"
            rows.append((shown_key, d["keyword"], where, f"{d['confidence']:.2f}", held, shown))
            shown_key = shown = ""  # the input and its truth on its first row only
        if not entry["detections"]:
            rows.append((key, "-", "", "", "", shown))
    widths = [max(len(row[i]) for row in rows) for i in range(5)]
    for row in rows:
        print(("  ".join(cell.ljust(w) for cell, w in zip(row, widths)) + "  " + row[5]).rstrip())
    print(f"found {found} of the {present} keywords the truth holds and {false} that it does not "
          f"(each keyword counted once per input; {len(keywords)} keywords searched)\n")


def keywords_of(kind: str) -> list[str]:
    meta = set_meta(RECOMMENDED[kind]["set"])
    return list(json.loads((DATA / meta["keywords"]).read_text(encoding="utf-8")))


def main() -> None:
    parser = argparse.ArgumentParser(description="Spot keywords in the shipped model output.")
    parser.add_argument("kinds", nargs="*", metavar="KIND", help="ocr or speech (default: both)")
    kinds = parser.parse_args().kinds or list(RECOMMENDED)
    for kind in kinds:
        if kind not in RECOMMENDED:
            parser.error(f"unknown set {kind!r}: choose from {', '.join(RECOMMENDED)}")
    for kind in kinds:
        spot(kind)


if __name__ == "__main__":
    main()
