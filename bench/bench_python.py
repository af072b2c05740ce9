#!/usr/bin/env python3
"""Reading a full day (86400 one-second samples) of 3 and of 10 f4 channels
into NumPy with the quillon module, as ratios to two others ways to the same
arrays (median of the repetitions, files in the page cache):

  floor  numpy.fromfile of the same data files, converted to float64
         (the least any reader must do; goal: quillon at most 1.5x this)
  csv    pandas.read_csv of `bvxtool export --format csv` of the data set
         (goal: quillon at least 50x faster)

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


if __name__ == "__main__":
    main()
