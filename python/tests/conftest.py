"""Fixtures: the commands the tests start (feed-sim, feed-dump) and captures
made with feed-sim. FP_BIN_DIR names the directory of the commands (ctest
sets it; scripts/check-python sets it for the installed package)."""

from __future__ import annotations

import os
import pathlib
import socket
import subprocess
import sys
import textwrap
from typing import Iterator

import pytest

import feedprobe

ROOT = pathlib.Path(__file__).resolve().parents[2]

# The fields that the library's interface fixes, in order, with their types;
# a field added since comes after them.
FIXED_FIELDS = {
    "Icao": str, "Lat": float, "Long": float, "Alt": int, "GAlt": int,
    "Spd": float, "Trak": float, "Vsi": int, "Sqk": str, "Call": str,
    "Gnd": bool, "TAlt": int, "Mlat": bool, "Tisb": bool, "Sat": bool,
    "Reg": str, "Type": str, "Mdl": str, "Op": str, "From": str, "To": str,
    "PosTime": int,
}
# Every field of this build with its type, as the module says (which
# test_decode holds to FIXED_FIELDS, to feed-dump and to the type stub).
FIELD_TYPES: dict[str, type] = dict(zip(feedprobe.FIELDS,
                                        feedprobe._FIELD_TYPES))


def bin_path(name: str) -> str:
    directory = os.environ.get("FP_BIN_DIR", str(ROOT / "build/default/bin"))
    path = os.path.join(directory, name)
    if not os.access(path, os.X_OK):
        pytest.fail(f"{path} is not built (FP_BIN_DIR names the commands)")
    return path


def command_env() -> dict[str, str]:
    """The environment for the project's commands: without the sanitizers'
    runtime that a sanitized interpreter is started with (the commands
    carry their own)."""
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    return env


class Sim:
    """feed-sim on a free loopback port, stopped at the end."""

    def __init__(self, *args: str) -> None:
        self.proc = subprocess.Popen(
            [bin_path("feed-sim"), "-listen", "127.0.0.1:0", *args],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
            env=command_env())
        assert self.proc.stdout is not None
        first = self.proc.stdout.readline()
        prefix = "feed-sim: listening on 127.0.0.1:"
        assert first.startswith(prefix), first
        self.port = int(first[len(prefix):])

    def capture(self) -> bytes:
        """All the bytes of one client's stream (feed-sim must end it)."""
        with socket.create_connection(("127.0.0.1", self.port)) as s:
            chunks = []
            while chunk := s.recv(1 << 16):
                chunks.append(chunk)
        return b"".join(chunks)

    def stop(self) -> None:
        self.proc.terminate()
        self.proc.wait(timeout=10)


@pytest.fixture
def sim() -> Iterator[type[Sim]]:
    started: list[Sim] = []

    def start(*args: str) -> Sim:
        s = Sim(*args)
        started.append(s)
        return s

    yield start  # type: ignore[misc]
    for s in started:
        s.stop()


@pytest.fixture(scope="session")
def python() -> str:
    return sys.executable


def peak_rss_mib(python: str, script: str) -> float:
    """The peak memory (VmHWM) of a child interpreter that runs script. Not
    ru_maxrss: across fork or vfork and exec it keeps the parent's peak,
    which a test run of some hundred megabytes would pass on."""
    report = textwrap.dedent("""
        with open("/proc/self/status") as status:
            print(next(l for l in status if l.startswith("VmHWM:")).split()[1])
    """)
    done = subprocess.run([python, "-c", textwrap.dedent(script) + report],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return int(done.stdout.split()[-1]) / 1024
