#!/usr/bin/env python3
"""Writes LEMI-424 day files as quillon reads them.

A day file is named after its day (YYYYMMDD.dat) and holds one header line
and then one record per second: hour, minute, second and the field components
X, Y, Z in nT, separated by blanks.

Without arguments it (re)writes the small sample directory shipped with the
repository, samples/lemi/, whose four files show the situations the converter
deals with:

  20200309.dat  two hours, every second present
  20200310.dat  two hours with gaps: a five-minute outage and single drops
  20200311.DAT  ninety minutes with records out of order and repeated
  20200312.dat  ninety minutes with CRLF line ends and lines that are no records

With --days N --out DIR it writes N full days (86400 seconds, some with gaps)
from 2020-01-01 on, for benchmarks.
"""

import argparse
import datetime
import math
import os
import random


def field(t, rng):
    """A quiet-day field at second t: diurnal variation plus a little noise."""
    d = 2.0 * math.pi * t / 86400.0
    x = 20761.0 + 18.0 * math.cos(d) + 3.0 * math.sin(3.1 * d) + rng.gauss(0.0, 0.05)
    y = 1394.0 - 25.0 * math.sin(d) + 2.0 * math.cos(2.3 * d) + rng.gauss(0.0, 0.05)
    z = 45437.0 + 6.0 * math.sin(d + 0.4) + rng.gauss(0.0, 0.05)
    return x, y, z


def record(t, rng, eol="\n"):
    x, y, z = field(t, rng)
    return "%02d %02d %02d %10.3f %10.3f %10.3f%s" % (
        t // 3600, t // 60 % 60, t % 60, x, y, z, eol)


def header(day, eol="\n"):
    return "LEMI-424 %s  hh mm ss  X[nT] Y[nT] Z[nT]%s" % (day.isoformat(), eol)


def write(path, text):
    with open(path, "w", newline="") as f:
        f.write(text)


def shipped(folder):
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(20200309)
    day = datetime.date(2020, 3, 9)

    # Every second of two hours.
    lines = [header(day)] + [record(t, rng) for t in range(0, 7200)]
    write(os.path.join(folder, "20200309.dat"), "".join(lines))

    # Gaps: an outage from 00:40:00 to 00:44:59 and single seconds dropped.
    day += datetime.timedelta(days=1)
    dropped = set(range(2400, 2700)) | {61, 62, 1000, 3599, 3600, 5001, 7000}
    lines = [header(day)] + [record(t, rng) for t in range(0, 7200) if t not in dropped]
    write(os.path.join(folder, "20200310.dat"), "".join(lines))

    # Out of order and repeated: short stretches written late, some seconds
    # written twice (the later copy counts), room made by a few lost seconds.
    day += datetime.timedelta(days=1)
    times = list(range(0, 5400))
    for a in (300, 1200, 2500, 4100):
        stretch = times[a:a + 8]
        rng.shuffle(stretch)
        times[a:a + 8] = stretch
    for t in (900, 901, 3000, 4444, 4445, 4446):
        times.remove(t)
    for i in (100, 2000, 3100, 5000):
        times.insert(i + 1, times[i])
    lines = [header(day)] + [record(t, rng) for t in times]
    write(os.path.join(folder, "20200311.DAT"), "".join(lines))

    # CRLF line ends, and lines that are no records in place of some seconds:
    # GPS messages, empty lines, a line cut short, one with a column too many,
    # a broken clock (six columns, so it counts as a record without a slot).
    day += datetime.timedelta(days=1)
    junk = {
        120: "GPS: no fix\r\n",
        600: "\r\n",
        601: "   \t \r\n",
        1500: "00 25 00 20761.123 1394.456\r\n",
        2222: "00 37 02 20761.123 1394.456 45437.789 12.5\r\n",
        3000: "-- -- -- 20761.123 1394.456 45437.789\r\n",
        4000: "# battery 12.2 V\r\n",
    }
    lines = [header(day, "\r\n")]
    for t in range(0, 5400):
        lines.append(junk[t] if t in junk else record(t, rng, "\r\n"))
    write(os.path.join(folder, "20200312.dat"), "".join(lines))


def bench(folder, days):
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(days)
    day = datetime.date(2020, 1, 1)
    for k in range(days):
        dropped = set()
        if k % 3 == 1:  # an outage of a few minutes
            a = rng.randrange(3600, 80000)
            dropped |= set(range(a, a + rng.randrange(60, 900)))
        if k % 2 == 0:  # single seconds lost here and there
            dropped |= {rng.randrange(1, 86399) for _ in range(40)}
        lines = [header(day)]
        lines += [record(t, rng) for t in range(0, 86400) if t not in dropped]
        write(os.path.join(folder, day.strftime("%Y%m%d") + ".dat"), "".join(lines))
        day += datetime.timedelta(days=1)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--days", type=int, help="write this many full days")
    ap.add_argument("--out", help="folder to write into")
    a = ap.parse_args()
    if a.days:
        bench(a.out or "day-files", a.days)
    else:
        shipped(a.out or os.path.join(here, "lemi"))


if __name__ == "__main__":
    main()
