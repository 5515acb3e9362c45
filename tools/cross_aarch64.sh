#!/usr/bin/env bash
# Proof of portability: builds the numeric library (the CMake target
# movari_numeric) for aarch64 with Debian's cross compiler, with portable
# vector lanes and the library's own flags, and fails on any error or
# warning. Installs the compiler when absent.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
cxx=aarch64-linux-gnu-g++
if ! command -v "$cxx" >/dev/null; then
    apt-get install -y -qq g++-aarch64-linux-gnu >/dev/null
fi

# The library's sources and flags are those CMakeLists.txt gives movari_numeric:
# configured for aarch64 with portable lanes and without the Python module.
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$cxx" --version | head -n 1
cmake -S "$root" -B "$out" -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=aarch64 \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-Werror \
    -DMOVARI_LANES=portable -DMOVARI_PYTHON_MODULE=OFF >/dev/null
cmake --build "$out" --target movari_numeric -j "$(nproc)"
echo "aarch64: the $(find "$out" -name '*.o' | wc -l) sources of movari_numeric compiled and archived"
