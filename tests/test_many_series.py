"""movari_native.many_series: the command on a real two-worker LocalCluster, its output directory and its faults.

Every decomposition that comes back from the workers must be the serial
result in this process, bit for bit, and so must every summary and meta. A
file or series that cannot be decomposed is reported with its place and
skipped; the rest is still decomposed and written. What is written survives
an interruption, a killed worker and damage, and a resumed run ends with the
outputs of an uninterrupted one.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest
from tests.conftest import DATA_DIR, loopback_is_up

pytestmark = [pytest.mark.build_independent,
              pytest.mark.skipif(not loopback_is_up(), reason="a local Dask cluster needs loopback networking")]
many_series = pytest.importorskip("movari_native.many_series", reason="needs the dask extra")
Client = pytest.importorskip("dask.distributed", reason="needs the dask extra").Client
pytest.importorskip("pyarrow", reason="needs the dask extra")
from movari_native import _store, read_results  # noqa: E402

PERIOD = 12
PROG = "movari-many-series: "
ARRAYS = ("observed", "trend", "season", "resid")


@pytest.fixture(scope="module")
def client():
    cluster = many_series.local_cluster(2)
    with Client(cluster) as client:
        yield client
    cluster.close()


def assert_bitwise_equal(got, want):
    got, want = np.asarray(got), np.asarray(want)
    assert got.dtype == want.dtype and got.shape == want.shape
    assert got.tobytes() == want.tobytes()


def assert_same_results(got, want):
    """Two read_results dicts: the same series, with the same bits in every array and the same metas."""
    assert list(got) == list(want)
    for name in want:
        a, b = got[name], want[name]
        for part in ARRAYS:
            assert_bitwise_equal(getattr(a, part), getattr(b, part))
            assert_bitwise_equal(getattr(a, part).index, getattr(b, part).index)
        assert a.meta == b.meta


def assert_is_serial(results, series, function, window=None):
    """Every result is the module's own call in this process on the same series, bit for bit."""
    decompose = many_series.decomposer(function, PERIOD, window)
    for name, y in series.items():
        want = decompose(y)
        got = results[name]
        assert_bitwise_equal(got.observed, y)
        for part, key in zip(ARRAYS[1:], ("trend", "season", "residual")):
            assert_bitwise_equal(getattr(got, part), want[key])
        for component, value in want.get("components", {}).items():
            assert_bitwise_equal(got.components[component], value)
        assert got.meta == want["meta"] and got.raw["meta"] == want["meta"]


def write(path, text):
    path.write_text(text)
    return path


def exact(value):
    """A float as text that reads back to the same bits."""
    return repr(float(value))


def rows(times, *columns):
    return "".join(",".join(map(str, cells)) + "\n" for cells in zip(times, *columns))


def run(client, out, *args):
    return many_series.main([*args, "--out", str(out), "--scheduler", client.scheduler.address])


def leftovers(out):
    return sorted(p.name for p in out.rglob("*") if p.name.startswith(_store.TEMPORARY))


def stored_names(out):
    """Every series name of every block file, as often as it is stored."""
    return sorted(e["name"] for p in _store.block_files(out) for e in _store.read_description(p)["series"])


# ---- without a cluster ----

def test_help_shows_every_default(capsys):
    with pytest.raises(SystemExit) as done:
        many_series.main(["--help"])
    assert done.value.code == 0
    text = capsys.readouterr().out
    options = [line.split()[0] for line in text.splitlines() if line.startswith("  --")]
    assert set(options) >= {"--function", "--period", "--window", "--rank", "--missing", "--out", "--resume",
                            "--timeout", "--scheduler", "--workers", "--block-size"}
    for block in text.split("\n  --")[1:]:
        if not block.startswith(("help", "out")):
            assert "default" in block, block


