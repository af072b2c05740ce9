"""quillon.write: round trips for every sample type, the bytes it stores,
refused values, and the all-or-nothing replace."""
import errno
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import numpy as np
import pytest

import quillon

nan = np.nan

# (code, scale, sensitivity, base, values written, values read back, data file bytes)
CASES = [
    ("u2", 1.0, 1.0, 0.0, [0, 1, -1, 0.5, -0.5, -1.5, 32767, -32767, nan],
     [0, 1, -1, 1, 0, -1, 32767, -32767, nan],
     struct.pack("<9H", 32767, 32768, 32766, 32768, 32767, 32766, 65534, 0, 65535)),
    ("u2", 2.0, 1.0, 0.0, [2, 0, -65535, 65534, nan], [2, 0, -65534, 65534, nan],
     struct.pack("<5H", 32768, 32767, 0, 65534, 65535)),
    ("u3", 1.0, 1.0, 0.0, [1, 0, nan, 8388607, -8388607], [1, 0, nan, 8388607, -8388607],
     bytes.fromhex("000080 ffff7f ffffff feffff 000000")),
    ("u4", 0.001, 1.0, 100.0, [100.5, 100.0, nan, 99.0], [100.5, 100.0, nan, 99.0],
     struct.pack("<4I", 2147484147, 2147483647, 0xFFFFFFFF, 2147482647)),
    # -0.0 is stored as +0 (the library adds the f4 base 0.0).
    ("f4", 1.0, 1.0, 0.0, [1.1, -3e38, nan, 1e37, -0.0], [*np.float32([1.1, -3e38]), nan,
                                                          np.float32(1e37), 0.0],
     struct.pack("<f", 1.1) + struct.pack("<f", -3e38) + bytes.fromhex("9976167f")
     + struct.pack("<f", 1e37) + bytes(4)),
    ("f4", 2.0, 0.5, 10.0, [14.0, 10.0, nan], [14.0, 10.0, nan],
     struct.pack("<3f", 4.0, 0.0, 2e38)),
]


@pytest.mark.parametrize("code,scale,sens,base,values,back,image", CASES)
def test_round_trip_and_bytes(tmp_path, code, scale, sens, base, values, back, image):
    path = tmp_path / "rt"
    quillon.write(path, "2021-06-01T12:00:00", 1, {"V": np.array(values, dtype=float)},
                  code=code, scale=scale, sensitivity=sens, base=base, units={"V": "mV"})
    assert (tmp_path / "rt.1").read_bytes() == image
    ds = quillon.open(path)
    c = ds.channels[0]
    assert (c.name, c.unit, c.code, c.scale, c.sensitivity, c.base, c.length) == \
        ("V", "mV", code, scale, sens, base, len(values))
    got = ds.read("V")
    np.testing.assert_array_equal(got, np.array(back, dtype=float))
    assert not np.signbit(got[-1]) or back[-1] < 0


def test_header_fields_and_several_channels(tmp_path):
    x = np.arange(5.0)
    quillon.write(tmp_path / "many.bvx", np.datetime64("1969-12-31T23:59:59.5"),
                  np.timedelta64(250, "ms"), {"X": x, "Y": x[:3], "": x[:0]},
                  site="caf\udce9 1", latitude=34.080657, longitude="-107.2", height=2198.6,
                  comment=" two\nlines } ", code={"Y": "u3"})
    header = (tmp_path / "many.bvx").read_bytes()
    assert b" site{caf\xe9 1}\n" in header and b" comment*{ two\nlines }} }\n" in header
    assert b" date{31.12.1969 23:59:59.500000}\n" in header and b" sampling{.25s}\n" in header
    assert not (tmp_path / "many.3").exists()  # a channel without samples has no data file
    ds = quillon.open(tmp_path / "many")
    assert ds.site == "caf\udce9 1" and ds.comment == " two\nlines } "
    assert (ds.latitude, ds.longitude, ds.height) == (34.080657, -107.2, 2198.6)
    assert ds.start == np.datetime64("1969-12-31T23:59:59.5")
    assert [(c.number, c.name, c.code, c.length) for c in ds.channels] == \
        [(1, "X", "f4", 5), (2, "Y", "u3", 3), (3, "", "f4", 0)]
    assert ds.length == 5
    d = ds.to_dict()
    assert list(d) == ["time", "X", "Y"]
    np.testing.assert_array_equal(d["Y"], [0, 1, 2, nan, nan])
    assert d["time"][0] == np.datetime64("1969-12-31T23:59:59.5")


