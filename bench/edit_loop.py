#!/usr/bin/env python3
"""How long a learner waits: after a one-line edit of escape/records.cpp, the seconds until
`cmake --build --preset report` has printed the demonstration's table, its key moments and its
pictures again, stage by stage; and what the timeline costs per step, for the demonstration and
for the longest fixture. Figures only: nothing here passes or fails on time.

    bench/edit_loop.py [--runs N] [--fixture TARGET]

Needs the report build configured and built once (`cmake --workflow --preset report`); the
edited line is put back as it was, whatever happens.
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "report")
EDITED = os.path.join(ROOT, "escape", "records.cpp")
LINE, EDIT = "person->Age = 40;", "person->Age = 41;"
STAGE = re.compile(r"^stage (.+): ([0-9.]+) s(?:, (\d+) steps)?$", re.M)


def ninja_entries(since):
    """The build steps that ninja logged since `since` (its own clock: milliseconds from the
    build's start), as (seconds, output)."""
    entries = []
    with open(os.path.join(BUILD, ".ninja_log"), encoding="utf-8") as log:
        lines = log.read().splitlines()[1:]
    for line in lines[since:]:
        start, end, _, output, _ = line.split("\t")
        entries.append(((int(end) - int(start)) / 1000, output))
    return entries, len(lines)


def log_length():
    with open(os.path.join(BUILD, ".ninja_log"), encoding="utf-8") as log:
        return len(log.read().splitlines()) - 1


def build(target=None):
    command = ["cmake", "--build", "--preset", "report"]
    if target:
        command = ["cmake", "--build", BUILD, "--target", target]
    environment = dict(os.environ, REPORT_TIMINGS="1")
    start = time.monotonic()
    done = subprocess.run(command, cwd=ROOT, env=environment, capture_output=True, text=True,
                          encoding="utf-8", errors="replace", check=False)
    seconds = time.monotonic() - start
    if done.returncode != 0:
        sys.exit(f"edit_loop: {' '.join(command)} failed:\n{done.stdout}{done.stderr}")
    return seconds, done.stdout + done.stderr


def kind_of(output):
    if output.endswith((".o", ".obj")):
        return "compile (Clang)"
    if "report_gcc" in output:
        return "GCC copy (frame sizes)"
    if output.endswith("model.json"):
        return "model (record, debug information, gdb run)"
    if output.endswith(("table.txt", "moments.txt", "page.html")):
        return "views (table, moments, page)"
    if "changes" in output:
        return "what changed"
    return "link and the rest"


def one_edit():
    with open(EDITED, encoding="utf-8") as source:
        original = source.read()
    if LINE not in original:
        sys.exit(f"edit_loop: {EDITED} has no line {LINE!r} to edit")
    before = log_length()
    try:
        with open(EDITED, "w", encoding="utf-8") as source:
            source.write(original.replace(LINE, EDIT, 1))
        seconds, said = build()
    finally:
        with open(EDITED, "w", encoding="utf-8") as source:
            source.write(original)
    entries, _ = ninja_entries(before)
    stages = {}
    for spent, output in entries:
        stages[kind_of(output)] = stages.get(kind_of(output), 0) + spent
    inside = {m.group(1): float(m.group(2)) for m in STAGE.finditer(said)}
    steps = [int(m.group(3)) for m in STAGE.finditer(said) if m.group(3)]
    return seconds, stages, inside, steps


def models():
    """{target: its model.json} of every program this build has read, the inlining-on copy's
    apart."""
    found = {}
    for root, _, files in os.walk(os.path.join(BUILD, "report")):
        if "model.json" in files:
            path = os.path.join(root, "model.json")
            with open(path, encoding="utf-8") as kept:
                found[json.load(kept)["program"]["name"]] = path
    return found


def steps_of(path):
    with open(path, encoding="utf-8") as kept:
        return len((json.load(kept).get("run") or {}).get("steps") or [])


def per_step(target, model):
    """The timeline's cost per step of one registered program: its model made again."""
    if model and os.path.exists(model):
        os.remove(model)
    # An experiment's or a fixture's steps say their stages in the build's log, not on the
    # terminal: what the log gained in this build is read too.
    log = os.path.join(BUILD, "report", "build.log")
    before = os.path.getsize(log) if os.path.exists(log) else 0
    _, said = build(f"{target}_report")
    if os.path.exists(log):
        with open(log, encoding="utf-8", errors="replace") as kept:
            kept.seek(before)
            said += kept.read()
    for match in STAGE.finditer(said):
        if match.group(3):
            return float(match.group(2)), int(match.group(3))
    sys.exit(f"edit_loop: the build of {target}_report printed no run stage")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--fixture", action="append", default=[],
                        help="a registered program whose timeline is costed per step")
    options = parser.parse_args()
    if not os.path.isfile(os.path.join(BUILD, ".ninja_log")):
        sys.exit("edit_loop: build the report first: cmake --workflow --preset report")
    build()  # settle: the measured builds start from a current one
    runs = [one_edit() for _ in range(options.runs)]
    print(f"after a one-line edit of escape/records.cpp ({LINE} -> {EDIT}), "
          f"cmake --build --preset report, {options.runs} runs, median seconds:")
    print(f"  {'whole build, as the learner waits':46} {statistics.median(r[0] for r in runs):6.2f}")
    for stage in sorted({s for r in runs for s in r[1]}):
        print(f"  {stage:46} {statistics.median(r[1].get(stage, 0) for r in runs):6.2f}")
    print("  inside the model (ninja runs independent steps at once; these add up to the model's):")
    for stage in sorted({s for r in runs for s in r[2]}):
        print(f"    {stage:44} {statistics.median(r[2].get(stage, 0) for r in runs):6.2f}")
    read = models()
    programs = ["receiver_escape"] + options.fixture
    # And the longest run of any other program this build has read (report-all reads them all).
    others = {target: steps_of(path) for target, path in read.items() if target not in programs}
    if others:
        programs.append(max(others, key=others.get))
    print("the timeline's cost per step (gdb stepping, reading every frame and block):")
    for target in programs:
        seconds, steps = per_step(target, read.get(target))
        print(f"  {target:30} {steps:5} steps  {seconds:6.2f} s  {1000 * seconds / steps:6.1f} ms a step")
    return 0


if __name__ == "__main__":
    sys.exit(main())
