"""Decoding of VRS aircraft feeds: the feed-probe library for Python.

A VRS feed carries one JSON document per line, each with a list of
aircraft under "acList". This module decodes them with feed-probe's own
strict decoder and line rules:

- decode(line) decodes one document into a Message;
- read(path_or_file) iterates over the messages of a capture;
- connect(host, port) iterates over the messages of a live feed;
- read_columns(path) and read_dataframe(path) read a capture into NumPy
  columns or a pandas DataFrame, one row per aircraft.

NumPy and pandas are needed only by read_columns() and read_dataframe().
"""

from __future__ import annotations

import os
from typing import IO, TYPE_CHECKING, Any, Callable, Literal, Optional, Union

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
    _FIELDS,
    _restore_aircraft,
    decode,
)
from feedprobe import _feedprobe

if TYPE_CHECKING:
    import numpy
    import pandas

__all__ = [
    "COMPRESSIONS",
    "DEFAULT_MAX_DECODED_BYTES",
    "DEFAULT_MAX_LINE_BYTES",
    "DEFAULT_MAX_QUEUED_BYTES",
    "Aircraft",
    "DecodeError",
    "DecodeWarning",
    "Feed",
    "Message",
    "MessageReader",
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


def read_columns(source: Source, *, decode_unfinished_last_line: bool = True,
                 skipped: Optional[list[DecodeError]] = None,
                 on_bad_lines: OnBadLines = "warn",
                 max_line_bytes: Optional[int] = DEFAULT_MAX_LINE_BYTES,
                 max_decoded_bytes: Optional[int] = DEFAULT_MAX_DECODED_BYTES,
                 _stacklevel: int = 2,
                 ) -> dict[str, numpy.ndarray[Any, Any]]:
    """Reads a capture into NumPy columns, one row per aircraft.

    The columns, in this order:

    - "message" (int64): the index of the aircraft's message among the
      messages read (0 for the first);
    - the 22 fields under their own names: Lat, Long, Spd, Trak as
      float64; Alt, GAlt, Vsi, TAlt, PosTime as int64; Gnd, Mlat, Tisb,
      Sat as bool; Icao, Sqk, Call, Reg, Type, Mdl, Op, From, To as object
      arrays of str;
    - the derived views: "icao24" (int64; -1 where Icao is no valid
      address), "has_position" and "has_altitude" (bool), "altitude"
      (int64) and "position_source" (object: "MLAT", "TIS-B", "Satellite"
      or "ADS-B").

    A key that a line did not set holds its zero value (0, 0.0, False,
    ""), as in the decoded records: the decoder does not tell an absent
    key from one set to its zero value. has_position and has_altitude are
    the masks of the known positions and altitudes, the library's own
    test (Lat or Long not 0; Alt or GAlt not 0).

    The lines are read as read() reads them (the same arguments; a
    compressed capture is decompressed). The columns are built in one pass
    in C++, without the GIL (pending signals are looked at every 512 lines,
    so Ctrl+C stops a long read); rows with the same text share one str.
    Raises ImportError without NumPy.
    """
    try:
        import numpy  # noqa: F401
    except ImportError as e:
        raise ImportError(
            "feedprobe.read_columns needs NumPy (Debian: python3-numpy)"
        ) from e
    with _open(source, decode_unfinished_last_line, skipped, on_bad_lines,
               max_line_bytes, max_decoded_bytes, _stacklevel) as reader:
        return reader.columns()


read_columns.__doc__ = (read_columns.__doc__ or "") + _BAD_LINES_DOC


def read_dataframe(source: Source, *, decode_unfinished_last_line: bool = True,
                   skipped: Optional[list[DecodeError]] = None,
                   on_bad_lines: OnBadLines = "warn",
                   max_line_bytes: Optional[int] = DEFAULT_MAX_LINE_BYTES,
                   max_decoded_bytes: Optional[int] = DEFAULT_MAX_DECODED_BYTES,
                   ) -> pandas.DataFrame:
    """Reads a capture into a pandas DataFrame, one row per aircraft.

    The columns are those of read_columns() (the same arguments), taken
    into the frame without a copy. Raises ImportError without pandas.
    """
    try:
        import pandas
    except ImportError as e:
        raise ImportError(
            "feedprobe.read_dataframe needs pandas (Debian: python3-pandas)"
        ) from e
    columns = read_columns(
        source, decode_unfinished_last_line=decode_unfinished_last_line,
        skipped=skipped, on_bad_lines=on_bad_lines,
        max_line_bytes=max_line_bytes, max_decoded_bytes=max_decoded_bytes,
        _stacklevel=3)
    return pandas.DataFrame(columns, copy=False)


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


del _feedprobe
