"""The program's run, step by step: gdb runs the program under gdb_recorder.py, which writes the
run as JSON; this starts it and reads what it wrote."""

import json
import os
import subprocess
import tempfile

from .errors import ReportError

LOCALE = ("LC_ALL", "LC_CTYPE", "LANG")
RECORDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gdb_recorder.py")


def record(executable, project_dir, source_dirs, gdb="gdb", step_limit=2000, stop_at=(),
           timeout=600):
    """The run of `executable` from main's first line until it exits (or `step_limit` steps),
    one step per line of the code under `source_dirs` (relative to `project_dir`), with every
    block the allocator handed out; a step too on entering each function named in `stop_at`.
    Returns the run as the model's Run (events still empty: events.derive fills them).
    A run that takes longer than `timeout` seconds (a program waiting for input that never
    comes, say) is stopped and reported."""
    if not os.path.isfile(executable):
        raise ReportError(f"{executable}: no such program to run")
    with tempfile.TemporaryDirectory(prefix="memory-run-") as folder:
        output = os.path.join(folder, "run.json")
        stdout = os.path.join(folder, "stdout")
        # gdb hands the program this file as its standard output; it must exist beforehand.
        open(stdout, "wb").close()
        settings = {"project_dir": os.path.realpath(project_dir),
                    "source_dirs": list(source_dirs), "step_limit": int(step_limit),
                    "stop_at": list(stop_at or []), "output": output, "stdout": stdout,
                    "locale": {name: os.environ.get(name) for name in LOCALE}}
        # gdb reads the program's text in its own locale's charset: UTF-8, whatever the caller's.
        environment = dict(os.environ, MEMORY_RECORDER=json.dumps(settings), LC_ALL="C.UTF-8")
        command = [gdb, "-nx", "-batch", "-x", RECORDER, os.path.abspath(executable)]
        try:
            finished = subprocess.run(command, env=environment, stdin=subprocess.DEVNULL,
                                      capture_output=True, check=False, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise ReportError(f"{executable}: the run under gdb took longer than {timeout} "
                              f"seconds and was stopped") from None
        except OSError as error:
            raise ReportError(f"{gdb}: cannot start the debugger ({error.strerror})") from None
        recorded = read_recording(output, executable, gdb, finished)
        with open(stdout, "rb") as printed:
            recorded["stdout"] = printed.read().decode("utf-8", errors="replace")
    return recorded


def read_recording(output, executable, gdb, finished):
    try:
        with open(output, encoding="utf-8") as written:
            recorded = json.load(written)
    except (OSError, ValueError, UnicodeDecodeError):
        said = finished.stderr.decode("utf-8", errors="replace").strip().splitlines()
        last = said[-1] if said else f"exit status {finished.returncode}"
        raise ReportError(f"{gdb}: the run was not recorded: {last}") from None
    if "error" in recorded:
        raise ReportError(f"{executable}: {recorded['error']}")
    return recorded
