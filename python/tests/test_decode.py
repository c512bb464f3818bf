"""decode(), read() and the records against feed-dump, the library's own
command, and the decoder's errors and the derived views."""

from __future__ import annotations

import ast
import copy
import json
import math
import pathlib
import pickle
import subprocess

import pytest

import feedprobe
from conftest import FIELD_TYPES as FIELDS
from conftest import FIXED_FIELDS, bin_path, command_env

# Lines as delta feeds send them (an aircraft with only what changed), and
# the decoding rules that reach the records: case folding, null, repeated
# keys, a second acList over the first, null entries, escapes, invalid
# UTF-8, extreme floats. Two do not decode; the last has no newline.
DELTA_LINES = (
    b'{"acList":[{"Icao":"4CA2D1","Alt":37000,"Lat":53.1,"Long":-6.2,'
    b'"Call":"EIN123"}]}\n'
    b'{"acList":[{"Icao":"4CA2D1","Alt":36975}]}\n'
    b'{"acList":[{"Icao":"4CA2D1","Spd":451.5,"Trak":92.3,"Vsi":-64}],'
    b'"totalAc":1}\r\n'
    b'{"acList":[{"icao":"~abc123","LAT":1.5,"gnd":true,"tisb":true}]}\n'
    b'{"acList":[{"Icao":"3C6444","Alt":1000,"Alt":null},null,'
    b'{"Reg":"D-AIBA","REG":"D-AIBB"}]}\n'
    b'{"acList":[{"Icao":"A1","Alt":5}],"acList":[{"Call":"X"},{"Icao":"B2"}]}\n'
    b'{"acList":[{"Alt":1.5}]}\n'
    b'{"acList":null}\n'
    b'\xc2\xa0{}\xe3\x80\x80\n'
    b'null\n'
    b'{"acList":[{"Gnd":1}]}\n'
    b'{"acList":[{"Icao":"44","Lat":-0.0,"Long":1e-7,"Spd":1e21,'
    b'"Call":"caf\\u00e9 \\ud800 \xff","Sqk":"7700","PosTime":1700000000123,'
    b'"TAlt":-2,"Mdl":"\\"q\\\\","Sat":true,"Mlat":true}]}'
)


def dump(path: pathlib.Path) -> list[dict]:
    out = subprocess.run([bin_path("feed-dump"), str(path)], check=True,
                         capture_output=True, env=command_env()).stdout
    return [json.loads(line) for line in out.splitlines()]


def assert_agrees(msg: feedprobe.Message, dumped: dict) -> None:
    assert len(msg.AcList) == len(dumped["acList"])
    for a, d in zip(msg.AcList, dumped["acList"]):
        # feed-dump writes every field of the library: Python has each.
        assert list(d) == list(FIELDS)
        for name, kind in FIELDS.items():
            got, want = getattr(a, name), d[name]
            assert type(got) is kind, name
            if kind is float:
                # feed-dump writes -0 for negative zero, which JSON reads
                # as the integer 0: the sign is compared apart.
                assert got == float(want), name
                if got == 0 and isinstance(want, float):
                    assert math.copysign(1, got) == math.copysign(1, want)
            else:
                assert got == want, name


def test_agrees_with_feed_dump(sim, tmp_path):
    # A capture from the simulator, with garbage lines, CR LF line ends and
    # the extra keys real servers send, then the delta-style lines.
    capture = sim("-rate", "max", "-close-after", "40", "-aircraft", "12",
                  "-garbage", "0.2", "-crlf", "-seed", "7").capture()
    path = tmp_path / "capture.jsonl"
    path.write_bytes(capture + DELTA_LINES)

    dumped = dump(path)
    read = list(feedprobe.read(path, on_bad_lines="skip"))
    assert len(read) == len(dumped) > 40
    for msg, d in zip(read, dumped):
        assert_agrees(msg, d)

    # decode() of each trimmed line gives the same messages as read().
    decoded = []
    for line in path.read_bytes().split(b"\n"):
        text = line.decode("utf-8", "surrogateescape").strip()
        if not text:
            continue
        try:
            decoded.append(
                feedprobe.decode(text.encode("utf-8", "surrogateescape")))
        except feedprobe.DecodeError:
            pass
    assert decoded == read


