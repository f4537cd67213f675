"""The driver against one-machine runs: every output byte for byte the same,
on a local cluster and on a separately started one."""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

import pytest

from conftest import DRIVER, TREVALON, copy_inputs, run, tree

sys.path.insert(0, os.path.dirname(DRIVER))
import trevalon_dask  # noqa: E402


def drive(cluster_args, command, cwd, trevalon=TREVALON, python=sys.executable, extra=()):
    return subprocess.run(
        [python, DRIVER] + list(cluster_args) + ["--trevalon", trevalon] + list(extra) + ["--"]
        + command,
        cwd=cwd,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )


def comparable_report(data):
    """A report without what may differ between runs: times, and the command
    line (the tasks' line, with the inputs as a list of files)."""
    if isinstance(data, dict):
        return {
            k: comparable_report(v) for k, v in data.items() if k not in ("seconds", "command_line")
        }
    if isinstance(data, list):
        return [comparable_report(v) for v in data]
    return data


def assert_same_files(one, dist, report=None):
    a, b = tree(one), tree(dist)
    assert sorted(a) == sorted(b), "files differ"
    for name in a:
        if name == report:
            ours, theirs = json.loads(b[name]), json.loads(a[name])
            assert comparable_report(ours) == comparable_report(theirs)
            # The tasks ran the user's line (-report moved last), unless its
            # wildcards had to become the list of the inputs.
            if "inputs.lof" not in ours["command_line"]:
                assert sorted(ours["command_line"].split()) == sorted(theirs["command_line"].split())
        else:
            assert a[name] == b[name], "%s differs from the one-machine run" % name


def assert_steady_progress(err):
    """The count of tasks is known from the first line on: "k/N tasks done"
    with one N, ending at N/N."""
    counts = [(int(a), int(b)) for a, b in re.findall(r"^trevalon_dask: (\d+)/(\d+) tasks done$",
                                                       err, re.M)]
    assert counts, err
    totals = {total for _, total in counts}
    assert len(totals) == 1, err
    assert [done for done, _ in counts] == list(range(1, counts[-1][1] + 1)), err


def one_and_dist(tmp_path, source):
    one, dist = tmp_path / "one", tmp_path / "dist"
    copy_inputs(source, one)
    copy_inputs(source, dist)
    return str(one), str(dist)


# (survey, command line, report file or None). Wildcards are the tool's own
# (no shell between), relative names as a user types them.
CASES = [
    ("tiles", ["-i", "tile_*.las", "-buffered", "20", "-odix", "_m"], None),
    ("tiles", ["-i", "tile_*.las", "-buffered", "20", "-otrl", "-quiet"], None),
    ("tiles", ["-i", "tile_*.las", "-buffered", "20", "-ovzk", "-report", "run.json", "-image"],
     "run.json"),
    ("tiles", ["-i", "tile_*.las", "-merged", "-o", "merged.las", "-otrl", "-quiet"], None),
    ("lines_las", ["-i", "line_*.las", "-files_are_flightlines", "-odix", "_m"], None),
    ("lines_las", ["-i", "line_*.las", "-faf", "-flag_as_withheld", "-odix", "_m"], None),
    ("lines_las", ["-i", "line_*.las", "-faf", "-remove_overage", "-odix", "_m"], None),
    ("lines_las", ["-i", "line_*.las", "-faf", "-entire_overlap", "-classify_as", "7", "-odix", "_m"],
     None),
    ("lines_las", ["-i", "line_*.las", "-faf", "-otrl", "-quiet"], None),
    ("lines_las", ["-i", "line_*.las", "-faf", "-odix", "_m", "-report", "run.json", "-image"],
     "run.json"),
    ("lines_vzk", ["-i", "line_*.vzk", "-faf", "-odix", "_m"], None),
    ("lines_vzk", ["-i", "line_*.vzk", "-faf", "-remove_overage", "-entire_overlap", "-odix", "_m"],
     None),
    ("lines_vzk", ["-i", "line_*.vzk", "-faf", "-otrl", "-quiet", "-flag_as_withheld"], None),
    ("lines14", ["-i", "line_*.las", "-faf", "-flag_as_overlap", "-ovzk"], None),
    # Outputs that would be their inputs are numbered in input order.
    ("tiles", ["-i", "tile_*.las", "-odir", "."], None),
    ("lines_las", ["-i", "line_*.las", "-faf", "-odir", ".", "-image"], None),
    ("lines14", ["-i", "line_*.las", "-faf", "-flag_as_overlap", "-entire_overlap", "-otrl", "-quiet"],
     None),
    # The swath separation images and statistics: per input, and from the
    # sums of every first pass.
    ("tiles", ["-i", "tile_*.las", "-odix", "_m", "-report", "run.json", "-swath_separation"],
     "run.json"),
    ("lines_las", ["-i", "line_*.las", "-faf", "-odix", "_m", "-report", "run.json",
                   "-swath_separation", "-ssi_step", "2"], "run.json"),
]


