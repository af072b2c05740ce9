#!/usr/bin/env python3
"""Runs bench_lemi424_parse on the generated lines in the logger's fixed
column layout and prints each parser's CPU time per line as a ratio to the
plainest fixed-column reading (bench/lemi424_fixed_columns.h), using the
median of the repetitions (run in random interleaved order, so that load
from elsewhere falls on all of them alike).

usage: bench_lemi424_parse_ratio.py PATH/TO/bench_lemi424_parse [repetitions]
"""
import json
import subprocess
import sys

exe = sys.argv[1]
reps = sys.argv[2] if len(sys.argv) > 2 else "15"
out = subprocess.run(
    [exe, "--benchmark_filter=^layout_", "--benchmark_format=json",
     "--benchmark_repetitions=" + reps, "--benchmark_report_aggregates_only=true",
     "--benchmark_enable_random_interleaving=true"],
    check=True, capture_output=True, text=True).stdout
median = {}
items = {}
for b in json.loads(out)["benchmarks"]:
    if b.get("aggregate_name") == "median":
        median[b["run_name"]] = b["cpu_time"]
        items[b["run_name"]] = b["items_per_second"]

bound = "layout_fixed_columns"
cases = [
    ("layout_parse_line", "parse_line"),
    ("layout_check_line", "check_line"),
    ("layout_parse_line_reference", "parse_line_reference"),
    (bound, "fixed-column bound"),
]
print(f"{'parser':22} {'ns/line':>8} {'ratio to bound':>15}")
for name, what in cases:
    ns = 1e9 / items[name]
    print(f"{what:22} {ns:8.1f} {median[name] / median[bound]:15.2f}")
