"""A hostile caller: each public type and function given the wrong types,
out-of-range values, objects made without __init__, readers used after
close or from two places at once, and file objects that lie. Every case
must raise its exception at once: no crash, no hang, no unbounded memory."""

from __future__ import annotations

import copy
import datetime
import io
import math
import os
import pickle
import re
import socket
import threading
import time
from typing import Any, Callable

import pytest

import feedprobe

A = feedprobe.Aircraft
M = feedprobe.Message
DOC = b'{"acList":[{"Icao":"4CA2D1","Alt":37000}]}\n'


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def lying_file(result: Any) -> Any:
    class Lies:
        def readinto(self, b: memoryview) -> Any:
            return result

    return Lies()


def reading_file(result: Any) -> Any:
    class Lies:
        def read(self, n: int) -> Any:
            return result(n) if callable(result) else result

    return Lies()


def closed_reader() -> feedprobe.MessageReader:
    reader = feedprobe.read(io.BytesIO(DOC))
    reader.close()
    return reader


def reentrant_reader() -> list:
    # A file object whose readinto() reads the reader that reads it.
    class Reenters:
        def readinto(self, b: memoryview) -> int:
            return next(self.reader)  # type: ignore[no-any-return]

    f = Reenters()
    f.reader = feedprobe.read(f)  # type: ignore[attr-defined]
    return list(f.reader)  # type: ignore[attr-defined]


def bad_append() -> list:
    class Appends:
        def append(self, e: Exception) -> None:
            raise RuntimeError("no room")

    return list(feedprobe.read(io.BytesIO(b"garbage\n" + DOC),
                               skipped=Appends()))


def connect(*args: Any, **kw: Any) -> feedprobe.Feed:
    # Only addresses on loopback: a case that got past the checks would
    # fail to connect at once (or, with reconnect, retry: the test's
    # timeout catches that), never send anything beyond this host.
    return feedprobe.connect(*args, **kw)


SIZE_OPTIONS = ["max_line_bytes", "max_decoded_bytes"]

