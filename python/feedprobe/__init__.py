"""Decoding of VRS aircraft feeds: the feed-probe library for Python.

A VRS feed carries one JSON document per line, each with a list of
aircraft under "acList". This module decodes them with feed-probe's own
strict decoder and line rules:

- decode(line) decodes one document into a Message;
- read(path_or_file) iterates over the messages of a capture;
- connect(host, port) iterates over the messages of a live feed;
- FeedSet() reads many live feeds at once on one event loop, with
  `for` or `async for`;
- read_columns(path) and read_dataframe(path) read a capture into NumPy
  columns or a pandas DataFrame, one row per aircraft;
- Sky() keeps the current picture of the sky from the messages of one or
  more feeds (sky.update(message, at=time.time(), feed=0)): one merged
  record per aircraft, dropped after a time-out, with counts per feed and
  sky.dataframe().

NumPy and pandas are needed only by read_columns(), read_dataframe() and
Sky.dataframe().
"""

from __future__ import annotations

import os
import sys
from typing import (IO, TYPE_CHECKING, Any, Callable, Iterable, Literal,
                    Optional, Union)

from feedprobe._feedprobe import (
    COMPRESSIONS,
    DEFAULT_MAX_DECODED_BYTES,
    DEFAULT_MAX_LINE_BYTES,
    DEFAULT_MAX_QUEUED_BYTES,
    Aircraft,
    DecodeError,
    DecodeWarning,
    Feed,
    Message,
    MessageReader,
    Sky,
    _COLUMNS,
    _FIELDS,
    _FIELD_TYPES,
    _restore_aircraft,
    decode,
)
from feedprobe import _feedprobe
from feedprobe._feed_set import FeedMessage, FeedSet

if TYPE_CHECKING:
    import numpy
    import pandas

__all__ = [
    "COMPRESSIONS",
    "DEFAULT_MAX_DECODED_BYTES",
    "DEFAULT_MAX_LINE_BYTES",
    "DEFAULT_MAX_QUEUED_BYTES",
    "COLUMNS",
    "FIELDS",
    "Aircraft",
    "ChunkReader",
    "DecodeError",
    "DecodeWarning",
    "Feed",
    "FeedMessage",
    "FeedSet",
    "Message",
    "MessageReader",
    "Sky",
    "connect",
    "decode",
    "read",
    "read_columns",
    "read_dataframe",
]

Source = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", IO[bytes]]
OnBadLines = Literal["error", "warn", "skip"]


def _open(source: Source, decode_unfinished_last_line: bool,
          skipped: Optional[list[DecodeError]], on_bad_lines: OnBadLines,
          max_line_bytes: Optional[int], max_decoded_bytes: Optional[int],
          stacklevel: int) -> MessageReader:
    options = dict(
        decode_unfinished_last_line=decode_unfinished_last_line,
        skipped=skipped, on_bad_lines=on_bad_lines,
        max_line_bytes=max_line_bytes, max_decoded_bytes=max_decoded_bytes,
        stacklevel=stacklevel)
    if not isinstance(decode_unfinished_last_line, bool):
        raise TypeError("decode_unfinished_last_line must be True or False, "
                        f"not {type(decode_unfinished_last_line).__name__}")
    if isinstance(source, (str, bytes, os.PathLike)):
        # Opened here, so that a failure is Python's own FileNotFoundError
        # and the like; read through its descriptor, without the GIL.
        file = open(source, "rb", buffering=0)
        try:
            return MessageReader(file, use_fd=True, owned=True, **options)
        except BaseException:
            file.close()
            raise
    if isinstance(source, (bytearray, memoryview)):
        raise TypeError("read() takes a path or a binary file; "
                        "decode() takes a document")
    if hasattr(source, "encoding"):
        raise TypeError("read() needs a binary file: open it with 'rb'")
    return MessageReader(source, use_fd=False, owned=False, **options)


