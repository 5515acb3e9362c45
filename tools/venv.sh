# Sourced by the project's scripts: picks the interpreter, makes .venv and
# installs the project with the extras named in $1 (comma-separated).
#
# The interpreter is $PYTHON when set, otherwise the newest of CPython 3.14,
# 3.13, 3.12, 3.11 found on PATH or under pyenv.
set -euo pipefail

pick_python() {
    if [ -n "${PYTHON:-}" ]; then
        echo "$PYTHON"
        return
    fi
    local v cand
    for v in 3.14t 3.14 3.13 3.12 3.11; do
        if "python$v" -c '' >/dev/null 2>&1; then
            echo "python$v"
            return
        fi
        for cand in "${PYENV_ROOT:-$HOME/.pyenv}"/versions/"$v"*/bin/python"${v%t}"; do
            if [ -x "$cand" ]; then
                echo "$cand"
                return
            fi
        done
    done
    echo python3
}

project_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$project_root"

base_python=$(pick_python)
venv="$project_root/.venv"
if [ ! -x "$venv/bin/python" ] || ! "$venv/bin/python" -c 'import sys; sys.exit(0)' >/dev/null 2>&1 \
    || [ "$("$venv/bin/python" -c 'import sys; print(sys.version)')" != "$("$base_python" -c 'import sys; print(sys.version)')" ]; then
    rm -rf "$venv"
    "$base_python" -m venv "$venv"
fi
echo "Python: $("$venv/bin/python" -c 'import sys; print(sys.executable, sys.version.split()[0])')"

"$venv/bin/python" -m pip install --quiet --disable-pip-version-check --upgrade pip
"$venv/bin/python" -m pip install --quiet --disable-pip-version-check ".[${1}]"
