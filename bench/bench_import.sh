#!/usr/bin/env bash
# Speed and peak memory of bvxtool import-lemi424 on generated logger files
# (bench/gen_lemi424: the logger's own byte layout, a file a day, some days
# split in two at a restart, missing seconds and an outage of hours), against
#   - reading alone: floor_lemi424_read reads the same files and counts lines;
#   - the parse-and-write bound: floor_lemi424_write, a plain single-threaded
#     loop that reads them, parses the fixed columns and writes the same ten
#     f4 data files per day as the import (checked here: byte for byte), and
#     nothing else;
#   - one import, for two imports at once of the same files as two stations
#     into one folder (a campaign's case: x1 when both take the time of one);
#   - one import, for the same records in one file whose lines go back and
#     forth between the days (gen_lemi424 --interleave: every line another
#     day, the import's worst order; BENCH_INTERLEAVE=0 leaves it out);
#   - pandas read_csv plus a datetime index on the same files (writes
#     nothing), when some python3 on this machine imports pandas.
#
#   bench/bench_import.sh [BUILD_DIR] [DAYS] [REPEATS] [DATA_DIR] [OUT_DIR]
#
# BUILD_DIR defaults to build/release (configured here as Release if it is
# missing), DAYS to 31 (the generated month from 2020-01-01: 34 files, 2.66
# million lines, 405 MB; 366 is the year 2020, 4.8 GB), REPEATS to 3, DATA_DIR to
# /tmp/lemi424-bench (files generated once and kept there), OUT_DIR (or the
# variable BENCH_OUT) to DATA_DIR: the folder the outputs are written in, say
# /dev/shm/lemi424-out to leave the disk out of the figures (the script prints
# the file system of each). The import runs per day (the default) and with --span; when
# its --help lists --jobs, also with --jobs 1. Runs are interleaved (one of
# each per repeat, the order reversed every other repeat); the script prints
# median wall and CPU time, peak resident memory (through /usr/bin/time when
# present) and the medians of the per-repeat ratios of wall time (and CPU
# time) to the read floor and to the bound. The page cache is warm for every
# run (the input was just written or read), so the floors are memory
# bandwidth and system calls, not the disk.
. "$(dirname "$0")/bench_common.sh"
build=${1:-$src/build/release}
days=${2:-31}
reps=${3:-3}
data=${4:-/tmp/lemi424-bench}
outdir=${5:-${BENCH_OUT:-$data}}
mkdir -p "$outdir"

bench_build "$build" bvxtool floor_lemi424_read floor_lemi424_write gen_lemi424
bvxtool=$(bench_exe "$build" bvxtool)
floor_read=$(bench_exe "$build" floor_lemi424_read)
floor_write=$(bench_exe "$build" floor_lemi424_write)
gen=$(bench_exe "$build" gen_lemi424)

in=$data/gen$days
bench_data "$in" "generating $days days of logger files" \
  "$gen" --out "$in" --start 2020-01-01 --days "$days" --seed 1 >&2
inter=
if [ "${BENCH_INTERLEAVE:-1}" != 0 ]; then
  inter=$data/gen$days-interleaved
  bench_data "$inter" "generating the same records interleaved" \
    "$gen" --out "$inter" --start 2020-01-01 --days "$days" --seed 1 --interleave >&2
fi

# A python3 that imports pandas (the one on PATH, else the system's);
# BENCH_PANDAS=0 leaves pandas out (a year needs some 20 GB of it).
pandas_py=
[ "${BENCH_PANDAS:-1}" = 0 ] || for py in python3 /usr/bin/python3; do
  if command -v "$py" >/dev/null && "$py" -c 'import pandas' 2>/dev/null; then
    pandas_py=$(command -v "$py")
    break
  fi
done

jobs=
if "$bvxtool" import-lemi424 --help 2>&1 | grep -q -- '--jobs'; then jobs=yes; fi

python3 - "$bvxtool" "$floor_read" "$floor_write" "$in" "$data" "$days" "$reps" \
  "$pandas_py" "$src/bench/pandas_lemi424.py" "$jobs" "$inter" "$outdir" <<'PY'
import filecmp, os, shutil, statistics, subprocess, sys, time

(bvxtool, floor_read, floor_write, inp, data, days, reps, pandas_py, pandas_script,
 jobs, inter, outdir) = sys.argv[1:13]
days, reps = int(days), int(reps)
gnu_time = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None
rss_file = os.path.join(data, "rss.txt")

def timed(argv):
    """Wall seconds, CPU seconds (user + system), peak RSS (KiB) and output.

    The peak memory comes from GNU time, which starts the program from a small
    process; the resource usage of a child forked from this interpreter would
    count the interpreter's own pages."""
    if gnu_time:
        argv = [gnu_time, "-f", "%M", "-o", rss_file] + argv
    t0 = time.perf_counter()
    p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = p.stdout.read()
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t0
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: " + " ".join(argv) + "\n" + out.decode())
    rss = ru.ru_maxrss
    if gnu_time:
        with open(rss_file) as f:
            rss = int(f.read().split()[-1])
    return wall, ru.ru_utime + ru.ru_stime, rss, out.decode()

