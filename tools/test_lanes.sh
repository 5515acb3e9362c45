#!/usr/bin/env bash
# Another lane width: the module built with MOVARI_LANES=WIDTH (portable,
# sse2 or avx2) in build/lanes-WIDTH, installed into build/lanes-WIDTH-site,
# and the whole test suite run against it. The run fails unless that build is
# the module loaded, unless AVX2 instructions stay in the AVX2 unit's own
# functions (tools/avx2_confined.py), and unless its outputs have the same
# bits as those of the default build installed in .venv (tools/lane_outputs.py
# under both). avx2 is skipped, saying so, on a processor without AVX2.
# Needs the .venv that tools/test.sh sets up, build requirements included.
set -euo pipefail
usage="Usage: bash tools/test_lanes.sh portable|sse2|avx2 [PYTEST ARGS...]"
case "${1:-}" in
portable | sse2 | avx2) lanes=$1 ;;
-h | --help)
    echo "$usage"
    exit 0
    ;;
*)
    echo "$usage" >&2
    exit 2
    ;;
esac
shift
if [ "$lanes" = avx2 ] && ! grep -qw avx2 /proc/cpuinfo; then
    echo "AVX2 lanes: skipped, this processor has no AVX2"
    exit 0
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
python="$root/.venv/bin/python"
build="build/lanes-$lanes"
site="$root/$build-site"

rm -rf "$site"
"$python" -m pip install --quiet --disable-pip-version-check --no-deps --no-build-isolation --target "$site" \
    -C build-dir="$build" -C cmake.define.MOVARI_LANES="$lanes" .
grep -q "^MOVARI_LANES:STRING=$lanes\$" "$build/CMakeCache.txt"
"$python" tools/avx2_confined.py "$build"

"$python" tools/lane_outputs.py > build/lane_outputs_default.txt
PYTHONPATH="$site" "$python" tools/lane_outputs.py > "build/lane_outputs_$lanes.txt"
diff build/lane_outputs_default.txt "build/lane_outputs_$lanes.txt"
echo "Lanes $lanes: $(wc -l < "build/lane_outputs_$lanes.txt") output digests equal to the default build's"

# The module is imported before pytest starts, so the tests can only see this one.
PYTHONPATH="$site" exec "$python" -c '
import sys
import pytest
import _movari_native
site = sys.argv[1]
if not _movari_native.__file__.startswith(site + "/"):
    sys.exit(f"expected the build from {site}, loaded {_movari_native.__file__}")
print("Testing", _movari_native.__file__)
sys.exit(pytest.main(sys.argv[2:]))
' "$site" "$@"
