"""read(): the parser's line rules, paths and file objects, the lines passed
over, and read errors."""

from __future__ import annotations

import bz2
import gzip
import io
import lzma
import os
import signal
import subprocess
import textwrap
import threading
import time
import warnings

import pytest

import feedprobe
from conftest import peak_rss_mib

DOC = b'{"acList":[{"Icao":"4CA2D1","Alt":37000}]}'
OTHER = b'{"acList":[{"Icao":"3C6444"},{"Icao":"~1"}]}'


def icaos(source, **kw) -> list[list[str]]:
    kw.setdefault("on_bad_lines", "skip")  # the lines passed over are meant
    return [[a.Icao for a in m.AcList] for m in feedprobe.read(source, **kw)]


@pytest.mark.parametrize("stream, want", [
    pytest.param(DOC + b"\n" + OTHER + b"\n", [["4CA2D1"], ["3C6444", "~1"]],
                 id="lf"),
    pytest.param(DOC + b"\r\n" + OTHER + b"\r\n",
                 [["4CA2D1"], ["3C6444", "~1"]], id="crlf"),
    pytest.param(b"\n  \t\n\r\n\xc2\xa0\n\xe3\x80\x80\n" + DOC + b"\n\n",
                 [["4CA2D1"]], id="blank lines"),
    pytest.param(b"\xc2\xa0\xc2\x85\x0b" + DOC + b"\xc2\xa0\n", [["4CA2D1"]],
                 id="unicode white space around"),
    pytest.param(b"\xef\xbb\xbf" + DOC + b"\n" + OTHER + b"\n",
                 [["3C6444", "~1"]], id="byte-order mark"),
    pytest.param(b'{"acList":\n[{"Icao":"1"}]}\n' + DOC + b" " + DOC + b"\n",
                 [], id="split and doubled documents"),
    pytest.param(DOC + b"\r" + DOC + b"\n", [], id="CR alone ends no line"),
    pytest.param(b"{}\n" + b'{"acList":[{"Icao":"' + b"A" * 20000 + b'"}]}\n',
                 [[], ["A" * 20000]], id="empty message, long line"),
    pytest.param(b"", [], id="empty stream"),
])
def test_line_rules(stream, want):
    assert icaos(io.BytesIO(stream)) == want


def test_unfinished_last_line(tmp_path):
    path = tmp_path / "cut.jsonl"
    path.write_bytes(DOC + b"\n" + OTHER)
    assert icaos(path) == [["4CA2D1"], ["3C6444", "~1"]]
    assert icaos(path, decode_unfinished_last_line=False) == [["4CA2D1"]]
    # A document cut short does not decode either way.
    path.write_bytes(DOC + b"\n" + OTHER[:-3])
    assert icaos(str(path)) == [["4CA2D1"]]


def test_skipped_lines_are_reported(tmp_path):
    path = tmp_path / "garbage.jsonl"
    path.write_bytes(b"\n".join([
        DOC, b"", b"  garbage  ", b'{"acList":[{"Alt":1.5}]}', OTHER,
        b'{"acList":[{"Icao":5}]}']) + b"\n")
    skipped: list[feedprobe.DecodeError] = []
    assert icaos(path, skipped=skipped) == [["4CA2D1"], ["3C6444", "~1"]]
    assert [(e.line, e.text, e.offset) for e in skipped] == [
        (3, b"garbage", 0),
        (4, b'{"acList":[{"Alt":1.5}]}', 18),
        (6, b'{"acList":[{"Icao":5}]}', 19),
    ]
    assert str(skipped[1]).startswith("cannot decode JSON at byte 18: Alt")
    assert all(isinstance(e, feedprobe.DecodeError) for e in skipped)
    # read_columns reports them alike.
    again: list[feedprobe.DecodeError] = []
    feedprobe.read_columns(path, skipped=again, on_bad_lines="skip")
    assert [(e.line, e.text) for e in again] == [
        (e.line, e.text) for e in skipped]


