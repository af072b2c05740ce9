#!/usr/bin/env bash
# bvxtool on a full day data set (3 channels x 86400 "f4" samples, a few
# gaps) against the floor of reading its three data files; then on a year
# of day data sets (365 days less one, 3 "f4" channels, 94.6 M samples,
# made by gen_bvx_days) against the floor of reading those samples through
# the series reader (floor_series_read), and info of ten years of day data
# sets (3650 headers) from the headers alone.
#
#   bench/bench_tools.sh [BUILD_DIR] [REPEATS] [DATA_DIR]
#
# BENCH_YEAR=0 leaves the year out; YEAR_REPEATS (default 5) sets its
# repeats. The year takes 380 MB in DATA_DIR/year, the decade's headers link
# to its data files.
# BUILD_DIR defaults to build/release (configured here as Release if it is
# missing), REPEATS to 21, DATA_DIR to /tmp/bvxtool-bench (the day is
# generated once with samples/make_samples.py and converted with quillon).
# Runs of a command and of its floor alternate, one pair per repeat; the
# script prints median wall times, the median of the per-pair ratios, peak
# resident memory, and for the CSV export its output rate in MB/s, also
# against a floor that reads the data files and writes the same number of
# text bytes.
. "$(dirname "$0")/bench_common.sh"
build=${1:-$src/build/release}
reps=${2:-21}
data=${3:-/tmp/bvxtool-bench}

bench_build "$build" bvxtool quillon floor_tools floor_series_read gen_bvx_days
bvxtool=$(bench_exe "$build" bvxtool)
quillon=$(bench_exe "$build" quillon)
floor=$(bench_exe "$build" floor_tools)
floor_series=$(bench_exe "$build" floor_series_read)
gen_days=$(bench_exe "$build" gen_bvx_days)

