import pathlib
import subprocess
import sys


ALLOWLIST = pathlib.Path(__file__).with_name("stubtest_allowlist.txt")


def test_stub_matches_the_module():
    run = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "ostrel", "--allowlist", str(ALLOWLIST)],
        capture_output=True,
        text=True,
        cwd=ALLOWLIST.parent.parent / "examples",  # away from the sources
    )
    assert run.returncode == 0, run.stdout + run.stderr


def test_the_native_modules_stub_matches_it():
    run = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "ostrel_spot._native", "--allowlist",
         str(ALLOWLIST.with_name("stubtest_native_allowlist.txt"))],
        capture_output=True,
        text=True,
        cwd=ALLOWLIST.parent.parent / "examples",
    )
    assert run.returncode == 0, run.stdout + run.stderr


def _stub_arguments():
    import ast

    stub = ALLOWLIST.parent.parent / "python" / "ostrel-stubs" / "__init__.pyi"
    for cls in ast.parse(stub.read_text()).body:
        if isinstance(cls, ast.ClassDef):
            for fn in cls.body:
                args = fn.args.posonlyargs + fn.args.args
                yield cls.name, fn.name, [a.arg for a in args]


def test_stub_argument_names_match_the_signatures():
    # pybind11 methods carry their signature only in the docstring, which
    # stubtest cannot read; compare the argument names with that line.
    import ostrel

    checked = 0
    for cls, method, names in _stub_arguments():
        line = getattr(getattr(ostrel, cls), method).__doc__.splitlines()[0]
        inside = line[line.index("(") + 1 : line.rindex(") ->")]
        assert [part.split(":")[0].strip() for part in inside.split(", ")] == names, line
        checked += 1
    assert checked == 4 + 19
