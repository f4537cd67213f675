#!/usr/bin/env python3
"""Runs one trevalon command line as tasks on a Dask cluster.

    python3 cluster/trevalon_dask.py (--scheduler tcp://HOST:PORT | --local-workers N)
        [--trevalon PATH] [--work-dir DIR] [--keep-work] [--retries N] [--fan-in N]
        -- <a trevalon command line>

The tool itself says what the run is (`-stage_plan`); every task is the
user's command line with one stage option appended, run by a worker through
the shared file system, so the outputs are the ones a run on one machine
writes.
"""

import os
import sys
import threading

USAGE = (
    "usage: trevalon_dask.py (--scheduler tcp://HOST:PORT | --local-workers N)\n"
    "                        [--trevalon PATH] [--work-dir DIR] [--keep-work]\n"
    "                        [--retries N] [--fan-in N] -- <trevalon command line>\n"
)

HELP = USAGE + """
Runs one trevalon command line as tasks on a Dask cluster: the outputs are
the ones a run on one machine writes. Every worker must see the inputs, the
outputs and the trevalon program under the same paths (a shared file system).

options:
  --scheduler tcp://HOST:PORT  use the running Dask scheduler at this address
  --local-workers N            start N workers on this machine instead
  --trevalon PATH              the trevalon program (default: trevalon on the
                               PATH, else build/tool/trevalon beside this script)
  --work-dir DIR               where the tasks' intermediate files go (default:
                               a new directory beside the first output); it
                               must be on the shared file system
  --keep-work                  keep the intermediate files after the run
  --retries N                  run a task again up to N times when a worker is
                               lost or the task fails (default 2)
  --fan-in N                   combine at most N rasters in one task (default 8)
  -h, --help                   print this help and exit

examples:
  python3 cluster/trevalon_dask.py --local-workers 2 -- trevalon -i tiles/*.las -odir marked -olas
  python3 cluster/trevalon_dask.py --scheduler tcp://headnode:8786 -- \\
      trevalon -i /shared/lines/*.las -faf -odir /shared/marked -report /shared/run.json

a cluster of your own (Debian's Dask is for /usr/bin/python3; give the
scheduler the address the workers reach it by, not 0.0.0.0 on an open network):
  /usr/bin/python3 -m distributed.cli.dask_scheduler --host headnode --port 8786
  /usr/bin/python3 -m distributed.cli.dask_worker tcp://headnode:8786 --nworkers 8 --nthreads 1
"""

# Pythons that may carry the Dask packages when the one we were started
# with does not (the distribution installs them for its own Python).
PYTHON_CANDIDATES = ("/usr/bin/python3", "/usr/local/bin/python3")
# The prefixes of the Pythons a re-execution came from.
REEXEC_TRIED = "TREVALON_DASK_TRIED"


# Notes about lost workers and retried tasks come from the cluster's
# thread; one line must not cut into another.
PRINTING = threading.Lock()


def error(text):
    with PRINTING:
        sys.stderr.write("ERROR: " + text + "\n")
        sys.stderr.flush()


def note(text):
    with PRINTING:
        sys.stderr.write("trevalon_dask: " + text + "\n")
        sys.stderr.flush()


def ensure_distributed(argv):
    """Returns True when `distributed` imports here; otherwise re-executes
    the script with a Python that has it, or prints why it cannot."""
    try:
        import distributed  # noqa: F401

        return True
    except ImportError:
        pass
    import subprocess

    # A Python is known by its prefix, not by its program: a virtual
    # environment runs the distribution's program under a prefix of its own.
    # Prefixes already tried travel with the re-execution, so that a Python
    # whose Dask is found but does not import cannot start the loop again.
    tried = [p for p in os.environ.get(REEXEC_TRIED, "").split(os.pathsep) if p]
    tried.append(os.path.realpath(sys.prefix))
    for python in PYTHON_CANDIDATES:
        if not os.access(python, os.X_OK):
            continue
        # Finding the module is enough, and costs no import of it.
        probe = subprocess.run(
            [python, "-c", "import importlib.util, os, sys; "
             "print(os.path.realpath(sys.prefix)); "
             "sys.exit(importlib.util.find_spec('distributed') is None)"],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
        )
        prefix = probe.stdout.decode("utf-8", "replace").strip()
        if probe.returncode == 0 and prefix not in tried:
            os.environ[REEXEC_TRIED] = os.pathsep.join(tried)
            os.execv(python, [python, os.path.abspath(__file__)] + argv)
    error(
        "the Python module 'distributed' (Dask) is not installed for %s; install "
        "python3-distributed or start the driver with a Python that has it"
        % (sys.executable or "python3")
    )
    return False


# ---------------------------------------------------------------------------
# What runs on the workers. These functions travel by value (workers need not
# have this file), so they import what they use and touch no module globals.