@pytest.mark.parametrize("survey,command,report", CASES, ids=[" ".join(c[1][2:]) for c in CASES])
def test_outputs_equal_the_one_machine_run(surveys, cluster_args, tmp_path, survey, command, report):
    one, dist = one_and_dist(tmp_path, surveys[survey])
    run([TREVALON] + command, cwd=one)
    done = drive(cluster_args, command, dist)
    assert done.returncode == 0, done.stderr.decode()
    assert_same_files(one, dist, report)
    assert_steady_progress(done.stderr.decode())
    if report:
        # Every decision took time, also one made by a tree of decide tasks.
        with open(os.path.join(dist, report)) as f:
            decisions = json.load(f)["decisions"]
        assert decisions and all(d["seconds"]["decision"] > 0 for d in decisions), decisions


def test_list_of_files_and_a_small_fan_in(surveys, external_cluster, tmp_path):
    # -lof names the inputs in an order of its own; the decide tree is deeper.
    one, dist = one_and_dist(tmp_path, surveys["lines_las"])
    for folder in (one, dist):
        with open(os.path.join(folder, "list.txt"), "w") as f:
            f.write("".join("line_%d.las\n" % k for k in (3, 1, 5, 2, 4)))
    command = ["-lof", "list.txt", "-faf", "-odix", "_m"]
    run([TREVALON] + command, cwd=one)
    done = drive(["--scheduler", external_cluster.address], command, dist, extra=["--fan-in", "2"])
    assert done.returncode == 0, done.stderr.decode()
    assert_same_files(one, dist)


KILLER = """#!/bin/bash
# On its first call for the chosen stage, kills the worker that runs it and
# then itself, as a machine that dies mid-task.
case " $* " in
  *" %(stage)s "*)
    if mkdir "%(marker)s" 2>/dev/null; then kill -9 "$PPID"; kill -9 $$; fi ;;
esac
exec -a "%(trevalon)s" "%(trevalon)s" "$@"
"""


@pytest.mark.parametrize(
    "survey,command,stage,label",
    [
        ("tiles", ["-i", "tile_*.las", "-buffered", "20", "-odix", "_m"], "-stage_input 3",
         "input 3"),
        ("lines_vzk", ["-i", "line_*.vzk", "-faf", "-odix", "_m"], "-stage_second_pass 2",
         "second pass 2"),
        ("lines_las", ["-i", "line_*.las", "-faf", "-odix", "_m"], "-stage_first_pass 1",
         "first pass 1"),
    ],
)
def test_a_worker_killed_mid_task_changes_nothing(surveys, external_cluster, tmp_path, survey,
                                                 command, stage, label):
    # Local workers are threads of the driver: only a separately started
    # worker can be killed on its own.
    cluster_args = ["--scheduler", external_cluster.address]
    one, dist = one_and_dist(tmp_path, surveys[survey])
    marker = tmp_path / "killed"
    wrapper = tmp_path / "trevalon_killer"
    wrapper.write_text(KILLER % {"stage": stage, "marker": marker, "trevalon": TREVALON})
    wrapper.chmod(0o755)
    run([TREVALON] + command, cwd=one)
    done = drive(cluster_args, command, dist, trevalon=str(wrapper))
    assert marker.is_dir(), "the wrapper never killed its worker"
    err = done.stderr.decode()
    assert done.returncode == 0, err
    assert_same_files(one, dist)
    # The user hears of it: which worker, and that its task runs again.
    lost = re.search(r"^trevalon_dask: worker tcp://\S+ was lost; running again elsewhere: (.*)$",
                     err, re.M)
    assert lost and label in lost.group(1).split(", "), err


