#!/usr/bin/env bash
# bvxtool filter on a year of one-second day data sets (365 days less one, 3
# "f4" channels X, Y, Z, 94.6 M samples, made by gen_bvx_days): one-minute
# values of the year against the floor of reading those samples through the
# series reader (floor_series_read), the peak memory of that run, and the
# hourly and daily means of the year of minutes it wrote.
#
#   bench/bench_filter.sh [BUILD_DIR] [REPEATS] [DATA_DIR]
#
# BUILD_DIR defaults to build/release (configured here as Release if it is
# missing), REPEATS to 5, DATA_DIR to /tmp/bvxtool-bench (the year is made
# once in DATA_DIR/year, as bench_tools.sh makes it, 380 MB). The products
# go to a temporary folder in OUT_DIR (default /dev/shm, a memory file
# system, where the syncs of the staged write cost nothing; OUT_DIR=/tmp or
# another disk folder shows what durability adds), removed at the end. Runs of the filter
# and of the floor alternate, one pair per repeat; the script prints median
# wall times and the median of the per-pair ratios (goal: at most 2), the
# peak resident memory through /usr/bin/time (goal: at most 64 MiB), and the
# median wall times of the hourly and daily means (goal: under a second).
# The processor time (user and system) of both is printed too: the filter's
# wall time also holds the waits for each written data set to reach the
# disk (the staged write syncs every data set before it takes its name),
# which the floor, writing nothing, does not have.
. "$(dirname "$0")/bench_common.sh"
build=${1:-$src/build/release}
reps=${2:-5}
data=${3:-/tmp/bvxtool-bench}

bench_build "$build" bvxtool floor_series_read gen_bvx_days
bvxtool=$(bench_exe "$build" bvxtool)
floor=$(bench_exe "$build" floor_series_read)
gen_days=$(bench_exe "$build" gen_bvx_days)

bench_data "$data/year" "generating a year of day data sets" "$gen_days" "$data/year" 365
out_dir=${OUT_DIR:-/dev/shm}
[ -d "$out_dir" ] || out_dir=/tmp
work=$(mktemp -d "$out_dir/bvxtool-bench-filter.XXXXXX")
echo "products written into $out_dir ($(df --output=fstype "$out_dir" | tail -n 1))"
trap 'rm -rf "$work"' EXIT

python3 - "$bvxtool" "$floor" "$data/year" "$work" "$reps" <<'PY'
import os, resource, statistics, subprocess, sys, time

bvxtool, floor, year, work, reps = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
minutes = os.path.join(work, "min")
means = os.path.join(work, "means")
os.makedirs(minutes)
os.makedirs(means)

cpu = {}

def timed(argv):
    """Wall seconds of one run, which must succeed; its processor seconds
    (user and system) go to cpu[argv[1]]."""
    r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    p = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    t = time.perf_counter() - t0
    r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    if p.returncode != 0:
        sys.exit("failed: " + " ".join(argv) + "\n" + p.stderr.decode())
    cpu.setdefault(argv[1], []).append(r1.ru_utime - r0.ru_utime + r1.ru_stime - r0.ru_stime)
    return t

def peak_kib(argv):
    out = os.path.join(work, "peak.txt")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out] + argv,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(out) as f:
        return int(f.read().split()[-1])

flt = [bvxtool, "filter", year, "--interval", "minute", "--out", minutes]
flr = [floor, year]
sets = len([f for f in os.listdir(year) if f.endswith(".bvx")])
timed(flr)  # warm the page cache
ts, fs, ratios = [], [], []
for i in range(reps):
    if i % 2 == 0:
        t = timed(flt); f = timed(flr)
    else:
        f = timed(flr); t = timed(flt)
    ts.append(t); fs.append(f); ratios.append(t / f)
print("year of one-second X, Y, Z: %s (%d day data sets); %d repeats, medians" % (year, sets, reps))
print("filter --interval minute %7.2f s   floor_series_read %7.2f s   ratio %5.2f (goal <= 2)"
      % (statistics.median(ts), statistics.median(fs), statistics.median(ratios)))
print("processor time (user + system): filter %6.2f s   floor %6.2f s   ratio %5.2f"
      % (statistics.median(cpu["filter"]), statistics.median(cpu[year]),
         statistics.median(cpu["filter"]) / statistics.median(cpu[year])))
print("peak resident memory of filter --interval minute: %d KiB (goal <= 65536)" % peak_kib(flt))
made = len([f for f in os.listdir(minutes) if f.endswith(".bvx")])
for interval in ("hour", "day"):
    argv = [bvxtool, "filter", minutes, "--interval", interval, "--out", means]
    t = statistics.median([timed(argv) for _ in range(reps)])
    print("filter --interval %-6s of the %d minute data sets %6.3f s (goal < 1 s)"
          % (interval, made, t))
PY
