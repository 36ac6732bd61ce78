#!/usr/bin/env python3
"""What one run of the program costs, beside two C programs: one that does the program's job
(two records from calloc, linked, the person copied, the line assembled, one write, both freed)
and one that only writes the same line; beside the C++ floor, the one write from C++ with the
C++ runtime's start-up that the program has too; and beside its peers, the same job printed with
printf, std::cout, {fmt} and std::print.

Builds the program (static, and the ordinary dynamic build) and the references with the same
hardening, then prints for each: user-space instructions (callgrind), wall time (the median of
paired rounds, in which every program runs once after the other), peak resident memory, binary
size, relocations applied at start, system calls (strace), and heap allocations; then the
program's ratios to the C references against the targets: for instructions the ratio of the
counts, for wall time the median of the ratios within each round; and the instructions that the
program takes beyond the C++ floor, which is what its own code costs. The Windows executable's
size and imports follow when the cross compiler is installed. Every program is measured in one
small environment that the benchmark sets (MEASURED_ENVIRONMENT, printed above the figures), not
the shell's, whose size the C library's start-up counts would follow.

The peers use the program's records and functions and its hardening, and are built twice: under
the program's rule (no function of its own code expanded inline) and with inlining on. For each,
the table gives instructions, the program's wall time over theirs (paired), size, peak memory,
writes, and the heap blocks that printing takes (those taken in main beyond the records' two).

The exit status is 1 when a property that is not a timing fails: one write, no file opened, the
records as the program's only heap allocations, and fewer instructions than every peer under the
program's own rule (instructions are counted, not timed). Timing targets are reported only.

    python3 bench/run.py [--runs N]

Every reference must write exactly the program's line; one that does not stops the run (status
2), as does a tool that fails.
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
# (name, executable, the build that has it); each peer is also built with inlining on.
PEERS = (("printf", "bench_peer_printf", "bench"), ("std::cout", "bench_peer_cout", "bench"),
         ("{fmt}", "bench_peer_fmt", "bench"), ("std::print", "bench_peer_std_print", "bench-libcxx"))
HEAP_CALLS = ("malloc", "calloc", "realloc")
# Every measured program runs with exactly these variables, whatever the shell's. The C library's
# start-up reads every variable there is, so the counts grow with the environment, and the ratio
# of two small counts moves with them: a shell of 48 variables gave the program 1.114x the
# write-only C program's instructions, `env -i` 1.212x, the difference about the same
# (docs/benchmark.md).
MEASURED_ENVIRONMENT = {"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8"}


def sh(*command, **options):
    return subprocess.run(command, cwd=ROOT, check=True, text=True, capture_output=True, **options)


def measured(*command):
    """Runs a measuring tool (and through it a measured program) in the fixed environment."""
    return sh(*command, env=MEASURED_ENVIRONMENT)


def build(preset, *targets):
    """Configures and builds a preset, then the named targets beyond those that it lists."""
    sh("cmake", "--preset", preset)
    sh("cmake", "--build", "--preset", preset)
    if targets:
        sh("cmake", "--build", "--preset", preset, "--target", *targets)
    return os.path.join(ROOT, "build", preset)


def output_of(program):
    """What a program writes to standard output, as bytes."""
    return subprocess.run([program], cwd=ROOT, check=True, capture_output=True,
                          env=MEASURED_ENVIRONMENT).stdout


def what_it_said(failed):
    """The line of a failed command's output that says why: a compiler's first error (Ninja
    prints it on standard output), else the command's last line on standard error."""
    lines = [line.strip() for stream in (failed.stdout, failed.stderr) if stream
             for line in (stream if isinstance(stream, str) else stream.decode(errors="replace"))
             .splitlines() if line.strip()]
    errors = [line for line in lines if "error:" in line or "Error" in line]
    said = errors[0] if errors else (lines[-1] if lines else "")
    return f": {said}" if said else ""


class BenchmarkError(Exception):
    """A failure that ends the run, said in one sentence."""


def heap_blocks_in_main(program):
    """How many blocks main takes from the heap, itself or through what it calls: callgrind's
    call counts of the allocator, collected only while main runs."""
    with tempfile.TemporaryDirectory() as scratch:
        measured("valgrind", "--tool=callgrind", "--toggle-collect=main",
           f"--callgrind-out-file={scratch}/out", program)
        names, current, calls, seen_main = {}, None, 0, False
        with open(f"{scratch}/out", encoding="utf-8") as profile:
            for line in profile:
                if m := re.match(r"(c?fn)=\((\d+)\)(?: (.+))?$", line):
                    if m.group(3):
                        names[m.group(2)] = m.group(3)
                    name = names.get(m.group(2))
                    seen_main = seen_main or name == "main"
                    current = name if m.group(1) == "cfn" else None
                elif (m := re.match(r"calls=(\d+)", line)) and current in HEAP_CALLS:
                    calls += int(m.group(1))
    if not seen_main:
        raise RuntimeError(f"callgrind saw no main in {program}")
    return calls


