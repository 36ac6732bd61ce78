"""Reads one program into its model: its functions and frames from the compiler's optimization
record, GCC's frame sizes and the debug information (program.py), its run from gdb and the
allocation log (run.py), joined (join.py), with the events that follow from it (derive.py)."""

import os
import sys
import time

from . import derive, join, program, run
from .read import sources


class Stages:
    """How long each stage took, printed on standard error when REPORT_TIMINGS is set (the
    benchmark of the edit loop reads it)."""

    def __init__(self):
        self.shown = bool(os.environ.get("REPORT_TIMINGS"))
        self.last = time.monotonic()

    def done(self, stage, detail=""):
        now = time.monotonic()
        if self.shown:
            print(f"stage {stage}: {now - self.last:.3f} s{detail}", file=sys.stderr)
        self.last = now


def model(options):
    stages = Stages()
    project = os.path.realpath(options.project_dir)
    source_dirs = [os.path.relpath(os.path.realpath(d), project) for d in options.source_dir]
    # What each object gave is kept beside the model, so that the next build rereads only the
    # objects that changed.
    cache_dir = os.path.join(os.path.dirname(os.path.abspath(options.out)), "cache")
    functions = program.functions(options.program, options.objects, gcc_reports(options),
                                  project, source_dirs, cache_dir=cache_dir)
    stages.done("functions (optimization record, debug information, GCC's frame sizes)")
    recorded = run.record(options.program, project, source_dirs,
                          [function["linkage"] for function in functions],
                          options.allocation_log, gdb=options.gdb,
                          step_limit=options.step_limit, time_limit=options.time_limit,
                          stop_at=options.stop_at)
    stages.done("run (gdb, the allocation log)", f", {len(recorded.steps)} steps")
    joined = join.run_of(recorded, functions, sources.Sources(project, source_dirs),
                         options.step_limit, options.time_limit)
    stages.done("join")
    joined = derive.derive(joined)
    stages.done("events")
    return {
        "program": {
            "name": options.name,
            "executable": os.path.basename(options.program),
            "compiler": options.compiler,
            "inlining": options.inlining == "on",
            "options": options.options,
            "source_dirs": source_dirs,
        },
        "functions": functions,
        "run": joined,
    }


def gcc_reports(options):
    """GCC's frame sizes for the same objects: the GCC copy of the build lays its objects out as
    this build does, each with its .su beside it (<object less .o>.su)."""
    if not options.gcc_copy:
        return []
    build = os.path.realpath(options.build_dir)
    reports = []
    for path in options.objects:
        relative = os.path.relpath(os.path.realpath(path), build)
        stem, _ = os.path.splitext(os.path.join(options.gcc_copy, relative))
        reports.append(stem + ".su")
    return reports