_BOUNDS_DOC = """
    max_line_bytes bounds the length of a line (its newline counted): a
    longer one is passed over as a line that does not decode, and never
    held whole. max_decoded_bytes bounds the memory of one message (some
    370 bytes per aircraft entry, however short its text): a line that
    would pass it does not decode. Both default to the library's bounds,
    64 MiB each (DEFAULT_MAX_LINE_BYTES, DEFAULT_MAX_DECODED_BYTES); None
    lifts a bound; any other value must be a positive int (else TypeError
    or ValueError naming the option).
"""

_BAD_LINES_DOC = """
    on_bad_lines says what to do with a non-blank line that does not
    decode (or is over max_line_bytes), as in pandas: "error" raises its
    DecodeError (with .line, .text and .offset) at the first and closes
    the reader; "warn", the default, passes over them and, at the end of
    the stream (or at close()), issues one DecodeWarning that counts them
    and names the first; "skip" passes over them silently. The default is
    "warn", not pandas' "error": live captures often hold a few garbage
    or cut lines that should not stop a read, while a file none of whose
    lines decode (not a feed capture) must not read as an empty result
    without a word.

    skipped, a list (or any object with an append method), receives a
    DecodeError for each line passed over, whatever on_bad_lines says;
    each holds its line's text, so such a list holds as much as the lines
    it was given (up to max_line_bytes each).
"""


def read(source: Source, *, decode_unfinished_last_line: bool = True,
         skipped: Optional[list[DecodeError]] = None,
         on_bad_lines: OnBadLines = "warn",
         max_line_bytes: Optional[int] = DEFAULT_MAX_LINE_BYTES,
         max_decoded_bytes: Optional[int] = DEFAULT_MAX_DECODED_BYTES,
         ) -> MessageReader:
    """Iterates over the messages of a capture: a path, or a binary file.

    The stream is cut into lines at LF; each line is trimmed of Unicode
    white space (so CR LF lines read as LF ones); blank lines, lines that
    do not decode and lines over max_line_bytes are passed over. The last
    line is decoded even without its newline, unless
    decode_unfinished_last_line is False (a live stream that was cut may
    end inside a document).

    A compressed capture (gzip, xz, bzip2 or zstd, told by its first
    bytes, whatever its name; concatenated streams read on as zcat reads
    them) is decompressed as it is read, in fixed memory, from a path or a
    file object alike. COMPRESSIONS names the formats that this build of
    the library reads; one it lacks, or corrupt or cut data, raises
    OSError ("gzip: corrupt data", "xz: unexpected end of data", ...)
    where the reading reaches it.
    """ """
    A path is opened (and closed at the end) by read() and read without
    the GIL (Ctrl+C stops a read from a silent pipe); a file object is read
    through its readinto() or read(). The reader serves one thread at a
    time (another gets RuntimeError).
    """
    return _open(source, decode_unfinished_last_line, skipped, on_bad_lines,
                 max_line_bytes, max_decoded_bytes, stacklevel=1)


read.__doc__ = (read.__doc__ or "") + _BAD_LINES_DOC + _BOUNDS_DOC


def connect(host: str, port: int, *, reconnect: bool = False,
            on_error: Optional[Callable[[OSError], Any]] = None,
            timeout: float = 30.0,
            max_line_bytes: Optional[int] = DEFAULT_MAX_LINE_BYTES,
            max_decoded_bytes: Optional[int] = DEFAULT_MAX_DECODED_BYTES,
            max_queued_bytes: Optional[int] = DEFAULT_MAX_QUEUED_BYTES,
            queue_capacity: int = 100) -> Feed:
    """Iterates over the messages of a live feed at host and port.

    Connects over TCP (timeout, in seconds, bounds the name lookup and the
    connect together, 0 or math.inf for no limit; keep-alive is on) and
    reads the feed on a thread of its own.
    Iteration yields each message; it ends when the server ends the
    stream, and raises OSError (ConnectionRefusedError, ConnectionResetError,
    TimeoutError, ...) when connecting or reading fails. With reconnect it
    connects again instead, after a capped, jittered backoff (1 s doubling
    to 1 min), and goes on until stopped; each failure then goes to
    on_error, or to the logger "feedprobe" as a warning.

    Ctrl+C (KeyboardInterrupt) stops the iteration at once, even while the
    feed is silent. close() or leaving a with block ends the session.
    An IPv6 address may be given with or without brackets.

    The options are checked at once, before connecting: host a non-empty
    str, port an int from 1 to 65535, timeout a number not negative nor
    NaN, reconnect a bool, on_error callable or None (else TypeError or
    ValueError naming the option).

    While the caller does not iterate, the thread reads ahead into a queue
    of at most queue_capacity messages (1 to 2**20) holding at most
    max_queued_bytes of memory (the default DEFAULT_MAX_QUEUED_BYTES,
    256 MiB; one message may always wait, whatever its size), and then
    reads nothing more (the server's sends wait) until there is room.
    max_line_bytes and max_decoded_bytes bound each line as read() does;
    lines over them are passed over. None lifts a bound.
    """
    return Feed(host, port, reconnect=reconnect, on_error=on_error,
                timeout=timeout, max_line_bytes=max_line_bytes,
                max_decoded_bytes=max_decoded_bytes,
                max_queued_bytes=max_queued_bytes,
                queue_capacity=queue_capacity)


