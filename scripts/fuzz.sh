#!/usr/bin/env bash
# Builds the libFuzzer harness over the search core (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it from the seed corpus in fuzz/corpus.
#
#   scripts/fuzz.sh --short          about a minute, as CI runs it
#   scripts/fuzz.sh --time SECONDS   a long run; new inputs are kept in build/fuzz/corpus
#   scripts/fuzz.sh --build          build only
#   scripts/fuzz.sh FILE...          replay saved inputs (a crash file, say)
#
# A failed check or a sanitizer report stops the run with a crash-* file in
# build/fuzz/. Needs Debian's clang-16 and libclang-rt-16-dev (or set CLANGXX).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build/fuzz"
clangxx=${CLANGXX:-$(command -v clang++-16 || command -v clang++ || true)}
if [ -z "$clangxx" ]; then
    echo "fuzz.sh: no clang++ found; install clang-16 and libclang-rt-16-dev" >&2
    exit 2
fi

mode=run
seconds=60
case "${1:-}" in
    --short) shift ;;
    --time) seconds=${2:?"--time needs a number of seconds"}; shift 2 ;;
    --build) mode=build; shift ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    "") ;;
    *) mode=replay ;;
esac

mkdir -p "$out"
binary="$out/build/fuzz_search"
# The harness links the same core target as the modules and the C++ tests
# (fuzz/CMakeLists.txt), built here with clang and the sanitizers.
echo "== building $binary with $("$clangxx" --version | head -1)"
cmake -S "$root/fuzz" -B "$out/build" -G Ninja -DCMAKE_CXX_COMPILER="$clangxx" >/dev/null
cmake --build "$out/build" >/dev/null
[ "$mode" = build ] && exit 0

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
if [ "$mode" = replay ]; then
    exec "$binary" "$@"
fi

# New inputs go to a working corpus, so the seeds in the repository stay as they are.
mkdir -p "$out/corpus"
cd "$out"
exec "$binary" -max_total_time="$seconds" -max_len=512 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "$out/corpus" "$root/fuzz/corpus"
