#!/usr/bin/env python3
"""Checks what the experiments' section of the README says about each experiment against what
its build shows: the blocks the program asks operator new for (valgrind --trace-malloc), the
memory picture's blocks (memory.json, read by gdb while main prints), the heap blocks of the
tables that the report wrote with inlining off and on, and where gdb finds a
function's local while that function runs (its address against the caller's frame and the
process's [stack] mapping).

    check_experiment.py CLAIM --program PATH [--picture DIR] [--inlined DIR]

--picture is the experiment's folder of the report build (its picture and its table), --inlined
the same folder of the report's inlining-on build.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

FAILURES = []


def check(ok, claim):
    print(f"{'ok' if ok else 'FAILED'}: {claim}")
    if not ok:
        FAILURES.append(claim)


def new_sizes(program):
    """The size of each block that the run asked operator new for, in order."""
    result = subprocess.run(["valgrind", "--trace-malloc=yes", program], capture_output=True,
                            text=True, check=False)
    if result.returncode != 0:
        sys.exit(f"{program} under valgrind ended with status {result.returncode}: "
                 f"{result.stderr.strip().splitlines()[-1:]}")
    return [int(size) for size in re.findall(r"_Znwm\((\d+)\)", result.stderr)]


def picture(folder):
    with open(os.path.join(folder, "memory.json"), encoding="utf-8") as file:
        return json.load(file)


def local_in_caller(program, function, variable):
    """Where gdb finds `variable` while `function` runs: (its address, its size, the caller's
    frame as (sp, cfa), the [stack] mapping as (low, high))."""
    script = f"""
import gdb, json
gdb.execute("set pagination off")
gdb.execute("break {function}")
gdb.execute("run", to_string=True)
frame = gdb.selected_frame()
value = frame.read_var("{variable}")
caller = frame.older()
caller.select()
cfa = int(gdb.execute("info frame", to_string=True).split("frame at ")[1].split(":")[0], 16)
stack = [line.split() for line in open(f"/proc/{{gdb.selected_inferior().pid}}/maps")
         if line.rstrip().endswith("[stack]")][0][0].split("-")
print("FOUND " + json.dumps([int(value.address), value.type.sizeof,
      [int(caller.read_register("sp")), cfa], [int(stack[0], 16), int(stack[1], 16)]]))
gdb.execute("kill")
"""
    with tempfile.NamedTemporaryFile("w", suffix=".py") as file:
        file.write(script)
        file.flush()
        result = subprocess.run(["gdb", "-batch", "-nx", "-x", file.name, program],
                                capture_output=True, text=True, check=False)
    found = re.search(r"^FOUND (.*)$", result.stdout, re.M)
    if not found:
        sys.exit(f"gdb found no `{variable}` in {function} of {program}: "
                 f"{(result.stderr.strip().splitlines() or ['no message'])[-1]}")
    return json.loads(found[1])


def blocks(memory):
    return [(block["size"], block["kind"]) for block in memory["blocks"]]


def picture_holds(sizes, memory):
    """Every block the run asked for is in the picture, as large as gdb's type of its contents."""
    drawn = sorted(block["size"] for block in memory["blocks"])
    check(drawn == sorted(sizes), f"the picture's blocks, sized by the types gdb reads in them "
                                  f"({drawn}), are the blocks operator new gave ({sorted(sizes)})")


def local_copied(options):
    at, size, caller, stack = local_in_caller(options.program, "createManager", "filled")
    check(stack[0] <= at < stack[1],
          f"createManager's `filled` ({size} B) is on the stack, [stack] being "
          f"{stack[0]:#x}..{stack[1]:#x}: gdb finds it at {at:#x}")
    sizes = new_sizes(options.program)
    check(sizes == [32, 56], f"the heap gets the demonstration's two blocks, 32 B and 56 B, "
                             f"the person copied into the second: operator new gave {sizes}")
    check(blocks(picture(options.picture)) == [(32, "control block"), (56, "control block")],
          "while main prints, the picture holds two make_shared blocks of 32 B and 56 B")
    picture_holds(sizes, picture(options.picture))


def unique_then_shared(options):
    sizes = new_sizes(options.program)
    check(sizes == [32, 40, 24], "three blocks: the manager's 32 B, the person's own 40 B, "
                                 f"then a 24 B control block: operator new gave {sizes}")
    memory = picture(options.picture)
    picture_holds(sizes, memory)
    by_address = {block["address"]: block for block in memory["blocks"]}
    field = {row["name"]: row.get("points_to") for block in memory["blocks"]
             for row in block["rows"]}
    person = by_address.get(field.get("Person7._M_ptr"))
    control = by_address.get(field.get("Person7._M_refcount._M_pi"))
    check(person is not None and control is not None and person is not control and
          person["size"] == 40 and control["size"] == 24 and
          any(row.get("points_to") == person["address"] for row in control["rows"]),
          "the picture shows the manager's two pointers going to two blocks: the Person7 in "
          "its own 40 B, and a 24 B control block that points to it")


def by_value(options):
    at, size, caller, stack = local_in_caller(options.program, "makePerson", "person")
    check(caller[0] <= at < caller[1] and stack[0] <= at < stack[1],
          f"makePerson's `person` ({size} B) lies in its caller's frame, "
          f"{caller[0]:#x}..{caller[1]:#x}: gdb finds it at {at:#x}")
    sizes = new_sizes(options.program)
    check(sizes == [32, 56], f"the heap still gets 32 B and 56 B: operator new gave {sizes}")
    picture_holds(sizes, picture(options.picture))


def heap_by_function(folder, program):
    """The heap section of a table that the report wrote: each function's blocks, as
    (size, contents), in the table's order."""
    with open(os.path.join(folder, program + ".json"), encoding="utf-8") as file:
        data = json.load(file)
    found = {function["name"]: [] for function in data["functions"]}
    for block in data["blocks"]:
        found.setdefault(block["frame"], []).extend([(block["size"], block["contents"])] *
                                                    block["count"])
    return data["compiler"], found


def never_leaves(options):
    if not options.inlined:
        sys.exit("never_leaves is checked against the report's inlining-on build, which this "
                 "build does not make (ESCAPE_REPORT_BESIDE is off)")
    program = os.path.basename(options.program)
    for folder, inlining in ((options.picture, False), (options.inlined, True)):
        compiler, heap = heap_by_function(folder, program)
        years, person = heap.get("ageOfYears", []), heap.get("ageOfPerson", [])
        leaves = [size for size, _ in heap.get("createManager", [])]
        if inlining:
            check(years == [] and [size for size, _ in person] == [40],
                  f"with {compiler}, the 8 B record that never leaves ageOfYears gets no block, "
                  f"the Person7 whose Name is set keeps its 40 B: the table gives {years} and "
                  f"{person}")
        else:
            check([size for size, _ in years] == [8] and [size for size, _ in person] == [40],
                  f"with {compiler}, each std::make_unique that never leaves gets its block, "
                  f"ageOfYears' 8 B and ageOfPerson's 40 B: the table gives {years} and {person}")
        check(sorted(leaves) == [32, 56],
              f"with {compiler}, the manager (32 B) and the person that leaves createManager "
              f"(56 B) keep their blocks: the table gives {leaves}")


def main():
    claims = {f.__name__: f for f in (local_copied, unique_then_shared, by_value, never_leaves)}
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("claim", choices=sorted(claims))
    parser.add_argument("--program", required=True)
    parser.add_argument("--picture")
    parser.add_argument("--inlined", help="the experiment's folder in the inlining-on build")
    options = parser.parse_args()
    claims[options.claim](options)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