Missing = Literal["zero", "na"]
Times = Literal["int", "datetime"]
Text = Literal["str", "category"]

FIELDS: tuple[str, ...] = _FIELDS
"""The field names of Aircraft, in field order."""
COLUMNS: tuple[str, ...] = _COLUMNS
"""The names of the columns read_columns() builds, in their default order:
"message", the fields (FIELDS), and the derived views."""

_CHOICES = {"missing": ("zero", "na"), "times": ("int", "datetime"),
            "text": ("str", "category")}


def _choice(option: str, value: Any) -> bool:
    """Whether value is the second of option's two choices; TypeError or
    ValueError naming the option otherwise."""
    first, second = _CHOICES[option]
    if not isinstance(value, str):
        raise TypeError(f"{option} must be {first!r} or {second!r}, not "
                        f"{type(value).__name__}")
    if value not in (first, second):
        raise ValueError(f"{option} must be {first!r} or {second!r}, not "
                         f"{value!r}")
    return value == second


def _count(option: str, value: Any, least: int) -> Optional[int]:
    """None, or an int of at least least; TypeError or ValueError naming the
    option otherwise."""
    if value is None:
        return None
    if isinstance(value, bool) or not hasattr(value, "__index__"):
        raise TypeError(f"{option} must be an int or None, not "
                        f"{type(value).__name__}")
    n = value.__index__()
    if n < least:
        raise ValueError(f"{option} must be at least {least}, or None, "
                         f"not {n}")
    # More rows than any capture holds: all of them (the reader counts in
    # 64 bits).
    return min(n, sys.maxsize)


def _column_ids(columns: Any) -> list[int]:
    """The ids of the columns named, in the order given; every column when
    None."""
    if columns is None:
        return list(range(len(_COLUMNS)))
    if isinstance(columns, (str, bytes)) or not hasattr(columns, "__iter__"):
        raise TypeError("columns must be a list of column names, not "
                        f"{type(columns).__name__}")
    ids: list[int] = []
    for name in columns:
        if not isinstance(name, str):
            raise TypeError("columns must hold column names (str), not "
                            f"{type(name).__name__}")
        if name not in _COLUMNS:
            near = [c for c in _COLUMNS if c.lower() == name.lower()]
            hint = f" (did you mean {near[0]!r}?)" if near else ""
            raise ValueError(f"columns: no column is named {name!r}{hint}; "
                             f"the columns are {', '.join(_COLUMNS)}")
        i = _COLUMNS.index(name)
        if i in ids:
            raise ValueError(f"columns: {name!r} is named twice")
        ids.append(i)
    if not ids:
        raise ValueError("columns must name at least one column")
    return ids


