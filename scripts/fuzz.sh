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
binary="$out/fuzz_search"
flags=(-std=c++17 -O1 -g -ffp-contract=off -fno-omit-frame-pointer
       -fsanitize=address,undefined -fno-sanitize-recover=undefined
       -I"$root/core")
sources=("$root"/fuzz/fuzz_search.cpp "$root"/core/*.cpp)

# The instruction set a row kernel file is written for, as the build gives it.
isa_flag() {
    case "$(basename "$1")" in
        row_kernels_sse2.cpp) echo -msse2 ;;
        row_kernels_avx2.cpp) echo -mavx2 ;;
        row_kernels_avx512.cpp) echo -mavx512f ;;
    esac
}

# Rebuild only when a source is newer than the binary.
if [ ! -x "$binary" ] || [ -n "$(find "${sources[@]}" "$root"/core/*.h -newer "$binary")" ]; then
    echo "== building $binary with $("$clangxx" --version | head -1)"
    objects=()
    for source in "${sources[@]}"; do
        object="$out/$(basename "$source" .cpp).o"
        # shellcheck disable=SC2046  # no flag, or one word
        "$clangxx" "${flags[@]}" -fsanitize=fuzzer-no-link $(isa_flag "$source") \
            -c "$source" -o "$object"
        objects+=("$object")
    done
    "$clangxx" "${flags[@]}" -fsanitize=fuzzer "${objects[@]}" -o "$binary"
fi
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
