"""read_columns() and read_dataframe() options: missing="na" against a
capture written here, columns=, nrows=, chunksize=, text="category" and
times="datetime"; and the memory that chunks and a few columns hold."""

from __future__ import annotations

import io
import math
import warnings

import pytest

import feedprobe
from conftest import FIELD_TYPES, peak_rss_mib

np = pytest.importorskip("numpy")

KIND = {name: {float: "float", int: "int", bool: "flag", str: "text"}[kind]
        for name, kind in FIELD_TYPES.items()}
# (JSON of a zero, JSON of a value, the value) for each kind.
VALUES = {"float": ("0", "-12.5", -12.5), "int": ("0", "-37000", -37000),
          "flag": ("false", "true", True), "text": ('""', '"ab\u00e9"', "ab\u00e9")}
# (case, members of the field given as F, set?, the value where set): each
# way a line sets a field or leaves it out.
CASES = [
    ("absent", "", False, None),
    ("null", '"F":null', False, None),
    ("zero", '"F":{zero}', True, "zero"),
    ("value", '"F":{value}', True, "value"),
    ("value then null", '"F":{value},"F":null', True, "value"),
    ("null then value", '"F":null,"F":{value}', True, "value"),
]
ZERO = {"float": 0.0, "int": 0, "flag": False, "text": ""}


def presence_capture() -> tuple[bytes, list[tuple[str, str, bool, object]]]:
    """One aircraft per field and case, alone in its line but for a second,
    empty aircraft; and what each row holds: (field, case, set, value)."""
    lines, rows = [], []
    for field, kind in KIND.items():
        zero, value_json, value = VALUES[kind]
        for case, members, is_set, want in CASES:
            members = members.replace("F", field).format(zero=zero,
                                                         value=value_json)
            lines.append(b'{"acList":[{' + members.encode() + b"},{}]}")
            rows.append((field, case, is_set,
                         ZERO[kind] if want == "zero" else value))
            rows.append(("", "empty", False, None))
    return b"\n".join(lines) + b"\n", rows


def test_missing_na_marks_exactly_the_absent_keys():
    data, rows = presence_capture()
    na = feedprobe.read_columns(io.BytesIO(data), missing="na")
    zero = feedprobe.read_columns(io.BytesIO(data))
    stamps = feedprobe.read_columns(io.BytesIO(data), missing="na",
                                    times="datetime",
                                    columns=["PosTime"])["PosTime"]
    assert list(na) == list(feedprobe.COLUMNS)
    for name in feedprobe.COLUMNS:
        column = na[name]
        if name not in KIND:  # "message" and the derived views: as before
            assert not isinstance(column, np.ma.MaskedArray), name
            assert column.tolist() == zero[name].tolist(), name
            continue
        assert isinstance(column, np.ma.MaskedArray), name
        assert column.dtype == zero[name].dtype, name
        for r, (field, case, is_set, value) in enumerate(rows):
            here = field == name and is_set
            where = f"{name}, row {r} ({field} {case})"
            assert bool(column.mask[r]) == (not here), where
            # The zero-filled column holds the value or the zero value.
            assert zero[name][r] == (value if here else ZERO[KIND[name]]), where
            under = column.data[r]
            if here:
                assert under == value, where
            elif KIND[name] == "float":
                assert math.isnan(under), where
            elif KIND[name] == "text":
                assert under is None, where
            else:
                assert under == ZERO[KIND[name]], where
            if name == "PosTime":
                assert np.isnat(stamps.data[r]) != here, where
                if here:
                    assert stamps.data[r] == np.datetime64(value, "ms"), where
    assert stamps.dtype == np.dtype("datetime64[ms]")


def test_missing_na_in_a_dataframe():
    pd = pytest.importorskip("pandas")
    data, rows = presence_capture()
    df = feedprobe.read_dataframe(io.BytesIO(data), missing="na",
                                  times="datetime")
    want_dtypes = {"float": "float64", "int": "Int64", "flag": "boolean",
                   "text": "object"}
    for name, kind in KIND.items():
        dtype = str(df[name].dtype)
        if name == "PosTime":
            assert dtype in ("datetime64[ns, UTC]", "datetime64[ms, UTC]")
        else:
            assert dtype == want_dtypes[kind], name
        for r, (field, case, is_set, value) in enumerate(rows):
            here = field == name and is_set
            where = f"{name}, row {r} ({field} {case})"
            got = df[name].iloc[r]
            assert bool(pd.isna(got)) == (not here), where
            if not here and kind == "text":
                assert got is None, where
            if here and name == "PosTime":
                assert got == pd.Timestamp(value, unit="ms", tz="UTC"), where
            elif here:
                assert got == value, where
    # The derived views keep their rule and dtype.
    assert str(df["altitude"].dtype) == "int64"
    assert str(df["has_position"].dtype) == "bool"


