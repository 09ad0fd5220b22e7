import json
import signal
import subprocess
import sys
import textwrap

import pytest

# Runs in its own process, which a helper process signals 0.2 s into a long
# search. Rows alternate blank and "a", so every row is a pooled frame.
CHILD = textwrap.dedent(
    """
    import json, os, signal, subprocess, sys, time

    import numpy as np

    import ostrel

    signum, handler, rows = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    ran = []


    def record(signum, frame):
        ran.append(time.monotonic())
        if handler == "raises":
            raise LookupError("from the handler")


    if handler != "default":
        signal.signal(signum, record)


    def make_decoder():
        decoder = ostrel.Ostrel(["_", "a"], 0)
        decoder.add_words(["a"])
        return decoder


    probs = np.zeros((rows, 2), np.float32)
    probs[0::2, 0] = 1.0
    probs[1::2, 1] = 1.0
    head = probs[:1001]
    decoder = make_decoder()
    start = time.monotonic()
    uninterrupted = decoder.search(probs[: rows // 10])
    whole = (time.monotonic() - start) * 10  # about how long the search takes
    if handler == "returns":
        uninterrupted = decoder.search(probs)

    sender = subprocess.Popen(
        ["sh", "-c", f"sleep 0.2 && kill -{signum} {os.getpid()}"]
    )
    start = time.monotonic()
    try:
        result = decoder.search(probs)
        raised = None
    except BaseException as e:
        raised = type(e).__name__
        result = None
    took = time.monotonic() - start
    sender.wait()
    print(json.dumps({
        "raised": raised,
        "took": took,
        "whole": whole,
        "handled_after": ran[0] - start if ran else None,
        "same_result": result == uninterrupted if result is not None else None,
        "next_search_as_fresh": decoder.search(head) == make_decoder().search(head),
    }))
    """
)


def _run(signum, handler, rows):
    run = subprocess.run(
        [sys.executable, "-c", CHILD, str(int(signum)), handler, str(rows)],
        capture_output=True,
        text=True,
    )
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout)


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX signals")
@pytest.mark.parametrize(
    "signum, handler, raised",
    [
        (signal.SIGINT, "default", "KeyboardInterrupt"),  # Ctrl-C
        (signal.SIGUSR1, "raises", "LookupError"),
    ],
)
def test_signal_stops_a_long_search_with_the_handlers_exception(signum, handler, raised):
    # 6,000,000 frames: a few seconds of searching.
    out = _run(signum, handler, 6_000_000)
    assert out["raised"] == raised
    # The signal came 0.2 s in; the search stops soon after, well before its end.
    assert out["took"] < out["whole"] / 2, out
    assert out["next_search_as_fresh"]


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX signals")
def test_signal_whose_handler_returns_lets_the_search_finish():
    out = _run(signal.SIGUSR1, "returns", 4_000_000)
    assert out["raised"] is None
    # Handled mid-search, not once the search had returned.
    assert out["handled_after"] < out["whole"] / 2, out
    assert out["same_result"]
    assert out["next_search_as_fresh"]