def test_delta_lines_decode_by_the_rules(tmp_path):
    path = tmp_path / "delta.jsonl"
    path.write_bytes(DELTA_LINES)
    msgs = list(feedprobe.read(path, on_bad_lines="skip"))
    assert len(msgs) == 10
    folded = msgs[3].AcList[0]
    assert (folded.Icao, folded.Lat, folded.Gnd, folded.Tisb) == (
        "~abc123", 1.5, True, True)
    nulls = msgs[4].AcList
    assert nulls[0].Alt == 1000  # null leaves the earlier value
    assert nulls[1] == feedprobe.Aircraft()  # a null entry: all zero
    assert nulls[2].Reg == "D-AIBB"  # the later key wins, in any case
    over = msgs[5].AcList  # the second acList decodes over the first
    assert [(a.Icao, a.Alt, a.Call) for a in over] == [
        ("A1", 5, "X"), ("B2", 0, "")]
    last = msgs[-1].AcList[0]
    assert last.Call == "caf\u00e9 \ufffd \ufffd"
    assert last.Mdl == '"q\\'
    assert math.copysign(1, last.Lat) == -1
    assert (last.Long, last.Spd) == (1e-7, 1e21)


@pytest.mark.parametrize("doc, offset, message", [
    (b'{"acList":[{"Alt":1.5}]}', 18,
     "cannot decode JSON at byte 18: Alt takes only whole numbers"),
    (b'{"acList":[{"Gnd":"true"}]}', 18, "cannot decode JSON at byte 18: Gnd"),
    (b"[1]", 0, "cannot decode JSON at byte 0:"),
    (b'{"acList":[]} {}', 14, "invalid JSON at byte 14:"),
    (b'{"acList":[{"Icao":"x"}', 23, "invalid JSON at byte 23:"),
    (b"", 0, "invalid JSON at byte 0:"),
    # The offset counts bytes of UTF-8, also for a str.
    ('{"Call":"\u00e9\u00e9",}'.encode(), 15, "invalid JSON at byte 15:"),
    ('{"Call":"\u00e9\u00e9",}', 15, "invalid JSON at byte 15:"),
    (bytearray(b'{"acList":{}}'), 10, "cannot decode JSON at byte 10:"),
    pytest.param(b'{"a":' * 10001 + b"1" + b"}" * 10001, 50000,
                 "invalid JSON at byte 50000: arrays and objects nest more "
                 "than 10000 deep", id="nesting"),
])
def test_decode_errors(doc, offset, message):
    with pytest.raises(feedprobe.DecodeError) as info:
        feedprobe.decode(doc)
    assert isinstance(info.value, ValueError)
    assert str(info.value).startswith(message)
    assert info.value.offset == offset
    assert info.value.line is None


def test_decode_takes_bytes_str_and_buffers():
    doc = '{"acList":[{"Call":"caf\u00e9","Alt":-120}]}'
    want = feedprobe.decode(doc.encode())
    for form in (doc, bytearray(doc.encode()), memoryview(doc.encode())):
        assert feedprobe.decode(form) == want
    assert want.AcList[0].Call == "caf\u00e9"
    assert feedprobe.decode(b" null\n").AcList == ()
    assert feedprobe.decode(b'{"a":' * 10000 + b"1" + b"}" * 10000).AcList == ()
    with pytest.raises(TypeError):
        feedprobe.decode(5)  # type: ignore[arg-type]


@pytest.mark.parametrize("icao, value", [
    ("4ca2d1", 0x4CA2D1), ("~4CA2D1", 0x4CA2D1), ("0004CA2D1", 0x4CA2D1),
    ("FFFFFF", 0xFFFFFF),
    ("1000000", None), ("0x4CA2D1", None), ("+4CA2D1", None),
    ("4CA_2D1", None), (" 4CA2D1", None), ("4CA2D1 ", None),
    ("~~4CA2D1", None), ("~", None), ("", None), ("~XYZ", None),
])
def test_icao24(icao, value):
    a = feedprobe.Aircraft(Icao=icao)
    if value is None:
        with pytest.raises(ValueError) as info:
            a.icao24()
        assert str(info.value) == f"invalid ICAO address: {icao}"
    else:
        assert a.icao24() == value


