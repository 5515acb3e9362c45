"""Shared tolerances and data for the test suite."""

from pathlib import Path

import numpy as np
import pytest

DATA_DIR = Path(__file__).resolve().parent.parent / "data"

# One tolerance per precision: double paths and single-precision outputs.
RTOL_DOUBLE = 1e-10
ATOL_DOUBLE = 1e-10
RTOL_SINGLE = 1e-5
ATOL_SINGLE = 1e-5

# Messages that tests of several functions check, each written once.
STFT_MSG = "Gabor STFT requires win_len > 0, hop > 0, and n_fft >= win_len."


def cast_message(type_text):
    """The binding layer's refusal of a setting of the Python type type_text, e.g. "<class 'str'>"."""
    return (f"Unable to cast Python instance of type {type_text} to C++ type '?' "
            "(#define PYBIND11_DETAILED_ERROR_MESSAGES or compile in debug mode for details)")


def load_csv(name):
    """Return (time, values) of a bundled CSV; values is (n,) or (n, channels)."""
    table = np.loadtxt(DATA_DIR / name, delimiter=",", skiprows=1)
    values = table[:, 1:]
    return table[:, 0], values[:, 0] if values.shape[1] == 1 else values


@pytest.fixture(scope="session")
def co2():
    """The bundled monthly CO2 series, 468 samples."""
    return load_csv("co2.csv")[1]


@pytest.fixture
def rng():
    return np.random.default_rng(1234)


def pytest_configure(config):
    config.addinivalue_line("markers", "misaligned: passes arrays whose data is not aligned to their element type")
    config.addinivalue_line("markers", "allocation_failure: expects operator new to throw std::bad_alloc")
