#!/usr/bin/env bash
# What making data sets durable costs: quillon on 365 generated day files and
# bvxtool import-lemi424 on a generated month of logger files, each run by
# this build and by BASE_BUILD, a build of a version that does not sync (the
# last one before the syncs, or one of main from before they were merged),
# into output folders on the disk under DATA_DIR. Both write the same bytes;
# the difference is the syncs.
#
#   bench/bench_sync.sh BASE_BUILD [BUILD_DIR] [REPEATS] [DATA_DIR]
#
# BUILD_DIR defaults to build/release (configured here as Release if it is
# missing), REPEATS to 5, DATA_DIR to /tmp/quillon-sync-bench (the inputs are
# generated once and kept there). DATA_DIR must be on the disk to be measured:
# on a tmpfs a sync costs nothing (the script says so). Each repeat runs both
# builds into an emptied output folder (so every data set is new) and again
# into the full one (so every data set replaces one), in alternating order;
# the script prints the median wall time per run and per data set of each
# build, the cost of the syncs per data set (the difference of the medians)
# and its share of this build's run.
#
# To measure against main from a checkout of another branch:
#   git archive main | tar -x -C /tmp/quillon-main && \
#     cmake -S /tmp/quillon-main -B /tmp/quillon-main/build -DCMAKE_BUILD_TYPE=Release && \
#     cmake --build /tmp/quillon-main/build -j2 --target quillon bvxtool
#   bench/bench_sync.sh /tmp/quillon-main/build
. "$(dirname "$0")/bench_common.sh"
base=${1:?usage: bench/bench_sync.sh BASE_BUILD [BUILD_DIR] [REPEATS] [DATA_DIR]}
build=${2:-$src/build/release}
reps=${3:-5}
data=${4:-/tmp/quillon-sync-bench}

bench_build "$build" quillon bvxtool gen_lemi424
quillon=$(bench_exe "$build" quillon)
bvxtool=$(bench_exe "$build" bvxtool)
gen=$(bench_exe "$build" gen_lemi424)
base_quillon=$(bench_exe "$base" quillon)
base_bvxtool=$(bench_exe "$base" bvxtool)
[ -n "$base_quillon" ] && [ -n "$base_bvxtool" ] || {
  echo "bench_sync.sh: no quillon and bvxtool under $base" >&2
  exit 2
}

mkdir -p "$data"
fs=$(stat -f -c %T "$data")
echo "output folders on $(df -P "$data" | awk 'NR == 2 {print $1}') ($fs)"
[ "$fs" != tmpfs ] || echo "bench_sync.sh: $data is on a tmpfs, where a sync costs nothing" >&2

bench_data "$data/days365" "generating 365 day files" \
  python3 "$src/samples/make_samples.py" --days 365 --out "$data/days365"
bench_data "$data/month" "generating a month of logger files" \
  "$gen" --out "$data/month" --start 2020-01-01 --days 31 --seed 1 >&2

python3 - "$quillon" "$bvxtool" "$base_quillon" "$base_bvxtool" "$data" "$reps" <<'PY'
import os, shutil, statistics, subprocess, sys, time

quillon, bvxtool, base_quillon, base_bvxtool, data, reps = sys.argv[1:7]
reps = int(reps)

def run(argv):
    t0 = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t0

cases = [
    ("quillon, 365 day files", 365,
     lambda exe, out: [exe, os.path.join(data, "days365"), out, "STN"],
     quillon, base_quillon),
    ("import-lemi424, a month (31 data sets)", 31,
     lambda exe, out: [exe, "import-lemi424", os.path.join(data, "month"), "--out", out,
                       "--station", "STN"],
     bvxtool, base_bvxtool),
]
for title, sets, argv, new, old in cases:
    times = {(who, kind): [] for who in ("syncs", "base") for kind in ("new", "replace")}
    for r in range(reps):
        order = [("syncs", new), ("base", old)]
        if r % 2:
            order.reverse()
        for who, exe in order:
            out = os.path.join(data, "out-" + who)
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            times[(who, "new")].append(run(argv(exe, out)))
            times[(who, "replace")].append(run(argv(exe, out)))
    print("%s, %d repeats (median wall time):" % (title, reps))
    for kind, what in (("new", "into an empty folder"), ("replace", "replacing every data set")):
        s = statistics.median(times[("syncs", kind)])
        b = statistics.median(times[("base", kind)])
        print("  %-25s with syncs %7.0f ms (%6.1f ms a data set), without %7.0f ms (%6.1f ms a "
              "data set): syncs %5.1f ms a data set, %4.1f%% of the run"
              % (what, 1000 * s, 1000 * s / sets, 1000 * b, 1000 * b / sets,
                 1000 * (s - b) / sets, 100 * (s - b) / s))
PY