# (id, call, exception, message pattern)
CASES: list[tuple[str, Callable[[], Any], type[BaseException], str]] = [
    # Aircraft fields of the wrong type or out of range.
    ("int too big", lambda: A(Alt=2**70), TypeError,
     r"^Alt must be an int in the signed 64-bit range, not 2\*\*70$"),
    ("int below int64", lambda: A(PosTime=-2**63 - 1), TypeError,
     r"^PosTime must be an int in the signed 64-bit range, not "
     r"-9223372036854775809$"),
    ("int of many digits", lambda: A(Vsi=3**200), TypeError,
     r"^Vsi must be .* not an int of 317 bits$"),
    ("int as bool", lambda: A(Alt=True), TypeError,
     r"^Alt must be an int, not bool$"),
    ("int as float", lambda: A(TAlt=1.0), TypeError,
     r"^TAlt must be an int, not float$"),
    ("int as str", lambda: A(GAlt="5"), TypeError,
     r"^GAlt must be an int, not str$"),
    ("float as str", lambda: A(Lat="1.5"), TypeError,
     r"^Lat must be a float \(or an int\), not str$"),
    ("float as bool", lambda: A(Spd=False), TypeError,
     r"^Spd must be a float \(or an int\), not bool$"),
    ("float from a huge int", lambda: A(Trak=10**400), TypeError,
     r"^Trak must be a float \(or an int in its range\), not an int of"),
    ("bool as int", lambda: A(Gnd=1), TypeError,
     r"^Gnd must be a bool, not int$"),
    ("bool as None", lambda: A(Mlat=None), TypeError,
     r"^Mlat must be a bool, not NoneType$"),
    ("str as bytes", lambda: A(Icao=b"4CA2D1"), TypeError,
     r"^Icao must be a str, not bytes$"),
    ("str with a lone surrogate", lambda: A(Call="\ud800"), ValueError,
     r"^Call must be a str of Unicode characters"),
    ("unknown field", lambda: A(Altitude=5), TypeError,
     r"unexpected keyword argument 'Altitude'"),
    ("positional field", lambda: A(5), TypeError, r""),
    ("field set", lambda: setattr(A(), "Alt", 5), AttributeError, r""),
    ("pickled state short", lambda: A().__reduce__()[0]((1, 2)),
     ValueError,
     rf"^Aircraft state must hold {len(feedprobe.FIELDS)} fields, not 2$"),
    ("pickled state of wrong types",
     lambda: A().__reduce__()[0](tuple(range(len(feedprobe.FIELDS)))),
     TypeError,
     r"^Icao must be a str, not int$"),
    ("pickled state not a tuple",
     lambda: A().__reduce__()[0]("x" * len(feedprobe.FIELDS)),
     TypeError, r"^Aircraft state must be a tuple, not str$"),
    *[(f"pickled reader, protocol {proto}",
       lambda proto=proto: pickle.dumps(feedprobe.read(io.BytesIO(DOC)), proto),
       TypeError, r"^cannot pickle 'MessageReader' object")
      for proto in range(pickle.HIGHEST_PROTOCOL + 1)],
    *[(f"pickled feed, protocol {proto}",
       lambda proto=proto: pickle.dumps(
           connect("127.0.0.1", 1, timeout=1), proto),
       TypeError, r"^cannot pickle 'Feed' object")
      for proto in (0, 1, pickle.HIGHEST_PROTOCOL)],
    ("copied reader", lambda: copy.copy(feedprobe.read(io.BytesIO(DOC))),
     TypeError, r"^cannot pickle 'MessageReader' object"),
    ("timestamp beyond datetime", lambda: A(PosTime=2**62).timestamp(),
     OverflowError, r""),
    # Objects made by __new__ alone, and methods called on other types.
    ("Aircraft without __init__", lambda: A.__new__(A).Alt, TypeError,
     r"not initialised \(__init__ was not called\)"),
    ("Aircraft without __init__, repr", lambda: repr(A.__new__(A)),
     TypeError, r"not initialised"),
    ("Aircraft without __init__, compared", lambda: A() == A.__new__(A),
     TypeError, r"not initialised"),
    ("Message without __init__", lambda: M.__new__(M).AcList, TypeError,
     r"not initialised"),
    ("Message of one without __init__", lambda: M([A.__new__(A)]),
     TypeError, r"not initialised"),
    ("MessageReader without __init__",
     lambda: next(feedprobe.MessageReader.__new__(feedprobe.MessageReader)),
     TypeError, r"not initialised"),
    ("Feed without __init__",
     lambda: feedprobe.Feed.__new__(feedprobe.Feed).close(), TypeError,
     r"not initialised"),
    ("method on another type", lambda: A.icao24(5), TypeError,
     r"expected a .*Aircraft, not int"),
    # Messages are immutable.
    ("AcList appended to", lambda: feedprobe.decode(DOC).AcList.append(A()),
     AttributeError, r"append"),
    ("AcList replaced", lambda: setattr(feedprobe.decode(DOC), "AcList", ()),
     AttributeError, r""),
    ("Message of non-aircraft", lambda: M(["junk"]), TypeError,
     r"^AcList must hold only Aircraft, not str$"),
    ("Message of a str", lambda: M("abc"), TypeError,
     r"^AcList must be an iterable of Aircraft, not str$"),
    ("Message of a number", lambda: M(5), TypeError,
     r"^AcList must be an iterable of Aircraft, not int$"),
    # decode().
    ("decode a number", lambda: feedprobe.decode(5), TypeError,
     r"needs bytes or str, not int"),
    ("decode a 2-D buffer",
     lambda: feedprobe.decode(memoryview(b"{}{}").cast("B", (2, 2))),
     TypeError, r"contiguous bytes"),
    ("decode a line bound", lambda: feedprobe.decode(DOC, max_line_bytes=9),
     TypeError, r"max_line_bytes"),
    ("decode over the budget",
     lambda: feedprobe.decode(DOC, max_decoded_bytes=10),
     feedprobe.DecodeError, r"decoding budget of 10 bytes"),
    # read(): sources, options, readers used wrongly.
    ("read a number", lambda: feedprobe.read(5), TypeError,
     r"binary file object"),
    ("read None", lambda: feedprobe.read(None), TypeError,
     r"binary file object"),
    ("read a document", lambda: feedprobe.read(bytearray(DOC)), TypeError,
     r"decode\(\) takes a document"),
    ("read a text file", lambda: feedprobe.read(io.StringIO("{}")),
     TypeError, r"binary"),
    ("read a directory", lambda: feedprobe.read("/"), IsADirectoryError,
     r""),
    ("skipped a tuple",
     lambda: feedprobe.read(io.BytesIO(DOC), skipped=()), TypeError,
     r"^skipped must be a list \(or have an append method\), not tuple$"),
    ("skipped a str", lambda: feedprobe.read(io.BytesIO(DOC), skipped="x"),
     TypeError, r"skipped must be a list"),
    ("skipped whose append raises", bad_append, RuntimeError, r"no room"),
    ("on_bad_lines unknown",
     lambda: feedprobe.read(io.BytesIO(DOC), on_bad_lines="ignore"),
     ValueError, r"^on_bad_lines must be 'error', 'warn' or 'skip', not "
     r"'ignore'$"),
    ("on_bad_lines a lone surrogate",
     lambda: feedprobe.read(io.BytesIO(DOC), on_bad_lines="\ud800"),
     ValueError, r"on_bad_lines must be"),
    ("on_bad_lines None",
     lambda: feedprobe.read(io.BytesIO(DOC), on_bad_lines=None), ValueError,
     r"on_bad_lines must be"),
    ("read with a budget below one message",
     lambda: feedprobe.read(io.BytesIO(DOC), max_decoded_bytes=10),
     ValueError, r"^parser options: decode.max_decoded_bytes must be at "
     r"least \d+, not 10$"),
    ("decode_unfinished_last_line a str",
     lambda: feedprobe.read(io.BytesIO(DOC),
                            decode_unfinished_last_line="no"),
     TypeError, r"decode_unfinished_last_line must be True or False"),
    ("next after close", lambda: next(closed_reader()), StopIteration, r""),
    ("columns after close", lambda: closed_reader().columns(), ValueError,
     r"the reader is closed"),
    ("a reader read from its own file", reentrant_reader, RuntimeError,
     r"in use"),
    ("readinto returns a negative count",
     lambda: list(feedprobe.read(lying_file(-1))), ValueError,
     r"returned -1, not a count of bytes"),
    ("readinto returns a bool",
     lambda: list(feedprobe.read(lying_file(True))), ValueError,
     r"returned True, not a count of bytes"),
    ("readinto returns a float",
     lambda: list(feedprobe.read(lying_file(1.5))), ValueError,
     r"returned 1.5"),
    ("readinto returns a huge count",
     lambda: list(feedprobe.read(lying_file(1 << 70))), ValueError,
     r"not a count of bytes"),
    ("readinto returns more than asked",
     lambda: list(feedprobe.read(lying_file(1 << 20))), ValueError,
     r"read more than asked"),
    ("readinto returns None (non-blocking)",
     lambda: list(feedprobe.read(lying_file(None))), ValueError,
     r"non-blocking"),
    ("read returns str", lambda: list(feedprobe.read(reading_file("{}"))),
     TypeError, r"not bytes: open the file in binary mode"),
    ("read returns more than asked",
     lambda: list(feedprobe.read(reading_file(lambda n: b"x" * (n + 1)))),
     ValueError, r"read more than asked"),
    ("a closed file object", lambda: list(feedprobe.read(_closed_bytesio())),
     ValueError, r"closed file"),
    # Presence.
    ("is_set of an unknown field", lambda: A().is_set("alt"), ValueError,
     r"^no field is named 'alt'$"),
    ("is_set of a lone surrogate", lambda: A().is_set("\ud800"), ValueError,
     r"^no field is named"),
    ("is_set of a number", lambda: A().is_set(3), TypeError,
     r"^a field name must be a str, not int$"),
    ("is_set of bytes", lambda: A().is_set(b"Alt"), TypeError,
     r"not bytes$"),
    ("set_fields assigned", lambda: setattr(A(), "set_fields", frozenset()),
     AttributeError, r""),
    ("pickled set fields not a tuple",
     lambda: A().__reduce__()[0](A().__reduce__()[1][0], ["Alt"]), TypeError,
     r"^Aircraft set_fields must be a tuple, not list$"),
    ("pickled set fields of an unknown name",
     lambda: A().__reduce__()[0](A().__reduce__()[1][0], ("Altitude",)),
     ValueError, r"^no field is named 'Altitude'$"),
    # read_columns() and read_dataframe() options, checked before the
    # capture is opened (the path does not exist).
    *[(f"{entry} {option}={value!r}",
       lambda entry=entry, option=option, value=value: getattr(
           feedprobe, entry)("/nonexistent/capture", **{option: value}),
       error, pattern)
      for entry in ("read_columns", "read_dataframe")
      for option, value, error, pattern in [
          ("missing", "NA", ValueError,
           r"^missing must be 'zero' or 'na', not 'NA'$"),
          ("missing", None, TypeError,
           r"^missing must be 'zero' or 'na', not NoneType$"),
          ("times", "ms", ValueError,
           r"^times must be 'int' or 'datetime', not 'ms'$"),
          ("times", True, TypeError, r"^times must be .* not bool$"),
          ("text", "categorical", ValueError,
           r"^text must be 'str' or 'category', not 'categorical'$"),
          ("columns", "Alt", TypeError,
           r"^columns must be a list of column names, not str$"),
          ("columns", 5, TypeError, r"^columns must be a list .* not int$"),
          ("columns", ["Alt", 5], TypeError,
           r"^columns must hold column names \(str\), not int$"),
          ("columns", ["alt"], ValueError,
           r"^columns: no column is named 'alt' \(did you mean 'Alt'\?\); "
           r"the columns are message, Icao, "),
          ("columns", ["Alt", "Alt"], ValueError,
           r"^columns: 'Alt' is named twice$"),
          ("columns", [], ValueError,
           r"^columns must name at least one column$"),
          ("nrows", -1, ValueError,
           r"^nrows must be at least 0, or None, not -1$"),
          ("nrows", True, TypeError, r"^nrows must be an int or None, not "
                                     r"bool$"),
          ("nrows", 1.5, TypeError, r"^nrows must be an int .* float$"),
          ("chunksize", 0, ValueError,
           r"^chunksize must be at least 1, or None, not 0$"),
          ("chunksize", "100", TypeError,
           r"^chunksize must be an int or None, not str$"),
      ]],
    ("chunks pickled",
     lambda: pickle.dumps(feedprobe.read_columns(io.BytesIO(DOC),
                                                 chunksize=1)),
     TypeError, r"^cannot pickle 'ChunkReader' object"),
    ("next chunk after close", lambda: next(_closed_chunks()), StopIteration,
     r""),
    # connect(): every option checked before connecting.
    ("port over 65535", lambda: connect("127.0.0.1", 70000, reconnect=True),
     ValueError, r"^port must be from 1 to 65535, not 70000$"),
    ("port negative", lambda: connect("127.0.0.1", -1), ValueError,
     r"^port must be from 1 to 65535, not -1$"),
    ("port 0", lambda: connect("127.0.0.1", 0, reconnect=True), ValueError,
     r"port must be from 1 to 65535"),
    ("port huge", lambda: connect("127.0.0.1", 2**100), ValueError,
     r"not 2\*\*100$"),
    ("port a str", lambda: connect("127.0.0.1", "33005"), TypeError,
     r"^port must be an int, not str$"),
    ("port a bool", lambda: connect("127.0.0.1", True), TypeError,
     r"^port must be an int, not bool$"),
    ("port a float", lambda: connect("127.0.0.1", 33005.0), TypeError,
     r"port must be an int"),
    ("host None", lambda: connect(None, 1), TypeError,
     r"^host must be a str, not NoneType$"),
    ("host bytes", lambda: connect(b"127.0.0.1", 1), TypeError,
     r"^host must be a str, not bytes$"),
    ("host empty", lambda: connect("", 1), ValueError,
     r"^host must not be empty$"),
    ("host with NUL", lambda: connect("127.0.0.1\0x", 1), ValueError,
     r"NUL"),
    ("timeout negative", lambda: connect("127.0.0.1", 1, timeout=-1),
     ValueError, r"^timeout must not be negative"),
    ("timeout NaN", lambda: connect("127.0.0.1", 1, timeout=math.nan),
     ValueError, r"^timeout must not be NaN$"),
    ("timeout -inf", lambda: connect("127.0.0.1", 1, timeout=-math.inf),
     ValueError, r"negative"),
    ("timeout a huge negative int",
     lambda: connect("127.0.0.1", 1, timeout=-10**400), ValueError,
     r"negative"),
    ("timeout a str", lambda: connect("127.0.0.1", 1, timeout="5"),
     TypeError, r"^timeout must be a number of seconds, not str$"),
    ("timeout None", lambda: connect("127.0.0.1", 1, timeout=None),
     TypeError, r"timeout must be a number"),
    ("reconnect an int", lambda: connect("127.0.0.1", 1, reconnect=1),
     TypeError, r"^reconnect must be True or False, not int$"),
    ("on_error not callable", lambda: connect("127.0.0.1", 1, on_error=[]),
     TypeError, r"^on_error must be callable or None, not list$"),
    ("queue_capacity 0", lambda: connect("127.0.0.1", 1, queue_capacity=0),
     ValueError, r"^queue_capacity must be from 1 to 1048576, not 0$"),
    ("queue_capacity huge",
     lambda: connect("127.0.0.1", 1, queue_capacity=2**40), ValueError,
     r"not 2\*\*40$"),
    ("queue_capacity None",
     lambda: connect("127.0.0.1", 1, queue_capacity=None), TypeError,
     r"queue_capacity must be an int"),
    ("max_queued_bytes 0",
     lambda: connect("127.0.0.1", 1, max_queued_bytes=0), ValueError,
     r"^max_queued_bytes must be a number of bytes"),
    ("max_queued_bytes a float",
     lambda: connect("127.0.0.1", 1, max_queued_bytes=1e9), TypeError,
     r"^max_queued_bytes must be an int"),
    # Sky(): its options, update()'s and expire()'s arguments.
    ("Sky timeout 0", lambda: feedprobe.Sky(timeout=0), ValueError,
     r"^timeout must be more than 0 seconds, not 0$"),
    ("Sky timeout under a nanosecond", lambda: feedprobe.Sky(timeout=1e-10),
     ValueError, r"^timeout must be more than 0 seconds"),
    ("Sky timeout negative", lambda: feedprobe.Sky(timeout=-1.0), ValueError,
     r"^timeout must be more than 0 seconds, not -1\.0$"),
    ("Sky timeout NaN", lambda: feedprobe.Sky(timeout=math.nan), ValueError,
     r"^timeout must not be NaN$"),
    ("Sky timeout inf", lambda: feedprobe.Sky(timeout=math.inf), ValueError,
     r"^timeout must be within"),
    ("Sky timeout a bool", lambda: feedprobe.Sky(timeout=True), TypeError,
     r"^timeout must be a number of seconds, not bool$"),
    ("Sky timeout a str", lambda: feedprobe.Sky(timeout="60"), TypeError,
     r"^timeout must be a number of seconds, not str$"),
    ("Sky timeout a timedelta",
     lambda: feedprobe.Sky(timeout=datetime.timedelta(seconds=1)), TypeError,
     r"^timeout must be a number of seconds, not datetime\.timedelta$"),
    ("Sky max_aircraft 0", lambda: feedprobe.Sky(max_aircraft=0), ValueError,
     r"^max_aircraft must be from 1 to 33554432, not 0$"),
    ("Sky max_aircraft over every key",
     lambda: feedprobe.Sky(max_aircraft=2**25 + 1), ValueError,
     r"^max_aircraft must be from 1 to 33554432"),
    ("Sky max_aircraft a bool", lambda: feedprobe.Sky(max_aircraft=True),
     TypeError, r"^max_aircraft must be an int, not bool$"),
    ("Sky max_aircraft a float", lambda: feedprobe.Sky(max_aircraft=1e3),
     TypeError, r"^max_aircraft must be an int, not float$"),
    ("Sky positional option", lambda: feedprobe.Sky(60.0), TypeError, r""),
    ("Sky feed 65536", lambda: feedprobe.Sky().update(M(), at=0, feed=65536),
     ValueError, r"^feed must be from 0 to 65535, not 2\*\*16$"),
    ("Sky feed negative", lambda: feedprobe.Sky().update(M(), at=0, feed=-1),
     ValueError, r"^feed must be from 0 to 65535, not -1$"),
    ("Sky feed a bool", lambda: feedprobe.Sky().update(M(), at=0, feed=True),
     TypeError, r"^feed must be an int, not bool$"),
    ("Sky at NaN", lambda: feedprobe.Sky().update(M(), at=math.nan),
     ValueError, r"^at must not be NaN$"),
    ("Sky at a str", lambda: feedprobe.Sky().update(M(), at="now"),
     TypeError, r"^at must be a number of seconds, not str$"),
    ("Sky at missing", lambda: feedprobe.Sky().update(M()), TypeError, r""),
    ("Sky at a naive datetime",
     lambda: feedprobe.Sky().update(M(), at=datetime.datetime(2026, 1, 1)),
     ValueError, r"^at must be an aware datetime"),
    ("Sky at a year out of range",
     lambda: feedprobe.Sky().update(M(), at=datetime.datetime(
         1, 1, 1, tzinfo=datetime.timezone.utc)),
     ValueError, r"^at must be within"),
    ("Sky expire a bool", lambda: feedprobe.Sky().expire(False), TypeError,
     r"^now must be a number of seconds, not bool$"),
    ("Sky update not a Message",
     lambda: feedprobe.Sky().update([A(Icao="A")], at=0), TypeError,
     r"^message must be a Message, not list$"),
    ("Sky update a Message without __init__",
     lambda: feedprobe.Sky().update(M.__new__(M), at=0), TypeError,
     r"not initialised"),
    ("Sky timeout huge int", lambda: feedprobe.Sky(timeout=10**400),
     ValueError, r"^timeout must be within ±4e9 seconds, not an int of"),
    ("Sky without __init__",
     lambda: feedprobe.Sky.__new__(feedprobe.Sky).update(M(), at=0),
     TypeError, r"not initialised"),
    ("Sky len without __init__",
     lambda: len(feedprobe.Sky.__new__(feedprobe.Sky)), TypeError,
     r"not initialised"),
    ("Sky pickled", lambda: pickle.dumps(feedprobe.Sky(), protocol=0),
     TypeError, r"^cannot pickle 'Sky' object"),
]