def test_derived_views():
    a = feedprobe.Aircraft
    assert a(GAlt=1150).altitude() == 1150
    assert a(Alt=-120, GAlt=5).altitude() == -120
    assert a(Alt=-120).has_altitude() and not a().has_altitude()
    assert a(Long=5.5).has_position()
    assert not a(Lat=-0.0, Long=0.0).has_position()
    assert a(Mlat=True, Sat=True).position_source() == "MLAT"
    assert a(Tisb=True, Sat=True).position_source() == "TIS-B"
    assert a(Sat=True).position_source() == "Satellite"
    assert a().position_source() == "ADS-B"
    assert a(Gnd=True).is_on_ground() and a(Vsi=-64).vertical_rate() == -64
    assert a(PosTime=1700000000123).timestamp().isoformat() == (
        "2023-11-14T22:13:20.123000+00:00")
    assert repr(a(Icao="AB", Alt=5)) == "Aircraft(Icao='AB', Alt=5)"
    with pytest.raises(TypeError):
        a(Altitude=5)
    with pytest.raises(TypeError, match="^Alt must be an int, not str$"):
        a(Alt="5")
    with pytest.raises(TypeError, match="^Icao must be a str, not int$"):
        a(Icao=5)
    with pytest.raises(AttributeError):
        a().Alt = 5  # type: ignore[misc]


def test_records_pickle_and_stay_immutable():
    # Every field set, texts beyond ASCII and at the ends of their ranges:
    # what multiprocessing hands between processes.
    full = feedprobe.Aircraft(
        Icao="~4CA2D1", Lat=-33.5, Long=1e-300, Alt=-2**63, GAlt=2**63 - 1,
        Spd=math.inf, Trak=92.25, Vsi=-64, Sqk="7700", Call="caf\u00e9 \u2708",
        Gnd=True, TAlt=36000, Mlat=True, Tisb=True, Sat=True, Reg="D-\U0001F6E9",
        Type="A320", Mdl="Airbus \"A320\"", Op="\x00op", From="EIDW", To="\u6771",
        PosTime=1700000000123,
        **{name: kind("7") for name, kind in FIELDS.items()
           if name not in FIXED_FIELDS})
    assert [name for name in FIELDS  # every field holds a value
            if getattr(full, name) == type(getattr(full, name))()] == []
    msg = feedprobe.decode(DELTA_LINES.split(b"\n")[4])
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        back = pickle.loads(pickle.dumps(full, protocol))
        assert back == full and back is not full
        zero = pickle.loads(pickle.dumps(feedprobe.Aircraft(Lat=-0.0)))
        assert math.copysign(1, zero.Lat) == -1
        assert pickle.loads(pickle.dumps(msg, protocol)) == msg
    assert copy.deepcopy(msg) == msg == copy.copy(msg)
    assert feedprobe.Message(msg.AcList) == msg
    assert feedprobe.Message() == feedprobe.decode(b"{}")
    assert pickle.loads(pickle.dumps(feedprobe.Message())).AcList == ()

    # AcList is a tuple: compared, iterated, indexed, never changed.
    assert isinstance(msg.AcList, tuple) and len(msg.AcList) == 3
    assert [a.Icao for a in msg.AcList] == ["3C6444", "", ""]
    assert msg.AcList is msg.AcList  # no copy per access
    assert repr(msg) == "Message(AcList=(3 aircraft))"
    with pytest.raises(AttributeError):
        msg.AcList.append("junk")  # type: ignore[attr-defined]
    assert repr(msg) == "Message(AcList=(3 aircraft))"


