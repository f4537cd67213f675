#!/usr/bin/env python3
"""Writes small but valid LAS files whose flightline IDs, extent, GPS times
or records, not their point count, could set what a run costs.

usage: hostile_surveys.py KIND OUTPUT
  ids65536      131,072 points, 65,536 IDs, 1 km x 1 km
  ids65536_10m  the same within 10 m x 10 m
  ids1000       200,000 points, 1,000 IDs, every ID over 1 km x 1 km
  scattered     62,500 points, one every 100 m over 25 km x 25 km, 4 IDs
  plain         100,000 points, 4 IDs in strips, 1 km x 1 km
  scattered16k  25,600 points, one every 100 m over 16 km x 16 km, 4 IDs
                (swath separation images just under their limit of 2^28 pixels)
  pixel:N       N points, every one its own ID, all in one 1 m pixel
  ids65536_wide 65,536 points, every one its own ID, 40,000 km x 40,000 km
  corners       4,000 points at the four corners of the 32-bit cell range
                (scale 1), 4 IDs, 1,000 per corner within 30 m
  gps_gaps      100,000 points, 1 km x 1 km, IDs 0, GPS times in 50,000
                runs of two points 25 s apart (50,000 recovered lines)
  many_vlrs     1,000 points, 65,535 empty VLRs before them
  many_evlrs    LAS 1.4, 1,000 points, EVLR count 4,294,967,295 and one EVLR
  many_extra    1,000 points, 341 extra-bytes attributes of one byte each
  faf:N         N small flightline files OUTPUT_0001.las ... of 200 points each
"""
import random
import struct
import sys

SCALE = 0.01