def test_a_series_that_fails_is_a_failure_of_that_series_alone():
    ys = [np.arange(20.0), np.sin(np.arange(96.0))]
    block = many_series.Block(["short", "long"], many_series.pack(ys), many_series.pack([np.arange(20.0),
                                                                                          np.arange(96.0)]),
                              [{"source": "here"}, {"source": "here"}])
    done = many_series.decompose_block(block, many_series.Job("ssa", PERIOD))
    assert done.failures == [("short", "ValueError: SSA window must satisfy 2 <= window < len(y)")]
    assert [e["name"] for e in done.entries] == ["long"]


def unreadable_only(folder):
    (folder / "in").mkdir()
    return write(folder / "in" / "a.csv", "t,x\n0,abc\n").parent


@pytest.mark.parametrize("make, reason", [
    (lambda d: d / "missing", "{t}: no such directory"),
    (lambda d: write(d / "a.txt", "t,x\n0,1\n").parent, "{t}: no CSV file (*.csv) in the directory"),
    (lambda d: write(d / "a.csv", "t,x\n0,1\n"), "{t}: not a directory"),
], ids=["missing", "no-csv-file", "a-file"])
def test_no_input_is_status_2_before_any_cluster(tmp_path, monkeypatch, capsys, make, reason):
    target = make(tmp_path)
    monkeypatch.setattr(many_series, "local_cluster", lambda workers: pytest.fail("a cluster was started"))
    assert many_series.main(["--csv-dir", str(target), "--out", str(tmp_path / "out")]) == 2
    assert capsys.readouterr().err.splitlines()[-1] == PROG + reason.format(t=target)


@pytest.mark.slow
def test_files_without_a_series_are_status_2(client, tmp_path, capsys):
    # The workers read the files: that none holds a series is known once they have.
    folder = unreadable_only(tmp_path)
    assert run(client, tmp_path / "out", "--csv-dir", str(folder)) == 2
    assert capsys.readouterr().err.splitlines()[-2:] == [
        f"{PROG}{folder / 'a.csv'}:2: value 'abc' of column 'x' is not a number; series a skipped",
        PROG + "no series to decompose"]


def not_empty(out):
    out.mkdir()
    write(out / "x", "")


@pytest.mark.parametrize("make, resume, reason", [
    (not_empty, [], "{o}: the output directory is not empty; add --resume to finish the run that wrote it, or give "
                    "a new or empty directory"),
    (not_empty, ["--resume"], "{o}: not an output directory of movari-many-series (it has no blocks directory); "
                              "give --out the directory of the run to resume"),
    (lambda out: write(out, ""), [], "{o}: not a directory; give --out a directory"),
], ids=["not-empty", "resume-another-directory", "a-file"])
def test_an_output_directory_in_use_is_refused(tmp_path, monkeypatch, capsys, make, resume, reason):
    out = tmp_path / "out"
    make(out)
    monkeypatch.setattr(many_series, "local_cluster", lambda workers: pytest.fail("a cluster was started"))
    assert many_series.main(["--synthetic", "2", "--out", str(out), *resume]) == 2
    assert capsys.readouterr().err == PROG + reason.format(o=out) + "\n"


def test_an_output_directory_below_a_file_is_a_clear_error(tmp_path, capsys):
    write(tmp_path / "f", "")
    assert many_series.main(["--synthetic", "2", "--out", str(tmp_path / "f" / "out")]) == 2
    assert capsys.readouterr().err == (f"{PROG}{tmp_path / 'f' / 'out'}: cannot be made or written: Not a "
                                       "directory; give --out a writable directory\n")


