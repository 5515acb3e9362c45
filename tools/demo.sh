#!/usr/bin/env bash
# Set up .venv, build and install the module, decompose the bundled series.
set -euo pipefail

usage() {
    cat <<'USAGE'
Usage: bash tools/demo.sh [OUTDIR]

Set up .venv (see bash tools/venv.sh --help), build and install the project
with the demo's dependencies, decompose the bundled series with every function
and write one PNG plot per method to OUTDIR (relative to the current
directory; default: out/ in the work tree).
USAGE
}

case "${1:-}" in
-h | --help)
    usage
    exit 0
    ;;
-*)
    echo "demo.sh: unknown option $1" >&2
    usage >&2
    exit 2
    ;;
esac
if [ $# -gt 1 ]; then
    usage >&2
    exit 2
fi

source "$(dirname "${BASH_SOURCE[0]}")/venv.sh" demo
exec "$venv/bin/python" "$project_root/demo/main_job.py" "$@"
