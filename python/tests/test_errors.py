"""Files that cannot be read raise quillon.Error (an OSError) naming the file,
the reason and the library's status; never a crash, never a quiet NaN array."""
import errno
import os

import numpy as np
import pytest

import quillon

GOOD = (b"#bvxTXT0\n[info]\n sampling{1s}\n file{d}\n"
        b"[channel]\n channel{1}\n name{A}\n length{4}\n code{f4}\n file{d.1}\n[]\n")


@pytest.mark.parametrize("header,status,reason", [
    (None, 3, "No such file or directory"),
    (b"", 4, "too short"),
    (b"#bvxBZ20 rest", 5, "#bvxBZ20"),
    (b"#BVXTXT0 text", 6, "unknown type id"),
    (GOOD.replace(b"code{f4}", b"code{F4}"), 18, "malformed"),
    (GOOD.replace(b"length{4}", b"length{4x}"), 18, "malformed"),
    (GOOD[:-4], 18, "malformed"),
    (GOOD.replace(b"file{d}", b"file{e}"), 19, "file entry"),
    (GOOD.replace(b"sampling{1s}", b"sampling{0s}"), 20, "sampling interval is zero"),
])
def test_header_that_does_not_read(tmp_path, header, status, reason):
    if header is not None:
        (tmp_path / "d.bvx").write_bytes(header)
    with pytest.raises(quillon.Error) as e:
        quillon.open(tmp_path / "d")
    assert isinstance(e.value, OSError)
    assert e.value.status == status
    assert str(e.value).startswith(str(tmp_path / "d.bvx") + ": ") and reason in str(e.value)
    if header is None:
        assert e.value.errno == errno.ENOENT


def test_header_folder(tmp_path):
    os.mkdir(tmp_path / "d.bvx")
    with pytest.raises(quillon.Error, match="is a directory") as e:
        quillon.open(tmp_path / "d.bvx")
    assert e.value.status == 3


def test_truncated_missing_and_folder_data_files(tmp_path):
    (tmp_path / "d.bvx").write_bytes(GOOD)
    (tmp_path / "d.1").write_bytes(np.array([1, 2, 3], dtype="<f4").tobytes())  # 3 of 4
    ds = quillon.open(tmp_path / "d")
    np.testing.assert_array_equal(ds.read("A", 0, 3), [1, 2, 3])  # the part that is there
    for call in (lambda: ds.read("A"), lambda: ds.read("A", 3, 4), ds.to_dict):
        with pytest.raises(quillon.Error) as e:
            call()
        assert e.value.status == 14 and str(e.value).startswith(str(tmp_path / "d.1") + ": ")
    # Mended, the same object reads it.
    (tmp_path / "d.1").write_bytes(np.array([1, 2, 3, 4], dtype="<f4").tobytes())
    np.testing.assert_array_equal(ds.read("A"), [1, 2, 3, 4])

    os.remove(tmp_path / "d.1")
    ds = quillon.open(tmp_path / "d")
    with pytest.raises(quillon.Error) as e:
        ds.read(1)
    assert e.value.status == 9 and e.value.errno == errno.ENOENT and "d.1" in str(e.value)

    os.mkdir(tmp_path / "d.1")
    with pytest.raises(quillon.Error, match="directory") as e:
        quillon.open(tmp_path / "d").read("A")
    assert e.value.status in (9, 14)


def test_text_channel_has_no_samples(tmp_path):
    (tmp_path / "d.bvx").write_bytes(GOOD.replace(b"code{f4}", b"code{txt}"))
    ds = quillon.open(tmp_path / "d")
    with pytest.raises(quillon.Error, match="no binary samples") as e:
        ds.read("A")
    assert e.value.status == 11
    assert list(ds.to_dict()) == ["time"]


def test_closed_data_set(tmp_path):
    (tmp_path / "d.bvx").write_bytes(GOOD)
    (tmp_path / "d.1").write_bytes(bytes(16))
    with quillon.open(tmp_path / "d") as ds:
        np.testing.assert_array_equal(ds.read("A"), [0, 0, 0, 0])
    with pytest.raises(KeyError):
        ds.read("A")


def test_damaged_headers_never_crash(tmp_path):
    # Random byte changes to a sound header and data file: every outcome is a
    # data set that reads or a quillon.Error, never a crash or another error.
    rng = np.random.default_rng(14)
    data = np.array([1, 2, 3, 4], dtype="<f4").tobytes()
    opened = failed = 0
    for _ in range(300):
        header = bytearray(GOOD)
        for _ in range(rng.integers(1, 4)):
            header[rng.integers(len(header))] = rng.integers(256)
        (tmp_path / "d.bvx").write_bytes(bytes(header))
        (tmp_path / "d.1").write_bytes(data[:rng.integers(len(data) + 1)])
        try:
            ds = quillon.open(tmp_path / "d")
            repr(ds)
            for c in ds.channels:
                if c.length > 0 and c.code != "txt":
                    ds.read(c.number, ds.first, ds.length)
            ds.to_dict()
            opened += 1
        except quillon.Error:
            failed += 1
    assert opened > 0 and failed > 0
