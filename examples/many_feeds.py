#!/usr/bin/env python3
"""many_feeds.py: reads several live VRS feeds at once under asyncio and
prints "FEED: N aircraft" for each message until Ctrl+C.

    many_feeds.py HOST:PORT...
"""

import asyncio
import sys

import feedprobe


async def main(addrs: list[str]) -> None:
    with feedprobe.FeedSet(
            on_error=lambda feed, e: print(f"{names[feed]}: {e}",
                                           file=sys.stderr)) as feeds:
        names = {}
        for addr in addrs:
            host, _, port = addr.rpartition(":")
            names[feeds.add(host.strip("[]"), int(port))] = addr
        async for feed, message in feeds:
            print(f"{names[feed]}: {len(message.AcList)} aircraft")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: many_feeds.py HOST:PORT...")
    try:
        asyncio.run(main(sys.argv[1:]))
    except KeyboardInterrupt:
        pass