def test_series_names_never_meet_the_layout_or_each_other(tmp_path):
    # A column "v/components" of f.csv next to a column "v", and names made of the layout's own words.
    names = ["f.v", "f.v/components", "f.v/components/trend", "manifest.json", "../blocks", "", "ä\u200b\n"]
    job = many_series.Job("ma_baseline", 4)
    rng = np.random.default_rng(1234)
    ys = [rng.normal(size=24 + k) for k in range(len(names))]
    block = many_series.Block(names, many_series.pack(ys), many_series.pack([np.arange(y.size, dtype=float)
                                                                             for y in ys]),
                              [{"source": "f.csv", "input_checksum": "", "notes": {}} for _ in names])
    done = many_series.decompose_block(block, job)
    assert not done.failures
    out = tmp_path / "out"
    (out / _store.BLOCKS).mkdir(parents=True)
    writer = many_series.Writer(out, job, {}, names)
    writer.block(done)
    writer.manifest()
    assert sorted(p.name for p in out.rglob("*")) == sorted([_store.BLOCKS, _store.MANIFEST,
                                                             _store.block_name([_store.series_key(n) for n in names],
                                                                               job.arguments())])
    results = read_results(out)
    assert list(results) == names
    for name, y in zip(names, ys):
        assert results[name].observed.name == name
        assert_bitwise_equal(results[name].observed, y)
        assert_bitwise_equal(results[name].trend, job.call(y)["trend"])


# ---- on the cluster ----

@pytest.mark.slow
def test_the_cluster_is_two_worker_processes(client):
    pids = client.run(os.getpid)
    assert len(pids) == 2
    assert len(set(pids.values())) == 2 and os.getpid() not in pids.values()


@pytest.fixture(scope="module")
def bundled():
    # The four bundled series (468 and 3 x 72 samples), each written as it is read.
    loaded = many_series.load_series(sorted(DATA_DIR.glob("*.csv")))
    assert not loaded.problems
    return loaded.values


@pytest.mark.slow
@pytest.mark.parametrize("function", ["ma_baseline", "std", "ssa"])
def test_every_result_is_the_serial_result_bit_for_bit(client, bundled, tmp_path, capsys, function):
    out = tmp_path / "out"
    assert run(client, out, "--function", function, "--csv-dir", str(DATA_DIR), "--synthetic", "120",
               "--length", "96", "--block-size", "25") == 0
    results = read_results(out)
    series = {**bundled, **many_series.synthetic_series(120, 96, PERIOD)}
    assert list(results) == list(series)
    assert_is_serial(results, series, function)
    assert results["co2"].observed.index.name == "time"
    assert {(r.method, r.period, r.missing) for r in results.values()} == {
        (many_series.METHODS[function], PERIOD, "raise")}
    # The summaries printed are those of the serial results.
    decompose = many_series.decomposer(function, PERIOD)
    printed = capsys.readouterr().out
    want = many_series.format_table([many_series.summarise(n, y, decompose(y)) for n, y in series.items()], 10)
    assert want in printed
    manifest = json.loads((out / _store.MANIFEST).read_text())
    assert list(manifest["series"]) == list(series)
    assert manifest["series"]["co2"]["source"] == str(DATA_DIR / "co2.csv")
    assert manifest["series"]["co2"]["arguments"] == manifest["arguments"] == many_series.Job(
        function, PERIOD).arguments()


@pytest.fixture
def csv_dir(tmp_path):
    """Good, bad and empty files: 2 series decomposed, 4 reported."""
    folder = tmp_path / "in"
    folder.mkdir()
    ys = list(many_series.synthetic_series(3, 96, PERIOD).values())
    months = [f"{1990 + i // 12}-{i % 12 + 1:02d}-01" for i in range(96)]
    south = [exact(v) for v in ys[2]]
    south[40] = "n/a"
    write(folder / "numbers.csv", "t,x\n" + rows(range(96), map(exact, ys[0])))
    write(folder / "Regions.CSV", "month;north;south\n" + rows(months, map(exact, ys[1]), south).replace(",", ";"))
    write(folder / "short.csv", "t,x\n" + rows(range(30), map(exact, ys[0][:30])))
    write(folder / "empty.csv", "")
    write(folder / "header.csv", "t,x\n")
    return folder, {"Regions.north": ys[1], "numbers": ys[0]}, months


