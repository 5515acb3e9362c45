#!/usr/bin/env bash
# Set up .venv, build and install the module, run the whole test suite.
set -euo pipefail

usage() {
    cat <<'USAGE'
Usage: bash tools/test.sh [PYTEST ARGS...]

Set up .venv (see bash tools/venv.sh --help), build and install the project
with its test dependencies, and run pytest on the test suite. Arguments go to
pytest (bash tools/test.sh -q -k ssa; the fast tier: bash tools/test.sh -m
"not slow"); test files and directories are taken relative to the current
directory. pytest's own options: .venv/bin/python -m pytest --help.
USAGE
}

case "${1:-}" in
-h | --help)
    usage
    exit 0
    ;;
esac

caller_dir=$PWD
source "$(dirname "${BASH_SOURCE[0]}")/venv.sh" test

# pytest runs from the project root, where its settings and test paths are;
# arguments naming files or directories from the caller's directory (with an
# optional ::test suffix) are made absolute first. The values of -k and -m are
# expressions, never paths.
args=()
expression_next=false
for arg in "$@"; do
    if ! $expression_next && [[ $arg != -* ]] && [ -e "$caller_dir/${arg%%::*}" ]; then
        case $arg in
        /*) ;;
        *) arg="$caller_dir/$arg" ;;
        esac
    fi
    case $arg in
    -k | -m) expression_next=true ;;
    *) expression_next=false ;;
    esac
    args+=("$arg")
done
cd "$project_root"
exec "$venv/bin/python" -m pytest "${args[@]}"
