#!/usr/bin/env python3
"""Checks what the experiments' section of the README says about each experiment against what
its build shows: its model (model.json, the run line by line with every frame's range and every
block the allocator made; report.blocks.experiment_<name> checks those blocks against the
allocator's own log), the same model from the report's inlining-on build, and for the broken
experiment the compiler's own warning and AddressSanitizer's report.

    check_experiment.py CLAIM [--model MODEL.json] [--inlined MODEL.json] [--program EXE]
                              [--compile-commands compile_commands.json --source FILE]
"""

import argparse
import json
import os
import shlex
import subprocess
import sys
import tempfile

# The report's own package, found from this file, reads a model as the report keeps it.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "report"))
from memory import model as model_io  # noqa: E402
from memory.errors import ReportError  # noqa: E402

FAILURES = []


def check(ok, claim):
    print(f"{'ok' if ok else 'FAILED'}: {claim}")
    if not ok:
        FAILURES.append(claim)


def needed(options, *names):
    missing = [name for name in names if not getattr(options, name)]
    if missing:
        sys.exit(f"{options.claim} is checked with --{' --'.join(missing).replace('_', '-')}")


def load(path):
    try:
        model = model_io.load(path)
    except ReportError as error:
        sys.exit(f"{error}")
    if not model.get("run"):
        sys.exit(f"{path}: the model has no run")
    return model


def own_blocks(model):
    return [block for block in model["run"]["blocks"] if block["own"]]


def made_in(model, function):
    """The sizes of the blocks that `function` asked for, inlined into another or not."""
    return [block["size"] for block in own_blocks(model)
            if (block.get("made_by") or {}).get("function") == function]


def frames_running(model, function):
    """Every step at which `function` is running: (step, its frame, its caller's frame)."""
    for step in model["run"]["steps"]:
        frames = step["frames"]
        for index, frame in enumerate(frames):
            if frame["function"] == function:
                caller = frames[index + 1] if index + 1 < len(frames) else None
                yield step, frame, caller
                break


def local_of(frame, name):
    return next((local for local in frame.get("locals") or [] if local["name"] == name), None)


def inside(address, frame):
    return frame is not None and address is not None and frame["sp"] <= address < frame["cfa"]


def printing_step(model):
    """The first step at which the run stops in the C library's write, main's line on its way."""
    return next((step for step in model["run"]["steps"] if step["kind"] == "stop"), None)


def heap_holds_two_records(model):
    own = [block["size"] for block in own_blocks(model)]
    check(own == [32, 56], f"the heap gets the demonstration's two blocks, 32 B and 56 B: the "
                           f"model's own blocks are {own}")


def local_copied(options):
    needed(options, "model")
    model = load(options.model)
    found = [(frame, local_of(frame, "filled")) for _, frame, _ in
             frames_running(model, "createManager") if local_of(frame, "filled")]
    # Before the prologue has made the frame, the debug information can only compute where
    # `filled` will be; from then on the model places it in a slot of the frame.
    placed = [(frame, local) for frame, local in found if local.get("location") == "frame"]
    check(bool(placed) and all(inside(local["address"], frame) for frame, local in placed),
          "createManager's `filled` lies in createManager's own frame, [sp, cfa), at every "
          "step the model places it in a slot: " + "; ".join(f"{local['address']:#x} in {frame['sp']:#x}.."
                                          f"{frame['cfa']:#x}" for frame, local in placed[:1]))
    check(bool(placed) and placed[0][1]["size"] == 40,
          f"`filled` is a whole Person7, 40 B: {[local['size'] for _, local in placed[:1]]}")
    heap_holds_two_records(model)
    step = printing_step(model)
    alive = sorted(((block["size"], (block.get("contents") or {}).get("summary") or "")
                    for block in own_blocks(model)
                    if step is not None and block["id"] in step["blocks"]))
    check([size for size, _ in alive] == [32, 56] and
          all(summary.startswith("control block + ") for _, summary in alive),
          f"while main prints, only those two blocks are alive, each a control block and its "
          f"record, as std::make_shared makes them: {alive}")


def pointer_parts(block):
    """{kind of hold: the block it leads to} of every pointer in what the block holds."""
    found = {}

    def walk(value):
        for hold in value.get("holds") or []:
            found[hold["kind"]] = (hold.get("to") or {}).get("block")
        for child in value.get("children") or []:
            walk(child["value"])

    for part in (block.get("contents") or {}).get("parts") or []:
        walk(part["value"])
    return found


def unique_then_shared(options):
    needed(options, "model")
    model = load(options.model)
    own = own_blocks(model)
    sizes = [block["size"] for block in own]
    check(sizes == [32, 40, 24], "three blocks: the manager's 32 B, the person's own 40 B, then "
                                 f"a 24 B control block: the model's own blocks are {sizes}")
    by_id = {block["id"]: block for block in own}
    manager = own[0] if own else {}
    pointers = pointer_parts(manager)
    # A shared_ptr is a pointer to its record and one to the control block that counts it.
    person = by_id.get(pointers.get("raw", -1))
    control = by_id.get(pointers.get("shared", -1))
    check(person is not None and control is not None and person is not control and
          person["size"] == 40 and control["size"] == 24 and
          person["id"] in pointer_parts(control).values(),
          "the manager's two pointers go to two blocks: the Person7 in its own 40 B, and a 24 B "
          f"control block that points to it: {pointers}")


