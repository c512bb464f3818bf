"""connect() against feed-sim: end of stream, errors, reconnecting, and
Ctrl+C while the feed is silent."""

from __future__ import annotations

import io
import signal
import socket
import subprocess
import textwrap
import time

import pytest

import feedprobe


def test_messages_until_end_of_stream(sim):
    s = sim("-rate", "max", "-close-after", "5", "-aircraft", "3", "-seed", "4")
    with feedprobe.connect("127.0.0.1", s.port) as feed:
        got = [[a.Icao for a in m.AcList] for m in feed]
        assert feed.remote == f"127.0.0.1:{s.port}"
    assert len(got) == 5 and all(len(m) == 3 for m in got)
    # The same messages as a capture of the same stream.
    assert got == [[a.Icao for a in m.AcList]
                   for m in feedprobe.read(io.BytesIO(s.capture()))]


def test_errors_are_oserrors():
    with socket.socket() as free:
        free.bind(("127.0.0.1", 0))
        port = free.getsockname()[1]
    with pytest.raises(ConnectionRefusedError, match="connection refused"):
        next(feedprobe.connect("127.0.0.1", port))
    # No limit on connecting, or a time-out that is no number of seconds.
    with pytest.raises(ConnectionRefusedError):
        next(feedprobe.connect("127.0.0.1", port, timeout=float("inf")))
    with pytest.raises(ValueError, match="NaN"):
        feedprobe.connect("127.0.0.1", port, timeout=float("nan"))


def test_reset_and_reconnect(sim):
    s = sim("-rate", "max", "-reset-after", "2", "-aircraft", "1")
    feed = feedprobe.connect("127.0.0.1", s.port)
    assert len([next(feed), next(feed)]) == 2
    with pytest.raises(ConnectionResetError) as info:
        next(feed)
    assert "VRS parser error from 127.0.0.1:" in str(info.value)
    with pytest.raises(StopIteration):
        next(feed)

    # With reconnect the failure goes to on_error and the feed goes on.
    errors: list[OSError] = []
    with feedprobe.connect("127.0.0.1", s.port, reconnect=True,
                           on_error=errors.append) as feed:
        got = [next(feed) for _ in range(3)]
    assert len(got) == 3
    assert [type(e) for e in errors] == [ConnectionResetError]


def test_ctrl_c_stops_a_silent_feed(sim, python):
    # One document at once, then nothing for an hour.
    s = sim("-interval", "1h", "-aircraft", "1")
    child = subprocess.Popen([python, "-c", textwrap.dedent(f"""
        import signal
        # Even where the test runs with SIGINT ignored (started in the
        # background by a shell).
        signal.signal(signal.SIGINT, signal.default_int_handler)
        import feedprobe
        try:
            for msg in feedprobe.connect("127.0.0.1", {s.port}):
                print("message", len(msg.AcList), flush=True)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
    """)], stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout is not None
        assert child.stdout.readline() == "message 1\n"
        time.sleep(0.3)  # well into the wait for the next document
        child.send_signal(signal.SIGINT)
        start = time.monotonic()
        out, _ = child.communicate(timeout=5)
        elapsed = time.monotonic() - start
    finally:
        child.kill()
    assert out == "interrupted\n"
    assert child.returncode == 0
    assert elapsed < 1.0, elapsed


def test_a_daemon_thread_in_a_silent_feed_lets_python_exit(sim, python):
    # The interpreter's exit ends the thread as it waits: no abort.
    s = sim("-interval", "1h", "-aircraft", "1")
    done = subprocess.run([python, "-c", textwrap.dedent(f"""
        import threading, time
        import feedprobe
        feed = feedprobe.connect("127.0.0.1", {s.port})
        threading.Thread(target=lambda: list(feed), daemon=True).start()
        time.sleep(0.3)

        class Slow:  # holds the exit up once it has begun, for the thread
            def __del__(self):
                time.sleep(0.2)

        slow = Slow()
        print("exiting", flush=True)
    """)], capture_output=True, text=True, timeout=10)
    assert (done.returncode, done.stdout, done.stderr) == (0, "exiting\n", "")
