#!/usr/bin/env python3
"""What the allocation log costs: a program making N blocks with std::make_unique<int>, each
released before the next, run plain, under the allocator's own log (the tests' witness) and
under the allocation log (the median of several runs each, with the machine's load before and
after); then what reading that log costs: counting the calls, reading them, pairing them into
blocks and naming the places their stacks hold. Figures only: nothing here passes or fails.

    PYTHONPATH=report /usr/bin/python3 bench/allocation_log.py [--blocks N] [--runs R]
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "report"))

from memory.record import allocations  # noqa: E402  (the report's package, found from this file)
from memory.errors import ReportError  # noqa: E402

LIBRARY = os.path.join(ROOT, "report", "allocation_log", "allocation_log.c")
WITNESS = os.path.join(ROOT, "tests", "report", "allocator_log", "allocator_log.c")

# The block escapes into an empty asm, so that the compiler keeps each allocation and release.
PROGRAM = r"""
#include <csignal>
#include <cstdlib>
#include <memory>
int main(int count, char** arguments) {
  long blocks = std::atol(arguments[1]), sum = 0;
  for (long i = 0; i < blocks; ++i) {
    auto made = std::make_unique<int>(int(i));
    asm volatile("" : : "g"(made.get()) : "memory");
    sum += *made;
  }
  if (count > 2) std::raise(SIGSTOP);
  return sum == -1;
}
"""


def built(folder):
    source = os.path.join(folder, "make_unique.cpp")
    with open(source, "w", encoding="utf-8") as out:
        out.write(PROGRAM)
    program = os.path.join(folder, "make_unique")
    library = os.path.join(folder, "allocation_log.so")
    witness = os.path.join(folder, "allocator_log.so")
    for command in (["clang++-19", "-std=c++20", "-g", "-O1", source, "-o", program],
                    ["gcc", "-shared", "-fPIC", "-O2", "-fexceptions", LIBRARY, "-o", library,
                     "-lgcc_s"],
                    ["gcc", "-shared", "-fPIC", "-O2", WITNESS, "-o", witness]):
        subprocess.run(command, check=True)
    return program, library, witness


def timed_run(program, blocks, environment, before=None):
    if before:
        before()
    start = time.perf_counter()
    subprocess.run([program, str(blocks)], env=environment, check=True)
    return time.perf_counter() - start


def remove(path):
    if os.path.exists(path):
        os.unlink(path)


def median_run(program, blocks, runs, environment, before=None):
    return statistics.median(timed_run(program, blocks, environment, before)
                             for _ in range(runs))


def load():
    return "/".join(f"{figure:.2f}" for figure in os.getloadavg())


def read_stopped(program, blocks, library, log):
    """The log and the program's mappings, read while it is stopped after its last block."""
    remove(log)
    started = subprocess.Popen([program, str(blocks), "stop"],
                               env={"MEMORY_ALLOCATION_LOG": log, "LD_PRELOAD": library})
    _, status = os.waitpid(started.pid, os.WUNTRACED)
    if not os.WIFSTOPPED(status):
        raise ReportError(f"{program}: did not stop after its blocks")
    try:
        with open(f"/proc/{started.pid}/maps", encoding="utf-8") as maps:
            mapped = allocations.mapped_objects(maps.read())
    finally:
        os.kill(started.pid, signal.SIGCONT)
        started.wait()
    return mapped


def seconds(action):
    start = time.perf_counter()
    result = action()
    return time.perf_counter() - start, result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--blocks", type=int, default=100_000)
    parser.add_argument("--runs", type=int, default=5)
    options = parser.parse_args()
    blocks = options.blocks
    with tempfile.TemporaryDirectory(prefix="bench-allocation-log-") as folder:
        program, library, witness = built(folder)
        log, text = os.path.join(folder, "memory.log"), os.path.join(folder, "allocator.log")
        print(f"{blocks} blocks made and released with std::make_unique<int>, median of "
              f"{options.runs} runs; load {load()} (1, 5, 15 minutes) before")
        plain = median_run(program, blocks, options.runs, {})
        runs = [("plain", plain),
                ("allocator's own log (text, one write each call)",
                 median_run(program, blocks, options.runs,
                            {"ALLOCATOR_LOG": text, "LD_PRELOAD": witness})),
                ("allocation log (records with stacks)",
                 median_run(program, blocks, options.runs,
                            {"MEMORY_ALLOCATION_LOG": log, "LD_PRELOAD": library},
                            before=lambda: remove(log)))]
        for name, spent in runs:
            added = (spent - plain) / blocks * 1e6
            print(f"  {name:50} {spent:8.3f} s  {spent / blocks * 1e6:7.2f} us a pair, "
                  f"{added:7.2f} us more than plain")
        print(f"  load {load()} after")

        mapped = read_stopped(program, blocks, library, log)
        opened = allocations.Log(log)
        counted, complete = seconds(opened.completed)
        again, _ = seconds(lambda: opened.completed(complete))
        read, calls = seconds(opened.calls)
        paired, made = seconds(lambda: allocations.blocks(calls))
        frames = list(dict.fromkeys(frame for block in made for frame in block["frames"]))
        named, places = seconds(lambda: allocations.symbolise(frames, mapped))
        print(f"reading the log of {len(calls)} calls, {opened.dropped} dropped:")
        print(f"  completed() from 0            {counted * 1e3:9.1f} ms  "
              f"{counted / max(complete, 1) * 1e6:6.2f} us a call")
        print(f"  completed() from that count   {again * 1e3:9.3f} ms")
        print(f"  calls()                       {read * 1e3:9.1f} ms  "
              f"{read / max(len(calls), 1) * 1e6:6.2f} us a call")
        print(f"  blocks()                      {paired * 1e3:9.1f} ms  "
              f"{paired / max(len(made), 1) * 1e6:6.2f} us a block, {len(made)} blocks")
        print(f"  symbolise()                   {named * 1e3:9.1f} ms  for the "
              f"{len(frames)} return addresses the blocks' stacks hold, {len(places)} places")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except ReportError as error:
        sys.exit(str(error))
    except subprocess.CalledProcessError as error:
        sys.exit(f"{error.cmd[0]}: exited with {error.returncode}")
