"""./explain FILE.cpp [MORE.cpp ...]: the report of any C++ program, in one command.

    ./explain [--watch] [--inlining] [--stop-at FUNCTION] [--step-limit N]
              [--time-limit SECONDS] [--raw] [--stdin FILE] [--no-pch] FILE.cpp [MORE.cpp ...]

Prints the table and the key moments, and last the page that steps through the run (its
file:// address, then its path). With --watch it explains the program again on every save and
serves the page on 127.0.0.1, where it shows each new run by itself. Any failure ends in one
sentence (or the compiler's own message) and a non-zero exit status, never a traceback."""

import argparse
import os
import signal
import sys
import time

from . import explaining, layout, printing, processes, tools as toolbox
from .errors import ExplainError
from .memory_tool import Memory

HERE = os.path.dirname(os.path.abspath(__file__))
REPORT = os.path.dirname(HERE)
PROJECT = os.path.dirname(REPORT)
BUILD = os.path.join(PROJECT, "build", "explain")


def parse(arguments):
    parser = argparse.ArgumentParser(
        prog="./explain", description="Compiles C++ files the report's way, runs the program "
        "line by line under gdb and shows where each value lives.")
    parser.add_argument("files", nargs="+", metavar="FILE.cpp",
                        help="the program's sources; the first one names it")
    parser.add_argument("--watch", action="store_true",
                        help="explain it again on every save; the page shows each new run")
    parser.add_argument("--inlining", action="store_true",
                        help="also build it with inlining on (-O2) and say what that changes")
    parser.add_argument("--windows", action="store_true",
                        help="beside each frame, its frame as 64-bit Windows lays it out: the "
                        "sources compiled again with the mingw-w64 cross compiler (some "
                        "seconds more)")
    parser.add_argument("--stop-at", action="append", default=[], metavar="FUNCTION",
                        help="also stop where FUNCTION is entered (the C library's write...)")
    parser.add_argument("--step-limit", type=int, metavar="N",
                        help="stop the run after N steps (the report's default: 2000)")
    parser.add_argument("--time-limit", type=float, metavar="SECONDS",
                        help="stop the run after so many seconds (the report's default: 60)")
    parser.add_argument("--raw", action="store_true",
                        help="the table and the moments with the library's own fields, where "
                        "they show them")
    parser.add_argument("--stdin", metavar="FILE",
                        help="the program's standard input (empty without it)")
    parser.add_argument("--no-pch", action="store_true",
                        help="parse the standard headers afresh on every compile, instead of "
                        "reading those a source opens with precompiled")
    options = parser.parse_args(arguments)
    if options.step_limit is not None and options.step_limit < 1:
        parser.error("--step-limit takes a number of steps, 1 or more")
    if options.time_limit is not None and not options.time_limit > 0:
        parser.error("--time-limit takes a number of seconds above 0")
    return options


def sources_of(files):
    """Each file as a real path, checked to be there and to be a file, each named once."""
    sources = []
    for name in files:
        if not os.path.exists(name):
            raise ExplainError(f"{name}: no such file")
        if os.path.isdir(name):
            raise ExplainError(f"{name}: is a folder, not a C++ source file")
        real = os.path.realpath(name)
        if real in sources:
            raise ExplainError(f"{name}: named twice")
        try:
            with open(real, "rb"):
                pass
        except OSError as error:
            raise ExplainError(f"{name}: cannot be read ({error.strerror})") from None
        sources.append(real)
    return sources


def colour_wanted():
    return sys.stderr.isatty() and not os.environ.get("NO_COLOR") and \
        os.environ.get("TERM") != "dumb"


def request_of(options, sources, memory):
    stdin = None
    if options.stdin is not None:
        if not os.path.isfile(options.stdin):
            raise ExplainError(f"{options.stdin}: no such file to give the program as its "
                               f"standard input")
        if not memory.takes("model", "--stdin"):
            raise ExplainError("the recorder cannot give the program a standard input yet (the "
                               "model command takes no --stdin): run it without --stdin, and it "
                               "reads an empty one")
        stdin = os.path.realpath(options.stdin)
    return explaining.Request(sources, step_limit=options.step_limit,
                              time_limit=options.time_limit, stop_at=options.stop_at,
                              raw=options.raw, stdin=stdin, inlining=options.inlining,
                              colour=colour_wanted(), precompiled=not options.no_pch,
                              windows=options.windows)


def once(explainer, request):
    start = time.monotonic()
    outcome = explainer.explain(request)
    return printing.whole(request, outcome, time.monotonic() - start)


def stop_on_terminate(signum, frame):
    raise KeyboardInterrupt


def main(arguments):
    for stream in (sys.stdout, sys.stderr):
        stream.reconfigure(encoding="utf-8", errors="backslashreplace")
    options = parse(arguments)
    # Ended from outside as by Ctrl-C: what it started is ended with it.
    signal.signal(signal.SIGTERM, stop_on_terminate)
    try:
        sources = sources_of(options.files)
        tools = toolbox.find()
        memory = Memory(tools.python, REPORT, timings=printing.timings_wanted())
        request = request_of(options, sources, memory)
        explainer = explaining.Explainer(tools, memory, BUILD, PROJECT)
        with layout.claim(BUILD, request.name):
            if options.watch:
                from . import watching

                return watching.watch(explainer, request)
            return once(explainer, request)
    except ExplainError as error:
        print(f"explain: {error}", file=sys.stderr)
    except KeyboardInterrupt:
        processes.stop_all()
        print("explain: stopped", file=sys.stderr)
        return 130
    except OSError as error:
        where = f"{error.filename}: " if error.filename else ""
        print(f"explain: {where}{error.strerror or error}", file=sys.stderr)
    except Exception as error:  # noqa: BLE001 - the one place that turns any fault into a sentence
        print(f"explain: failed: {type(error).__name__}: {error}", file=sys.stderr)
    processes.stop_all()
    return 1


sys.exit(main(sys.argv[1:]))
