"""The program's run, recorded: gdb runs it under the recorder (record/), preloaded with the
allocation log, within a step limit and a time limit; this starts both and reads back the trace
and the log. A run that goes past its time limit is stopped, its program interrupted first so
that the recorder ends the trace itself, then gdb killed if it does not; whatever was recorded
until then is kept."""

import json
import os
import resource
import signal
import subprocess
import tempfile
import time

from .record import allocations
from . import schema
from .errors import ReportError
from .record import trace

LOCALE = ("LC_ALL", "LC_CTYPE", "LANG")
HERE = os.path.dirname(os.path.abspath(__file__))
LAUNCHER = os.path.join(HERE, "record", "gdb_main.py")
STEP_LIMIT = 2000
TIME_LIMIT = 60
GRACE = 15  # seconds gdb has to end the trace once the program is interrupted


class Recording:
    """What one run left: the trace's records, the allocation log's calls, what it printed."""

    def __init__(self, records, calls, dropped, stdout):
        self.records, self.calls, self.dropped, self.stdout = records, calls, dropped, stdout
        self.start = next((r for r in records if r["record"] == "start"), None)
        self.steps = [r for r in records if r["record"] == "step"]
        self.end = next((r for r in records if r["record"] == "end"), None)


def scratch_folder():
    """A folder whose path gdb and the loader take as it is (LD_PRELOAD splits on spaces)."""
    base = tempfile.gettempdir()
    if not all(c.isalnum() or c in "_./+-" for c in base):
        base = "/tmp"
    return tempfile.mkdtemp(prefix="memory-run-", dir=base)


def record(executable, project_dir, source_dirs, functions, preload, gdb="gdb",
           step_limit=STEP_LIMIT, time_limit=TIME_LIMIT, stop_at=(), gdb_options=(), stdin=None):
    """The run of `executable` from main's first line until it ends or a limit stops it, one
    step per line of the code under `source_dirs`, with a breakpoint at each of `functions`
    (linkage names) and at each of `stop_at`; `preload` is the allocation log's library. The
    program reads `stdin` as its standard input, an empty file unless named."""
    if not os.path.isfile(executable):
        raise ReportError(f"{executable}: no such program to run")
    if not os.path.isfile(preload):
        raise ReportError(f"{preload}: the allocation log's library is not built")
    folder = scratch_folder()
    try:
        return _record_in(folder, executable, project_dir, source_dirs, functions, preload, gdb,
                          step_limit, time_limit, stop_at, gdb_options, stdin)
    finally:
        for name in os.listdir(folder):
            os.remove(os.path.join(folder, name))
        os.rmdir(folder)


def _record_in(folder, executable, project_dir, source_dirs, functions, preload, gdb,
               step_limit, time_limit, stop_at, gdb_options, stdin):
    paths = {name: os.path.join(folder, name) for name in
             ("trace", "log", "stdout", "settings", "time_limit_flag")}
    paths["preload"] = os.path.join(folder, "allocation_log.so")
    os.symlink(os.path.abspath(preload), paths["preload"])
    # gdb hands the program this file as its standard streams; it must exist beforehand.
    open(paths["stdout"], "wb").close()
    # Its standard input, through a path of this run's own, which gdb takes as it is.
    paths["stdin"] = os.path.join(folder, "stdin")
    if stdin is None:
        open(paths["stdin"], "wb").close()
    elif not os.path.isfile(stdin):
        raise ReportError(f"{stdin}: no such file to give the program as its standard input")
    else:
        os.symlink(os.path.abspath(stdin), paths["stdin"])
    settings = dict(paths, project_dir=os.path.realpath(project_dir),
                    source_dirs=list(source_dirs), functions=list(functions),
                    stop_at=list(stop_at or []), step_limit=int(step_limit),
                    time_limit=float(time_limit),
                    locale={name: os.environ.get(name) for name in LOCALE})
    with open(paths["settings"], "w", encoding="utf-8") as out:
        json.dump(settings, out)
    # gdb reads the program's text in its own locale's charset: UTF-8, whatever the caller's.
    environment = dict(os.environ, MEMORY_RECORDER_SETTINGS=paths["settings"],
                       PYTHONPATH=os.path.dirname(HERE), PYTHONDONTWRITEBYTECODE="1",
                       LC_ALL="C.UTF-8")
    command = [gdb, "-nx", "-batch", *gdb_options, "-x", LAUNCHER, os.path.abspath(executable)]
    try:
        debugger = subprocess.Popen(command, env=environment, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    start_new_session=True, preexec_fn=no_core_files)
    except OSError as error:
        raise ReportError(f"{gdb}: cannot start the debugger ({error.strerror})") from None
    said = wait(debugger, paths, time_limit)
    try:
        records = trace.read(paths["trace"])
        for record in records:
            schema.check(record, "trace", paths["trace"])
    except (OSError, ValueError) as error:
        last = said.strip().splitlines()[-1] if said.strip() else \
            f"exit status {debugger.returncode}"
        raise ReportError(f"{gdb}: the run was not recorded ({error}): {last}") from None
    calls, dropped = [], 0
    if os.path.exists(paths["log"]):
        log = allocations.Log(paths["log"])
        calls, dropped = log.calls(), log.dropped
    with open(paths["stdout"], "rb") as printed:
        stdout = printed.read().decode("utf-8", errors="replace")
    recording = Recording(records, calls, dropped, stdout)
    if recording.start is None:
        end = recording.end or {}
        raise ReportError(f"{executable}: {end.get('error') or 'the run never reached main'}")
    if (recording.end or {}).get("how") == "error":
        raise ReportError(f"{executable}: {recording.end['error']}")
    if recording.end is None and not os.path.exists(paths["time_limit_flag"]):
        # gdb itself stopped before the recorder could end the trace: say what it said.
        lines = [line for line in said.strip().splitlines() if line.strip()]
        reason = next((line for line in lines if "internal-error" in line or "error" in line),
                      lines[-1] if lines else f"exit status {debugger.returncode}")
        raise ReportError(f"{executable}: {gdb} stopped in the middle of the run, after "
                          f"{len(recording.steps)} steps: {reason.strip()}")
    if recording.end is None:
        # gdb was killed at the time limit before it could end the trace itself.
        recording.end = {"record": "end", "how": "time limit", "steps": len(recording.steps),
                         "status": None, "signal": None, "error": None}
    return recording


def no_core_files():
    """Neither gdb nor the program, should either crash, leaves a core file where it runs."""
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def wait(debugger, paths, time_limit):
    """Waits for gdb within the time limit: then the program is interrupted, so that the
    recorder says so in the trace; then gdb is killed. Returns what gdb said on stderr."""
    deadline = time.monotonic() + time_limit
    try:
        _, said = debugger.communicate(timeout=max(deadline - time.monotonic(), 0) + 1)
        return said.decode("utf-8", errors="replace")
    except subprocess.TimeoutExpired:
        pass
    open(paths["time_limit_flag"], "w").close()
    pid = program_pid(paths["trace"])
    if pid:
        try:
            os.kill(pid, signal.SIGINT)
        except ProcessLookupError:
            pass
    try:
        _, said = debugger.communicate(timeout=GRACE)
    except subprocess.TimeoutExpired:
        os.killpg(debugger.pid, signal.SIGKILL)
        _, said = debugger.communicate()
    return said.decode("utf-8", errors="replace")


def program_pid(trace_path):
    try:
        with open(trace_path, encoding="utf-8") as kept:
            first = json.loads(kept.readline())
        return int(first.get("pid") or 0)
    except (OSError, ValueError):
        return 0
