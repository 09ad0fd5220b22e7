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
import warnings
from collections.abc import Callable, Iterable, Iterator
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Literal, Protocol

from .detection import Detection
from .errors import SpotError, shown
from .frontend import FrontEnd, front_end_class, spot_source
from .matrix_files import load_matrices
from .text_file import file_name

Progress = Callable[[int, int], object]
FileResult = list[tuple[str, list[Detection]]]
Workers = Literal["processes", "threads"]
WORKERS: tuple[Workers, ...] = ("processes", "threads")


class MatrixSpotter(Protocol):
    """Anything that spots one matrix, such as a :class:`~ostrel_spot.Spotter`
    (and, for a front-end's files, streams of rows); it must pickle to go to
    worker processes."""

    def spot(self, matrix: Any, name: str = ...) -> list[Detection]: ...


_worker_spotter: MatrixSpotter | None = None
_worker_front_ends: dict[type[Any], FrontEnd] = {}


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


def _front_end_for(path: str, front_ends: dict[type[Any], FrontEnd]) -> FrontEnd | None:
    """The front-end that reads this file (made with its defaults, the first
    time, where none was given), or None for a matrix file."""
    kind = front_end_class(path)
    if kind is None:
        return None
    if kind not in front_ends:
        front_ends[kind] = kind()
    return front_ends[kind]


def _check_labels(spotter: MatrixSpotter, front_end: FrontEnd, path: str) -> None:
    labels = getattr(spotter, "vocabulary", None)
    model = front_end.model
    if labels is not None and tuple(labels.labels) != tuple(model.labels):
        raise SpotError(f"{path}: read by the {model.name} model, whose labels are not the spotter's: build the"
                        " spotter with Spotter.for_model")


def spot_file(spotter: MatrixSpotter, path: str, front_ends: dict[type[Any], FrontEnd] | None = None,
              on_input: Callable[[str], object] | None = None,
              on_rows: Callable[[str, int], object] | None = None) -> FileResult:
    """The detections of every input of one file, with the inputs' names: the
    matrices of a matrix file, or the pages (say) a front-end reads from it."""
    front_end = _front_end_for(path, {} if front_ends is None else front_ends)
    if front_end is None:
        found = [(name, spotter.spot(matrix, name)) for name, matrix in load_matrices(path)]
        for name, _ in found:
            if on_input is not None:
                on_input(name)
        return found
    _check_labels(spotter, front_end, path)
    results: FileResult = []
    for source in front_end.sources(path):
        results.append((source.name, spot_source(spotter, source, on_rows)))  # type: ignore[arg-type]
        if on_input is not None:
            on_input(source.name)
    return results


def _start_worker(spotter: MatrixSpotter, front_ends: dict[type[Any], FrontEnd]) -> None:
    global _worker_spotter, _worker_front_ends
    _worker_spotter = spotter
    _worker_front_ends = front_ends


def _spot_in_worker(path: str) -> tuple[FileResult, list[tuple[str, type[Warning]]]]:
    """A file's detections, and the warnings it raised, for the main process to show."""
    assert _worker_spotter is not None
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        found = spot_file(_worker_spotter, path, _worker_front_ends)
    return found, [(str(w.message), w.category) for w in caught]


def spot_files(
    spotter: MatrixSpotter,
    paths: Iterable[str | os.PathLike[str]],
    jobs: int | None = 1,
    progress: Progress | None = None,
    workers: Workers = "processes",
    front_ends: Iterable[FrontEnd] = (),
    on_input: Callable[[str], object] | None = None,
    on_rows: Callable[[str, int], object] | None = None,
) -> dict[str, list[Detection]]:
    """See :meth:`Spotter.spot_files`."""
    if isinstance(paths, (str, os.PathLike)) or not isinstance(paths, Iterable):
        raise SpotError(f"paths must be a list of files, not {shown(paths)}")
    names = list(dict.fromkeys(file_name(p) for p in paths))
    if jobs is None:
        jobs = os.cpu_count() or 1
    if isinstance(jobs, bool) or not isinstance(jobs, int) or jobs < 1:
        raise SpotError(f"jobs must be a whole number of at least 1, not {jobs!r}")
    if workers not in WORKERS:
        raise SpotError(f"unknown workers {workers!r} (choose from {', '.join(WORKERS)})")
    jobs = min(jobs, len(names)) or 1
    results: dict[str, list[Detection]] = {}
    readers: dict[type[Any], FrontEnd] = {}
    for front_end in front_ends:
        readers.setdefault(type(front_end), front_end)

    def collect(done: int, found: FileResult, inputs_done: bool = False) -> None:
        results.update(found)
        if on_input is not None and not inputs_done:
            for name, _ in found:
                on_input(name)
        if progress is not None:
            progress(done, len(names))

    if jobs == 1:
        for done, name in enumerate(names, 1):
            collect(done, spot_file(spotter, name, readers, on_input, on_rows), inputs_done=True)
        return results
    if workers == "threads":
        with ThreadPoolExecutor(jobs) as threads:
            try:
                for done, found in enumerate(threads.map(lambda name: spot_file(spotter, name, readers), names), 1):
                    collect(done, found)
            except BaseException:
                threads.shutdown(cancel_futures=True)  # the files not begun are dropped
                raise
        return results
    # Fresh interpreters, not forks: forking a process that runs threads
    # (a GUI, a distributed scheduler) can deadlock.
    context = multiprocessing.get_context("spawn")
    with _ctrl_c_held():  # every worker starts here
        pool = context.Pool(jobs, initializer=_start_worker, initargs=(spotter, readers))
    # Leaving the block stops the workers, also on an error or Ctrl-C.
    with pool:
        for done, (found, caught) in enumerate(pool.imap(_spot_in_worker, names), 1):
            for message, category in caught:
                warnings.warn(message, category, stacklevel=2)
            collect(done, found)
    return results
