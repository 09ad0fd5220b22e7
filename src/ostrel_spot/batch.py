"""Spotting over many files, in worker processes or threads.

The search runs without the interpreter lock, so threads run side by side as
processes do, and start in no time; but Ctrl-C reaches only the main thread,
so a thread finishes the file it has begun, while worker processes are
stopped at once. Each worker process unpickles the spotter once (it pickles
as its settings and rebuilds its search) and then takes files; threads share
the spotter.
"""

from __future__ import annotations

import contextlib
import multiprocessing
import os
import signal
import threading
from collections.abc import Callable, Iterable, Iterator
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Literal, Protocol

from .detection import Detection
from .errors import SpotError
from .matrix_files import load_matrices

Progress = Callable[[int, int], object]
FileResult = list[tuple[str, list[Detection]]]
Workers = Literal["processes", "threads"]
WORKERS: tuple[Workers, ...] = ("processes", "threads")


class MatrixSpotter(Protocol):
    """Anything that spots one matrix, such as a :class:`~ostrel_spot.Spotter`;
    it must pickle to go to worker processes."""

    def spot(self, matrix: Any, name: str = ...) -> list[Detection]: ...


_worker_spotter: MatrixSpotter | None = None


@contextlib.contextmanager
def _ctrl_c_held() -> Iterator[None]:
    """Keeps Ctrl-C from worker processes started meanwhile.

    Ctrl-C reaches the whole process group. Workers start with it ignored
    (an ignored signal stays ignored across exec, and Python then sets no
    handler of its own), so only this process sees it: it stops the pool,
    and no worker prints a traceback. Here it is blocked meanwhile, so that
    one that comes now arrives when this ends.
    """
    if threading.current_thread() is not threading.main_thread():
        yield  # only the main thread may change how signals are handled
        return
    held = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    handler = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, handler)
        signal.pthread_sigmask(signal.SIG_SETMASK, held)


def spot_file(spotter: MatrixSpotter, path: str) -> FileResult:
    """The detections of every matrix in one file, with the matrices' names."""
    return [(name, spotter.spot(matrix, name)) for name, matrix in load_matrices(path)]


def _start_worker(spotter: MatrixSpotter) -> None:
    global _worker_spotter
    _worker_spotter = spotter


def _spot_in_worker(path: str) -> FileResult:
    assert _worker_spotter is not None
    return spot_file(_worker_spotter, path)


def spot_files(
    spotter: MatrixSpotter,
    paths: Iterable[str | os.PathLike[str]],
    jobs: int | None = 1,
    progress: Progress | None = None,
    workers: Workers = "processes",
) -> dict[str, list[Detection]]:
    """See :meth:`Spotter.spot_files`."""
    names = list(dict.fromkeys(os.fspath(p) for p in paths))
    if jobs is None:
        jobs = os.cpu_count() or 1
    if isinstance(jobs, bool) or not isinstance(jobs, int) or jobs < 1:
        raise SpotError(f"jobs must be a whole number of at least 1, not {jobs!r}")
    if workers not in WORKERS:
        raise SpotError(f"unknown workers {workers!r} (choose from {', '.join(WORKERS)})")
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
    if workers == "threads":
        with ThreadPoolExecutor(jobs) as threads:
            try:
                for done, found in enumerate(threads.map(lambda name: spot_file(spotter, name), names), 1):
                    collect(done, found)
            except BaseException:
                threads.shutdown(cancel_futures=True)  # the files not begun are dropped
                raise
        return results
    # Fresh interpreters, not forks: forking a process that runs threads
    # (a GUI, a distributed scheduler) can deadlock.
    context = multiprocessing.get_context("spawn")
    with _ctrl_c_held():  # every worker starts here
        pool = context.Pool(jobs, initializer=_start_worker, initargs=(spotter,))
    # Leaving the block stops the workers, also on an error or Ctrl-C.
    with pool:
        for done, found in enumerate(pool.imap(_spot_in_worker, names), 1):
            collect(done, found)
    return results
