"""examples/many_series.py on a real two-worker LocalCluster of processes.

Every decomposition that comes back from the workers must be the serial
result in this process, bit for bit, and so must every summary row.
"""

import importlib.util
import os
import sys
from pathlib import Path

import numpy as np
import pytest

from conftest import SLOW, loopback_is_up, slow

pytestmark = [pytest.mark.build_independent,
              pytest.mark.skipif(not loopback_is_up(), reason="a local Dask cluster needs loopback networking")]
Client = pytest.importorskip("dask.distributed", reason="needs the dask extra").Client

EXAMPLE = Path(__file__).resolve().parent.parent / "examples" / "many_series.py"
PERIOD = 12


@pytest.fixture(scope="module")
def many_series():
    found = importlib.util.spec_from_file_location("many_series", EXAMPLE)
    module = importlib.util.module_from_spec(found)
    sys.modules["many_series"] = module
    found.loader.exec_module(module)
    yield module
    del sys.modules["many_series"]


@pytest.fixture(scope="module")
def client(many_series):
    cluster = many_series.local_cluster(2)
    with Client(cluster) as client:
        yield client
    cluster.close()


@pytest.fixture(scope="module")
def series(many_series):
    # The four bundled series (468 and 3 x 72 samples) and 300 short synthetic ones.
    return many_series.load_series(synthetic=300, length=96, period=PERIOD)


def test_the_cluster_is_two_worker_processes(client):
    pids = client.run(os.getpid)
    assert len(pids) == 2
    assert len(set(pids.values())) == 2 and os.getpid() not in pids.values()


def assert_bitwise_equal(got, want):
    assert type(got) is np.ndarray and got.dtype == want.dtype and got.shape == want.shape
    assert got.tobytes() == want.tobytes()


@pytest.mark.parametrize("function", ["ma_baseline", *slow("std", "ssa")])
def test_every_result_is_the_serial_result_bit_for_bit(many_series, client, series, function):
    decompose = many_series.decomposer(function, PERIOD)
    rows, arrays = many_series.decompose_all(client, series, decompose, block_size=25, progress=False)
    assert len(series) == 304
    serial = {name: decompose(y) for name, y in series.items()}
    keys = [f"{name}/{part}" for name, r in serial.items() for part, v in r.items() if isinstance(v, np.ndarray)]
    assert list(arrays) == keys
    for key in keys:
        name, part = key.split("/")
        assert_bitwise_equal(arrays[key], serial[name][part])
    assert rows == [many_series.summarise(name, y, serial[name]) for name, y in series.items()]


@SLOW
def test_command_line_run_on_a_given_scheduler_writes_one_npz(many_series, client, series, tmp_path, capsys):
    out = tmp_path / "parts.npz"
    rows = many_series.main(["--function", "std", "--synthetic", "20", "--length", "96",
                             "--scheduler", client.scheduler.address, "--out", str(out), "--show", "3"])
    printed = capsys.readouterr().out
    assert f"24 series, std_decompose, 2 workers at {client.scheduler.address}" in printed
    assert "... and 21 more series" in printed
    assert [row["series"] for row in rows] == list(series)[:24]
    with np.load(out) as saved:
        assert len(saved.files) == 24 * 3
        for name in ("co2", "uk_lung_deaths.fdeaths", "synthetic_00019"):
            want = many_series.decomposer("std", PERIOD)(series[name])
            for part in ("trend", "season", "residual"):
                assert_bitwise_equal(saved[f"{name}/{part}"], want[part])
