"""Every reading path reads a data set of many channels under a low limit of
open files: the reader keeps a few data files open at a time."""
import subprocess
import sys

SCRIPT = r"""
import resource, sys
import numpy as np
import quillon

folder = sys.argv[1]
names = [f"c{k}" for k in range(200)]
day = np.datetime64("2020-01-01T00:00:00", "us")
want = {n: np.arange(200.0) + 1000 * k for k, n in enumerate(names)}
for j in range(2):
    quillon.write(f"{folder}/d{j}", day + np.timedelta64(100 * j, "s"), 1,
                  {n: want[n][100 * j:100 * (j + 1)] for n in names})
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (64, hard))

ds = quillon.open(f"{folder}/d0")
d = ds.to_dict()
assert all(np.array_equal(d[n], want[n][:100]) for n in names)
assert all(np.array_equal(ds.read(n), want[n][:100]) for n in names)
s = quillon.open_series(folder)
d = s.to_dict()
assert list(d) == ["time"] + names
assert all(np.array_equal(d[n], want[n]) for n in names)
assert all(np.array_equal(s.read(n, 50, 150), want[n][50:150]) for n in names)
assert max(ds._ds.open_files(), s._ds.open_files()) <= 16
print("read")
"""


def test_two_hundred_channels_under_a_limit_of_64_open_files(tmp_path):
    r = subprocess.run([sys.executable, "-c", SCRIPT, str(tmp_path)], capture_output=True,
                       text=True)
    assert r.returncode == 0 and r.stdout == "read\n", r.stderr[-2000:]