@pytest.mark.slow
def test_the_command_skips_what_it_cannot_decompose_and_writes_the_rest(client, csv_dir, tmp_path, capsys):
    folder, good, months = csv_dir
    out = tmp_path / "out"
    status = run(client, out, "--function", "ssa", "--csv-dir", str(folder), "--synthetic", "40", "--length", "300",
                 "--block-size", "1")
    captured = capsys.readouterr()
    assert status == 1
    reports = [line for line in captured.err.splitlines() if line.startswith(PROG)]
    assert reports == [
        f"{PROG}{folder / 'empty.csv'}: empty file, no header row; skipped",
        f"{PROG}{folder / 'header.csv'}: header row only, no data; skipped",
        f"{PROG}{folder / 'Regions.CSV'}:42: series Regions.south: 1 missing or infinite values, the first on this "
        "line; skipped (--missing interpolate or --missing fill fills them)",
        f"{PROG}{folder / 'short.csv'}: series short: ValueError: SSA window must satisfy 2 <= window < len(y); "
        "skipped",
    ]
    # Off a terminal the progress is plain lines, without carriage returns or escapes.
    assert "\r" not in captured.err + captured.out and "\x1b" not in captured.err + captured.out
    shares = [int(line.split(":")[1].split("%")[0]) for line in captured.err.splitlines()
              if line.startswith("decomposing:")]
    assert shares == sorted(shares) and shares[-1] == 100 and len(shares) >= 5
    assert any(line.startswith("reading: 100 %, 5 of 5 files") for line in captured.err.splitlines())
    assert f"43 series, ssa_decompose, 2 workers at {client.scheduler.address}" in captured.out
    assert "42 series decomposed and written to" in captured.out
    assert "from the start to the last file written (reading " in captured.out

    results = read_results(out)
    good.update(many_series.synthetic_series(40, 300, PERIOD))
    assert sorted(results) == sorted(good)
    assert_is_serial(results, good, "ssa")
    np.testing.assert_array_equal(results["numbers"].trend.index, np.arange(96.0))
    np.testing.assert_array_equal(results["Regions.north"].trend.index, np.array(months, dtype="datetime64[us]"))
    assert results["Regions.north"].details["source"] == str(folder / "Regions.CSV")
    assert not leftovers(out)


@pytest.mark.slow
@pytest.mark.parametrize("missing", ["interpolate", "fill"])
@pytest.mark.parametrize("function", ["ma_baseline", "ssa"])
def test_missing_values_are_filled_as_decompose_fills_them(client, tmp_path, missing, function):
    from movari_native import decompose

    pd = pytest.importorskip("pandas")
    folder = tmp_path / "in"
    folder.mkdir()
    y = list(many_series.synthetic_series(1, 120, PERIOD).values())[0]
    days = pd.date_range("2001-01-01", periods=120, freq="D")
    cells = [exact(v) for v in y]
    for k in (0, 30, 31, 32, 77):
        cells[k] = ["", "n/a", "NaN", "inf", "-inf"][k % 5]
    write(folder / "gaps.csv", "day,x\n" + rows(days.strftime("%Y-%m-%d"), cells))
    out = tmp_path / "out"
    assert run(client, out, "--function", function, "--csv-dir", str(folder), "--missing", missing) == 0
    got = read_results(out)["gaps"]
    gappy = pd.Series([float(c) if c not in ("", "n/a") else np.nan for c in cells], index=days)
    options = {"ssa": {"window": 3 * PERIOD, "rank": 8, "speed_mode": "fast", "season": "primary"},
               "ma_baseline": {"trend_window": PERIOD}}[function]
    want = decompose(gappy, many_series.METHODS[function], period=PERIOD, missing=missing, **options)
    for part in ARRAYS:
        assert_bitwise_equal(getattr(got, part), getattr(want, part))
    np.testing.assert_array_equal(got.filled, ~np.isfinite(gappy.to_numpy()))
    assert got.missing == missing and got.meta == want.meta
    assert ("fill" in got.details) == (missing == "fill")


def interrupted_and_resumed(client, out, args, interrupt):
    """Runs the command in a process of its own, `interrupt(process)` once its first block is written; then
    resumes it here. Returns the interrupted run's status and stderr."""
    command = [sys.executable, "-m", "movari_native.many_series", *args, "--out", str(out),
               "--scheduler", client.scheduler.address]
    with subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True) as process:
        deadline = time.monotonic() + 60
        while not _store.block_files(out) and process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
        interrupt(process)
        _, err = process.communicate(timeout=60)
    return process.returncode, err


