"""movari_native.many_series: reading real files, and the command on a real two-worker LocalCluster.

Every decomposition that comes back from the workers must be the serial
result in this process, bit for bit, and so must every summary row and meta.
A file or series that cannot be decomposed is reported with its place and
skipped; the rest is still decomposed and written.
"""

import json
import os
import subprocess
import sys

import numpy as np
import pytest
from tests.conftest import DATA_DIR, loopback_is_up

pytestmark = [pytest.mark.build_independent,
              pytest.mark.skipif(not loopback_is_up(), reason="a local Dask cluster needs loopback networking")]
many_series = pytest.importorskip("movari_native.many_series", reason="needs the dask extra")
Client = pytest.importorskip("dask.distributed", reason="needs the dask extra").Client

PERIOD = 12
PROG = "movari-many-series: "


@pytest.fixture(scope="module")
def client():
    cluster = many_series.local_cluster(2)
    with Client(cluster) as client:
        yield client
    cluster.close()


@pytest.fixture(scope="module")
def series():
    # The four bundled series (468 and 3 x 72 samples) and 300 short synthetic ones.
    loaded = many_series.load_series(sorted(DATA_DIR.glob("*.csv")), synthetic=300, length=96, period=PERIOD)
    assert not loaded.problems
    return loaded.values


def assert_bitwise_equal(got, want):
    assert type(got) is np.ndarray and got.dtype == want.dtype and got.shape == want.shape
    assert got.tobytes() == want.tobytes()


def serial_arrays(name, result):
    arrays = {f"{name}/{part}": v for part, v in result.items() if isinstance(v, np.ndarray)}
    arrays.update({f"{name}/components/{c}": v for c, v in result.get("components", {}).items()})
    return arrays


# ---- reading files ----

def write(path, text):
    path.write_text(text)
    return path


def exact(value):
    """A float as text that reads back to the same bits."""
    return repr(float(value))


def rows(times, *columns):
    return "".join(",".join(map(str, cells)) + "\n" for cells in zip(times, *columns))


@pytest.mark.parametrize("times, want", [
    (["0", "1.5", "3"], np.array([0.0, 1.5, 3.0])),
    (["1959-01", "1959-02", "1959-03"], np.array(["1959-01", "1959-02", "1959-03"], dtype="datetime64[M]")),
    (["2024-01-01", "2024-01-01T12:00", "2024-01-02 06:30"],
     np.array(["2024-01-01T00:00", "2024-01-01T12:00", "2024-01-02T06:30"], dtype="datetime64[m]")),
    (["2024-01-01T01:00:00+01:00", "2024-01-01T00:30:00Z", "2024-01-01T01:00:00"],
     np.array(["2024-01-01T00:00", "2024-01-01T00:30", "2024-01-01T01:00"], dtype="datetime64[us]")),
], ids=["numbers", "months", "dates-and-times", "utc-offsets"])
def test_the_first_column_is_kept_as_the_index(tmp_path, times, want):
    path = write(tmp_path / "s.csv", "time,x\n" + rows(times, [1.0, 2.0, 3.0]))
    loaded = many_series.load_series([path])
    assert not loaded.problems
    assert loaded.index["s"].dtype == want.dtype
    np.testing.assert_array_equal(loaded.index["s"], want)
    np.testing.assert_array_equal(loaded.values["s"], [1.0, 2.0, 3.0])


