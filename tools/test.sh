#!/usr/bin/env bash
# Set up .venv, build and install the module, run the whole test suite.
source "$(dirname "${BASH_SOURCE[0]}")/venv.sh" test
exec "$venv/bin/python" -m pytest "$@"