@pytest.mark.slow
def test_an_interrupted_run_resumed_equals_an_uninterrupted_one(client, tmp_path):
    args = ["--function", "ssa", "--synthetic", "200", "--length", "1000", "--block-size", "2"]
    assert run(client, tmp_path / "whole", *args) == 0
    out = tmp_path / "parts"
    status, err = interrupted_and_resumed(client, out, args, lambda p: p.send_signal(signal.SIGINT))
    assert status == 130, err
    written = len(_store.block_files(out))
    assert 0 < written < 100
    assert "run the same command with --resume to finish" in err
    assert not leftovers(out)
    # Without --resume the directory is refused; with it, only the rest is computed.
    assert run(client, out, *args) == 2
    assert run(client, out, *args, "--resume") == 0
    assert stored_names(out) == sorted(many_series.synthetic_series(200, 1, PERIOD))
    assert_same_results(read_results(out), read_results(tmp_path / "whole"))


@pytest.mark.slow
def test_damaged_and_changed_outputs_are_recomputed_on_resume(client, tmp_path, capsys):
    folder = tmp_path / "in"
    folder.mkdir()
    ys = list(many_series.synthetic_series(6, 120, PERIOD).values())
    for k, y in enumerate(ys):
        write(folder / f"s{k}.csv", "t,x\n" + rows(range(120), map(exact, y)))
    args = ["--csv-dir", str(folder), "--block-size", "1"]
    out = tmp_path / "out"
    assert run(client, out, *args) == 0
    first = read_results(out)
    files = {r.details["block"]: name for name, r in first.items()}
    by_name = {name: out / _store.BLOCKS / block for block, name in files.items()}
    # s0 cut short, s1 with one byte of its samples changed, s2's input changed; s3 to s5 stay.
    data = by_name["s0"].read_bytes()
    by_name["s0"].write_bytes(data[: len(data) // 2])
    data = bytearray(by_name["s1"].read_bytes())
    data[len(data) // 3] ^= 0x40
    by_name["s1"].write_bytes(bytes(data))
    changed = ys[2].copy()
    changed[7] += 1.0
    write(folder / "s2.csv", "t,x\n" + rows(range(120), map(exact, changed)))
    kept = {n: by_name[n].stat().st_mtime_ns for n in ("s3", "s4", "s5")}
    capsys.readouterr()
    with pytest.raises(ValueError, match="--resume"):
        read_results(out)

    assert run(client, out, *args, "--resume") == 0
    captured = capsys.readouterr()
    assert f"{PROG}{folder / 's2.csv'}: series s2: its input changed since it was written; recomputed" in captured.err
    for damaged in ("s0", "s1"):
        assert f"{PROG}{by_name[damaged]}: unreadable (" in captured.err
    assert "3 series decomposed and written" in captured.out and "; 3 already there, kept" in captured.out
    assert {n: by_name[n].stat().st_mtime_ns for n in kept} == kept
    assert stored_names(out) == [f"s{k}" for k in range(6)]
    again = read_results(out)
    assert_is_serial(again, {f"s{k}": y for k, y in enumerate([*ys[:2], changed, *ys[3:]])}, "ma_baseline")


@pytest.mark.slow
def test_a_failing_and_a_timed_out_series_are_reported_while_the_rest_complete(client, tmp_path, capsys):
    folder = tmp_path / "in"
    folder.mkdir()
    rng = np.random.default_rng(1234)
    slow = rng.normal(size=200_000)  # about ten seconds of SSA with a window of 200
    short = rng.normal(size=150)  # too short for the window
    good = {f"good{k}": rng.normal(size=400) for k in range(6)}
    write(folder / "slow.csv", "t,x\n" + rows(range(slow.size), map(exact, slow)))
    write(folder / "short.csv", "t,x\n" + rows(range(short.size), map(exact, short)))
    for name, y in good.items():
        write(folder / f"{name}.csv", "t,x\n" + rows(range(y.size), map(exact, y)))
    out = tmp_path / "out"
    start = time.monotonic()
    status = run(client, out, "--function", "ssa", "--window", "200", "--csv-dir", str(folder), "--timeout", "1",
                 "--block-size", "2")
    took = time.monotonic() - start
    err = capsys.readouterr().err
    assert status == 1
    assert f"{PROG}{folder / 'slow.csv'}: series slow: ran longer than the time limit of 1 s (--timeout); " \
           "abandoned, its worker replaced; skipped" in err
    assert f"{PROG}{folder / 'short.csv'}: series short: ValueError: SSA window must satisfy 2 <= window < " \
           "len(y); skipped" in err
    assert took < 8
    results = read_results(out)
    assert sorted(results) == sorted(good)
    assert_is_serial(results, good, "ssa", 200)
    client.wait_for_workers(2, timeout=30)


@pytest.mark.slow
def test_a_worker_killed_mid_run_loses_nothing_and_writes_nothing_twice(client, tmp_path):
    out = tmp_path / "out"
    args = ["--function", "ssa", "--synthetic", "120", "--length", "1000", "--block-size", "1"]
    victim = sorted(client.run(os.getpid).values())[0]

    def kill_when_writing():
        deadline = time.monotonic() + 60
        while not _store.block_files(out) and time.monotonic() < deadline:
            time.sleep(0.005)
        os.kill(victim, signal.SIGKILL)

    killer = threading.Thread(target=kill_when_writing)
    killer.start()
    assert run(client, out, *args) == 0
    killer.join()
    assert victim not in client.run(os.getpid).values()
    series = many_series.synthetic_series(120, 1000, PERIOD)
    assert stored_names(out) == sorted(series)
    assert_is_serial(read_results(out), series, "ssa")
    client.wait_for_workers(2, timeout=30)


@pytest.mark.slow
@pytest.mark.skipif(os.geteuid() != 0 or shutil.which("unshare") is None,
                    reason="a small file system of its own needs root and unshare")
def test_a_full_disk_is_a_clear_error_and_leaves_no_partial_file(client, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    # The file system is seen only inside the new mount namespace: the script lists what is left there.
    command = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
               'mount -t tmpfs -o size=256k none "$0" || exit 99; prefix=$1; shift; "$@"; status=$?; '
               'find "$0" -name "$prefix*"; exit $status', str(out), _store.TEMPORARY,
               sys.executable, "-m", "movari_native.many_series", "--synthetic", "200", "--length", "480",
               "--block-size", "10", "--out", str(out), "--scheduler", client.scheduler.address]
    done = subprocess.run(command, capture_output=True, text=True, timeout=120)
    if done.returncode == 99:
        pytest.skip(f"cannot mount a tmpfs here: {done.stderr.strip()}")
    assert done.returncode == 1, done.stderr
    assert "series, ma_baseline_decompose" in done.stdout and _store.TEMPORARY not in done.stdout
    reports = [line for line in done.stderr.splitlines() if line.startswith(PROG)]
    assert len(reports) == 1
    assert reports[0].startswith(f"{PROG}{out / _store.BLOCKS}/")
    assert reports[0].endswith(": cannot be written: No space left on device; nothing of it was left (free space, "
                               "or give --out a writable directory, then run again with --resume)")


@pytest.mark.slow
def test_the_console_script_and_the_module_run_the_same_command(tmp_path):
    script = os.path.join(os.path.dirname(sys.executable), "movari-many-series")
    for command in ([script], [sys.executable, "-m", "movari_native.many_series"]):
        done = subprocess.run([*command, "--csv-dir", str(tmp_path / "missing"), "--out", str(tmp_path / "out")],
                              capture_output=True, text=True, timeout=60)
        assert (done.returncode, done.stderr) == (2, f"{PROG}{tmp_path / 'missing'}: no such directory\n")
