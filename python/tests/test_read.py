"""Reading data sets: against bvxtool's CSV export of the converter's output,
and against data sets whose bytes are written here by hand."""
import csv
import io
import subprocess
import threading

import numpy as np
import pytest

import quillon


def export_csv(bvxtool, dataset):
    text = subprocess.run([bvxtool, "export", str(dataset), "--format", "csv"],
                          check=True, capture_output=True, text=True).stdout
    rows = list(csv.reader(io.StringIO(text)))
    return rows[0], rows[1:]


@pytest.mark.parametrize("day", ["20200309", "20200310"])  # 20200310 has gaps
def test_converted_day_matches_the_csv_export(converted, bvxtool, day):
    path = converted / f"STN_{day}"
    head, rows = export_csv(bvxtool, path)
    ds = quillon.open(path)
    assert head == ["time"] + [c.name for c in ds.channels] == ["time", "X", "Y", "Z"]
    times = np.array([r[0].rstrip("Z") for r in rows], dtype="datetime64[us]")
    np.testing.assert_array_equal(ds.times(), times)
    for col, c in enumerate(ds.channels, start=1):
        values = ds.read(c.name)
        assert values.dtype == np.float64 and values.shape == (len(rows),)
        cells = [r[col] for r in rows]
        missing = np.array([cell == "" for cell in cells])
        np.testing.assert_array_equal(np.isnan(values), missing)
        # The CSV gives the shortest text of each stored f4 sample.
        stored = np.array([np.float32(cell) for cell, m in zip(cells, missing) if not m])
        np.testing.assert_array_equal(values[~missing].astype(np.float32), stored)
        np.testing.assert_array_equal(values[~missing], stored.astype(np.float64))
    if day == "20200310":
        assert np.isnan(ds.read("X")).sum() > 0


def test_header_fields_and_channels(converted):
    ds = quillon.open(str(converted / "STN_20200309.bvx"))
    assert ds.site == "STN"
    assert (ds.latitude, ds.longitude, ds.height) == (None, None, None)
    assert ds.comment == "LEMI-025 "
    assert ds.start == np.datetime64("2020-03-09T00:00:00", "us")
    assert ds.start.dtype == np.dtype("datetime64[us]")
    assert ds.sampling == np.timedelta64(1, "s") and ds.sampling.dtype == np.dtype("m8[us]")
    assert ds.length == 7200
    x = ds.channels[0]
    assert (x.name, x.unit, x.code, x.offset, x.length, x.number) == ("X", "nT", "f4", 0, 7200, 1)
    assert (x.scale, x.sensitivity, x.base) == (1.0, 1.0, 0.0)
    assert [c.number for c in ds.channels] == [1, 2, 3]
    r = repr(ds)
    assert "STN_20200309.bvx" in r and "site='STN'" in r and "sampling=1s" in r and "X, Y, Z" in r


def test_selecting_channels_and_spans(converted):
    ds = quillon.open(converted / "STN_20200309")
    whole = ds.read("Y")
    np.testing.assert_array_equal(ds.read(2), whole)
    np.testing.assert_array_equal(ds.read("Y", 10, 20), whole[10:20])
    # Times round down to a sample; stop is exclusive.
    np.testing.assert_array_equal(
        ds.read("Y", np.datetime64("2020-03-09T00:00:10.999"), np.datetime64("2020-03-09T00:00:20")),
        whole[10:20])
    np.testing.assert_array_equal(ds.read("Y", "2020-03-09T00:00:10Z", 20), whole[10:20])
    assert ds.read("Y", 5, 5).shape == (0,)
    # Indices outside the stored samples read as missing.
    edge = ds.read("Y", -2, 2)
    assert np.isnan(edge[:2]).all() and (edge[2:] == whole[:2]).all()
    assert np.isnan(ds.read("Y", 7200, 7203)).all()
    t = ds.times(np.datetime64("2020-03-09T01:00:00"), 3602)
    np.testing.assert_array_equal(t, np.array(["2020-03-09T01:00:00", "2020-03-09T01:00:01"],
                                              dtype="datetime64[us]"))
    assert ds.index(np.datetime64("2020-03-09T00:59:59.9")) == 3599
    with pytest.raises(KeyError):
        ds.read("F")
    with pytest.raises(KeyError):
        ds.read(4)
    with pytest.raises(TypeError):
        ds.read(1.0)
    with pytest.raises(ValueError):
        ds.read("X", 10, 5)
    for start, stop in [(0, 2**31 + 1), (-2**31 - 1, 0), (0, 2**70),
                        (np.datetime64("2200-01-01"), None)]:
        with pytest.raises(ValueError, match="32-bit"):
            ds.read("X", start, stop)


def write_by_hand(folder, name, info, channels):
    """A header written here (the library's text form) and data files of
    the given bytes: channels = [(section entries, bytes), ...]."""
    text = "#bvxTXT0\n[info]\n" + info + f" file{{{name}}}\n"
    for n, (entries, data) in enumerate(channels, start=1):
        text += f"[channel]\n channel{{{n}}}\n{entries} file{{{name}.{n}}}\n"
        (folder / f"{name}.{n}").write_bytes(data)
    (folder / f"{name}.bvx").write_bytes((text + "[]\n").encode("utf-8"))
    return folder / name


