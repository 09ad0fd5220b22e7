"""Ctrl-C stops spot() and a stream's feed part way, though the native work
runs without the interpreter lock."""

import json
import signal
import subprocess
import sys
import textwrap

import pytest

# Runs in its own process, which a helper process signals 0.2 s into a long
# spot() or feed. Rows alternate blank and "a", so every row is a run; the
# first rows decide what the stream holds, so that the long feed is checked
# (a short while) and then searched (a long one) in one call.
CHILD = textwrap.dedent(
    """
    import json, os, subprocess, sys, time

    import numpy as np

    from ostrel_spot import SpotError, Spotter

    what, rows = sys.argv[1], int(sys.argv[2])
    labels = ["_", "a"] + [f"<{k}>" for k in range(62)]
    probs = np.zeros((rows, len(labels)), np.float32)
    probs[0::2, 0] = 1.0
    probs[1::2, 1] = 1.0
    spotter = Spotter(labels, 0, ["a"], min_confidence=0.0)
    start = time.monotonic()
    spotter.spot(probs[: rows // 20])
    whole = (time.monotonic() - start) * 20  # about how long the whole would take
    stream = spotter.stream()
    stream.feed(probs[:2])
    sender = subprocess.Popen(["sh", "-c", f"sleep 0.2 && kill -INT {os.getpid()}"])
    start = time.monotonic()
    try:
        stream.feed(probs[2:]) if what == "feed" else spotter.spot(probs)
        raised = None
    except BaseException as e:
        raised = type(e).__name__
    took = time.monotonic() - start
    sender.wait()
    try:
        stream.feed(probs[:4])
        after = "fed"
    except SpotError as e:
        after = str(e)
    print(json.dumps({"raised": raised, "took": took, "whole": whole, "after": after,
                      "again": len(spotter.spot(probs[:1001]))}))
    """
)


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX signals")
@pytest.mark.parametrize("what", ["spot", "feed"])
def test_ctrl_c_stops_a_long_spot_or_feed(what):
    run = subprocess.run([sys.executable, "-c", CHILD, what, "2000000"], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    out = json.loads(run.stdout)
    assert out["raised"] == "KeyboardInterrupt"
    assert out["took"] < out["whole"] / 2, out  # stopped soon after the signal, well before the end
    assert out["again"] > 0  # the spotter goes on as before
    if what == "feed":  # part of the rows went in: that stream cannot go on
        assert out["after"] == "stream: the stream was stopped part way through a feed; start a new one"
    else:
        assert out["after"] == "fed"
