"""A few handles on one index, shared by the server's requests.

Each handle is an :class:`~ostrel_spot.Index` of its own (its own SQLite
connections), lent to one request at a time and run in a worker thread, so
that searches run side by side (the native search lets go of the
interpreter's lock) while the event loop goes on answering. The handles are
opened once: the server's memory does not grow with the requests it
answers. Each search reads the index as last committed, so inputs another
process adds meanwhile are found by the next search.
"""

from __future__ import annotations

import os
import queue
from collections.abc import Callable
from typing import TypeVar

import anyio
import anyio.to_thread

from ..index import Index

T = TypeVar("T")


def default_handles() -> int:
    """Handles for this machine: one a core, at most 8."""
    return max(1, min(8, os.cpu_count() or 1))


class IndexHandles:
    """``count`` handles on the index at ``path`` (opened now: a folder that is
    not an index raises SpotError here, before the server starts)."""

    def __init__(self, path: str, count: int) -> None:
        if count < 1:
            raise ValueError(f"count must be at least 1, not {count}")
        self.path = path
        self.count = count
        self._free: queue.SimpleQueue[Index] = queue.SimpleQueue()
        self._all = [Index(path) for _ in range(count)]
        for handle in self._all:
            self._free.put(handle)
        self._limiter: anyio.CapacityLimiter | None = None

    async def run(self, work: Callable[[Index], T]) -> T:
        """``work(index)`` in a worker thread, on a handle no other request holds meanwhile."""
        if self._limiter is None:  # made in the event loop, at the first request
            self._limiter = anyio.CapacityLimiter(self.count)
        return await anyio.to_thread.run_sync(self._lent, work, limiter=self._limiter)

    def _lent(self, work: Callable[[Index], T]) -> T:
        handle = self._free.get()
        try:
            return work(handle)
        finally:
            self._free.put(handle)

    def close(self) -> None:
        for handle in self._all:
            handle.close()