@pytest.mark.parametrize("text, problems, kept", [
    ("", ["{p}: empty file, no header row; skipped"], []),
    ("\n\nt,x\n", ["{p}: header row only, no data; skipped"], []),
    ("t\n1\n", ["{p}:1: the header names no value column; skipped"], []),
    ("t,a,b\n0,1,2\n1,n/a,3\n2,4,\n3,5,6\n",
     ["{p}:3: value 'n/a' of column 'a' is not a finite number; series f.a skipped",
      "{p}:4: value '' of column 'b' is not a finite number; series f.b skipped"], []),
    ("t,a,b\n0,1,2\n1,inf,3\n", ["{p}:3: value 'inf' of column 'a' is not a finite number; series f.a skipped"],
     ["f.b"]),
    ("t,a\n0,1\n1,2,3\n", ["{p}:3: 3 fields, the header has 2; file skipped"], []),
    ("t,a\n2024-01-01,1\nnext day,2\n",
     ["{p}:3: time 'next day' is neither a number nor an ISO date or time; file skipped"], []),
    ("t,a\n0,1\n2024-01-01,2\n", ["{p}:3: time '2024-01-01' is not a number, as the first time is; file skipped"],
     []),
], ids=["empty", "header-only", "no-value-column", "bad-values", "infinite-value", "ragged-row", "bad-date",
        "mixed-times"])
def test_unreadable_files_and_values_are_reported_with_their_line(tmp_path, text, problems, kept):
    path = write(tmp_path / "f.csv", text)
    loaded = many_series.load_series([path])
    assert loaded.problems == [p.format(p=path) for p in problems]
    assert list(loaded.values) == kept


def test_a_series_the_function_refuses_is_a_failure_of_that_series_alone():
    ys = [np.arange(20.0), np.sin(np.arange(96.0))]
    block = (["short", "long"], many_series.pack(ys))
    done = many_series.decompose_block(block, many_series.decomposer("ssa", PERIOD))
    assert done.failures == [("short", "SSA window must satisfy 2 <= window < len(y).")]
    assert [row["series"] for row in done.rows] == ["long"]
    assert all(key.startswith("long/") for key in done.keys)


@pytest.mark.parametrize("make, reason", [
    (lambda d: d / "missing", "no such directory"),
    (lambda d: write(d / "a.txt", "t,x\n0,1\n").parent, "no CSV file (*.csv) in the directory"),
    (lambda d: write(d / "a.csv", "t,x\n0,1\n"), "not a directory"),
], ids=["missing", "no-csv-file", "a-file"])
def test_no_directory_of_csv_files_is_status_2_before_any_cluster(tmp_path, monkeypatch, capsys, make, reason):
    target = make(tmp_path)
    monkeypatch.setattr(many_series, "local_cluster", lambda workers: pytest.fail("a cluster was started"))
    assert many_series.main(["--csv-dir", str(target)]) == 2
    assert capsys.readouterr().err == f"{PROG}{target}: {reason}\n"


# ---- on the cluster ----

@pytest.mark.slow
def test_the_cluster_is_two_worker_processes(client):
    pids = client.run(os.getpid)
    assert len(pids) == 2
    assert len(set(pids.values())) == 2 and os.getpid() not in pids.values()


@pytest.mark.slow
@pytest.mark.parametrize("function", ["ma_baseline", "std", "ssa"])
def test_every_result_is_the_serial_result_bit_for_bit(client, series, function):
    decompose = many_series.decomposer(function, PERIOD)
    done = many_series.decompose_all(client, series, decompose, block_size=25, progress=False)
    assert len(series) == 304 and not done.failures
    serial = {name: decompose(y) for name, y in series.items()}
    want = {key: v for name, r in serial.items() for key, v in serial_arrays(name, r).items()}
    assert list(done.arrays) == list(want)
    for key, value in want.items():
        assert_bitwise_equal(done.arrays[key], value)
    assert done.metas == {name: r["meta"] for name, r in serial.items()}
    assert done.rows == [many_series.summarise(name, y, serial[name]) for name, y in series.items()]
    # Every figure of the summaries varies with the data; the moving average's
    # explained share, taken away from the zero-padded ends, is a share.
    for column in done.rows[0]:
        if column not in ("method", "n"):
            assert len({row[column] for row in done.rows}) > 1, column
    if function == "ma_baseline":
        assert all(0 < row["explained"] <= 1 for row in done.rows)


