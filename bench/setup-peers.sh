#!/usr/bin/env bash
# Makes the benchmark environment .venv-bench in the repository root: ostrel built
# from this checkout, the peer decoders and matplotlib at the versions pinned in
# bench/requirements-peers.txt. Give another interpreter as $PYTHON (default python3).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
venv="$root/.venv-bench"
"${PYTHON:-python3}" -m venv "$venv"
"$venv/bin/python" -m pip install --quiet --upgrade pip
"$venv/bin/python" -m pip install --quiet -r "$root/bench/requirements-peers.txt"
"$venv/bin/python" -m pip install --quiet "$root"
echo "benchmark environment ready: $venv/bin/python"
