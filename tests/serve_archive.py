"""A small archive for the search page's tests: an index of pages, a PDF, a
recording and a matrix, made without a real model.

A stand-in front-end reads the pages and the recording: each page's lines
are planted model output (see :mod:`spot_planting`) with the line's rows as
12-pixel columns of a 24-pixel-high strip, so every detection's box is
known; the page images are real files (PNG, a JPEG whose orientation tag
says to turn it, which the boxes must not follow, and a two-page PDF), drawn
with a dark bar where each line is. The recording is a real WAV file of
6 seconds; its rows last 0.02 s, and ``light`` is said at 3.0 s.
"""

from __future__ import annotations

import contextlib
import os
import signal
import subprocess
import sys
import threading
import time
import wave
from collections.abc import Iterator
from dataclasses import dataclass
from pathlib import Path

import numpy as np
from PIL import Image, ImageDraw

from ostrel_spot import Index
from ostrel_spot.frontend import ModelProfile, Segment, Source

from spot_planting import planted

# The planted labels and what markup is made of, so that a page can hold "<b>".
LABELS = ["_", " "] + [chr(c) for c in range(ord("a"), ord("z") + 1)] + ["<", ">", "/", "=", "&", '"']
MODEL = ModelProfile("planted", tuple(LABELS), 0, frame_seconds=0.02)
COLUMN = 12
STRIP = 24
LEFT = 20
RECORDING_SECONDS = 6.0
# A name that is markup: it must be shown as text wherever the page shows it.
MARKUP_NAME = '<img src=x onerror="document.title=1">.png'

# Each page's lines; a line at lower confidence has its word's rows less sure.
PAGES: dict[str, list[tuple[str, float]]] = {
    "invoice.png": [("__light__on__", 0.95), ("__oven__light__", 0.95), ("__the_kitchen__", 0.95)],
    "turned.jpg": [("__total__", 0.95), ("__oven__on__", 0.6)],
    MARKUP_NAME: [("__<b>bold</b>__", 0.95)],
    "letters.pdf": [("__light__", 0.55)],
    "ledger.png": [(f"__light_{'_' * n}on__", 0.95 - 0.04 * n) for n in range(7)],
}
# Pages of one file beyond its first, for the PDF.
PDF_PAGES = {"letters.pdf": [[("__light__on__", 0.95)]]}


@dataclass(frozen=True)
class Strip:
    """A line's rows as columns of a strip at (LEFT, top)."""

    top: int

    def box(self, start_row: int, end_row: int) -> tuple[int, int, int, int]:
        return (LEFT + COLUMN * start_row, self.top, LEFT + COLUMN * end_row, self.top + STRIP)


def line_top(number: int) -> int:
    return 30 + 40 * number


def _rows(text: str, peak: float) -> np.ndarray:
    """Planted rows of a line, its words at ``peak`` and its blanks and spaces sure."""
    return planted(text, LABELS, peaks={i: peak for i, c in enumerate(text) if c not in "_ "})


class ArchiveFrontEnd:
    """Reads the archive's pages and its recording, as a real front-end would."""

    @property
    def model(self) -> ModelProfile:
        return MODEL

    def sources(self, path: str):
        base = os.path.basename(path)
        if base.endswith(".wav"):
            rows = int(RECORDING_SECONDS / MODEL.frame_seconds)
            matrix = planted("_" * 150 + "light" + "_" * (rows - 155), LABELS)
            yield Source(path, [Segment(matrix[i:i + 50]) for i in range(0, len(matrix), 50)], continuous=True)
            return
        pages = [PAGES[base]] + PDF_PAGES.get(base, [])
        for number, lines in enumerate(pages, start=1):
            name = f"{path}:p{number}" if base.endswith(".pdf") else path
            yield Source(name, [Segment(_rows(text, peak), line=n, geometry=Strip(line_top(n)))
                                for n, (text, peak) in enumerate(lines)])