def instructions(program):
    with tempfile.TemporaryDirectory() as scratch:
        result = measured("valgrind", "--tool=callgrind", f"--callgrind-out-file={scratch}/out",
                          program)
    collected = re.search(r"Collected : (\d+)", result.stderr)
    if collected is None:
        raise RuntimeError(f"callgrind counted no instructions for {program}")
    return int(collected.group(1))


def wall_times(timer, programs, runs):
    """Each program's time in each of `runs` paired rounds, in µs, after 20 rounds of warm-up."""
    measured(timer, "20", *programs)
    rounds = [[int(ns) / 1000 for ns in line.split()]
              for line in measured(timer, str(runs), *programs).stdout.splitlines()]
    return [[round_[i] for round_ in rounds] for i in range(len(programs))]


def peak_memory_kib(probe, program):
    return int(measured(probe, program).stdout)


def system_calls(program):
    with tempfile.TemporaryDirectory() as scratch:
        measured("strace", "-f", "-qq", "-o", f"{scratch}/calls", program)
        with open(f"{scratch}/calls", encoding="utf-8", errors="replace") as calls:
            names = [m.group(1) for line in calls
                     if (m := re.match(r"(?:\d+ +)?(\w+)\(", line))]
    return names


def heap_allocations(dynamic_program):
    """Allocations seen by memcheck in the dynamic build: operator new is the program's own code,
    plain malloc the runtime's (libstdc++ keeps one pool for exceptions)."""
    result = measured("valgrind", "--trace-malloc=yes", dynamic_program)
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
        "heap_in_main": heap_blocks_in_main(program),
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


def paired_ratio(mine, theirs):
    """The median, over the paired rounds, of one program's time over another's."""
    return statistics.median(a / b for a, b in zip(mine["times_us"], theirs["times_us"]))


def peer_rows(probe):
    """The peers under the program's rule and with inlining on, and the program inlined."""
    folders = {}
    for preset in dict.fromkeys(build for _, _, build in PEERS):
        folders[preset] = build(preset)
        folders[preset + "-inlining"] = build(preset + "-inlining")
    inlined = measure("this program", f"{folders['bench-inlining']}/escape/receiver_escape", probe)
    rows = []
    for name, executable, preset in PEERS:
        rows.append((measure(name, f"{folders[preset]}/bench/{executable}", probe),
                     measure(name, f"{folders[preset + '-inlining']}/bench/{executable}", probe)))
    return inlined, rows


def print_peers(program, inlined, peers):
    print("\npeers: the same job printed with what a user would pick instead, with the program's "
          "records,\nfunctions and hardening, static; \"own rule\" is the program's (no function "
          "of its own code\nexpanded inline), \"inlined\" lets the compiler expand them; wall "
          "time is this program's\n(own rule) over theirs, the median of paired rounds")
    print(f"{'':14}{'instructions':>24}{'wall time ratio':>22}{'bytes':>11}{'peak KiB':>10}"
          f"{'syscalls':>10}{'writes':>8}{'heap while':>12}")
    print(f"{'':14}{'own rule':>12}{'inlined':>12}{'own rule':>11}{'inlined':>11}{'':>11}{'':>10}"
          f"{'':>10}{'':>8}{'printing':>12}")
    for mine, theirs in [(program, inlined)] + peers:
        name = "this program" if mine is program else mine["name"]
        print(f"{name:14}{mine['instructions']:>12,}{theirs['instructions']:>12,}"
              f"{paired_ratio(program, mine):>11.3f}{paired_ratio(program, theirs):>11.3f}"
              f"{mine['size']:>11,}{mine['peak_kib']:>10}{mine['syscalls']:>10}{mine['writes']:>8}"
              f"{mine['heap_in_main'] - program['heap_in_main']:>12}")
    closest = min((mine for mine, _ in peers), key=lambda row: row["instructions"])
    ahead = all(program["instructions"] < mine["instructions"] for mine, _ in peers)
    print(f"fewer instructions than every peer under the program's own rule: "
          f"{'met' if ahead else 'not met'} ({program['instructions']:,}; the closest, "
          f"{closest['name']}: {closest['instructions']:,})")
    printf = dict((mine["name"], theirs) for mine, theirs in peers)["printf"]
    print(f"against printf inlined ({printf['instructions']:,}): this program takes "
          f"{program['instructions'] - printf['instructions']:+,} instructions under its own rule, "
          f"{inlined['instructions'] - printf['instructions']:+,} inlined; wall time "
          f"{paired_ratio(program, printf):.3f}x")
    return ahead


