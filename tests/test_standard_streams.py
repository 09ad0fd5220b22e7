"""Standard streams that fail: every command ends with one line and status 2
when it cannot write its output, quietly when its reader leaves, and names a
standard input it cannot read; never a traceback, nor an "Exception ignored"
as the interpreter exits."""

import errno
import io
import json
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from hostile import run
from spot_planting import LABELS, planted


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    here = tmp_path_factory.mktemp("streams")
    (here / "labels.txt").write_text("".join(label + "\n" for label in LABELS), encoding="utf-8")
    np.savez(here / "lines.npz", first=planted("__on__off___" * 6), second=planted("__of__"))
    np.save(here / "on.npy", planted("___on___"))
    spotted = subprocess.run([sys.executable, "-m", "ostrel_spot", "--labels", "labels.txt", "-k", "on", "-k", "of",
                              "--min-confidence", "0", "--json", "lines.npz"], cwd=here, check=True,
                             capture_output=True, text=True)
    (here / "found.json").write_text(spotted.stdout, encoding="utf-8")
    (here / "truth.json").write_text(json.dumps({"first": "on off " * 6, "second": "of"}), encoding="utf-8")
    subprocess.run([sys.executable, "-m", "ostrel_spot", "index", "index", "--labels", "labels.txt", "lines.npz"],
                   cwd=here, check=True, capture_output=True)
    return here


# Each command as it writes to standard output.
COMMANDS = {
    "spot": ["--labels", "labels.txt", "-k", "on", "lines.npz"],
    "spot --json": ["--labels", "labels.txt", "-k", "on", "--json", "lines.npz"],
    "spot --csv": ["--labels", "labels.txt", "-k", "on", "--csv", "lines.npz"],
    "evaluate": ["evaluate", "found.json", "--truth", "truth.json"],
    "evaluate --json": ["evaluate", "found.json", "--truth", "truth.json", "--json"],
    "calibrate": ["calibrate", "found.json", "--truth", "truth.json", "-o", "fitted.json"],
    "confusions": ["confusions", "--labels", "labels.txt", "lines.npz", "-o", "confusions.json"],
    "enroll": ["enroll", "--labels", "labels.txt", "-k", "on", "on.npy"],
    "search": ["search", "index", "on", "of*", "--min-confidence", "0"],
    "search --json": ["search", "index", "on", "--json"],
    "--help": ["evaluate", "--help"],
}


class FailingOutput(io.StringIO):
    """Standard output that fails with an error number once it holds ``room`` characters."""

    def __init__(self, room, number):
        super().__init__()
        self.room, self.number = room, number

    def write(self, text):
        if self.tell() + len(text) > self.room:
            raise OSError(self.number, os.strerror(self.number)) if self.number != errno.EPIPE else BrokenPipeError(
                self.number, os.strerror(self.number))
        return super().write(text)


@pytest.fixture(scope="module")
def outputs(folder):
    """Each command's status, whole output and warnings, where nothing fails."""
    here = os.getcwd()
    os.chdir(folder)
    try:
        return {name: run(arguments) for name, arguments in COMMANDS.items()}
    finally:
        os.chdir(here)


@pytest.mark.parametrize("name", COMMANDS)
@settings(max_examples=25, deadline=None, database=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(share=st.floats(0, 1.1), number=st.sampled_from([errno.EPIPE, errno.ENOSPC, errno.EIO, errno.EBADF]))
def test_output_that_fails_part_way_ends_the_command_as_promised(folder, outputs, monkeypatch, name, share, number):
    monkeypatch.chdir(folder)
    whole_status, whole, warned = outputs[name]
    room = int(share * len(whole))  # where in the output it fails, if anywhere
    status, _, err = run(COMMANDS[name], FailingOutput(room, number))
    lines = err.splitlines(keepends=True)
    if len(whole) <= room:  # it all fitted
        assert (status, err) == (whole_status, warned)
    elif number == errno.EPIPE:  # the reader left: quietly, with the status it has
        assert status == whole_status and set(lines) <= set(warned.splitlines(keepends=True))
    else:
        assert status == 2 and lines[-1] == f"ostrel-spot: cannot write standard output ({os.strerror(number)})\n"
        assert set(lines[:-1]) <= set(warned.splitlines(keepends=True))


def test_text_that_is_not_unicode_is_written_as_its_escape(folder, monkeypatch):
    monkeypatch.chdir(folder)
    Path("odd.json").write_text(json.dumps({"first": "\ud800 on", "second": "of"}), encoding="utf-8")
    strict = io.TextIOWrapper(io.BytesIO(), encoding="utf-8", errors="strict")
    status, _, err = run(["evaluate", "found.json", "--truth", "odd.json", "-k", "\ud800"], strict)
    strict.flush()
    assert (status, err) == (0, "")
    assert "\\ud800 " in strict.buffer.getvalue().decode("utf-8")  # the keyword's row of the report


# The process's own standard streams, as a shell leaves them.

def shell(command, redirect, stdin=subprocess.DEVNULL, folder=None):
    """The command run by a shell with a redirection of its standard streams."""
    line = " ".join(["exec", "\"$@\"", redirect])
    return subprocess.run(["sh", "-c", line, "sh", sys.executable, "-m", "ostrel_spot", *command], cwd=folder,
                          stdin=stdin, capture_output=True, text=True, timeout=120)


def ended(done, status, last=None):
    """The process ended with this status and, after what it warned of, this line (or none)."""
    lines = done.stderr.splitlines(keepends=True)
    warnings = lines[:-1] if last is not None else lines
    assert done.returncode == status and all(w.startswith("ostrel-spot: warning: ") for w in warnings), done.stderr
    assert last is None or lines[-1] == last + "\n", done.stderr
    return True


@pytest.mark.parametrize("name", ["spot", "evaluate", "calibrate", "confusions", "enroll", "search"])
def test_a_full_disk_is_one_line_and_status_two(folder, name):
    done = shell(COMMANDS[name], ">/dev/full", folder=folder)
    assert ended(done, 2, "ostrel-spot: cannot write standard output (No space left on device)")


@pytest.mark.parametrize("name", ["spot --json", "evaluate --json", "calibrate", "enroll"])
def test_a_reader_that_left_before_the_output_ends_the_command_quietly(folder, name):
    reader, writer = os.pipe()
    os.close(reader)  # gone before anything is written
    done = subprocess.run([sys.executable, "-m", "ostrel_spot", *COMMANDS[name]], cwd=folder, stdout=writer,
                          stderr=subprocess.PIPE, text=True, timeout=120)
    os.close(writer)
    assert ended(done, 0)


@pytest.mark.parametrize("command, redirect, line", [
    (COMMANDS["spot"], ">&-", "ostrel-spot: standard output is closed"),
    (COMMANDS["evaluate"], ">&-", "ostrel-spot: standard output is closed"),
    (["--labels", "labels.txt", "-k", "on", "--stream", "--columns", "28"], "<&-",
     "ostrel-spot: stdin: standard input is closed"),
    (["--labels", "labels.txt", "-k", "on", "--stream", "--columns", "28"], "0>written.bin",
     "ostrel-spot: stdin: cannot read (Bad file descriptor)"),
])
def test_closed_standard_streams_are_named_in_one_line(folder, command, redirect, line):
    done = shell(command, redirect, folder=folder)
    assert (done.returncode, done.stderr) == (2, line + "\n")


def test_a_closed_standard_error_keeps_the_mistake_out_of_the_output(folder):
    done = shell(["--labels", "labels.txt", "-k", "zz9", "lines.npz"], "2>&-", folder=folder)
    assert (done.returncode, done.stdout) == (2, "")