def points_of(kind, rng):
    """(x, y, id, gps time) relative to the offset, in metres."""
    if kind in ("ids65536", "ids65536_10m"):
        side = 1000.0 if kind == "ids65536" else 10.0
        for i in range(131072):
            yield rng.uniform(0, side), rng.uniform(0, side), i % 65536, None
    elif kind == "ids1000":
        for i in range(200000):
            yield rng.uniform(0, 1000.0), rng.uniform(0, 1000.0), 1 + i % 1000, None
    elif kind == "scattered":
        for row in range(250):
            for column in range(250):
                yield column * 100.0 + 0.5, row * 100.0 + 0.5, 1 + row // 63, None
    elif kind == "scattered16k":
        for row in range(160):
            for column in range(160):
                yield column * 100.0 + 0.5, row * 100.0 + 0.5, 1 + row // 40, None
    elif kind.startswith("pixel:"):
        for i in range(int(kind[6:])):
            yield 0.5 + rng.uniform(0, 0.4), 0.5 + rng.uniform(0, 0.4), i + 1, None
    elif kind == "plain":
        for i in range(100000):
            x = rng.uniform(0, 1000.0)
            yield x, rng.uniform(0, 1000.0), 1 + int(x // 250.0), None
    elif kind == "ids65536_wide":
        for i in range(65536):
            yield rng.uniform(-2e7, 2e7), rng.uniform(-2e7, 2e7), i, None
    elif kind == "corners":
        edge = 2147483647.0
        for i in range(4000):
            cx = edge if i & 1 else -edge - 1
            cy = edge if i & 2 else -edge - 1
            dx, dy = rng.uniform(0, 30.0), rng.uniform(0, 30.0)
            yield cx - dx if cx > 0 else cx + dx, cy - dy if cy > 0 else cy + dy, 1 + (i & 3), None
    elif kind == "gps_gaps":
        for i in range(100000):
            yield rng.uniform(0, 1000.0), rng.uniform(0, 1000.0), 0, 1000.0 + (i // 2) * 25.0 + (i % 2) * 0.1
    elif kind in ("many_vlrs", "many_evlrs", "many_extra", "faf"):
        for i in range(1000):
            x = rng.uniform(0, 100.0)
            yield x, rng.uniform(0, 100.0), 1 + int(x // 25.0), None
    else:
        raise SystemExit("unknown kind '%s'" % kind)


def vlr(user, record, data):
    return struct.pack("<H16sHH32s", 0, user.ljust(16, b"\0"), record, len(data),
                       b"".ljust(32, b"\0")) + data


def write_las(output, points, rng, scale=SCALE, offset=(500000.0, 4000000.0, 0.0), vlrs=b"",
              vlr_count=0, extra=0, minor=2, evlrs=None):
    """Point type 1 (6 for minor 4 with EVLRs) with `extra` bytes per point."""
    legacy = minor < 4
    ptype = 1 if legacy else 6
    base = 28 if legacy else 30
    header_size = 227 if minor < 3 else (235 if minor == 3 else 375)
    records = []
    xs, ys = [], []
    for k, (x, y, ident, t) in enumerate(points):
        X = int(round(x / scale))
        Y = int(round(y / scale))
        Z = int(round(rng.uniform(100.0, 110.0) / scale)) if scale < 1 else 100
        angle = rng.randint(-20, 20)
        gps = t if t is not None else 1000.0 + k * 1e-4
        xs.append(X * scale + offset[0])
        ys.append(Y * scale + offset[1])
        if legacy:
            rec = struct.pack("<iiiHBBbBHd", X, Y, Z, 100, 0x09, 2, angle, 0, ident, gps)
        else:
            rec = struct.pack("<iiiHBBBBhHd", X, Y, Z, 100, 0x11, 0, 2, 0, angle * 166, ident,
                              gps)
        records.append(rec + bytes(extra))
    count = len(records)
    data_offset = header_size + len(vlrs)
    head = struct.pack(
        "<4sHH16sBB32s32sHHHIIBHI5I3d3d6d",
        b"LASF", 0, 0, b"\0" * 16, 1, minor, b"bench".ljust(32, b"\0"),
        b"hostile_surveys".ljust(32, b"\0"), 1, 2026, header_size, data_offset, vlr_count,
        ptype, base + extra, count if legacy else 0, count if legacy else 0, 0, 0, 0, 0,
        scale, scale, scale, offset[0], offset[1], offset[2], max(xs), min(xs), max(ys), min(ys),
        110.0, 100.0)
    assert len(head) == 227
    if minor == 3:
        head += struct.pack("<Q", 0)
    elif minor == 4:
        points_end = data_offset + count * (base + extra)
        evlr_start, evlr_count = evlrs if evlrs else (0, 0)
        head += struct.pack("<QQIQ15Q", 0, points_end if evlrs else 0, evlr_count, count,
                            *([count] + [0] * 14))
    assert len(head) == header_size
    with open(output, "wb") as f:
        f.write(head)
        f.write(vlrs)
        f.write(b"".join(records))
        if evlrs:
            f.write(struct.pack("<H16sHQ32s", 0, b"bench".ljust(16, b"\0"), 1, 8,
                                b"".ljust(32, b"\0")) + bytes(8))


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    kind, output = sys.argv[1], sys.argv[2]
    rng = random.Random(7)
    if kind.startswith("faf:"):
        stem = output[:-4] if output.endswith(".las") else output
        for n in range(int(kind[4:])):
            points = [(rng.uniform(0, 100.0) + n * 50.0, rng.uniform(0, 100.0), n + 1, None)
                      for _ in range(200)]
            write_las("%s_%04d.las" % (stem, n + 1), points, rng)
        return
    points = points_of(kind, rng)
    if kind == "plain":
        # Millimetre cells of the plain area must still have 32-bit indices.
        write_las(output, points, rng, offset=(100000.0, 200000.0, 0.0))
    elif kind == "corners":
        write_las(output, points, rng, scale=1.0, offset=(0.0, 0.0, 0.0))
    elif kind == "ids65536_wide":
        write_las(output, points, rng, offset=(0.0, 0.0, 0.0))
    elif kind == "many_vlrs":
        write_las(output, points, rng, vlrs=vlr(b"bench", 1, b"") * 65535, vlr_count=65535)
    elif kind == "many_evlrs":
        write_las(output, points, rng, minor=4, evlrs=(0, 0xFFFFFFFF))
    elif kind == "many_extra":
        descriptors = b"".join(
            struct.pack("<2sBB32s4s3Q3d3d3d32s", b"\0\0", 1, 0, ("a%d" % i).encode().ljust(32, b"\0"),
                        b"\0" * 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                        b"".ljust(32, b"\0")) for i in range(341))
        write_las(output, points, rng, vlrs=vlr(b"LASF_Spec", 4, descriptors), vlr_count=1,
                  extra=341)
    else:
        write_las(output, points, rng)


if __name__ == "__main__":
    main()
