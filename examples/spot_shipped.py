"""Spot keywords in the shipped real model output, a PDF and a recording with ``ostrel-spot``.

Runs the ``ostrel-spot`` command on the PaddleOCR text lines and on the spoken
commands of the test part in examples/data/ (model output that chose no
setting), with no tuning option (examples/recommended_settings.py), and, with
the extras that bring the models, on the test part's two-page PDF (read by
PP-OCRv4, the [ocr] extra) and on one of its recordings (heard by the phoneme
model, the [speech] extra). It prints each command and a table of what it
found: the keyword, where it is (pixels along the text line image, seconds
into the recording, a box on the page), the confidence (the probability that
the detection is true), and the truth to compare with.

    python examples/spot_shipped.py              # all four
    python examples/spot_shipped.py speech       # some of them: ocr, speech, pdf, recording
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


# The files a front-end reads, with their keywords and truth: what the model itself takes in.
FILES = {
    "pdf": ("a two-page PDF read by PP-OCRv4's detector and recogniser", "pages_test/letter_and_invoice.pdf",
            "pages_test.txt", "pages_test_truth.json", "ocr", "rapidocr_onnxruntime"),
    "recording": ("a 65-second recording heard by the phoneme recogniser", "recording_test_a.flac",
                  "recordings_test.txt", "recordings_test_truth.json", "speech", "hama"),
}


def _overlap(a: tuple[float, float], b: tuple[float, float]) -> float:
    return max(0.0, min(a[1], b[1]) - max(a[0], b[0]))


def _iou(a: list[int], b: list[int]) -> float:
    shared = _overlap((a[0], a[2]), (b[0], b[2])) * _overlap((a[1], a[3]), (b[1], b[3]))
    area = (a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]) - shared
    return shared / area if area else 0.0


def spot_file(kind: str) -> None:
    """Runs the command on a file a front-end reads, and prints what it found beside the truth:
    a detection is in the truth where a truth word of its keyword overlaps it (half its box, or
    any of its time)."""
    title, file, keywords, truth_file, extra, module = FILES[kind]
    print(f"== {title}")
    path = str((DATA / file).relative_to(ROOT))
    arguments = ["--keywords", str((HERE / "keywords" / keywords).relative_to(ROOT)), "--json", path]
    print("$ " + shlex.join(["ostrel-spot", *arguments]))
    try:
        __import__(module)
    except ImportError:
        print(f"(needs the [{extra}] extra: pip install '.[{extra}]')\n")
        return
    run = subprocess.run(ostrel_spot() + arguments, cwd=ROOT, capture_output=True, text=True)
    if run.returncode not in (0, 1):
        sys.exit(run.stderr.strip() or f"ostrel-spot failed with status {run.returncode}")
    truth = json.loads((DATA / truth_file).read_text(encoding="utf-8"))
    page = kind == "pdf"
    rows = [("input", "keyword", "line: box" if page else "seconds", "confidence", "in truth")]
    found = false = held_in_truth = 0
    searched = {line.split("#")[0].strip() for line in (HERE / "keywords" / keywords).read_text(encoding="utf-8")
                .splitlines()} - {""}
    for entry in json.loads(run.stdout)["inputs"]:
        key = entry["name"].rsplit("/", 1)[1] if page else Path(entry["name"]).stem
        held_in_truth += (sum(k in w["text"].lower() for w in truth[key]["words"] for k in searched) if page
                          else sum(o["keyword"] in searched for o in truth[key]))
        shown = entry["name"].rsplit("/", 1)[1]
        for d in entry["detections"]:
            if page:
                where = f"{d['line']}: {' '.join(map(str, d['box']))}"
                held = any(w["text"].lower().find(d["keyword"]) >= 0 and _iou(w["box"], d["box"]) >= 0.5
                           for w in truth[key]["words"])
            else:
                where = f"{d['start_seconds']:.2f}-{d['end_seconds']:.2f}"
                held = any(o["keyword"] == d["keyword"] and _overlap((o["start_seconds"], o["end_seconds"]),
                                                                     (d["start_seconds"], d["end_seconds"])) > 0
                           for o in truth[key])
            found += held
            false += not held
            rows.append((shown, d["keyword"], where, f"{d['confidence']:.2f}", "yes" if held else "NO"))
            shown = ""
    widths = [max(len(row[i]) for row in rows) for i in range(5)]
    for row in rows:
        print("  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip())
    print(f"{found} detections where the truth has the word and {false} where it has not; the truth holds"
          f" {held_in_truth} occurrences of the {len(searched)} keywords searched\n")


def keywords_of(kind: str) -> list[str]:
    meta = set_meta(RECOMMENDED[kind]["set"])
    return list(json.loads((DATA / meta["keywords"]).read_text(encoding="utf-8")))


def main() -> None:
    parser = argparse.ArgumentParser(description="Spot keywords in the shipped model output.")
    choices = [*RECOMMENDED, *FILES]
    parser.add_argument("kinds", nargs="*", metavar="KIND", help=f"{', '.join(choices)} (default: all)")
    kinds = parser.parse_args().kinds or choices
    for kind in kinds:
        if kind not in choices:
            parser.error(f"unknown set {kind!r}: choose from {', '.join(choices)}")
    for kind in kinds:
        spot(kind) if kind in RECOMMENDED else spot_file(kind)


if __name__ == "__main__":
    main()
