#!/usr/bin/env bash
# Proof of portability: compiles every source of the numeric library
# (movari_numeric in CMakeLists.txt, read from there) for aarch64 with
# Debian's cross compiler, with portable vector lanes and the library's own
# flags, and fails on any error or warning. Installs the compiler when absent.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
cxx=aarch64-linux-gnu-g++
if ! command -v "$cxx" >/dev/null; then
    apt-get install -y -qq g++-aarch64-linux-gnu >/dev/null
fi

sources=$(sed -n '/^add_library(movari_numeric/,/^)/p' CMakeLists.txt | grep -o 'src/[^ )]*\.cpp')
flags=$(sed -n 's/^set(MOVARI_NUMERIC_FLAGS \(.*\))$/\1/p' CMakeLists.txt)
standard=$(sed -n 's/^set(CMAKE_CXX_STANDARD \([0-9]*\))$/\1/p' CMakeLists.txt)
[ -n "$sources" ] && [ -n "$flags" ] && [ -n "$standard" ]

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$cxx" --version | head -n 1
for src in $sources; do
    # shellcheck disable=SC2086  # the flags are words
    "$cxx" -std=c++"$standard" -O2 $flags -Werror -DMOVARI_PORTABLE -Isrc -c "$src" -o "$out/$(basename "$src" .cpp).o"
    echo "compiled $src"
done
"${cxx%g++}ar" rcs "$out/libmovari_numeric.a" "$out"/*.o
echo "aarch64: the $(echo "$sources" | wc -w) sources of movari_numeric compiled and archived"
