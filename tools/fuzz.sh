#!/usr/bin/env bash
# Fuzz all eight functions for MINUTES minutes and print a table of calls,
# crashes, hangs, contract violations and exception classes per function.
#
# Usage: bash tools/fuzz.sh MINUTES [--jobs N] [--batch N] [--timeout SECONDS] [--out DIR]
#
# Sets up .venv like tools/test.sh, then runs tools/fuzz.py: Hypothesis draws
# the hostile calls of the property tests with fresh randomness and many
# examples, each batch in a child interpreter (one per core at once) so that a
# crash or a call that outlives the timeout (20 s) is counted and the campaign
# goes on. Each crash, hang and violation is kept with the call that caused it
# under build/fuzz (or --out). Exits non-zero when there is any.
set -euo pipefail

if [ $# -eq 0 ] || [ "$1" = "--help" ] || [ "$1" = "-h" ]; then
    sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}"
    [ $# -gt 0 ]
    exit
fi
tools=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$tools/venv.sh" test
exec "$tools/../.venv/bin/python" "$tools/fuzz.py" "$@"