def _closed_chunks() -> feedprobe.ChunkReader:
    chunks = feedprobe.read_columns(io.BytesIO(DOC * 3), chunksize=1)
    next(chunks)
    chunks.close()
    return chunks


def _closed_bytesio() -> io.BytesIO:
    f = io.BytesIO(DOC)
    f.close()
    return f


# Each size option of each entry point, given a bad value.
BAD_SIZES: list[tuple[Any, type[BaseException], str]] = [
    (0, ValueError, r"must be a number of bytes from 1 to 2\*\*64-1, or None "
                    r"for no limit, not 0$"),
    (-1, ValueError, r"not -1$"),
    (2**64, ValueError, r"not 2\*\*64$"),
    (True, TypeError, r"must be an int \(a number of bytes\) or None, not "
                      r"bool$"),
    (1.5, TypeError, r"not float$"),
    ("64M", TypeError, r"not str$"),
]
ENTRY_POINTS: dict[str, Callable[..., Any]] = {
    "decode": lambda **kw: feedprobe.decode(DOC, **kw),
    "read": lambda **kw: feedprobe.read(io.BytesIO(DOC), **kw),
    "read_columns": lambda **kw: feedprobe.read_columns(io.BytesIO(DOC), **kw),
    "read_dataframe": lambda **kw: feedprobe.read_dataframe(io.BytesIO(DOC),
                                                            **kw),
    "connect": lambda **kw: connect("127.0.0.1", free_port(), **kw),
}
SIZE_CASES = [
    pytest.param(entry, option, value, error, pattern,
                 id=f"{entry} {option}={value!r}")
    for entry in ENTRY_POINTS
    for option in (["max_decoded_bytes"] if entry == "decode" else
                   SIZE_OPTIONS + (["max_queued_bytes"]
                                   if entry == "connect" else []))
    for value, error, pattern in BAD_SIZES
]


