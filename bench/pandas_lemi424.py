#!/usr/bin/env python3
"""What bench_import.sh compares the import with: pandas reading the same
logger files (read_csv on blank-separated fields, 24 columns) and giving the
records a datetime index. Writes nothing; prints the number of records.

    pandas_lemi424.py FOLDER
"""
import os
import sys

import pandas as pd

NAMES = ["year", "month", "day", "hour", "minute", "second", "Bx", "By", "Bz", "TE", "TH",
         "E1", "E2", "E3", "E4", "battery", "elevation", "latitude", "NS", "longitude", "EW",
         "satellites", "fix", "tdiff"]

folder = sys.argv[1]
frames = []
for name in sorted(os.listdir(folder)):
    if len(name) == 16 and name[12:].upper() == ".TXT":
        frames.append(pd.read_csv(os.path.join(folder, name), sep=r"\s+", header=None,
                                  names=NAMES))
df = pd.concat(frames, ignore_index=True)
df.index = pd.to_datetime(df[["year", "month", "day", "hour", "minute", "second"]], utc=True)
print(len(df))
