#!/usr/bin/env bash
# Speed and peak memory of bvxtool import-lemi424 on a year of one-second
# LEMI-424 files (24 fields a line, one file per day, a few seconds missing),
# against the floor of reading the same input (floor_lemi424_read).
#
#   bench/bench_import.sh [BUILD_DIR] [DAYS] [REPEATS] [DATA_DIR]
#
# BUILD_DIR defaults to build/release (configured here as Release if it is
# missing), DAYS to 366 (the year 2020: about 31.6 million lines, 4.8 GB),
# REPEATS to 3, DATA_DIR to /tmp/lemi424-bench (files generated once and kept
# there, the output written next to them). With fewer DAYS the figures are
# also extrapolated to a year. The page cache is warm for every run (the
# input was just written or read), so the floor is memory bandwidth and
# system calls, not the disk.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build/release}
days=${2:-366}
reps=${3:-3}
data=${4:-/tmp/lemi424-bench}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j2 --target bvxtool floor_lemi424_read >/dev/null
bvxtool=$(find "$build" -type f -name bvxtool -perm -u+x | head -n 1)
floor=$(find "$build" -type f -name floor_lemi424_read -perm -u+x | head -n 1)

in=$data/in$days
if [ ! -f "$in/.complete" ]; then
  echo "generating $days day files in $in ..." >&2
  rm -rf "$in"
  mkdir -p "$in"
  gen_day() { # $1 = day index from 2020-01-01
    local d
    d=$(date -u -d "2020-01-01 + $1 days" +%Y%m%d)
    awk -v y="${d:0:4}" -v m="${d:4:2}" -v dd="${d:6:2}" -v seed="$1" 'BEGIN {
      srand(seed)
      for (s = 0; s < 86400; s++) {
        if (s % 7919 == 11) continue  # a missing second now and then
        printf "%s %s %s %02d %02d %02d %9.3f %9.3f %9.3f %6.2f %6.2f %9.3f %9.3f %9.3f %9.3f %5.2f %6.1f 3404.%05d N 10712.%05d W %d 2 0\n",
          y, m, dd, int(s / 3600), int(s / 60) % 60, s % 60,
          23772 + rand() * 10, 238 + rand(), 41845 + rand() * 5, 33 + rand(), 25.87,
          142 + rand(), -45 - rand(), 213 + rand(), 8 + rand(), 12.78,
          2199 + int(rand() * 4) / 10, 83960 + int(rand() * 8), 84470 + int(rand() * 8),
          10 + int(rand() * 3)
      }
    }' > "$2/${d}0000.TXT"
  }
  export -f gen_day
  seq 0 $((days - 1)) | xargs -P 2 -I{} bash -c 'gen_day {} "$0"' "$in"
  touch "$in/.complete"
fi

python3 - "$bvxtool" "$floor" "$in" "$data" "$days" "$reps" <<'PY'
import os, shutil, statistics, subprocess, sys, time

bvxtool, floor, inp, data, days, reps = sys.argv[1:7]
days, reps = int(days), int(reps)

def rusage_run(argv):
    """Wall seconds, CPU seconds, peak RSS (KiB) and output of one run."""
    t0 = time.perf_counter()
    p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = p.stdout.read()
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t0
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: " + " ".join(argv) + "\n" + out.decode())
    return wall, ru.ru_utime + ru.ru_stime, ru.ru_maxrss, out.decode()

nbytes = sum(os.path.getsize(os.path.join(inp, f)) for f in os.listdir(inp) if f.endswith(".TXT"))
lines = None
runs = {"floor": [], "import per day": [], "import --span": []}
for r in range(reps):
    order = list(runs)
    if r % 2:
        order.reverse()
    for who in order:
        if who == "floor":
            argv = [floor, inp]
        else:
            out = os.path.join(data, "out")
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            argv = [bvxtool, "import-lemi424", inp, "--out", out, "--station", "BENCH"]
            if who.endswith("--span"):
                argv.append("--span")
        wall, cpu, rss, text = rusage_run(argv)
        if who == "floor":
            lines = int(text.split()[0])
        runs[who].append((wall, cpu, rss))

print("input: %d files, %d lines, %.2f GB (%d day%s of one-second records)"
      % (len([f for f in os.listdir(inp) if f.endswith(".TXT")]), lines, nbytes / 1e9, days,
         "" if days == 1 else "s"))
fw = statistics.median(w for w, c, m in runs["floor"])
for who, v in runs.items():
    wall = statistics.median(w for w, c, m in v)
    cpu = statistics.median(c for w, c, m in v)
    rss = max(m for w, c, m in v) / 1024.0
    line = ("  %-15s %7.2f s wall, %7.2f s CPU, %6.2f M lines/s, %7.1f MB/s, peak %6.1f MiB, x%.2f of the floor"
            % (who, wall, cpu, lines / wall / 1e6, nbytes / wall / 1e6, rss, wall / fw))
    if days != 366:
        line += ", a year ~%.1f s" % (wall * 366 / days)
    print(line)
print("(median of %d runs each; wall-clock ratios against the floor's median)" % reps)
PY
