#!/usr/bin/env bash
# Builds ostrel with AddressSanitizer and UndefinedBehaviorSanitizer into its own
# virtual environment and build directory, and runs the test suite against it.
# Then it feeds the sanitized module rounds of hostile input (bench/probe_memory.py).
# Extra arguments go to pytest. Python 3.11 (python3.11 or python3, or $PYTHON).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
venv="$root/.venv-sanitize"
python=${PYTHON:-$(command -v python3.11 || command -v python3)}
cxx=${CXX:-c++}

echo "== building the sanitized module for $("$python" --version) in $venv"
rm -rf "$venv"
"$python" -m venv "$venv"
"$venv/bin/python" -m pip install --quiet --upgrade pip
# pytest and mypy are installed first and plain: only the module is instrumented
# (with the [serve] extra, which mypy reads in checking the search page's code).
# Warnings are errors in this build, the two modules' own sources included.
"$venv/bin/python" -m pip install --quiet "pytest>=7,<10" "numpy>=1.23,<3" "mypy>=1.10,<3" "hypothesis>=6.100,<7" \
    "starlette==1.10.0" "uvicorn==0.54.0" "anyio==4.16.0"
"$venv/bin/python" -m pip install --quiet \
    --config-settings=cmake.define.OSTREL_SANITIZE=ON \
    --config-settings=cmake.define.OSTREL_WERROR=ON \
    --config-settings=cmake.build-type=RelWithDebInfo \
    --config-settings=build-dir="$root/build/sanitize" \
    "$root"

# The interpreter is not instrumented, so the sanitizer runtimes must be loaded
# before anything else. CPython keeps some allocations until exit on purpose,
# which the leak checker would report; leaks are the valgrind probe's business.
preload="$("$cxx" -print-file-name=libasan.so) $("$cxx" -print-file-name=libubsan.so)"
for lib in $preload; do
    if [ ! -e "$lib" ]; then
        echo "run-sanitizers.sh: $lib not found; the sanitizer runtimes come with the compiler" >&2
        exit 2
    fi
done

export LD_PRELOAD="$preload"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
cd "$root"
echo "== testing the sanitized module"
"$venv/bin/python" -m pytest -p no:cacheprovider "$@"
echo "== hostile input against the sanitized module"
# The sanitizers' own bookkeeping moves the memory figures: report, do not judge.
"$venv/bin/python" bench/probe_memory.py --searches 2000 --rounds 60 --no-check
