"""Calls a careless or hostile caller makes: each ends in one clear
exception, the interpreter lives on, and no partial file takes a name."""

import os
import pathlib
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import trevalon
from samples import SHARED, shared_dir


@pytest.fixture
def simple():
    return trevalon.read(shared_dir("las") / "simple.las")


def test_bad_paths_and_arguments(simple, tmp_path):
    points, header = simple
    (tmp_path / "folder.las").mkdir()
    cases = [
        (lambda: trevalon.read(tmp_path / "missing.las"), trevalon.Error, "^ERROR: "),
        (lambda: trevalon.read(tmp_path), trevalon.Error, "^ERROR: .* is a directory"),
        (lambda: trevalon.read(str(tmp_path / "a.las\0.txt")), trevalon.ArgumentError, "NUL"),
        (lambda: trevalon.read(3), trevalon.ArgumentTypeError, "path"),
        (lambda: trevalon.read(tmp_path / "a.las", keep_class=["2\0"]), ValueError, "NUL"),
        (lambda: trevalon.write(tmp_path / "folder.las", points, header), trevalon.Error,
         "^ERROR: .*folder.las"),
        (lambda: trevalon.write(tmp_path / "no" / "out.las", points, header), trevalon.Error,
         "^ERROR: "),
        (lambda: trevalon.write(tmp_path / "o\0.las", points, header), ValueError, "NUL"),
        (lambda: trevalon.run("-h"), TypeError, "not one text"),
        (lambda: trevalon.run(["-i", "a\0b"]), trevalon.ArgumentError, "NUL"),
    ]
    for call, error, message in cases:
        with pytest.raises(error, match=message) as raised:
            call()
        assert isinstance(raised.value, trevalon.Error)
        assert "\n" not in str(raised.value)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["folder.las"]
    # A name that begins with a dash is a file like any other.
    dashed = tmp_path / "-o.las"
    trevalon.write(dashed, points, header)
    with pytest.MonkeyPatch.context() as mp:
        mp.chdir(tmp_path)
        np.testing.assert_array_equal(trevalon.read("-o.las")[0], points)


def test_arrays_of_other_layouts(simple, tmp_path):
    points, header = simple
    out = tmp_path / "out.las"
    # Views that are not one row after the other are copied, not misread.
    for given in (points[::3], points[::-1], points.astype(points.dtype.newbyteorder(">"))):
        trevalon.write(out, given, header)
        np.testing.assert_array_equal(trevalon.read(out)[0], given)
    names = points.dtype.names
    cases = [
        (np.zeros((2, 3)), "one-dimensional structured"),
        (points[0], "one-dimensional structured"),
        ([1, 2, 3], "one-dimensional structured"),
        (points.astype([(n, "O") for n in names]), "field 'X' must be numbers"),
        (points.astype([(n, "U8") for n in names]), "field 'X' must be numbers"),
        (points.astype([(n, "i4", (2,)) for n in names]), r"field 'X' must be numbers of shape \(\)"),
        (np.zeros(3, points.dtype.descr + [("extra_bytes", "<u8")]),
         r"'extra_bytes' must be numbers of shape \(8,\)"),
        (np.zeros(3, points.dtype.descr + [("extra_bytes", "S70000")]), "longer than 65535"),
    ]
    for given, message in cases:
        with pytest.raises(trevalon.Error, match=message):
            trevalon.write(tmp_path / "bad.las", given, header)
    assert not (tmp_path / "bad.las").exists()


def test_writing_over_the_file_that_was_read(simple, tmp_path):
    points, header = simple
    path = tmp_path / "same.las"
    trevalon.write(path, points, header)
    again, again_header = trevalon.read(path)
    trevalon.write(path, again[::2], again_header)
    np.testing.assert_array_equal(trevalon.read(path)[0], points[::2])


MUTATE = r"""
import os, random, struct, sys
import trevalon
seed, count, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
sources = sys.argv[4:]
rng = random.Random(seed)
for i in range(count):
    data = bytearray(open(sources[i % len(sources)], "rb").read())
    kind = rng.randrange(4)
    if kind == 0:    # the header and the records before the points
        for _ in range(rng.randrange(1, 6)):
            data[rng.randrange(min(len(data), 1500))] = rng.randrange(256)
    elif kind == 1:  # bits anywhere
        for _ in range(rng.randrange(1, 20)):
            data[rng.randrange(len(data))] ^= 1 << rng.randrange(8)
    elif kind == 2:  # cut short
        del data[rng.randrange(len(data)):]
    else:            # a count, size or offset out of all proportion
        at = rng.choice([94, 96, 100, 105, 107, 235, 243, 247])
        data[at:at + 4] = struct.pack("<I", rng.choice([0xFFFFFFFF, 0x7FFFFFFF, 1 << 20, 0]))
    path = os.path.join(out, "m" + os.path.splitext(sources[i % len(sources)])[1])
    open(path, "wb").write(data)
    try:
        points, header = trevalon.read(path)
        trevalon.write(os.path.join(out, "w.vzk"), points, header)
    except trevalon.Error as e:
        # Files the library reads may still hold what a header dict cannot.
        assert "\n" not in str(e), str(e)
        assert isinstance(e, trevalon.ArgumentError) or str(e).startswith("ERROR: "), str(e)
print("done", count)
"""


