#!/usr/bin/env python3
# Two quillon programs on the same day files, in alternating order: into an
# empty output folder ("fresh") and over the data sets the previous run wrote
# ("replace"). Prints the median of the per-pair ratios second/first of wall
# and CPU time (user + system of the child).
#
#   bench/bench_quillon_pair.py FIRST_EXE SECOND_EXE DAY_FILE_DIR [PAIRS]
#
# e.g. an older build against this one, on the files of bench_quillon.sh:
#   bench/bench_quillon_pair.py /tmp/old/quillon build/release/converter/quillon \
#       /tmp/quillon-bench/days365 7
import os, shutil, statistics, subprocess, sys, tempfile, time
old, new, data = sys.argv[1], sys.argv[2], sys.argv[3]
reps = int(sys.argv[4]) if len(sys.argv) > 4 else 7
scratch = tempfile.mkdtemp(prefix="quillon-pair-")
ratios = {"fresh": {"wall": [], "cpu": []}, "replace": {"wall": [], "cpu": []}}
def run(exe, out):
    t = time.perf_counter()
    p = subprocess.Popen([exe, data, out, "S"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, st, ru = os.wait4(p.pid, 0)
    assert st == 0
    return time.perf_counter() - t, ru.ru_utime + ru.ru_stime
for rep in range(reps):
    for mode in ("fresh", "replace"):
        r = {}
        order = [("old", old), ("new", new)] if rep % 2 == 0 else [("new", new), ("old", old)]
        for name, exe in order:
            out = os.path.join(scratch, name)
            if mode == "fresh":
                shutil.rmtree(out, ignore_errors=True); os.mkdir(out)
            r[name] = run(exe, out)
        ratios[mode]["wall"].append(r["new"][0] / r["old"][0])
        ratios[mode]["cpu"].append(r["new"][1] / r["old"][1])
for mode in ratios:
    print(f"{mode}: median second/first wall {statistics.median(ratios[mode]['wall']):.3f}, cpu {statistics.median(ratios[mode]['cpu']):.3f} ({reps} pairs)")
shutil.rmtree(scratch)
