"""The scripts of tools/: --help prints the usage and does nothing else."""

import subprocess
from pathlib import Path

import pytest

TOOLS = Path(__file__).resolve().parent.parent / "tools"


def run(script, *args, cwd):
    return subprocess.run(["bash", str(TOOLS / script), *args], cwd=cwd, capture_output=True, text=True,
                          timeout=60)


@pytest.mark.parametrize("script", ["venv.sh", "test.sh", "demo.sh", "wheel.sh"])
@pytest.mark.parametrize("flag", ["--help", "-h"])
def test_help_prints_the_usage_and_touches_nothing(script, flag, tmp_path):
    done = run(script, flag, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith(f"Usage: bash tools/{script}")
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("script", ["demo.sh", "wheel.sh"])
@pytest.mark.parametrize("args", [("--out",), ("-x",), ("one", "two")], ids=["long-option", "short-option", "two-dirs"])
def test_directory_scripts_refuse_options_and_extra_arguments(script, args, tmp_path):
    done = run(script, *args, cwd=tmp_path)
    assert done.returncode == 2
    assert "Usage: bash tools/" + script in done.stderr
    assert list(tmp_path.iterdir()) == []
