"""The series of a directory of CSV files, read by pandas' C reader.

A file has a header row; its first column is the time (numbers, or ISO
dates and times), kept as the series' index; every further column is one
series, named after the file, or "<file>.<column>" when the file has several.
The delimiter (comma, semicolon or tab) and the decimal mark (point, or comma
beside a semicolon or tab) are sniffed from the first lines; a byte order
mark, CRLF line ends, blank lines and one trailing empty column (a delimiter
at the end of every line) are allowed. Time stamps with a UTC offset are
converted to UTC, and the offsets are kept. A file that cannot be read is
reported with its line and skipped; a series whose times are not strictly
increasing too. Missing and infinite values are kept as they are (NaN and
infinity): what becomes of them is the command's choice.
"""

from __future__ import annotations

import csv
import os
import re
from collections.abc import Callable, Iterable
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

import numpy as np
from numpy.typing import NDArray

from movari_native._store import arrow

Array = NDArray[Any]

DELIMITERS = (",", ";", "\t")
SNIFF_BYTES = 1 << 16
SNIFF_LINES = 20
# pandas holds a file's text while it parses it, and a field several times
# over while its buffer grows: a 2.2 GB line of one field took 15 GB.
MEMORY_PER_FILE_BYTE = 3
MEMORY_PER_LINE_BYTE = 8
COMMA_DECIMAL = re.compile(r"[+-]?\d*,\d+(?:[eE][+-]?\d+)?")
POINT_DECIMAL = re.compile(r"[+-]?\d*\.\d+(?:[eE][+-]?\d+)?")
OFFSET = re.compile(r"(?P<offset>Z|[+-]\d\d(?::?\d\d)?)\s*$")
PARSER_LINE = re.compile(r"Expected (\d+) fields in line (\d+), saw (\d+)")


@dataclass
class Series:
    """The series to decompose, by name: samples, index, where each came from and what the reader noted.

    `notes[name]` holds the reader's findings that belong with the result,
    such as "utc_offset" (the offset of every time stamp, or of all of them
    when they share one).
    """

    values: dict[str, NDArray[np.float64]] = field(default_factory=dict)
    index: dict[str, Array] = field(default_factory=dict)
    source: dict[str, str] = field(default_factory=dict)
    lines: dict[str, NDArray[np.int64]] = field(default_factory=dict)
    notes: dict[str, dict[str, Any]] = field(default_factory=dict)
    problems: list[str] = field(default_factory=list)

    def add(self, name: str, values: NDArray[np.float64], index: Array, source: str,
            lines: NDArray[np.int64] | None = None, notes: dict[str, Any] | None = None) -> None:
        if name in self.values:
            self.problems.append(f"{source}: series {name} has the name of one from {self.source[name]}; "
                                 "skipped: rename the file or the column")
            return
        self.values[name], self.index[name], self.source[name] = values, index, source
        if lines is not None:
            self.lines[name] = lines
        self.notes[name] = notes or {}


def csv_files(csv_dir: Path) -> list[Path] | str:
    """The CSV files (".csv" in any letter case) of a directory, in name order, or why there are none."""
    if not csv_dir.is_dir():
        return f"{csv_dir}: {'not a directory' if csv_dir.exists() else 'no such directory'}"
    files = sorted(p for p in csv_dir.iterdir() if p.suffix.lower() == ".csv" and p.is_file())
    return files or f"{csv_dir}: no CSV file (*.csv) in the directory"