def test_hand_made_data_set_every_type(tmp_path):
    u2 = bytes.fromhex("ff7f 0180 ffff 0000")          # 32767, 32769, missing, 0
    u3 = bytes.fromhex("000080 ffffff feffff")          # 8388608, missing, 16777214
    u4 = bytes.fromhex("ffffff7f 00000080 ffffffff")    # 2^31-1, 2^31, missing
    f4 = bytes.fromhex("0000c03f 9976167f 0000807f")    # 1.5, 2e38 (missing), +inf (missing)
    path = write_by_hand(
        tmp_path, "hand",
        " date{29.02.2024 23:59:58.5}\n sampling{0.25s}\n site{a  b\n c}\n"
        " latitude{ 52.5 }\n longitude{east}\n comment*{\u00e9 x}\n",
        [(" name{U2}\n offset{-2}\n length{4}\n scale{0.5}\n base{1}\n code{u2}\n", u2),
         (" name{U3}\n length{3}\n code{u3}\n sensitivity{-2}\n", u3),
         (" name{U4}\n offset{1}\n length{3}\n scale{1e-3}\n base{-7}\n code{u4}\n", u4),
         (" name{F4}\n length{3}\n scale{2}\n base{10}\n code{f4}\n", f4),
         (" name{T}\n code{txt}\n", b"")])
    ds = quillon.open(path)
    assert ds.site == "a b c" and ds.latitude == 52.5 and ds.longitude is None
    assert ds.comment == "\u00e9 x"
    assert ds.start == np.datetime64("2024-02-29T23:59:58.500000")
    assert ds.sampling == np.timedelta64(250, "ms")
    assert ds.length == 4 and ds.first == -2
    nan = np.nan
    expect = {
        "U2": [1.0, 2.0, nan, 1 - 32767 * 0.5, nan, nan],
        "U3": [nan, nan, -2.0, nan, (16777214 - 8388607) * -2.0, nan],
        "U4": [nan, nan, nan, -7.0, -7.0 + 0.001, nan],
        "F4": [nan, nan, 13.0, nan, nan, nan],
    }
    for name, values in expect.items():
        np.testing.assert_array_equal(ds.read(name), np.array(values), err_msg=name)
    np.testing.assert_array_equal(
        ds.times(-2, 1), np.array(["2024-02-29T23:59:58.000", "2024-02-29T23:59:58.250",
                                   "2024-02-29T23:59:58.500"], dtype="datetime64[us]"))
    d = ds.to_dict()
    assert list(d) == ["time", "U2", "U3", "U4", "F4"]  # the txt channel has no samples
    assert all(len(v) == 6 for v in d.values())


def test_threads_read_alike(converted):
    ds = quillon.open(converted / "STN_20200310")
    expect = {c.name: ds.read(c.name) for c in ds.channels}
    results, errors = [], []

    def work(name):
        try:
            for _ in range(20):
                results.append(np.array_equal(ds.read(name), expect[name], equal_nan=True))
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)
    threads = [threading.Thread(target=work, args=(n,)) for n in "XYZXYZ"]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors and len(results) == 120 and all(results)


def test_to_pandas(converted):
    pd = pytest.importorskip("pandas")
    ds = quillon.open(converted / "STN_20200310")
    df = ds.to_pandas(0, 100)
    assert list(df.columns) == ["X", "Y", "Z"]
    assert isinstance(df.index, pd.DatetimeIndex) and str(df.index.tz) == "UTC"
    assert df.index[1] == pd.Timestamp("2020-03-10T00:00:01", tz="UTC")
    np.testing.assert_array_equal(df["Z"].to_numpy(), ds.read("Z", 0, 100))


def test_to_pandas_without_pandas(converted, monkeypatch):
    import sys
    monkeypatch.setitem(sys.modules, "pandas", None)
    with pytest.raises(ImportError, match="to_pandas needs pandas"):
        quillon.open(converted / "STN_20200309").to_pandas()


@pytest.mark.parametrize("opener", ["open", "open_series"])
def test_a_replaced_data_set_is_never_mixed(tmp_path, opener):
    # Read X, another writer replaces the data set, read Y: the new data
    # files must not be read under the old header's times.
    path = tmp_path / "set"
    opener = getattr(quillon, opener)
    quillon.write(path, "2020-01-01", 1, {"X": [1.0, 2.0], "Y": [3.0, 4.0]})
    ds = opener(path)
    np.testing.assert_array_equal(ds.read("X"), [1.0, 2.0])
    quillon.write(path, "2020-01-02", 1, {"X": [5.0, 6.0], "Y": [7.0, 8.0]})
    with pytest.raises(quillon.Error) as e:
        ds.read("Y")
    assert e.value.status == 26
    assert str(e.value) == (f"{tmp_path / 'set.2'}: the data set was replaced or changed "
                            "while it was open; open it again")
    fresh = opener(path)
    assert fresh.start == np.datetime64("2020-01-02")
    np.testing.assert_array_equal(fresh.read("Y"), [7.0, 8.0])
