"""feedprobe.Sky: the merged picture of the sky from feed lines that report
only what changed, its time-out, its bound, its per-feed counts and its
DataFrame."""

from __future__ import annotations

import copy
import datetime
import io
import json
import pickle
import random
import sys
from typing import Any

import pytest

import feedprobe
from conftest import FIELD_TYPES

UTC = datetime.timezone.utc
# The fields by type, Icao apart.
TEXT = tuple(f for f, t in FIELD_TYPES.items() if t is str and f != "Icao")
FLOAT = tuple(f for f, t in FIELD_TYPES.items() if t is float)
INT = tuple(f for f, t in FIELD_TYPES.items() if t is int)
FLAG = tuple(f for f, t in FIELD_TYPES.items() if t is bool)


def value(rng: random.Random, field: str) -> Any:
    if field in TEXT:
        return rng.choice(["", "A", "KLM1", "7700", "a longer operator name"])
    if field in FLOAT:
        return round(rng.uniform(-90, 90), 4)
    if field in INT:
        return rng.randrange(-1000, 60000)
    return rng.random() < 0.5


def changed_capture(seed: int, aircraft: int, lines: int,
                    ) -> tuple[bytes, dict[int, dict[str, Any]],
                               dict[int, set[str]]]:
    """A capture as a feed sends it: a first line with every field of each
    aircraft, then lines with random subsets of fields changed (some sent
    as null, which changes nothing), and the picture that merging them by
    hand gives: each address's values and set fields."""
    rng = random.Random(seed)
    addresses = rng.sample(range(1, 0xFFFFFF), aircraft)
    picture: dict[int, dict[str, Any]] = {}
    set_fields: dict[int, set[str]] = {}
    out = []
    first = []
    for address in addresses:
        fields = {f: value(rng, f) for f in feedprobe.FIELDS if f != "Icao"}
        fields["Icao"] = f"{address:06X}"
        first.append(fields)
        picture[address] = dict(fields)
        set_fields[address] = set(fields)
    out.append(json.dumps({"acList": first}))
    for _ in range(lines):
        entries = []
        for address in rng.sample(addresses, rng.randint(1, aircraft)):
            # The address in either case, with leading zeros or not.
            icao = rng.choice([f"{address:06X}", f"{address:06x}",
                               f"{address:X}"])
            entry: dict[str, Any] = {"Icao": icao}
            picture[address]["Icao"] = icao
            for f in rng.sample(feedprobe.FIELDS[1:], rng.randint(0, 6)):
                if rng.random() < 0.2:
                    entry[f] = None
                else:
                    entry[f] = value(rng, f)
                    picture[address][f] = entry[f]
            entries.append(entry)
        out.append(json.dumps({"acList": entries}))
    return ("\n".join(out) + "\n").encode(), picture, set_fields


@pytest.mark.parametrize("seed,aircraft,lines", [
    (1, 1, 20), (2, 5, 50), (3, 40, 200),
])
def test_changed_values_merge_to_the_picture(seed: int, aircraft: int,
                                             lines: int) -> None:
    capture, picture, set_fields = changed_capture(seed, aircraft, lines)
    sky = feedprobe.Sky()
    for i, msg in enumerate(feedprobe.read(io.BytesIO(capture),
                                           on_bad_lines="error")):
        sky.update(msg, at=1000.0 + i)
    assert len(sky) == aircraft
    got = list(sky)
    assert [a.icao24() for a in got] == sorted(picture), "not by address"
    for a in got:
        want = picture[a.icao24()]
        assert a == feedprobe.Aircraft(**want), want["Icao"]
        assert a.set_fields == set_fields[a.icao24()]
    assert sky.stats()["aircraft_updates"] == capture.count(b'"Icao"')


def test_tilde_address_is_another_aircraft_and_bad_ones_are_left_out(
        ) -> None:
    sky = feedprobe.Sky()
    msg = feedprobe.Message([
        feedprobe.Aircraft(Icao="~ABC123", Call="TISB"),
        feedprobe.Aircraft(Icao="ABC123", Call="REAL"),
        feedprobe.Aircraft(Icao="00000F"),
        feedprobe.Aircraft(Icao="not hex"),
    ])
    sky.update(msg, at=5)
    assert [a.Icao for a in sky] == ["00000F", "ABC123", "~ABC123"]
    assert sky.stats()["invalid_addresses"] == 1
    frame = sky.dataframe()
    assert list(frame["icao24"]) == [0xF, 0xABC123, 0xABC123]
    assert list(frame["non_icao"]) == [False, False, True]


