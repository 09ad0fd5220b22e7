"""Ctrl-C at any moment of the command: while the package, NumPy and the
native modules import, and while a large JSON file is read."""

import json
import signal
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

pytestmark = pytest.mark.skipif(sys.platform == "win32", reason="POSIX signals")

# Runs the installed command, or python -m ostrel_spot, with Ctrl-C sent the
# moment the named module starts to import: a finder ahead of every other
# raises SIGINT when asked for it. (NumPy's extension imports "datetime"
# as it initialises: Ctrl-C there makes NumPy's own ImportError.) With
# "in a callback", the signal comes in a weak reference's callback, where
# Python drops the KeyboardInterrupt.
CHILD = textwrap.dedent(
    """
    import importlib.abc, runpy, signal, sys, weakref

    entry, wanted, where, arguments = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]


    class CtrlC(importlib.abc.MetaPathFinder):
        def find_spec(self, name, path, target=None):
            if name == wanted or name.endswith("." + wanted):
                sys.meta_path.remove(self)
                if where == "in a callback":
                    held = CtrlC()
                    reference = weakref.ref(held, lambda _: signal.raise_signal(signal.SIGINT))
                    del held  # the callback runs, and Python drops what it raises
                    assert reference() is None
                else:
                    signal.raise_signal(signal.SIGINT)
            return None


    sys.meta_path.insert(0, CtrlC())
    sys.argv = [entry, *arguments]
    if entry == "-m":
        runpy.run_module("ostrel_spot", run_name="__main__", alter_sys=True)
    else:
        runpy.run_path(entry, run_name="__main__")
    """
)
COMMAND = Path(sys.executable).with_name("ostrel-spot")


@pytest.mark.parametrize("module, where", [
    ("ostrel_spot.cli.common", "as it imports"), ("numpy", "as it imports"), ("_multiarray_umath", "as it imports"),
    ("datetime", "as it imports"), ("ostrel_spot._native", "as it imports"), ("ostrel_spot.cli.evaluate", "as it imports"),
    ("numpy", "in a callback"),
])
@pytest.mark.parametrize("entry", ["-m", str(COMMAND)])
def test_ctrl_c_while_the_package_imports_is_status_130_without_a_traceback(tmp_path, entry, module, where):
    done = subprocess.run([sys.executable, "-c", CHILD, entry, module, where, "evaluate", "found.json", "--truth",
                           "t.json"], cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stderr) == (130, "")


# Reads a JSON file that the parser takes a while over, Ctrl-C coming a
# tenth of the way in; prints how long the whole took and how long it ran.
READER = textwrap.dedent(
    """
    import json, os, subprocess, sys, time

    from ostrel_spot.text_file import read_json

    start = time.monotonic()
    read_json(sys.argv[1])
    whole = time.monotonic() - start
    sender = subprocess.Popen(["sh", "-c", f"sleep {whole / 10} && kill -INT {os.getpid()}"])
    start = time.monotonic()
    try:
        read_json(sys.argv[1])
        raised = None
    except KeyboardInterrupt:
        raised = "KeyboardInterrupt"
    print(json.dumps({"whole": whole, "took": time.monotonic() - start, "raised": raised}))
    sender.wait()
    """
)


def test_ctrl_c_stops_the_reading_of_a_large_json_file_at_once(tmp_path):
    detection = {"keyword": "on", "spelling": ["o", "n"], "start_row": 2, "end_row": 4, "confidence": 0.5}
    inputs = [{"name": f"input {k}", "detections": [detection] * 4} for k in range(60_000)]
    (tmp_path / "large.json").write_text(json.dumps({"inputs": inputs}), encoding="utf-8")
    done = subprocess.run([sys.executable, "-c", READER, "large.json"], cwd=tmp_path, capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    out = json.loads(done.stdout)
    assert out["raised"] == "KeyboardInterrupt"
    assert out["took"] < out["whole"] / 2, out  # stopped soon after the signal, well before the end
