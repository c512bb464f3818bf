#!/usr/bin/env python3
"""A capture into a pandas DataFrame, one row per aircraft, three ways side
by side in one run, each in a fresh interpreter:

  feedprobe   feedprobe.read_dataframe(path)
  json        json.loads per line, the same columns built in Python lists,
              then the DataFrame
  pandas      pandas.read_json(path, lines=True), the aircraft lists
              exploded and flattened with pandas.json_normalize, then the
              same columns

All three give the same frame: the message index, the 22 fields with
their zero values for absent keys, and the derived views (icao24,
has_position, has_altitude, altitude, position_source); the run checks
that they agree. Then the frame of a user who wants 8 columns (Icao,
Call, Lat, Long, Alt, Spd, Trak, PosTime), two ways, which must agree too:

  feedprobe-8 feedprobe.read_dataframe(path, columns=[...])
  json-8      json.loads per line, those 8 columns built in Python lists

"vs json" is each method's speed over json's for the same columns. For each it prints the time, the peak resident memory of
its process (VmHWM), the memory after the imports, and the frame's own
size (DataFrame.memory_usage, deep: every str counted in every row; and
shallow: the columns' arrays alone).

The capture (about 100 MB by default) is cut from feed-sim's stream
(-rate max, the default traffic model with the extra keys real servers
send) and kept for later runs.

Usage: bench/python_dataframe.py [--build build/default] [--mb 100]
                                 [--capture FILE] [--only NAME]
The module is taken from <build>/python, feed-sim from <build>/bin.
"""

from __future__ import annotations

import argparse
import json
import os
import pathlib
import socket
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
FIELDS = {
    "Icao": "", "Lat": 0.0, "Long": 0.0, "Alt": 0, "GAlt": 0, "Spd": 0.0,
    "Trak": 0.0, "Vsi": 0, "Sqk": "", "Call": "", "Gnd": False, "TAlt": 0,
    "Mlat": False, "Tisb": False, "Sat": False, "Reg": "", "Type": "",
    "Mdl": "", "Op": "", "From": "", "To": "", "PosTime": 0,
}
EIGHT = ["Icao", "Call", "Lat", "Long", "Alt", "Spd", "Trak", "PosTime"]
METHODS = ("feedprobe", "json", "pandas", "feedprobe-8", "json-8")
# The json method of the same columns as each method.
BASELINE = {"feedprobe": "json", "json": "json", "pandas": "json",
            "feedprobe-8": "json-8", "json-8": "json-8"}


def icao24(s: str) -> int:
    """The address as the library reads it, -1 where it is invalid."""
    h = s[1:] if s.startswith("~") else s
    if not h or any(c not in "0123456789abcdefABCDEF" for c in h):
        return -1
    v = int(h, 16)
    return v if v <= 0xFFFFFF else -1


def source_of(mlat: bool, tisb: bool, sat: bool) -> str:
    return "MLAT" if mlat else "TIS-B" if tisb else "Satellite" if sat else "ADS-B"


def with_derived(out: dict):
    """The derived views as columns beside the fields, then the frame: the
    same Python work for both pure-Python contenders."""
    import numpy as np
    import pandas as pd

    out["icao24"] = np.array([icao24(s) for s in out["Icao"]], dtype=np.int64)
    out["has_position"] = (out["Lat"] != 0) | (out["Long"] != 0)
    out["has_altitude"] = (out["Alt"] != 0) | (out["GAlt"] != 0)
    out["altitude"] = np.where(out["Alt"] != 0, out["Alt"], out["GAlt"])
    out["position_source"] = np.array(
        [source_of(m, t, s) for m, t, s in zip(out["Mlat"], out["Tisb"],
                                                out["Sat"])], dtype=object)
    return pd.DataFrame(out, copy=False)


def frame_json(path: str, names: list[str] | None = None):
    import numpy as np
    import pandas as pd

    eight = names is not None
    names = names or list(FIELDS)
    cols: dict[str, list] = {n: [] for n in ["message", *names]}
    message = cols["message"]
    appends = [(n, cols[n].append, FIELDS[n]) for n in names]
    index = 0
    loads = json.loads
    with open(path, "rb") as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            try:
                doc = loads(line)
            except ValueError:
                continue
            if not isinstance(doc, dict):
                continue
            for a in doc.get("acList") or ():
                a = a or {}
                message.append(index)
                for name, append, zero in appends:
                    v = a.get(name)
                    append(zero if v is None else v)
            index += 1
    out = {} if eight else {"message": np.array(message, dtype=np.int64)}
    for name in names:
        dtype = {str: object, float: np.float64, int: np.int64,
                 bool: np.bool_}[type(FIELDS[name])]
        out[name] = np.array(cols.pop(name), dtype=dtype)
    return pd.DataFrame(out, copy=False) if eight else with_derived(out)


def frame_pandas(path: str):
    import numpy as np
    import pandas as pd

    raw = pd.read_json(path, lines=True, convert_dates=False)
    aircraft = raw["acList"].explode()
    del raw
    aircraft = aircraft[aircraft.notna()]  # an empty list explodes to NaN
    flat = pd.json_normalize([a if isinstance(a, dict) else {}
                              for a in aircraft.tolist()], max_level=0)
    out = {"message": aircraft.index.to_numpy(dtype=np.int64)}
    del aircraft
    for name, zero in FIELDS.items():
        column = flat[name] if name in flat else pd.Series([zero] * len(flat))
        dtype = {str: object, float: np.float64, int: np.int64,
                 bool: np.bool_}[type(zero)]
        out[name] = column.fillna(zero).to_numpy(dtype=dtype)
    del flat
    return with_derived(out)