def run_with_timeout(call: Callable[[], Any], seconds: float = 10) -> Any:
    """call() on a thread of its own: its exception or its result, or a
    failure when it has not returned within seconds (a hang)."""
    done: list[Any] = []

    def run() -> None:
        try:
            done.append(("returned", call()))
        except BaseException as e:  # noqa: B902 - handed to the test
            done.append(("raised", e))

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    thread.join(seconds)
    if thread.is_alive():
        pytest.fail(f"no answer within {seconds} s")
    return done[0]


@pytest.mark.parametrize("call, error, pattern",
                         [pytest.param(c, e, p, id=i) for i, c, e, p in CASES])
def test_misuse_raises(call, error, pattern):
    how, got = run_with_timeout(call)
    assert how == "raised", f"returned {got!r}"
    assert isinstance(got, error), repr(got)
    assert re.search(pattern, str(got)), str(got)


@pytest.mark.parametrize("entry, option, value, error, pattern", SIZE_CASES)
def test_bad_sizes_name_their_option(entry, option, value, error, pattern):
    if entry in ("read_columns", "read_dataframe"):
        pytest.importorskip("pandas" if entry == "read_dataframe" else "numpy")
    how, got = run_with_timeout(lambda: ENTRY_POINTS[entry](**{option: value}))
    assert how == "raised", f"returned {got!r}"
    assert isinstance(got, error), repr(got)
    assert str(got).startswith(option + " must be "), str(got)
    assert re.search(pattern, str(got)), str(got)


