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

source "$(dirname "${BASH_SOURCE[0]}")/path_arg.sh" "$@"

source "$(dirname "${BASH_SOURCE[0]}")/venv.sh" demo
exec "$venv/bin/python" "$project_root/demo/main_job.py" "$@"
