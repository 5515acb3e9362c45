"""Shared tolerances and data for the test suite."""

import socket
from pathlib import Path

import numpy as np
import pytest

DATA_DIR = Path(__file__).resolve().parent.parent / "data"

# One tolerance per precision: double paths and single-precision outputs.
RTOL_DOUBLE = 1e-10
ATOL_DOUBLE = 1e-10
RTOL_SINGLE = 1e-5
ATOL_SINGLE = 1e-5

# The slow tier: cases that take a quarter of a second or more. Each family keeps a case in the
# fast tier (pytest -m "not slow").
SLOW = pytest.mark.slow


def slow(*values):
    """The values of a one-argument parametrize as cases of the slow tier."""
    return [pytest.param(value, marks=SLOW) for value in values]


def tiered(values, slow_values):
    """The values of a one-argument parametrize, those in slow_values as cases of the slow tier."""
    return [pytest.param(value, marks=SLOW) if value in slow_values else value for value in values]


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


def pytest_addoption(parser):
    parser.addoption("--many-hosts", action="store_true",
                     help="run the tests across hosts in network namespaces (as root; nox -s many-hosts does)")


def pytest_collection_modifyitems(config, items):
    """The tests across hosts run only when asked for: they need root and take a minute."""
    if config.getoption("--many-hosts"):
        return
    skip = pytest.mark.skip(reason="runs across hosts in network namespaces only with --many-hosts: nox -s many-hosts")
    for item in items:
        if "many_hosts" in item.keywords:
            item.add_marker(skip)


def loopback_is_up():
    """Whether this process can listen on 127.0.0.1 and connect to itself there, as a local Dask cluster does."""
    try:
        with socket.create_server(("127.0.0.1", 0)) as server, \
                socket.create_connection(server.getsockname(), timeout=5):
            return True
    except OSError:
        return False
