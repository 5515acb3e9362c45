"""The movari_native package as a whole: typed, documented, NumPy its only requirement.

The helpers themselves have their own files: test_to_frame.py, test_plot.py,
test_stft_axes.py, test_fit_gabor_clusters.py and test_many_series.py.
"""

import doctest
import importlib
import pydoc
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import _movari_native as native
import movari_native
from movari_native import many_series

pytestmark = pytest.mark.build_independent  # the helpers are Python over the module

HELPERS = [movari_native.to_frame, movari_native.plot, movari_native.stft_axes, movari_native.fit_gabor_clusters,
           movari_native.decompose, movari_native.stft, movari_native.plot_spectrogram, many_series.main]
MODULES = ["movari_native", "movari_native._frame", "movari_native._gabor", "movari_native._parts",
           "movari_native._plot", "movari_native._decompose", "movari_native._decomposition",
           "movari_native._missing", "movari_native._period", "movari_native._stft", "movari_native.many_series"]


def test_the_package_exports_its_helpers():
    assert sorted(movari_native.__all__) == ["Decomposition", "Spectrum", "decompose", "fit_gabor_clusters", "plot",
                                             "plot_spectrogram", "read_results", "stft", "stft_axes", "to_frame"]


@pytest.mark.parametrize("helper", HELPERS, ids=lambda f: f.__name__)
def test_help_shows_each_helpers_documentation(helper):
    shown = pydoc.render_doc(helper, renderer=pydoc.plaintext)
    summary = helper.__doc__.strip().splitlines()[0]
    assert summary in shown and len(summary) > 20
    if helper is not many_series.main:
        assert "Parameters\n" in shown and "Returns\n" in shown


@pytest.mark.parametrize("name", MODULES)
def test_the_examples_in_the_docstrings_print_what_they_show(name):
    pytest.importorskip("pandas")
    failed, _ = doctest.testmod(importlib.import_module(name), optionflags=doctest.ELLIPSIS)
    assert failed == 0


@pytest.mark.parametrize("call, extra", [
    (lambda r: movari_native.to_frame(r), "pandas"),
    (lambda r: movari_native.plot(r), "plot"),
    (lambda r: movari_native.decompose(r["trend"], "std", period=12).to_frame(), "pandas"),
    (lambda r: movari_native.decompose(r["trend"], "std", period=12).plot(), "plot"),
    (lambda r: movari_native.stft(r["trend"], win_len=8, hop=4), "scipy"),
], ids=["to_frame", "plot", "Decomposition.to_frame", "Decomposition.plot", "stft"])
def test_a_missing_optional_dependency_names_the_extra_to_install(monkeypatch, call, extra):
    for module in ("pandas", "matplotlib", "matplotlib.pyplot", "scipy", "scipy.signal"):
        monkeypatch.setitem(sys.modules, module, None)  # import then raises ImportError
    result = native.ma_baseline_decompose(np.arange(24.0), 5)
    with pytest.raises(ImportError, match=rf'pip install "movari-native\[{extra}\]"'):
        call(result)


@pytest.mark.slow
def test_importing_the_package_and_its_command_needs_numpy_alone(tmp_path):
    code = ("import sys, movari_native, movari_native.many_series; "
            "print(sorted(m for m in ('pandas', 'matplotlib', 'dask', 'distributed') if m in sys.modules))")
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True, timeout=60,
                          check=True)
    assert done.stdout == "[]\n"


@pytest.mark.slow
def test_strict_mypy_accepts_the_package(tmp_path):
    source = Path(movari_native.__file__).resolve().parent
    assert (source / "py.typed").is_file()
    shutil.copytree(source, tmp_path / "movari_native", ignore=shutil.ignore_patterns("__pycache__"))
    done = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / ".cache"),
                           "-p", "movari_native"], cwd=tmp_path, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr
    checked = len(list(source.glob("*.py")))
    assert f"Success: no issues found in {checked} source files" in done.stdout