@pytest.mark.parametrize("kwargs,message", [
    (dict(channels={"A": [70000.0]}, code="u2"), "does not fit sample type u2"),
    (dict(channels={"A": [-2147483648.0]}, code="u4"), "does not fit sample type u4"),
    (dict(channels={"A": [1.0, np.inf]}), "at sample 1"),
    (dict(channels={"A": [1.6e38]}), "does not fit sample type f4"),
    (dict(channels={"A": [1.0]}, scale=0.123456789), "6 significant digits"),
    (dict(channels={"A": [1.0]}, scale=0.0), "non-zero"),
    (dict(channels={"A": [1.0]}, code="txt"), "u2, u3, u4 or f4"),
    (dict(channels={"A": [[1.0]]}), "one-dimensional"),
    (dict(channels={"A  B": [1.0]}), "single spaces"),
    (dict(channels={"A": [1.0]}, site=" x"), "single spaces"),
    (dict(channels={"A": [1.0]}, sampling=0), "positive"),
    (dict(channels={"A": [1.0]}, sampling=1e-7), "whole number of microseconds"),
    (dict(channels={"A": [1.0]}, start="4100-01-01"), "outside the dates"),
    (dict(channels={"A": [1.0]}, start=np.datetime64("2020-01-01T00:00:00.0000001")),
     "whole number of microseconds"),
])
def test_refused_before_anything_is_written(tmp_path, kwargs, message):
    args = dict(start="2020-01-01", sampling=1)
    args.update(kwargs)
    with pytest.raises(ValueError, match=message):
        quillon.write(tmp_path / "bad", args.pop("start"), args.pop("sampling"),
                      args.pop("channels"), **args)
    assert os.listdir(tmp_path) == []


def test_replace_is_whole_and_a_failed_replace_keeps_the_old(tmp_path):
    path = tmp_path / "set"
    quillon.write(path, "2020-01-01", 1, {"A": [1.0], "B": [2.0], "C": [3.0]})
    quillon.write(path, "2020-01-02", 1, {"A": [4.0, 5.0]})
    ds = quillon.open(path)
    assert [c.name for c in ds.channels] == ["A"] and ds.start == np.datetime64("2020-01-02")
    assert sorted(os.listdir(tmp_path)) == ["set.1", "set.bvx"]  # old B and C are gone

    # A folder where the new channel 2 would go: the replace fails and the
    # old data set stays as it was, with no work files left behind.
    os.mkdir(tmp_path / "set.2")
    with pytest.raises(quillon.Error) as e:
        quillon.write(path, "2020-01-03", 1, {"A": [6.0], "B": [7.0]})
    assert isinstance(e.value, OSError) and e.value.errno == errno.EISDIR
    assert e.value.status is None and "set" in str(e.value)
    np.testing.assert_array_equal(quillon.open(path).read("A"), [4.0, 5.0])
    assert sorted(os.listdir(tmp_path)) == ["set.1", "set.2", "set.bvx"]


def test_write_error_is_reported_and_leaves_nothing(tmp_path):
    # The data file outgrows the file size limit in a child process.
    script = f"""
import resource, signal, numpy as np, quillon
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (100000, 100000))
try:
    quillon.write({str(tmp_path / 'big')!r}, "2020-01-01", 1, {{"A": np.zeros(100000)}})
except quillon.Error as e:
    print("status", e.status, "|", e)
"""
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         check=True).stdout
    assert out.startswith("status 14 |") and "big.1" in out, out
    assert os.listdir(tmp_path) == []


