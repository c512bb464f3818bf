"""Types of the extension feedprobe._feedprobe, which the package feedprobe
re-exports; see the docstrings of the package for what each does."""

from __future__ import annotations

import datetime
from types import TracebackType
from typing import Any, Callable, Iterable, Iterator, Literal, Optional, Union

import numpy

DEFAULT_MAX_LINE_BYTES: int
"""The longest line read() and connect() hold by default: 64 MiB."""
DEFAULT_MAX_DECODED_BYTES: int
"""The most memory one decoded message may take by default: 64 MiB."""
DEFAULT_MAX_QUEUED_BYTES: int
"""The most memory connect()'s queued messages take by default: 256 MiB."""
COMPRESSIONS: frozenset[str]
"""The compressed captures this build reads: "gzip", "xz", "bzip2", "zstd"."""
_FIELDS: tuple[str, ...]
"""The 22 field names, in field order (feedprobe.FIELDS)."""
_COLUMNS: tuple[str, ...]
"""The names of read_columns()'s columns, in order (feedprobe.COLUMNS)."""

class DecodeError(ValueError):
    """A document that does not decode: the decoder's own message."""

    offset: Optional[int]
    """The byte offset the message names, within the document."""
    line: Optional[int]
    """For a line that read() passed over: its number, 1-based."""
    text: Optional[bytes]
    """For a line that read() passed over: the trimmed line."""

class DecodeWarning(UserWarning):
    """on_bad_lines="warn": how many lines did not decode, and the first."""

class Aircraft:
    """One entry of AcList; absent keys hold their zero value, and
    set_fields names the fields its line set. == compares values only."""

    def __init__(self, **fields: Any) -> None:
        """The fields given, each marked set; the others zero and unset."""
    @property
    def set_fields(self) -> frozenset[str]:
        """The names of the fields the line set (not left out, not null)."""
    def is_set(self, name: str) -> bool:
        """Whether the line set that field; ValueError for no field's name."""
    @property
    def Icao(self) -> str: ...
    @property
    def Lat(self) -> float: ...
    @property
    def Long(self) -> float: ...
    @property
    def Alt(self) -> int: ...
    @property
    def GAlt(self) -> int: ...
    @property
    def Spd(self) -> float: ...
    @property
    def Trak(self) -> float: ...
    @property
    def Vsi(self) -> int: ...
    @property
    def Sqk(self) -> str: ...
    @property
    def Call(self) -> str: ...
    @property
    def Gnd(self) -> bool: ...
    @property
    def TAlt(self) -> int: ...
    @property
    def Mlat(self) -> bool: ...
    @property
    def Tisb(self) -> bool: ...
    @property
    def Sat(self) -> bool: ...
    @property
    def Reg(self) -> str: ...
    @property
    def Type(self) -> str: ...
    @property
    def Mdl(self) -> str: ...
    @property
    def Op(self) -> str: ...
    @property
    def From(self) -> str: ...
    @property
    def To(self) -> str: ...
    @property
    def PosTime(self) -> int: ...
    def icao24(self) -> int:
        """The 24-bit address; ValueError("invalid ICAO address: ...")."""
    def has_position(self) -> bool:
        """Lat or Long is not 0."""
    def has_altitude(self) -> bool:
        """Alt or GAlt is not 0."""
    def altitude(self) -> int:
        """Alt when it is not 0, else GAlt."""
    def position_source(self) -> str:
        """"MLAT", "TIS-B", "Satellite" or "ADS-B"."""
    def is_on_ground(self) -> bool:
        """Gnd."""
    def vertical_rate(self) -> int:
        """Vsi, feet per minute."""
    def timestamp(self) -> datetime.datetime:
        """PosTime as an aware datetime in UTC; OverflowError beyond it."""
    def __eq__(self, other: object) -> bool: ...
    def __reduce__(self) -> tuple[Any, ...]: ...

class Message:
    """One decoded feed line."""

    def __init__(self, AcList: Iterable[Aircraft] = ()) -> None: ...
    @property
    def AcList(self) -> tuple[Aircraft, ...]:
        """The aircraft, in document order."""
    def __eq__(self, other: object) -> bool: ...
    def __reduce__(self) -> tuple[Any, ...]: ...

def _restore_aircraft(set_fields: tuple[str, ...], **fields: Any) -> Aircraft:
    """Internal: what unpickling an Aircraft calls."""

def decode(line: Union[bytes, bytearray, memoryview, str], *,
           max_decoded_bytes: Optional[int] = ...) -> Message:
    """Decodes one JSON document; raises DecodeError."""

