"""FeedSet: many feeds on one event loop, with for and async for."""

from __future__ import annotations

import asyncio
import select
import socket
import threading

import pytest

import feedprobe


def line(icao: str) -> bytes:
    return b'{"acList":[{"Icao":"' + icao.encode() + b'"}]}\n'


class Server:
    """A loopback server that sends `data` to its one client and ends."""

    def __init__(self, data: bytes) -> None:
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.thread = threading.Thread(target=self.serve, args=(data,),
                                       daemon=True)
        self.thread.start()

    def serve(self, data: bytes) -> None:
        try:
            conn, _ = self.sock.accept()
        except OSError:
            return
        with conn:
            conn.sendall(data)

    def close(self) -> None:
        self.sock.close()
        self.thread.join()


@pytest.fixture
def servers():
    made: list[Server] = []

    def make(data: bytes) -> Server:
        made.append(Server(data))
        return made[-1]

    yield make
    for s in made:
        s.close()


def test_async_for_over_many_feeds_keeps_each_feeds_order(servers):
    feeds = {f: servers(b"".join(line(f"{f}-{i}") for i in range(50)))
             for f in "abc"}

    async def main() -> dict[int, list[str]]:
        got: dict[int, list[str]] = {}
        errors: list[tuple[int, OSError]] = []
        with feedprobe.FeedSet(on_error=lambda f, e: errors.append((f, e))
                               ) as fs:
            ids = {fs.add("127.0.0.1", s.port, reconnect=False): name
                   for name, s in feeds.items()}
            async for feed, msg in fs:
                got.setdefault(feed, []).append(msg.AcList[0].Icao)
                if sum(map(len, got.values())) == 150:
                    break
        assert errors == []
        return {ids[f]: icaos for f, icaos in got.items()}

    got = asyncio.run(asyncio.wait_for(main(), 20))
    for name in "abc":
        assert got[name] == [f"{name}-{i}" for i in range(50)]


def test_for_on_a_thread_and_remove(servers):
    s = servers(line("A") + line("B"))
    with feedprobe.FeedSet() as fs:
        feed = fs.add("127.0.0.1", s.port, reconnect=False)
        got = [next(fs), next(fs)]
        assert [(f, m.AcList[0].Icao) for f, m in got] == [(feed, "A"),
                                                          (feed, "B")]
        fs.remove(feed)
        with pytest.raises(KeyError, match="no such feed"):
            fs.remove(feed)
    with pytest.raises(ValueError, match="closed"):
        fs.add("127.0.0.1", s.port)


def test_errors_go_to_on_error_and_the_descriptor_says_when_events_wait():
    with socket.socket() as free:
        free.bind(("127.0.0.1", 0))
        port = free.getsockname()[1]
    errors: list[tuple[int, OSError]] = []
    fs = feedprobe.FeedSet(on_error=lambda f, e: errors.append((f, e)))
    feed = fs.add("127.0.0.1", port, reconnect=False)
    assert select.select([fs.fileno()], [], [], 20)[0] == [fs.fileno()]
    fs.close()
    assert list(fs) == []
    assert [(f, type(e)) for f, e in errors] == [(feed,
                                                 ConnectionRefusedError)]


@pytest.mark.parametrize("make, error", [
    (lambda: feedprobe.FeedSet(decode_threads=0), ValueError),
    (lambda: feedprobe.FeedSet(queue_capacity=True), TypeError),
    (lambda: feedprobe.FeedSet(on_error=5), TypeError),
    (lambda: feedprobe.FeedSet().add("127.0.0.1", 70000), ValueError),
    (lambda: feedprobe.FeedSet().add("", 1), TypeError),
    (lambda: feedprobe.FeedSet().add("127.0.0.1", 1, timeout=-1), ValueError),
    (lambda: feedprobe.FeedSet().add("127.0.0.1", 1, max_line_bytes=0),
     ValueError),
])
def test_misuse(make, error):
    with pytest.raises(error):
        make()


def test_yields_tell_a_feeds_messages_from_other_documents(servers):
    # Each document, and whether it carried an "acList" array.
    docs = [(b'{}', False), (b'null', False), (b'{"acList":null}', False),
            (b'{"status":"ok"}', False), (b'{"acList":[]}', True),
            (line("A").rstrip(), True)]
    data = b"".join(d + b"\n" for d, _ in docs)
    for aclist_only in (False, True):
        want = [c for _, c in docs if c or not aclist_only]
        s = servers(data)
        got = []
        with feedprobe.FeedSet(aclist_only=aclist_only) as fs:
            added = fs.add("127.0.0.1", s.port, reconnect=False)
            for item in fs:
                feed, msg = item  # still a pair
                assert (item.feed, item.message) == (feed, msg) == item
                assert feed == added
                got.append(item.carries_aclist)
                if len(got) == len(want):
                    break
        assert got == want, f"aclist_only={aclist_only}"
        assert msg.AcList[0].Icao == "A"
