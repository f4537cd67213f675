#!/usr/bin/python3
"""Reading a VZK file into numpy arrays with the Python module against the
programs' own VZK -> LAS time.

Makes a synthetic survey of 4 M points (point format 1 unless -format says
otherwise), compresses it, then alternates, N times each:
  convert  trevalon_convert -i s.vzk -o s.las  (decode and write LAS)
  read     trevalon.read("s.vzk")              (decode into arrays, in this process)
  tool     trevalon -i s.vzk -o m.las          (the overage run: two passes)
and prints the fastest wall and processor seconds (user + system, all
threads) of each with the ratio of read to convert and to tool, beside the
load average: on a busy machine the wall times say little.

Usage: bench/python_read_bench.py [build-dir] [-points N] [-format F] [-runs N]
"""

import argparse
import os
import pathlib
import resource
import subprocess
import sys
import tempfile
import time


def load():
    return " ".join(pathlib.Path("/proc/loadavg").read_text().split()[:3])


def child_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def timed_program(args):
    wall, cpu = time.perf_counter(), child_cpu()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - wall, child_cpu() - cpu


def timed_read(trevalon, path):
    wall, cpu = time.perf_counter(), time.process_time()
    points, _ = trevalon.read(path)
    result = time.perf_counter() - wall, time.process_time() - cpu
    return result, len(points)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("-points", type=int, default=4000000)
    parser.add_argument("-format", type=int, default=1)
    parser.add_argument("-runs", type=int, default=3)
    a = parser.parse_args()
    build = pathlib.Path(a.build).resolve()
    sys.path.insert(0, str(build / "python"))
    import trevalon

    tools = build / "tool"
    with tempfile.TemporaryDirectory(prefix="trevalon-python-bench-") as work:
        os.chdir(work)
        subprocess.run([str(build / "tools" / "make_survey"), "-o", "s.las", "-lines", "4",
                        "-points", str(a.points), "-format", str(a.format)], check=True)
        subprocess.run([str(tools / "trevalon_convert"), "-i", "s.las", "-o", "s.vzk"],
                       check=True)
        os.remove("s.las")
        print(f"{a.points} points of format {a.format}, "
              f"{os.path.getsize('s.vzk') / 1e6:.1f} MB of VZK; load {load()}")
        best = {}

        def keep(name, figures):
            old = best.get(name, (float("inf"), float("inf")))
            best[name] = (min(old[0], figures[0]), min(old[1], figures[1]))

        for _ in range(a.runs):
            keep("convert", timed_program([str(tools / "trevalon_convert"), "-i", "s.vzk",
                                           "-o", "c.las"]))
            os.remove("c.las")
            figures, count = timed_read(trevalon, "s.vzk")
            assert count == a.points, count
            keep("read", figures)
            keep("tool", timed_program([str(tools / "trevalon"), "-i", "s.vzk", "-o", "m.las"]))
            os.remove("m.las")
        for name, (wall, cpu) in best.items():
            print(f"{name:8s} fastest of {a.runs}: {wall:6.2f} s wall, {cpu:6.2f} s processor")
        r, c, t = best["read"], best["convert"], best["tool"]
        print(f"read / convert: {r[0] / c[0]:.2f} wall, {r[1] / c[1]:.2f} processor; "
              f"read / tool: {r[0] / t[0]:.2f} wall, {r[1] / t[1]:.2f} processor "
              f"(load {load()})")


if __name__ == "__main__":
    main()