class MessageReader(Iterator[Message]):
    """The iterator that read() returns."""

    def __init__(self, file: Any, *, use_fd: bool, owned: bool,
                 decode_unfinished_last_line: bool,
                 skipped: Optional[list[DecodeError]],
                 on_bad_lines: Literal["error", "warn", "skip"],
                 max_line_bytes: Optional[int],
                 max_decoded_bytes: Optional[int],
                 stacklevel: int = 1) -> None: ...
    def __iter__(self) -> MessageReader: ...
    def __next__(self) -> Message: ...
    def columns(self) -> dict[str, numpy.ndarray[Any, Any]]:
        """Reads the rest into columns, as read_columns() does."""
    def _columns(self, order: list[int], missing_na: bool,
                 times_datetime: bool, text_category: bool, max_rows: int,
                 ) -> tuple[dict[str, numpy.ndarray[Any, Any]],
                            dict[str, numpy.ndarray[Any, Any]],
                            dict[str, numpy.ndarray[Any, Any]]]:
        """Internal: up to max_rows rows of the columns named by id, the
        absent rows' masks and the text columns' categories."""
    @property
    def closed(self) -> bool:
        """Whether the reader is closed."""
    def close(self) -> None:
        """Stops reading; closes the file if read() opened it."""
    def __enter__(self) -> MessageReader: ...
    def __exit__(self, exc_type: Optional[type[BaseException]],
                 exc: Optional[BaseException],
                 tb: Optional[TracebackType]) -> None: ...

class Feed(Iterator[Message]):
    """The iterator that connect() returns."""

    def __init__(self, host: str, port: int, *, reconnect: bool,
                 on_error: Optional[Callable[[OSError], Any]],
                 timeout: float, max_line_bytes: Optional[int],
                 max_decoded_bytes: Optional[int],
                 max_queued_bytes: Optional[int],
                 queue_capacity: int) -> None: ...
    @property
    def addr(self) -> str:
        """The address connected to, "host:port"."""
    @property
    def remote(self) -> Optional[str]:
        """The server's address once connected, else None."""
    def __iter__(self) -> Feed: ...
    def __next__(self) -> Message: ...
    def close(self) -> None:
        """Ends the session: stops its thread and closes the connection."""
    def __enter__(self) -> Feed: ...
    def __exit__(self, exc_type: Optional[type[BaseException]],
                 exc: Optional[BaseException],
                 tb: Optional[TracebackType]) -> None: ...

class _FeedSet:
    """The library's FeedSet, under feedprobe.FeedSet."""

    def __init__(self, *, decode_threads: int, queue_capacity: int,
                 max_queued_bytes: Optional[int]) -> None: ...
    def _add(self, addr: str, reconnect: bool, timeout_ns: int,
             max_line_bytes: Optional[int],
             max_decoded_bytes: Optional[int]) -> int: ...
    def remove(self, feed: int) -> None:
        """Takes the feed out; its last event is 'removed'."""
    def fileno(self) -> int:
        """A descriptor that is readable while events wait."""
    def _take(self) -> Optional[tuple[int, str, Any]]: ...
    def _wait(self) -> tuple[int, str, Any]: ...
    @property
    def refused(self) -> int:
        """The events dropped for want of room in the queue so far."""
    def close(self) -> None:
        """Closes every feed and stops the set's threads."""

_Time = Union[float, int, datetime.datetime]

class Sky:
    """The current picture of the sky from the messages of one or more
    feeds: one merged record per aircraft."""

    def __init__(self, *, timeout: float = 60.0,
                 max_aircraft: int = 100_000) -> None: ...
    def update(self, message: Message, *, at: _Time, feed: int = 0) -> None:
        """Merges message's aircraft, seen at `at` by feed (0 to 65535)."""
    def expire(self, now: _Time) -> None:
        """Drops the aircraft not updated for the time-out at now."""
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[Aircraft]:
        """The merged records, in the order of the keys."""
    def counts(self) -> dict[str, Any]:
        """"at", "aircraft", "positioned" and "feeds": {id: {"aircraft",
        "positioned", "exclusive"}}."""
    def stats(self) -> dict[str, int]:
        """What the Sky did since it was made."""
    def _rows(self) -> list[tuple[Aircraft, int, bool, float, float,
                                  tuple[int, ...], int]]:
        """Internal: what dataframe() builds from."""
    def dataframe(self) -> Any:
        """The aircraft as a pandas DataFrame, one row each."""
    def __reduce_ex__(self, protocol: Any) -> Any: ...
