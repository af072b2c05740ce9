#!/usr/bin/env python3
"""Runs bench_bvx and prints each case's time as a ratio to what it is
measured against, using the median of the repetitions (real time; CPU time
in the last column, as the machine may be shared):

- the writing cases against the floor, one fwrite of the same number of bytes;
- a year of 366 day data sets against one data set over the whole year
  (10 "f4" channels each, from doubles and from floats; goal: at most 1.05),
  and the same files written plainly, a day's eleven files each by open,
  write and close, or the year's held open: the file system's own cost of
  a data set per day;
- a day data set against writing the same files plainly (open, write,
  close of the same bytes, the header text as a plain file);
- a day data set from float values written as they are against the same
  values widened into doubles first, as a caller of the double write does.

usage: bench_bvx_ratios.py PATH/TO/bench_bvx [repetitions] [filter]
"""
import json
import subprocess
import sys

exe = sys.argv[1]
reps = sys.argv[2] if len(sys.argv) > 2 else "15"
args = [exe, "--benchmark_format=json", "--benchmark_repetitions=" + reps,
        "--benchmark_report_aggregates_only=true"]
if len(sys.argv) > 3:
    args.append("--benchmark_filter=" + sys.argv[3])
out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
real, cpu = {}, {}
for b in json.loads(out)["benchmarks"]:
    if b.get("aggregate_name") == "median":
        # Cases with a fixed count of iterations and repetitions carry them
        # in their name.
        name = b["run_name"].split("/iterations:")[0]
        real[name] = b["real_time"] * (1000 if b["time_unit"] == "ms" else 1)
        cpu[name] = b["cpu_time"] * (1000 if b["time_unit"] == "ms" else 1)

cases = [
    ("BM_write_f4", "BM_floor_fwrite/345600", "86400 f4 values, one write"),
    ("BM_rewrite_increasing/1", "BM_floor_fwrite/345600", "append + 86400 rewrites, increasing"),
    ("BM_rewrite_random/1", "BM_floor_fwrite/345600", "append + 86400 rewrites, random order"),
    ("BM_rewrite_increasing/3", "BM_floor_fwrite/1036800", "3 x (append + 86400 rewrites), increasing"),
    ("BM_rewrite_random/3", "BM_floor_fwrite/1036800", "3 x (append + 86400 rewrites), random order"),
    ("BM_year_day_sets/366", "BM_year_one_set/366", "366 day data sets / one year data set"),
    ("BM_year_day_sets_float/366", "BM_year_one_set_float/366", "the same from float values"),
    ("BM_year_day_plain/366", "BM_year_one_plain/366", "the same files written plainly: days / year"),
    ("BM_year_day_sets_float/366", "BM_year_day_plain/366", "366 day data sets from floats / plainly"),
    ("BM_year_one_set_float/366", "BM_year_one_plain/366", "one year data set from floats / plainly"),
    ("BM_day_set", "BM_day_plain", "day data set / the same files plainly"),
    ("BM_day_set_float", "BM_day_set_widened", "day data set from floats / widened"),
]
print(f"{'case':46} {'median us':>10} {'against us':>10} {'ratio':>6} {'cpu ratio':>9}")
for name, floor, what in cases:
    if name not in real or floor not in real:
        continue
    t, f = real[name], real[floor]
    print(f"{what:46} {t:10.1f} {f:10.1f} {t / f:6.3f} {cpu[name] / cpu[floor]:9.3f}")
