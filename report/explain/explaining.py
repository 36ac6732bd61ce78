"""One explanation of a program, from its sources to its page: the earlier explanation's outputs
deleted, the sources compiled (Clang the report's way, GCC for its frame sizes), linked, read
into the model (`python3 -m memory model`) and drawn (`table`, `moments`, `page`), and, with
inlining asked for, the same again with inlining on, what that changes (`compare`) and the two
runs side by side (`page --beside`, inlining/compare.html).

What it did comes back as an Outcome, for the one-shot command and the watch loop to print
each their own way."""

import functools
import json
import os
import pathlib

from . import compiling, layout as layouts, prefix
from .jobs import BESIDE, LAST, LATER, URGENT, Jobs


class Request:
    def __init__(self, sources, step_limit=None, time_limit=None, stop_at=(), raw=False,
                 stdin=None, inlining=False, colour=False, precompiled=True, windows=False):
        self.sources = sources  # real paths, each a file
        self.name = layouts.program_name(sources)
        self.source_dirs = sorted({os.path.dirname(source) for source in sources})
        self.project = os.path.commonpath(self.source_dirs)
        self.step_limit, self.time_limit = step_limit, time_limit
        self.stop_at, self.raw, self.stdin = list(stop_at), raw, stdin
        self.inlining, self.colour = inlining, colour
        self.precompiled = precompiled  # the standard headers each source opens with (prefix.py)
        self.windows = windows  # each frame as 64-bit Windows lays it out, beside Linux's


class Outcome:
    def __init__(self):
        self.said = []  # what the compilers and the steps said, in order (bytes)
        self.compile_failed = False
        self.failed = False
        self.table = self.moments = self.inlining_changes = None
        self.inlining_page = None  # the two runs side by side, inlining off and on
        self.beside_before = None  # this run beside the model before, side by side
        self.changes = None  # what changed since the model before, as compare says it
        self.model = self.page = None
        self.stages = []  # (stage, seconds)
        self.model_stages = []  # the model's own stage lines (REPORT_TIMINGS)
        self.read = set()  # every file the compilations read


SIDE_BY_SIDE = "compare.html"  # in inlining/: the runs with inlining off and on side by side
SAVES_BESIDE = "before_and_after.html"  # the model before (a save before) and this one


def side_by_side_lines(path):
    """What follows what inlining changes: where to see it step by step."""
    if not path:
        return ""
    return (f"the two runs side by side, step by step:\n{pathlib.Path(path).as_uri()}\n"
            f"{path}\n")


