#!/usr/bin/env python3
"""What recording a run costs, beside the floors it is built on, measured side by side in one
run (medians of --runs; prints figures, enforces none):

- per step: the report's run of a loop of plain arithmetic against gdb alone stepping the same
  loop with `next` and reading one local at each stop, each taken as what a run of twice the
  steps costs more, so that starting gdb and the program counts in neither;
- per allocation: the same loop making and releasing a std::make_unique<long> each time, over
  what the same lines cost keeping the value in place (a std::optional), against the program
  alone under the allocation log (the log's own cost);
- a 10,000-step program with 1,000 allocations, end to end: the model's stages (the recorder's
  run, the join, the events), its size, and the page's size, the time Chromium takes to open it
  and to show the next step.

    bench/recorder.py [--runs N] [--steps N]"""

import argparse
import importlib.util
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(PROJECT, "report"))

try:
    from memory import derive, join, model as model_io, run  # noqa: E402  (the report's package)
    from memory.read import dwarf, sources  # noqa: E402
    if importlib.util.find_spec("selenium") is None:  # for the page's figures
        raise ImportError(name="selenium")
except ImportError as missing:
    sys.exit(f"bench/recorder.py: this Python ({sys.executable}) lacks {missing.name}: run it "
             f"with one that has PyYAML, pyelftools, jsonschema and Selenium (Debian's "
             f"/usr/bin/python3, with python3-yaml python3-pyelftools python3-jsonschema "
             f"python3-selenium)")

# The same lines as ALLOCATING, but its value kept in place: what its steps cost without a block.
PLAIN = """#include <optional>
int main() {{
  volatile long total = 0;
  for (int i = 0; i < {n}; ++i) {{
    auto kept = std::optional<long>(i);
    total = total + *kept;
  }}
  return total > 0 ? 0 : 1;
}}
"""
ALLOCATING = """#include <memory>
int main() {{
  volatile long total = 0;
  for (int i = 0; i < {n}; ++i) {{
    auto kept = std::make_unique<long>(i);
    total = total + *kept;
  }}
  return total > 0 ? 0 : 1;
}}
"""
# About five steps an iteration, an allocation in every other one: 10,000 steps, 1,000 blocks.
MIXED = """#include <memory>
#include <vector>
static long weigh(long value) {{
  const long doubled = value * 2;
  return doubled + 1;
}}
int main() {{
  std::vector<std::unique_ptr<long>> kept;
  long total = 0;
  for (int i = 0; i < {n}; ++i) {{
    total += weigh(i);
    if (i % 2 == 0) {{
      kept.push_back(std::make_unique<long>(total));
    }}
    if (kept.size() > 4) {{
      kept.erase(kept.begin());
    }}
  }}
  return total > 0 ? 0 : 1;
}}
"""
GDB_FLOOR = """import gdb, json, os, time
gdb.execute("set pagination off")
gdb.execute("set confirm off")
gdb.Breakpoint("main", internal=True, temporary=True)
gdb.execute("run", to_string=True)
steps, started = 0, time.monotonic()
while gdb.selected_inferior().pid and steps < int(os.environ["STEPS"]):
    gdb.execute("next", to_string=True)
    try:
        gdb.newest_frame().read_var("i")
    except (ValueError, gdb.error):
        pass
    steps += 1
with open(os.environ["OUT"], "w") as out:
    json.dump({"steps": steps, "seconds": time.monotonic() - started}, out)
"""


def build(folder, name, text, n):
    source = os.path.join(folder, f"{name}.cpp")
    with open(source, "w", encoding="utf-8") as out:
        out.write(text.format(n=n))
    program = os.path.join(folder, name)
    subprocess.run(["clang++-19", "-std=c++20", "-g", "-O3", "-fno-inline", "-Xclang",
                    "-fexperimental-assignment-tracking=disabled", source, "-o", program],
                   check=True)
    return program


def recorded(program, folder, log, step_limit=100_000):
    """(seconds of the recorder's run, of the join, of the events, the run)."""
    functions = [{"linkage": linkage, "name": function["name"]} for linkage, function in
                 dwarf.read(program, folder, ["."]).items() if function["own"]]
    started = time.monotonic()
    recording = run.record(program, folder, ["."], [f["linkage"] for f in functions], log,
                           step_limit=step_limit, time_limit=600)
    ran = time.monotonic()
    joined = join.run_of(recording, functions, sources.Sources(folder, ["."]), step_limit, 600)
    done = time.monotonic()
    derive.derive(joined)
    return ran - started, done - ran, time.monotonic() - done, joined


def gdb_floor(program, folder, steps):
    """Seconds a step of gdb alone: `next`, then one local read."""
    script = os.path.join(folder, "floor.py")
    with open(script, "w", encoding="utf-8") as out:
        out.write(GDB_FLOOR)
    out = os.path.join(folder, "floor.json")
    subprocess.run(["gdb", "-nx", "-batch", "-x", script, program], check=True,
                   capture_output=True, env=dict(os.environ, STEPS=str(steps), OUT=out))
    with open(out, encoding="utf-8") as kept:
        found = json.load(kept)
    return found["seconds"] / max(found["steps"], 1)