def run_stage(exe, argv0, args, cwd, label, deps=None):
    """Runs one trevalon command; raises on failure so that the engine
    retries it. `deps` only orders the task after the tasks it needs."""
    import socket
    import subprocess
    import time

    del deps
    start = time.monotonic()
    try:
        done = subprocess.run(
            [argv0] + list(args),
            executable=exe,
            cwd=cwd,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
    except OSError as e:
        raise RuntimeError("%s: could not start '%s': %s" % (label, exe, e))
    out = {
        "label": label,
        "code": done.returncode,
        "stdout": done.stdout.decode("utf-8", "replace"),
        "stderr": done.stderr.decode("utf-8", "replace"),
        "host": socket.gethostname(),
        "seconds": time.monotonic() - start,
    }
    if done.returncode != 0:
        # Told to the driver now: the engine may run the task again, and
        # the failure below reaches the driver only when it does not.
        try:
            from distributed import get_worker

            get_worker().log_event(
                "trevalon-task-failed",
                {"label": label, "code": done.returncode, "host": out["host"]},
            )
        except Exception:
            pass  # not on a worker (called directly)
        # The messages go with the failure, so the driver can print them
        # when no retry is left.
        raise RuntimeError(
            "%s: exit code %d on %s\n%s" % (label, done.returncode, out["host"], out["stderr"])
        )
    return out


def check_worker(exe, cwd, files, tokens, workers=None, dask_worker=None):
    """What one worker sees of the run's files: a list of problems, empty
    when it sees everything as the driver does. With `workers` (the
    addresses of all), each worker checks its share of the inputs, so a
    large run does not stat every input on every machine."""
    import os
    import shutil

    if workers and dask_worker is not None and dask_worker.address in workers:
        files = files[workers.index(dask_worker.address) :: len(workers)] or files[:1]

    problems = []
    if os.sep in exe:
        path = exe if os.path.isabs(exe) else os.path.join(cwd, exe)
    else:
        path = shutil.which(exe) or exe
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        problems.append("the program '%s' is not executable here" % path)
    if not os.path.isdir(cwd):
        problems.append("the directory '%s' does not exist here" % cwd)
        return problems
    for name, size in files:
        full = os.path.join(cwd, name)
        try:
            seen = os.stat(full).st_size
        except OSError:
            problems.append("the input '%s' does not exist here" % name)
            continue
        if seen != size:
            problems.append(
                "the input '%s' has %d bytes here, %d on the driver's machine" % (name, seen, size)
            )
    for directory, token, text in tokens:
        try:
            with open(os.path.join(directory, token), encoding="utf-8") as f:
                ok = f.read() == text
        except OSError:
            ok = False
        if not ok:
            problems.append("the directory '%s' is not the driver's shared one" % directory)
    return problems


# ---------------------------------------------------------------------------
# The driver.


class Usage(Exception):
    pass


def parse_arguments(argv):
    if any(a in ("-h", "--help") for a in argv[: argv.index("--") if "--" in argv else None]):
        raise Usage("")
    if "--" not in argv:
        raise Usage("no trevalon command line after '--'")
    split = argv.index("--")
    own, command = argv[:split], argv[split + 1 :]
    settings = {
        "scheduler": None,
        "local_workers": None,
        "trevalon": None,
        "work_dir": None,
        "keep_work": False,
        "retries": 2,
        "fan_in": 8,
    }
    valued = {
        "--scheduler": "scheduler",
        "--local-workers": "local_workers",
        "--trevalon": "trevalon",
        "--work-dir": "work_dir",
        "--retries": "retries",
        "--fan-in": "fan_in",
    }
    i = 0
    while i < len(own):
        a = own[i]
        if a in ("-h", "--help"):
            raise Usage("")
        if a == "--keep-work":
            settings["keep_work"] = True
        elif a in valued:
            if i + 1 >= len(own):
                raise Usage("'%s' needs a value" % a)
            settings[valued[a]] = own[i + 1]
            i += 1
        else:
            raise Usage("cannot understand argument '%s'" % a)
        i += 1
    for key, least in (("local_workers", 1), ("retries", 0), ("fan_in", 2)):
        value = settings[key]
        if value is None:
            continue
        try:
            settings[key] = int(value)
        except ValueError:
            raise Usage("'--%s' needs a whole number, not '%s'" % (key.replace("_", "-"), value))
        if settings[key] < least:
            raise Usage("'--%s' needs at least %d" % (key.replace("_", "-"), least))
    if (settings["scheduler"] is None) == (settings["local_workers"] is None):
        raise Usage("give either '--scheduler ADDRESS' or '--local-workers N'")
    if not command:
        raise Usage("the trevalon command line after '--' is empty")
    return settings, command


def find_trevalon(given):
    """The program and the argv[0] it is started with. argv[0] stays as the
    user wrote it: layers files record the command line with it."""
    import shutil

    if given is None:
        if shutil.which("trevalon"):
            return shutil.which("trevalon"), "trevalon"
        # Installed as trevalon-dask, the tool sits in the same folder.
        here = os.path.join(os.path.dirname(os.path.realpath(__file__)), "trevalon")
        if os.path.isfile(here) and os.access(here, os.X_OK):
            return here, here
        beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "tool")
        given = os.path.join(os.path.normpath(beside), "trevalon")
    if os.sep in given:
        exe = os.path.abspath(given)
    else:
        exe = shutil.which(given)
        if exe is None:
            return None, given
    if not (os.path.isfile(exe) and os.access(exe, os.X_OK)):
        return None, given
    return exe, given


