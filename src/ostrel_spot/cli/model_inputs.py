"""The command's inputs that a front-end reads (page images, PDFs): each kind
read with its own front-end and spotted with a spotter for its model, the
matrix files beside them with the spotter of --labels."""

from __future__ import annotations

import argparse
import os
import sys
from collections.abc import Callable
from dataclasses import dataclass, replace

from ..detection import Detection
from ..errors import SpotError
from ..frontend import FrontEnd, front_end_class
from ..audio import AudioFrontEnd, phoneme_profile
from ..audio.recording import recording_seconds
from ..input_progress import InputProgress, RecordingProgress
from ..keywords import Keyword
from ..options import SearchOptions, SpotOptions
from ..pages.front_end import DEFAULT_DPI, PageFrontEnd
from ..pages.page_files import PAGE_SUFFIXES
from ..spotter import Spotter


def add_page_options(group: argparse._ArgumentGroup) -> None:
    group.add_argument("--dpi", type=float, default=DEFAULT_DPI, metavar="N",
                       help="the resolution PDF pages are rendered at, in dots per inch (default: %(default)g)")
    group.add_argument("--match-case", action="store_true",
                       help="find each keyword on pages only in its own case (by default any case: the OCR model "
                       "reads many capitals as small letters)")


@dataclass(frozen=True)
class ModelSpotters:
    """How the command makes the spotter of matrix files, and of a front-end's."""

    matrices: Callable[[], Spotter]
    front_end: Callable[[FrontEnd], Spotter]


def front_end_of(kind: type[FrontEnd], args: argparse.Namespace) -> FrontEnd:
    """A front-end with the command line's settings for it."""
    if kind is PageFrontEnd:
        # With --jobs, the workers share the cores rather than each taking them all.
        threads = None if args.jobs == 1 else max(1, (os.cpu_count() or 1) // args.jobs)
        return PageFrontEnd(dpi=args.dpi, threads=threads)
    return kind()


def front_end_spotter(front_end: FrontEnd, args: argparse.Namespace, keywords: list[str | Keyword],
                      search: SearchOptions, spotting: SpotOptions) -> Spotter:
    """The spotter of a front-end's files: for its model, with the command
    line's settings but those the model brings."""
    model = front_end.model
    for option, given in (("--labels", args.labels), ("--blank", args.blank), ("--blank-label", args.blank_label),
                          ("--frame-seconds", args.frame_seconds)):
        if given is not None:
            raise SpotError(f"{option} is for matrix files: the {model.name} model, which reads"
                            f" {' '.join(front_end.suffixes)} files, brings its own")
    ignore_case = args.ignore_case or (model.case_blind and not args.match_case)
    return Spotter.for_model(front_end, keywords, search=search, spotting=replace(spotting, ignore_case=ignore_case))


def _file_of(name: str, paths: list[str]) -> str:
    """The file an input's name (FILE, FILE:ARRAY, FILE:pN) comes from."""
    return name if name in paths else name.rsplit(":", 1)[0]


def _progress(files: list[str], jobs: int) -> InputProgress | RecordingProgress:
    """What counts the inputs on a terminal: pages, minutes of audio (each
    recording's length read from its header), or inputs of mixed kinds."""
    if all(path.lower().endswith(PAGE_SUFFIXES) for path in files):
        return InputProgress(sys.stderr, "page")
    if all(path.lower().endswith(AudioFrontEnd.suffixes) for path in files):
        return RecordingProgress(sys.stderr, {path: recording_seconds(path) for path in files},
                                 phoneme_profile().frame_seconds or 0.0)
    return InputProgress(sys.stderr, "input")


def spot_model_inputs(args: argparse.Namespace, files: list[str], spotters: ModelSpotters) -> dict[str, list[Detection]]:
    """The detections of every input of the files, in their order: matrix
    files with the spotter of --labels, each front-end's with its own; the
    inputs counted on a terminal."""
    groups: dict[type[FrontEnd] | None, list[str]] = {}
    for path in files:
        groups.setdefault(front_end_class(path), []).append(path)
    # Every spotter first, so that a mistake in the settings stops the run before any file is read.
    runs: list[tuple[Spotter, tuple[FrontEnd, ...], list[str]]] = []
    for kind, paths in groups.items():
        if kind is None:
            runs.append((spotters.matrices(), (), paths))
        else:
            front_end = front_end_of(kind, args)
            runs.append((spotters.front_end(front_end), (front_end,), paths))
    found: dict[str, dict[str, list[Detection]]] = {}
    counter = _progress(files, args.jobs) if sys.stderr.isatty() else None
    on_rows = counter.rows if isinstance(counter, RecordingProgress) else None
    try:
        for spotter, front_ends, paths in runs:
            results = spotter.spot_files(paths, jobs=args.jobs, workers=args.workers, front_ends=front_ends,
                                         on_input=counter, on_rows=on_rows)
            for name, detections in results.items():
                found.setdefault(_file_of(name, paths), {})[name] = detections
    finally:
        if counter is not None:
            counter.close()
    return {name: detections for path in files for name, detections in found.get(path, {}).items()}
