"""The output directory of the many-series command, and reading it back.

Layout of an output directory::

    manifest.json               every series: its key, block file and rows, input file and checksum, arguments
    blocks/<block>.parquet      the series of one task, written when the task is done

A block file is Parquet (one row per sample) with the columns "series" (the
series' key), "index", "observed", "trend", "season", "residual",
"components.<name>" where the function has components, and "filled" (true
where a missing value was filled or interpolated); the rows of one series
are contiguous. A series' key is the first 32 hexadecimal digits of the
SHA-256 of its name, so no name, whatever its characters, can meet another
series or the layout's own names: names appear only as data, in the
manifest. Every block file carries its own manifest entries in its Parquet
key-value metadata ("movari_native"), which makes it the authority for its
series; manifest.json gathers them for a reader and is rewritten, atomically,
as the run goes and when it ends.

A file is written to a hidden temporary name in its own directory and
renamed into place once complete and flushed, so that a reader or a
resumed run sees a whole file or none. Each series carries the BLAKE2b
checksum of its input (values and times), so that a changed input is found
and recomputed; every Parquet page carries its CRC-32 and the description
its own, so that a damaged or cut block file is found when read.
"""

from __future__ import annotations

import hashlib
import io
import json
import os
import zlib
from collections.abc import Iterable, Mapping, Sequence
from dataclasses import dataclass, field
from pathlib import Path
from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import NDArray

if TYPE_CHECKING:
    from movari_native._decomposition import Decomposition

FORMAT = 1
METADATA_KEY = b"movari_native"
CRC_KEY = b"movari_native.crc32"
MANIFEST = "manifest.json"
BLOCKS = "blocks"
TEMPORARY = ".partial-"
PARTS = ("trend", "season", "residual")

Array = NDArray[Any]
# No dictionaries for the samples (costly, and useless on doubles), no
# statistics; one row group per file, as a block is read whole.
# Every page carries its CRC-32, checked on every read: a damaged block is
# found, not read as other numbers.
WRITE_OPTIONS: dict[str, Any] = {"compression": "snappy", "use_dictionary": ["series"], "write_statistics": False,
                                 "write_page_checksum": True}


def arrow() -> Any:
    """pyarrow, with pyarrow.compute and pyarrow.parquet, imported when needed; it carries no annotations."""
    import pyarrow  # type: ignore[import-untyped]
    import pyarrow.compute  # type: ignore[import-untyped]
    import pyarrow.parquet  # type: ignore[import-untyped]

    return pyarrow


def unreadable() -> tuple[type[BaseException], ...]:
    """The errors of reading a file that is not a whole block file: truncated, damaged or of another kind."""
    return (OSError, ValueError, KeyError, TypeError, IndexError, arrow().ArrowException)


def series_key(name: str) -> str:
    """The key of a series in the layout: 32 hexadecimal digits of the SHA-256 of its name."""
    return hashlib.sha256(name.encode("utf-8", "surrogatepass")).hexdigest()[:32]


def checksum(arrays: Iterable[Array]) -> str:
    """The BLAKE2b (128 bits) of the bytes of the arrays, in order, with their types and lengths."""
    digest = hashlib.blake2b(digest_size=16)
    for a in arrays:
        a = np.ascontiguousarray(a)
        digest.update(f"{a.dtype.str}:{a.size};".encode())
        digest.update(a.reshape(-1).view(np.uint8))  # the bytes of tobytes(), without their copy
    return digest.hexdigest()


def json_text(value: Any, **options: Any) -> str:
    """`value` as JSON, with NumPy arrays and scalars as lists and numbers."""
    return json.dumps(value, default=_numpy_value, **options)


def _numpy_value(value: Any) -> Any:
    if isinstance(value, (np.ndarray, np.generic)):
        return value.tolist()
    if isinstance(value, Mapping):
        return dict(value)
    raise TypeError(f"{type(value).__name__} is not a JSON value")


# ---- a block, encoded on a worker ----

@dataclass
class StoredSeries:
    """One decomposed series on its way into a block file."""

    name: str
    index: Array
    observed: NDArray[np.float64]
    parts: dict[str, NDArray[np.float64]]  # "trend", ..., "components.<name>"
    filled: NDArray[np.bool_]
    entry: dict[str, Any]  # source, input checksum, meta, summary, notes

    def columns(self) -> list[tuple[str, Array]]:
        return [("index", self.index), ("observed", self.observed), *self.parts.items(), ("filled", self.filled)]