def test_failing_input_is_named_and_the_others_still_run(surveys, external_cluster, tmp_path):
    one, dist = one_and_dist(tmp_path, surveys["tiles"])
    with open(os.path.join(dist, "tile_4.las"), "r+b") as f:
        f.truncate(300)  # a header cut short: the tool cannot open it
    done = drive(["--scheduler", external_cluster.address],
                 ["-i", "tile_*.las", "-odix", "_m"], dist, extra=["--retries", "1"])
    err = done.stderr.decode()
    assert done.returncode == 1
    assert "ERROR: input 'tile_4.las' failed" in err
    made = sorted(n for n in os.listdir(dist) if n.endswith("_m.las"))
    assert made == ["tile_%d_m.las" % k for k in (1, 2, 3, 5, 6)]
    assert not [n for n in os.listdir(dist) if n.startswith(".trevalon")], "work files left behind"


def test_failing_flightline_stops_the_run_and_is_named(surveys, external_cluster, tmp_path):
    _, dist = one_and_dist(tmp_path, surveys["lines_las"])
    with open(os.path.join(dist, "line_3.las"), "r+b") as f:
        f.truncate(300)
    done = drive(["--scheduler", external_cluster.address],
                 ["-i", "line_*.las", "-faf", "-odix", "_m"], dist, extra=["--retries", "0"])
    assert done.returncode == 1
    assert "ERROR: input 'line_3.las' failed" in done.stderr.decode()
    assert not [n for n in os.listdir(dist) if n.endswith("_m.las")]