def timed_together(argvs):
    """timed() for programs run side by side: wall seconds until the last
    ends, their CPU seconds summed, the largest peak RSS (KiB)."""
    procs = []
    t0 = time.perf_counter()
    for i, argv in enumerate(argvs):
        if gnu_time:
            argv = [gnu_time, "-f", "%M", "-o", "%s.%d" % (rss_file, i)] + argv
        procs.append(subprocess.Popen(argv, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL))
    cpu, rss = 0.0, 0
    for i, p in enumerate(procs):
        _, status, ru = os.wait4(p.pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit("failed: " + " ".join(argvs[i]))
        cpu += ru.ru_utime + ru.ru_stime
        one = ru.ru_maxrss
        if gnu_time:
            with open("%s.%d" % (rss_file, i)) as f:
                one = int(f.read().split()[-1])
        rss = max(rss, one)
    return time.perf_counter() - t0, cpu, rss, ""

def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path

out_import = os.path.join(outdir, "out")
out_bound = os.path.join(outdir, "out-bound")
programs = {
    "read (floor)": lambda: [floor_read, inp],
    "parse+write (bound)": lambda: [floor_write, fresh(out_bound), "BENCH", inp],
    "import per day": lambda: [bvxtool, "import-lemi424", inp, "--out", fresh(out_import),
                               "--station", "BENCH"],
    "import --span": lambda: [bvxtool, "import-lemi424", inp, "--out", fresh(out_import),
                              "--station", "BENCH", "--span"],
}
if jobs:
    programs["import --jobs 1"] = lambda: [bvxtool, "import-lemi424", inp, "--out",
                                           fresh(out_import), "--station", "BENCH",
                                           "--jobs", "1"]
# A campaign's case: two stations' imports at once into one folder (the same
# files under two station names), against one import: x1 when the two run in
# the time of one.
two_stations = "2 stations at once"
programs[two_stations] = lambda: [
    [bvxtool, "import-lemi424", inp, "--out", fresh(out_import), "--station", "A"],
    [bvxtool, "import-lemi424", inp, "--out", out_import, "--station", "B"]]
interleaved = "import interleaved"
if inter:
    programs[interleaved] = lambda: [bvxtool, "import-lemi424", inter, "--out",
                                     fresh(out_import), "--station", "BENCH"]
if pandas_py:
    programs["pandas read_csv"] = lambda: [pandas_py, pandas_script, inp]

# The bound writes what the import writes: every data file of a per-day
# import, byte for byte (the import adds the headers). Also warms the cache.
timed(programs["import per day"]())
timed(programs["parse+write (bound)"]())
bound_files = sorted(os.listdir(out_bound))
same = bound_files and all(filecmp.cmp(os.path.join(out_bound, f), os.path.join(out_import, f),
                                       shallow=False) for f in bound_files)
import_data = sorted(f for f in os.listdir(out_import) if not f.endswith(".bvx"))

runs = {who: [] for who in programs}
lines = None
for r in range(reps):
    order = list(programs)
    if r % 2:
        order.reverse()
    for who in order:
        argv = programs[who]()
        wall, cpu, rss, text = timed_together(argv) if who == two_stations else timed(argv)
        if who == "read (floor)":
            lines = int(text.split()[0])
        runs[who].append((wall, cpu, rss))

files = [f for f in os.listdir(inp) if f.upper().endswith(".TXT")]
nbytes = sum(os.path.getsize(os.path.join(inp, f)) for f in files)
print("input: %d files, %d lines, %.1f MB (%d day%s of one-second records); %d repeats, medians"
      % (len(files), lines, nbytes / 1e6, days, "" if days == 1 else "s", reps))
def file_system(path):
    return subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True,
                          text=True).stdout.strip() or "?"
print("input on %s (%s), output on %s (%s)" % (inp, file_system(inp), outdir,
                                               file_system(outdir)))
print("the bound's %d data files are %s the import's %d"
      % (len(bound_files), "byte for byte" if same and bound_files == import_data else "NOT",
         len(import_data)))
med = statistics.median
def ratio(who, to, k):
    return med(a[k] / b[k] for a, b in zip(runs[who], runs[to]))
print("%-20s %8s %8s %9s %9s  %s" % ("", "wall s", "CPU s", "M lines/s", "peak MiB",
                                     "wall (CPU) x read, x bound"))
for who, v in runs.items():
    wall, cpu = med(x[0] for x in v), med(x[1] for x in v)
    rss = max(x[2] for x in v) / 1024.0
    line = "%-20s %8.2f %8.2f %9.2f %9.1f  x%.2f (x%.2f), x%.2f (x%.2f)" % (
        who, wall, cpu, (2 if who == two_stations else 1) * lines / wall / 1e6, rss,
        ratio(who, "read (floor)", 0), ratio(who, "read (floor)", 1),
        ratio(who, "parse+write (bound)", 0), ratio(who, "parse+write (bound)", 1))
    if who == two_stations:
        line += "; x%.2f of one import per day" % ratio(who, "import per day", 0)
    elif who == interleaved:
        line += "; x%.2f of the import per day" % ratio(who, "import per day", 0)
    elif days != 366:
        line += "; a year ~%.1f s" % (wall * 366 / days)
    print(line)
if not inter:
    print("(import interleaved: left out by BENCH_INTERLEAVE=0)")
if not pandas_py:
    print("(pandas: left out, by BENCH_PANDAS=0 or for want of a python3 that imports it)")
if not jobs:
    print("(import-lemi424 --help lists no --jobs; the single-threaded run is the default)")
PY
