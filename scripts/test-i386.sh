#!/usr/bin/env bash
# Builds ostrel in a Debian bookworm i386 environment and runs the test suite
# there, with Debian's own Python 3.11 (no Debian release has 3.12 for i386).
#
# The module is built twice, once under `linux32` and once without it: on a
# 64-bit kernel the plain build sees an x86_64 host while its compiler targets
# i386, and both must compile with the same flags. The tests run on the plain
# build. Extra arguments go to pytest.
#
# Needs root (debootstrap, chroot, mount) and debootstrap on the host. The bare
# environment is kept in $OSTREL_I386_CACHE (default /var/cache/ostrel-i386)
# and reused; each run works on a fresh copy of it, so nothing leaks between
# runs. Remove the cache to start from scratch.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${OSTREL_I386_CACHE:-/var/cache/ostrel-i386}
mirror=${OSTREL_DEBIAN_MIRROR:-http://deb.debian.org/debian}
packages=python3-dev,python3-numpy,python3-pytest,python3-venv,g++,cmake,ninja-build
# Pure-Python requirements, fetched by the host's pip: the environment has no
# network of its own. mypy 1.19 needs a compiled dependency, hence the cap.
# The [serve] extra is pure Python: mypy reads it in checking the search page's code.
requirements=("scikit-build-core>=0.10,<2" "pybind11>=2.13.6,<2.14" "mypy>=1.10,<1.19" "hypothesis>=6.100,<7"
    "starlette==1.10.0" "uvicorn==0.54.0" "anyio==4.16.0")
base="$cache/bookworm-i386"

fail() {
    echo "test-i386.sh: $*" >&2
    exit 1
}
[ "$(id -u)" = 0 ] || fail "needs root (debootstrap, chroot and mount)"
command -v debootstrap >/dev/null || fail "needs debootstrap (apt-get install debootstrap)"
command -v linux32 >/dev/null || fail "needs linux32 (util-linux)"

started=$SECONDS

# The bare environment, made again when the package list changes.
if [ "$(cat "$base/.ostrel-packages" 2>/dev/null)" != "$packages" ]; then
    echo "== debootstrap bookworm i386 into $base"
    mkdir -p "$cache"
    rm -rf --one-file-system "$base" "$base.partial"
    debootstrap --arch=i386 --variant=minbase --include="$packages" \
        bookworm "$base.partial" "$mirror"
    rm -f "$base.partial"/var/cache/apt/archives/*.deb  # copied on every run otherwise
    echo "$packages" >"$base.partial/.ostrel-packages"
    mv "$base.partial" "$base"
fi

work=$(mktemp -d "$cache/run.XXXXXX")
cleanup() {
    for m in proc dev; do
        # A process the tests started (a pool's worker, say) may still hold
        # the mount for a moment; past that, detach it lazily.
        for _ in 1 2 3 4 5; do
            mountpoint -q "$work/$m" || break
            umount -R "$work/$m" 2>/dev/null || sleep 1
        done
        if mountpoint -q "$work/$m"; then umount -R --lazy "$work/$m"; fi
    done
    # Never crosses into a mount that failed to come off.
    rm -rf --one-file-system "$work"
}
trap cleanup EXIT

echo "== copying the environment and the checkout into $work ($((SECONDS - started)) s so far)"
cp -a "$base/." "$work/"
mkdir -p "$work/src" "$work/wheels"
# The tracked and new files of the checkout, without builds or venvs.
(cd "$root" && git ls-files -z --cached --others --exclude-standard |
    xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
    tar --null -T - -cf -) | tar -xf - -C "$work/src"
python3 -m pip download --quiet --dest "$work/wheels" --only-binary=:all: \
    --platform any --python-version 3.11 --implementation py --abi none "${requirements[@]}"

mount --rbind /dev "$work/dev"
mount --make-rslave "$work/dev"
mount -t proc proc "$work/proc"

# Inside: Debian's pip 23 takes --config-settings (newer pip also takes -C).
inner=$(
    cat <<'EOF'
set -euo pipefail
pip_offline=(--no-index --find-links /wheels)
python3 -m venv --system-site-packages /venv
/venv/bin/pip install --quiet "${pip_offline[@]}" "$@"
for mode in linux32 plain; do
    run=(); [ "$mode" = linux32 ] && run=(linux32)
    echo "== building ($mode, uname -m: $("${run[@]}" uname -m))"
    "${run[@]}" /venv/bin/pip wheel --quiet "${pip_offline[@]}" --no-build-isolation --no-deps \
        --wheel-dir "/dist/$mode" \
        --config-settings=build-dir="/build/$mode" \
        --config-settings=cmake.define.CMAKE_EXPORT_COMPILE_COMMANDS=ON /src
done
echo "== comparing the compile commands of both builds"
/venv/bin/python - <<'PY'
import json, sys

def commands(mode):
    with open(f"/build/{mode}/compile_commands.json") as f:
        entries = json.load(f)
    return {e["file"]: e["command"].replace(f"/build/{mode}", "BUILD") for e in entries}

linux32, plain = commands("linux32"), commands("plain")
if linux32 != plain:
    for name in sorted(set(linux32) | set(plain)):
        if linux32.get(name) != plain.get(name):
            print(f"{name}:\n  linux32: {linux32.get(name)}\n  plain:   {plain.get(name)}")
    sys.exit("the builds with and without linux32 use different flags")
for name, command in sorted(plain.items()):
    if "-mfpmath=sse" not in command.split():
        sys.exit(f"{name} is compiled without -mfpmath=sse: {command}")
print(f"same flags for all {len(plain)} files, SSE arithmetic in each")
PY
wheel=(/dist/plain/*.whl)
# Debian's pytest and NumPy and the downloaded mypy and Hypothesis stand in for the test extra;
# Dask is not among them, so the test of the Dask example skips here.
/venv/bin/pip install --quiet "${pip_offline[@]}" "${wheel[0]}"
echo "== testing on $(/venv/bin/python --version) ($(/venv/bin/python -c 'import platform; print(platform.architecture()[0])'))"
cd /src
/venv/bin/python -m pytest -p no:cacheprovider "${PYTEST_ARGS[@]}"
EOF
)
# The pytest arguments travel in the environment; the positional ones are the
# requirements to install.
pytest_args=$(printf '%q ' "$@")
chroot "$work" /usr/bin/env -i HOME=/root PATH=/usr/bin:/bin LANG=C.UTF-8 \
    /bin/bash -c "PYTEST_ARGS=($pytest_args); $inner" bash "${requirements[@]}"
trap - EXIT
cleanup
echo "== i386 leg passed in $((SECONDS - started)) s"