def encode_block(stored: Sequence[StoredSeries], arguments: Mapping[str, Any]) -> tuple[bytes, list[dict[str, Any]]]:
    """(the Parquet file of a block, its manifest entries) for series of one index kind and one function."""
    pa = arrow()
    entries, start = [], 0
    for s in stored:
        n = s.observed.size
        entries.append({**s.entry, "name": s.name, "key": series_key(s.name), "rows": [start, start + n]})
        start += n
    each = [s.columns() for s in stored]
    columns: dict[str, Any] = {"series": pa.DictionaryArray.from_arrays(
        np.repeat(np.arange(len(stored), dtype=np.int32), [s.observed.size for s in stored]),
        [e["key"] for e in entries])}
    for j, (name, _) in enumerate(each[0]):
        columns[name] = np.concatenate([c[j][1] for c in each])
    described = {"format": FORMAT, "arguments": arguments, "series": entries}
    return encode_table(pa.table(columns), described), entries


def encode_table(table: Any, described: Mapping[str, Any]) -> bytes:
    """A block's Parquet file: the table, its description and the description's CRC-32 as key-value metadata."""
    text = json_text(described).encode()
    table = table.replace_schema_metadata({METADATA_KEY: text, CRC_KEY: str(zlib.crc32(text)).encode()})
    sink = io.BytesIO()
    arrow().parquet.write_table(table, sink, **WRITE_OPTIONS, row_group_size=max(1, table.num_rows))
    return sink.getvalue()


def block_name(keys: Sequence[str], arguments: Mapping[str, Any]) -> str:
    """The file name of a block: a hash of its series and arguments, the same whenever it is recomputed."""
    text = json_text([list(keys), arguments], sort_keys=True)
    return f"{hashlib.sha256(text.encode()).hexdigest()[:24]}.parquet"


# ---- writing files whole ----

class OutputError(Exception):
    """A file of the output directory cannot be written; the message names it and the reason."""


def write_whole(path: Path, data: bytes) -> None:
    """`data` as the file `path`: written to a temporary name beside it, flushed, then renamed into place.

    On any failure, Ctrl-C included, the temporary file is removed and the
    destination is as it was.
    """
    temporary = path.with_name(f"{TEMPORARY}{os.getpid()}-{path.name}")
    try:
        with open(temporary, "wb") as fh:
            fh.write(data)
            fh.flush()
            os.fsync(fh.fileno())
        os.replace(temporary, path)
    except BaseException as exc:
        try:
            temporary.unlink()
        except OSError:
            pass
        if isinstance(exc, OSError):
            raise OutputError(f"{path}: cannot be written: {exc.strerror or exc}; nothing of it was left "
                              "(free space, or give --out a writable directory, then run again with --resume)"
                              ) from exc
        raise


# ---- what a directory holds ----

@dataclass
class Stored:
    """The series stored in an output directory, as its block files describe them."""

    entries: dict[str, dict[str, Any]] = field(default_factory=dict)  # name -> entry (with "file")
    arguments: dict[str, dict[str, Any]] = field(default_factory=dict)  # file name -> arguments
    damaged: list[str] = field(default_factory=list)  # what was found wrong, for a report


def block_files(out: Path) -> list[Path]:
    folder = out / BLOCKS
    if not folder.is_dir():
        return []
    return sorted(p for p in folder.iterdir() if p.suffix == ".parquet" and not p.name.startswith("."))


def description(metadata: Mapping[bytes, bytes] | None) -> dict[str, Any]:
    """A block's description from its file's key-value metadata; ValueError when missing or damaged."""
    text = (metadata or {}).get(METADATA_KEY)
    if text is None:
        raise ValueError("not a block file of movari-many-series (no description)")
    if str(zlib.crc32(text)).encode() != (metadata or {}).get(CRC_KEY):
        raise ValueError("its description does not match its CRC-32")
    described: dict[str, Any] = json.loads(text)
    if described.get("format") != FORMAT:
        raise ValueError(f"block format {described.get('format')!r}, this version reads {FORMAT}")
    return described


def read_block(path: Path) -> tuple[dict[str, Any], Any]:
    """(the block's description, its table), every page's checksum verified.

    Raises one of unreadable() for a file that is not a whole block file:
    cut short, damaged, or of another kind.
    """
    table = arrow().parquet.read_table(path, page_checksum_verification=True)
    return description(table.schema.metadata), table


def read_description(path: Path) -> dict[str, Any]:
    """The block's description alone, from the end of its file."""
    return description(arrow().parquet.read_schema(path).metadata)


def column_array(column: Any) -> Array:
    """A Parquet column as the NumPy array it was written from."""
    array: Array = column.to_numpy()
    return array.astype(np.bool_) if array.dtype == object else array


def scan(out: Path, verify: bool = True) -> Stored:
    """Every series the block files of `out` hold, a name once (the first file in name order wins).

    With `verify` every file is read whole, so that a damaged one is found;
    without, only the descriptions at the ends of the files are read.
    """
    stored = Stored()
    for path in block_files(out):
        try:
            described = read_block(path)[0] if verify else read_description(path)
        except unreadable() as exc:
            stored.damaged.append(f"{path}: unreadable ({exc}); its series are recomputed")
            continue
        stored.arguments[path.name] = described["arguments"]
        for entry in described["series"]:
            stored.entries.setdefault(entry["name"], {**entry, "file": path.name,
                                                      "arguments": described["arguments"]})
    return stored