class _Request:
    """The column options of read_columns() and read_dataframe(), checked."""

    def __init__(self, columns: Any, missing: Any, times: Any, text: Any,
                 nrows: Any, chunksize: Any, frame: bool) -> None:
        self.ids = _column_ids(columns)
        self.na = _choice("missing", missing)
        self.datetime = _choice("times", times)
        self.category = _choice("text", text)
        self.nrows = _count("nrows", nrows, 0)
        self.chunksize = _count("chunksize", chunksize, 1)
        self.frame = frame

    def read(self, reader: MessageReader, most: Optional[int],
             first_row: int = 0) -> Any:
        """Up to most rows more from reader (all when None), as the
        caller's columns or frame (whose index starts at first_row)."""
        cols, absent, categories = reader._columns(
            self.ids, self.na, self.datetime, self.category,
            2**64 - 1 if most is None else most)
        if not (self.frame or absent or categories):
            return cols
        import numpy
        if categories or self.frame:
            pandas = _import_pandas(
                "read_dataframe" if self.frame else "read_columns(text="
                "'category')")
        out: dict[str, Any] = {}
        for name, data in cols.items():
            if name in categories:
                data = pandas.Categorical.from_codes(data, categories[name])
            elif name in absent and not self.frame:
                data = numpy.ma.MaskedArray(data, mask=absent[name],
                                            copy=False)
            elif name in absent and data.dtype.kind in "iub":
                # NaN, NaT and None already stand in the absent rows of the
                # others.
                kind = (pandas.arrays.BooleanArray if data.dtype.kind == "b"
                        else pandas.arrays.IntegerArray)
                data = kind(data, absent[name])
            if self.frame and getattr(data, "dtype", None) is not None and \
                    data.dtype.kind == "M":
                data = pandas.DatetimeIndex(data).tz_localize("UTC").array
            out[name] = data
        if not self.frame:
            return out
        frame = pandas.DataFrame(out, copy=False)
        if first_row:
            frame.index = pandas.RangeIndex(first_row, first_row + len(frame))
        return frame


def _import_pandas(what: str) -> Any:
    try:
        import pandas
    except ImportError as e:
        raise ImportError(
            f"feedprobe.{what} needs pandas (Debian: python3-pandas)") from e
    return pandas


class ChunkReader:
    """The iterator that read_columns() and read_dataframe() return when
    given a chunksize: each item holds the next chunksize rows (aircraft),
    the last one fewer, as a dict of columns or a DataFrame.

    The capture is read as the chunks are asked for, never whole: a chunk's
    memory is its rows' and one pending message's (a message may be split
    between two chunks; its rows keep one "message" index). The chunks,
    concatenated, equal what one read gives (a frame's index goes on from
    the chunk before, as pandas' readers number theirs), but for
    text="category", whose categories are each chunk's own texts. A capture of no aircraft
    yields no chunk. Use it as a context manager, or call close(), to close
    the file early; on_bad_lines="warn" warns once, at the end or at
    close().
    """

    def __init__(self, reader: MessageReader, request: _Request) -> None:
        self._reader = reader
        self._request = request
        self._left = request.nrows
        self._rows = 0  # read so far, where the next frame's index starts

    def __iter__(self) -> ChunkReader:
        return self

    def __next__(self) -> Any:
        if self._left == 0:
            self.close()
        if self._reader.closed:
            raise StopIteration
        most = self._request.chunksize
        if self._left is not None:
            most = min(most, self._left)  # type: ignore[type-var]
        chunk = self._request.read(self._reader, most, self._rows)
        if self._reader.closed:
            self._reader.close()  # the warning, from the caller's line
        rows = (len(chunk) if self._request.frame
                else len(next(iter(chunk.values()))))
        if rows == 0 and self._reader.closed:
            raise StopIteration
        self._rows += rows
        if self._left is not None:
            self._left -= rows
        return chunk

    def close(self) -> None:
        """Stops reading; closes the file if it was opened by path."""
        self._reader.close()

    def __enter__(self) -> ChunkReader:
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __reduce_ex__(self, protocol: Any) -> Any:
        raise TypeError("cannot pickle 'ChunkReader' object: it reads a "
                        "stream")


