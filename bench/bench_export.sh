#!/usr/bin/env bash
# bvxtool export over a month: one export of the month's day data sets as one
# series against the sum of the 31 exports of one day each, same binary, to
# CSV and to miniSEED; and the peak memory of export, for a day, a week and
# the month in every format.
#
#   bench/bench_export.sh [BUILD_DIR] [REPEATS] [DATA_DIR]
#
# BUILD_DIR defaults to build/release (configured here as Release if it is
# missing), REPEATS to 5, DATA_DIR to /tmp/bvxtool-bench-export. The month
# (January 2020, ten channels of one-second "f4" samples a day, 31 data
# sets, 107 MB of samples) is made once there by bench/gen_lemi424 and
# bvxtool import-lemi424. Runs of the month's export and of the 31 day
# exports alternate, one pair per repeat; the script prints median wall
# times, the median of the per-pair ratios (goal: at most 1.1) and the peak
# resident memory through /usr/bin/time (goal: at most 64 MiB whatever the
# range).
. "$(dirname "$0")/bench_common.sh"
build=${1:-$src/build/release}
reps=${2:-5}
data=${3:-/tmp/bvxtool-bench-export}

bench_build "$build" bvxtool gen_lemi424
bvxtool=$(bench_exe "$build" bvxtool)
gen=$(bench_exe "$build" gen_lemi424)

make_month() {
  rm -rf "$data/in"
  "$gen" --out "$data/in" --start 2020-01-01 --days 31 >/dev/null
  "$bvxtool" import-lemi424 "$data/in" --out "$data/month" --station NM1 2>/dev/null
  rm -rf "$data/in"
}
bench_data "$data/month" "making a month of day data sets" make_month

python3 - "$bvxtool" "$data" "$reps" <<'PY'
import glob, os, shutil, statistics, subprocess, sys, time

bvxtool, data, reps = sys.argv[1], sys.argv[2], int(sys.argv[3])
month = os.path.join(data, "month")
days = sorted(glob.glob(os.path.join(month, "*.bvx")))
work = os.path.join(data, "work")

def fresh():
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

def run(argv):
    p = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if p.returncode != 0:
        sys.exit("failed: " + " ".join(argv) + "\n" + p.stderr.decode())

def timed(argvs):
    """Wall seconds of running the commands one after another."""
    fresh()
    t0 = time.perf_counter()
    for a in argvs:
        run(a)
    return time.perf_counter() - t0

def peak_kib(argv):
    fresh()
    out = os.path.join(data, "peak.txt")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out] + argv,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(out) as f:
        return int(f.read().split()[-1])

formats = {
    "csv": (["--format", "csv"], ".csv"),
    "miniseed": (["--format", "miniseed"], ".mseed"),
}

print("%d day data sets of 10 channels x 86400 f4 samples in %s; %d repeats, medians"
      % (len(days), month, reps))
for name, (opts, ext) in formats.items():
    whole = [bvxtool, "export", month] + opts + ["--out", os.path.join(work, "month" + ext)]
    each = [[bvxtool, "export", d] + opts + ["--out", os.path.join(work, "day%02d%s" % (k, ext))]
            for k, d in enumerate(days)]
    timed([whole])  # warm the page cache
    fresh()
    run(whole)
    size = os.path.getsize(os.path.join(work, "month" + ext))
    ts, fs, ratios = [], [], []
    for i in range(reps):
        if i % 2 == 0:
            t = timed([whole]); f = timed(each)
        else:
            f = timed(each); t = timed([whole])
        ts.append(t); fs.append(f); ratios.append(t / f)
    print("%-9s month in one export %7.2f s   31 day exports %7.2f s   ratio %5.3f (goal <= 1.1)"
          "   %d bytes" % (name, statistics.median(ts), statistics.median(fs),
                           statistics.median(ratios), size))

print("peak resident memory of export (goal <= 65536 KiB whatever the range):")
ranges = {
    "a day": [days[0]],
    "a week": [month, "--to", "2020-01-08"],
    "the month": [month],
}
for name, (opts, ext) in list(formats.items()) + [("iaga2002", (["--format", "iaga2002"], ""))]:
    row = []
    for label, src in ranges.items():
        out = work if name == "iaga2002" else os.path.join(work, "x" + ext)
        row.append("%s %6d KiB" % (label, peak_kib([bvxtool, "export"] + src + opts + ["--out", out])))
    print("%-9s %s" % (name, "   ".join(row)))
shutil.rmtree(work, ignore_errors=True)
PY
