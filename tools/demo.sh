#!/usr/bin/env bash
# Set up .venv, build and install the module, decompose the bundled series.
source "$(dirname "${BASH_SOURCE[0]}")/venv.sh" demo
exec "$venv/bin/python" "$project_root/demo/main_job.py" "$@"
