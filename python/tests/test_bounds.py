"""The library's bounds from Python: each option by name, None lifting it,
and the memory ceilings that the defaults hold against a hostile feed and
a hostile file, measured in a child interpreter."""

from __future__ import annotations

import io
import os
import socket
import textwrap
import threading

import pytest

import feedprobe
from conftest import peak_rss_mib

MIB = 1 << 20


def empties(n: int) -> bytes:
    """A line of n empty aircraft: some 3 bytes of text each, some 370
    bytes each once decoded."""
    return b'{"acList":[' + b"{}," * (n - 1) + b"{}]}\n"


ONE = b'{"acList":[{"Icao":"4CA2D1"}]}\n'


def test_the_defaults_are_the_librarys():
    assert feedprobe.DEFAULT_MAX_LINE_BYTES == 64 * MIB
    assert feedprobe.DEFAULT_MAX_DECODED_BYTES == 64 * MIB
    assert feedprobe.DEFAULT_MAX_QUEUED_BYTES == 256 * MIB


@pytest.mark.parametrize("options, want, error", [
    pytest.param({}, 2, None, id="defaults"),
    pytest.param({"max_line_bytes": 100}, 1,
                 "line longer than 100 bytes (max_line_bytes)", id="line"),
    pytest.param({"max_decoded_bytes": 2000}, 1,
                 "exceeds the decoding budget of 2000 bytes", id="decoded"),
    pytest.param({"max_line_bytes": None, "max_decoded_bytes": None}, 2,
                 None, id="lifted"),
])
def test_read_bounds(options, want, error):
    # Forty empty aircraft: a 134-byte line, some 15 kB decoded.
    data = ONE + empties(40)
    for read in (lambda **kw: list(feedprobe.read(io.BytesIO(data), **kw)),
                 lambda **kw: feedprobe.read_columns(io.BytesIO(data), **kw)):
        skipped: list = []
        got = read(skipped=skipped, on_bad_lines="skip", **options)
        if isinstance(got, dict):  # the messages that the rows come from
            got = set(got["message"].tolist())
        assert len(got) == want
        if error is None:
            assert skipped == []
        else:
            assert [e.line for e in skipped] == [2]
            assert error in str(skipped[0])


class Flood(io.RawIOBase):
    """A file of endless bytes without a newline, which fails once read past
    `most`: a reader that waited for the newline would see the failure."""

    def __init__(self, most: int) -> None:
        self.most, self.given = most, 0

    def readable(self) -> bool:
        return True

    def readinto(self, buf) -> int:
        if self.given >= self.most:
            raise RuntimeError("read past the cap")
        n = min(len(buf), self.most - self.given)
        buf[:n] = b"x" * n
        self.given += n
        return n


@pytest.mark.parametrize("keep", [False, True])
def test_an_oversized_line_is_reported_as_it_passes_the_cap(keep):
    source = Flood(MIB + 8192)
    with pytest.raises(feedprobe.DecodeError,
                       match=r"line longer than 1048576 bytes") as caught:
        next(feedprobe.read(source, max_line_bytes=MIB, on_bad_lines="error",
                            decode_unfinished_last_line=keep))
    assert caught.value.line == 1
    assert source.given <= MIB + 8192


def test_decode_bounds():
    line = empties(10)
    assert len(feedprobe.decode(line).AcList) == 10
    with pytest.raises(feedprobe.DecodeError, match="budget of 1000 bytes"):
        feedprobe.decode(line, max_decoded_bytes=1000)
    assert len(feedprobe.decode(empties(300000),
                                max_decoded_bytes=None).AcList) == 300000
    with pytest.raises(feedprobe.DecodeError, match="decoding budget"):
        feedprobe.decode(empties(300000))  # some 110 MB decoded


class Server:
    """A server on loopback that sends lines to its one client: `lines`
    once and then ends the stream, or `forever` again and again until the
    client goes."""

    def __init__(self, lines: bytes = b"", forever: bytes = b"") -> None:
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.lines, self.forever = lines, forever
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self) -> None:
        conn, _ = self.sock.accept()
        with conn:
            try:
                conn.sendall(self.lines)
                while self.forever:
                    conn.sendall(self.forever)
            except OSError:
                pass  # the client went

    def close(self) -> None:
        self.sock.close()


def test_connect_bounds():
    # One line over each bound, then one that decodes.
    lines = empties(40) + b"x" * 500 + b"\n" + ONE
    server = Server(lines)
    try:
        with feedprobe.connect("127.0.0.1", server.port, max_line_bytes=300,
                               max_decoded_bytes=2000) as feed:
            got = [[a.Icao for a in m.AcList] for m in feed]
        assert got == [["4CA2D1"]]
    finally:
        server.close()


sanitized = pytest.mark.skipif(
    bool(os.environ.get("FP_SANITIZED")),
    reason="the sanitizers' shadow memory is no measure of ours")


def max_rss_mib(python: str, body: str) -> float:
    """The peak memory of a child interpreter that runs body."""
    return peak_rss_mib(python, "import sys, time\nimport feedprobe\n" +
                        textwrap.dedent(body))


@sanitized
@pytest.mark.parametrize("call", [
    "assert list(feedprobe.read(path, on_bad_lines='skip')) == []",
    "assert len(feedprobe.read_columns(path, on_bad_lines='skip')['Alt']) == 0",
    "try:\n"
    "    feedprobe.decode(open(path, 'rb').read())\n"
    "except feedprobe.DecodeError as e:\n"
    "    assert 'budget' in str(e)",
])
def test_a_hostile_file_stays_under_300_mib(tmp_path, python, call):
    if "read_columns" in call:
        pytest.importorskip("numpy")
    # One 15 MB line of 5,000,000 empty aircraft: 1.9 GB decoded unbounded.
    path = tmp_path / "hostile.jsonl"
    path.write_bytes(empties(5_000_000))
    rss = max_rss_mib(python, f"path = {str(path)!r}\n{call}\n")
    assert rss < 300, f"{rss:.0f} MiB"


@sanitized
@pytest.mark.parametrize("aircraft, decodes", [
    # 6 MB lines that would decode to 750 MB each: each fails its budget.
    pytest.param(2_000_000, False, id="lines over the decoding budget"),
    # Lines that decode to some 37 MB each, under the budget: the queue's
    # byte bound holds them, not its count of 100.
    pytest.param(100_000, True, id="lines under the decoding budget"),
])
def test_a_hostile_feed_left_unread_stays_under_512_mib(python, aircraft,
                                                       decodes):
    server = Server(forever=empties(aircraft))
    reads = 3 if decodes else 0
    try:
        rss = max_rss_mib(python, f"""
            feed = feedprobe.connect("127.0.0.1", {server.port})
            time.sleep(3)  # left unread while the server sends on
            got = [len(next(feed).AcList) for _ in range({reads})]
            assert got == [{aircraft}] * {reads}, got
            feed.close()
        """)
    finally:
        server.close()
    assert rss < 512, f"{rss:.0f} MiB"
