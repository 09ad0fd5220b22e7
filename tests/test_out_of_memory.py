import gc
import itertools
import os
import subprocess
import sys
import textwrap

import pytest

import ostrel

# Runs in its own process, whose address space is capped a given number of MiB
# above what it uses once everything is loaded. Rows alternate blank and "a"
# and, with max_gap -1, every row records a hit of "a": 2,000,000 rows give
# 2,000,000 hits, about 24 MB in the core and well over 400 MB as Python dicts.
PROBE = textwrap.dedent(
    """
    import resource
    import sys

    import numpy as np

    import ostrel


    def status(field):
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) * 1024


    rows, headroom = int(sys.argv[1]), int(sys.argv[2]) << 20
    probs = np.zeros((rows, 2), np.float32)
    probs[0::2, 0] = 1.0
    probs[1::2, 1] = 1.0
    decoder = ostrel.Ostrel(["_", "a"], 0)
    decoder.add_words(["a"])
    decoder.set_max_gap(-1)
    decoder.set_min_keyword_score(0.0)
    small = decoder.search(probs[:100])
    assert len(small["a"]) == 100

    resource.setrlimit(resource.RLIMIT_AS, (status("VmSize") + headroom, resource.RLIM_INFINITY))
    blocks, resident = [], []
    for attempt in range(2):
        try:
            decoder.search(probs)
        except MemoryError:
            pass
        else:
            sys.exit("the search fitted in the limit")
        blocks.append(sys.getallocatedblocks())
        resident.append(status("VmRSS"))
    # A half-built result left behind would hold up to a million objects and
    # many megabytes; a second failure must find the first one's memory freed.
    assert blocks[1] - blocks[0] < 1000, blocks
    assert resident[1] - resident[0] < 8 << 20, resident
    assert decoder.search(probs[:100]) == small
    print("MemoryError")
    """
)


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/status")
# AddressSanitizer's allocator aborts when the limit is reached, and its
# quarantine holds freed blocks, so under it the limit would test the sanitizer.
@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="runs under AddressSanitizer")
@pytest.mark.parametrize(
    "headroom_mib",
    [
        pytest.param(16, id="short-of-the-search-buffers"),
        pytest.param(200, id="short-of-the-python-result"),
    ],
)
def test_running_out_of_address_space_raises_memory_error_and_frees_everything(headroom_mib):
    # One BLAS thread: idle threads' stacks and arenas would eat the headroom.
    # A fixed mmap threshold makes glibc give every large block back when it
    # is freed, so resident memory shows what is still held.
    env = dict(
        os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1", MALLOC_MMAP_THRESHOLD_="131072"
    )
    run = subprocess.run(
        [sys.executable, "-c", PROBE, "2000000", str(headroom_mib)],
        capture_output=True,
        text=True,
        env=env,
    )
    assert (run.returncode, run.stdout) == (0, "MemoryError\n"), run.stderr


def test_each_failed_python_allocation_raises_memory_error_and_leaks_nothing():
    # CPython's own test helpers fail one chosen allocation of the Python
    # allocators, while the C++ heap keeps working: pybind11's wrappers would
    # then manage to raise RuntimeError("Could not allocate dict object!").
    capi = pytest.importorskip("_testcapi")
    np = pytest.importorskip("numpy")
    probs = np.array(
        [[0.1, 0.8, 0.1], [0.9, 0.05, 0.05], [0.1, 0.1, 0.8], [0.1, 0.8, 0.1], [0.1, 0.1, 0.8]],
        np.float32,
    )
    decoder = ostrel.Ostrel(["_", "a", "b"], 0)
    decoder.add_words(["a", "ab", "b", "ba"])
    decoder.set_max_gap(-1)
    expected = decoder.search(probs)
    assert sorted(expected) == ["a", "ab", "b", "ba"]

    def search_failing_at(n):
        capi.set_nomemory(n, n + 1)
        try:
            decoder.search(probs)
        except BaseException as e:  # whatever it is, it is checked below
            # Only allocation n fails, so describing the error can allocate.
            return type(e), str(e)
        finally:
            capi.remove_mem_hooks()
        return None

    def allocations():
        # The number made by one search: the first n whose failure it survives.
        for n in itertools.count():
            outcome = search_failing_at(n)
            if outcome is None:
                return n
            assert outcome[0] is MemoryError, (n, outcome)

    # With no hit, the one allocation of the result is its dict: those before
    # it (the bound method, the argument's conversion) are pybind11's and
    # NumPy's, and under Python 3.12 one of them leaves an object behind when
    # it fails. The leak check covers the result's own.
    least_score = decoder.get_min_keyword_score()
    decoder.set_min_keyword_score(2.0)
    first_of_result = allocations() - 1
    decoder.set_min_keyword_score(least_score)
    assert decoder.search(probs) == expected

    last = allocations()
    assert last - first_of_result > len(expected)  # each keyword's string and list can fail
    for n in range(first_of_result, last):
        # Free lists fill on the first failures; after that, failing the same
        # allocation again must leave no object behind.
        search_failing_at(n)
        gc.collect()
        before = sys.getallocatedblocks()
        for _ in range(3):
            search_failing_at(n)
        gc.collect()
        assert sys.getallocatedblocks() - before < 3, n
    assert decoder.search(probs) == expected