make_day() {
  mkdir -p "$data/in" "$data/set"
  python3 "$src/samples/make_samples.py" --days 1 --out "$data/in"
  "$quillon" "$data/in" "$data/set" STN >/dev/null 2>&1
}
bench_data "$data" "generating a day" make_day
set_bvx=$(ls "$data"/set/*.bvx | head -n 1)

python3 - "$bvxtool" "$floor" "$set_bvx" "$data" "$reps" <<'PY'
import os, statistics, subprocess, sys, time

bvxtool, floor, header, data, reps = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
base = header[:-4]
files = [base + ".1", base + ".2", base + ".3"]
csv = os.path.join(data, "out.csv")
svg = os.path.join(data, "out.svg")

def timed(argv):
    """Wall seconds of one run."""
    t0 = time.perf_counter()
    p = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - t0
    if p.returncode != 0:
        sys.exit("failed: " + " ".join(argv))
    return wall, 0

def peak_kib(argv):
    """Peak resident memory of one run, through /usr/bin/time (a child of
    this Python process would report Python's own size from before exec)."""
    if not os.path.exists("/usr/bin/time"):
        return -1
    out = os.path.join(data, "peak.txt")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out] + argv,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(out) as f:
        return int(f.read().split()[-1])

read_floor = [floor, "read"] + files
runs = {
    "info": [bvxtool, "info", header],
    "export csv": [bvxtool, "export", header, "--format", "csv", "--out", csv],
    "plot": [bvxtool, "plot", header, "--out", svg],
}
# Warm the page cache and learn the CSV size.
timed(read_floor)
for argv in runs.values():
    timed(argv)
csv_bytes = os.path.getsize(csv)
write_floor = [floor, "write", str(csv_bytes), os.path.join(data, "floor.csv")]

def pairs(argv, floors):
    ts, fs, ratios = [], [], []
    for i in range(reps):
        if i % 2 == 0:
            t = timed(argv)[0]
            f = sum(timed(x)[0] for x in floors)
        else:
            f = sum(timed(x)[0] for x in floors)
            t = timed(argv)[0]
        ts.append(t)
        fs.append(f)
        ratios.append(t / f)
    return statistics.median(ts), statistics.median(fs), statistics.median(ratios), peak_kib(argv)

floor_mem = peak_kib(read_floor)
print("data set: %s (3 x 86400 f4, %d bytes of samples); %d repeats, medians" %
      (header, sum(os.path.getsize(f) for f in files), reps))
print("floor (read the 3 data files): peak %d KiB" % floor_mem)
for name, argv in runs.items():
    t, f, r, m = pairs(argv, [read_floor])
    print("%-11s %7.1f ms   floor %6.1f ms   ratio %5.2f   peak %6d KiB" % (name, t * 1e3, f * 1e3, r, m))
    if name == "export csv":
        print("%-11s %7.1f MB/s of CSV (%d bytes)" % ("", csv_bytes / t / 1e6, csv_bytes))
        t2, f2, r2, _ = pairs(argv, [read_floor, write_floor])
        print("%-11s against read + write %d text bytes: floor %.1f ms, ratio %.2f" %
              ("", csv_bytes, f2 * 1e3, r2))
print("plot output: %d bytes" % os.path.getsize(svg))
PY

[ "${BENCH_YEAR:-1}" = 0 ] && exit 0
# The year is bench_filter.sh's too (same data folder): each folder is
# marked complete on its own.
bench_data "$data/year" "generating a year of day data sets" "$gen_days" "$data/year" 365
bench_data "$data/decade" "generating ten years of headers" "$gen_days" "$data/decade" 3650 2

python3 - "$bvxtool" "$floor_series" "$data" "${YEAR_REPEATS:-5}" <<'PY'
import os, statistics, subprocess, sys, time

bvxtool, floor, data, reps = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
year, decade = os.path.join(data, "year"), os.path.join(data, "decade")

def timed(argv):
    t0 = time.perf_counter()
    p = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - t0
    if p.returncode != 0:
        sys.exit("failed: " + " ".join(argv) + "\n" + p.stderr.decode())
    return wall

def peak_kib(argv):
    if not os.path.exists("/usr/bin/time"):
        return -1
    out = os.path.join(data, "peak.txt")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out] + argv,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(out) as f:
        return int(f.read().split()[-1])

sets = [f for f in os.listdir(year) if f.endswith(".bvx")]
samples = sum(os.path.getsize(os.path.join(year, f)) for f in os.listdir(year)
              if f[-2:] in (".1", ".2", ".3")) // 4
floor_argv = [floor, year]
svg = os.path.join(data, "year.svg")
runs = {
    "plot": [bvxtool, "plot", year, "--out", svg],
    "info --gaps": [bvxtool, "info", year, "--gaps"],
    "coverage": [bvxtool, "coverage", year, "--out", os.path.join(data, "coverage.svg")],
    "coverage json": [bvxtool, "coverage", year, "--json", "--out", os.path.join(data, "coverage.json")],
}
timed(floor_argv)
for argv in runs.values():
    timed(argv)
print()
print("year: %s (%d day data sets, %d samples); %d repeats, medians" % (year, len(sets), samples, reps))
print("floor (every sample through the series reader): peak %d KiB" % peak_kib(floor_argv))
for name, argv in runs.items():
    ts, fs, ratios = [], [], []
    for i in range(reps):
        if i % 2 == 0:
            t = timed(argv); f = timed(floor_argv)
        else:
            f = timed(floor_argv); t = timed(argv)
        ts.append(t); fs.append(f); ratios.append(t / f)
    print("%-14s %8.1f ms   floor %8.1f ms   ratio %5.2f   peak %6d KiB" %
          (name, statistics.median(ts) * 1e3, statistics.median(fs) * 1e3,
           statistics.median(ratios), peak_kib(argv)))
print("plot output: %d bytes" % os.path.getsize(svg))
for name, folder in (("info, a year", year), ("info, ten years", decade)):
    argv = [bvxtool, "info", folder]
    timed(argv)
    t = statistics.median(timed(argv) for _ in range(reps))
    n = len([f for f in os.listdir(folder) if f.endswith(".bvx")])
    print("%-14s %8.1f ms   (%d headers, no data file opened)   peak %6d KiB" %
          (name, t * 1e3, n, peak_kib(argv)))
PY