def test_damaged_files_end_in_errors_not_crashes(tmp_path):
    sources = [shared_dir("las") / n for n in ("simple.las", "simple1_3.las", "extrabytes.las",
                                                "1_4_w_evlr.las")]
    sources += [shared_dir("vzk") / n for n in ("syn_f3.vzk", "syn_f10.vzk", "simple1_4.vzk")]
    child = subprocess.run([sys.executable, "-c", MUTATE, "7", "200", str(tmp_path)]
                           + [str(s) for s in sources], capture_output=True, text=True,
                           errors="replace", timeout=600)
    # A crash ends the child by a signal; a wrong exception by status 1.
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.stdout.strip() == "done 200"


def big(path):
    """A file whose reading and writing take long enough to interrupt."""
    header = {"point_format": 1, "scales": (0.01,) * 3, "offsets": (0, 0, 0)}
    points = np.zeros(3_000_000, trevalon.point_dtype(header))
    points["X"] = np.arange(len(points))
    points["gps_time"] = np.random.default_rng(1).random(len(points))
    trevalon.write(path, points, header)
    return points, header


def interrupt_when(ready):
    def send():
        deadline = time.monotonic() + 60
        while not ready() and time.monotonic() < deadline:
            time.sleep(0.001)
        os.kill(os.getpid(), signal.SIGINT)
    thread = threading.Thread(target=send)
    thread.start()
    return thread


def test_an_interrupt_ends_a_long_write_and_leaves_no_file(tmp_path):
    points, header = big(tmp_path / "big.las")
    out = tmp_path / "out.las"
    thread = interrupt_when(lambda: any(p.suffix == ".tmp" for p in tmp_path.iterdir()))
    with pytest.raises(KeyboardInterrupt):
        trevalon.write(out, points, header)
    thread.join()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["big.las"]
    # The module works on after it.
    trevalon.write(out, points[:10], header)
    np.testing.assert_array_equal(trevalon.read(out)[0], points[:10])


def test_an_interrupt_ends_a_long_read_early(tmp_path):
    path = tmp_path / "big.vzk"
    big(path)
    start = time.monotonic()
    trevalon.read(path)
    whole = time.monotonic() - start
    name = os.path.realpath(path)

    def reading():
        # The read has begun once its file is open.
        for fd in os.listdir("/proc/self/fd"):
            try:
                if os.readlink(f"/proc/self/fd/{fd}") == name:
                    return True
            except OSError:
                pass
        return False
    start = time.monotonic()
    thread = interrupt_when(reading)
    with pytest.raises(KeyboardInterrupt):
        trevalon.read(path)
    stopped = time.monotonic() - start
    thread.join()
    # Not at the end of the read, when the interpreter would have seen it anyway.
    assert stopped < whole / 2, (stopped, whole)


def test_calls_from_other_threads_keep_each_error_line_its_own(simple, tmp_path):
    """A header turned into a dtype while another thread reads must not take
    over the read's error line."""
    _, header = simple
    damaged = tmp_path / "cut.las"
    damaged.write_bytes((shared_dir("las") / "simple.las").read_bytes()[:20000])
    with pytest.raises(trevalon.Error) as raised:
        trevalon.read(damaged)
    expected = str(raised.value)
    stop = threading.Event()
    failures = []

    def ask_dtypes():
        while not stop.is_set():
            try:
                trevalon.point_dtype(header)
            except Exception as e:  # told by the test's thread
                failures.append(e)
    others = [threading.Thread(target=ask_dtypes) for _ in range(2)]
    for thread in others:
        thread.start()
    try:
        for _ in range(200):
            with pytest.raises(trevalon.Error) as raised:
                trevalon.read(damaged)
            assert str(raised.value) == expected
    finally:
        stop.set()
        for thread in others:
            thread.join()
    assert failures == []