def frame_feedprobe(path: str):
    import feedprobe

    return feedprobe.read_dataframe(path)


def frame_feedprobe_8(path: str):
    import feedprobe

    return feedprobe.read_dataframe(path, columns=EIGHT)


def rss_kib(field: str) -> int:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(field)


def run_one(method: str, path: str, check: str | None) -> None:
    """In the child: one method, its figures as JSON on standard output."""
    import numpy  # noqa: F401  (imported before the baseline, for all three)
    import pandas as pd
    import feedprobe  # noqa: F401

    base = rss_kib("VmRSS")
    start = time.perf_counter()
    df = {"feedprobe": frame_feedprobe, "json": frame_json,
          "pandas": frame_pandas,
          "feedprobe-8": frame_feedprobe_8,
          "json-8": lambda p: frame_json(p, EIGHT)}[method](path)
    seconds = time.perf_counter() - start
    figures = {
        "method": method, "seconds": seconds, "rows": len(df),
        "peak_kib": rss_kib("VmHWM"), "base_kib": base,
        "deep_bytes": int(df.memory_usage(deep=True).sum()),
        "shallow_bytes": int(df.memory_usage(deep=False).sum()),
    }
    if check:
        df.to_pickle(check)
    print(json.dumps(figures))


def make_capture(build: pathlib.Path, path: pathlib.Path, mb: int) -> None:
    sim = subprocess.Popen([str(build / "bin/feed-sim"), "-listen",
                            "127.0.0.1:0", "-rate", "max"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                           text=True)
    try:
        assert sim.stdout is not None
        port = int(sim.stdout.readline().rsplit(":", 1)[1])
        want = mb << 20
        chunks, size = [], 0
        with socket.create_connection(("127.0.0.1", port)) as s:
            while size < want:
                chunk = s.recv(1 << 20)
                if not chunk:
                    break
                chunks.append(chunk)
                size += len(chunk)
        data = b"".join(chunks)
        data = data[: data.rindex(b"\n", 0, want) + 1]
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    finally:
        sim.terminate()
        sim.wait()


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=str(ROOT / "build/default"))
    ap.add_argument("--mb", type=int, default=100)
    ap.add_argument("--capture")
    ap.add_argument("--only", choices=METHODS)
    ap.add_argument("--run", choices=METHODS, help=argparse.SUPPRESS)
    ap.add_argument("--check", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.run:
        run_one(args.run, args.capture, args.check)
        return

    build = pathlib.Path(args.build).resolve()
    capture = pathlib.Path(args.capture or build / f"bench/capture-{args.mb}mb.jsonl")
    if not capture.exists():
        print(f"making {capture} from feed-sim ...", file=sys.stderr)
        make_capture(build, capture, args.mb)
    size = capture.stat().st_size
    env = dict(os.environ, PYTHONPATH=str(build / "python"))
    results = []
    frames = {}
    for method in ([args.only] if args.only else METHODS):
        pickle = f"{capture}.{method}.pkl"
        out = subprocess.run(
            [sys.executable, __file__, "--run", method, "--capture",
             str(capture), "--check", pickle],
            env=env, check=True, capture_output=True, text=True).stdout
        results.append(json.loads(out))
        frames[method] = pickle

    import pandas as pd

    for group in ({"feedprobe", "json", "pandas"}, {"feedprobe-8", "json-8"}):
        ran = [r["method"] for r in results if r["method"] in group]
        for method in ran[1:]:
            pd.testing.assert_frame_equal(pd.read_pickle(frames[ran[0]]),
                                          pd.read_pickle(frames[method]))
    for pickle in frames.values():
        os.unlink(pickle)

    seconds = {r["method"]: r["seconds"] for r in results}
    print(f"capture: {capture} ({size / 1e6:.1f} MB, {results[0]['rows']} "
          f"aircraft rows); the frames agree")
    print(f"{'method':<11} {'time s':>7} {'MB/s':>7} {'vs json':>8} "
          f"{'peak MB':>8} {'base MB':>8} {'df deep MB':>11} "
          f"{'df shallow MB':>14} {'peak/deep':>10} {'(peak-base)/deep':>17}")
    for r in results:
        base_seconds = seconds.get(BASELINE[r["method"]])
        speedup = (f"{base_seconds / r['seconds']:.1f}x" if base_seconds
                   else "-")
        peak, base = r["peak_kib"] * 1024, r["base_kib"] * 1024
        deep = r["deep_bytes"]
        print(f"{r['method']:<11} {r['seconds']:>7.2f} "
              f"{size / 1e6 / r['seconds']:>7.0f} {speedup:>8} "
              f"{peak / 1e6:>8.0f} {base / 1e6:>8.0f} {deep / 1e6:>11.0f} "
              f"{r['shallow_bytes'] / 1e6:>14.0f} {peak / deep:>10.2f} "
              f"{(peak - base) / deep:>17.2f}")


if __name__ == "__main__":
    main()
