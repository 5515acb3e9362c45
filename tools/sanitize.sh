#!/usr/bin/env bash
# Build the module with AddressSanitizer and UndefinedBehaviorSanitizer and run
# the whole test suite, property tests included, against that build.
#
# Usage: bash tools/sanitize.sh [PYTEST_ARGS...]
#
# The sanitized build lives apart from the default one: CMake builds in
# build/sanitize and the module is installed into build/sanitize-site, which
# goes first on PYTHONPATH (also for the suite's child interpreters). The
# interpreter is .venv's, as set up by tools/test.sh (this script sets it up
# the same way when it is missing); the build requirements are installed into
# .venv when they are not there, and the build runs without isolation.
#
# No report is recovered from: the first one ends the process that hit it,
# and any report fails the run, whatever pytest said. Reports go to the
# output, which is kept in build/sanitize/pytest.log; AddressSanitizer also
# writes its own under build/sanitize/reports, where those of child processes
# whose output a test captures are kept too. Leak detection is off (the
# interpreter keeps its objects at exit) and a failed allocation returns null,
# so that a huge request still ends in MemoryError as in the default build.
#
# The marker `allocation_failure` leaves tests out: the sanitizer's operator
# new ends the process on a request it cannot serve instead of throwing
# std::bad_alloc, so a test that expects MemoryError from the C++ allocator
# cannot pass under it (NumPy's allocations still fail softly). The tests
# marked `misaligned` run too: arrays whose data is not aligned to their
# element type must give no report.
#
# Time, measured: on 16 cores about 50 s to build and 100 s to run the suite;
# on 2 cores about 160 s to build and the same 90 to 100 s to run (the suite
# is single-threaded), some 4 to 5 minutes in all. A second run rebuilds only
# what changed. The build is optimised (-O1) for a shorter compile, with line
# tables for the reports.
set -euo pipefail

if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
    sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}"
    exit 0
fi
select_tests=(-m "not allocation_failure")

project_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$project_root"
if [ ! -x .venv/bin/python ]; then
    source tools/venv.sh test
fi
py="$project_root/.venv/bin/python"

build_dir="$project_root/build/sanitize"
site="$project_root/build/sanitize-site"
reports="$build_dir/reports"
cxx=${CXX:-g++}
# The interpreter is not instrumented, so the runtime is preloaded, and with it
# the C++ runtime: its exception entry points are wrapped when the sanitizer
# starts, before the extension would load them.
preload=()
for runtime in libasan.so libstdc++.so; do
    preload+=("$("$cxx" -print-file-name="$runtime")")
    if [ ! -e "${preload[-1]}" ]; then
        echo "sanitize: $cxx has no $runtime" >&2
        exit 1
    fi
done

if ! "$py" -c 'import scikit_build_core, pybind11, cmake, ninja' >/dev/null 2>&1; then
    echo "Installing the build requirements into .venv"
    mapfile -t requires < <("$py" -c '
import tomllib
with open("pyproject.toml", "rb") as f:
    print("\n".join(tomllib.load(f)["build-system"]["requires"]))')
    "$py" -m pip install --quiet --disable-pip-version-check "${requires[@]}" cmake ninja
fi

sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all"
start=$SECONDS
echo "Building the sanitized module in build/sanitize"
"$py" -m pip install --quiet --disable-pip-version-check --no-deps --no-build-isolation --upgrade \
    --target "$site" \
    -C build-dir="$build_dir" \
    -C cmake.build-type=RelWithDebInfo \
    -C cmake.define.CMAKE_CXX_COMPILER="$cxx" \
    -C cmake.define.CMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF \
    -C "cmake.define.CMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
    -C "cmake.define.CMAKE_CXX_FLAGS=$sanitizers -fno-omit-frame-pointer -ffp-contract=off" \
    -C "cmake.define.CMAKE_MODULE_LINKER_FLAGS=$sanitizers" \
    .
built=$SECONDS

rm -rf "$reports"
mkdir -p "$reports"
export PYTHONPATH="$site${PYTHONPATH:+:$PYTHONPATH}"
export LD_PRELOAD="${preload[0]}:${preload[1]}${LD_PRELOAD:+:$LD_PRELOAD}"
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# Python objects from malloc too, so that the sanitizer sees every allocation.
export PYTHONMALLOC=malloc

# The module the suite imports must be the instrumented one, under both runtimes.
"$py" - "$site" <<'EOF'
import subprocess, sys
import _movari_native as native

site = sys.argv[1]
assert native.__file__.startswith(site + "/"), f"not the sanitized build: {native.__file__}"
undefined = subprocess.run(["nm", "-D", "--undefined-only", native.__file__],
                           capture_output=True, text=True, check=True).stdout
assert "__asan_report_load8" in undefined and "__ubsan_handle_type_mismatch" in undefined, "not instrumented"
with open("/proc/self/maps") as maps:
    loaded = maps.read()
assert "libasan" in loaded and "libubsan" in loaded, "sanitizer runtimes not loaded"
print(f"Sanitized module: {native.__file__}")
EOF

# pytest captures Python's streams only, so that a report written to the
# process's own stderr reaches the log even when it ends the process.
set +e
"$py" -c '
import sys
import _movari_native, pytest
assert _movari_native.__file__.startswith(sys.argv[1] + "/")
sys.exit(pytest.main(sys.argv[2:]))' "$site" --capture=sys "${select_tests[@]}" "$@" 2>&1 | tee "$build_dir/pytest.log"
status=${PIPESTATUS[0]}
set -e
ran=$SECONDS

if compgen -G "$reports/*" >/dev/null; then
    for report in "$reports"/*; do
        echo "==== $report"
        cat "$report"
    done
fi
# Warnings (a failed allocation returning null) are shown; errors fail the run.
if grep -q -e "ERROR: AddressSanitizer" -e "runtime error:" -e "^SUMMARY: " "$build_dir/pytest.log" "$reports"/* 2>/dev/null; then
    echo "sanitize: the sanitizers reported errors (above)" >&2
    status=1
fi
echo "sanitize: build $((built - start)) s, test run $((ran - built)) s"
exit "$status"
