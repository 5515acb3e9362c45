"""The many-series reader: CSV dialects, times, what it refuses and where, and the progress it shows.

Every case is a small file written here; the values read back are checked
against the numbers written, and every refusal against its file and line.
"""

import io
import re

import numpy as np
import pytest

pytest.importorskip("pandas", reason="the reader needs pandas")
from movari_native import _reader  # noqa: E402
from movari_native._progress import Progress  # noqa: E402


def read(path):
    loaded = _reader.Series()
    _reader.read_csv_series(path, loaded)
    return loaded


def write(path, text, encoding="utf-8"):
    path.write_bytes(text.encode(encoding))
    return path


def utc(*stamps):
    return np.array(stamps, dtype="datetime64[us]")


@pytest.mark.parametrize("times, want, notes", [
    (["0", "1.5", "3"], np.array([0.0, 1.5, 3.0]), {}),
    (["1959-01", "1959-02", "1959-03"], utc("1959-01-01", "1959-02-01", "1959-03-01"), {}),
    (["2024-01-01", "2024-01-01T12:00", "2024-01-02 06:30"],
     utc("2024-01-01T00:00", "2024-01-01T12:00", "2024-01-02T06:30"), {}),
    (["2024-01-01T01:00:00+01:00", "2024-01-01T02:00:00+01:00", "2024-01-01T03:30:00+01:00"],
     utc("2024-01-01T00:00", "2024-01-01T01:00", "2024-01-01T02:30"), {"utc_offset": "+01:00"}),
    (["2024-03-31T01:00:00+01:00", "2024-03-31T03:00:00+02:00", "2024-03-31T02:30:00Z"],
     utc("2024-03-31T00:00", "2024-03-31T01:00", "2024-03-31T02:30"),
     {"utc_offset": [[0, "+01:00"], [1, "+02:00"], [2, "Z"]]}),
    (["2024-01-01T01:00:00+01:00", "2024-01-01T00:30:00Z", "2024-01-01T01:00:00"],
     utc("2024-01-01T00:00", "2024-01-01T00:30", "2024-01-01T01:00"),
     {"utc_offset": [[0, "+01:00"], [1, "Z"], [2, ""]]}),
], ids=["numbers", "months", "dates-and-times", "one-offset", "daylight-saving", "offsets-and-naive"])
def test_the_first_column_is_the_index_in_utc_with_its_offsets_noted(tmp_path, times, want, notes):
    path = write(tmp_path / "s.csv", "time,x\n" + "".join(f"{t},{v}\n" for t, v in zip(times, [1.0, 2.0, 3.0])))
    loaded = read(path)
    assert not loaded.problems
    index = loaded.index["s"]
    assert index.dtype.kind == want.dtype.kind
    np.testing.assert_array_equal(index.astype(want.dtype), want)
    np.testing.assert_array_equal(loaded.values["s"], [1.0, 2.0, 3.0])
    assert loaded.notes["s"] == {"index_name": "time", **notes}


# name, bytes of the file, {series: values}
DIALECTS = [
    ("semicolon-decimal-comma-bom-crlf.csv", "\ufeffday;north;south\r\n1;1,5;-2,25\r\n2;3,0;4\r\n3;1e-3;0,5\r\n",
     {"semicolon-decimal-comma-bom-crlf.north": [1.5, 3.0, 1e-3],
      "semicolon-decimal-comma-bom-crlf.south": [-2.25, 4.0, 0.5]}),
    ("semicolon-point.csv", "day;x\n1;1.5\n2;2.5\n3;3\n", {"semicolon-point": [1.5, 2.5, 3.0]}),
    ("tab.csv", "day\ta\tb\n1\t0.5\t7\n2\t1\t8\n3\t2\t9\n", {"tab.a": [0.5, 1.0, 2.0], "tab.b": [7.0, 8.0, 9.0]}),
    ("tab-decimal-comma.csv", "day\tx\n1\t0,5\n2\t1,25\n3\t2\n", {"tab-decimal-comma": [0.5, 1.25, 2.0]}),
    ("trailing-delimiter.csv", "day,x,\n1,1,\n2,2,\n3,3,\n", {"trailing-delimiter": [1.0, 2.0, 3.0]}),
    ("trailing-delimiter-in-rows.csv", "day,x\n1,1,\n2,2,\n3,3,\n", {"trailing-delimiter-in-rows": [1.0, 2.0, 3.0]}),
    ("blank-lines-quotes.csv", "\n\nday,\"x, y\"\n1,\"1\"\n\n2,2\n3,3\n\n",
     {"blank-lines-quotes": [1.0, 2.0, 3.0]}),
    ("UPPER.CSV", "day,x\n1,4\n2,5\n3,6\n", {"UPPER": [4.0, 5.0, 6.0]}),
]