def test_readers_under_two_threads():
    # While one thread waits in a read, another can neither read, read the
    # columns nor close; once the first is done, the reader is whole.
    r, w = os.pipe()
    reader = feedprobe.read(os.fdopen(r, "rb", buffering=0))
    got: list = []
    waiting = threading.Thread(target=lambda: got.extend(reader))
    waiting.start()
    time.sleep(0.2)
    for call in (lambda: next(reader), reader.columns, reader.close):
        with pytest.raises(RuntimeError, match="in use by another thread"):
            call()
    os.write(w, DOC)
    os.close(w)
    waiting.join(timeout=10)
    assert not waiting.is_alive()
    assert [m.AcList[0].Alt for m in got] == [37000]


def test_a_feed_closed_from_another_thread():
    # close() from a second thread while the first waits in next() on a
    # silent server ends the wait.
    with socket.create_server(("127.0.0.1", 0)) as server:
        feed = feedprobe.connect("127.0.0.1", server.getsockname()[1])
        conn, _ = server.accept()
        with conn:
            result: list = []
            waiting = threading.Thread(
                target=lambda: result.append(run_with_timeout(
                    lambda: next(feed), 10)))
            waiting.start()
            time.sleep(0.2)
            feed.close()
            waiting.join(timeout=10)
            assert not waiting.is_alive()
    how, got = result[0]
    assert (how, type(got)) == ("raised", StopIteration)
    with pytest.raises(StopIteration):
        next(feed)
