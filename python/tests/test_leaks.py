"""Reference counts and memory over many decodes, errors and reads: what a
leak of one reference or one message per call would show at once."""

from __future__ import annotations

import gc
import io
import os
import sys

import pytest

import feedprobe

# Under the sanitizers memory is theirs to keep (quarantine, shadow).
pytestmark = pytest.mark.skipif(os.environ.get("FP_SANITIZED") == "1",
                                reason="memory is measured without sanitizers")

LINE = (b'{"acList":[{"Icao":"4CA2D1","Call":"EIN123","Lat":53.1,"Long":-6.2,'
        b'"Alt":37000,"Reg":"EI-DVM","Type":"A320"},{"Icao":"~3C6444"}]}')
BAD = b'{"acList":[{"Icao":"4CA2D1","Alt":1.5}]}'


def rss_kib() -> int:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4


def blocks_after(fn, n: int) -> int:
    """Python's allocated blocks after n more calls of fn than a warm-up."""
    for _ in range(1000):  # first-time caches of Python and pybind11
        fn()
    gc.collect()
    before = sys.getallocatedblocks()
    for _ in range(n):
        fn()
    gc.collect()
    return sys.getallocatedblocks() - before


def decode_and_touch() -> None:
    m = feedprobe.decode(LINE)
    for a in m.AcList:
        a.icao24() if a.Icao[0] != "~" else None
        a.position_source(), a.Call, a.has_position()


def decode_error() -> None:
    try:
        feedprobe.decode(BAD)
    except feedprobe.DecodeError as e:
        assert e.offset == 34


def bad_icao() -> None:
    try:
        feedprobe.Aircraft(Icao="~XYZ").icao24()
    except ValueError:
        pass


def read_stream() -> None:
    skipped: list = []
    assert len(list(feedprobe.read(io.BytesIO((LINE + b"\n" + BAD + b"\n") * 3),
                                   skipped=skipped, on_bad_lines="skip"))) == 3
    assert len(skipped) == 3


def test_no_references_or_blocks_left_behind():
    line = bytes(LINE)
    text = LINE.decode()
    refs = sys.getrefcount(line), sys.getrefcount(text)
    for _ in range(1000):
        feedprobe.decode(line)
        feedprobe.decode(text)
    assert (sys.getrefcount(line), sys.getrefcount(text)) == refs
    # One object left per call would be 10000 blocks; the interpreter's own
    # caches take a few hundred at most.
    for fn in (decode_and_touch, decode_error, bad_icao, read_stream):
        assert blocks_after(fn, 10000) < 500, fn.__name__


def test_no_memory_left_behind():
    # 200000 decodes of a line whose message holds some 700 bytes of C++
    # memory: a message leaked per call would be well over 100 MB.
    for _ in range(20000):
        decode_and_touch()
    before = rss_kib()
    for _ in range(200000):
        decode_and_touch()
    for _ in range(20000):
        decode_error()
    grown = rss_kib() - before
    assert grown < 16 * 1024, f"{grown} KiB"