@pytest.fixture
def csv_dir(tmp_path):
    """Good, bad and empty files: 3 series decomposed, 4 reported."""
    folder = tmp_path / "in"
    folder.mkdir()
    y = many_series.synthetic_series(3, 96, PERIOD)
    ys = list(y.values())
    months = [f"{1990 + i // 12}-{i % 12 + 1:02d}-01" for i in range(96)]
    south = [exact(v) for v in ys[2]]
    south[40] = "n/a"
    write(folder / "numbers.csv", "t,x\n" + rows(range(96), map(exact, ys[0])))
    write(folder / "regions.csv", "month,north,south\n" + rows(months, map(exact, ys[1]), south))
    write(folder / "short.csv", "t,x\n" + rows(range(30), map(exact, ys[0][:30])))
    write(folder / "empty.csv", "")
    write(folder / "header.csv", "t,x\n")
    return folder, {"numbers": ys[0], "regions.north": ys[1]}, months


@pytest.mark.slow
def test_the_command_skips_what_it_cannot_decompose_and_writes_the_rest(client, csv_dir, tmp_path, capsys):
    folder, good, months = csv_dir
    out = tmp_path / "out" / "parts.npz"
    # Synthetic series beside the files, one per task: enough work that the
    # progress bar is drawn before the tasks are done.
    status = many_series.main(["--function", "ssa", "--csv-dir", str(folder), "--synthetic", "40", "--length", "1000",
                               "--scheduler", client.scheduler.address, "--out", str(out), "--block-size", "1"])
    captured = capsys.readouterr()
    assert status == 1
    assert captured.err.splitlines() == [
        f"{PROG}{folder / 'empty.csv'}: empty file, no header row; skipped",
        f"{PROG}{folder / 'header.csv'}: header row only, no data; skipped",
        f"{PROG}{folder / 'regions.csv'}:42: value 'n/a' of column 'south' is not a finite number; "
        "series regions.south skipped",
        f"{PROG}{folder / 'short.csv'}: series short: SSA window must satisfy 2 <= window < len(y); skipped",
    ]
    assert f"43 series, ssa_decompose, 2 workers at {client.scheduler.address}" in captured.out
    # The bar counts the tasks alone: with the scattered blocks, half of its
    # keys, it started at 50 % or more. Its first frame shows what the
    # workers finished before it was drawn, a small share of this work.
    bar = [int(frame.split("| ")[1].split("%")[0]) for frame in captured.out.split("\r[")[1:]]
    assert len(bar) > 1 and bar[0] < 25 and bar[-1] == 100
    assert "42 series in " in captured.out

    decompose = many_series.decomposer("ssa", PERIOD)
    good.update(many_series.synthetic_series(40, 1000, PERIOD))
    with np.load(out) as saved:
        assert sorted(saved.files) == sorted(
            f"{name}/{part}" for name in good for part in ("trend", "season", "residual", "index"))
        for name, y in good.items():
            for key, value in serial_arrays(name, decompose(y)).items():
                assert_bitwise_equal(saved[key], value)
        np.testing.assert_array_equal(saved["numbers/index"], np.arange(96.0))
        np.testing.assert_array_equal(saved["regions.north/index"], np.array(months, dtype="datetime64[D]"))
    sidecar = json.loads(out.with_suffix(".json").read_text())
    assert (sidecar["function"], sidecar["period"]) == ("ssa", PERIOD)
    sources = {"numbers": str(folder / "numbers.csv"), "regions.north": str(folder / "regions.csv")}
    assert sidecar["series"] == {name: {"source": sources.get(name, "synthetic"), "n": len(y),
                                        "meta": decompose(y)["meta"]} for name, y in good.items()}


@pytest.mark.slow
def test_the_console_script_and_the_module_run_the_same_command(tmp_path):
    script = os.path.join(os.path.dirname(sys.executable), "movari-many-series")
    for command in ([script], [sys.executable, "-m", "movari_native.many_series"]):
        done = subprocess.run([*command, "--csv-dir", str(tmp_path / "missing")], capture_output=True, text=True,
                              timeout=60)
        assert (done.returncode, done.stderr) == (2, f"{PROG}{tmp_path / 'missing'}: no such directory\n")
