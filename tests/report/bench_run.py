"""What recording a run costs: seconds per step and per allocation, each measured on a program
that does little else, and the demonstration's whole run. Prints the figures; checks nothing.

    PYTHONPATH=report /usr/bin/python3 tests/report/bench_run.py [DEMO]"""

import os
import subprocess
import sys
import tempfile
import time

from memory import events, run

LINES = """
int main() {
  volatile int sum = 0;
  for (int i = 0; i < 200; ++i) {
    sum = sum + i;
  }
  return sum == 19900 ? 0 : 1;
}
"""
ALLOCATIONS = """
#include <memory>
#include <vector>
int main() {
  std::vector<std::unique_ptr<int>> kept;
  kept.reserve(400);
  for (int i = 0; i < 400; ++i) kept.push_back(std::make_unique<int>(i));
  return kept.size() == 400 ? 0 : 1;
}
"""


def timed(executable, folder, step_limit=100000, stop_at=()):
    """The fastest of three runs: the machine is shared, and the slower ones measure that."""
    best = None
    for _ in range(3):
        start = time.monotonic()
        recorded = events.derive(run.record(executable, folder, ["."], step_limit=step_limit,
                                            stop_at=stop_at))
        spent = time.monotonic() - start
        best = spent if best is None else min(best, spent)
    return best, recorded


def compiled(folder, name, source):
    path = os.path.join(folder, f"{name}.cpp")
    with open(path, "w", encoding="utf-8") as out:
        out.write(source)
    subprocess.run(["clang++-19", "-std=c++20", "-g", "-O1", "-fno-inline", path, "-o",
                    os.path.join(folder, name)], check=True)
    return os.path.join(folder, name)


def main(arguments):
    with tempfile.TemporaryDirectory() as folder:
        lines = compiled(folder, "lines", LINES)
        allocations = compiled(folder, "allocations", ALLOCATIONS)
        start_up, _ = timed(lines, folder, step_limit=1)
        spent, recorded = timed(lines, folder)
        steps = len(recorded["steps"])
        print(f"start-up (gdb, the program to main, one step): {start_up:.2f} s")
        print(f"per step: {(spent - start_up) / (steps - 1):.4f} s ({steps} steps, "
              f"{spent:.2f} s)")
        spent, recorded = timed(allocations, folder)
        made = len(recorded["blocks"])
        steps = len(recorded["steps"])
        print(f"per allocation and release: {(spent - start_up) / made:.4f} s ({made} blocks, "
              f"{steps} steps, {spent:.2f} s)")
    if arguments:
        project = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        demo = {}
        for limit in (1, 2000):
            best = None
            for _ in range(3):
                start = time.monotonic()
                recorded = events.derive(run.record(arguments[0], project, ["escape"],
                                                    step_limit=limit, stop_at=["write"]))
                spent = time.monotonic() - start
                best = spent if best is None else min(best, spent)
            demo[limit] = best, recorded
        (first, _), (whole, recorded) = demo[1], demo[2000]
        steps = len(recorded["steps"])
        print(f"demonstration: {whole:.2f} s for {steps} steps and {len(recorded['blocks'])} "
              f"blocks; {first:.2f} s to its first step, then {(whole - first) / (steps - 1):.4f}"
              f" s a step")


main(sys.argv[1:])
