"""The scripts of tools/: usage and refusals, and the check that AVX2 code stays in its unit."""

import subprocess
import sys
from pathlib import Path

import pytest

from tests.conftest import SLOW

pytestmark = pytest.mark.build_independent

TOOLS = Path(__file__).resolve().parent.parent / "tools"


def run(script, *args, cwd):
    return subprocess.run(["bash", str(TOOLS / script), *args], cwd=cwd, capture_output=True, text=True,
                          timeout=60)


@pytest.mark.parametrize("script", ["venv.sh", "test.sh", "demo.sh"])
@pytest.mark.parametrize("flag", ["--help", "-h"])
def test_help_prints_the_usage_and_touches_nothing(script, flag, tmp_path):
    done = run(script, flag, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith(f"Usage: bash tools/{script}")
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("args", [("--out",), ("-x",), ("one", "two")], ids=["long-option", "short-option", "two-dirs"])
def test_demo_refuses_options_and_extra_arguments(args, tmp_path):
    done = run("demo.sh", *args, cwd=tmp_path)
    assert done.returncode == 2
    assert "Usage: bash tools/demo.sh" in done.stderr
    assert list(tmp_path.iterdir()) == []


# tools/avx2_confined.py on objects compiled here: the AVX2 unit's own functions may hold
# AVX2 code; another unit's functions, and template or inline code that other units could
# make too (the linker keeps one copy), may not; and the unit must hold some.
SQUARES = "double squares(const double* p, int n) { double s = 0; for (int i = 0; i < n; ++i) s += p[i] * p[i]; " \
          "return s; }"
OWN = "namespace movari::avx2 { " + SQUARES + " }"
SHARED = "template <class T> [[gnu::noinline]] T total(const T* p, int n) { T s = 0; for (int i = 0; i < n; ++i) " \
         "s += p[i]; return s; } namespace movari::avx2 { double sum(const double* p, int n) { return total(p, n); } }"


@pytest.mark.parametrize("unit, other_flags, found", [
    pytest.param(OWN, [], None, marks=SLOW),
    (OWN, ["-mavx2"], "squares(double const*, int)"),
    pytest.param(SHARED, [], "double total<double>(double const*, int)", marks=SLOW),
    pytest.param("int nothing() { return 0; }", [], "no AVX2 code in the AVX2 unit", marks=SLOW),
], ids=["own-functions", "other-unit", "shared-template", "empty-unit"])
def test_avx2_check_finds_avx2_code_outside_the_unit(unit, other_flags, found, tmp_path):
    objects = tmp_path / "CMakeFiles" / "m.dir"
    objects.mkdir(parents=True)
    for name, source, flags in [("fft_avx2.cpp", unit, ["-mavx2"]), ("other.cpp", SQUARES, other_flags)]:
        (tmp_path / name).write_text(source + "\n")
        subprocess.run(["g++", "-std=c++20", "-O3", *flags, "-c", str(tmp_path / name),
                        "-o", str(objects / f"{name}.o")], check=True)
    done = subprocess.run([sys.executable, str(TOOLS / "avx2_confined.py"), str(tmp_path)], capture_output=True,
                          text=True, timeout=60)
    if found is None:
        assert done.returncode == 0, done.stderr
        assert "only in the AVX2 units' own functions" in done.stdout
    else:
        assert done.returncode == 1
        assert found in done.stderr