def one(icao: str, **fields: Any) -> feedprobe.Message:
    return feedprobe.Message([feedprobe.Aircraft(Icao=icao, **fields)])


T0 = datetime.datetime(2026, 6, 1, 12, 0, tzinfo=UTC)


# Each row: steps ("update", icao, at) or ("expire", at), and the addresses
# left after them. timeout=10 throughout.
EXPIRY = [
    ("kept up to the time-out",
     [("update", "A", 0), ("update", "B", 5), ("expire", 9.999)],
     ["A", "B"]),
    ("gone at the time-out", [("update", "A", 0), ("update", "B", 5),
                              ("expire", 10)], ["B"]),
    ("an update refreshes", [("update", "A", 0), ("update", "A", 8),
                             ("expire", 17.5)], ["A"]),
    ("an update drops the stale", [("update", "A", 0), ("update", "B", 12)],
     ["B"]),
    ("time never goes back", [("update", "A", 0), ("expire", 20),
                              ("update", "B", 1), ("expire", 29.9)], ["B"]),
    ("an earlier update is taken as now",
     [("update", "A", 0), ("expire", 20), ("update", "B", 1),
      ("expire", 30)], []),
    ("aware datetimes, any zone",
     [("update", "A", T0), ("update", "B", T0 + datetime.timedelta(
         seconds=5)), ("expire", T0.astimezone(
             datetime.timezone(datetime.timedelta(hours=-5))) +
         datetime.timedelta(seconds=10))], ["B"]),
]


@pytest.mark.parametrize("steps,left", [
    pytest.param(steps, left, id=name) for name, steps, left in EXPIRY])
def test_expiry_with_a_driven_clock(steps: list[tuple[Any, ...]],
                                    left: list[str]) -> None:
    sky = feedprobe.Sky(timeout=10)
    for step in steps:
        if step[0] == "update":
            sky.update(one(step[1]), at=step[2])
        else:
            sky.expire(step[1])
    assert [a.Icao for a in sky] == left
    assert len(sky) == len(left)


def test_datetime_and_seconds_are_the_same_time() -> None:
    sky = feedprobe.Sky(timeout=1)
    sky.update(one("A"), at=T0)
    assert sky.counts()["at"] == T0.timestamp()
    sky.expire(T0.timestamp() + 0.999)
    assert len(sky) == 1
    sky.expire(T0 + datetime.timedelta(seconds=1))
    assert len(sky) == 0
    assert sky.stats()["expired"] == 1


@pytest.mark.parametrize("bound,order,left,evicted", [
    (1, "ABC", ["C"], 2),
    (3, "ABCDE", ["C", "D", "E"], 2),
    (3, "ABCAD", ["A", "C", "D"], 1),  # A refreshed: B is the oldest
    (5, "ABCAB", ["A", "B", "C"], 0),
])
def test_the_bound_drops_the_least_recently_updated(
        bound: int, order: str, left: list[str], evicted: int) -> None:
    sky = feedprobe.Sky(max_aircraft=bound)
    for i, icao in enumerate(order):
        sky.update(one(icao), at=i)
    assert [a.Icao for a in sky] == left
    assert sky.stats()["evicted"] == evicted


def test_two_feeds_overlapping() -> None:
    sky = feedprobe.Sky(timeout=10)
    pos = {"Lat": 51.5, "Long": -0.1}
    sky.update(feedprobe.Message([
        feedprobe.Aircraft(Icao="A", **pos),
        feedprobe.Aircraft(Icao="B", **pos),
        feedprobe.Aircraft(Icao="C"),
    ]), at=0, feed=0)
    sky.update(feedprobe.Message([
        feedprobe.Aircraft(Icao="C"),
        feedprobe.Aircraft(Icao="D", **pos),
    ]), at=1, feed=7)
    counts = sky.counts()
    assert counts == {
        "at": 1.0, "aircraft": 4, "positioned": 3,
        "feeds": {0: {"aircraft": 3, "positioned": 2, "exclusive": 2},
                  7: {"aircraft": 2, "positioned": 1, "exclusive": 1}},
    }
    # Feed 0 keeps C alive past feed 7's time-out: C becomes its alone;
    # A, B and D expire.
    sky.update(one("C", **pos), at=9, feed=0)
    sky.expire(11)
    assert sky.counts() == {
        "at": 11.0, "aircraft": 1, "positioned": 1,
        "feeds": {0: {"aircraft": 1, "positioned": 1, "exclusive": 1}},
    }
    assert list(sky.dataframe()["feeds"]) == [(0,)]


