#!/usr/bin/env bash
# bvxtool export --format miniseed on a full day of 3 channels (quillon's
# day: X, Y, Z as "f4") and of 10 channels (a logger import: X, Y, Z, TE, TH,
# E1-E4, battery, 86400 "f4" samples each, made by import-lemi424 of a day of
# logger files from bench/gen_lemi424) against the floor of reading the data
# files and writing the same number of bytes as the miniSEED file.
#
#   bench/bench_miniseed.sh [BUILD_DIR] [REPEATS] [DATA_DIR]
#
# Defaults as bench_tools.sh: build/release, 21 repeats, /tmp/bvxtool-bench
# (the 3-channel day is shared with bench_tools.sh; the 10-channel day is
# generated next to it). Runs of the export and of its floor alternate; the
# script prints median wall times, the median of the per-pair ratios and the
# peak resident memory.
. "$(dirname "$0")/bench_common.sh"
build=${1:-$src/build/release}
reps=${2:-21}
data=${3:-/tmp/bvxtool-bench}

bench_build "$build" bvxtool quillon floor_tools gen_lemi424
bvxtool=$(bench_exe "$build" bvxtool)
quillon=$(bench_exe "$build" quillon)
floor=$(bench_exe "$build" floor_tools)
gen=$(bench_exe "$build" gen_lemi424)

make_day() {
  mkdir -p "$data/in" "$data/set"
  python3 "$src/samples/make_samples.py" --days 1 --out "$data/in"
  "$quillon" "$data/in" "$data/set" STN >/dev/null 2>&1
}
bench_data "$data" "generating a day" make_day
set3=$(ls "$data"/set/*.bvx | head -n 1)
make_ten() {
  mkdir -p "$data/ten/in"
  "$gen" --out "$data/ten/in" --start 2020-03-09 --days 1 >/dev/null
  "$bvxtool" import-lemi424 "$data/ten/in" --out "$data/ten" --station NM1 2>/dev/null
}
bench_data "$data/ten" "importing a day of logger files" make_ten

python3 - "$bvxtool" "$floor" "$set3" "$data" "$reps" <<'PY'
import os, statistics, subprocess, sys, time

bvxtool, floor, set3, data, reps = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])

set10 = os.path.join(data, "ten", "NM1_20200309.bvx")

def timed(argv):
    t0 = time.perf_counter()
    p = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if p.returncode != 0:
        sys.exit("failed: " + " ".join(argv))
    return time.perf_counter() - t0

def peak_kib(argv):
    if not os.path.exists("/usr/bin/time"):
        return -1
    out = os.path.join(data, "peak.txt")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out] + argv,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(out) as f:
        return int(f.read().split()[-1])

print("%d repeats, medians" % reps)
for label, header, n in (("3 channels", set3, 3), ("10 channels", set10, 10)):
    base = header[:-4]
    files = [base + ".%d" % k for k in range(1, n + 1)]
    out = os.path.join(data, "out%d.mseed" % n)
    argv = [bvxtool, "export", header, "--format", "miniseed", "--station", "STN", "--out", out]
    timed(argv)
    size = os.path.getsize(out)
    floors = [[floor, "read"] + files, [floor, "write", str(size), os.path.join(data, "floor.bin")]]
    for x in floors:
        timed(x)
    ts, fs, ratios = [], [], []
    for i in range(reps):
        if i % 2 == 0:
            t = timed(argv)
            f = sum(timed(x) for x in floors)
        else:
            f = sum(timed(x) for x in floors)
            t = timed(argv)
        ts.append(t)
        fs.append(f)
        ratios.append(t / f)
    print("%-11s export miniseed %7.1f ms   floor (read %d files + write %d bytes) %6.1f ms   "
          "ratio %5.2f   peak %6d KiB" % (label, statistics.median(ts) * 1e3, n, size,
                                           statistics.median(fs) * 1e3,
                                           statistics.median(ratios), peak_kib(argv)))
PY
