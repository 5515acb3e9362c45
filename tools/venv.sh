#!/usr/bin/env bash
# Make the project's .venv and install the project into it.
#
# The build requirements are installed into .venv once (when it is made, and
# again only when pyproject.toml asks for other ones); the project is then
# installed without build isolation, so that CMake keeps its build directory
# (build/<wheel tag>) between runs: a re-run with nothing changed compiles
# nothing and needs no network.
#
# Run it (bash tools/venv.sh [EXTRAS]) or source it with the extras as $1, as
# tools/test.sh and tools/demo.sh do; it leaves $venv and $project_root set
# and does not change the caller's directory.
set -euo pipefail

venv_usage() {
    cat <<'EOF'
Usage: bash tools/venv.sh [EXTRAS]

Make .venv in the work tree (once) and install the project into it with the
optional dependencies EXTRAS (comma-separated, for example "test,dask").

The interpreter is $PYTHON when set, otherwise the newest of CPython 3.14
(free-threaded first), 3.13, 3.12 and 3.11 found on PATH or under pyenv. A .venv made with another
interpreter is replaced, and the script says which one and why. pip is
upgraded only when .venv is made; the build requirements are installed once;
a re-run with nothing changed rebuilds nothing and needs no network.
EOF
}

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

# The version of an interpreter ("3.13.1", "3.14.0t" when free-threaded);
# empty when it does not run.
python_version() {
    "$1" -c 'import sys; print(sys.version.split()[0] + ("t" if "t" in sys.abiflags else ""))' 2>/dev/null || true
}

# The interpreter that made the existing .venv, as its pyvenv.cfg records it.
venv_maker() {
    sed -n 's/^executable = //p' "$venv/pyvenv.cfg" 2>/dev/null | head -n 1
}

ensure_venv() {
    local base base_path want have why
    base=$(pick_python)
    want=$(python_version "$base")
    if [ -z "$want" ]; then
        echo "venv.sh: cannot run the interpreter '$base'" >&2
        return 1
    fi
    base_path=$("$base" -c 'import sys; print(sys.executable)')
    if [ -n "${PYTHON:-}" ]; then
        why="PYTHON is set to $PYTHON"
    else
        why="it is the newest CPython found (set PYTHON to choose another)"
    fi
    if [ -e "$venv" ]; then
        have=$(python_version "$venv/bin/python")
        if [ "$have" = "$want" ]; then
            return 0
        fi
        if [ -z "$have" ]; then
            echo "Replacing .venv: its interpreter ($(venv_maker)) no longer runs."
        else
            echo "Replacing .venv made with Python $have ($(venv_maker)) by Python $want ($base_path): $why."
        fi
        rm -rf "$venv"
    fi
    echo "Making .venv with Python $want ($base_path)."
    "$base" -m venv "$venv"
    "$venv/bin/python" -m pip install --quiet --disable-pip-version-check --upgrade pip
}

# The [build-system] requirements, one a line, as pyproject.toml lists them.
static_build_requirements() {
    "$venv/bin/python" - "$project_root/pyproject.toml" <<'EOF'
import sys, tomllib
with open(sys.argv[1], "rb") as fh:
    print("\n".join(tomllib.load(fh)["build-system"]["requires"]))
EOF
}

# Installs the build requirements, and what the backend asks for on top of
# them (CMake or Ninja when the machine lacks them), when they have changed.
ensure_build_requirements() {
    local stamp="$venv/.build-requirements" wanted extra reqs
    wanted=$(static_build_requirements)
    if [ -f "$stamp" ] && [ "$(sed -n '1,/^--$/p' "$stamp" | sed '$d')" = "$wanted" ]; then
        return 0
    fi
    echo "Installing the build requirements into .venv."
    mapfile -t reqs <<<"$wanted"
    "$venv/bin/python" -m pip install --quiet --disable-pip-version-check "${reqs[@]}"
    extra=$(cd "$project_root" && "$venv/bin/python" -c \
        'import scikit_build_core.build as b; print("\n".join(b.get_requires_for_build_wheel()))')
    if [ -n "$extra" ]; then
        mapfile -t reqs <<<"$extra"
        "$venv/bin/python" -m pip install --quiet --disable-pip-version-check "${reqs[@]}"
    fi
    printf '%s\n--\n%s\n' "$wanted" "$extra" >"$stamp"
}

project_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
venv="$project_root/.venv"

if [ "${BASH_SOURCE[0]}" = "$0" ] && { [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; }; then
    venv_usage
    exit 0
fi

ensure_venv
ensure_build_requirements
echo "Python: $("$venv/bin/python" -c 'import sys; print(sys.executable, sys.version.split()[0])')"
"$venv/bin/python" -m pip install --quiet --disable-pip-version-check --no-build-isolation \
    "$project_root${1:+[$1]}"
