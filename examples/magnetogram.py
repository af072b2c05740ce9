#!/usr/bin/env python3
"""Draws the magnetogram of a BVX data set into a PNG: one panel per channel
on a shared UTC time axis, missing samples left as gaps.

usage: magnetogram.py DATASET OUT.png [FROM TO]
  DATASET  NAME.bvx or NAME
  FROM TO  optional UTC times (2020-03-09T00:30) or sample indices

Needs the quillon module (PYTHONPATH=build/release/python) and matplotlib.
"""
import sys

import matplotlib

matplotlib.use("Agg")  # no display needed
import matplotlib.dates as mdates  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import quillon  # noqa: E402


def span_arg(text):
    return int(text) if text.lstrip("-").isdigit() else np.datetime64(text)


def main(argv):
    if len(argv) not in (3, 5):
        sys.exit(__doc__)
    start, stop = (span_arg(argv[3]), span_arg(argv[4])) if len(argv) == 5 else (None, None)
    ds = quillon.open(argv[1])
    data = ds.to_dict(start, stop)
    t = data.pop("time")
    units = {c.name: c.unit for c in ds.channels}

    fig, axes = plt.subplots(len(data), 1, sharex=True, figsize=(10, 2.2 * len(data)),
                             squeeze=False)
    for ax, (name, values) in zip(axes[:, 0], data.items()):
        ax.plot(t, values, linewidth=0.7)  # NaN leaves a gap
        label = f"{name} [{units[name]}]" if units.get(name) else str(name)
        ax.set_ylabel(label)
        ax.grid(True, alpha=0.3)
        ax.ticklabel_format(axis="y", useOffset=False)
    locator = mdates.AutoDateLocator()
    axes[-1, 0].xaxis.set_major_locator(locator)
    axes[-1, 0].xaxis.set_major_formatter(mdates.ConciseDateFormatter(locator))
    axes[-1, 0].set_xlabel("UTC")
    # The end shown is the last sample's time, as bvxtool info and plot give it.
    fig.suptitle(f"{ds.site or ds.path}  {str(t[0])[:19]} to {str(t[-1])[:19]} UTC (last sample)"
                 if len(t) else ds.path)
    fig.tight_layout()
    fig.savefig(argv[2], dpi=100)


if __name__ == "__main__":
    main(sys.argv)
