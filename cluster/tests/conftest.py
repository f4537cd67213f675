"""Fixtures for the cluster driver's tests: the built tools, small surveys,
and a scheduler with two workers started on their own, as on a cluster."""

import os
import shutil
import socket
import subprocess
import sys
import time

import pytest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.abspath(os.environ.get("TREVALON_BUILD", os.path.join(REPO, "build")))
TREVALON = os.path.join(BUILD, "tool", "trevalon")
MAKE_SURVEY = os.path.join(BUILD, "tools", "make_survey")
DRIVER = os.path.join(REPO, "cluster", "trevalon_dask.py")

# Every class code, so that a copy through the tool marks nothing.
ALL_CLASSES = [str(c) for c in range(32)]


def run(argv, cwd, check=True):
    done = subprocess.run(
        argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE
    )
    if check and done.returncode != 0:
        raise AssertionError(
            "%s failed (%d):\n%s" % (" ".join(argv), done.returncode, done.stderr.decode())
        )
    return done


@pytest.fixture(scope="session")
def tools():
    for path in (TREVALON, MAKE_SURVEY):
        if not os.access(path, os.X_OK):
            pytest.fail("%s is not built (run make build)" % path)
    return {"trevalon": TREVALON, "make_survey": MAKE_SURVEY}


@pytest.fixture(scope="session")
def surveys(tools, tmp_path_factory):
    """Source folders, each a set of inputs: 'tiles' (6 adjacent LAS tiles of
    one survey), 'lines_las', 'lines_vzk' (5 flightline files each) and
    'lines14' (5 LAS 1.4 flightline files, point type 6)."""
    root = tmp_path_factory.mktemp("surveys")
    made = {}
    for name, ext, fmt in (("lines_las", "las", "1"), ("lines_vzk", "vzk", "1"), ("lines14", "las", "6")):
        folder = root / name
        folder.mkdir()
        run(
            [MAKE_SURVEY, "-o", "line." + ext, "-lines", "5", "-points", "25000", "-format", fmt,
             "-seed", "7", "-split"],
            cwd=folder,
        )
        made[name] = str(folder)
    # Tiles: one survey cut into 3 x 2 boxes, copied through the tool with
    # every class ignored, so nothing is marked.
    folder = root / "tiles"
    folder.mkdir()
    run([MAKE_SURVEY, "-o", "whole.las", "-lines", "6", "-points", "36000", "-seed", "3"], cwd=root)
    k = 0
    for y0, y1 in ((0, 4000451), (4000451, 4100000)):
        for i in range(3):
            x0, x1 = 500100 + 200 * i, 500100 + 200 * (i + 1) if i < 2 else 600000
            k += 1
            run(
                [TREVALON, "-i", str(root / "whole.las"), "-keep_xy", str(x0), str(y0), str(x1),
                 str(y1), "-ignore_class"] + ALL_CLASSES + ["-o", "tile_%d.las" % k],
                cwd=folder,
            )
    made["tiles"] = str(folder)
    return made


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ExternalCluster:
    """A scheduler and two single-threaded worker processes on the loopback
    address, started as on a real cluster. The workers run in a directory
    without this repository, so the task functions cannot be imported there."""

    def __init__(self, home):
        self.port = free_port()
        self.address = "tcp://127.0.0.1:%d" % self.port
        env = dict(os.environ)
        env.pop("PYTHONPATH", None)
        self.logs = []
        self.processes = []
        self._start(home, env, ["distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                                "--port", str(self.port), "--no-dashboard"], "scheduler")
        for n in range(2):
            self._start(home, env, ["distributed.cli.dask_worker", self.address, "--nworkers", "1",
                                    "--nthreads", "1", "--no-dashboard", "--host", "127.0.0.1"],
                        "worker%d" % n)
        self._wait_for_workers(2)

    def _start(self, home, env, args, name):
        log = open(os.path.join(home, name + ".log"), "wb")
        self.logs.append(log)
        self.processes.append(
            subprocess.Popen([sys.executable, "-m"] + args, cwd=home, env=env,
                             stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        )

    def _wait_for_workers(self, n):
        from distributed import Client

        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                with Client(self.address, timeout="5s") as client:
                    client.wait_for_workers(n, timeout=60)
                    return
            except (OSError, TimeoutError):
                time.sleep(0.5)
        raise AssertionError("the separately started cluster did not come up")

    def stop(self):
        for p in reversed(self.processes):
            p.terminate()
        for p in reversed(self.processes):
            try:
                p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        for log in self.logs:
            log.close()


@pytest.fixture(scope="session")
def external_cluster(tmp_path_factory):
    home = tmp_path_factory.mktemp("cluster_home")
    cluster = ExternalCluster(str(home))
    yield cluster
    cluster.stop()


@pytest.fixture(params=["local", "external"])
def cluster_args(request):
    """The driver's cluster option: its own local cluster of 2 workers, or
    the separately started one."""
    if request.param == "local":
        return ["--local-workers", "2"]
    return ["--scheduler", request.getfixturevalue("external_cluster").address]


def copy_inputs(source, target):
    os.makedirs(target, exist_ok=True)
    for name in sorted(os.listdir(source)):
        shutil.copyfile(os.path.join(source, name), os.path.join(target, name))


def tree(folder):
    """Every file under folder by relative name, with its bytes."""
    out = {}
    for base, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, folder)] = f.read()
    return out
