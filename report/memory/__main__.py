"""The report's one entry point: reads a program into its model, and draws the model's views.

    python3 -m memory model    --name N --program EXE --project-dir DIR --source-dir DIR...
                               --objects OBJ... [--gcc-copy DIR --build-dir DIR] --compiler TEXT
                               --inlining on|off --options TEXT --allocation-log LIBRARY
                               [--gdb PATH] [--step-limit N] [--time-limit SECONDS] [--stdin FILE]
                               [--stop-at FUNCTION...] --out MODEL.json
    python3 -m memory table    --model MODEL.json [--out FILE]
    python3 -m memory compare  --before A.json --after B.json --title TEXT [--check]
    python3 -m memory moments  --model MODEL.json --out DIR [--dot PATH] [--masked] [--raw]
    python3 -m memory page     --model MODEL.json --project-dir DIR --out PAGE.html
                               [--beside BEFORE.json [--beside-project-dir DIR] [--title TEXT]]
    python3 -m memory copies   --model MODEL.json --shipped JSON --docs DIR --readme README.md
                               [--dot PATH] [--refresh]

Any failure ends in one sentence on standard error and exit status 1, never a traceback. Text
is UTF-8 whatever the locale.
"""

import argparse
import os
import sys

from .errors import ReportError


def parse(arguments):
    parser = argparse.ArgumentParser(prog="python3 -m memory")
    commands = parser.add_subparsers(dest="command", required=True)

    model = commands.add_parser("model", help="read a program into its model")
    model.add_argument("--name", required=True)
    model.add_argument("--program", required=True)
    model.add_argument("--project-dir", required=True)
    model.add_argument("--source-dir", nargs="+", required=True)
    model.add_argument("--objects", nargs="+", required=True)
    model.add_argument("--gcc-copy", help="the build folder of GCC's copy of this build")
    model.add_argument("--build-dir", help="this build's folder, which the GCC copy mirrors")
    model.add_argument("--compiler", required=True)
    model.add_argument("--inlining", choices=("on", "off"), required=True)
    model.add_argument("--options", required=True)
    model.add_argument("--gdb", default="gdb")
    model.add_argument("--compile-commands",
                       help="the build's compile_commands.json: the program's own sources are "
                            "compiled again from it for 64-bit Windows, for that frame beside")
    model.add_argument("--allocation-log", required=True,
                       help="the allocation log's library, preloaded into the program")
    model.add_argument("--stdin", help="the file the program reads as its standard input "
                                      "(empty unless named)")
    model.add_argument("--step-limit", type=int, default=2000)
    model.add_argument("--time-limit", type=float, default=60,
                       help="seconds the run may take, its recording included")
    model.add_argument("--stop-at", nargs="*", default=[])
    model.add_argument("--out", required=True)

    table = commands.add_parser("table", help="print the table of where each value lives")
    table.add_argument("--model", required=True)
    table.add_argument("--out")

    compare = commands.add_parser("compare", help="what changed between two models")
    compare.add_argument("--before", required=True)
    compare.add_argument("--after", required=True)
    compare.add_argument("--title", required=True)
    compare.add_argument("--check", action="store_true",
                         help="exit 1 when the two differ")

    moments = commands.add_parser("moments", help="the key moments: text and one SVG each")
    moments.add_argument("--model", required=True)
    moments.add_argument("--out", required=True)
    moments.add_argument("--dot", default="dot")
    moments.add_argument("--masked", action="store_true",
                         help="addresses as the repo keeps them, the same on every machine")
    moments.add_argument("--raw", action="store_true",
                         help="each value's own fields too, offset by offset, in moments.txt")

    page = commands.add_parser("page", help="the page that steps through the run; with "
                                            "--beside, two runs side by side")
    page.add_argument("--model", required=True)
    page.add_argument("--project-dir", required=True)
    page.add_argument("--out", required=True)
    page.add_argument("--beside", metavar="BEFORE.json",
                      help="an earlier model of the program: the page shows what changed since "
                           "it, as compare says it, and both runs side by side, step by step")
    page.add_argument("--beside-project-dir", metavar="DIR",
                      help="where the earlier model's sources lie, when not in --project-dir "
                           "(a copy of them before an edit)")
    page.add_argument("--title", help="what the comparison is of, as compare's --title (the "
                                      "program's name unless given)")
    copies = commands.add_parser("copies", help="the copies the repo keeps: check or refresh")
    copies.add_argument("--model", required=True, help="the build's model")
    copies.add_argument("--shipped", required=True)
    copies.add_argument("--docs", required=True)
    copies.add_argument("--readme", required=True)
    copies.add_argument("--dot", default="dot")
    copies.add_argument("--refresh", action="store_true")
    return parser.parse_args(arguments)


