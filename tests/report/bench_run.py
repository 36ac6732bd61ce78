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
  for (int i = 0; i < 2000; ++i) {
    sum = sum + i;
  }
  return sum == 1999000 ? 0 : 1;
}
"""
ALLOCATIONS = """
#include <memory>
#include <vector>
int main() {
  std::vector<std::unique_ptr<int>> kept;
  kept.reserve(2000);
  for (int i = 0; i < 2000; ++i) kept.push_back(std::make_unique<int>(i));
  return kept.size() == 2000 ? 0 : 1;
}
"""


def timed(executable, project, source_dirs, step_limit=100000, stop_at=(), times=1):
    """The fastest of `times` runs: the machine is shared, and the slower ones measure that."""
    best = None
    for _ in range(times):
        start = time.monotonic()
        recorded = events.derive(run.record(executable, project, source_dirs,
                                            step_limit=step_limit, stop_at=stop_at))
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
        start_up, _ = timed(lines, folder, ["."], step_limit=1, times=3)
        spent, recorded = timed(lines, folder, ["."])
        steps = len(recorded["steps"])
        print(f"start-up (gdb, the program to main, one step): {start_up:.2f} s")
        print(f"per step: {(spent - start_up) / (steps - 1):.4f} s ({steps} steps, "
              f"{spent:.2f} s)")
        spent, recorded = timed(allocations, folder, ["."])
        made = len(recorded["blocks"])
        steps = len(recorded["steps"])
        print(f"per allocation and release: {(spent - start_up) / made:.4f} s ({made} blocks, "
              f"{steps} steps, {spent:.2f} s)")
    if arguments:
        project = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        spent, recorded = timed(arguments[0], project, ["escape"], stop_at=["write"], times=3)
        steps = len(recorded["steps"])
        print(f"demonstration: {spent:.2f} s for {steps} steps and {len(recorded['blocks'])} "
              f"blocks, {(spent - start_up) / steps:.4f} s a step beyond the start-up")


main(sys.argv[1:])
