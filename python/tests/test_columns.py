"""read_columns() and read_dataframe(): dtypes, absent values, agreement
with read(), and the module without NumPy or pandas."""

from __future__ import annotations

import subprocess
import textwrap

import pytest

import feedprobe
from conftest import FIELD_TYPES

np = pytest.importorskip("numpy")

TEXT = [name for name, kind in FIELD_TYPES.items() if kind is str]
# A field's column by its type: float64, int64, bool, or objects (str).
DTYPES = {
    "message": "int64",
    **{name: {str: "object", float: "float64", int: "int64",
              bool: "bool"}[kind] for name, kind in FIELD_TYPES.items()},
    "icao24": "int64", "has_position": "bool", "has_altitude": "bool",
    "altitude": "int64", "position_source": "object",
}
DERIVED = {
    "icao24": lambda a: _icao24(a), "has_position": lambda a: a.has_position(),
    "has_altitude": lambda a: a.has_altitude(),
    "altitude": lambda a: a.altitude(),
    "position_source": lambda a: a.position_source(),
}


def _icao24(a: feedprobe.Aircraft) -> int:
    try:
        return a.icao24()
    except ValueError:
        return -1


def test_columns_agree_with_read(sim, tmp_path):
    capture = sim("-rate", "max", "-close-after", "25", "-aircraft", "30",
                  "-garbage", "0.1", "-seed", "3").capture()
    path = tmp_path / "capture.jsonl"
    # A delta-style line (most keys absent) and a message with no aircraft.
    path.write_bytes(capture + b'{"acList":[{"Icao":"zz","Alt":5},null]}\n{}\n'
                     b'{"acList":[{"Icao":"~4ca2d1","Lat":1,"Tisb":true}]}')
    cols = feedprobe.read_columns(path, on_bad_lines="skip")
    assert list(cols) == list(DTYPES)
    assert {k: str(v.dtype) for k, v in cols.items()} == DTYPES
    rows = [(i, a)
            for i, m in enumerate(feedprobe.read(path, on_bad_lines="skip"))
            for a in m.AcList]
    assert all(len(c) == len(rows) > 25 * 30 for c in cols.values())
    for name, column in cols.items():
        if name == "message":
            want = [i for i, _ in rows]
        elif name in DERIVED:
            want = [DERIVED[name](a) for _, a in rows]
        else:
            want = [getattr(a, name) for _, a in rows]
        assert column.tolist() == want, name

    # Absent keys hold the zero value; the derived masks tell what is known.
    delta, null = -3, -2
    assert cols["message"][delta] == cols["message"][null] == cols["message"][-1] - 2
    assert (cols["Lat"][delta], cols["Call"][delta], cols["Gnd"][delta],
            cols["icao24"][delta], cols["altitude"][delta]) == (0.0, "", False, -1, 5)
    assert not cols["has_position"][null] and cols["Icao"][null] == ""
    assert (cols["icao24"][-1], cols["Lat"][-1], cols["has_position"][-1],
            cols["position_source"][-1]) == (0x4CA2D1, 1.0, True, "TIS-B")
    # Rows with the same text share one str object.
    first, second = np.flatnonzero(cols["Icao"] == cols["Icao"][0])[:2]
    assert cols["Icao"][first] is cols["Icao"][second]


def test_empty_and_dataframe(tmp_path):
    path = tmp_path / "empty.jsonl"
    path.write_bytes(b"{}\n\n")
    cols = feedprobe.read_columns(path)
    assert all(len(c) == 0 for c in cols.values())
    assert {k: str(v.dtype) for k, v in cols.items()} == DTYPES
    pd = pytest.importorskip("pandas")
    path.write_bytes(b'{"acList":[{"Icao":"4CA2D1","Alt":100}]}\n'
                     b'{"acList":[{"Icao":"4CA2D1","Alt":200,"Mlat":true}]}\n')
    df = feedprobe.read_dataframe(path)
    assert isinstance(df, pd.DataFrame)
    assert list(df.columns) == list(DTYPES)
    assert {k: str(v) for k, v in df.dtypes.items()} == DTYPES
    assert df["Alt"].tolist() == [100, 200]
    assert df["position_source"].tolist() == ["ADS-B", "MLAT"]


@pytest.mark.parametrize("blocked, call, message", [
    ("numpy", "feedprobe.read_columns(p)", "needs NumPy"),
    ("pandas", "feedprobe.read_dataframe(p)", "needs pandas"),
])
def test_without_numpy_or_pandas(python, tmp_path, blocked, call, message):
    # The module imports, decodes and reads without them; only the columns
    # need them, and say so.
    path = tmp_path / "c.jsonl"
    path.write_bytes(b'{"acList":[{"Alt":7}]}\n')
    script = textwrap.dedent(f"""
        import sys
        sys.modules["{blocked}"] = None
        import feedprobe
        p = {str(path)!r}
        assert feedprobe.decode(b'{{"acList":[{{"Alt":1000}}]}}').AcList[0].Alt == 1000
        assert [m.AcList[0].Alt for m in feedprobe.read(p)] == [7]
        try:
            {call}
        except ImportError as e:
            print(e)
    """)
    out = subprocess.run([python, "-c", script], check=True,
                         capture_output=True, text=True).stdout
    assert message in out