def remove(*paths):
    """An output is deleted before it is made again, so that a failed step leaves nothing that
    looks current."""
    for path in paths:
        try:
            os.remove(path)
        except FileNotFoundError:
            pass


def write_text(path, text):
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


def run(options):
    from . import model as model_io

    if options.command == "model":
        from . import build

        remove(options.out)
        model_io.save(build.model(options), options.out)
    elif options.command == "table":
        from .views import table

        text = table.render(model_io.load(options.model))
        if options.out:
            remove(options.out)
            write_text(options.out, text)
        sys.stdout.write(text)
    elif options.command == "compare":
        from .views import compare

        text, differ = compare.render(model_io.load(options.before),
                                      model_io.load(options.after), options.title)
        sys.stdout.write(text)
        return 1 if options.check and differ else 0
    elif options.command == "moments":
        from .views import moments

        sys.stdout.write(moments.write(model_io.load(options.model), options.out,
                                       dot_path=options.dot, masked=options.masked,
                                       raw=options.raw))
    elif options.command == "page":
        from .views import page

        remove(options.out)
        model = model_io.load(options.model)
        sources = sources_of(model, options.project_dir)
        if options.beside is None:
            if options.title is not None or options.beside_project_dir is not None:
                raise ReportError("--title and --beside-project-dir name the run beside: give "
                                  "it with --beside BEFORE.json")
            page.write(model, sources, options.out)
            return 0
        from .views import side_by_side

        before = model_io.load(options.beside)
        title = options.title or (model.get("program") or {}).get("name") or "program"
        side_by_side.write(before, model, sources_of(
            before, options.beside_project_dir or options.project_dir), sources, title,
            options.out)
    elif options.command == "copies":
        from .views import copies

        if options.refresh:
            sys.stdout.write(copies.refresh(options))
        else:
            faults = copies.check(options)
            for fault in faults:
                print(fault, file=sys.stderr)
            if faults:
                return 1
            print("the shipped model, docs/moments and the README's copies are current")
    return 0


def sources_of(model, project_dir):
    """The text of every source file the model's run and functions name, for the page."""
    files = {function["file"] for function in model["functions"] if function.get("file")}
    for step in (model.get("run") or {}).get("steps", []):
        if step.get("file"):
            files.add(step["file"])
    sources = {}
    for name in sorted(files):
        path = os.path.join(project_dir, name)
        try:
            with open(path, encoding="utf-8") as source:
                sources[name] = source.read()
        except OSError as error:
            raise ReportError(f"{path}: cannot read the source ({error.strerror})") from None
        except UnicodeDecodeError:
            raise ReportError(f"{path}: the source is not UTF-8") from None
    return sources


def main(arguments):
    for stream in (sys.stdout, sys.stderr):
        stream.reconfigure(encoding="utf-8", errors="backslashreplace")
    options = parse(arguments)
    try:
        return run(options)
    except ReportError as error:
        print(f"report: {error}", file=sys.stderr)
    except OSError as error:
        where = f"{error.filename}: " if error.filename else ""
        print(f"report: {where}{error.strerror or error}", file=sys.stderr)
    except Exception as error:  # noqa: BLE001 - the one place that turns any fault into a sentence
        print(f"report: {options.command} failed: {type(error).__name__}: {error}",
              file=sys.stderr)
    return 1


sys.exit(main(sys.argv[1:]))
