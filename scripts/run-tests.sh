#!/usr/bin/env bash
# Builds ostrel for CPython 3.11 and 3.12, each in a fresh virtual environment,
# and runs the test suite on each. Extra arguments go to pytest. First, the
# native tests of the core: every vector path this processor runs against the
# plain one, the search fed as a stream against the whole-matrix search, and
# rivals weighed by classes against pair by pair.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
versions=(3.11 3.12)

# An interpreter for version $1: on PATH, else a pyenv install (whose shim on
# PATH may refuse to run a version that is not selected).
find_python() {
    local v=$1 candidate
    for candidate in "$(command -v "python$v" || true)" \
        "$(pyenv root 2>/dev/null)"/versions/"$v".*/bin/"python$v"; do
        if [ -x "$candidate" ] && "$candidate" -c '' >/dev/null 2>&1; then
            echo "$candidate"
            return
        fi
    done
    echo "no interpreter for Python $v found" >&2
    exit 1
}

echo "== native tests of the core (warnings are errors)"
cmake -S "$root/tests/cpp" -B "$root/build/cpp-tests" -DOSTREL_WERROR=ON >/dev/null
cmake --build "$root/build/cpp-tests" >/dev/null
"$root/build/cpp-tests/test_kernels"
"$root/build/cpp-tests/test_stream"
"$root/build/cpp-tests/test_rivals"

declare -A module_of
for v in "${versions[@]}"; do
    python=$(find_python "$v")
    venv="$root/.venv-test-$v"
    echo "== building for $("$python" --version) in $venv"
    rm -rf "$venv"
    "$python" -m venv "$venv"
    "$venv/bin/python" -m pip install --quiet --upgrade pip
    "$venv/bin/python" -m pip install --quiet "$root[test]"
    module_of[$v]=$(cd / && "$venv/bin/python" -c 'import ostrel; print(ostrel.__file__)')
done

status=0
for v in "${versions[@]}"; do
    # Each run also gets the other interpreter's build, to check it is refused.
    for other in "${versions[@]}"; do
        [ "$other" != "$v" ] && break
    done
    # The checks that build the module once more run on the first interpreter only.
    checks=$([ "$v" = "${versions[0]}" ] && echo 1 || true)
    echo "== testing on Python $v"
    (cd "$root" && OSTREL_OTHER_BUILD="${module_of[$other]}" OSTREL_OTHER_VERSION="$other" \
        OSTREL_BUILD_CHECKS="$checks" "$root/.venv-test-$v/bin/python" -m pytest "$@") || status=1
done
exit $status
