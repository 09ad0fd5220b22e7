"""The recommended settings, and the shipped sets the README and the guide show them on.

The recommendation is no tuning option at all: the search's defaults and the
default bar of 0.5 on a calibrated confidence. The sets are the test part of
the shipped data (examples/data/README.md), which chose nothing.
spot_shipped.py turns this into ``ostrel-spot`` options, held_out.py measures
every test set with them, and tests/test_spotting_shipped_data.py checks what
they find. Each kind of model has its keywords file in examples/keywords/, in
the syntax of ``ostrel-spot --keywords``.
"""

from __future__ import annotations

import json
from pathlib import Path
from typing import Any

HERE = Path(__file__).resolve().parent
KEYWORDS = HERE / "keywords"
DATA = HERE / "data"

RECOMMENDED: dict[str, dict[str, Any]] = {
    "ocr": {"set": "ocr_test", "keywords": KEYWORDS / "ocr_test.txt"},
    "speech": {"set": "speech_test", "keywords": KEYWORDS / "speech_test.txt"},
}


def set_meta(name: str) -> dict[str, Any]:
    return json.loads((DATA / f"{name}_meta.json").read_text(encoding="utf-8"))


def frame_seconds(meta: dict[str, Any]) -> float:
    """The length of one row: seconds for speech, pixels of the line image for OCR."""
    return float(meta["frame_seconds"] if "frame_seconds" in meta else meta["frame_pixels"])


def spotter_arguments(kind: str, meta: dict[str, Any]) -> dict[str, Any]:
    """Keyword arguments of ``ostrel_spot.Spotter`` (after labels, blank, keywords): the row's length only."""
    return {"frame_seconds": frame_seconds(meta)}


def command_line(kind: str, name: str | None = None) -> list[str]:
    """The ``ostrel-spot`` options and inputs that spot a shipped set (paths relative to the repository)."""
    settings = RECOMMENDED[kind]
    name = name or settings["set"]
    meta = set_meta(name)
    root = HERE.parent
    arguments = ["--labels", str((DATA / meta["labels"]).relative_to(root)),
                 "--blank", str(meta["blank_index"]),
                 "--keywords", str(settings["keywords"].relative_to(root))]
    arguments += ["--frame-seconds", f"{frame_seconds(meta):g}", str((DATA / f"{name}.npz").relative_to(root))]
    return arguments