class Explainer:
    """Explains programs with one set of tools, into build/explain/."""

    def __init__(self, tools, memory, build_root, project_root):
        self.tools, self.memory = tools, memory
        self.build_root, self.project_root = build_root, project_root

    def layout(self, request):
        return layouts.Layout(os.path.join(self.build_root, request.name), request.name,
                              request.sources)

    def explain(self, request, before=None, on_page=None):
        """Explains the program of `request`; with `before` (a model), says what changed since
        that model; `on_page(path)` is called as soon as the page is written, before the views
        beside it are done."""
        layout = self.layout(request)
        layout.clear()
        layout.make()
        jobs = Jobs()
        self.precompiling = set()
        log = jobs.add("allocation log", functools.partial(
            compiling.allocation_log, self.tools, self.project_root,
            os.path.join(self.build_root, layouts.TOOLS)))
        off = self.build(jobs, request, layout, False, log, URGENT)

        def write_page():
            written = self.memory.run("page", f"--model={layout.model}",
                                      f"--project-dir={request.project}", f"--out={layout.page}",
                                      what="the page")
            if on_page:
                on_page(layout.page)
            return written

        page = jobs.add("page", write_page, after=[off.model])
        # When the page is awaited (the watch loop), nothing else takes a core from it.
        waits = [page] if on_page else []
        changed = saves = None
        saves_page = os.path.join(layout.folder, SAVES_BESIDE)
        if before:
            changed = jobs.add("what changed", functools.partial(
                self.memory.run, "compare", f"--before={before}", f"--after={layout.model}",
                f"--title={request.name}", what="what changed"), after=[off.model], waits=waits,
                priority=BESIDE)
            saves = jobs.add("the run before beside", functools.partial(
                self.memory.run, "page", f"--model={layout.model}", f"--beside={before}",
                f"--project-dir={request.project}",
                f"--title={request.name}, the run before -> this run", f"--out={saves_page}",
                what="the run before and this one side by side"), after=[off.model],
                waits=waits, priority=LATER)
        raw = ["--raw"] if request.raw else []
        table = jobs.add("table", functools.partial(
            self.memory.run, "table", f"--model={layout.model}", f"--out={layout.table}",
            *[option for option in raw if self.memory.takes("table", option)],
            what="the table"), after=[off.model], waits=waits, priority=BESIDE)
        moments = jobs.add("moments", functools.partial(
            self.memory.run, "moments", f"--model={layout.model}", f"--out={layout.moments}",
            f"--dot={self.tools.dot}",
            *[option for option in raw if self.memory.takes("moments", option)],
            what="the moments"), after=[off.model], waits=waits, priority=BESIDE)
        changes = on = beside = None
        if request.inlining:
            on_layout = layout.inlining()
            on_layout.make()
            on = self.build(jobs, request, on_layout, True, log, LATER)
            title = f"--title={request.name}, inlining off -> on"
            changes = jobs.add("inlining compared", functools.partial(
                self.memory.run, "compare", f"--before={layout.model}",
                f"--after={on_layout.model}", title, what="what inlining changes"),
                after=[off.model, on.model], priority=LATER)
            side_by_side = os.path.join(on_layout.folder, SIDE_BY_SIDE)
            beside = jobs.add("inlining side by side", functools.partial(
                self.memory.run, "page", f"--model={on_layout.model}",
                f"--beside={layout.model}", f"--project-dir={request.project}", title,
                f"--out={side_by_side}", what="the two runs side by side"),
                after=[off.model, on.model], priority=LATER)
        jobs.run()

        outcome = Outcome()
        for build in (off, on):
            if build:
                self.collect_build(outcome, build)
        for step in (log, page, table, moments, changes, beside, changed, saves):
            if step and step.state == "failed":
                outcome.said.append(step.said)
        outcome.failed = any(step.state != "done" for step in jobs.steps)
        outcome.stages = [(step.name, step.seconds) for step in jobs.steps
                          if step.seconds is not None]
        if off.model.state == "done":
            outcome.model = layout.model
            outcome.model_stages = [line for line in off.model.result[1].splitlines()
                                    if line.startswith("stage ")]
        if page.state == "done":
            outcome.page = layout.page
        outcome.table = table.result[0] if table.state == "done" else None
        outcome.moments = moments.result[0] if moments.state == "done" else None
        if beside and beside.state == "done":
            outcome.inlining_page = side_by_side
        if changes and changes.state == "done":
            outcome.inlining_changes = changes.result[0] + side_by_side_lines(
                outcome.inlining_page)
        if changed and changed.state == "done":
            outcome.changes = changed.result[0]
        if saves and saves.state == "done":
            outcome.beside_before = saves_page
        return outcome

    def build(self, jobs, request, layout, inlining, log, priority):
        """The compilations, the link and the model of one build, as steps of `jobs`."""
        build = Build(inlining)
        copy = " (inlining on)" if inlining else ""
        for source, obj, gcc_obj in zip(request.sources, layout.objects, layout.gcc_objects):
            name = os.path.basename(source)
            includes = prefix.includes_of(source) if request.precompiled else []
            clang_prefix = self.precompiled(jobs, compiling.clang_prefix, includes, inlining,
                                            f"precompile its headers{copy}")
            gcc_prefix = self.precompiled(jobs, compiling.gcc_prefix, includes, inlining,
                                          f"precompile its headers for GCC{copy}")
            build.clang.append(jobs.add(f"compile {name}{copy}", functools.partial(
                compiling.clang_compile, self.tools, source, obj, request.project, inlining,
                request.colour, clang_prefix), priority=priority))
            build.gcc.append(jobs.add(f"GCC copy {name}{copy}", functools.partial(
                compiling.gcc_compile, self.tools, source, gcc_obj, request.project, inlining,
                request.colour, gcc_prefix), priority=priority + 1))
        build.dependencies = [obj + ".d" for obj in layout.objects]
        build.link = jobs.add(f"link{copy}", functools.partial(
            compiling.link, self.tools, layout.objects, layout.executable, request.project,
            request.colour), after=build.clang, priority=priority)
        if request.windows:
            write_compile_commands(self.tools, request, layout, inlining)
        build.model = jobs.add(f"model{copy}", functools.partial(
            self.memory.run, "model", *self.model_arguments(request, layout, inlining),
            what="the model"), after=[build.link, *build.gcc, log], priority=priority)
        return build

    def precompiled(self, jobs, prefix_of, includes, inlining, name):
        """The precompiled header of `includes` when it is there; when it is not, None, and a
        step that makes it for the next explanation (once for every source that opens with the
        same headers), which runs only when nothing this explanation waits for would."""
        if not includes:
            return None
        header = prefix_of(self.tools, includes,
                           os.path.join(self.build_root, layouts.TOOLS, "prefix"), inlining)
        if header.ready():
            header.used()
            return header
        if header.output not in self.precompiling:
            self.precompiling.add(header.output)
            jobs.add(name, header.build, priority=LAST)
        return None

    def model_arguments(self, request, layout, inlining):
        arguments = [f"--name={request.name}", f"--program={layout.executable}",
                     f"--project-dir={request.project}", "--source-dir", *request.source_dirs,
                     "--objects", *layout.objects, f"--gcc-copy={layout.gcc_folder}",
                     f"--build-dir={layout.folder}", f"--compiler={self.tools.compiler}",
                     f"--inlining={'on' if inlining else 'off'}",
                     "--options=" + " ".join(compiling.optimisation(inlining)),
                     f"--gdb={self.tools.gdb}", f"--allocation-log={self.allocation_log()}",
                     f"--out={layout.model}"]
        if request.step_limit is not None:
            arguments.append(f"--step-limit={request.step_limit}")
        if request.time_limit is not None:
            arguments.append(f"--time-limit={request.time_limit}")
        if request.stdin is not None:
            arguments.append(f"--stdin={request.stdin}")
        if request.stop_at:
            arguments += ["--stop-at", *request.stop_at]
        if request.windows:
            arguments.append(f"--compile-commands={layout.compile_commands}")
        return arguments

    def allocation_log(self):
        return os.path.join(self.build_root, layouts.TOOLS, "liballocation_log.so")

    def collect_build(self, outcome, build):
        clang_failed = any(step.state == "failed" for step in build.clang)
        # The inlining-on build says only what the first did not: what it alone fails on.
        if not (build.inlining and outcome.compile_failed):
            for step in build.clang:
                said = step.said if step.state == "failed" else (step.result or b"")
                if said and not (build.inlining and step.state == "done"):
                    outcome.said.append(said)
        outcome.compile_failed = outcome.compile_failed or clang_failed
        if not clang_failed:
            outcome.said += [step.said for step in build.gcc if step.state == "failed"]
        for step in (build.link, build.model):
            if step.state == "failed":
                outcome.said.append(step.said)
        for dependencies in build.dependencies:
            outcome.read.update(compiling.headers_read(dependencies))


class Build:
    def __init__(self, inlining):
        self.inlining = inlining
        self.clang, self.gcc = [], []
        self.dependencies = []
        self.link = self.model = None


def write_compile_commands(tools, request, layout, inlining):
    """The compilation database of this build, as CMake writes one: each source with the
    options it was compiled with, which the model command compiles again for 64-bit Windows."""
    entries = [{"directory": request.project, "file": source, "output": obj,
                "arguments": compiling.clang_arguments(tools, source, obj, inlining)}
               for source, obj in zip(request.sources, layout.objects)]
    with open(layout.compile_commands, "w", encoding="utf-8") as database:
        json.dump(entries, database, indent=1)