def option_is(arg, name):
    return arg == "-" + name


def recorded_line(argv0, command):
    """The text a one-machine run stores in the layers it writes: its whole
    command line. Tasks whose inputs were fixed to a list get it handed over,
    so that their layers files carry the user's line, not the task's."""
    if not any(a.startswith("-otrl") for a in command):
        return []
    return ["-otrl_command_line", " ".join([argv0] + command)]


WILDCARD = set("*?[")


def lof_name(line):
    """The file name in one line of a list of files: the line, or what
    follows "ID," or "ID,count,min_x,min_y,max_x,max_y,"."""
    import re

    m = re.match(r"\s*\d+,\s*[-+]?\d+,(?:[^,]*,){4}\s*(.*)$", line)
    if m is None:
        m = re.match(r"\s*\d+,\s*(.*)$", line)
    return (m.group(1) if m else line).rstrip("\r\n")


def input_groups(command):
    """The positions of the input options in the command line: `-i` with
    its names (up to the next option) and `-lof` with its list."""
    groups = []
    i = 0
    while i < len(command):
        if option_is(command[i], "i"):
            j = i + 1
            while j < len(command) and not command[j].startswith("-"):
                j += 1
            groups.append((i, j, "i"))
            i = j
            continue
        if option_is(command[i], "lof") and i + 1 < len(command):
            groups.append((i, i + 2, "lof"))
            i += 2
            continue
        i += 1
    return groups


def written_files(plan, cwd):
    """Every file the run may create, by absolute name: outputs, their
    temporary names and images, the report, raster spill files."""
    temp = ".4242.tmp"  # an output's temporary name is "<name>.<pid>.tmp"
    names = [os.path.join(cwd, "taemp4242.1.tmp")]
    for name in plan["outputs"] + ([plan["report"]] if plan.get("report") else []):
        if name:
            names += [name, name + temp]
            stem = os.path.splitext(name)[0]
            if plan.get("image"):
                names += [stem + "_overlap.png", stem + "_overlap.pgw"]
            if plan.get("swath_separation"):
                for kind in ("dz", "count", "ssi"):
                    names += [stem + "_%s.tif" % kind, stem + "_%s.tif%s" % (kind, temp)]
    return [os.path.normpath(os.path.join(cwd, n)) for n in names]


def matches_written(pattern, written, cwd):
    import fnmatch

    directory, base = os.path.split(pattern)
    if WILDCARD & set(directory):
        return True  # too wide to say: assume it does
    directory = os.path.normpath(os.path.join(cwd, directory))
    return any(
        os.path.dirname(w) == directory and fnmatch.fnmatchcase(os.path.basename(w), base)
        for w in written
    )


def frozen_inputs(command, plan, cwd, work):
    """The command line with the inputs fixed to the plan's list when the
    input options could name other files while the run goes on.

    Every task expands the input options again: a wildcard that matches what
    the run writes (outputs beside their inputs, say) would then give input K
    another file in a task started after others had written theirs. Then the
    input options become one list of files naming exactly the plan's inputs
    (a line of the user's own list keeps its ID and bounding box)."""
    written = written_files(plan, cwd)
    groups = input_groups(command)
    annotated = {}
    wild = False

    def check(name):
        nonlocal wild
        if WILDCARD & set(name) and not os.path.isfile(os.path.join(cwd, name)):
            wild = wild or matches_written(name, written, cwd)

    for start, end, kind in groups:
        if kind == "i":
            for name in command[start + 1 : end]:
                check(name)
            continue
        try:
            with open(
                os.path.join(cwd, command[start + 1]), encoding="utf-8", errors="surrogateescape"
            ) as f:
                for line in f:
                    line = line.rstrip("\r\n")
                    name = lof_name(line)
                    check(name)
                    annotated.setdefault(name, line)
        except OSError:
            return command  # the tool read it for the plan; what changed is for the tool to say
    if not wild:
        return command
    listing = os.path.join(work, "inputs.lof")
    with open(listing, "w", encoding="utf-8", errors="surrogateescape") as f:
        for name in plan["inputs"]:
            f.write(annotated.get(name, name) + "\n")
    out = []
    i = 0
    for start, end, _ in groups:
        out += command[i:start]
        i = end
    out += command[i:] + ["-lof", listing]
    return out


