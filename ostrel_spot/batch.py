"""Spotting over many files, in worker processes.

The search holds the interpreter lock for its whole run, so threads would take
turns; processes run side by side. Each worker unpickles the spotter once (it
pickles as its settings and rebuilds its decoder) and then takes files.
"""

from __future__ import annotations

import multiprocessing
import os
from collections.abc import Callable, Iterable
from concurrent.futures import ProcessPoolExecutor
from typing import TYPE_CHECKING

from .detection import Detection
from .errors import SpotError
from .matrix_files import load_matrices

if TYPE_CHECKING:
    from .spotter import Spotter

Progress = Callable[[int, int], object]
FileResult = list[tuple[str, list[Detection]]]

_worker_spotter: Spotter | None = None


def spot_file(spotter: Spotter, path: str) -> FileResult:
    """The detections of every matrix in one file, with the matrices' names."""
    return [(name, spotter.spot(matrix, name)) for name, matrix in load_matrices(path)]


def _start_worker(spotter: Spotter) -> None:
    global _worker_spotter
    _worker_spotter = spotter


def _spot_in_worker(path: str) -> FileResult:
    assert _worker_spotter is not None
    return spot_file(_worker_spotter, path)


def spot_files(
    spotter: Spotter,
    paths: Iterable[str | os.PathLike[str]],
    jobs: int | None = 1,
    progress: Progress | None = None,
) -> dict[str, list[Detection]]:
    """See :meth:`Spotter.spot_files`."""
    names = list(dict.fromkeys(os.fspath(p) for p in paths))
    if jobs is None:
        jobs = os.cpu_count() or 1
    if isinstance(jobs, bool) or not isinstance(jobs, int) or jobs < 1:
        raise SpotError(f"jobs must be a whole number of at least 1, not {jobs!r}")
    jobs = min(jobs, len(names)) or 1
    results: dict[str, list[Detection]] = {}

    def collect(done: int, found: FileResult) -> None:
        results.update(found)
        if progress is not None:
            progress(done, len(names))

    if jobs == 1:
        for done, name in enumerate(names, 1):
            collect(done, spot_file(spotter, name))
        return results
    # Fresh interpreters, not forks: forking a process that runs threads
    # (a GUI, a distributed scheduler) can deadlock.
    context = multiprocessing.get_context("spawn")
    with ProcessPoolExecutor(jobs, mp_context=context, initializer=_start_worker, initargs=(spotter,)) as pool:
        for done, found in enumerate(pool.map(_spot_in_worker, names), 1):
            collect(done, found)
    return results
