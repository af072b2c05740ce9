#!/usr/bin/env python3
"""Runs bench_lemi424_parse on the generated lines in the logger's fixed
column layout and prints each parser's CPU time per line as a ratio to the
plainest fixed-column reading (bench/lemi424_fixed_columns.h): the ratio of
the medians of the repetitions, and of the fastest repetitions (less
disturbed by other load on a shared machine). Repetitions run in random
interleaved order, so that load from elsewhere falls on all alike.

usage: bench_lemi424_parse_ratio.py PATH/TO/bench_lemi424_parse [repetitions]
"""
import json
import statistics
import subprocess
import sys

exe = sys.argv[1]
reps = sys.argv[2] if len(sys.argv) > 2 else "15"
out = subprocess.run(
    [exe, "--benchmark_filter=^layout_", "--benchmark_format=json",
     "--benchmark_repetitions=" + reps, "--benchmark_enable_random_interleaving=true"],
    check=True, capture_output=True, text=True).stdout
# CPU time per line (items_per_second counts lines over CPU time).
per_line = {}
for b in json.loads(out)["benchmarks"]:
    if b.get("run_type") == "iteration":
        per_line.setdefault(b["run_name"], []).append(1e9 / b["items_per_second"])

bound = "layout_fixed_columns"
cases = [
    ("layout_parse_line", "parse_line"),
    ("layout_check_line", "check_line"),
    ("layout_parse_line_reference", "parse_line_reference"),
    (bound, "fixed-column bound"),
]
print(f"{'parser':22} {'median ns/line':>14} {'ratio':>6} {'fastest ns/line':>15} {'ratio':>6}")
for name, what in cases:
    med, best = statistics.median(per_line[name]), min(per_line[name])
    print(f"{what:22} {med:14.1f} {med / statistics.median(per_line[bound]):6.2f} "
          f"{best:15.1f} {best / min(per_line[bound]):6.2f}")