def target_line(program, reference, what, target):
    """The program's ratio to a reference, instructions counted or wall time paired, and whether
    it meets its target."""
    if what == "instructions":
        ratio = program[what] / reference[what]
    else:
        ratio = paired_ratio(program, reference)
    verdict = "met" if ratio <= target else "not met"
    label = "instructions" if what == "instructions" else "wall time (median)"
    return f"{label}: {ratio:.3f}x the {reference['name']} (target {target}x): {verdict}"


def floor_line(program, floor):
    """What the program's own work costs: its instructions beyond the C++ floor's."""
    return (f"program: {program['instructions'] - floor['instructions']:,} instructions over the "
            f"C++ floor ({floor['instructions']:,})")


def run(runs):
    static_dir = build("bench", "bench_floor")
    dynamic_dir = build("bench-dynamic")
    probe = f"{static_dir}/bench/bench_peak_memory"
    static = {"program (static)": f"{static_dir}/escape/receiver_escape",
              "same job in C": f"{static_dir}/bench/bench_same_job",
              "write-only C": f"{static_dir}/bench/bench_reference",
              "C++ floor": f"{static_dir}/bench/bench_floor"}
    line = output_of(static["program (static)"])
    for name, path in list(static.items())[1:]:
        if output_of(path) != line:
            raise BenchmarkError(f"{name} ({path}) does not write the program's line, so it is no "
                                 f"reference for it")
    rows = [measure(name, path, probe) for name, path in static.items()] + [
        measure("program (dynamic)", f"{dynamic_dir}/escape/receiver_escape", probe),
        measure("same job in C (dyn.)", f"{dynamic_dir}/bench/bench_same_job", probe),
        measure("write-only C (dyn.)", f"{dynamic_dir}/bench/bench_reference", probe),
    ]
    named = {row["name"]: row for row in rows}
    inlined, peers = peer_rows(probe)
    timed = rows + [inlined] + [row for pair in peers for row in pair]
    times = wall_times(f"{static_dir}/bench/bench_paired_time", [row["program"] for row in timed],
                       runs)
    for row, round_times in zip(timed, times):
        row["times_us"] = round_times
        row["median_us"] = statistics.median(round_times)

    environment = " ".join(f"{name}={value}" for name, value in MEASURED_ENVIRONMENT.items())
    print(f"every program measured in this environment alone (the benchmark's, not the shell's): "
          f"{environment}\n")
    print(f"{'':22}{'instructions':>13}{'median µs':>11}{'peak KiB':>10}{'bytes':>10}"
          f"{'relocs':>8}{'syscalls':>10}{'writes':>8}{'opens':>7}")
    for row in rows:
        print(f"{row['name']:22}{row['instructions']:>13,}{row['median_us']:>11.1f}"
              f"{row['peak_kib']:>10}{row['size']:>10,}{row['relocations']:>8,}"
              f"{row['syscalls']:>10}{row['writes']:>8}{row['opens']:>7}")
    print()
    for name in static:
        print(f"system calls, {name}: {' '.join(named[name]['calls'])}")

    own, runtime = heap_allocations(named["program (dynamic)"]["program"])
    print(f"heap, program (dynamic build under memcheck): {len(own)} allocations of its own "
          f"(operator new: {', '.join(map(str, own))} bytes); the runtime's: {len(runtime)} "
          f"(malloc: {', '.join(map(str, runtime))} bytes)")

    program = named["program (static)"]
    print()
    # The floor's difference stands beside the instruction ratios, before the times.
    for what, reference, target in TARGETS:
        if what == "instructions":
            print(target_line(program, named[reference], what, target))
    print(floor_line(program, named["C++ floor"]))
    for what, reference, target in TARGETS:
        if what != "instructions":
            print(target_line(program, named[reference], what, target))
    # What is counted, not timed, must hold: these fail the run.
    properties = {"one write": (program["writes"] == 1, program["writes"]),
                  "no file opened": (program["opens"] == 0, program["opens"]),
                  "two heap allocations of its own, the records": (len(own) == 2, len(own))}
    for what, (held, seen) in properties.items():
        print(f"{what}: {'met' if held else 'not met'} ({seen})")
    ahead = print_peers(program, inlined, peers)

    windows = windows_figures()
    if windows:
        size, imports = windows
        print(f"\nWindows receiver_escape.exe (static): {size:,} bytes; imports {', '.join(imports)}")
    held = ahead and all(held for held, _ in properties.values())
    if not held:
        print("\nbench: a counted property is not met (above)", file=sys.stderr)
    return 0 if held else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=500, help="paired rounds of wall time")
    options = parser.parse_args()
    try:
        return run(options.runs)
    except subprocess.CalledProcessError as failed:
        command = " ".join(map(str, failed.cmd))
        print(f"bench: `{command}` failed with status {failed.returncode}{what_it_said(failed)}",
              file=sys.stderr)
    except (BenchmarkError, RuntimeError, OSError) as failed:
        print(f"bench: {failed}", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