def test_times_datetime_under_missing_zero():
    pd = pytest.importorskip("pandas")
    data = (b'{"acList":[{"PosTime":1700000000123},{"Alt":1}]}\n')
    cols = feedprobe.read_columns(io.BytesIO(data), times="datetime")
    assert cols["PosTime"].tolist() == [
        np.datetime64(1700000000123, "ms").item(),
        np.datetime64(0, "ms").item()]  # absent: the zero value, the epoch
    df = feedprobe.read_dataframe(io.BytesIO(data), times="datetime")
    assert df["PosTime"].tolist() == [
        pd.Timestamp("2023-11-14T22:13:20.123Z"),
        pd.Timestamp("1970-01-01T00:00:00Z")]


CAPTURE = (b'{"acList":[{"Icao":"4CA2D1","Alt":100,"Call":"RYR1"},'
           b'{"Icao":"3C6444","Lat":1.5}]}\n'
           b'{}\n'
           b'{"acList":[{"Icao":"4CA2D1","Alt":200,"Mlat":true},'
           b'{"Icao":"~ABC","Call":"RYR1"},{"Icao":"3C6444","Sat":true}]}\n'
           b'{"acList":[{"Icao":"4CA2D1","Alt":300}]}\n')
ROWS = 6


@pytest.mark.parametrize("columns", [
    ["Alt"],
    ["PosTime", "Icao", "message"],
    ["position_source", "Lat", "icao24", "Call"],
    list(reversed(feedprobe.COLUMNS)),
])
@pytest.mark.parametrize("missing", ["zero", "na"])
def test_columns_in_the_order_given(columns, missing):
    whole = feedprobe.read_columns(io.BytesIO(CAPTURE), missing=missing)
    got = feedprobe.read_columns(io.BytesIO(CAPTURE), columns=columns,
                                 missing=missing)
    assert list(got) == columns
    for name in columns:
        assert got[name].tolist() == whole[name].tolist(), name
        assert type(got[name]) is type(whole[name]), name
    df = feedprobe.read_dataframe(io.BytesIO(CAPTURE), columns=tuple(columns))
    assert list(df.columns) == columns


@pytest.mark.parametrize("nrows", [0, 1, 2, 3, 5, ROWS, ROWS + 10, 2**70])
def test_nrows_counts_aircraft_and_stops_reading(nrows):
    pd = pytest.importorskip("pandas")
    whole = feedprobe.read_dataframe(io.BytesIO(CAPTURE))
    # A line that would fail under "error" follows: reading stops before it
    # once nrows are read.
    data = CAPTURE + b"garbage\n"
    if nrows > ROWS:  # only then is the line after the rows read
        with pytest.raises(feedprobe.DecodeError):
            feedprobe.read_dataframe(io.BytesIO(data), nrows=nrows,
                                     on_bad_lines="error")
        data = CAPTURE
    df = feedprobe.read_dataframe(io.BytesIO(data), nrows=nrows,
                                  on_bad_lines="error")
    pd.testing.assert_frame_equal(df, whole.iloc[:nrows])
    cols = feedprobe.read_columns(io.BytesIO(data), nrows=nrows,
                                  columns=["Icao"], on_bad_lines="error")
    assert cols["Icao"].tolist() == whole["Icao"].tolist()[:nrows]


