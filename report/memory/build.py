"""Reads one program into its model: its functions and frames from the compiler's optimization
record, GCC's frame sizes and the debug information (program.py), its run from gdb and the
allocation log (run.py), joined (join.py), with the events that follow from it (derive.py)."""

import json
import os
import re
import sys
import time

from . import derive, join, program, run
from .errors import ReportError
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
    not_compiled = windows(options, functions, project, source_dirs, cache_dir)
    stages.done("the same functions compiled for 64-bit Windows")
    recorded = run.record(options.program, project, source_dirs,
                          [function["linkage"] for function in functions],
                          options.allocation_log, gdb=options.gdb,
                          step_limit=options.step_limit, time_limit=options.time_limit,
                          stop_at=options.stop_at, stdin=options.stdin)
    stages.done("run (gdb, the allocation log)", f", {len(recorded.steps)} steps")
    joined = join.run_of(recorded, functions, sources.Sources(project, source_dirs),
                         options.step_limit, options.time_limit)
    stages.done("join")
    joined = derive.derive(joined)
    stages.done("events")
    compiler, compiled_with = compiled_as(options, project, source_dirs)
    return {
        "version": 2,
        "program": {
            "name": options.name,
            "executable": os.path.basename(options.program),
            "compiler": compiler,
            "inlining": "-fno-inline" not in compiled_with.split() if compiled_with else
            options.inlining == "on",
            "options": compiled_with,
            "source_dirs": source_dirs,
            "windows_not_compiled": not_compiled,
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


def windows(options, functions, project, source_dirs, cache_dir):
    """Each function's Windows x64 frame (its "windows"), from the program's own sources
    compiled again for that target with the flags the build gave them; what did not compile
    there, {file: sentence}."""
    for function in functions:
        function["windows"] = None
    if not options.compile_commands:
        return {}
    from .read import windows_frames

    try:
        with open(options.compile_commands, encoding="utf-8") as kept:
            entries = json.load(kept)
    except (OSError, ValueError) as error:
        raise ReportError(f"{options.compile_commands}: not a compilation database "
                          f"({error})") from None
    folders = [os.path.join(project, folder) for folder in source_dirs]
    own = [entry for entry in entries if isinstance(entry, dict) and any(
        os.path.realpath(os.path.join(entry.get("directory", ""), entry.get("file", "")))
        .startswith(os.path.realpath(folder) + os.sep) for folder in folders)]
    found = windows_frames.read(own, project, source_dirs,
                                os.path.join(cache_dir, "windows"))
    for function in functions:
        function["windows"] = windows_frames.frame_of(function, found["frames"])
    return found["not_compiled"]


# The options that decide where values live, as the objects' debug information records them.
TELLING = re.compile(r"(?<!\S)(-O\S*|-fno-inline\S*|-finline\S*|-f(?:no-)?omit-frame-pointer"
                     r"|-fstack-protector\S*|-std=\S+)")


def compiled_as(options, project, source_dirs):
    """The compiler and the options the program's own objects were really compiled with, read
    from their debug information (DW_AT_producer, whose options -grecord-command-line keeps); the
    build's own word only where the objects record no options."""
    from .read import dwarf

    found = dwarf.producers(options.program, project, source_dirs)
    version = next((match for text in found
                    for match in re.findall(r"clang version (\d+\.\d+\.\d+)", text)), None)
    compiler = f"Clang {version}" if version else options.compiler
    flags = []
    for text in found:
        for flag in TELLING.findall(text):
            if flag not in flags:
                flags.append(flag)
    return compiler, " ".join(flags) if flags else options.options
