#!/usr/bin/env bash
# Time per day file of quillon against the floor program (list, read, create
# the same four files per day file at the same sizes, nothing else), on 30 and
# 365 generated day files of one-second records with gaps.
#
#   bench/bench_quillon.sh [BUILD_DIR] [REPEATS] [DATA_DIR] [OUTPUT_DIR] [DAYS]
#
# BUILD_DIR defaults to build/release (configured here as Release if it is
# missing), REPEATS to 7, DATA_DIR to /tmp/quillon-bench (the day files are
# generated once and kept there), OUTPUT_DIR (where both programs write) to
# DATA_DIR, DAYS to "30 365" (the sets of day files to run). Runs of quillon
# and of the floor alternate, one pair per repeat, in alternating order; the
# script prints the file system of the output, the median wall and CPU time
# per day file of each, the median of the per-pair ratios, and the peak
# resident memory of each program. QUILLON=PROGRAM in the environment
# measures that program instead of the build's quillon.
#
# quillon syncs every data set it puts in place, the floor syncs nothing: with
# the output on a memory file system (tmpfs: /dev/shm) syncs cost nothing and
# the ratio is the conversion's own cost; with the output on a disk it adds
# the cost of durability. For example
#
#   bench/bench_quillon.sh build/release 9 /dev/shm/quillon-bench           # tmpfs
#   bench/bench_quillon.sh build/release 9 /dev/shm/quillon-bench /var/tmp/qb 30  # disk
. "$(dirname "$0")/bench_common.sh"
build=${1:-$src/build/release}
reps=${2:-7}
data=${3:-/tmp/quillon-bench}
output=${4:-$data}
days_sets=${5:-30 365}

bench_build "$build" quillon floor_quillon
# QUILLON=PROGRAM measures that quillon instead of the build's (an older
# build, say), against the same floor.
quillon=${QUILLON:-$(bench_exe "$build" quillon)}
floor=$(bench_exe "$build" floor_quillon)

mkdir -p "$output"
echo "output on $output ($(stat -f -c %T "$output"))"
for days in $days_sets; do
  bench_data "$data/days$days" "generating $days day files" \
    python3 "$src/samples/make_samples.py" --days "$days" --out "$data/days$days"
done

python3 - "$quillon" "$floor" "$data" "$reps" "$output" $days_sets <<'PY'
import os, shutil, statistics, subprocess, sys, time

quillon, floor, data, reps = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
output, days_sets = sys.argv[5], [int(d) for d in sys.argv[6:]]

rss_file = os.path.join(data, "rss.txt")
gnu_time = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None

def timed(argv):
    """Wall seconds, CPU seconds (user + system) and peak RSS (KiB) of one run.

    The peak memory comes from GNU time, which starts the program from a small
    process; the resource usage of a child forked from this interpreter would
    count the interpreter's own pages."""
    if gnu_time:
        argv = [gnu_time, "-f", "%M", "-o", rss_file] + argv
    t0 = time.perf_counter()
    p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t0
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: " + " ".join(argv))
    rss = ru.ru_maxrss
    if gnu_time:
        with open(rss_file) as f:
            rss = int(f.read().split()[-1])
    return wall, ru.ru_utime + ru.ru_stime, rss

for days in days_sets:
    inp = os.path.join(data, "days%d" % days)
    out_q = os.path.join(output, "out-quillon-%d" % days)
    out_f = os.path.join(output, "out-floor-%d" % days)
    os.makedirs(out_q, exist_ok=True)
    shutil.rmtree(out_f, ignore_errors=True)  # also what earlier floors left
    os.makedirs(out_f)
    # One run of quillon first: warms the page cache and tells the floor the
    # files each day file becomes and their sizes.
    timed([quillon, inp, out_q, "STN"])
    sizes = os.path.join(data, "sizes-%d.txt" % days)
    with open(sizes, "w") as f:
        for name in sorted(os.listdir(inp)):
            if len(name) != 12:
                continue
            stem = name[:8]
            f.write("%s STN_%s %s\n" % (stem, stem, " ".join(
                str(os.path.getsize(os.path.join(out_q, "STN_%s%s" % (stem, ext))))
                for ext in (".bvx", ".1", ".2", ".3"))))
    # The floor makes the same files at the same sizes.
    timed([floor, inp, out_f, sizes])
    listing = lambda d: sorted((n, os.path.getsize(os.path.join(d, n)))
                               for n in os.listdir(d) if not n.startswith("."))
    if listing(out_q) != listing(out_f):
        sys.exit("the floor's files differ from quillon's in %s and %s" % (out_q, out_f))
    q_wall, q_cpu, f_wall, f_cpu, q_rss, f_rss = [], [], [], [], [], []
    for r in range(reps):
        runs = [("q", [quillon, inp, out_q, "STN"]), ("f", [floor, inp, out_f, sizes])]
        if r % 2:
            runs.reverse()
        for who, argv in runs:
            wall, cpu, rss = timed(argv)
            if who == "q":
                q_wall.append(wall); q_cpu.append(cpu); q_rss.append(rss)
            else:
                f_wall.append(wall); f_cpu.append(cpu); f_rss.append(rss)
    ms = lambda v: 1000.0 * statistics.median(v) / days
    ratio = lambda a, b: statistics.median(x / y for x, y in zip(a, b))
    print("%d day files, %d pairs (the floor creates the same %d files at the same sizes):"
          % (days, reps, len(listing(out_f))))
    print("  wall per file: quillon %.2f ms, floor %.2f ms, ratio %.2f (median of pairs)"
          % (ms(q_wall), ms(f_wall), ratio(q_wall, f_wall)))
    print("  CPU  per file: quillon %.2f ms, floor %.2f ms, ratio %.2f (median of pairs)"
          % (ms(q_cpu), ms(f_cpu), ratio(q_cpu, f_cpu)))
    print("  peak memory:   quillon %.1f MiB, floor %.1f MiB"
          % (max(q_rss) / 1024.0, max(f_rss) / 1024.0))
PY