def rewrite_block(path: Path, names: Sequence[str]) -> None:
    """The block file with the series `names` alone: written again without the others, removed when none is left."""
    described: dict[str, Any] = {}
    table: Any = None
    try:
        if names:
            described, table = read_block(path)
    except unreadable():
        pass
    entries = {e["name"]: e for e in described.get("series", [])}
    if not names or any(name not in entries for name in names):
        path.unlink()
        return
    if list(entries) == list(names):
        return
    pieces, kept, start = [], [], 0
    for name in names:
        a, b = entries[name]["rows"]
        pieces.append(table.slice(a, b - a))
        kept.append({**entries[name], "rows": [start, start + b - a]})
        start += b - a
    described["series"] = kept
    write_whole(path, encode_table(arrow().concat_tables(pieces).combine_chunks(), described))


def manifest_text(stored: Mapping[str, Mapping[str, Any]], arguments: Mapping[str, Any],
                  order: Sequence[str]) -> bytes:
    """manifest.json: the run's arguments and, per series in `order`, where it is and what it was made from."""
    fields = ("key", "file", "rows", "source", "input_checksum", "arguments")
    names = [name for name in order if name in stored]
    names += sorted(set(stored) - set(names))
    series = {name: {f: stored[name][f] for f in fields} for name in names}
    return (json_text({"format": FORMAT, "arguments": arguments, "series": series}, indent=1) + "\n").encode()


def remove_temporaries(out: Path) -> None:
    """The temporary files a killed run left behind."""
    for folder in (out, out / BLOCKS):
        if folder.is_dir():
            for p in folder.iterdir():
                if p.name.startswith(TEMPORARY):
                    p.unlink()


# ---- reading results back ----

def read_results(path: str | os.PathLike[str]) -> dict[str, Decomposition]:
    """The decompositions of a movari-many-series output directory, by series name, in input order.

    Each is a `Decomposition` whose observed series, trend, season,
    residual, components and filled mask are pandas Series on the series'
    own index (a DatetimeIndex in UTC, or numbers), named after the series;
    `meta` is the module's meta, with "utc_offset" added where the times had
    offsets; `details` holds the input file ("source"), the function's
    arguments, the block file and, for gaps filled by SSA, the fill's report
    ("fill", as decompose gives it).

    Raises
    ------
    FileNotFoundError
        `path` is not a directory.
    ValueError
        A block file is unreadable or a series' arrays do not match their
        checksum: the message names the file and what to do.
    """
    import pandas as pd

    from movari_native._decomposition import Decomposition

    out = Path(path)
    if not out.is_dir():
        raise FileNotFoundError(f"{out}: no such output directory of movari-many-series")
    order = []
    manifest = out / MANIFEST
    if manifest.is_file():
        order = list(json.loads(manifest.read_text()).get("series", {}))
    results: dict[str, Decomposition] = {}
    for block in block_files(out):
        try:
            described, table = read_block(block)
        except unreadable() as exc:
            raise ValueError(f"{block}: not a whole block file ({exc}); run movari-many-series again with "
                             "--resume on this directory to recompute its series") from exc
        arguments = described["arguments"]
        for entry in described["series"]:
            if entry["name"] in results:
                continue
            a, b = entry["rows"]
            part = table.slice(a, b - a)
            index = pd.Index(column_array(part.column("index")), name=entry.get("index_name") or None)

            def series(column: str, entry: Mapping[str, Any] = entry, part: Any = part,
                       index: Any = index) -> Any:
                return pd.Series(column_array(part.column(column)), index=index, name=entry["name"])

            components = {c.removeprefix("components."): series(c) for c in part.column_names
                          if c.startswith("components.")}
            meta = dict(entry["meta"])
            raw = {**{p: series(p).to_numpy() for p in PARTS}, "meta": dict(meta)}
            if components:
                raw["components"] = {c: s.to_numpy() for c, s in components.items()}
            if "utc_offset" in entry.get("notes", {}):
                meta["utc_offset"] = entry["notes"]["utc_offset"]
            filled = series("filled")
            results[entry["name"]] = Decomposition(
                observed=series("observed"), trend=series("trend"), season=series("season"),
                resid=series("residual"), components=components or None, meta=meta,
                method=arguments["method"], period=arguments.get("period"), missing=arguments["missing"],
                raw=raw, filled=filled if filled.any() else None,
                details={"source": entry["source"], "arguments": arguments, "block": block.name,
                         **({"fill": entry["fill"]} if "fill" in entry else {})})
    rank = {name: k for k, name in enumerate(order)}
    return dict(sorted(results.items(), key=lambda item: rank.get(item[0], len(rank))))
