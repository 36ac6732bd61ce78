#!/usr/bin/env python3
"""What one run of the program costs, beside two C programs: one that does the program's job
(two records from calloc, linked, the person copied, the line assembled, one write, both freed)
and one that only writes the same line.

Builds the program (static, and the ordinary dynamic build) and both references with the same
hardening, then prints for each: user-space instructions (callgrind), wall time (the median of
paired rounds, in which every program runs once after the other), peak resident memory, binary
size, relocations applied at start, system calls (strace), and heap allocations; then the
program's ratios to the references against the targets: for instructions the ratio of the
counts, for wall time the median of the ratios within each round. The Windows executable's
size and imports follow when the cross compiler is installed.

    python3 bench/run.py [--runs N]
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# (what is compared, reference, target ratio)
TARGETS = (("instructions", "same job in C", 1.08), ("instructions", "write-only C", 1.10),
           ("median_us", "same job in C", 1.05), ("median_us", "write-only C", 1.05))


def sh(*command, **options):
    return subprocess.run(command, cwd=ROOT, check=True, text=True, capture_output=True, **options)


def build(preset):
    sh("cmake", "--preset", preset)
    sh("cmake", "--build", "--preset", preset)
    return os.path.join(ROOT, "build", preset)


def instructions(program):
    with tempfile.TemporaryDirectory() as scratch:
        result = sh("valgrind", "--tool=callgrind", f"--callgrind-out-file={scratch}/out", program)
    return int(re.search(r"Collected : (\d+)", result.stderr).group(1))


def wall_times(timer, programs, runs):
    """Each program's time in each of `runs` paired rounds, in µs, after 20 rounds of warm-up."""
    sh(timer, "20", *programs)
    rounds = [[int(ns) / 1000 for ns in line.split()]
              for line in sh(timer, str(runs), *programs).stdout.splitlines()]
    return [[round_[i] for round_ in rounds] for i in range(len(programs))]


def peak_memory_kib(probe, program):
    return int(sh(probe, program).stdout)


def system_calls(program):
    with tempfile.TemporaryDirectory() as scratch:
        sh("strace", "-f", "-qq", "-o", f"{scratch}/calls", program)
        with open(f"{scratch}/calls", encoding="utf-8", errors="replace") as calls:
            names = [m.group(1) for line in calls
                     if (m := re.match(r"(?:\d+ +)?(\w+)\(", line))]
    return names


def heap_allocations(dynamic_program):
    """Allocations seen by memcheck in the dynamic build: operator new is the program's own code,
    plain malloc the runtime's (libstdc++ keeps one pool for exceptions)."""
    result = sh("valgrind", "--trace-malloc=yes", dynamic_program)
    calls = re.findall(r"--\d+-- (\w+)\((\d+)\)", result.stderr)
    own = [int(size) for name, size in calls if name.startswith("_Zn")]
    runtime = [int(size) for name, size in calls if name == "malloc"]
    return own, runtime


def relocations(program):
    """Relocations the loader applies at start: packed relative ones, and the rest."""
    text = sh("readelf", "-rW", program).stdout
    packed = sum(int(count) for count in re.findall(r"^\s*(\d+) offsets$", text, re.M))
    listed = sum(int(count) for section, count in
                 re.findall(r"Relocation section '([^']+)' at offset \S+ contains (\d+) entr", text)
                 if section != ".relr.dyn")
    return packed + listed


def measure(name, program, probe):
    calls = system_calls(program)
    return {
        "name": name,
        "program": program,
        "instructions": instructions(program),
        "peak_kib": peak_memory_kib(probe, program),
        "size": os.path.getsize(program),
        "relocations": relocations(program),
        "syscalls": len(calls),
        "writes": calls.count("write"),
        "opens": sum(calls.count(call) for call in ("open", "openat", "openat2")),
        "calls": calls,
    }


def windows_figures():
    if shutil.which("x86_64-w64-mingw32-g++-posix") is None:
        return None
    exe = os.path.join(build("windows-run"), "escape", "receiver_escape.exe")
    headers = sh("x86_64-w64-mingw32-objdump", "-p", exe).stdout
    return os.path.getsize(exe), re.findall(r"DLL Name: (\S+)", headers)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=500, help="paired rounds of wall time")
    options = parser.parse_args()

    static_dir = build("bench")
    dynamic_dir = build("bench-dynamic")
    probe = f"{static_dir}/bench/bench_peak_memory"
    rows = [
        measure("program (static)", f"{static_dir}/escape/receiver_escape", probe),
        measure("same job in C", f"{static_dir}/bench/bench_same_job", probe),
        measure("write-only C", f"{static_dir}/bench/bench_reference", probe),
        measure("program (dynamic)", f"{dynamic_dir}/escape/receiver_escape", probe),
        measure("same job in C (dyn.)", f"{dynamic_dir}/bench/bench_same_job", probe),
        measure("write-only C (dyn.)", f"{dynamic_dir}/bench/bench_reference", probe),
    ]
    times = wall_times(f"{static_dir}/bench/bench_paired_time", [row["program"] for row in rows],
                       options.runs)
    for row, runs in zip(rows, times):
        row["times_us"] = runs
        row["median_us"] = statistics.median(runs)

    print(f"{'':22}{'instructions':>13}{'median µs':>11}{'peak KiB':>10}{'bytes':>10}"
          f"{'relocs':>8}{'syscalls':>10}{'writes':>8}{'opens':>7}")
    for row in rows:
        print(f"{row['name']:22}{row['instructions']:>13,}{row['median_us']:>11.1f}"
              f"{row['peak_kib']:>10}{row['size']:>10,}{row['relocations']:>8,}"
              f"{row['syscalls']:>10}{row['writes']:>8}{row['opens']:>7}")
    print()
    for row in rows[:3]:
        print(f"system calls, {row['name']}: {' '.join(row['calls'])}")

    own, runtime = heap_allocations(rows[3]["program"])
    print(f"heap, program (dynamic build under memcheck): {len(own)} allocations of its own "
          f"(operator new: {', '.join(map(str, own))} bytes); the runtime's: {len(runtime)} "
          f"(malloc: {', '.join(map(str, runtime))} bytes)")

    program = rows[0]
    references = {row["name"]: row for row in rows[1:3]}
    print()
    for what, reference, target in TARGETS:
        if what == "instructions":
            ratio = program[what] / references[reference][what]
        else:  # paired: the program's time over the reference's within each round
            ratio = statistics.median(
                mine / theirs for mine, theirs in
                zip(program["times_us"], references[reference]["times_us"]))
        verdict = "met" if ratio <= target else "not met"
        label = "instructions" if what == "instructions" else "wall time (median)"
        print(f"{label}: {ratio:.3f}x the {reference} (target {target}x): {verdict}")
    print(f"one write: {'met' if program['writes'] == 1 else 'not met'} ({program['writes']}); "
          f"no file opened: {'met' if program['opens'] == 0 else 'not met'} ({program['opens']})")
    print(f"two heap allocations of its own, the records: "
          f"{'met' if len(own) == 2 else 'not met'} ({len(own)})")

    windows = windows_figures()
    if windows:
        size, imports = windows
        print(f"\nWindows receiver_escape.exe (static): {size:,} bytes; imports {', '.join(imports)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