@pytest.mark.parametrize("aircraft, set_fields", [
    ("{}", set()),
    ('{"Alt":0,"Call":"","Gnd":false,"Lat":0.0}', {"Alt", "Call", "Gnd", "Lat"}),
    ('{"Alt":null,"Call":null}', set()),
    ('{"Alt":5,"Alt":null}', {"Alt"}),  # null after a value: still set
    ('{"Alt":null,"Alt":5}', {"Alt"}),
    ('{"alt":7,"POSTIME":1}', {"Alt", "PosTime"}),  # keys in any case
    ('{"Icao":"4CA2D1","Extra":1,"Tisb":true}', {"Icao", "Tisb"}),
])
def test_presence_of_decoded_fields(aircraft, set_fields):
    a = feedprobe.decode(b'{"acList":[' + aircraft.encode() + b"]}").AcList[0]
    assert isinstance(a.set_fields, frozenset)
    assert a.set_fields == set_fields
    assert [f for f in feedprobe.FIELDS if a.is_set(f)] == [
        f for f in feedprobe.FIELDS if f in set_fields]
    # What set fields hold, repr shows: evaluating it gives both back.
    back = eval(repr(a), {"Aircraft": feedprobe.Aircraft})
    assert back == a and back.set_fields == a.set_fields
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        p = pickle.loads(pickle.dumps(a, protocol))
        assert p == a and p.set_fields == a.set_fields, protocol
    assert copy.copy(a).set_fields == copy.deepcopy(a).set_fields == set_fields


def test_presence_beside_the_values():
    a = feedprobe.Aircraft
    # Aircraft() sets the fields it is given, zero values too.
    assert a(Alt=0, Call="").set_fields == {"Alt", "Call"}
    assert a().set_fields == frozenset()
    assert repr(a(Alt=0, Lat=1.5)) == "Aircraft(Lat=1.5, Alt=0)"
    # == compares the values alone, as the library's operator== does.
    assert a(Alt=0) == a() and a(Alt=0).set_fields != a().set_fields
    decoded = feedprobe.decode(b'{"acList":[{"Alt":3000}]}').AcList[0]
    assert decoded == a(Alt=3000, Gnd=False)
    # A pickle made before presence was kept (the values alone) reads
    # back with every field set, as Aircraft(**every field) would.
    old = feedprobe._aircraft(decoded.__reduce__()[1][0])
    assert old == decoded and old.set_fields == set(feedprobe.FIELDS)
    assert feedprobe.FIELDS == feedprobe._FIELDS


def test_fields_are_the_library_s():
    # The fixed ones first, in order and of their types.
    assert list(FIELDS.items())[:len(FIXED_FIELDS)] == list(
        FIXED_FIELDS.items())
    # Each field whatever it holds: feed-dump (the library's writer) writes
    # every field, and -set-only those the line set, as Python reads them.
    line = json.dumps({"acList": [
        {name: {str: "x", float: 1.5, int: 42, bool: True}[kind]
         for name, kind in FIELDS.items()}, {"Alt": 5}]}).encode()
    a, b = feedprobe.decode(line).AcList
    for args, want in [((), [list(FIELDS), list(FIELDS)]),
                       (("-set-only",), [list(FIELDS), ["Alt"]])]:
        out = subprocess.run([bin_path("feed-dump"), *args], input=line,
                             check=True, capture_output=True,
                             env=command_env()).stdout
        dumped = json.loads(out)
        assert [list(d) for d in dumped["acList"]] == want, args
        assert [getattr(a, name) for name in FIELDS] == list(
            dumped["acList"][0].values()), args
    assert a.set_fields == set(FIELDS) and b.set_fields == {"Alt"}
    assert [a.is_set(name) for name in FIELDS] == [True] * len(FIELDS)
    for name, kind in FIELDS.items():
        attribute = getattr(feedprobe.Aircraft, name)
        assert type(getattr(a, name)) is kind and kind.__name__ in (
            attribute.__doc__), name


def test_type_stub_declares_every_field():
    # The stub beside the extension, which the build writes from the
    # library's table: a property per field, of its type, with its
    # docstring.
    stub = pathlib.Path(feedprobe.__file__).with_name("_feedprobe.pyi")
    tree = ast.parse(stub.read_text())
    aircraft = next(node for node in tree.body
                    if isinstance(node, ast.ClassDef)
                    and node.name == "Aircraft")
    properties = {
        node.name: (ast.unparse(node.returns), ast.get_docstring(node))
        for node in aircraft.body
        if isinstance(node, ast.FunctionDef)
        and any(ast.unparse(d) == "property" for d in node.decorator_list)
        and node.name != "set_fields"}
    assert properties == {
        name: (kind.__name__, getattr(feedprobe.Aircraft, name).__doc__)
        for name, kind in FIELDS.items()}
