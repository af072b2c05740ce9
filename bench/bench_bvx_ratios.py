#!/usr/bin/env python3
"""Runs bench_bvx and prints each case's time as a ratio to the floor (one
fwrite of the same number of bytes), using the median of the repetitions.

usage: bench_bvx_ratios.py PATH/TO/bench_bvx [repetitions]
"""
import json
import subprocess
import sys

exe = sys.argv[1]
reps = sys.argv[2] if len(sys.argv) > 2 else "15"
out = subprocess.run(
    [exe, "--benchmark_format=json", "--benchmark_repetitions=" + reps,
     "--benchmark_report_aggregates_only=true"],
    check=True, capture_output=True, text=True).stdout
median = {}
for b in json.loads(out)["benchmarks"]:
    if b.get("aggregate_name") == "median":
        median[b["run_name"]] = b["real_time"]

cases = [
    ("BM_write_f4", "BM_floor_fwrite/345600", "86400 f4 values, one write"),
    ("BM_rewrite_increasing/1", "BM_floor_fwrite/345600", "append + 86400 rewrites, increasing"),
    ("BM_rewrite_random/1", "BM_floor_fwrite/345600", "append + 86400 rewrites, random order"),
    ("BM_rewrite_increasing/3", "BM_floor_fwrite/1036800", "3 x (append + 86400 rewrites), increasing"),
    ("BM_rewrite_random/3", "BM_floor_fwrite/1036800", "3 x (append + 86400 rewrites), random order"),
]
print(f"{'case':46} {'median us':>10} {'floor us':>9} {'ratio':>6}")
for name, floor, what in cases:
    t, f = median[name], median[floor]
    print(f"{what:46} {t:10.1f} {f:9.1f} {t / f:6.2f}")
