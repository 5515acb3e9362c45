#!/usr/bin/env bash
# Build a wheel here, repair it into a manylinux wheel with auditwheel, install
# it into a fresh virtual environment and check it there.
set -euo pipefail

usage() {
    cat <<'USAGE'
Usage: bash tools/wheel.sh [OUTDIR]

Set up .venv (see bash tools/venv.sh --help) with the wheel tools, build a
wheel of the project (reusing the build directory of .venv's interpreter),
repair it with auditwheel into a manylinux wheel in OUTDIR (relative to the
current directory; default: dist/ in the work tree), install that wheel into
a fresh virtual environment from binary packages only, and run a smoke check
and the type-stub tests (tests/test_stubs.py) with it.
USAGE
}

source "$(dirname "${BASH_SOURCE[0]}")/path_arg.sh" "$@"

outdir=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/dist}
mkdir -p "$outdir"
outdir=$(cd "$outdir" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/venv.sh" wheel

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

echo "Building the wheel."
"$venv/bin/python" -m pip wheel --quiet --disable-pip-version-check --no-build-isolation --no-deps \
    -w "$scratch/raw" "$project_root"
echo "Repairing it with auditwheel."
if ! PATH="$venv/bin:$PATH" "$venv/bin/auditwheel" repair --wheel-dir "$scratch/repaired" "$scratch"/raw/*.whl \
    >"$scratch/repair.log" 2>&1; then
    cat "$scratch/repair.log" >&2
    exit 1
fi
wheel=$(ls "$scratch"/repaired/*.whl)
case $wheel in
*manylinux*) ;;
*)
    echo "wheel.sh: auditwheel made no manylinux wheel: $wheel" >&2
    exit 1
    ;;
esac
cp "$wheel" "$outdir/"
wheel="$outdir/$(basename "$wheel")"

echo "Installing it into a fresh virtual environment, binary packages only."
base=$("$venv/bin/python" -c 'import sys; print(sys._base_executable)')
"$base" -m venv "$scratch/check"
check="$scratch/check/bin/python"
# No compiler on the path and none allowed to run: the wheel must need none.
CC=false CXX=false "$check" -m pip install --quiet --disable-pip-version-check --only-binary=:all: \
    "$wheel" mypy pytest

echo "Smoke check."
(cd "$scratch" && "$check" - "$scratch/check" <<'PY'
import sys
from pathlib import Path

import numpy as np

import _movari_native as mn

assert Path(mn.__file__).resolve().is_relative_to(Path(sys.argv[1]).resolve()), mn.__file__
y = 10 + np.sin(2 * np.pi * np.arange(48) / 12)
r = mn.ssa_decompose(y, 12, 4, primary_period=12)
assert list(r) == ["trend", "season", "residual", "meta"] and r["meta"]["method"] == "SSA_NATIVE"
assert np.allclose(r["trend"] + r["season"] + r["residual"], y)
stubs = Path(mn.__file__).parent / "_movari_native-stubs" / "__init__.pyi"
assert stubs.is_file(), stubs
print(f"   {mn.__file__}\n   {stubs}")
PY
)
echo "Stub check."
(cd "$scratch" && "$check" -m pytest -q -p no:cacheprovider "$project_root/tests/test_stubs.py")

tag=$(basename "$wheel" .whl | cut -d- -f5)
echo "Wheel: $wheel"
echo "Platform tag: $tag; size: $(du -k "$wheel" | cut -f1) KiB ($(stat -c %s "$wheel") bytes)"
