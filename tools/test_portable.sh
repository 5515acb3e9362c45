#!/usr/bin/env bash
# The second configuration: the module built with portable vector lanes
# (MOVARI_PORTABLE=ON) in build/portable, installed into build/portable-site,
# and the whole test suite run against it. The run fails unless that build is
# the module loaded, and unless its outputs have the same bits as those of the
# default build installed in .venv (tools/lane_outputs.py under both).
# Needs the .venv that tools/test.sh sets up, build requirements included.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
python="$root/.venv/bin/python"
site="$root/build/portable-site"

rm -rf "$site"
"$python" -m pip install --quiet --disable-pip-version-check --no-deps --no-build-isolation --target "$site" \
    -C build-dir=build/portable -C cmake.define.MOVARI_PORTABLE=ON .
grep -q '^MOVARI_PORTABLE:BOOL=ON$' build/portable/CMakeCache.txt

"$python" tools/lane_outputs.py > build/lane_outputs_default.txt
PYTHONPATH="$site" "$python" tools/lane_outputs.py > build/lane_outputs_portable.txt
diff build/lane_outputs_default.txt build/lane_outputs_portable.txt
echo "Portable lanes: $(wc -l < build/lane_outputs_portable.txt) output digests equal to the default build's"

# The module is imported before pytest starts, so the tests can only see this one.
PYTHONPATH="$site" exec "$python" -c '
import sys
import pytest
import _movari_native
site = sys.argv[1]
if not _movari_native.__file__.startswith(site + "/"):
    sys.exit(f"expected the portable build from {site}, loaded {_movari_native.__file__}")
print("Testing", _movari_native.__file__)
sys.exit(pytest.main(sys.argv[2:]))
' "$site" "$@"