def ask_plan(exe, argv0, command, again=False):
    """The run's plan from the tool. `again`: asked a second time for the
    same run, whose warnings were shown the first time."""
    import json
    import subprocess

    try:
        done = subprocess.run(
            [argv0] + command + ["-stage_plan"],
            executable=exe,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
    except OSError as e:
        error("could not start '%s': %s" % (exe, e))
        return None
    if not again or done.returncode != 0:
        sys.stderr.write(done.stderr.decode("utf-8", "replace"))
    if done.returncode != 0:
        if b"ERROR" not in done.stderr:
            error("'%s -stage_plan' ended with exit code %d" % (argv0, done.returncode))
        return None
    try:
        plan = json.loads(done.stdout.decode("utf-8"))
    except ValueError:
        error("'%s -stage_plan' did not print a plan" % argv0)
        return None
    if not isinstance(plan, dict) or plan.get("version") != 1:
        error("'%s -stage_plan' printed a plan of an unknown version" % argv0)
        return None
    inputs, outputs = plan.get("inputs"), plan.get("outputs")
    if (
        plan.get("mode") not in ("per_input", "files_are_flightlines", "merged")
        or not isinstance(inputs, list)
        or not isinstance(outputs, list)
        or len(inputs) != len(outputs)
        or not all(isinstance(x, str) for x in inputs + outputs)
    ):
        error("'%s -stage_plan' printed a plan the driver cannot read" % argv0)
        return None
    return plan


def make_work_dir(settings, plan, cwd):
    import tempfile

    if settings["work_dir"]:
        base = os.path.abspath(settings["work_dir"])
        try:
            os.makedirs(base, exist_ok=True)
        except OSError as e:
            error("cannot make the work directory '%s': %s" % (base, e.strerror))
            return None
        parent, prefix = base, ".trevalon_work_"
    else:
        firsts = [o for o in plan["outputs"] if o]
        parent = os.path.dirname(os.path.join(cwd, firsts[0])) if firsts else cwd
        prefix = ".trevalon_work_"
    try:
        return tempfile.mkdtemp(prefix=prefix, dir=parent)
    except OSError as e:
        error("cannot make a work directory in '%s': %s" % (parent, e.strerror))
        return None


def visible_tokens(plan, cwd, work):
    """Writes a token file into every directory the workers must share with
    the driver: the work directory and where outputs and the report go."""
    import uuid

    directories = {work}
    for name in plan["outputs"] + ([plan["report"]] if plan.get("report") else []):
        if name:
            directories.add(os.path.dirname(os.path.join(cwd, name)) or cwd)
    tokens = []
    for directory in sorted(directories):
        token = ".trevalon_check_" + uuid.uuid4().hex
        text = uuid.uuid4().hex
        try:
            with open(os.path.join(directory, token), "w", encoding="utf-8") as f:
                f.write(text)
        except OSError as e:
            for d, t, _ in tokens:
                remove_quietly(os.path.join(d, t))
            error("cannot write into the directory '%s': %s" % (directory, e.strerror))
            return None
        tokens.append((directory, token, text))
    return tokens


def remove_quietly(path):
    try:
        os.remove(path)
    except OSError:
        pass


def check_workers(client, exe, cwd, plan, tokens):
    files = []
    for name in plan["inputs"]:
        try:
            files.append((name, os.stat(os.path.join(cwd, name)).st_size))
        except OSError:
            pass  # the tool says what is wrong with it when it opens it
    # Up to this many inputs every worker checks all of them.
    workers = None
    if len(files) > 1000:
        workers = sorted(client.scheduler_info()["workers"])
    try:
        seen = client.run(check_worker, exe, cwd, files, tokens, workers)
    except Exception as e:  # a worker that cannot run the check cannot run tasks
        error("could not check what the workers see: %s" % e)
        return False
    ok = True
    for worker in sorted(seen):
        for problem in seen[worker]:
            error("worker %s: %s" % (worker, problem))
            ok = False
    return ok


def write_order(inputs, outputs, buffered, cwd):
    """For every input, the earlier inputs whose tasks must end before its
    own starts. A one-machine run handles the inputs in order, so when one
    input's output is a file another reads or writes (two inputs of the same
    name going to one -odir, an output that is a later input), the later
    task must see what the earlier one left, as it would there."""

    def path(name):
        return os.path.normpath(os.path.join(cwd, name))

    if buffered and {path(o) for o in outputs if o} & {path(i) for i in inputs}:
        # Every task reads every input as a neighbour and one of them is
        # written: only the one-machine order gives the same result.
        return [[k - 1] if k else [] for k in range(len(inputs))]
    last_writer = {}
    readers = {}  # readers of a file since its last writer
    order = []
    for k, (i, o) in enumerate(zip(inputs, outputs)):
        reads = [path(i)]
        writes = [path(o)] if o else []
        after = set()
        for f in reads:
            if f in last_writer:
                after.add(last_writer[f])
        for f in writes:
            if f in last_writer:
                after.add(last_writer[f])
            after.update(readers.get(f, ()))
        for f in reads:
            readers.setdefault(f, set()).add(k)
        for f in writes:
            last_writer[f] = k
            readers[f] = set()
        after.discard(k)
        order.append(sorted(after))
    return order


class Run:
    """The tasks of one run and what became of them."""

    def __init__(self, client, settings, exe, argv0, command, task_command, plan, cwd, work):
        self.client = client
        self.settings = settings
        self.exe = exe
        self.argv0 = argv0
        self.plan = plan
        self.cwd = cwd
        self.work = work
        self.report = plan.get("report")
        self.base = list(task_command)
        if task_command is not command:
            self.base += recorded_line(argv0, command)
        self.ext = ".trs"
        self.parts = []
        # Known before the first task ends: every mode submits its tasks
        # before it waits for one, and the report's task is counted here.
        self.total = 1 if self.report and plan["mode"] != "merged" else 0
        self.done = 0
        self.failed_inputs = []
        self.labels = {}  # task key -> label, for the notes on retries
        self.failures = {}  # label -> failed attempts seen
        self.closing = False

    def watch(self):
        """Says when a worker is lost or a task fails and runs again: the
        engine does both without a word."""
        self.client.subscribe_topic("all", self.on_cluster_event)
        self.client.subscribe_topic("trevalon-task-failed", self.on_task_failed)

    def unwatch(self):
        """Workers leaving from now on are the cluster closing."""
        self.closing = True
        for topic in ("all", "trevalon-task-failed"):
            try:
                self.client.unsubscribe_topic(topic)
            except Exception:
                pass  # a scheduler already gone has no subscriptions to end

    def on_cluster_event(self, event):
        msg = event[1] if isinstance(event, tuple) and len(event) == 2 else event
        if self.closing or not isinstance(msg, dict) or msg.get("action") != "remove-worker":
            return
        tasks = sorted(self.labels.get(k, str(k)) for k in msg.get("processing-tasks") or ())
        note(
            "worker %s was lost%s"
            % (msg.get("worker", "?"), "; running again elsewhere: " + ", ".join(tasks) if tasks else "")
        )

    def on_task_failed(self, event):
        msg = event[1] if isinstance(event, tuple) and len(event) == 2 else event
        if self.closing or not isinstance(msg, dict):
            return
        label = msg.get("label", "?")
        self.failures[label] = self.failures.get(label, 0) + 1
        failed, retries = self.failures[label], self.settings["retries"]
        if failed <= retries:
            note(
                "task '%s' failed on %s with exit code %s; running it again (retry %d of %d)"
                % (label, msg.get("host", "?"), msg.get("code", "?"), failed, retries)
            )

    def task_args(self, label, stage, part):
        args = list(self.base) + stage
        if self.report:
            part = os.path.join(self.work, "part_%s.json" % (part or label.replace(" ", "_")))
            self.parts.append(part)
            args += ["-stage_part", part]
        self.total += 1
        return args

    def key(self, label):
        key = "%s-%s" % (label.replace(" ", "-"), os.urandom(6).hex())
        self.labels[key] = label
        return key

    def submit(self, label, stage, part=None, deps=None):
        args = self.task_args(label, stage, part)
        return self.client.submit(
            run_stage,
            self.exe,
            self.argv0,
            args,
            self.cwd,
            label,
            deps,
            retries=self.settings["retries"],
            pure=False,
            key=self.key(label),
        )

    def submit_many(self, items):
        """Tasks (label, stage, part, deps) in one message: submitting a
        hundred thousand one by one would take the scheduler a minute."""
        if not items:
            return []
        n = len(items)
        return self.client.map(
            run_stage,
            [self.exe] * n,
            [self.argv0] * n,
            [self.task_args(label, stage, part) for label, stage, part, _ in items],
            [self.cwd] * n,
            [label for label, _, _, _ in items],
            [deps for _, _, _, deps in items],
            retries=self.settings["retries"],
            pure=False,
            key=[self.key(label) for label, _, _, _ in items],
        )

    def submit_in_order(self, items, order):
        """Tasks whose order matters wait for the earlier ones they name;
        the others go in one batch."""
        futures = [None] * len(items)
        free = [k for k in range(len(items)) if not order[k]]
        for k, f in zip(free, self.submit_many([items[k] for k in free])):
            futures[k] = f
        for k, after in enumerate(order):
            if after:
                label, stage, part, deps = items[k]
                deps = (deps or []) + [futures[j] for j in after]
                futures[k] = self.submit(label, stage, part, deps)
        return futures

    def order(self):
        # The second passes of files as flightlines read only their own input.
        buffered = bool(self.plan.get("buffered")) and self.plan["mode"] == "per_input"
        return write_order(self.plan["inputs"], self.plan["outputs"], buffered, self.cwd)

    def progress(self):
        self.done += 1
        note("%d/%d tasks done" % (self.done, self.total))

    def input_name(self, k):
        return self.plan["inputs"][k]

    def planned(self, k):
        """The output the plan names for input K, handed to its task so
        that no task names an output again."""
        output = self.plan["outputs"][k]
        return ["-planned_output", output] if output else []

    def outcome(self, k, ok, messages, why=None):
        name = self.input_name(k)
        if messages:
            sys.stderr.write(messages if messages.endswith("\n") else messages + "\n")
        if ok:
            output = self.plan["outputs"][k]
            note(
                "input %d/%d '%s' done%s"
                % (k + 1, len(self.plan["inputs"]), name, " -> '%s'" % output if output else "")
            )
        else:
            self.failed_inputs.append(name)
            error("input '%s' failed%s" % (name, ": " + why if why else ""))
        sys.stderr.flush()

    def wait(self, future):
        """The task's result, or None and why it failed."""
        result, failure = settle(future)
        return result, None if result is not None else failure_reason(failure)

    # -- modes --------------------------------------------------------------

    def per_input(self):
        from distributed import as_completed

        items = [
            ("input %d" % k, ["-stage_input", str(k)] + self.planned(k), "input_%d" % k, None)
            for k in range(len(self.plan["inputs"]))
        ]
        futures = {f: k for k, f in enumerate(self.submit_in_order(items, self.order()))}
        for f in as_completed(list(futures)):
            k = futures.pop(f)  # no longer held: a worker dying now costs no rerun
            self.progress()
            result, failure = settle(f)
            if result is not None:
                self.outcome(k, True, result["stderr"])
            elif failure_label(failure) not in (None, "input %d" % k):
                # It never ran: an input it had to wait for failed.
                j = int(failure_label(failure).split()[-1])
                self.outcome(k, False, "", "it follows '%s', which failed" % self.input_name(j))
            else:
                self.outcome(k, False, failure_messages(failure), failure_reason(failure))
        return not self.failed_inputs

    def files_are_flightlines(self):
        from distributed import as_completed

        n = len(self.plan["inputs"])
        rasters = [os.path.join(self.work, "first_%d%s" % (k, self.ext)) for k in range(n)]
        items = [
            ("first pass %d" % k, ["-stage_first_pass", str(k), rasters[k]], None, None)
            for k in range(n)
        ]
        firsts = list(zip(self.submit_many(items), rasters))
        # A tree of decides: each combines up to fan_in rasters, so no task
        # reads more than a few grids and the groups of a level run side by
        # side. One input still gets a decide: the second pass wants the
        # decision file.
        fan_in = self.settings["fan_in"]
        decides = []
        level, depth = firsts, 0
        while len(level) > 1 or depth == 0:
            groups = [level[i : i + fan_in] for i in range(0, len(level), fan_in)]
            up = []
            for j, group in enumerate(groups):
                if len(group) == 1 and len(groups) > 1:
                    up.append(group[0])  # a raster alone goes up as it is
                    continue
                name = "decision" if len(groups) == 1 else "decide_%d_%d" % (depth, j)
                out = os.path.join(self.work, name + self.ext)
                stage = ["-stage_decide", out] + [r for _, r in group]
                f = self.submit("decide %d %d" % (depth, j), stage, deps=[g for g, _ in group])
                decides.append(f)
                up.append((f, out))
            level, depth = up, depth + 1
        root, decision = level[0]
        # The task of the first output draws the swath separation images
        # from the sums every first pass wrote beside its raster.
        first_output = next((o for o in self.plan["outputs"] if o), None)
        swath = []
        if self.plan.get("swath_separation"):
            swath = ["-stage_swath"] + [r + ".ssw" for r in rasters]
        items = [
            (
                "second pass %d" % k,
                ["-stage_second_pass", str(k), decision] + self.planned(k)
                + (swath if first_output and self.plan["outputs"][k] == first_output else []),
                None,
                [root],
            )
            for k in range(n)
        ]
        seconds = self.submit_in_order(items, self.order())

        first_of = {f: k for k, (f, _) in enumerate(firsts)}
        second_of = {f: k for k, f in enumerate(seconds)}
        first_messages = [""] * n
        for f in as_completed([f for f, _ in firsts] + decides + seconds):
            self.progress()
            result, failure = settle(f)
            ok = result is not None
            if f in first_of:
                k = first_of[f]
                if ok:
                    first_messages[k] = result["stderr"]
                    continue
                self.outcome(k, False, failure_messages(failure), failure_reason(failure))
                note("the decision needs the first pass of every input: the run stops")
                self.client.cancel(decides + seconds)
                return False
            if f in second_of:
                k = second_of[f]
                if ok:
                    self.outcome(k, True, first_messages[k] + result["stderr"])
                else:
                    messages = first_messages[k] + failure_messages(failure)
                    self.outcome(k, False, messages, failure_reason(failure))
                continue
            if not ok:
                # A decide fails with the first pass it waited for; name that input.
                lost = [k for (g, _), k in zip(firsts, range(n)) if g.status == "error"]
                if lost:
                    g = firsts[lost[0]][0]
                    self.outcome(lost[0], False, failure_messages(g), failure_reason(g))
                else:
                    sys.stderr.write(failure_messages(failure))
                    error("the decision failed: %s" % failure_reason(failure))
                self.client.cancel(decides + seconds)
                return False
            sys.stderr.write(result["stderr"])
        return not self.failed_inputs

    def merged(self):
        """Merged inputs make one decision and one output: one task running
        the whole command line."""
        args = list(self.base)
        self.total += 1
        f = self.client.submit(
            run_stage,
            self.exe,
            self.argv0,
            args,
            self.cwd,
            "merged run",
            None,
            retries=self.settings["retries"],
            pure=False,
            key=self.key("merged run"),
        )
        result, why = self.wait(f)
        self.progress()
        if result is not None:
            sys.stderr.write(result["stderr"])
            note("merged run of %d inputs done" % len(self.plan["inputs"]))
            return True
        sys.stderr.write(failure_messages(f))
        names = ", ".join("'%s'" % i for i in self.plan["inputs"])
        error("the merged run of %s failed: %s" % (names, why))
        return False

    def merge_report(self):
        parts = [p for p in self.parts if os.path.isfile(p)]
        if not parts:
            error("no task wrote its part of the report '%s'" % self.report)
            return False
        f = self.client.submit(
            run_stage,
            self.exe,
            self.argv0,
            list(self.base) + ["-stage_report", self.report] + parts,
            self.cwd,
            "report",
            None,
            retries=self.settings["retries"],
            pure=False,
            key=self.key("report"),
        )
        result, why = self.wait(f)
        self.progress()
        if result is None:
            sys.stderr.write(failure_messages(f))
            error("could not write the report '%s': %s" % (self.report, why))
            return False
        sys.stderr.write(result["stderr"])
        return True


def settle(future):
    """The task's result and None, or None and its failure, once it is done
    for good. A finished task whose worker died with its result is run
    again: asking for the result waits for that, where its status would
    not say finished."""
    try:
        return future.result(), None
    except Exception as e:
        return None, e
    except BaseException as e:  # a cancelled future's error is no Exception in some versions
        if type(e).__name__ != "CancelledError":
            raise
        return None, e


def failure_of(failure):
    """The exception of a failed future, or the exception itself."""
    if isinstance(failure, BaseException):
        return failure
    try:
        return failure.exception()
    except BaseException as e:  # cancelled futures raise instead of returning it
        if isinstance(e, (KeyboardInterrupt, SystemExit)) or type(e).__name__ == "Stopped":
            raise
        return e


def failure_label(failure):
    """The label of the task whose failure this is: another task's when the
    future failed because a task it waited for did."""
    e = failure_of(failure)
    if type(e).__name__ != "RuntimeError":
        return None
    head = str(e).split("\n", 1)[0]
    return head.split(": ", 1)[0] if ": " in head else None


def failure_reason(failure):
    """One line on why a task failed for good."""
    e = failure_of(failure)
    name = type(e).__name__
    if name == "KilledWorker":
        return "its worker died every time it ran it"
    if name == "CancelledError":
        return "it was cancelled"
    text = str(e).split("\n", 1)[0]
    return text.split(": ", 1)[1] if ": " in text else text


def failure_messages(failure):
    """What the tool printed on the task's last attempt."""
    e = failure_of(failure)
    if type(e).__name__ != "RuntimeError":
        return ""
    text = str(e)
    return text.split("\n", 1)[1] if "\n" in text else ""


def plural(n, word):
    return "%d %s%s" % (n, word, "" if n == 1 else "s")


def start_client(settings):
    import logging

    from distributed import Client, LocalCluster

    # The engine's own chatter would drown the tool's messages.
    for name in ("distributed", "tornado", "bokeh"):
        logging.getLogger(name).setLevel(logging.ERROR)
    if settings["local_workers"] is not None:
        # A task only waits for a trevalon process, so local workers are
        # threads of the driver: they start in a fifth of a second where
        # worker processes take a whole one.
        # No dashboard is shown; its server takes a free port, not 8787,
        # which a scheduler on this machine may hold.
        cluster = LocalCluster(
            n_workers=settings["local_workers"],
            threads_per_worker=1,
            processes=False,
            dashboard_address=":0",
            silence_logs=logging.ERROR,
        )
        return Client(cluster), cluster
    client = Client(settings["scheduler"], timeout="30s")
    client.wait_for_workers(1, timeout=120)
    return client, None


def close_cluster(client, cluster):
    """The run's outcome is known by now: a worker restarting or a scheduler
    gone while closing changes nothing of it."""
    import logging

    for name in ("distributed", "tornado", "asyncio"):
        logging.getLogger(name).setLevel(logging.CRITICAL)
    for thing in (client, cluster):
        if thing is None:
            continue
        try:
            thing.close()
        except Exception:
            pass


def main(argv):
    try:
        settings, command = parse_arguments(argv)
    except Usage as e:
        if str(e):
            error(str(e))
            sys.stderr.write(USAGE)
            return 1
        # Asked for: read or paged on standard output.
        sys.stdout.write(HELP)
        sys.stdout.flush()
        return 0
    # Standard input and output belong to the driver, not to its tasks.
    for arg in command:
        if option_is(arg, "stdin"):
            error("piped input ('-stdin') cannot be spread over a cluster; name the input files")
            return 1
        if option_is(arg, "stdout"):
            error(
                "output to standard output ('-stdout') cannot be spread over a cluster; "
                "name the outputs"
            )
            return 1
    exe, argv0 = find_trevalon(settings["trevalon"])
    if exe is None:
        error("cannot find an executable trevalon at '%s'; give it with '--trevalon PATH'" % argv0)
        return 1
    if not ensure_distributed(argv):
        return 1
    plan = ask_plan(exe, argv0, command)
    if plan is None:
        return 1
    cwd = os.getcwd()
    work = make_work_dir(settings, plan, cwd)
    if work is None:
        return 1
    client = cluster = run = None
    tokens = []
    ok = False
    try:
        task_command = frozen_inputs(command, plan, cwd, work)
        if task_command is not command:
            again = ask_plan(exe, argv0, task_command, again=True)
            if again is None or any(again[k] != plan[k] for k in ("mode", "inputs", "outputs")):
                error("the inputs could not be fixed to a list of files for the tasks")
                return 1
        tokens = visible_tokens(plan, cwd, work)
        if tokens is None:
            return 1
        try:
            client, cluster = start_client(settings)
        except Exception as e:
            error("cannot reach the cluster: %s" % e)
            return 1
        if not check_workers(client, exe, cwd, plan, tokens):
            return 1
        for directory, token, _ in tokens:
            remove_quietly(os.path.join(directory, token))
        tokens = []
        run = Run(client, settings, exe, argv0, command, task_command, plan, cwd, work)
        run.watch()
        workers = len(client.scheduler_info()["workers"])
        note(
            "%s, mode %s, %s"
            % (plural(len(plan["inputs"]), "input"), plan["mode"], plural(workers, "worker"))
        )
        if plan["mode"] == "merged":
            ok = run.merged()
        else:
            ok = run.per_input() if plan["mode"] == "per_input" else run.files_are_flightlines()
            # The report is written also when the run failed, with its errors.
            if run.report and not run.merge_report():
                ok = False
        if run.failed_inputs:
            names = ", ".join("'%s'" % i for i in run.failed_inputs)
            note(
                "%d of %s failed: %s"
                % (len(run.failed_inputs), plural(len(plan["inputs"]), "input"), names)
            )
        return 0 if ok else 1
    finally:
        for directory, token, _ in tokens or []:
            remove_quietly(os.path.join(directory, token))
        if run is not None:
            run.unwatch()
        close_cluster(client, cluster)
        if settings["keep_work"]:
            note("work files kept in '%s'" % work)
        else:
            import shutil

            shutil.rmtree(work, ignore_errors=True)


class Stopped(BaseException):
    """A signal that ends the run; main's clean-up still runs."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def stop(signum, frame):
    raise Stopped(signum)


if __name__ == "__main__":
    import signal

    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(signum) != signal.SIG_IGN:
            signal.signal(signum, stop)
    try:
        sys.exit(main(sys.argv[1:]))
    except Stopped as e:
        # The work files went in main's clean-up; tasks already running on
        # workers end on their own, their outputs atomic.
        error("stopped by signal %d" % e.signum)
        sys.exit(128 + e.signum)
else:
    # Imported (by the tests): the workers cannot import this file, so the
    # task functions go to them by value.
    try:
        import cloudpickle

        cloudpickle.register_pickle_by_value(sys.modules[__name__])
    except (ImportError, AttributeError):
        pass