def _read_columns(source: Source, request: _Request,
                  decode_unfinished_last_line: bool,
                  skipped: Optional[list[DecodeError]],
                  on_bad_lines: OnBadLines, max_line_bytes: Optional[int],
                  max_decoded_bytes: Optional[int], stacklevel: int) -> Any:
    try:
        import numpy  # noqa: F401
    except ImportError as e:
        raise ImportError(
            "feedprobe.read_columns needs NumPy (Debian: python3-numpy)"
        ) from e
    if request.frame:
        _import_pandas("read_dataframe")
    if request.chunksize is not None:
        # Warnings come from the chunks' __next__ (or close()), called by
        # the caller.
        return ChunkReader(
            _open(source, decode_unfinished_last_line, skipped,
                  on_bad_lines, max_line_bytes, max_decoded_bytes, 2),
            request)
    with _open(source, decode_unfinished_last_line, skipped, on_bad_lines,
               max_line_bytes, max_decoded_bytes, stacklevel) as reader:
        return request.read(reader, request.nrows)


def read_columns(source: Source, *, columns: Optional[Iterable[str]] = None,
                 missing: Missing = "zero", times: Times = "int",
                 text: Text = "str", nrows: Optional[int] = None,
                 chunksize: Optional[int] = None,
                 decode_unfinished_last_line: bool = True,
                 skipped: Optional[list[DecodeError]] = None,
                 on_bad_lines: OnBadLines = "warn",
                 max_line_bytes: Optional[int] = DEFAULT_MAX_LINE_BYTES,
                 max_decoded_bytes: Optional[int] = DEFAULT_MAX_DECODED_BYTES,
                 ) -> Any:
    """Reads a capture into NumPy columns, one row per aircraft.

    The columns (COLUMNS), in this order:

    - "message" (int64): the index of the aircraft's message among the
      messages read (0 for the first);
    - the fields under their own names (FIELDS), by their type (Aircraft's
      attributes): float ones (Lat, Long, ...) as float64, int ones (Alt,
      PosTime, ...) as int64, bool ones (Gnd, Mlat, ...) as bool and str
      ones (Icao, Call, ...) as object arrays of str;
    - the derived views: "icao24" (int64; -1 where Icao is no valid
      address), "has_position" and "has_altitude" (bool), "altitude"
      (int64) and "position_source" (object: "MLAT", "TIS-B", "Satellite"
      or "ADS-B").

    missing says what a field holds where its line did not set it (left
    out, or null): "zero", the default, its zero value (0, 0.0, False,
    ""), as the decoded records hold it; "na" marks it absent: each field
    column is then a numpy.ma.MaskedArray whose mask is true exactly
    where the key was absent (a key set to 0, or null after a value, is
    set), and whose data holds NaN (floats), NaT (times), None (texts), 0
    or False there. One rule for every field column, so that col.mask
    reads the same whatever the type. "message" and the derived views are
    never masked: they keep their rule, computed from the values with
    absent fields at zero (has_position is Lat or Long not 0, whether or
    not they were set).

    times="datetime" gives PosTime as datetime64[ms] (the epoch where
    absent under missing="zero", NaT under "na") instead of the default
    "int", milliseconds since the Unix epoch.

    text="category" gives each text column as a pandas.Categorical (needs
    pandas) whose categories are the column's distinct texts, sorted, as
    astype("category") makes them; absent texts are NaN under "na".
    Categories are built in C++ from the texts' table, with no str per row.

    columns names the columns to build (from COLUMNS), in the order the
    result holds them; only those are built, in C++. An unknown or
    repeated name is a ValueError before anything is read.

    nrows reads at most that many rows (aircraft, the rows of the result,
    as pandas counts rows; not messages) and stops reading there: the
    rest of the last message read is dropped, the rest of the capture not
    read. chunksize returns a ChunkReader instead, an iterator of chunks
    of that many rows each (dicts of columns), read as they are asked
    for; with nrows, the chunks together hold at most nrows rows.

    Every option is checked before the capture is opened: TypeError or
    ValueError naming it.

    The lines are read as read() reads them (the same arguments; a
    compressed capture is decompressed). The columns are built in one pass
    in C++, without the GIL (pending signals are looked at every 512 lines,
    so Ctrl+C stops a long read); rows with the same text share one str.
    Raises ImportError without NumPy.
    """
    request = _Request(columns, missing, times, text, nrows, chunksize,
                       frame=False)
    return _read_columns(source, request, decode_unfinished_last_line,
                         skipped, on_bad_lines, max_line_bytes,
                         max_decoded_bytes, 3)


