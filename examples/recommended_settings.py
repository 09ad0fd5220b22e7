"""The settings the parameter guide (docs/guide.md) recommends for the shipped sets.

One place for them: spot_shipped.py turns them into ``ostrel-spot`` options,
parameter_guide.py measures them, and tests/test_shipped_data.py checks what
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
    "ocr": {
        "set": "ocr",
        "keywords": KEYWORDS / "ocr.txt",
        "search": {},  # the search's own defaults
        "min_confidence": 0.1,
    },
    "speech": {
        "set": "speech",
        "keywords": KEYWORDS / "speech.txt",  # short keywords carry a stricter bar there
        "search": {},
        "min_confidence": 0.05,
    },
}


def set_meta(name: str) -> dict[str, Any]:
    return json.loads((DATA / f"{name}_meta.json").read_text(encoding="utf-8"))


def frame_seconds(meta: dict[str, Any]) -> float:
    """The length of one row: seconds for speech, pixels of the line image for OCR."""
    return float(meta["frame_seconds"] if "frame_seconds" in meta else meta["frame_pixels"])


def spotter_arguments(kind: str, meta: dict[str, Any]) -> dict[str, Any]:
    """Keyword arguments of ``ostrel_spot.Spotter`` (after labels, blank, keywords)."""
    settings = RECOMMENDED[kind]
    return {**settings["search"], "min_confidence": settings["min_confidence"],
            "frame_seconds": frame_seconds(meta)}


def command_line(kind: str, name: str | None = None) -> list[str]:
    """The ``ostrel-spot`` options and inputs that spot a shipped set (paths relative to the repository)."""
    settings = RECOMMENDED[kind]
    name = name or settings["set"]
    meta = set_meta(name)
    root = HERE.parent
    arguments = ["--labels", str((DATA / meta["labels"]).relative_to(root)),
                 "--blank", str(meta["blank_index"]),
                 "--keywords", str(settings["keywords"].relative_to(root))]
    for option, value in settings["search"].items():
        arguments += [f"--{option.replace('_', '-')}", f"{value:g}"]
    arguments += ["--min-confidence", f"{settings['min_confidence']:g}",
                  "--frame-seconds", f"{frame_seconds(meta):g}",
                  str((DATA / f"{name}.npz").relative_to(root))]
    return arguments