def by_value(options):
    needed(options, "model")
    model = load(options.model)
    seen = [(local_of(frame, "person"), caller) for _, frame, caller in
            frames_running(model, "makePerson") if local_of(frame, "person")]
    placed = [(local, caller) for local, caller in seen if local["address"] is not None]
    check(bool(placed) and all(inside(local["address"], caller) and
                               caller["function"] == "createManager" for local, caller in placed),
          "makePerson's `person` lies in its caller's frame, createManager's: the caller's slot "
          "is built in place: " + "; ".join(f"{local['address']:#x} in {caller['function']} "
                                            f"{caller['sp']:#x}..{caller['cfa']:#x}"
                                            for local, caller in placed[:1]))
    heap_holds_two_records(model)


def never_leaves(options):
    needed(options, "model", "inlined")
    for path, inlining in ((options.model, False), (options.inlined, True)):
        model = load(path)
        compiler = f"{model['program']['compiler']}, {model['program']['options']}"
        years, person = made_in(model, "ageOfYears"), made_in(model, "ageOfPerson")
        if inlining:
            check(years == [] and person == [40],
                  f"with {compiler}, the 8 B record that never leaves ageOfYears gets no block, "
                  f"the Person7 whose Name is set keeps its 40 B: {years} and {person}")
        else:
            check(years == [8] and person == [40],
                  f"with {compiler}, each std::make_unique that never leaves gets its block, "
                  f"ageOfYears' 8 B and ageOfPerson's 40 B: {years} and {person}")
        # Released inside ageOfPerson, whether or not its destructor is expanded inline there.
        kept = [block["why"]["because"] for block in own_blocks(model)
                if (block.get("made_by") or {}).get("function") == "ageOfPerson"]
        check(kept == ["asked"], f"with {compiler}, the Person7 that never leaves ageOfPerson is "
                                 f"released in it, not said to outlive it: {kept}")
        leaves = sorted(made_in(model, "createManager"))
        check(leaves == [32, 56], f"with {compiler}, the manager (32 B) and the person that "
                                  f"leaves createManager (56 B) keep their blocks: {leaves}")


def dangling(options):
    needed(options, "model")
    model = load(options.model)
    run = model["run"]
    returned = next((event for event in run["events"] if event["kind"] == "returned" and
                     event["function"] == "createManager"), None)
    check(returned is not None and returned.get("range") is not None,
          "the timeline marks createManager's return, with its frame's address range")
    if returned is None or returned.get("range") is None:
        return
    low, high = returned["range"]
    later = [step for step in run["steps"] if step["index"] > returned["step"]]
    into = sorted({local["name"] for step in later for frame in step["frames"]
                   if frame["function"] == "main" for local in frame.get("locals") or []
                   if any(low <= address < high for address in addresses(local))})
    check({"manager", "person"} & set(into),
          f"after createManager returns, main's references lead into the frame it left, "
          f"{low:#x}..{high:#x}: {into or 'none'}")
    check(not own_blocks(model), "no block of the program's own: the records were never on the "
                                 f"heap ({[block['size'] for block in own_blocks(model)]})")


def addresses(local):
    """Where a local is, and every address its value holds, as far as the model says."""
    found = [local.get("address")]

    def walk(value):
        found.extend(hold["address"] for hold in value.get("holds") or [])
        found.extend(int(field["text"], 16) for field in value.get("raw") or []
                     if field["text"].startswith("0x"))
        for child in value.get("children") or []:
            walk(child["value"])

    if local.get("value"):
        walk(local["value"])
    return [address for address in found if address is not None]


def dangling_warning(options):
    needed(options, "compile_commands", "source")
    with open(options.compile_commands, encoding="utf-8") as file:
        entries = json.load(file)
    source = os.path.realpath(options.source)
    entry = next((entry for entry in entries if os.path.realpath(
        os.path.join(entry["directory"], entry["file"])) == source), None)
    if entry is None:
        sys.exit(f"{options.compile_commands}: no compile command for {options.source}")
    words = entry.get("arguments") or shlex.split(entry["command"])
    at = words.index("-o")
    with tempfile.TemporaryDirectory() as scratch:
        words = words[:at] + ["-o", os.path.join(scratch, "records.o")] + words[at + 2:]
        result = subprocess.run(words, cwd=entry["directory"], capture_output=True, text=True,
                                check=False)
    warning = next((line for line in result.stderr.splitlines()
                    if "warning:" in line and "[-Wreturn-stack-address]" in line), None)
    check(result.returncode == 0 and warning is not None,
          f"the compiler warns of the returned reference and still builds it (status "
          f"{result.returncode}): {warning}")


def dangling_asan(options):
    needed(options, "program")
    environment = dict(os.environ, ASAN_OPTIONS="detect_stack_use_after_return=1")
    result = subprocess.run([options.program], capture_output=True, text=True, env=environment,
                            check=False)
    first = next((line for line in result.stderr.splitlines() if "ERROR:" in line), None)
    check(result.returncode != 0 and "stack-use-after-return" in result.stderr,
          f"AddressSanitizer stops the run (status {result.returncode}) at the read through the "
          f"dangling reference: {first}")


def main():
    claims = {f.__name__: f for f in (local_copied, unique_then_shared, by_value, never_leaves,
                                      dangling, dangling_warning, dangling_asan)}
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("claim", choices=sorted(claims))
    parser.add_argument("--model", help="the experiment's model.json")
    parser.add_argument("--inlined", help="the same model from the inlining-on build")
    parser.add_argument("--program", help="the AddressSanitizer build to run")
    parser.add_argument("--compile-commands", help="the build's compile_commands.json")
    parser.add_argument("--source", help="the source whose compilation must warn")
    options = parser.parse_args()
    claims[options.claim](options)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
