"""FeedSet: many live feeds on one event loop of the library's, iterated
with `for` on a thread or with `async for` under asyncio."""

from __future__ import annotations

import asyncio
import logging
import math
from typing import Any, Callable, Optional

from feedprobe._feedprobe import (DEFAULT_MAX_DECODED_BYTES,
                                  DEFAULT_MAX_LINE_BYTES,
                                  DEFAULT_MAX_QUEUED_BYTES, Message, _FeedSet)


def _address(host: str, port: int) -> str:
    if not isinstance(host, str) or not host:
        raise TypeError(f"host must be a non-empty str, not {host!r}")
    if isinstance(port, bool) or not isinstance(port, int):
        raise TypeError(f"port must be an int, not {type(port).__name__}")
    if ":" in host and not host.startswith("["):
        host = f"[{host}]"
    return f"{host}:{port}"


def _timeout_ns(timeout: float) -> int:
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
        raise TypeError("timeout must be a number of seconds, not "
                        f"{type(timeout).__name__}")
    if math.isnan(timeout) or timeout < 0:
        raise ValueError("timeout must not be negative nor NaN "
                         "(0 or math.inf for no limit)")
    if timeout == 0 or math.isinf(timeout) or timeout * 1e9 >= 2**63:
        return 0
    return max(1, int(timeout * 1e9))


class FeedMessage(tuple):
    """What FeedSet yields: a (feed, Message) pair, which unpacks as such,
    and whether its document carried an "acList" array (carries_aclist), as
    a feed's messages do. A heartbeat ({}), null, {"acList": null} or
    another service's document decodes to a message without aircraft too,
    and says False."""

    __slots__ = ()
    #: Whether the document had its "acList" as an array, empty or not.
    carries_aclist: bool = True

    @property
    def feed(self) -> int:
        """The feed's number, as add() returned it."""
        return self[0]

    @property
    def message(self) -> Message:
        """The decoded message."""
        return self[1]


class _OtherDocument(FeedMessage):
    # A class of its own rather than a flag per pair: no dict per message.
    __slots__ = ()
    carries_aclist = False


class FeedSet(_FeedSet):
    """Many live feeds read at once: one event loop reads every feed, a
    small pool of threads decodes them, and their messages come through one
    queue, each feed's in its order.

    add(host, port) starts a feed (connecting again after a backoff unless
    reconnect=False) and returns its number; remove(feed) takes it out.
    Iterating, with `for` on a thread or `async for` under asyncio (which
    waits on fileno() with the event loop's add_reader), yields
    (feed, Message) pairs (FeedMessage: with carries_aclist) until
    close(); with aclist_only=True, documents without an "acList" array
    (heartbeats and the like) are passed over. A failure of a feed goes to
    on_error(feed, OSError), or to the logger "feedprobe" as a warning; a
    feed without reconnect is then over. While nobody takes them at most
    queue_capacity events wait, their messages holding at most
    max_queued_bytes; what does not fit is dropped and counted (refused),
    so a slow receiver costs messages, never memory.
    """

    def __init__(self, *, decode_threads: int = 2, queue_capacity: int = 4096,
                 max_queued_bytes: Optional[int] = DEFAULT_MAX_QUEUED_BYTES,
                 on_error: Optional[Callable[[int, OSError], Any]] = None,
                 aclist_only: bool = False) -> None:
        if on_error is not None and not callable(on_error):
            raise TypeError("on_error must be callable or None, not "
                            f"{type(on_error).__name__}")
        super().__init__(decode_threads=decode_threads,
                         queue_capacity=queue_capacity,
                         max_queued_bytes=max_queued_bytes)
        self._on_error = on_error
        self._aclist_only = bool(aclist_only)

    def add(self, host: str, port: int, *, reconnect: bool = True,
            timeout: float = 30.0,
            max_line_bytes: Optional[int] = DEFAULT_MAX_LINE_BYTES,
            max_decoded_bytes: Optional[int] = DEFAULT_MAX_DECODED_BYTES
            ) -> int:
        """Starts reading the feed at host and port; returns its number."""
        return self._add(_address(host, port), reconnect=reconnect,
                         timeout_ns=_timeout_ns(timeout),
                         max_line_bytes=max_line_bytes,
                         max_decoded_bytes=max_decoded_bytes)

    def _message(self, event: tuple[int, str, Any]
                 ) -> Optional[FeedMessage]:
        """The pair of a message event; None for other events, after
        reporting an error; StopIteration at the end."""
        feed, kind, value = event
        if kind == "message":
            return FeedMessage((feed, value))
        if kind == "document":
            return None if self._aclist_only else _OtherDocument((feed, value))
        if kind == "done":
            raise StopIteration
        if kind == "error":
            if self._on_error is not None:
                self._on_error(feed, value)
            else:
                logging.getLogger("feedprobe").warning("feed %d: %s", feed,
                                                       value)
        return None

    def __iter__(self) -> FeedSet:
        return self

    def __next__(self) -> FeedMessage:
        while True:
            got = self._message(self._wait())
            if got is not None:
                return got

    def __aiter__(self) -> FeedSet:
        return self

    async def __anext__(self) -> FeedMessage:
        loop = asyncio.get_running_loop()
        while True:
            event = self._take()
            if event is None:
                ready = loop.create_future()
                fd = self.fileno()
                loop.add_reader(fd, lambda: ready.done() or
                                ready.set_result(None))
                try:
                    await ready
                finally:
                    loop.remove_reader(fd)
                continue
            try:
                got = self._message(event)
            except StopIteration:
                raise StopAsyncIteration from None
            if got is not None:
                return got

    def __enter__(self) -> FeedSet:
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    async def __aenter__(self) -> FeedSet:
        return self

    async def __aexit__(self, *exc: Any) -> None:
        self.close()
