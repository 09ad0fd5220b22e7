"""The detections document of ``ostrel-spot --json``: its writer and its reader.

``{"keywords": [...], "inputs": [{"name": ..., "detections": [...]}]}``, each
detection as :meth:`Detection.to_dict` gives it, and the keywords that were
searched, so that ``evaluate`` and ``calibrate``, which read it back, count
every keyword searched, found or not. (A document without ``keywords``, as
older versions wrote it, says only what was found.)
"""

from __future__ import annotations

import json
import os
from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from typing import Any, TextIO

from .detection import Detection
from .errors import SpotError
from .text_file import read_json


def write_detections(results: Mapping[str, list[Detection]], out: TextIO,
                     keywords: Sequence[str] | None = None) -> None:
    """One JSON document: ``{"keywords": [...], "inputs": [{"name": ...,
    "detections": [...]}]}``, ``keywords`` being those searched (left out
    when not given)."""
    document: dict[str, Any] = {} if keywords is None else {"keywords": list(keywords)}
    document["inputs"] = [
        {"name": name, "detections": [d.to_dict() for d in detections]}
        for name, detections in results.items()
    ]
    json.dump(document, out, ensure_ascii=False, indent=2)
    out.write("\n")


@dataclass(frozen=True)
class DetectionsFile:
    """A detections document as read: the detections by input name, and the
    keywords searched (None where the document does not say)."""

    detections: dict[str, list[Detection]]
    keywords: list[str] | None


def read_detections_file(path: str | os.PathLike[str]) -> DetectionsFile:
    """A detections document with the keywords it says were searched."""
    name = os.fspath(path)
    document = read_json(name)
    detections = detections_from_json(document, name)
    keywords = document.get("keywords")
    if keywords is not None and not (isinstance(keywords, list) and all(isinstance(k, str) for k in keywords)):
        raise SpotError(f"{name}: \"keywords\" must be a list of the keywords searched")
    return DetectionsFile(detections, keywords)


def detections_from_json(document: Any, name: str = "detections") -> dict[str, list[Detection]]:
    """The detections of an ``ostrel-spot --json`` document, by input name."""
    if not (isinstance(document, dict) and isinstance(document.get("inputs"), list)):
        raise SpotError(f"{name}: not the JSON document of ostrel-spot --json")
    found: dict[str, list[Detection]] = {}
    names = set(Detection.__dataclass_fields__)
    for item in document["inputs"]:
        if not (isinstance(item, dict) and isinstance(item.get("name"), str) and isinstance(item.get("detections"), list)):
            raise SpotError(f"{name}: every input needs a name and a list of detections")
        detections = []
        for d in item["detections"]:
            if not isinstance(d, dict) or not {"keyword", "start_row", "end_row", "confidence"} <= set(d):
                raise SpotError(f"{name}:{item['name']}: a detection lacks its keyword, rows or confidence")
            fields = {k: v for k, v in d.items() if k in names}
            fields["spelling"] = tuple(fields.get("spelling", ()))
            fields["token_posteriors"] = tuple(fields.get("token_posteriors", ()))
            if isinstance(fields.get("box"), list):
                fields["box"] = tuple(fields["box"])
            fields.setdefault("score", 0.0)
            fields.setdefault("timestep", 0)
            fields.setdefault("end", fields["end_row"])
            fields.setdefault("span_fit", 1.0)
            try:
                detections.append(Detection(**fields))
            except TypeError as error:
                raise SpotError(f"{name}:{item['name']}: {error}") from None
        found[item["name"]] = detections
    return found


def read_detections(path: str | os.PathLike[str]) -> dict[str, list[Detection]]:
    name = os.fspath(path)
    return detections_from_json(read_json(name), name)