@pytest.mark.parametrize("chunksize, nrows", [
    (1, None), (2, None), (4, None), (ROWS, None), (100, None),
    (2, 5), (4, 3), (1, 0), (2**70, None), (3, 2**70),
])
@pytest.mark.parametrize("missing", ["zero", "na"])
def test_chunks_concatenated_equal_the_whole(chunksize, nrows, missing):
    pd = pytest.importorskip("pandas")
    whole = feedprobe.read_dataframe(io.BytesIO(CAPTURE), missing=missing,
                                     nrows=nrows, times="datetime")
    with feedprobe.read_dataframe(io.BytesIO(CAPTURE), chunksize=chunksize,
                                  nrows=nrows, missing=missing,
                                  times="datetime") as chunks:
        assert isinstance(chunks, feedprobe.ChunkReader)
        frames = list(chunks)
    sizes = [len(f) for f in frames]
    assert all(s == chunksize for s in sizes[:-1]) and 0 < sizes[-1] <= chunksize \
        if frames else len(whole) == 0
    pd.testing.assert_frame_equal(pd.concat(frames) if frames else whole,
                                  whole)
    dicts = list(feedprobe.read_columns(io.BytesIO(CAPTURE), chunksize=chunksize,
                                        nrows=nrows, columns=["message", "Alt"]))
    assert sum((d["message"].tolist() for d in dicts), []) == \
        whole["message"].tolist()


def test_chunks_close_early_and_warn_once_at_the_callers_line(tmp_path):
    path = tmp_path / "c.jsonl"
    path.write_bytes(CAPTURE + b"garbage\n")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        got = [len(c["Alt"]) for c in feedprobe.read_columns(path, chunksize=4)]
    assert got == [4, 2]
    assert [w.category for w in caught] == [feedprobe.DecodeWarning]
    assert caught[0].filename == __file__
    with feedprobe.read_dataframe(path, chunksize=1,
                                  on_bad_lines="skip") as chunks:
        assert len(next(chunks)) == 1
    with pytest.raises(StopIteration):
        next(chunks)  # closed by the with block


def test_text_category():
    pd = pytest.importorskip("pandas")
    texts = [n for n, k in KIND.items() if k == "text"] + ["position_source"]
    for missing in ("zero", "na"):
        plain = feedprobe.read_dataframe(io.BytesIO(CAPTURE), missing=missing)
        cat = feedprobe.read_dataframe(io.BytesIO(CAPTURE), missing=missing,
                                       text="category")
        pd.testing.assert_frame_equal(
            cat, plain.astype({n: "category" for n in texts}))
    cols = feedprobe.read_columns(io.BytesIO(CAPTURE), text="category",
                                  columns=["Call", "Alt"])
    assert isinstance(cols["Call"], pd.Categorical)
    assert list(cols["Call"].categories) == ["", "RYR1"]
    assert cols["Alt"].tolist() == [100, 0, 200, 0, 0, 300]


MIB = 1 << 20
sanitized = pytest.mark.skipif(
    bool(__import__("os").environ.get("FP_SANITIZED")),
    reason="the sanitizers' shadow memory is no measure of ours")


@sanitized
def test_chunks_and_few_columns_hold_little_memory(tmp_path, python):
    # 500,000 aircraft with distinct addresses and callsigns: some 250 MB
    # read whole (a str per text), a few MB a chunk, 8 bytes a row for one
    # column. The interpreter with NumPy takes some 35 MB.
    path = tmp_path / "large.jsonl"
    with open(path, "wb") as f:
        for m in range(5_000):
            f.write(b'{"acList":[' + b",".join(
                b'{"Icao":"%06X","Alt":%d,"Lat":1.5,"Call":"C%d"}'
                % (m * 100 + i, i, m * 100 + i) for i in range(100)) + b"]}\n")
    def peak(call: str) -> float:
        return peak_rss_mib(python, "import numpy, feedprobe\n"
                            f"path = {str(path)!r}\n{call}\n")
    whole = peak("assert len(feedprobe.read_columns(path)['Alt']) == 500_000")
    chunked = peak(
        "assert sum(len(c['Alt']) for c in feedprobe.read_columns(\n"
        "    path, chunksize=10_000, missing='na')) == 500_000")
    few = peak("assert len(feedprobe.read_columns(path, columns=['Alt'])"
               "['Alt']) == 500_000")
    assert whole > 200, f"{whole:.0f} MiB: the capture is too small to show"
    assert chunked < 64, f"{chunked:.0f} MiB in chunks, {whole:.0f} whole"
    assert few < 64, f"{few:.0f} MiB for one column, {whole:.0f} whole"