def test_sources():
    data = DOC + b"\n" + OTHER + b"\n"
    want = [["4CA2D1"], ["3C6444", "~1"]]

    class ReadOnly:  # a file object with read() alone
        def __init__(self) -> None:
            self.f = io.BytesIO(data)

        def read(self, n: int) -> bytes:
            return self.f.read(min(n, 7))

    assert icaos(ReadOnly()) == want
    assert icaos(io.BufferedReader(io.BytesIO(data))) == want
    with pytest.raises(TypeError, match="binary"):
        feedprobe.read(io.StringIO("{}\n"))
    with pytest.raises(TypeError):
        feedprobe.read(bytearray(DOC))  # a document, not a path
    with pytest.raises(FileNotFoundError):
        feedprobe.read("/nonexistent/capture.jsonl")


def test_path_reader_closes_its_file(tmp_path):
    path = tmp_path / "c.jsonl"
    path.write_bytes(DOC + b"\n" + DOC + b"\n")
    with feedprobe.read(path) as reader:
        assert next(reader).AcList[0].Alt == 37000
    with pytest.raises(StopIteration):
        next(reader)
    # A file object of the caller's stays open.
    f = io.BytesIO(DOC + b"\n")
    assert len(list(feedprobe.read(f))) == 1
    assert not f.closed


def test_read_errors_of_a_file_object_propagate():
    class Failing(io.RawIOBase):
        def __init__(self) -> None:
            self.calls = 0

        def readable(self) -> bool:
            return True

        def readinto(self, b) -> int:
            self.calls += 1
            if self.calls > 1:
                raise ConnectionResetError("gone")
            line = DOC + b"\n" + DOC[:10]
            b[: len(line)] = line
            return len(line)

    reader = feedprobe.read(Failing())
    assert next(reader).AcList[0].Icao == "4CA2D1"
    with pytest.raises(ConnectionResetError, match="gone"):
        next(reader)
    with pytest.raises(StopIteration):
        next(reader)
    with pytest.raises(ConnectionResetError):
        feedprobe.read_columns(Failing())


@pytest.mark.parametrize("result, error", [
    (-1, "readinto\\(\\) returned -1, not a count of bytes"),
    ("3", "readinto\\(\\) returned '3', not a count of bytes"),
    (1 << 70, "not a count of bytes"),
    (1 << 20, "the file read more than asked"),
])
def test_file_objects_that_misbehave(result, error):
    class Odd:
        def readinto(self, b):
            return result

    with pytest.raises(ValueError, match=error):
        list(feedprobe.read(Odd()))


def test_a_failing_file_keeps_no_hold_on_the_buffer():
    class Keeps:
        def readinto(self, b):
            self.view = b
            raise OSError("failed")

    f = Keeps()
    with pytest.raises(OSError, match="failed"):
        list(feedprobe.read(f))
    # The reader's buffer is gone: the view must be released, not read.
    with pytest.raises(ValueError, match="released"):
        bytes(f.view)


def test_one_thread_at_a_time():
    # While one thread waits in a read, another can neither read nor close.
    r, w = os.pipe()
    reader = feedprobe.read(os.fdopen(r, "rb", buffering=0))
    got: list = []
    waiting = threading.Thread(target=lambda: got.append(next(reader)))
    waiting.start()
    time.sleep(0.2)
    with pytest.raises(RuntimeError, match="in use by another thread"):
        next(reader)
    with pytest.raises(RuntimeError, match="in use by another thread"):
        reader.close()
    os.write(w, DOC + b"\n")
    waiting.join(timeout=10)
    os.close(w)
    assert [m.AcList[0].Alt for m in got] == [37000]
    assert list(reader) == []


def test_a_signal_handler_interrupts_read_columns(tmp_path):
    pytest.importorskip("numpy")
    path = tmp_path / "big.jsonl"
    path.write_bytes((DOC + b"\n") * 400000)  # some 17 MB

    class Alarm(Exception):
        pass

    def on_alarm(signum, frame):
        raise Alarm()

    old = signal.signal(signal.SIGALRM, on_alarm)
    try:
        reader = feedprobe.read(path)
        with pytest.raises(Alarm):
            # Set inside: under load it may go off before columns() starts.
            signal.setitimer(signal.ITIMER_REAL, 0.005)
            reader.columns()
        # Interrupted on the way: the rest of the capture is still there.
        assert next(reader).AcList[0].Alt == 37000
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)