def alone(program, log=None, log_file=None):
    environment = dict(os.environ)
    if log:
        environment.update(LD_PRELOAD=log, MEMORY_ALLOCATION_LOG=log_file)
        if os.path.exists(log_file):
            os.remove(log_file)
    started = time.monotonic()
    subprocess.run([program], check=True, env=environment)
    return time.monotonic() - started


def median(values):
    return statistics.median(values)


def page_figures(model_path, folder):
    """The page's size, and how long Chromium takes to open it and to show the next step; None
    where the page or the browser cannot be made."""
    page = os.path.join(folder, "page.html")
    command = [sys.executable, "-m", "memory", "page", "--model", model_path, "--project-dir",
               folder, "--out", page]
    done = subprocess.run(command, capture_output=True, text=True,
                          env=dict(os.environ, PYTHONPATH=os.path.join(PROJECT, "report")))
    if done.returncode != 0:
        return None, f"the page could not be written: {done.stderr.strip()}"
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.keys import Keys
    except ImportError:
        return os.path.getsize(page), "Selenium is not installed"
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "chromium"
    for flag in ("--headless", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update"):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    profile = tempfile.mkdtemp(prefix="bench-profile-")
    options.add_argument(f"--user-data-dir={profile}")
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "chromedriver"),
                              options=options)
    try:
        started = time.monotonic()
        driver.get(f"file://{page}#step=0")
        driver.execute_script("return document.readyState")
        opened = time.monotonic() - started
        started = time.monotonic()
        driver.find_element("tag name", "body").send_keys(Keys.ARROW_RIGHT)
        driver.execute_script("return document.getElementById('step-number').textContent")
        stepped = time.monotonic() - started
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
    return os.path.getsize(page), f"opens in {opened:.2f} s, the next step in {stepped * 1000:.0f} ms"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--steps", type=int, default=1000, help="iterations of the loops")
    options = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="bench-recorder-")
    try:
        log = os.path.join(folder, "allocation_log.so")
        subprocess.run(["gcc", "-shared", "-fPIC", "-O2", "-fexceptions", "-o", log,
                        os.path.join(PROJECT, "report", "allocation_log", "allocation_log.c"),
                        "-lgcc_s", "-ldl"], check=True)
        n = options.steps
        plain = [build(folder, f"plain{k}", PLAIN, n * k) for k in (1, 2)]
        allocating = [build(folder, f"allocating{k}", ALLOCATING, n * k) for k in (1, 2)]
        mixed = build(folder, "mixed", MIXED, 1925)
        load = os.getloadavg()[0]
        print(f"load average {load:.1f} on {os.cpu_count()} cores; medians of {options.runs}")
        floors, steps, per_alloc, log_costs = [], [], [], []
        for _ in range(options.runs):
            runs = [recorded(program, folder, log) for program in plain]
            counts = [len(ran[3]["steps"]) for ran in runs]
            step = (runs[1][0] - runs[0][0]) / (counts[1] - counts[0])
            steps.append(step)
            floor = [gdb_floor(program, folder, count) for program, count in zip(plain, counts)]
            floors.append((floor[1] * counts[1] - floor[0] * counts[0]) / (counts[1] - counts[0]))
            allocated = [recorded(program, folder, log) for program in allocating]
            made = [sum(1 for block in ran[3]["blocks"] if block["own"]) for ran in allocated]
            # Over the same steps without the blocks: what the blocks alone cost.
            per_alloc.append(((allocated[1][0] - allocated[0][0]) - (runs[1][0] - runs[0][0]))
                             / (made[1] - made[0]))
            log_file = os.path.join(folder, "alone.log")
            log_costs.append(((alone(allocating[1], log, log_file) - alone(allocating[1])) -
                              (alone(allocating[0], log, log_file) - alone(allocating[0]))) /
                             (made[1] - made[0]))
        step, floor = median(steps), median(floors)
        print(f"per step: the report's run {step * 1000:.2f} ms, gdb's next with one read "
              f"{floor * 1000:.2f} ms: {step / floor:.2f} times (goal: at most 1.5)")
        allocation, logged = median(per_alloc), median(log_costs)
        print(f"per allocation and its release, over its steps' cost: the report "
              f"{allocation * 1e6:.0f} µs, the log alone {logged * 1e6:.1f} µs")
        seconds, joined, derived, mixed_run = recorded(mixed, folder, log)
        model = {"version": 2, "program": {"name": "mixed", "executable": "mixed",
                                           "compiler": "Clang 19", "options": "-O3 -fno-inline",
                                           "inlining": False, "source_dirs": ["."]},
                 "functions": [], "run": mixed_run}
        kept = os.path.join(folder, "mixed.json")
        started = time.monotonic()
        model_io.save(model, kept)
        saved = time.monotonic() - started
        blocks = sum(1 for block in mixed_run["blocks"] if block["own"])
        total = seconds + joined + derived + saved
        print(f"{len(mixed_run['steps'])} steps, {blocks} blocks: run {seconds:.1f} s "
              f"({seconds / len(mixed_run['steps']) * 1000:.2f} ms a step), join {joined:.1f} s,"
              f" events {derived:.1f} s, checked and saved {saved:.1f} s, {total:.1f} s in all "
              f"(goal: at most 30); model {os.path.getsize(kept) / 1e6:.1f} MB (goal: under 20)")
        size, said = page_figures(kept, folder)
        print(f"its page: {f'{size / 1e6:.1f} MB, ' if size else ''}{said} (goal: open in "
              f"under 2 s)")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
