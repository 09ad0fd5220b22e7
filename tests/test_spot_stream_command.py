"""ostrel-spot --stream: rows on standard input, detections as JSON lines as they become final."""

import io
import json
import os
import select
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from ostrel_spot import SpotError, Spotter
from ostrel_spot.row_reader import RowReader
from ostrel_spot.runs import PAUSE_ROWS

from spot_planting import LABELS, planted

MATRIX = planted("__light___on____" + "_" * 40 + "light_on__")
SPOTTER = Spotter(LABELS, 0, ["light", "on"], min_confidence=0.2, frame_seconds=0.02)


@pytest.fixture
def folder(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    Path("labels.txt").write_text("".join(label + "\n" for label in LABELS), encoding="utf-8")
    return tmp_path


def command(*extra):
    return [sys.executable, "-m", "ostrel_spot", "--stream", "--columns", str(len(LABELS)),
            "--labels", "labels.txt", "-k", "light", "-k", "on", "--min-confidence", "0.2",
            "--frame-seconds", "0.02", *extra]


def npy(array):
    buffer = io.BytesIO()
    np.save(buffer, array)
    return buffer.getvalue()


@pytest.mark.parametrize("content", [MATRIX.astype("<f4").tobytes(), npy(MATRIX), npy(np.log(MATRIX.astype(np.float64)))])
def test_rows_on_standard_input_give_the_detections_of_the_whole_matrix(folder, content):
    run = subprocess.run(command(), input=content, capture_output=True)
    assert (run.returncode, run.stderr) == (0, b"")
    lines = [json.loads(line) for line in run.stdout.decode().splitlines()]
    expected = [d.to_dict() for d in SPOTTER.spot(MATRIX)]
    assert sorted(lines, key=lambda d: (d["start_row"], d["keyword"])) == expected and len(expected) == 4


def test_a_detection_is_printed_before_the_input_ends(folder):
    process = subprocess.Popen(command(), stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # "light", then enough short runs for nothing later to reach back to it.
    rows = planted("__light_" + "ab" * 12 + "___on____").astype("<f4")
    process.stdin.write(rows[:34].tobytes())
    process.stdin.flush()
    first = json.loads(process.stdout.readline())  # while the rest has not been written
    assert (first["keyword"], first["start_row"]) == ("light", 2)
    process.stdin.write(rows[34:].tobytes())
    process.stdin.close()
    rest = [json.loads(line) for line in process.stdout.read().decode().splitlines()]
    process.wait(timeout=60)
    assert process.returncode == 0 and [d["keyword"] for d in rest] == ["on"] and process.stderr.read() == b""
    process.stdout.close()
    process.stderr.close()


def test_a_keyword_followed_by_silence_is_printed_while_the_silence_lasts(folder):
    process = subprocess.Popen(command(), stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # "light", then a pause of silence and no more: the input stays open.
    process.stdin.write(planted("__light" + "_" * PAUSE_ROWS).astype("<f4").tobytes())
    process.stdin.flush()
    printed, _, _ = select.select([process.stdout], [], [], 30)
    line = json.loads(process.stdout.readline()) if printed else {}
    process.stdin.close()
    process.wait(timeout=60)
    assert (line.get("keyword"), line.get("end_row"), process.returncode) == ("light", 7, 0)
    assert process.stdout.read() == b"" and process.stderr.read() == b""
    process.stdout.close()
    process.stderr.close()


@pytest.mark.parametrize(
    "options, content, line",
    [
        ([], MATRIX.astype("<f4").tobytes()[:-12],
         "ostrel-spot: stdin: the input ends part way through a row (100 of its 112 bytes)"),
        ([], np.where(MATRIX > 0.5, np.nan, MATRIX).astype("<f4").tobytes(),
         "ostrel-spot: stdin rows 0-66: the matrix holds NaN or infinite entries"),
        ([], npy(MATRIX)[:60], "ostrel-spot: stdin: the .npy header is cut short"),
        ([], npy(MATRIX)[:-8], "ostrel-spot: stdin: the .npy input ends after 65 of its 66 rows"),
        ([], npy(MATRIX[:, :5]), "ostrel-spot: stdin: the .npy rows have 5 columns, not 28"),
        (["--columns", "27"], b"", "ostrel-spot: --columns 27, but labels.txt has 28 labels"),
        (["x.npy"], b"", "ostrel-spot: --stream reads standard input: give no INPUT (see --help)"),
        (["--json"], b"", "ostrel-spot: --stream writes JSON lines: leave out --json and --csv (see --help)"),
    ],
)
def test_bad_input_on_standard_input_is_one_line_and_status_two(folder, options, content, line):
    run = subprocess.run(command(*options), input=content, capture_output=True)
    assert (run.returncode, run.stderr.decode()) == (2, line + "\n")


def test_stream_needs_columns_and_files_need_inputs(folder):
    no_columns = subprocess.run([sys.executable, "-m", "ostrel_spot", "--stream", "--labels", "labels.txt",
                                 "-k", "on"], capture_output=True, text=True)
    no_inputs = subprocess.run([sys.executable, "-m", "ostrel_spot", "--labels", "labels.txt", "-k", "on"],
                               capture_output=True, text=True)
    assert (no_columns.returncode, no_columns.stderr) == (2, "ostrel-spot: --stream needs --columns N (see --help)\n")
    assert (no_inputs.returncode, no_inputs.stderr) == (
        2, "ostrel-spot: the following arguments are required: INPUT (see --help)\n")


def test_ctrl_c_while_waiting_for_rows_ends_with_status_130(folder):
    process = subprocess.Popen(command(), stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               start_new_session=True)
    process.stdin.write(MATRIX.astype("<f4").tobytes()[:500])  # some rows, then nothing
    process.stdin.flush()
    # Wait until the command is blocked reading the pipe, its rows so far read.
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and process.poll() is None:
        with open(f"/proc/{process.pid}/wchan") as f:
            if "pipe" in f.read():
                break
        time.sleep(0.01)
    os.killpg(process.pid, signal.SIGINT)
    out, err = process.communicate(timeout=60)
    assert (process.returncode, err) == (130, b"")


@settings(max_examples=300, deadline=None, database=None)
@given(st.binary(max_size=400), st.integers(1, 5))
def test_any_bytes_on_standard_input_give_rows_or_a_spot_error(data, columns):
    try:
        for block in RowReader(io.BytesIO(data), columns).blocks():
            assert block.ndim == 2 and block.shape[1] == columns and block.dtype == np.float32
    except SpotError as error:
        assert "\n" not in str(error) and str(error).startswith("stdin: ")


@settings(max_examples=200, deadline=None, database=None)
@given(st.integers(0, len(npy(MATRIX)) - 1), st.integers(0, 255))
def test_a_damaged_npy_on_standard_input_gives_rows_or_a_spot_error(at, value):
    data = bytearray(npy(MATRIX))
    data[at] = value
    try:
        rows = sum(len(b) for b in RowReader(io.BytesIO(bytes(data)), len(LABELS)).blocks())
        assert rows >= 0
    except SpotError as error:
        assert "\n" not in str(error)
