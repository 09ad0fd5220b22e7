"""Damaged and unusual input files: one clear line and status 2, never a traceback."""

import errno
import io
import os
import signal
import subprocess
import sys
import time
import warnings
import zipfile
from pathlib import Path

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from ostrel_spot import SpotError, Spotter, Vocabulary, load_matrices, parse_keywords, read_labels
from ostrel_spot.batch import spot_file
from ostrel_spot.cli import main

from spot_planting import LABELS, planted

LIGHT = planted("___light____")
ON = planted("__on___")


def npz_bytes(compressed, **arrays):
    buffer = io.BytesIO()
    (np.savez_compressed if compressed else np.savez)(buffer, **arrays)
    return buffer.getvalue()


def npy_bytes(array):
    buffer = io.BytesIO()
    np.save(buffer, array)
    return buffer.getvalue()


def flipped_in_member(archive, member, offset_from_end=8):
    """The archive with one byte of a stored member's data changed."""
    data = bytearray(archive)
    with zipfile.ZipFile(io.BytesIO(archive)) as z:
        info = z.getinfo(member)
    header = 30 + len(info.filename.encode()) + len(info.extra)
    data[info.header_offset + header + info.compress_size - offset_from_end] ^= 0x40
    return bytes(data)


@pytest.fixture
def folder(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    Path("labels.txt").write_text("".join(label + "\n" for label in LABELS), encoding="utf-8")
    return tmp_path


def run(*args):
    return main(["--labels", "labels.txt", "-k", "light", "-k", "on", *args])


@pytest.mark.parametrize(
    "name, content, line",
    [
        ("cut.npz", npz_bytes(False, first=ON, second=LIGHT)[:700],
         "cut.npz: the archive is damaged (no zip directory at its end: cut short?)"),
        # The first array is fine; nothing is reported for it.
        ("flipped.npz", flipped_in_member(npz_bytes(False, first=ON, second=LIGHT), "second.npy"),
         "flipped.npz:second: the archive is damaged (bad CRC-32)"),
        ("empty.npy", b"", "empty.npy: not a NumPy .npy or .npz file (it is empty)"),
        ("text.npy", b"0.1 0.9\n", "text.npy: not a NumPy .npy or .npz file"
         " (it starts with neither NumPy's nor a zip archive's signature)"),
        ("member.npz", b"", "member.npz:notes.txt: not a NumPy array"),
    ],
)
def test_a_damaged_file_is_one_line_and_status_two(folder, capsys, name, content, line):
    if name == "member.npz":
        with zipfile.ZipFile(name, "w") as z:
            z.writestr("first.npy", npy_bytes(ON))
            z.writestr("notes.txt", "not an array")
    else:
        Path(name).write_bytes(content)
    assert run(name) == 2
    assert capsys.readouterr() == ("", f"ostrel-spot: {line}\n")


@pytest.mark.parametrize(
    "name, damage, start",
    [
        ("cut.npy", lambda b: b[:-7], "cut.npy: the file is damaged ("),
        ("header.npy", lambda b: b.replace(b"'descr'", b"'dexcr'"), "header.npy: the file is damaged ("),
        ("garbled.npy", lambda b: b.replace(b"'shape': (", b"'shape': (("), "garbled.npy: the file is damaged ("),
    ],
)
def test_a_damaged_npy_names_the_file_and_numpys_reason(folder, capsys, name, damage, start):
    Path(name).write_bytes(damage(npy_bytes(LIGHT)))
    assert run(name) == 2
    out, err = capsys.readouterr()
    assert out == "" and err.startswith(f"ostrel-spot: {start}") and err.endswith(")\n") and err.count("\n") == 1


def test_a_keywords_file_that_is_not_utf8_is_named(folder, capsys):
    Path("words.txt").write_bytes(b"light\n\xc3(\n")
    Path("light.npy").write_bytes(npy_bytes(LIGHT))
    assert main(["--labels", "labels.txt", "--keywords", "words.txt", "light.npy"]) == 2
    assert capsys.readouterr() == ("", "ostrel-spot: words.txt: line 2 is not UTF-8\n")


def test_good_files_after_mending_read_as_before(tmp_path):
    """The reader gives what NumPy's own np.load gives."""
    (tmp_path / "a.npz").write_bytes(npz_bytes(True, zeta=LIGHT, alpha=ON.astype(np.float64)))
    (tmp_path / "b.npy").write_bytes(npy_bytes(np.asfortranarray(LIGHT)))
    with np.load(tmp_path / "a.npz") as expected:
        loaded = load_matrices(tmp_path / "a.npz")
        assert [n for n, _ in loaded] == [f"{tmp_path / 'a.npz'}:{k}" for k in expected.files]
        for (_, m), k in zip(loaded, expected.files):
            assert m.dtype == expected[k].dtype and np.array_equal(m, expected[k])
    [(_, fortran)] = load_matrices(tmp_path / "b.npy")
    assert fortran.flags.f_contiguous and np.array_equal(fortran, LIGHT)


def test_an_array_of_an_archive_is_named_as_the_output_names_it(tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "a.npz").write_bytes(npz_bytes(True, first=ON, second=LIGHT))
    [(name, second)] = load_matrices("a.npz:second")
    assert name == "a.npz:second" and np.array_equal(second, LIGHT)
    (tmp_path / "labels.txt").write_text("\n".join(LABELS) + "\n", encoding="utf-8")
    assert main(["--labels", "labels.txt", "-k", "light", "--min-confidence", "0", "--csv", "a.npz:second"]) == 0
    assert {line.split(",")[0] for line in capsys.readouterr().out.splitlines()[1:]} == {"a.npz:second"}
    # A file of that very name is read as itself.
    (tmp_path / "a.npz:first").write_bytes(npy_bytes(LIGHT))
    assert np.array_equal(load_matrices("a.npz:first")[0][1], LIGHT)


def test_matrices_are_counted_beforehand_so_that_progress_shows_the_time_left(tmp_path):
    pytest.importorskip("tqdm")  # the [progress] extra draws it
    from ostrel_spot.input_progress import InputProgress
    from ostrel_spot.matrix_files import count_matrices

    (tmp_path / "a.npz").write_bytes(npz_bytes(True, first=ON, second=LIGHT, third=ON))
    (tmp_path / "b.npy").write_bytes(npy_bytes(LIGHT))
    (tmp_path / "cut.npz").write_bytes(npz_bytes(True, first=ON)[:20])
    files = [str(tmp_path / name) for name in ("a.npz", "b.npy", "cut.npz")]
    assert [count_matrices(f) for f in files] == [3, 1, 1]  # a damaged file says why when it is read
    out = io.StringIO()
    counter = InputProgress(out, "matrix", 5, "matrices")
    for name in ("a:first", "a:second"):
        counter(name)
    counter.close()
    assert out.getvalue().split("\r")[1] == "0/5 matrices [00:00<?, ?matrix/s]"


def test_recordings_are_counted_in_minutes_as_their_pieces_are_fed_and_never_twice():
    pytest.importorskip("tqdm")
    from ostrel_spot.input_progress import RecordingProgress

    out = io.StringIO()
    counter = RecordingProgress(out, {"a.wav": 90.0, "b.wav": 30.0}, 0.02)
    counter.rows("a.wav", 1500)  # half a minute of rows fed
    assert counter.done == pytest.approx(0.5)
    counter("a.wav")  # done: the rest of its minute and a half
    counter("b.wav")  # spotted in a worker: all at once
    assert counter.done == pytest.approx(2.0)
    counter.close()
    assert out.getvalue().split("\r")[1] == "0.0/2.0 minutes [00:00<?, ?minute/s]"


# Property tests: whatever happens to a valid file, reading and spotting it
# gives detections or a SpotError, never another exception.

VALID = [npy_bytes(LIGHT), npz_bytes(False, first=ON, second=LIGHT), npz_bytes(True, first=ON, second=LIGHT)]


@st.composite
def damaged_files(draw):
    data = bytearray(draw(st.sampled_from(VALID)))
    for _ in range(draw(st.integers(1, 4))):
        how = draw(st.sampled_from(["flip", "cut", "extend", "delete"]))
        where = draw(st.integers(0, max(len(data) - 1, 0)))
        if how == "flip" and data:
            data[where] = draw(st.integers(0, 255))
        elif how == "cut":
            del data[where:]
        elif how == "extend":
            data[where:where] = draw(st.binary(min_size=1, max_size=64))
        else:
            del data[where : where + draw(st.integers(1, 32))]
    return bytes(data)


def one_line_about(error, name):
    text = str(error)
    assert "\n" not in text and text.startswith(name), text


@pytest.fixture(scope="module")
def scratch(tmp_path_factory):
    return tmp_path_factory.mktemp("damaged")


SPOTTER = Spotter(LABELS, 0, ["light", "on"])


@settings(max_examples=400, deadline=None, database=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(data=damaged_files(), suffix=st.sampled_from([".npy", ".npz"]))
def test_damaged_matrix_files_give_detections_or_a_spot_error(scratch, data, suffix):
    path = scratch / f"m{suffix}"
    path.write_bytes(data)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # rows that are not distributions warn: fine
        try:
            found = spot_file(SPOTTER, str(path))
        except SpotError as error:
            one_line_about(error, str(path))
            return
    assert all(isinstance(d, list) for _, d in found)


@settings(max_examples=400, deadline=None, database=None)
@given(st.one_of(st.text(), st.text(st.sampled_from(list('lighton= |@"\\#\n\r\t.0123456789e-')))))
def test_any_keywords_text_gives_keywords_or_a_spot_error(text):
    try:
        keywords = parse_keywords(text, "words.txt")
        Spotter(LABELS, 0, keywords)
    except SpotError as error:
        assert "\n" not in str(error)


@settings(max_examples=200, deadline=None, database=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(st.binary(max_size=200))
def test_any_labels_file_gives_labels_or_a_spot_error(scratch, data):
    path = scratch / "labels.txt"
    path.write_bytes(data)
    try:
        Vocabulary(read_labels(path), 0)
    except SpotError as error:
        assert "\n" not in str(error)


# Stopping the command: Ctrl-C and a reader that leaves.

def command(*args):
    return [sys.executable, "-m", "ostrel_spot", "--labels", "labels.txt", "-k", "light", *args]


def wait_for_reader(fifo, process):
    """Opens the FIFO for writing once the command reads it, and returns when
    the process reading it (the command, or a worker of its) is blocked on it.

    A Ctrl-C that comes between the reader's open() and its read() is caught
    by Python but runs its handler only once the read returns, which here it
    never does: the test waits for the read itself, as a person's Ctrl-C at a
    stalled input would come."""
    deadline = time.monotonic() + 60
    while True:
        try:
            writer = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            break
        except OSError as error:
            if error.errno != errno.ENXIO or process.poll() is not None:
                raise
            if time.monotonic() > deadline:
                raise AssertionError("the command never opened its input") from None
            time.sleep(0.02)
    target = os.path.realpath(fifo)
    while time.monotonic() < deadline and process.poll() is None:
        if any("pipe" in wchan for wchan in _wchans_of_readers(target, process.pid)):
            return writer
        time.sleep(0.01)
    os.close(writer)
    raise AssertionError("the command never blocked reading its input")


def _wchans_of_readers(path, group):
    """What each process of the group that holds PATH open waits in."""
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if os.getpgid(int(entry.name)) != group:
                continue
            if any(os.readlink(fd) == path for fd in (entry / "fd").iterdir()):
                yield (entry / "wchan").read_text()
        except OSError:  # the process ended meanwhile, or is not ours to look at
            continue


@pytest.mark.parametrize("jobs", ["1", "2"])
def test_ctrl_c_ends_the_command_with_status_130_and_no_traceback(folder, jobs):
    os.mkfifo("waiting.npy")
    np.save("light.npy", LIGHT)
    # A session of its own, so that the signal goes to the whole group as a
    # terminal's Ctrl-C does, worker processes included.
    process = subprocess.Popen(command("--jobs", jobs, "waiting.npy", "light.npy"), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        writer = wait_for_reader("waiting.npy", process)
        try:
            os.killpg(process.pid, signal.SIGINT)
            out, err = process.communicate(timeout=60)
        finally:
            os.close(writer)
    finally:  # a command left hanging would be reported against a later test
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
    assert (process.returncode, out, err) == (130, "", "")


def test_a_reader_that_leaves_ends_the_command_quietly(folder):
    np.save("many.npy", planted("__light__" * 2000))  # far more output than a pipe holds
    process = subprocess.Popen(command("--raw", "--json", "many.npy"), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    first = process.stdout.readline()
    process.stdout.close()
    err = process.stderr.read()
    process.wait(timeout=60)
    process.stderr.close()
    assert first == b"{\n" and err == b"" and process.returncode == 0
