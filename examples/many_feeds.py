#!/usr/bin/env python3
"""many_feeds.py: reads several live VRS feeds at once under asyncio and
prints "FEED: N aircraft" for each message until Ctrl+C.

    many_feeds.py HOST:PORT...
"""

import asyncio
import sys

import feedprobe


USAGE = "usage: many_feeds.py HOST:PORT..."


def parse(addrs: list[str]) -> list[tuple[str, str, int]]:
    """(address, host, port) for each argument; exits with the usage line
    for one that is no HOST:PORT or is given twice (it could not be told
    from its twin)."""
    feeds = []
    for addr in addrs:
        host, colon, port = addr.rpartition(":")
        if not colon or not host or not port.isdigit() or int(port) > 65535:
            sys.exit(f"many_feeds.py: {addr!r} is no HOST:PORT\n{USAGE}")
        if addr in addrs[:len(feeds)]:
            sys.exit(f"many_feeds.py: {addr} given twice\n{USAGE}")
        feeds.append((addr, host.strip("[]"), int(port)))
    return feeds


async def main(addrs: list[tuple[str, str, int]]) -> None:
    with feedprobe.FeedSet(
            on_error=lambda feed, e: print(f"{names[feed]}: {e}",
                                           file=sys.stderr)) as feeds:
        names = {}
        for addr, host, port in addrs:
            names[feeds.add(host, port)] = addr
        async for feed, message in feeds:
            print(f"{names[feed]}: {len(message.AcList)} aircraft")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(USAGE)
    feeds = parse(sys.argv[1:])
    try:
        asyncio.run(main(feeds))
    except KeyboardInterrupt:
        pass
