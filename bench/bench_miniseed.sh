#!/usr/bin/env bash
# bvxtool export --format miniseed on a full day of 3 channels (quillon's
# day: X, Y, Z as "f4") and of 10 channels (a logger import's layout: X, Y,
# Z, TE, TH, E1-E4, battery, 86400 "f4" samples each) against the floor of
# reading the data files and writing the same number of bytes as the
# miniSEED file.
#
#   bench/bench_miniseed.sh [BUILD_DIR] [REPEATS] [DATA_DIR]
#
# Defaults as bench_tools.sh: build/release, 21 repeats, /tmp/bvxtool-bench
# (the 3-channel day is shared with bench_tools.sh; the 10-channel day is
# generated next to it). Runs of the export and of its floor alternate; the
# script prints median wall times, the median of the per-pair ratios and the
# peak resident memory.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build/release}
reps=${2:-21}
data=${3:-/tmp/bvxtool-bench}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j2 --target bvxtool quillon floor_tools >/dev/null
bvxtool=$(find "$build" -type f -name bvxtool -perm -u+x | head -n 1)
quillon=$(find "$build" -type f -name quillon -perm -u+x | head -n 1)
floor=$(find "$build" -type f -name floor_tools -perm -u+x | head -n 1)

if [ ! -f "$data/.complete" ]; then
  echo "generating a day in $data ..." >&2
  rm -rf "$data"
  mkdir -p "$data/in" "$data/set"
  python3 "$src/samples/make_samples.py" --days 1 --out "$data/in"
  "$quillon" "$data/in" "$data/set" STN >/dev/null 2>&1
  touch "$data/.complete"
fi
set3=$(ls "$data"/set/*.bvx | head -n 1)

python3 - "$bvxtool" "$floor" "$set3" "$data" "$reps" <<'PY'
import math, os, random, statistics, struct, subprocess, sys, time

bvxtool, floor, set3, data, reps = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])

# The 10-channel day, written once: header text and little-endian f4 files.
ten_dir = os.path.join(data, "ten")
set10 = os.path.join(ten_dir, "NM1_20200309.bvx")
names = [("X", "nT"), ("Y", "nT"), ("Z", "nT"), ("TE", "degC"), ("TH", "degC"),
         ("E1", "mV"), ("E2", "mV"), ("E3", "mV"), ("E4", "mV"), ("battery", "V")]
if not os.path.exists(set10):
    os.makedirs(ten_dir, exist_ok=True)
    rng = random.Random(7)
    head = ["#bvxTXT0", "[info]", " version{100}", " date{09.03.2020 00:00:00.000000}",
            " sampling{1s}", " length{86400}", " channels{10}", " site{NM1}",
            " latitude{34.08}", " longitude{-107.21}", " height{2198.6}",
            " comment*{bench}", " file{NM1_20200309}"]
    for k, (name, unit) in enumerate(names, 1):
        base = [20780, 1390, 45440, 25, 22, 10, -10, 5, -5, 12.6][k - 1]
        vals = [base + 20 * math.sin(i / 3000 + k) + rng.gauss(0, 0.3) for i in range(86400)]
        with open(os.path.join(ten_dir, "NM1_20200309.%d" % k), "wb") as f:
            f.write(struct.pack("<86400f", *vals))
        head += ["[channel]", " offset{0}", " length{86400}", " channel{%d}" % k,
                 " name{%s}" % name, " unit{%s}" % unit, " sensitivity{1}", " scale{1}",
                 " base{0}", " rotation{0}", " delay{0s}", " code{f4}", " comment*{}",
                 " file{NM1_20200309.%d}" % k]
    head.append("[]")
    with open(set10, "w") as f:
        f.write("\n".join(head) + "\n")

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