def _page_image(lines: list[tuple[str, float]]) -> Image.Image:
    image = Image.new("RGB", (400, 300), (250, 250, 246))
    draw = ImageDraw.Draw(image)
    for n, (text, _) in enumerate(lines):
        words = [i for i, c in enumerate(text) if c not in "_ "]
        draw.rectangle((LEFT + COLUMN * words[0], line_top(n) + 6, LEFT + COLUMN * (words[-1] + 1),
                        line_top(n) + STRIP - 6), fill=(60, 60, 70))
    return image


def _write_files(folder: Path) -> list[str]:
    _page_image(PAGES["invoice.png"]).save(folder / "invoice.png")
    exif = Image.Exif()
    exif[0x0112] = 6  # "turn 90 degrees to show": the page as stored is what the boxes are in
    _page_image(PAGES["turned.jpg"]).save(folder / "turned.jpg", exif=exif, quality=90)
    _page_image(PAGES[MARKUP_NAME]).save(folder / MARKUP_NAME)
    _page_image(PAGES["ledger.png"]).save(folder / "ledger.png")
    first = _page_image(PAGES["letters.pdf"])
    first.save(folder / "letters.pdf", save_all=True, append_images=[_page_image(PDF_PAGES["letters.pdf"][0])],
               resolution=200)  # read at the page front-end's 200 dpi: the same pixels
    samples = (0.2 * np.sin(np.arange(int(16000 * RECORDING_SECONDS)) * 2 * np.pi * 220 / 16000) * 32767)
    with wave.open(str(folder / "kitchen.wav"), "wb") as recording:
        recording.setnchannels(1)
        recording.setsampwidth(2)
        recording.setframerate(16000)
        recording.writeframes(samples.astype("<i2").tobytes())
    np.save(folder / "plain.npy", planted("__light__", LABELS))
    return ["invoice.png", "turned.jpg", MARKUP_NAME, "ledger.png", "letters.pdf", "kitchen.wav", "plain.npy"]


def build_archive(folder: Path, monkeypatch) -> Path:
    """Writes the archive's files into ``folder`` and indexes them (as named
    relative to it) into ``folder/index``; returns the index's path."""
    from ostrel_spot import frontend
    from ostrel_spot.index import ingest

    monkeypatch.chdir(folder)
    monkeypatch.setattr(ingest, "front_end_class", lambda path: ArchiveFrontEnd if str(path).endswith(
        (".png", ".jpg", ".pdf", ".wav")) else frontend.front_end_class(path))
    files = _write_files(folder)
    with Index("index", MODEL) as index:
        index.add(files)
    return folder / "index"


class Served:
    """A server running in a process of its own: its address and what it wrote on stderr."""

    def __init__(self, process: subprocess.Popen[str], timeout: float) -> None:
        self.process = process
        self.lines: list[str] = []
        self._ended = False
        self._arrived = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        deadline = time.monotonic() + timeout
        with self._arrived:
            while not any(" serving " in line for line in self.lines):
                if self._ended or time.monotonic() > deadline:
                    raise AssertionError(f"the server did not start: {''.join(self.lines)}")
                self._arrived.wait(0.2)
        started = next(line for line in self.lines if " serving " in line)
        self.url = started.split(" at ", 1)[1].split(" ", 1)[0]

    def _read(self) -> None:
        assert self.process.stderr is not None
        for line in self.process.stderr:
            with self._arrived:
                self.lines.append(line)
                self._arrived.notify_all()
        with self._arrived:
            self._ended = True
            self._arrived.notify_all()

    def stop(self) -> int:
        """Stops it as Ctrl-C does (killed if it does not stop); returns its exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            return self.process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise
        finally:
            self._reader.join(timeout=5)
            assert self.process.stderr is not None
            self.process.stderr.close()


@contextlib.contextmanager
def serving(index: Path, *options: str, timeout: float = 30.0) -> Iterator[Served]:
    """``ostrel-spot serve INDEX --port 0 OPTIONS`` for the time of the block, always stopped after it."""
    process = subprocess.Popen([sys.executable, "-m", "ostrel_spot", "serve", str(index), "--port", "0", *options],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        served = Served(process, timeout)
    except BaseException:
        process.kill()
        process.wait()
        assert process.stderr is not None
        process.stderr.close()
        raise
    try:
        yield served
    finally:
        served.stop()
