"""quillon.open_series: data sets written by quillon.write read as one series,
against a stitching model written here (every sample of every data set put
at its time on one axis, sample by sample); the refusals; empty channels."""
import errno
import os

import numpy as np
import pytest

import quillon

nan = np.nan
MINUTE = np.timedelta64(60, "s")
DAY0 = np.datetime64("2020-03-09T00:00:00", "us")


def truth(name, t):
    """The value every data set agrees on: a whole number per minute, so
    that f4 holds it exactly."""
    minutes = int((t - DAY0) // MINUTE)
    return float((minutes * 7 + ord(name[0]) * 1000) % 65536)


def make(name, start, n, names, holes=(), changed=None, sampling=MINUTE):
    """A data set to write: (name, start, sampling, {channel: values}) with the
    true values, NaN at the indices in holes, and changed = (channel,
    index, value) to disagree once."""
    start = np.datetime64(start, "us")
    chans = {}
    for c in names:
        v = np.array([truth(c, start + i * sampling) for i in range(n)])
        v[list(holes)] = nan
        chans[c] = v
    if changed is not None:
        chans[changed[0]][changed[1]] = changed[2]
    return (name, start, sampling, chans)


def day(k, names=("X", "Y", "Z"), **kw):
    return make(f"STN_{20200309 + k}", DAY0 + np.timedelta64(k, "D"), 1440, names, **kw)


def write_all(folder, sets, site="STN"):
    for name, start, sampling, chans in sets:
        quillon.write(folder / name, start, sampling, chans, site=site, units="nT")


class Conflict(Exception):
    pass


def stitch(folder, sets, start=None, stop=None):
    """The model: (start time, length, data set paths, {channel: values}),
    or Conflict(channel, time, path) where two data sets differ (path: the
    later of the two)."""
    step = sets[0][2]
    g0 = sets[0][1]
    stored = []  # (first time, path, name, start, chans)
    for name, t0, _, chans in sets:
        n = max(len(v) for v in chans.values())
        stored.append((t0, str(folder / f"{name}.bvx"), t0, t0 + n * step, chans))
    lo = min(s[2] for s in stored)
    hi = max(s[3] for s in stored)

    def on_grid(t):  # the first grid time at or after t
        return g0 + -((g0 - t) // step) * step
    first = lo if start is None else on_grid(np.datetime64(start, "us"))
    end = hi if stop is None else on_grid(np.datetime64(stop, "us"))
    a = lo if start is None else np.datetime64(start, "us")
    b = hi if stop is None else np.datetime64(stop, "us")
    chosen = sorted((s for s in stored if s[3] > a and s[2] < b), key=lambda s: (s[0], s[1]))
    # A range that no data set's samples touch is all missing, without
    # channels; with an end left open, there is nothing to reach.
    whole = chosen or (start is not None and stop is not None)
    n = max(0, int((end - first) // step)) if whole else 0
    out = {}
    for _, path, t0, _, chans in chosen:
        for c, v in chans.items():
            o = out.setdefault(c, np.full(n, nan))
            idx = int((t0 - first) // step) + np.arange(len(v))
            keep = (idx >= 0) & (idx < n) & ~np.isnan(v)
            idx, val = idx[keep], v[keep]
            both = ~np.isnan(o[idx])
            differ = both & (o[idx] != val)
            if differ.any():
                raise Conflict(c, first + int(idx[differ][0]) * step, path)
            o[idx] = val
    return first, n, [s[1] for s in chosen], out


# (what, data sets, ranges to read besides the whole)
CASES = [
    ("days across midnight", [day(0), day(1), day(2)],
     [("2020-03-09T23:30", "2020-03-10T00:30"), ("2020-03-09T12:00:30", "2020-03-11T00:00")]),
    ("a missing day and holes", [day(0, holes=range(100, 200)), day(2, holes=[0, 1439])],
     [("2020-03-09T20:00", "2020-03-11T04:00"), ("2020-03-10T01:00", "2020-03-10T02:00")]),
    ("a data set with an extra channel",
     [day(0), day(1, names=("X", "Y", "Z", "TE")), day(2)],
     [("2020-03-10T22:00", "2020-03-11T02:00")]),
    ("overlapping equal data sets, one with holes",
     [day(0), day(1),
      make("STN_noon", "2020-03-09T12:00", 1440, ("X", "Y", "Z"), holes=range(600, 900))],
     [("2020-03-09T11:59", "2020-03-09T12:01")]),
    ("overlapping data sets that differ",
     [day(0), day(1),
      make("STN_noon", "2020-03-09T12:00", 1440, ("X", "Y", "Z"), changed=("Y", 800, -5.0))],
     [("2020-03-10T01:00", "2020-03-10T02:00"), ("2020-03-09T06:00", "2020-03-09T12:30")]),
    ("day data sets beside one data set over the same days",
     [day(0), day(1), day(2), make("STN_all", DAY0, 3 * 1440, ("X", "Y", "Z"))],
     [("2020-03-10T00:00", "2020-03-11T00:00")]),
]


@pytest.mark.parametrize("what,sets,ranges", CASES, ids=[c[0] for c in CASES])
def test_series_reads_as_the_model_stitches(tmp_path, what, sets, ranges):
    write_all(tmp_path, sets)
    for start, stop in [(None, None)] + ranges:
        try:
            first, n, paths, want = stitch(tmp_path, sets, start, stop)
            conflict = None
        except Conflict as c:
            conflict = c
        s = quillon.open_series(tmp_path, start=start, stop=stop)
        if conflict is not None:
            channel, t, path = conflict.args
            with pytest.raises(quillon.Error) as e:
                s.to_dict()
            assert e.value.status is None
            message = str(e.value)
            assert message.startswith(path + f": channel {channel} holds "), message
            assert f" at {str(t)[:19]}Z where " in message and message.endswith(
                " (two data sets with different values for one sample)"), message
            assert sum(p in message for p in s.datasets) == 2
            continue
        assert (s.start, s.length, s.datasets) == (first, n, paths), (start, stop)
        assert s.sampling == MINUTE and s.site == "STN"
        np.testing.assert_array_equal(s.times(), first + np.arange(n) * MINUTE)
        d = s.to_dict()
        assert list(d) == ["time"] + list(want)
        for c, v in want.items():
            np.testing.assert_array_equal(d[c], v, err_msg=f"{c} {start} {stop}")
            np.testing.assert_array_equal(s.read(c), v)
        # Parts by index and by time, as slices of the whole.
        if n > 10 and want:
            c = list(want)[-1]
            np.testing.assert_array_equal(s.read(c, 3, n - 4), want[c][3:n - 4])
            t = s.times(5, 6)[0]
            np.testing.assert_array_equal(s.read(c, t + np.timedelta64(59, "s"), n),
                                          want[c][5:])
            np.testing.assert_array_equal(s.times(t, n), d["time"][5:])


def test_only_the_data_sets_the_range_touches_are_read(tmp_path):
    # A broken data file outside the range is never read; inside it is.
    sets = [day(0), day(1), day(2)]
    write_all(tmp_path, sets)
    (tmp_path / "STN_20200311.2").write_bytes(b"")
    s = quillon.open_series(tmp_path, start="2020-03-09T06:00", stop="2020-03-11T00:00")
    assert [os.path.basename(p) for p in s.datasets] == ["STN_20200309.bvx", "STN_20200310.bvx"]
    first, n, _, want = stitch(tmp_path, sets, "2020-03-09T06:00", "2020-03-11T00:00")
    np.testing.assert_array_equal(s.read("Y"), want["Y"])
    with pytest.raises(quillon.Error) as e:
        quillon.open_series(tmp_path).read("Y")
    assert e.value.status == 14 and str(e.value).startswith(str(tmp_path / "STN_20200311.2"))


def test_sources_as_lists_paths_and_bytes(tmp_path):
    (tmp_path / "a").mkdir()
    (tmp_path / "a" / "deeper").mkdir()
    write_all(tmp_path / "a", [day(0)])
    write_all(tmp_path / "a" / "deeper", [day(1)])
    write_all(tmp_path, [day(2)])
    names = lambda s: [os.path.basename(p) for p in s.datasets]  # noqa: E731
    assert names(quillon.open_series(tmp_path / "a")) == ["STN_20200309.bvx"]
    assert names(quillon.open_series(tmp_path, recursive=True)) == [
        "STN_20200309.bvx", "STN_20200310.bvx", "STN_20200311.bvx"]
    # A data set named twice (by itself and through its folder) counts once.
    s = quillon.open_series([os.fsencode(tmp_path / "a"), str(tmp_path / "STN_20200311.bvx"),
                             tmp_path / "a" / "STN_20200309"])
    assert names(s) == ["STN_20200309.bvx", "STN_20200311.bvx"]
    assert s.length == 3 * 1440 and np.isnan(s.read("X", 1440, 2880)).all()


def test_range_arguments(tmp_path):
    import datetime
    write_all(tmp_path, [day(0), day(1)])
    same = [
        dict(start="2020-03-09T06:00:00Z", stop="2020-03-10T06:00"),
        dict(start=np.datetime64("2020-03-09T05:59:00.000001"),
             stop=np.datetime64("2020-03-10T05:59:30")),
        dict(start=datetime.datetime(2020, 3, 9, 6), stop=datetime.datetime(
            2020, 3, 10, 7, tzinfo=datetime.timezone(datetime.timedelta(hours=1)))),
    ]
    for kw in same:
        s = quillon.open_series(tmp_path, **kw)
        assert (s.start, s.length) == (np.datetime64("2020-03-09T06:00"), 1440), kw
    # A range with no sample in it is all missing: its times, no channel.
    s = quillon.open_series(tmp_path, start="2021-01-01", stop="2021-01-02")
    assert s.length == 1440 and s.datasets == [] and s.channels == []
    assert s.start == np.datetime64("2021-01-01T00:00") and list(s.to_dict()) == ["time"]
    with pytest.raises(KeyError, match="no data set holds samples in the range"):
        s.read("X")
    for kw, error in [(dict(start="2020-03-10", stop="2020-03-09"), ValueError),
                      (dict(start=5), TypeError), (dict(sampling=0), ValueError),
                      (dict(start="noon"), ValueError)]:
        with pytest.raises(error):
            quillon.open_series(tmp_path, **kw)
    s = quillon.open_series(tmp_path, start="2020-03-09T06:00", stop="2020-03-09T07:00")
    for start, stop in [(-1, None), (None, 61), ("2020-03-09T05:59", None), (10, 5)]:
        with pytest.raises(ValueError):
            s.read("X", start, stop)


def test_refusals(tmp_path):
    half = np.timedelta64(30, "s")
    cases = [
        ("different samplings",
         [day(0), make("S60", DAY0, 10, ("X",), sampling=np.timedelta64(1, "h"))],
         {}, "the sources hold several series (STN at 1m, STN at 1h); choose one with site= and "
         "sampling=", dict(sampling=60)),
        ("a grid offset by half a sampling",
         [day(0), make("STN_off", DAY0 + 1440 * MINUTE + half, 10, ("X",))],
         {}, "STN_off.bvx: its samples fall between those of ", dict(stop="2020-03-10")),
        ("one name in two units", [day(0), day(1)], {"STN_20200310": "uT"},
         "STN_20200310.bvx: channel X is in \"uT\" here but in \"nT\" in ",
         dict(stop="2020-03-10")),
    ]
    for what, sets, units, message, choice in cases:
        folder = tmp_path / what.replace(" ", "_")
        folder.mkdir()
        for name, start, sampling, chans in sets:
            quillon.write(folder / name, start, sampling, chans, site="STN",
                          units=units.get(name, "nT"))
        with pytest.raises(quillon.Error) as e:
            quillon.open_series(folder)
        assert message in str(e.value), (what, str(e.value))
        assert e.value.status is None
        # A choice that leaves one data set reads.
        assert quillon.open_series(folder, **choice).read("X")[0] == truth("X", DAY0)

    folder = tmp_path / "two sites"
    folder.mkdir()
    write_all(folder, [day(0)], site="STN")
    write_all(folder, [make("OTH", DAY0, 5, ("X",))], site="OTH")
    with pytest.raises(quillon.Error, match=r"several series \(OTH at 1m, STN at 1m\)"):
        quillon.open_series(folder)
    assert quillon.open_series(folder, site="OTH").length == 5
    with pytest.raises(quillon.Error, match="no data set of site NONE among the sources"):
        quillon.open_series(folder, site="NONE")


def test_sources_that_give_no_series(tmp_path):
    (tmp_path / "empty").mkdir()
    with pytest.raises(quillon.Error, match="a folder without any data set") as e:
        quillon.open_series(tmp_path / "empty")
    assert e.value.status is None
    with pytest.raises(quillon.Error, match="No such file") as e:
        quillon.open_series(tmp_path / "nothing")
    assert e.value.errno == errno.ENOENT
    (tmp_path / "bad").mkdir()
    write_all(tmp_path / "bad", [day(0)])
    (tmp_path / "bad" / "broken.bvx").write_bytes(b"#bvx")
    with pytest.raises(quillon.Error) as e:
        quillon.open_series(tmp_path / "bad")
    assert e.value.status == 4 and str(e.value).startswith(str(tmp_path / "bad" / "broken.bvx"))
    with pytest.raises(ValueError):
        quillon.open_series([])


def test_interrupted_replace_among_the_sources(tmp_path):
    # A writer killed in its replace leaves the earlier header in the
    # recovery folder beside the data set.
    write_all(tmp_path, [day(0), day(1)])
    (tmp_path / ".STN_20200310.bvx-replace").mkdir()
    os.rename(tmp_path / "STN_20200310.bvx",
              tmp_path / ".STN_20200310.bvx-replace" / "STN_20200310.bvx")
    for source in (tmp_path, tmp_path / "STN_20200310"):
        with pytest.raises(quillon.Error) as e:
            quillon.open_series(source)
        assert str(e.value).startswith(str(tmp_path / "STN_20200310.bvx") + ": a replace was "
                                       "interrupted"), str(e.value)
        assert "run bvxtool check on it" in str(e.value) and e.value.status is None


def test_empty_channels(tmp_path):
    # A channel written from an empty array has no data file: missing where
    # it is empty, read where another data set stores it.
    empty = np.zeros(0)
    quillon.write(tmp_path / "d0", DAY0, 60, {"X": np.arange(3.0), "E": empty, "N": empty})
    quillon.write(tmp_path / "d1", DAY0 + 3 * MINUTE, 60,
                  {"X": np.arange(3.0) + 3, "E": np.array([7.0, nan, 9.0]), "N": empty})
    assert not (tmp_path / "d0.2").exists()
    s = quillon.open_series(tmp_path)
    np.testing.assert_array_equal(s.read("E"), [nan, nan, nan, 7, nan, 9])
    np.testing.assert_array_equal(s.read("N"), np.full(6, nan))
    assert list(s.to_dict()) == ["time", "X", "E"]  # N is stored nowhere
    assert [(c.label, c.stored, c.code) for c in s.channels] == [
        ("X", True, "f4"), ("E", True, "f4"), ("N", False, "f4")]
    ds = quillon.open(tmp_path / "d0")
    np.testing.assert_array_equal(ds.read("E"), [nan, nan, nan])
    assert list(ds.to_dict()) == ["time", "X"]
    # A data set that stores nothing at all.
    quillon.write(tmp_path / "none", DAY0, 60, {"E": empty})
    ds = quillon.open(tmp_path / "none")
    assert ds.read("E").shape == (0,) and np.isnan(ds.read("E", -1, 2)).sum() == 3
    assert list(ds.to_dict()) == ["time"]


def test_to_pandas(tmp_path):
    pd = pytest.importorskip("pandas")
    write_all(tmp_path, [day(0), day(1, names=("X", "TE"))])
    s = quillon.open_series(tmp_path, start="2020-03-09T23:58", stop="2020-03-10T00:02")
    df = s.to_pandas()
    assert list(df.columns) == ["X", "Y", "Z", "TE"] and len(df) == 4
    assert df.index[2] == pd.Timestamp("2020-03-10", tz="UTC")
    np.testing.assert_array_equal(df["Y"].to_numpy(), [truth("Y", DAY0 + 1438 * MINUTE),
                                                      truth("Y", DAY0 + 1439 * MINUTE), nan, nan])


def test_threads_read_one_series_alike_and_closing(tmp_path):
    import threading
    sets = [day(0), day(1, holes=range(5, 50)), day(2)]
    write_all(tmp_path, sets)
    _, _, _, want = stitch(tmp_path, sets)
    errors, results = [], []
    with quillon.open_series(tmp_path) as s:
        def work(name):
            try:
                for k in range(10):
                    v = s.read(name, 100 * k, None)
                    results.append(np.array_equal(v, want[name][100 * k:], equal_nan=True))
            except Exception as e:  # pragma: no cover - reported below
                errors.append(e)
        threads = [threading.Thread(target=work, args=(n,)) for n in "XYZXYZ"]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert not errors and len(results) == 60 and all(results)
    with pytest.raises(KeyError):
        s.read("X")
