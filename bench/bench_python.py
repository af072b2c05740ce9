#!/usr/bin/env python3
"""Reading a full day (86400 one-second samples) of 3 and of 10 f4 channels
into NumPy with the quillon module, as ratios to two others ways to the same
arrays (median of the repetitions, files in the page cache):

  floor  numpy.fromfile of the same data files, converted to float64
         (the least any reader must do; goal: quillon at most 1.5x this)
  csv    pandas.read_csv of `bvxtool export --format csv` of the data set
         (goal: quillon at least 50x faster)

and a month: 31 day data sets of 3 f4 channels read as one series
(quillon.open_series, the headers included) against numpy.fromfile of the
same 93 data files into one preallocated float64 array per channel (goal:
at most 1.3x); then the peak memory of reading that month beside a data set
over the whole month, whose overlap is merged, in a process of its own:
what it holds above the result arrays stays small whatever the range.

usage: bench_python.py BUILD_DIR [repetitions]
  BUILD_DIR is the CMake build folder (build/release): the module is taken
  from BUILD_DIR/python and bvxtool from BUILD_DIR/tools.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
reps = int(sys.argv[2]) if len(sys.argv) > 2 else 15
sys.path.insert(0, os.path.join(build, "python"))
import quillon  # noqa: E402

try:
    import pandas as pd
except ImportError:
    pd = None


def median_time(fn):
    fn()  # warm up (page cache, first imports)
    times = []
    for _ in range(reps):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return statistics.median(times)


def median_times(*fns):
    """Median times of fns run in turns, so that a change of the machine's
    load during the run weighs on each alike."""
    for fn in fns:
        fn()
    times = [[] for _ in fns]
    for _ in range(reps):
        for fn, ts in zip(fns, times):
            t = time.perf_counter()
            fn()
            ts.append(time.perf_counter() - t)
    return [statistics.median(ts) for ts in times]


def make_day(folder, n_channels):
    rng = np.random.default_rng(n_channels)
    channels = {}
    for k in range(n_channels):
        walk = 20000.0 + np.cumsum(rng.normal(0, 0.05, 86400))
        walk[rng.integers(0, 86400, 500)] = np.nan  # some missing seconds
        channels[f"C{k + 1}"] = walk
    path = os.path.join(folder, f"day{n_channels}")
    quillon.write(path, "2020-03-09", 1, channels, site="BENCH", units="nT")
    return path, list(channels)


def main():
    print(f"{'case':26} {'quillon ms':>10} {'floor ms':>9} {'ratio':>6} "
          f"{'csv ms':>8} {'csv/quillon':>11}")
    with tempfile.TemporaryDirectory() as folder:
        for n in (3, 10):
            path, names = make_day(folder, n)

            def by_quillon():
                ds = quillon.open(path)
                return [ds.read(name) for name in names]

            files = [f"{path}.{k + 1}" for k in range(n)]

            def by_fromfile():
                return [np.fromfile(f, dtype="<f4").astype(np.float64) for f in files]

            # Same values (the floor does not turn missing codes into NaN).
            for a, b in zip(by_quillon(), by_fromfile()):
                ok = ~np.isnan(a)
                assert np.array_equal(a[ok], b[ok])

            t_q = median_time(by_quillon)
            t_f = median_time(by_fromfile)
            csv_text = ""
            if pd is not None:
                csv_path = path + ".csv"
                with open(csv_path, "w") as out:
                    subprocess.run([os.path.join(build, "tools", "bvxtool"), "export", path,
                                    "--format", "csv"], stdout=out, check=True)
                t_c = median_time(lambda: pd.read_csv(csv_path))
                csv_text = f"{t_c * 1e3:8.1f} {t_c / t_q:11.1f}"
            else:
                csv_text = f"{'-':>8} {'(no pandas)':>11}"
            print(f"{f'{n} f4 channels x 86400':26} {t_q * 1e3:10.2f} {t_f * 1e3:9.2f} "
                  f"{t_q / t_f:6.2f} {csv_text}")
        month(folder)


DAYS = 31
NAMES = ["X", "Y", "Z"]


def make_month(folder):
    rng = np.random.default_rng(31)
    start = np.datetime64("2020-03-01T00:00:00", "us")
    whole = {}
    for name in NAMES:
        walk = 20000.0 + np.cumsum(rng.normal(0, 0.05, DAYS * 86400))
        walk[rng.integers(0, walk.size, 500 * DAYS)] = np.nan
        whole[name] = walk.astype(np.float32).astype(np.float64)
    for d in range(DAYS):
        part = {n: v[d * 86400:(d + 1) * 86400] for n, v in whole.items()}
        quillon.write(os.path.join(folder, f"MON_{d + 1:02d}"), start + np.timedelta64(d, "D"),
                      1, part, site="MON", units="nT")
    return whole


# The peak resident memory of this process (VmHWM, in KiB; ru_maxrss would
# carry the parent's over the exec).
MEMORY = r"""
import sys
sys.path.insert(0, sys.argv[1])
import numpy as np, quillon
def peak():
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))
s = quillon.open_series(sys.argv[2:])
before = peak()
arrays = [s.read(c.name) for c in s.channels]
after = peak()
result = sum(a.nbytes for a in arrays) // 1024
print(result, after - before - result)
"""


def month(folder):
    sub = os.path.join(folder, "month")
    os.mkdir(sub)
    whole = make_month(sub)

    def by_series():
        s = quillon.open_series(sub)
        return [s.read(name) for name in NAMES]

    files = {name: [os.path.join(sub, f"MON_{d + 1:02d}.{k + 1}") for d in range(DAYS)]
             for k, name in enumerate(NAMES)}

    def by_fromfile():
        out = []
        for name in NAMES:
            a = np.empty(DAYS * 86400)
            for d, f in enumerate(files[name]):
                a[d * 86400:(d + 1) * 86400] = np.fromfile(f, dtype="<f4")
            out.append(a)
        return out

    for a, b, name in zip(by_series(), by_fromfile(), NAMES):
        ok = ~np.isnan(a)
        assert np.array_equal(a, whole[name], equal_nan=True)
        assert np.array_equal(a[ok], b[ok])
    t_q, t_f = median_times(by_series, by_fromfile)
    print(f"{'31 days x 3 f4 x 86400':26} {t_q * 1e3:10.2f} {t_f * 1e3:9.2f} "
          f"{t_q / t_f:6.2f}   (open_series; floor: fromfile into one array per channel)")

    # The month once more as one data set beside the day data sets: every
    # sample is merged from two data sets.
    quillon.write(os.path.join(folder, "MON_all"), np.datetime64("2020-03-01T00:00:00"), 1,
                  whole, site="MON", units="nT")
    r = subprocess.run([sys.executable, "-c", MEMORY, os.path.join(build, "python"), sub,
                        os.path.join(folder, "MON_all")],
                       capture_output=True, text=True, check=True)
    result_kib, peak_kib = map(int, r.stdout.split())
    print(f"{'31 days, merged overlap':26} result arrays {result_kib / 1024:.0f} MiB, "
          f"peak memory above them {peak_kib / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