def test_dataframe_columns_and_dtypes() -> None:
    pandas = pytest.importorskip("pandas")
    want = {**{f: "object" for f in ("Icao",) + TEXT},
            **{f: "float64" for f in FLOAT}, **{f: "int64" for f in INT},
            **{f: "bool" for f in FLAG},
            "icao24": "int64", "non_icao": "bool", "updated": "float64",
            "positioned": "float64", "feeds": "object", "trail": "int64"}
    sky = feedprobe.Sky()
    empty = sky.dataframe()
    assert isinstance(empty, pandas.DataFrame) and len(empty) == 0
    assert list(empty.columns) == list(feedprobe.FIELDS) + [
        "icao24", "non_icao", "updated", "positioned", "feeds", "trail"]
    assert {c: str(t) for c, t in empty.dtypes.items()} == want
    for i, (lat, feed) in enumerate([(1.0, 2), (2.0, 0), (2.0, 2), (3.0, 0)]):
        sky.update(one("4CA2D1", Lat=lat, Long=5.0, Alt=100 * i), at=10 + i,
                   feed=feed)
    sky.update(one("00BEEF", Call="NOPOS"), at=20, feed=1)
    frame = sky.dataframe()
    assert {c: str(t) for c, t in frame.dtypes.items()} == want
    rows = frame.to_dict("records")
    assert [r["Icao"] for r in rows] == ["00BEEF", "4CA2D1"]
    nopos, plane = rows
    assert (plane["icao24"], plane["Lat"], plane["Alt"]) == (0x4CA2D1, 3.0,
                                                            300)
    assert (plane["updated"], plane["positioned"]) == (13.0, 13.0)
    assert plane["feeds"] == (0, 2)
    assert plane["trail"] == 3  # (2.0, 5.0) twice is one position
    assert nopos["Call"] == "NOPOS" and nopos["trail"] == 0
    assert pandas.isna(nopos["positioned"]) and nopos["feeds"] == (1,)


def test_dataframe_without_pandas(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setitem(sys.modules, "pandas", None)
    with pytest.raises(ImportError, match=r"Sky\.dataframe\(\) needs pandas"):
        feedprobe.Sky().dataframe()


@pytest.mark.parametrize("how", [
    pytest.param(lambda s, p=p: pickle.dumps(s, protocol=p), id=f"protocol {p}")
    for p in range(pickle.HIGHEST_PROTOCOL + 1)
] + [pytest.param(copy.copy, id="copy"), pytest.param(copy.deepcopy,
                                                      id="deepcopy")])
def test_pickling_refused(how: Any) -> None:
    sky = feedprobe.Sky()
    sky.update(one("A"), at=0)
    with pytest.raises(TypeError, match=r"^cannot pickle 'Sky' object"):
        how(sky)


def test_one_thread_updates_while_another_reads() -> None:
    # update() and the snapshots run without the GIL: a reader meanwhile
    # sees whole entries, and the end state is every update's.
    import threading
    sky = feedprobe.Sky(timeout=1e6, max_aircraft=500)
    messages = [feedprobe.Message([
        feedprobe.Aircraft(Icao=f"{(i * 7 + k) % 1000:06X}", Alt=i)
        for k in range(5)]) for i in range(400)]

    def feed() -> None:
        for i, msg in enumerate(messages):
            sky.update(msg, at=i, feed=i % 3)

    writer = threading.Thread(target=feed)
    writer.start()
    while writer.is_alive():
        for a in sky:
            assert a.is_set("Icao") and a.is_set("Alt")
        assert sky.counts()["aircraft"] <= 500
    writer.join()
    assert len(sky) == 500
    assert sky.stats()["aircraft_updates"] == 2000
