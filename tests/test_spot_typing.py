import pathlib
import subprocess
import sys


def test_the_package_type_checks_strictly():
    package = pathlib.Path(__file__).resolve().parent.parent / "src" / "ostrel_spot"
    run = subprocess.run([sys.executable, "-m", "mypy", "--strict", str(package)], capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