def available_memory() -> int | None:
    """Bytes of memory the system can still give, or None where it does not say."""
    try:
        with open("/proc/meminfo") as fh:
            for text in fh:
                if text.startswith("MemAvailable:"):
                    return int(text.split()[1]) * 1024
    except OSError:
        pass
    try:
        return os.sysconf("SC_AVPHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    except (ValueError, OSError, AttributeError):
        return None


def longest_line(path: Path, chunk: int = 1 << 24) -> int:
    """The length in bytes of the longest line of a file, read in chunks."""
    longest = run = 0
    with open(path, "rb") as fh:
        while block := fh.read(chunk):
            ends = np.flatnonzero(np.frombuffer(block, dtype=np.uint8) == 10)
            if ends.size == 0:
                run += len(block)
                continue
            longest = max(longest, run + int(ends[0]), int(np.diff(ends).max(initial=1)) - 1)
            run = len(block) - int(ends[-1]) - 1
    return max(longest, run)


def memory_problem(path: Path, size: int) -> str | None:
    """Why reading the file would not fit in the memory left (half of what the system has), or None."""
    free = available_memory()
    if free is None or MEMORY_PER_FILE_BYTE * size <= free // 4:
        return None  # no line can need more than the rest
    need = MEMORY_PER_FILE_BYTE * size + MEMORY_PER_LINE_BYTE * longest_line(path)
    if need <= free // 2:
        return None
    return (f"{path}: reading it would take about {need / 2**30:.1f} GiB, more than half of the "
            f"{free / 2**30:.1f} GiB of memory left; skipped: split the file, or run where there is more memory")


@dataclass
class Dialect:
    header_line: int  # 1-based
    header: list[str]
    delimiter: str
    decimal: str


def sniff(path: Path) -> Dialect | str:
    """The header, delimiter and decimal mark of a CSV file from its first lines; or a problem."""
    with open(path, "rb") as fh:
        head = fh.read(SNIFF_BYTES)
    text = head.decode("utf-8-sig", errors="replace")
    complete = text.splitlines()
    if len(head) == SNIFF_BYTES and not text.endswith(("\n", "\r")):
        complete = complete[:-1]  # the last line is cut off
    numbered = [(n, line) for n, line in enumerate(complete, 1) if line.strip()]
    if not numbered:
        if len(head) == 0:
            return f"{path}: empty file, no header row; skipped"
        if len(head) == SNIFF_BYTES:
            return f"{path}:1: a line longer than {SNIFF_BYTES // 1024} KiB before the header; skipped"
        return f"{path}: empty file, no header row; skipped"
    (header_line, header_text), data = numbered[0], [line for _, line in numbered[1:SNIFF_LINES + 1]]

    def consistent(d: str) -> bool:
        return all(line.count(d) in (header_text.count(d), header_text.count(d) + 1) for line in data)

    candidates = [d for d in DELIMITERS if header_text.count(d) > 0]
    if not candidates:
        return f"{path}:{header_line}: the header names no value column (no comma, semicolon or tab); skipped"
    fitting = [d for d in candidates if consistent(d)] or candidates
    delimiter = max(fitting, key=header_text.count)
    decimal = "."
    if delimiter != ",":
        cells = [cell.strip() for line in data for cell in line.split(delimiter)[1:]]
        if any(COMMA_DECIMAL.fullmatch(c) for c in cells) and not any(POINT_DECIMAL.fullmatch(c) for c in cells):
            decimal = ","
    header = [cell.strip() for cell in next(csv.reader([header_text], delimiter=delimiter))]
    return Dialect(header_line, header, delimiter, decimal)


def parse_times(cells: Any, lines: NDArray[np.int64], path: Path) -> tuple[Array, dict[str, Any]] | str:
    """The time column as float64 numbers or as datetime64 (UTC where offsets were given), and notes; or a problem.

    Its kind is that of the first time. Offsets are kept in the notes as
    "utc_offset": one text ("+01:00", "Z") when every time stamp has the
    same, else [position, offset] where the offset changes ("" where time
    stamps have none).
    """
    import pandas as pd

    if pd.api.types.is_numeric_dtype(cells.dtype):
        numbers = cells.to_numpy(dtype=np.float64)
        bad = np.flatnonzero(np.isnan(numbers))
        if bad.size:
            return f"{path}:{lines[bad[0]]}: no time; file skipped: every row needs its time in the first column"
        return numbers, {}
    def cell(i: int) -> str:
        return "" if pd.isna(cells.iloc[i]) else str(cells.iloc[i])

    try:
        float(cell(0))
    except ValueError:
        pass
    else:
        numbers = pd.to_numeric(cells, errors="coerce").to_numpy(dtype=np.float64)
        first_bad = int(np.flatnonzero(np.isnan(numbers))[0])
        return (f"{path}:{lines[first_bad]}: time {cell(first_bad)!r} is not a number, as the first time is; "
                "file skipped")
    times = iso_times(cells)
    if times is None:
        try:
            times = pd.to_datetime(cells, format="ISO8601")
        except (ValueError, TypeError):  # a time stamp that is not ISO 8601, or several offsets
            times = pd.to_datetime(cells, format="ISO8601", utc=True, errors="coerce")
    bad = np.flatnonzero(times.isna().to_numpy())
    if bad.size:
        return (f"{path}:{lines[bad[0]]}: time {cell(bad[0])!r} is neither a number nor an ISO date or time; "
                "file skipped")
    notes: dict[str, Any] = {}
    if times.dt.tz is not None:
        notes["utc_offset"] = offset_runs(cells)
        times = times.dt.tz_convert("UTC").dt.tz_localize(None)
    return times.to_numpy(), notes


def iso_times(cells: Any) -> Any:
    """The time stamps through pyarrow's ISO 8601 cast, all naive or all with an offset; None for other forms.

    The cast is several times faster than pandas' parser; pandas reads what
    it refuses (year and month alone, naive and offset stamps mixed).
    """
    import pandas as pd

    pa = arrow()
    pc = pa.compute
    strings = text_array(cells)
    if strings is None or len(strings) == 0:
        return None
    # A failed cast costs several times a good one: the first stamp says which to try first.
    zones = ("UTC", None) if OFFSET.search(str(strings[0].as_py()).strip()) else (None, "UTC")
    for text in (strings, pc.utf8_trim_whitespace(strings)):
        for zone in zones:
            try:
                stamps = pc.cast(text, pa.timestamp("us", tz=zone))
            except pa.ArrowException:
                continue
            if stamps.null_count:
                return None
            times = pd.Series(stamps.to_numpy(zero_copy_only=False), index=cells.index)
            return times.dt.tz_localize("UTC") if zone else times
    return None


def text_array(cells: Any) -> Any:
    """A column of text as a pyarrow string array (no copy when pandas holds it in one), or None."""
    pa = arrow()
    try:
        return pa.array(cells, type=pa.string(), from_pandas=True)
    except (pa.ArrowException, TypeError, ValueError):
        return None


def offset_runs(cells: Any) -> str | list[list[Any]]:
    """The UTC offsets of time stamps: one text when all have the same, else [position, offset] where it changes.

    The offset is found where the last six characters change, which for
    offsets written "+hh:mm" is a few times a year; other forms ("Z",
    "+hhmm") change those characters every row and take the regular
    expression on every stamp.
    """
    pc = arrow().compute
    strings = pc.utf8_trim_whitespace(text_array(cells))
    tails = pc.utf8_slice_codeunits(strings, -6)
    where = np.concatenate([[0], np.flatnonzero(pc.not_equal(tails[1:], tails[:-1]).to_numpy(
        zero_copy_only=False)) + 1])
    if where.size > max(64, len(strings) // 100):
        offsets = pc.fill_null(pc.struct_field(pc.extract_regex(strings, OFFSET.pattern), [0]), "")
        where = np.concatenate([[0], np.flatnonzero(pc.not_equal(offsets[1:], offsets[:-1]).to_numpy(
            zero_copy_only=False)) + 1])
    runs: list[list[Any]] = []
    for k in where:
        found = OFFSET.search(str(strings[int(k)].as_py()))
        offset = found.group("offset") if found else ""
        if not runs or runs[-1][1] != offset:
            runs.append([int(k), offset])
    return runs[0][1] if len(runs) == 1 else runs


def first_decrease(index: Array) -> int | None:
    """The position of the first time not after the one before it, or None when they increase strictly."""
    keys = index.view(np.int64) if index.dtype.kind == "M" else index
    bad = np.flatnonzero(~(keys[1:] > keys[:-1]))
    return int(bad[0]) + 1 if bad.size else None


def read_csv_series(path: Path, into: Series) -> None:
    """The value columns of a CSV file, added to `into`; what cannot be read goes to `into.problems`."""
    import pandas as pd

    def problem(text: str) -> None:
        into.problems.append(text)

    try:
        size = path.stat().st_size
        too_big = memory_problem(path, size)
        if too_big:
            return problem(too_big)
        dialect = sniff(path)
        if isinstance(dialect, str):
            return problem(dialect)
        # Blank lines are read as empty rows and dropped below, so that a row's
        # position gives its line (a quoted line break would shift it).
        frame = pd.read_csv(path, sep=dialect.delimiter, decimal=dialect.decimal, engine="c",
                            encoding="utf-8-sig", skiprows=dialect.header_line - 1, skip_blank_lines=False,
                            index_col=False)
    except MemoryError:
        return problem(f"{path}: does not fit in the memory left; skipped: split the file, or run where there "
                       "is more memory")
    except UnicodeDecodeError as exc:
        return problem(f"{path}: not UTF-8 text ({exc.reason} at byte {exc.start}); skipped: save it as UTF-8")
    except pd.errors.ParserError as exc:
        found = PARSER_LINE.search(str(exc))
        if found:
            want, line, saw = found.groups()
            return problem(f"{path}:{line}: {saw} fields, the header has {want}; file skipped")
        return problem(f"{path}: cannot be read: {exc}; skipped")
    except (OSError, ValueError) as exc:
        return problem(f"{path}: cannot be read: {exc}; skipped")

    header = dialect.header
    columns = list(range(1, frame.shape[1]))
    if len(header) == frame.shape[1] and header[-1] == "" and frame.iloc[:, -1].isna().all():
        columns.pop()  # the trailing empty column of a delimiter at the end of every line
    if not columns:
        return problem(f"{path}:{dialect.header_line}: the header names no value column; skipped")
    # A row with a time is not blank: only a file with rows without one pays for the look at every cell.
    keep = frame.iloc[:, 0].notna().to_numpy()
    if not keep.all():
        keep = frame.notna().any(axis=1).to_numpy()
    lines = (dialect.header_line + 1 + np.flatnonzero(keep)).astype(np.int64)
    frame = frame[keep]
    if frame.empty:
        return problem(f"{path}: header row only, no data; skipped")
    times = parse_times(frame.iloc[:, 0], lines, path)
    if isinstance(times, str):
        return problem(times)
    index, notes = times
    notes["index_name"] = header[0]
    if (at := first_decrease(index)) is not None:
        cells = frame.iloc[:, 0]

        def shown(i: int) -> str:
            if index.dtype.kind == "f":
                return repr(np.format_float_positional(index[i], trim="-"))
            return repr(str(cells.iloc[i]))

        kind = "repeats" if index[at] == index[at - 1] else "is before"
        return problem(f"{path}:{lines[at]}: time {shown(at)} {kind} the time of line {lines[at - 1]} "
                       f"({shown(at - 1)}); file skipped: sort the rows by time, one row per time")
    seen: set[str] = set()
    cells_of = [cells for _, cells in frame.items()]  # a column each, faster than frame.iloc[:, j] by half
    for j in columns:
        column = header[j] if j < len(header) else ""
        name = path.stem if len(columns) == 1 else f"{path.stem}.{column}"
        if not column:
            problem(f"{path}:{dialect.header_line}: column {j + 1} has no name in the header; skipped: name it")
            continue
        if column in seen:
            problem(f"{path}:{dialect.header_line}: column {j + 1} repeats the name {column!r}; "
                    f"skipped: rename it")
            continue
        seen.add(column)
        values = numbers(cells_of[j], lines, path, column, name)
        if isinstance(values, str):
            problem(values)
            continue
        into.add(name, values, index, str(path), lines, dict(notes))


def numbers(cells: Any, lines: NDArray[np.int64], path: Path, column: str, name: str) -> NDArray[np.float64] | str:
    """A value column as float64, empty cells and the usual missing-value words as NaN; or a problem."""
    import pandas as pd

    if pd.api.types.is_numeric_dtype(cells.dtype):
        return np.asarray(cells.to_numpy(dtype=np.float64, na_value=np.nan), dtype=np.float64)
    values = np.asarray(pd.to_numeric(cells, errors="coerce").to_numpy(dtype=np.float64, na_value=np.nan),
                        dtype=np.float64)
    bad = np.flatnonzero(np.isnan(values) & cells.notna().to_numpy())
    if bad.size:
        return (f"{path}:{lines[bad[0]]}: value {str(cells.iloc[bad[0]])!r} of column {column!r} is not a number; "
                f"series {name} skipped")
    return values


def read_files(files: Iterable[Path], into: Series, advance: Callable[[int, str], None] | None = None) -> None:
    """The series of every file, in order; `advance(bytes, detail)` after each file."""
    files = list(files)
    for k, path in enumerate(files, 1):
        read_csv_series(path, into)
        if advance is not None:
            try:
                size = path.stat().st_size
            except OSError:
                size = 0
            advance(size, f"{k} of {len(files)} files")