@pytest.mark.parametrize(
    "args,message",
    [
        (["--", "-i", "a.las"], "give either '--scheduler ADDRESS' or '--local-workers N'"),
        (["--local-workers", "2", "--scheduler", "tcp://x:1", "--", "-i", "a.las"],
         "give either"),
        (["--local-workers", "0", "--", "-i", "a.las"], "'--local-workers' needs at least 1"),
        (["--local-workers", "2", "-i", "a.las"], "no trevalon command line after '--'"),
        (["--local-workers", "2", "--", "-stdin", "-o", "out.las"], "piped input ('-stdin')"),
        (["--local-workers", "2", "--", "-i", "a.las", "-stdout"], "standard output ('-stdout')"),
        (["--local-workers", "2", "--trevalon", "/nonexistent/trevalon", "--", "-i", "a.las"],
         "cannot find an executable trevalon at '/nonexistent/trevalon'"),
    ],
)
def test_refused_command_lines(tmp_path, args, message):
    done = subprocess.run([sys.executable, DRIVER] + args, cwd=tmp_path, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    err = done.stderr.decode()
    errors = [line for line in err.splitlines() if line.startswith("ERROR: ")]
    assert done.returncode == 1
    assert len(errors) == 1 and message in errors[0], err


@pytest.mark.parametrize(
    "args",
    [["-h"], ["--help"], ["--local-workers", "2", "--help"], ["-h", "--", "-i", "a.las"]],
)
def test_help_is_on_standard_output(tmp_path, args):
    done = subprocess.run([sys.executable, DRIVER] + args, cwd=tmp_path, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = done.stdout.decode()
    assert done.returncode == 0
    assert done.stderr.decode() == ""
    assert out.startswith("usage: trevalon_dask.py")
    # Every option of the driver is described, and an example is given.
    for option in ("--scheduler", "--local-workers", "--trevalon", "--work-dir", "--keep-work",
                   "--retries", "--fan-in"):
        assert "\n  %s " % option in out, option
    assert "examples:" in out


def test_a_bad_tool_command_line_fails_before_the_cluster_starts(surveys, tmp_path):
    # The tool's own message, once; no cluster is started for it.
    _, dist = one_and_dist(tmp_path, surveys["lines_las"])
    done = drive(["--local-workers", "2"], ["-i", "line_*.las", "-step", "0"], dist)
    err = done.stderr.decode()
    assert done.returncode == 1
    assert err.count("ERROR: ") == 1 and "'-step'" in err


@pytest.fixture(scope="module")
def python_without_dask(tmp_path_factory):
    """A virtual environment of the distribution's Python without its site
    packages: the distribution's program under a prefix without Dask, as a
    user's own environment often is."""
    home = tmp_path_factory.mktemp("venv")
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--without-pip", str(home / "py")], check=True,
                   stdin=subprocess.DEVNULL)
    python = str(home / "py" / "bin" / "python3")
    probe = subprocess.run([python, "-c", "import distributed"], stderr=subprocess.DEVNULL)
    assert probe.returncode != 0, "the environment made without site packages has Dask"
    return python


def test_started_by_a_python_without_dask(surveys, external_cluster, tmp_path,
                                          python_without_dask):
    # The driver starts itself again with the distribution's Python.
    one, dist = one_and_dist(tmp_path, surveys["lines_las"])
    command = ["-i", "line_*.las", "-faf", "-odix", "_m"]
    run([TREVALON] + command, cwd=one)
    done = drive(["--scheduler", external_cluster.address], command, dist,
                 python=python_without_dask)
    assert done.returncode == 0, done.stderr.decode()
    assert_same_files(one, dist)


def test_no_python_with_dask_is_one_error(tmp_path, python_without_dask):
    # The distribution's prefix already tried (as after a re-execution whose
    # import failed): no loop, one error naming the package.
    env = dict(os.environ)
    env["TREVALON_DASK_TRIED"] = os.pathsep.join(
        os.path.realpath(p) for p in ("/usr", "/usr/local"))
    done = subprocess.run(
        [python_without_dask, DRIVER, "--local-workers", "1", "--trevalon", TREVALON, "--", "-i",
         "a.las"], cwd=tmp_path, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, timeout=60)
    errors = [line for line in done.stderr.decode().splitlines() if line.startswith("ERROR: ")]
    assert done.returncode == 1
    assert len(errors) == 1 and "python3-distributed" in errors[0], done.stderr.decode()


def test_worker_check_names_what_a_worker_cannot_see(tmp_path):
    (tmp_path / "a.las").write_bytes(b"x" * 10)
    (tmp_path / "out").mkdir()
    (tmp_path / "out" / "token").write_text("seen")
    (tmp_path / "work").mkdir()
    (tmp_path / "work" / "token").write_text("other")
    problems = trevalon_dask.check_worker(
        "/nonexistent/trevalon",
        str(tmp_path),
        [("a.las", 10), ("b.las", 5), ("a.las", 11)],
        [(str(tmp_path / "out"), "token", "seen"), (str(tmp_path / "work"), "token", "mine"),
         (str(tmp_path / "gone"), "token", "x")],
    )
    assert problems == [
        "the program '/nonexistent/trevalon' is not executable here",
        "the input 'b.las' does not exist here",
        "the input 'a.las' has 10 bytes here, 11 on the driver's machine",
        "the directory '%s' is not the driver's shared one" % (tmp_path / "work"),
        "the directory '%s' is not the driver's shared one" % (tmp_path / "gone"),
    ]
    assert trevalon_dask.check_worker(TREVALON, str(tmp_path), [("a.las", 10)],
                                      [(str(tmp_path / "out"), "token", "seen")]) == []


def test_a_decide_tree_equals_the_one_shot_decision(surveys, tmp_path):
    _, dist = one_and_dist(tmp_path, surveys["lines_las"])
    command = [TREVALON, "-i", "line_*.las", "-faf", "-odix", "_m"]
    rasters = []
    for k in range(5):
        rasters.append("first_%d.trs" % k)
        run(command + ["-stage_first_pass", str(k), rasters[-1]], cwd=dist)
    run(command + ["-stage_decide", "once.trs"] + rasters, cwd=dist)
    r = rasters
    for name, groups in (
        ("pairs", [("a", [r[3], r[0]]), ("b", [r[4], "a", r[1]]), ("c", [r[2], "b"])]),
        ("reversed", [("a", r[::-1])]),
        ("split", [("a", [r[1], r[3]]), ("b", [r[4], r[2], r[0]]), ("c", ["b", "a"])]),
    ):
        for out, ins in groups:
            run(command + ["-stage_decide", name + out + ".trs"]
                + [name + i + ".trs" if len(i) == 1 else i for i in ins], cwd=dist)
        last = name + groups[-1][0] + ".trs"
        with open(os.path.join(dist, last), "rb") as a, open(os.path.join(dist, "once.trs"), "rb") as b:
            assert a.read() == b.read(), name
    refused = run(command + ["-stage_decide", "twice.trs", r[0], r[0]], cwd=dist, check=False)
    assert refused.returncode == 1 and refused.stderr.decode().count("ERROR: ") == 1


@pytest.mark.parametrize(
    "command",
    [
        # Three inputs of one name into one -odir.
        ["-i", "d1/t.las", "d2/t.las", "d3/t.las", "-odir", "out", "-odix", "_m"],
        # The output named for the first input is the second input.
        ["-i", "d1/t.las", "d2/t.las", "-o", "d2/t.las"],
        # The first output is the name the second derives.
        ["-i", "d1/t.las", "d2/t.las", "-faf", "-o", "d2/t_1.las"],
    ],
)
def test_runs_whose_files_collide_are_refused_before_any_task(surveys, tmp_path, command):
    # Refused by the tool's plan, once, as on one machine; nothing is written.
    one, dist = tmp_path / "one", tmp_path / "dist"
    for folder in (one, dist):
        for k, sub in ((1, "d1"), (2, "d2"), (3, "d3")):
            (folder / sub).mkdir(parents=True)
            shutil.copyfile(os.path.join(surveys["tiles"], "tile_%d.las" % k), folder / sub / "t.las")
        (folder / "out").mkdir()
    alone = run([TREVALON] + command, cwd=str(one), check=False)
    assert alone.returncode == 1
    done = drive(["--local-workers", "1"], command, str(dist))
    err = done.stderr.decode()
    assert done.returncode == 1, err
    errors = [line for line in err.splitlines() if line.startswith("ERROR: ")]
    assert errors == [line for line in alone.stderr.decode().splitlines() if line.startswith("ERROR: ")]
    assert len(errors) == 1 and "would replace" in errors[0], err
    assert_same_files(str(one), str(dist))
    assert sorted(tree(str(dist))) == sorted("d%d/t.las" % k for k in (1, 2, 3))


@pytest.mark.parametrize(
    "inputs,outputs,image,frozen",
    [
        (["tile_*.las"], ["tile_1_m.las"], False, True),  # outputs beside, matched
        (["tile_*.las"], ["out/tile_1.las"], False, False),
        (["tile_*.las"], ["tile_1.trl"], False, False),
        (["t*"], ["tile_1.trl"], False, True),
        (["tile_*.las", "*.png"], ["out/tile_1.las"], True, False),
        (["out/*.png"], ["out/tile_1.las"], True, True),  # the image beside the output
        (["out/*.tmp"], ["out/tile_1.las"], False, True),  # an output's temporary name
        (["*.tmp"], ["out/tile_1.las"], False, True),  # raster spill files
        (["d*/t.las"], ["out/t.las"], False, True),  # wildcard in a folder: assumed
        (["tile_1.las"], ["tile_1_1.las"], False, False),
    ],
)
def test_inputs_are_fixed_when_the_run_could_add_to_them(tmp_path, inputs, outputs, image, frozen):
    (tmp_path / "tile_1.las").write_bytes(b"x")
    work = tmp_path / "work"
    work.mkdir()
    plan = {"inputs": ["tile_1.las"], "outputs": outputs, "image": image, "report": None}
    command = ["-i"] + inputs + ["-v"]
    got = trevalon_dask.frozen_inputs(command, plan, str(tmp_path), str(work))
    if frozen:
        assert got == ["-v", "-lof", str(work / "inputs.lof")]
        assert (work / "inputs.lof").read_text() == "tile_1.las\n"
    else:
        assert got is command


SLOW = """#!/bin/bash
# Marks that a task started, then takes its time.
case " $* " in *" -stage_first_pass "*) touch "%(marker)s"; sleep 5 ;; esac
exec "%(trevalon)s" "$@"
"""


def test_a_stopped_driver_cleans_up_and_says_so(surveys, external_cluster, tmp_path):
    _, dist = one_and_dist(tmp_path, surveys["lines_las"])
    marker = tmp_path / "started"
    wrapper = tmp_path / "trevalon_slow"
    wrapper.write_text(SLOW % {"marker": marker, "trevalon": TREVALON})
    wrapper.chmod(0o755)
    driver = subprocess.Popen(
        [sys.executable, DRIVER, "--scheduler", external_cluster.address, "--trevalon", str(wrapper),
         "--", "-i", "line_*.las", "-faf", "-odix", "_m"],
        cwd=dist, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 60
    while not marker.exists() and time.monotonic() < deadline and driver.poll() is None:
        time.sleep(0.1)
    assert marker.exists(), "no task started"
    driver.send_signal(signal.SIGTERM)
    _, err = driver.communicate(timeout=60)
    assert driver.returncode == 128 + signal.SIGTERM
    errors = [line for line in err.decode().splitlines() if line.startswith("ERROR: ")]
    assert errors == ["ERROR: stopped by signal %d" % signal.SIGTERM]
    assert not [n for n in os.listdir(dist) if n.startswith(".trevalon")], "work files left behind"
    assert not [n for n in os.listdir(dist) if n.endswith("_m.las")]


def test_a_worker_that_cannot_see_the_files_stops_the_run(surveys, tmp_path):
    # A worker in a mount namespace of its own, where a tmpfs hides the run's
    # folder: the machine without the shared file system.
    if subprocess.run(["unshare", "-m", "true"], stderr=subprocess.DEVNULL).returncode != 0:
        pytest.skip("no mount namespaces here")
    from conftest import free_port

    _, dist = one_and_dist(tmp_path, surveys["lines_las"])
    address = "tcp://127.0.0.1:%d" % free_port()
    home = tmp_path / "home"
    home.mkdir()
    logs = open(home / "log", "wb")
    scheduler = subprocess.Popen(
        [sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port",
         address.rsplit(":", 1)[1], "--no-dashboard"], cwd=home, stdout=logs, stderr=logs)
    worker = subprocess.Popen(
        ["unshare", "-m", "sh", "-c", 'mount -t tmpfs none "$1" && exec "$2" -m '
         'distributed.cli.dask_worker "$3" --nworkers 1 --nthreads 1 --no-dashboard', "-", dist,
         sys.executable, address], cwd=home, stdout=logs, stderr=logs)
    try:
        done = drive(["--scheduler", address], ["-i", "line_*.las", "-faf", "-odix", "_m"], dist)
    finally:
        for p in (worker, scheduler):
            p.terminate()
            p.wait(timeout=30)
        logs.close()
    errors = [line for line in done.stderr.decode().splitlines() if line.startswith("ERROR: ")]
    assert done.returncode == 1
    assert "the input 'line_1.las' does not exist here" in errors[0]
    assert any("is not the driver's shared one" in line for line in errors)
    assert sorted(os.listdir(dist)) == ["line_%d.las" % k for k in range(1, 6)]


FAIL_ONCE = """#!/bin/bash
# Fails its first call for the chosen stage, as a task that met a passing
# fault of its machine.
case " $* " in
  *" %(stage)s "*)
    if mkdir "%(marker)s" 2>/dev/null; then echo "ERROR: disk hiccup" >&2; exit 1; fi ;;
esac
exec -a "%(trevalon)s" "%(trevalon)s" "$@"
"""


@pytest.mark.parametrize(
    "stage,label",
    [("-stage_first_pass 2", "first pass 2"), ("-stage_decide", "decide 0 0"),
     ("-stage_second_pass 4", "second pass 4")],
)
def test_a_task_that_fails_once_is_run_again(surveys, external_cluster, tmp_path, stage, label):
    one, dist = one_and_dist(tmp_path, surveys["lines_vzk"])
    marker = tmp_path / "failed"
    wrapper = tmp_path / "trevalon_flaky"
    wrapper.write_text(FAIL_ONCE % {"stage": stage, "marker": marker, "trevalon": TREVALON})
    wrapper.chmod(0o755)
    command = ["-i", "line_*.vzk", "-faf", "-flag_as_withheld", "-odix", "_m"]
    run([TREVALON] + command, cwd=one)
    done = drive(["--scheduler", external_cluster.address], command, dist, trevalon=str(wrapper))
    assert marker.is_dir(), "the wrapper never failed"
    err = done.stderr.decode()
    assert done.returncode == 0, err
    assert_same_files(one, dist)
    assert re.search(r"^trevalon_dask: task '%s' failed on \S+ with exit code 1; running it again "
                     r"\(retry 1 of 2\)$" % label, err, re.M), err
    assert_steady_progress(err)


def test_local_workers_beside_a_running_scheduler(surveys, tmp_path):
    # The port a scheduler's dashboard takes by default is held here (when
    # nothing else holds it already): the local cluster must not reach for it.
    _, dist = one_and_dist(tmp_path, surveys["tiles"])
    holder = socket.socket()
    try:
        holder.bind(("127.0.0.1", 8787))
        holder.listen(1)
    except OSError:
        pass
    try:
        done = drive(["--local-workers", "1"], ["-i", "tile_1.las", "-odix", "_m"], dist)
    finally:
        holder.close()
    err = done.stderr.decode()
    assert done.returncode == 0, err
    assert "8787" not in err and "already in use" not in err, err
    assert "trevalon_dask: 1 input, mode per_input, 1 worker\n" in err, err


@pytest.mark.parametrize(
    "work_dir,keep,kept_in",
    [
        ("work/sub", True, "work/sub"),  # made when missing, the files kept there
        ("work/sub", False, None),
        (None, True, "out"),  # by default beside the first output
        (None, False, None),
    ],
)
def test_work_files_go_where_asked_and_stay_only_when_asked(surveys, tmp_path, work_dir, keep,
                                                            kept_in):
    one, dist = one_and_dist(tmp_path, surveys["lines_las"])
    for folder in (one, dist):
        os.mkdir(os.path.join(folder, "out"))
    command = ["-i", "line_*.las", "-faf", "-odir", "out", "-odix", "_m"]
    run([TREVALON] + command, cwd=one)
    extra = (["--work-dir", work_dir] if work_dir else []) + (["--keep-work"] if keep else [])
    done = drive(["--local-workers", "2"], command, dist, extra=extra)
    err = done.stderr.decode()
    assert done.returncode == 0, err
    outputs = {k: v for k, v in tree(dist).items() if k.startswith("out/") and "/." not in k}
    assert outputs == {k: v for k, v in tree(one).items() if k.startswith("out/")}
    work = [os.path.join(base, d) for base, dirs, _ in os.walk(dist) for d in dirs
            if d.startswith(".trevalon_work_")]
    if not keep:
        assert work == [] and "work files kept" not in err
        if work_dir:
            assert os.listdir(os.path.join(dist, work_dir)) == []
        return
    assert len(work) == 1 and os.path.dirname(work[0]) == os.path.join(dist, kept_in), work
    assert "trevalon_dask: work files kept in '%s'" % work[0] in err
    # What the tasks left: a raster per input and the decision made of them.
    assert sorted(os.listdir(work[0])) == ["decision.trs"] + ["first_%d.trs" % k for k in range(5)]


WHICH = """#!/bin/sh
echo %(name)s >> "%(marker)s"
exec "%(trevalon)s" "$@"
"""


@pytest.mark.parametrize(
    "present,used",
    [
        (("path", "beside", "build"), "path"),
        (("beside", "build"), "beside"),
        (("build",), "build"),
        ((), None),
    ],
)
def test_the_default_trevalon_is_looked_for_on_the_path_then_beside_then_in_the_build(
        tmp_path, present, used):
    # The driver copied into a tree of its own: trevalon on the PATH, beside
    # the script (installed as trevalon-dask) and in build/tool of the
    # checkout, each a wrapper that says it ran.
    marker = tmp_path / "used"
    places = {"path": tmp_path / "bin", "beside": tmp_path / "repo" / "cluster",
              "build": tmp_path / "repo" / "build" / "tool"}
    for folder in places.values():
        folder.mkdir(parents=True, exist_ok=True)
    driver = places["beside"] / "trevalon_dask.py"
    shutil.copyfile(DRIVER, driver)
    for name in present:
        wrapper = places[name] / "trevalon"
        wrapper.write_text(WHICH % {"name": name, "marker": marker, "trevalon": TREVALON})
        wrapper.chmod(0o755)
    env = dict(os.environ)
    env["PATH"] = os.pathsep.join([str(places["path"]), "/usr/bin", "/bin"])
    # The tool refuses the line: the plan is asked for, no cluster is started.
    done = subprocess.run([sys.executable, str(driver), "--local-workers", "1", "--", "-i", "a.las"],
                          cwd=tmp_path, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    errors = [line for line in done.stderr.decode().splitlines() if line.startswith("ERROR: ")]
    assert done.returncode == 1
    assert len(errors) == 1, done.stderr.decode()
    if used is None:
        assert not marker.exists()
        assert errors[0] == ("ERROR: cannot find an executable trevalon at '%s'; give it with "
                             "'--trevalon PATH'" % (places["build"] / "trevalon"))
    else:
        assert marker.read_text() == used + "\n"
        assert errors == ["ERROR: cannot find file 'a.las'"]