read_columns.__doc__ = (read_columns.__doc__ or "") + _BAD_LINES_DOC


def read_dataframe(source: Source, *, columns: Optional[Iterable[str]] = None,
                   missing: Missing = "zero", times: Times = "int",
                   text: Text = "str", nrows: Optional[int] = None,
                   chunksize: Optional[int] = None,
                   decode_unfinished_last_line: bool = True,
                   skipped: Optional[list[DecodeError]] = None,
                   on_bad_lines: OnBadLines = "warn",
                   max_line_bytes: Optional[int] = DEFAULT_MAX_LINE_BYTES,
                   max_decoded_bytes: Optional[int] = DEFAULT_MAX_DECODED_BYTES,
                   ) -> Any:
    """Reads a capture into a pandas DataFrame, one row per aircraft.

    The columns are those of read_columns() (the same arguments), taken
    into the frame without a copy. Under missing="na" each field column
    takes pandas' own missing values: floats NaN (float64), ints Int64,
    flags boolean (pandas' nullable types, from the data and mask without
    a copy), texts None (object). times="datetime" gives PosTime as
    datetime64[ms, UTC] where pandas holds milliseconds (pandas 2), else
    as datetime64[ns, UTC] (pandas 1, whose nanoseconds reach the years
    1677 to 2262 only: a PosTime beyond raises OutOfBoundsDatetime), NaT
    where absent. text="category" gives category columns. With chunksize,
    a ChunkReader of DataFrames. Raises ImportError without pandas.
    """
    request = _Request(columns, missing, times, text, nrows, chunksize,
                       frame=True)
    return _read_columns(source, request, decode_unfinished_last_line,
                         skipped, on_bad_lines, max_line_bytes,
                         max_decoded_bytes, 3)


def _aircraft(state: tuple[Any, ...],
              set_fields: Optional[tuple[str, ...]] = None) -> Aircraft:
    """Rebuilds a pickled Aircraft from its fields in field order and the
    names of those set. A pickle made before presence was recorded has no
    set_fields: every field counts as set, as Aircraft(**fields) sets each
    field it is given."""
    if not isinstance(state, tuple):
        raise TypeError(
            f"Aircraft state must be a tuple, not {type(state).__name__}")
    if len(state) != len(_FIELDS):
        raise ValueError(f"Aircraft state must hold {len(_FIELDS)} fields, "
                         f"not {len(state)}")
    return _restore_aircraft(_FIELDS if set_fields is None else set_fields,
                             **dict(zip(_FIELDS, state)))


# The dtype of each field's column in Sky.dataframe(), by the field's type.
_FIELD_DTYPES = {
    name: {str: "object", bool: "bool", float: "float64", int: "int64"}[kind]
    for name, kind in zip(_FIELDS, _FIELD_TYPES)
}
_SKY_COLUMNS = (("icao24", "int64"), ("non_icao", "bool"),
                ("updated", "float64"), ("positioned", "float64"),
                ("feeds", "object"), ("trail", "int64"))


def _sky_dataframe(sky: Sky) -> pandas.DataFrame:
    """What Sky.dataframe() returns: one row per aircraft of sky."""
    pandas = _import_pandas("Sky.dataframe()")
    import numpy
    rows = sky._rows()
    out: dict[str, Any] = {}
    for name, dtype in _FIELD_DTYPES.items():
        values = [getattr(row[0], name) for row in rows]
        if dtype == "object":
            column = numpy.empty(len(values), dtype=object)
            column[:] = values
        else:
            column = numpy.array(values, dtype=dtype)
        out[name] = column
    for i, (name, dtype) in enumerate(_SKY_COLUMNS, start=1):
        if dtype == "object":
            column = numpy.empty(len(rows), dtype=object)
            column[:] = [row[i] for row in rows]
        else:
            column = numpy.array([row[i] for row in rows], dtype=dtype)
        out[name] = column
    return pandas.DataFrame(out, copy=False)


del _feedprobe