def test_missing_folder(tmp_path):
    with pytest.raises(quillon.Error) as e:
        quillon.write(tmp_path / "no" / "set", "2020-01-01", 1, {"A": [1.0]})
    assert e.value.errno == errno.ENOENT and "no" in str(e.value)


def test_threads_write_into_one_folder(tmp_path):
    # The GIL is released while writing; each writer has its own work folder.
    import threading
    errors = []

    def work(k):
        try:
            for j in range(5):
                quillon.write(tmp_path / f"t{k}", "2020-01-01", 1,
                              {"A": np.full(1000, k * 10.0 + j)})
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)
    threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert sorted(os.listdir(tmp_path)) == sorted(f"t{k}{e}" for k in range(4)
                                                  for e in (".1", ".bvx"))
    for k in range(4):
        np.testing.assert_array_equal(quillon.open(tmp_path / f"t{k}").read("A"),
                                      np.full(1000, k * 10.0 + 4))


@pytest.mark.parametrize("name,reason", [
    (" lead", "begins with a blank"),
    ("trail ", "ends with a blank"),
    ("two  blanks", "two blanks in a row"),
    ("a\tb", "tab"),
    ("a\nb", "line break"),
    ("a\rb", "line break"),
    ("a\x0bb", "vertical tab"),
    ("trail .bvx", "ends with a blank"),
])
def test_names_that_would_not_read_back_are_refused(tmp_path, name, reason):
    # The header reader folds white space in its file entry: a data set so
    # named could not be opened again, so nothing is written.
    with pytest.raises(ValueError, match="would not read back.*" + reason):
        quillon.write(str(tmp_path / name), "2020-01-01", 1, {"X": [1.0]})
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("name", ["one blank", "x", "ends.in.dots", "caf\u00e9"])
def test_names_that_read_back_are_written(tmp_path, name):
    quillon.write(str(tmp_path / name), "2020-01-01", 1, {"X": [1.0, 2.0]})
    np.testing.assert_array_equal(quillon.open(str(tmp_path / name)).read("X"), [1.0, 2.0])


@pytest.mark.parametrize("where", [".set.bvx-lock", ".quillon-work-AbCdEf/lock",
                                   ".set.bvx-replace/.new"])
def test_a_fifo_where_a_lock_file_or_list_goes_is_refused_at_once(tmp_path, where):
    # A FIFO at the data set's lock file, at a stale work folder's lock, or
    # at the list of a recovery folder: never waited on (the write runs in a
    # child that a timeout ends), refused naming it, nothing changed.
    fifo = tmp_path / where
    fifo.parent.mkdir(exist_ok=True)
    os.mkfifo(fifo)
    before = sorted(os.listdir(tmp_path))
    script = f"""
import quillon
try:
    quillon.write({str(tmp_path / 'set')!r}, "2020-01-01", 1, {{"A": [1.0]}})
except quillon.Error as e:
    print(e.status, e.errno, "|", e)
"""
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         timeout=30, check=True).stdout
    assert out == f"None {errno.ENODEV} | {fifo}: not a regular file\n"
    assert sorted(os.listdir(tmp_path)) == before


def test_a_lock_file_another_user_cannot_read_is_named():
    # A lock file of root's that user 65534 may not read: that user's write
    # names it and changes nothing. (A folder of its own: the test's
    # temporary folders are root's alone.)
    d = tempfile.mkdtemp(prefix="quillon-write-")
    try:
        os.chmod(d, 0o777)
        lock = os.path.join(d, ".set.bvx-lock")
        open(lock, "w").close()
        os.chmod(lock, 0o600)
        before = sorted(os.listdir(d))
        script = f"""
import quillon
try:
    quillon.write({os.path.join(d, 'set')!r}, "2020-01-01", 1, {{"A": [1.0]}})
except quillon.Error as e:
    print(e.status, e.errno, "|", e)
"""
        out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                             timeout=30, check=True, user=65534, group=65534).stdout
        assert out == (f"None {errno.EACCES} | {lock}: cannot open the lock file: "
                       "Permission denied\n")
        assert sorted(os.listdir(d)) == before
    finally:
        shutil.rmtree(d)
