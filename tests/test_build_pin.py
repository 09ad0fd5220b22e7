"""The build takes the pybind11 it pins, whatever else the environment holds:
pybind11 3.x renders other signatures and converts sets to lists, which would
change the module's surface."""

import os
import subprocess
import sys
import venv

import pytest

import ostrel

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NEWER = "pybind11==3.1.0"

SURFACE = """
import json, ostrel
try:
    import pybind11
    version = pybind11.__version__
except ImportError:  # the environment the tests run in needs none
    version = None
docs = {f"{cls}.{name}": getattr(getattr(ostrel, cls), name).__doc__
        for cls in ("Trie", "Ostrel") for name in dir(getattr(ostrel, cls)) if not name.startswith("__")}
docs["Ostrel.__init__"] = ostrel.Ostrel.__init__.__doc__
try:
    ostrel.Ostrel({"b", "a"}, 0)
    takes_a_set = True
except TypeError:
    takes_a_set = False
print(json.dumps({"pybind11": version, "docs": docs, "takes_a_set": takes_a_set}))
"""


def _surface(python):
    run = subprocess.run([python, "-c", SURFACE], capture_output=True, text=True, cwd=os.path.join(ROOT, "examples"))
    assert run.returncode == 0, run.stderr
    import json

    return json.loads(run.stdout.splitlines()[-1])


@pytest.mark.skipif(not os.environ.get("OSTREL_BUILD_CHECKS"),
                    reason="builds the module once more: run through scripts/run-tests.sh")
def test_a_newer_pybind11_in_the_environment_leaves_the_modules_surface_as_it_is(tmp_path):
    env = tmp_path / "env"
    venv.create(env, with_pip=True)
    python = str(env / "bin" / "python")
    pip = [python, "-m", "pip", "install", "--quiet"]
    subprocess.run([*pip, NEWER, "numpy"], check=True)
    built = subprocess.run([*pip, f"--config-settings=build-dir={tmp_path / 'build'}", ROOT],
                           capture_output=True, text=True)
    assert built.returncode == 0, built.stdout + built.stderr
    there = _surface(python)
    assert there["pybind11"] == NEWER.split("==")[1]  # the newer release is what the environment imports
    here = _surface(sys.executable)
    assert there["docs"] == here["docs"] and not there["takes_a_set"]
    assert "numpy.ndarray[numpy.float32]" in there["docs"]["Ostrel.search"]
    assert ostrel.Ostrel.search.__doc__ == here["docs"]["Ostrel.search"]