@pytest.mark.parametrize("name, text, want", DIALECTS, ids=[d[0] for d in DIALECTS])
def test_dialects_are_sniffed(tmp_path, name, text, want):
    path = write(tmp_path / name, text)
    assert _reader.csv_files(tmp_path) == [path]
    loaded = read(path)
    assert not loaded.problems
    assert {k: list(v) for k, v in loaded.values.items()} == want
    for index in loaded.index.values():
        np.testing.assert_array_equal(index, [1.0, 2.0, 3.0])


@pytest.mark.parametrize("text, problem, kept", [
    ("", "{p}: empty file, no header row; skipped", []),
    ("\n\nt,x\n", "{p}: header row only, no data; skipped", []),
    ("t\n1\n", "{p}:1: the header names no value column (no comma, semicolon or tab); skipped", []),
    ("t,a,b\n0,1,2\n1,abc,3\n", "{p}:3: value 'abc' of column 'a' is not a number; series f.a skipped", ["f.b"]),
    ("t,a\n0,1\n1,2,3\n", "{p}:3: 3 fields, the header has 2; file skipped", []),
    ("t,a\n2024-01-01,1\nnext day,2\n",
     "{p}:3: time 'next day' is neither a number nor an ISO date or time; file skipped", []),
    ("t,a\n0,1\n2024-01-01,2\n", "{p}:3: time '2024-01-01' is not a number, as the first time is; file skipped", []),
    ("t,a\n0,1\n,2\n", "{p}:3: no time; file skipped: every row needs its time in the first column", []),
    ("t,a\n0,1\n2,2\n\n1,3\n",
     "{p}:5: time '1' is before the time of line 3 ('2'); file skipped: sort the rows by time, one row per time", []),
    ("t,a\n2024-01-01,1\n2024-01-02,2\n2024-01-02,3\n",
     "{p}:4: time '2024-01-02' repeats the time of line 3 ('2024-01-02'); file skipped: sort the rows by time, "
     "one row per time", []),
    ("t,a,,\n0,1,,\n", "{p}:1: column 3 has no name in the header; skipped: name it", ["f.a"]),
    ("t,a,a\n0,1,2\n", "{p}:1: column 3 repeats the name 'a'; skipped: rename it", ["f.a"]),
], ids=["empty", "header-only", "no-value-column", "text-value", "ragged-row", "bad-date", "mixed-times",
        "no-time", "unsorted", "duplicated", "unnamed-column", "repeated-column"])
def test_what_cannot_be_read_is_reported_with_its_line(tmp_path, text, problem, kept):
    path = write(tmp_path / "f.csv", text)
    loaded = read(path)
    assert loaded.problems == [problem.format(p=path)]
    assert list(loaded.values) == kept


def test_a_file_that_is_not_utf8_is_reported(tmp_path):
    path = write(tmp_path / "f.csv", "t,température\n0,1\n", encoding="latin-1")
    assert read(path).problems == [f"{path}: not UTF-8 text (invalid continuation byte at byte 6); skipped: "
                                   "save it as UTF-8"]


def test_missing_cells_are_nan_and_infinities_kept(tmp_path):
    path = write(tmp_path / "f.csv", "t,a\n0,1\n1,\n2,n/a\n3,inf\n4,-inf\n5,NaN\n")
    np.testing.assert_array_equal(read(path).values["f"], [1.0, np.nan, np.nan, np.inf, -np.inf, np.nan])


def test_two_inputs_of_one_series_name_are_an_error_for_the_second(tmp_path):
    # "f.csv" column "v" and "f.v.csv" both give "f.v"; a column "v/components" is a name like any other.
    first = write(tmp_path / "f.csv", "t,v,v/components\n0,1,2\n1,3,4\n")
    second = write(tmp_path / "f.v.csv", "t,x\n0,5\n1,6\n")
    loaded = _reader.Series()
    _reader.read_files([first, second], loaded)
    assert list(loaded.values) == ["f.v", "f.v/components"]
    assert loaded.problems == [f"{second}: series f.v has the name of one from {first}; skipped: rename the file "
                               "or the column"]
    np.testing.assert_array_equal(loaded.values["f.v"], [1.0, 3.0])


