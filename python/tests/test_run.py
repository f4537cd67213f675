import os
import signal
import subprocess

import pytest

import trevalon
from samples import program, shared_dir


def test_runs_again_in_one_process_as_the_program_does(tmp_path):
    sample = shared_dir("las") / "simple.las"
    args = ["-i", str(sample), "-recover_flightlines"]
    assert trevalon.run(args + ["-o", str(tmp_path / "first.las")]) == 0
    # A failed run between leaves nothing behind that the next one trips on.
    assert trevalon.run(args + ["-no_such_option"]) == 1
    assert trevalon.run(args + ["-codec_threads", "1", "-o", str(tmp_path / "second.vzk")]) == 0
    assert trevalon.run(args + ["-o", str(tmp_path / "third.las")]) == 0
    subprocess.run([program("trevalon")] + args + ["-o", str(tmp_path / "program.las")],
                   check=True, capture_output=True)
    expected = (tmp_path / "program.las").read_bytes()
    assert (tmp_path / "first.las").read_bytes() == expected
    assert (tmp_path / "third.las").read_bytes() == expected
    points, _ = trevalon.read(tmp_path / "second.vzk")
    assert (points == trevalon.read(tmp_path / "first.las")[0]).all()


def test_messages_go_where_the_program_puts_them(tmp_path, capfd):
    assert trevalon.run(["-i", str(tmp_path / "missing.las")]) == 1
    out, err = capfd.readouterr()
    assert "ERROR: cannot find file" in err and out == ""
    assert trevalon.run(["-h"]) == 0
    out, err = capfd.readouterr()
    assert "-flag_as_overlap" in out


def test_the_interpreters_interrupt_handler_comes_back(tmp_path):
    before = signal.getsignal(signal.SIGINT)
    assert trevalon.run(["-i", str(tmp_path / "missing.las")]) == 1
    assert signal.getsignal(signal.SIGINT) is before
    # Really in place, not only remembered by Python: the tool's handler
    # would end this process.
    with pytest.raises(KeyboardInterrupt):
        os.kill(os.getpid(), signal.SIGINT)
        for _ in range(1000):
            pass
