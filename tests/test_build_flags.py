"""The core's float arithmetic on 32-bit x86: the flags the build picks and the
compile-time guard against x87 arithmetic. Both compile real core sources with
-m32, so they need a C++ compiler with 32-bit support and CMake."""

import json
import pathlib
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
# A numeric source; it includes the guard through the matrix view.
SOURCE = ROOT / "core" / "frame_selector.cpp"
GUARD_MESSAGE = "32-bit x86 float arithmetic must use SSE2; compile with -msse2 -mfpmath=sse"


def _works(command):
    try:
        return subprocess.run(command, capture_output=True).returncode == 0
    except OSError:
        return False


@pytest.fixture(scope="module")
def compiler(tmp_path_factory):
    cxx = shutil.which("c++") or shutil.which("g++")
    if cxx is None:
        pytest.skip("no C++ compiler")
    probe = tmp_path_factory.mktemp("m32") / "probe.cpp"
    probe.write_text("#include <vector>\n#ifndef __i386__\n#error\n#endif\nint f() { return 0; }\n")
    if not _works([cxx, "-m32", "-std=c++17", "-c", str(probe), "-o", str(probe) + ".o"]):
        pytest.skip("the compiler cannot build 32-bit x86 code (g++-multilib)")
    return cxx


def _compile(compiler, flags):
    return subprocess.run(
        [compiler, "-std=c++17", *flags, "-I", str(ROOT / "core"), "-fsyntax-only", str(SOURCE)],
        capture_output=True,
        text=True,
    )


@pytest.mark.parametrize(
    "flags, refused",
    [
        (["-m32"], True),
        (["-m32", "-msse2"], True),  # SSE2 there, but float math still on x87
        (["-m32", "-mfpmath=sse"], True),  # no SSE2 to do it with
        (["-m32", "-msse2", "-mfpmath=387"], True),
        (["-m32", "-msse2", "-mfpmath=sse"], False),
    ],
)
def test_guard_refuses_x87_arithmetic(compiler, flags, refused):
    run = _compile(compiler, flags)
    if refused:
        assert run.returncode != 0 and GUARD_MESSAGE in run.stderr, run.stderr
    else:
        assert run.returncode == 0, run.stderr


PROJECT = """\
cmake_minimum_required(VERSION 3.18)
project(flags_probe LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 17)
include({root}/cmake/sse_math.cmake)
add_library(probe OBJECT {source})
target_include_directories(probe PRIVATE {root}/core)
ostrel_use_sse_math(probe)
"""


@pytest.fixture(scope="module")
def cmake():
    found = shutil.which("cmake")
    if found is None or not _works([found, "--version"]):
        pytest.skip("no CMake")
    return found


# Under linux32 the host looks like a 32-bit machine; without it, a 32-bit
# build on a 64-bit kernel sees an x86_64 host. Only the target may count.
@pytest.mark.parametrize("launcher", [[], ["linux32"]], ids=["64-bit-host", "linux32"])
def test_32_bit_target_gets_sse_arithmetic_whatever_the_host(compiler, cmake, launcher, tmp_path):
    if launcher and shutil.which(launcher[0]) is None:
        pytest.skip(f"no {launcher[0]}")
    (tmp_path / "CMakeLists.txt").write_text(PROJECT.format(root=ROOT.as_posix(), source=SOURCE.as_posix()))
    build = tmp_path / "build"
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    configure = subprocess.run(
        [*launcher, cmake, "-S", str(tmp_path), "-B", str(build), *generator,
         f"-DCMAKE_CXX_COMPILER={compiler}", "-DCMAKE_CXX_FLAGS=-m32",
         "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"],
        capture_output=True,
        text=True,
    )
    assert configure.returncode == 0, configure.stdout + configure.stderr
    (entry,) = json.loads((build / "compile_commands.json").read_text())
    assert {"-msse2", "-mfpmath=sse"} <= set(entry["command"].split()), entry["command"]
    built = subprocess.run([*launcher, cmake, "--build", str(build)], capture_output=True, text=True)
    assert built.returncode == 0, built.stdout + built.stderr