@pytest.mark.parametrize("call", ["list(feedprobe.read(path))",
                                  "feedprobe.read_columns(path)"])
def test_ctrl_c_stops_a_read_from_a_silent_pipe(tmp_path, python, call):
    if call.startswith("feedprobe.read_columns"):
        pytest.importorskip("numpy")
    path = tmp_path / "fifo"
    os.mkfifo(path)
    child = subprocess.Popen([python, "-c", textwrap.dedent(f"""
        import signal
        signal.signal(signal.SIGINT, signal.default_int_handler)
        import feedprobe
        path = {str(path)!r}
        try:
            {call}
        except KeyboardInterrupt:
            print("interrupted", flush=True)
    """)], stdout=subprocess.PIPE, text=True)
    # The writer stays open and silent.
    writer = os.open(path, os.O_WRONLY)
    try:
        os.write(writer, DOC + b"\n")
        time.sleep(0.3)
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=5)
    finally:
        child.kill()
        os.close(writer)
    assert out == "interrupted\n"
    assert child.returncode == 0


def test_a_daemon_thread_in_a_silent_pipe_lets_python_exit(tmp_path, python):
    path = tmp_path / "fifo"
    os.mkfifo(path)
    done = subprocess.run([python, "-c", textwrap.dedent(f"""
        import os, threading, time
        import feedprobe
        writer = os.open({str(path)!r}, os.O_RDWR)  # open and silent
        threading.Thread(target=lambda: list(feedprobe.read({str(path)!r})),
                         daemon=True).start()
        time.sleep(0.3)

        class Slow:  # holds the exit up once it has begun, for the thread
            def __del__(self):
                time.sleep(0.2)

        slow = Slow()
        print("exiting", flush=True)
    """)], capture_output=True, text=True, timeout=10)
    assert (done.returncode, done.stdout, done.stderr) == (0, "exiting\n", "")


# DOC and OTHER, one a line, as `zstd -19 --no-check` writes them.
ZSTD = (b"(\xb5/\xfd\x00h\x05\x02\x00\xb2C\r\x12\x90\xcf\x01\xb2\x95\x1fI\xe7"
        b"\xbbGe\xa3\r\xab8\xcf\xe7\x13\xa0a\x7f\xe4\xd07\xc6\x9cU@\xc3\x16B"
        b"\xa0\x92~\xa9z\xf8`D-\xf3\xf4\x1ae;~\xe9\xd7N'\xe3q\x02\x005\x8b3G"
        b"\xab2")
PLAIN = DOC + b"\n" + OTHER + b"\n"
COMPRESSED = {
    "gzip": gzip.compress(PLAIN),
    "bzip2": bz2.compress(PLAIN),
    "xz": lzma.compress(PLAIN),
    "zstd": ZSTD,
    # Concatenated members read on, as zcat reads them.
    "gzip members": gzip.compress(DOC + b"\n") + gzip.compress(OTHER + b"\n"),
}


@pytest.mark.parametrize("source", ["path", "file object", "pipe"])
@pytest.mark.parametrize("form", list(COMPRESSED))
def test_compressed_captures_read_by_their_magic(tmp_path, form, source):
    name = form.split()[0]
    if name not in feedprobe.COMPRESSIONS:
        pytest.skip(f"this build of the library reads no {name}")
    # Named as a plain capture: the first bytes tell, not the name.
    path = tmp_path / "capture.jsonl"
    path.write_bytes(COMPRESSED[form])
    if source == "path":
        opened = path
    elif source == "file object":
        opened = io.BytesIO(COMPRESSED[form])
    else:
        r, w = os.pipe()
        os.write(w, COMPRESSED[form])
        os.close(w)
        opened = os.fdopen(r, "rb", buffering=0)
    assert icaos(opened, on_bad_lines="error") == [["4CA2D1"],
                                                   ["3C6444", "~1"]]
    pd = pytest.importorskip("pandas")
    frame = feedprobe.read_dataframe(path, on_bad_lines="error")
    assert isinstance(frame, pd.DataFrame) and frame.shape == (3, len(feedprobe.COLUMNS))
    assert frame["Icao"].tolist() == ["4CA2D1", "3C6444", "~1"]