def test_a_file_too_big_for_the_memory_left_is_reported_not_read(tmp_path, monkeypatch):
    # One line of 64 KiB: 8 bytes of memory per byte of the line exceed half of 600 KiB.
    path = write(tmp_path / "f.csv", "t,x\n0," + "7" * 65536 + "\n")
    monkeypatch.setattr(_reader, "available_memory", lambda: 600 * 1024)
    monkeypatch.setattr("pandas.read_csv", lambda *a, **k: pytest.fail("the file was read"))
    (problem,) = read(path).problems
    assert re.fullmatch(re.escape(f"{path}: reading it would take about ") + r"0\.0 GiB, more than half of the "
                        + re.escape("0.0 GiB of memory left; skipped: split the file, or run where there is more "
                                    "memory"), problem)


def test_memory_error_while_parsing_is_a_report(tmp_path, monkeypatch):
    path = write(tmp_path / "f.csv", "t,x\n0,1\n")

    def exhausted(*args, **kwargs):
        raise MemoryError

    monkeypatch.setattr("pandas.read_csv", exhausted)
    assert read(path).problems == [f"{path}: does not fit in the memory left; skipped: split the file, or run "
                                   "where there is more memory"]


@pytest.mark.parametrize("text", ["", "\n", "abc", "abc\n", "a\nbb\nccc", "\n\n\nlong line here\nx",
                                  "x" * 40 + "\n" + "y" * 7])
@pytest.mark.parametrize("chunk", [1, 3, 16, 1 << 20])
def test_longest_line_across_chunks(tmp_path, text, chunk):
    path = write(tmp_path / "f.csv", text)
    assert _reader.longest_line(path, chunk) == max(len(line) for line in text.split("\n"))


# ---- progress ----

class Clock:
    def __init__(self):
        self.now = 0.0

    def __call__(self):
        return self.now


class Terminal(io.StringIO):
    def isatty(self):
        return True


def test_progress_off_a_terminal_is_plain_lines_at_each_tenth_and_each_minute():
    stream, clock = io.StringIO(), Clock()
    progress = Progress("decomposing", 1000, stream, clock)
    for k in range(1000):
        clock.now += 0.01
        progress.advance(1, f"{k + 1} series")
    progress.close()
    lines = stream.getvalue().splitlines()
    assert [line.split(":")[1].split("%")[0].strip() for line in lines] == [str(10 * k) for k in range(1, 11)]
    assert lines[-1] == "decomposing: 100 %, 1000 series, 10.0 s"

    stream, clock = io.StringIO(), Clock()
    progress = Progress("reading", 100, stream, clock)
    for _ in range(6):  # 1 % in three minutes: a line a minute
        clock.now += 30.0
        progress.advance(1 / 6)
    assert stream.getvalue().count("\n") == 3
    assert "\r" not in stream.getvalue() and "\x1b" not in stream.getvalue()


def test_progress_on_a_terminal_is_one_live_line():
    stream, clock = Terminal(), Clock()
    progress = Progress("decomposing", 10, stream, clock)
    for _ in range(10):
        clock.now += 0.5
        progress.advance()
    progress.print("a report")
    progress.close()
    text = stream.getvalue()
    assert text.count("\r[") == 12 and text.endswith("\n") and "\r\x1b[Ka report\n" in text
    assert text.rstrip("\n").rsplit("\r", 1)[1].startswith("[" + "#" * 30 + "] decomposing: 100 %")


@pytest.mark.parametrize("form", ["+01:00", "+0100", "Z"])
def test_offsets_of_many_time_stamps_against_each_stamps_own(tmp_path, form):
    # 300 hours across a change of offset at row 200 (none for "Z"), against a regular expression per stamp.
    hours = np.datetime64("2024-03-30T00:00") + np.arange(300) * np.timedelta64(1, "h")
    offsets = ["Z" if form == "Z" else form if k < 200 else form.replace("1", "2") for k in range(300)]
    shift = {"Z": 0, "+01:00": 1, "+0100": 1, "+02:00": 2, "+0200": 2}
    stamps = [f"{h + np.timedelta64(shift[o], 'h')}{o}" for h, o in zip(hours, offsets)]
    path = write(tmp_path / "s.csv", "t,x\n" + "".join(f"{t},{k}\n" for k, t in enumerate(stamps)))
    loaded = read(path)
    np.testing.assert_array_equal(loaded.index["s"], hours.astype("datetime64[us]"))
    want = [[k, o] for k, o in enumerate(offsets) if k == 0 or o != offsets[k - 1]]
    assert loaded.notes["s"]["utc_offset"] == (want[0][1] if len(want) == 1 else want)
