#!/usr/bin/env python3
"""Writes the small LAS 1.2 files (point type 1) whose flightline IDs or
extent, not their point count, used to decide what the overlap decision
cost: many IDs in a small area, every ID over the whole area, points far
apart, and a plain area to run with a very fine step.

usage: hostile_surveys.py KIND OUTPUT
  ids65536      131,072 points, 65,536 IDs, 1 km x 1 km
  ids65536_10m  the same within 10 m x 10 m
  ids1000       200,000 points, 1,000 IDs, every ID over 1 km x 1 km
  scattered     62,500 points, one every 100 m over 25 km x 25 km, 4 IDs
  plain         100,000 points, 4 IDs in strips, 1 km x 1 km
"""
import random
import struct
import sys

SCALE = 0.01


def points_of(kind, rng):
    if kind in ("ids65536", "ids65536_10m"):
        side = 1000.0 if kind == "ids65536" else 10.0
        for i in range(131072):
            yield rng.uniform(0, side), rng.uniform(0, side), i % 65536
    elif kind == "ids1000":
        for i in range(200000):
            yield rng.uniform(0, 1000.0), rng.uniform(0, 1000.0), 1 + i % 1000
    elif kind == "scattered":
        for row in range(250):
            for column in range(250):
                yield column * 100.0 + 0.5, row * 100.0 + 0.5, 1 + row // 63
    elif kind == "plain":
        for i in range(100000):
            x = rng.uniform(0, 1000.0)
            yield x, rng.uniform(0, 1000.0), 1 + int(x // 250.0)
    else:
        raise SystemExit("unknown kind '%s'" % kind)


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    kind, output = sys.argv[1], sys.argv[2]
    rng = random.Random(7)
    # Millimetre cells of the plain area must still have 32-bit indices.
    offset = (100000.0, 200000.0, 0.0) if kind == "plain" else (500000.0, 4000000.0, 0.0)
    records = []
    xs, ys = [], []
    for k, (x, y, ident) in enumerate(points_of(kind, rng)):
        X = int(round(x / SCALE))
        Y = int(round(y / SCALE))
        Z = int(round(rng.uniform(100.0, 110.0) / SCALE))
        angle = rng.randint(-20, 20)
        xs.append(X * SCALE + offset[0])
        ys.append(Y * SCALE + offset[1])
        records.append(struct.pack("<iiiHBBbBHd", X, Y, Z, 100, 0x09, 2, angle, 0,
                                   ident, 1000.0 + k * 1e-4))
    count = len(records)
    header = struct.pack(
        "<4sHH16sBB32s32sHHHIIBHI5I3d3d6d",
        b"LASF", 0, 0, b"\0" * 16, 1, 2, b"bench".ljust(32, b"\0"),
        b"hostile_surveys".ljust(32, b"\0"), 1, 2026, 227, 227, 0, 1, 28, count,
        count, 0, 0, 0, 0, SCALE, SCALE, SCALE, offset[0], offset[1], offset[2],
        max(xs), min(xs), max(ys), min(ys), 110.0, 100.0)
    assert len(header) == 227
    with open(output, "wb") as f:
        f.write(header)
        f.write(b"".join(records))


if __name__ == "__main__":
    main()