@pytest.mark.parametrize("data, error", [
    (gzip.compress(PLAIN)[:-5], "gzip: unexpected end of data"),
    (gzip.compress(PLAIN)[:12] + b"\xff" * 8 + gzip.compress(PLAIN)[20:],
     "gzip: corrupt data"),
    (gzip.compress(PLAIN) + b"trailing", "gzip: corrupt data"),
    (lzma.compress(PLAIN)[:-3], "xz: "),
])
def test_corrupt_captures_are_oserrors(data, error):
    with pytest.raises(OSError, match=error):
        list(feedprobe.read(io.BytesIO(data)))
    with pytest.raises(OSError, match=error):
        feedprobe.read_columns(io.BytesIO(data))


@pytest.mark.skipif(bool(os.environ.get("FP_SANITIZED")),
                    reason="the sanitizers' shadow memory is no measure")
def test_a_compressed_capture_streams(tmp_path, python):
    # 512 MB of 1 MB lines in some 0.5 MB of gzip: read in fixed memory,
    # never decompressed whole.
    path = tmp_path / "big.jsonl.gz"
    line = b'{"acList":[{"Call":"' + b"x" * (1 << 20) + b'"}]}\n'
    with gzip.open(path, "wb", compresslevel=1) as f:
        for _ in range(512):
            f.write(line)
    rss_mib = peak_rss_mib(python, f"""
        import feedprobe
        n = sum(1 for _ in feedprobe.read({str(path)!r}, on_bad_lines="error"))
        assert n == 512, n
    """)
    assert rss_mib < 150, f"{rss_mib:.0f} MiB"


BAD = b"\n".join([DOC, b"", b"garbage", OTHER, b'{"acList":[{"Alt":1.5}]}'])


def read_all(how: str, data: bytes, **kw):
    if how == "read":
        return list(feedprobe.read(io.BytesIO(data), **kw))
    pytest.importorskip("numpy")
    return feedprobe.read_columns(io.BytesIO(data), **kw)


@pytest.mark.parametrize("how", ["read", "read_columns"])
def test_on_bad_lines(how):
    # "error": the first bad line's DecodeError, with its place.
    with pytest.raises(feedprobe.DecodeError) as info:
        read_all(how, BAD, on_bad_lines="error")
    assert (info.value.line, info.value.text, info.value.offset) == (
        3, b"garbage", 0)
    # "warn" (the default): one warning at the end, counting and naming the
    # first; skipped gets every line under each mode.
    for kw in ({}, {"on_bad_lines": "warn"}):
        skipped: list = []
        with pytest.warns(feedprobe.DecodeWarning) as warned:
            read_all(how, BAD, skipped=skipped, **kw)
        assert len(warned) == 1
        assert str(warned[0].message).startswith(
            "2 of 4 non-blank lines did not decode and were passed over; "
            "the first, line 3: invalid JSON at byte 0")
        assert warned[0].filename == __file__  # the caller's line
        assert [e.line for e in skipped] == [3, 5]
    # "skip": silent.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        read_all(how, BAD, on_bad_lines="skip")
        read_all(how, DOC + b"\n\n" + OTHER)  # nothing to warn of


@pytest.mark.parametrize("call", [
    lambda p: list(feedprobe.read(p)),
    lambda p: feedprobe.read_columns(p),
    lambda p: feedprobe.read_dataframe(p),
])
def test_a_file_where_no_line_decodes_is_never_silent(tmp_path, call):
    pytest.importorskip("pandas")
    path = tmp_path / "notes.txt"
    path.write_bytes(b"# not a capture\nsome text\n\n")
    with pytest.warns(feedprobe.DecodeWarning,
                      match="^none of the 2 non-blank lines decoded"):
        call(path)
    with pytest.raises(feedprobe.DecodeError, match="invalid JSON"):
        feedprobe.read_dataframe(path, on_bad_lines="error")


def test_a_warning_at_close_counts_what_was_read():
    reader = feedprobe.read(io.BytesIO(b"garbage\n" + DOC + b"\n" + DOC))
    assert next(reader).AcList[0].Alt == 37000
    with pytest.warns(feedprobe.DecodeWarning, match="^1 of 2 non-blank"):
        reader.close()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        reader.close()  # once
