"""Checks a program's model against the allocator's own log of a run of the same program: the
same blocks, in the same order, each at the same address with the same size, released or not
alike; and, where the fixture states them (expect.json beside its source), the facts that the
language and the library fix: the sizes of the blocks the program's own code asks for, which
function asks for each, what each holds, which are released, what the program prints, and the
values that its locals must show. expect.json's keys, each optional:

    "about"         what the blocks are, in words (for the reader; not checked)
    "own_sizes"     the size of each block of the program's own, in the order made
    "made_in"       for each of those blocks, the function that asked for it
    "holds"         for each, a piece of its contents' summary (null: not stated)
    "released"      for each, whether the run releases it
    "all_released"  true: every block of the program's own is released
    "locale"        LC_ALL for the run outside gdb (the model's run has the same)
    "stdout"        what the program prints, in both runs
    "values"        texts that the model shows as a value: of a local, or a part of one, at
                    some step, or of a part of some block's contents
    "types"         for each block of the program's own, the type its contents are read as
                    (the record's dynamic type)
    "causes"        for each, the kind of its release's cause (scope end, returned, unwound,
                    reassigned, holder released, ...)
    "unwound"       the functions whose frames an exception unwinds
    "reused"        [function that returned, function whose frame next takes its addresses]
    "stepped"       functions (or the start of their names) that the run has steps in
    "observed"      true: some step shows a weak observer of an own block, never an owner
    "inlining"      the keys above that differ for the build with inlining on, with its own
                    "about": what the optimiser may do away with there

    check_blocks.py --model MODEL.json --program EXE --log-library allocator_log.so
                    [--expect expect.json]

The log comes from a run outside gdb, preloaded with allocator_log.so, from main on, with address
randomisation off as under gdb, so that the heap lies where it lay when the model was made.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

# The report's own package, found from this file, reads a model as the report keeps it.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "report"))
from memory import model as model_io  # noqa: E402
from memory.errors import ReportError  # noqa: E402


KEYS = {"about", "own_sizes", "made_in", "holds", "released", "all_released", "locale",
        "stdout", "values", "types", "causes", "unwound", "reused", "stepped", "observed",
        "inlining"}


def allocator_log(program, library, locale="C.UTF-8"):
    """The blocks of one run, in the order made: [address, size, released]; and what the run
    printed."""
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "log")
        # LD_PRELOAD takes a list separated by spaces: a checkout whose path holds one gets its
        # library through a link in the scratch folder, whose path holds none.
        preloaded = os.path.join(scratch, "allocator_log.so")
        os.symlink(os.path.abspath(library), preloaded)
        environment = {"ALLOCATOR_LOG": path, "LD_PRELOAD": preloaded, "LC_ALL": locale}
        run = subprocess.run(["setarch", "-R", program], env=environment, capture_output=True,
                             check=False)
        with open(path, encoding="ascii") as log:
            lines = log.read().split("\n")
    blocks, alive = [], {}
    # The run, as the report records it, starts at main: what came before is the libraries' own.
    if "main" not in lines:
        raise SystemExit(f"FAILED: the allocator's log of {program} never saw main start")
    for line in filter(None, lines[lines.index("main") + 1:]):
        call, *fields = line.split()
        if call == "free" or (call == "realloc" and fields[2] != "(nil)"):
            address = int(fields[-1], 16)
            if address in alive:
                alive.pop(address)[2] = True
        if call in ("malloc", "calloc", "realloc") and fields[0] != "(nil)":
            block = [int(fields[0], 16), int(fields[1]), False]
            blocks.append(block)
            alive[block[0]] = block
    return blocks, run.stdout.decode("utf-8", errors="replace")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--model", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--log-library", required=True)
    parser.add_argument("--expect")
    options = parser.parse_args()
    try:
        model = model_io.load(options.model)
    except ReportError as error:
        sys.exit(f"FAILED: {error}")
    expect = read_json(options.expect, "the fixture's expectations") if options.expect else {}
    faults = [f"{options.expect}: no such key {key!r}" for key in sorted(set(expect) - KEYS)]
    if model["program"]["inlining"]:
        expect = dict(expect, **expect.get("inlining", {}))
    # The log below starts at main, as the run does; the blocks alive when main started are
    # the libraries' own, made before it.
    modelled = [[b["address"], b["size"], b["released_at_step"] is not None]
                for b in model["run"]["blocks"] if not b["before_main"]]
    logged, printed = allocator_log(options.program, options.log_library,
                                    expect.get("locale", "C.UTF-8"))
    if [b[:2] for b in modelled] != [b[:2] for b in logged]:
        faults.append("the model's blocks (address, size) are not the allocator's: model "
                      f"{[(hex(a), s) for a, s, _ in modelled]}, allocator "
                      f"{[(hex(a), s) for a, s, _ in logged]}")
    elif not model["run"]["truncated"] and [b[2] for b in modelled] != [b[2] for b in logged]:
        faults.append("the model releases other blocks than the allocator: model "
                      f"{[b[2] for b in modelled]}, allocator {[b[2] for b in logged]}")
    if "stdout" in expect and printed != expect["stdout"]:
        faults.append(f"the program prints {printed!r}, not {expect['stdout']!r}")
    faults += expected_facts(model, expect)
    for fault in faults:
        print(f"FAILED: {fault}")
    if not faults:
        print(f"ok: {len(logged)} blocks, each where the allocator put it, with its size")
    return 1 if faults else 0


def read_json(path, what):
    try:
        with open(path, encoding="utf-8") as kept:
            return json.load(kept)
    except (OSError, ValueError) as error:
        sys.exit(f"{path}: {what} could not be read ({error})")


def expected_facts(model, expect):
    """What the fixture says of the blocks its own code makes."""
    own = [b for b in model["run"]["blocks"] if b["own"]]
    faults = []
    if "own_sizes" in expect and [b["size"] for b in own] != expect["own_sizes"]:
        faults.append(f"the program's own blocks are {[b['size'] for b in own]} B, not "
                      f"{expect['own_sizes']} B")
    if "made_in" in expect:
        makers = [(b.get("made_by") or {}).get("function") for b in own]
        if makers != expect["made_in"]:
            faults.append(f"the blocks are made in {makers}, not {expect['made_in']}")
    if "released" in expect:
        released = [b["released_at_step"] is not None for b in own]
        if released != expect["released"]:
            faults.append(f"the model releases the program's own blocks as {released}, not "
                          f"{expect['released']}")
    for index, holds in enumerate(expect.get("holds", [])):
        summary = (own[index].get("contents") or {}).get("summary", "") if index < len(own) else ""
        if holds is not None and holds not in summary:
            faults.append(f"block {index + 1} of the program's own holds {summary!r}, which "
                          f"does not say {holds!r}")
    if expect.get("all_released") and any(b["released_at_step"] is None for b in own):
        faults.append("a block of the program's own is never released in the model")
    if "stdout" in expect and model["run"].get("stdout") != expect["stdout"]:
        faults.append(f"the model's run printed {model['run'].get('stdout')!r}, not "
                      f"{expect['stdout']!r}")
    faults += told_facts(model, own, expect)
    shown = "\n".join(shown_values(model))
    faults += [f"neither a local nor a block shows {value!r} as a value"
               for value in expect.get("values", []) if value not in shown]
    return faults


def told_facts(model, own, expect):
    """What the fixture says of the run's story: types, causes, unwinding, reuse, steps."""
    faults = []
    events = model["run"]["events"]
    if "types" in expect:
        types = [(b.get("contents") or {}).get("type") for b in own]
        if types != expect["types"]:
            faults.append(f"the program's own blocks are read as {types}, not {expect['types']}")
    if "causes" in expect:
        causes = [next((e["cause"]["kind"] for e in events if e["kind"] == "released"
                        and e["block"] == b["id"]), None) for b in own]
        if causes != expect["causes"]:
            faults.append(f"the program's own blocks are released because of {causes}, not "
                          f"{expect['causes']}")
    if "unwound" in expect:
        unwound = sorted(e["function"] for e in events if e["kind"] == "unwound")
        if unwound != sorted(expect["unwound"]):
            faults.append(f"the frames unwound are {unwound}, not {expect['unwound']}")
    for returned, user in expect.get("reused", []):
        reused = [(e["reused_by"] or {}).get("function") for e in events
                  if e["kind"] == "returned" and e["function"] == returned]
        if user not in reused:
            faults.append(f"no frame of {returned} is said to be reused by {user}: {reused}")
    stepped = {step["function"] for step in model["run"]["steps"]}
    for function in expect.get("stepped", []):
        if not any(name.startswith(function) for name in stepped):
            faults.append(f"the run has no step in {function}: {sorted(stepped)}")
    if expect.get("observed"):
        ids = {b["id"] for b in own}
        seen = any(o["block"] in ids for step in model["run"]["steps"] for o in step["observers"])
        counted = any(o["kind"] == "weak" for step in model["run"]["steps"] for o in step["owners"])
        if not seen or counted:
            faults.append("no weak observer of the program's own block is shown apart from its "
                          "owners")
    return faults


def shown_values(model):
    """Every text the model shows as a value: of a local or a part of one, at every step, and
    of every part of a block's contents."""
    def texts(value):
        if value is None:
            return
        if value.get("text") is not None:
            yield value["text"]
        for child in value.get("children") or []:
            yield from texts(child["value"])

    for step in model["run"]["steps"]:
        for contents in step["contents"].values():
            for part in contents["parts"]:
                yield from texts(part["value"])
        for frame in step["frames"]:
            for local in frame.get("locals") or []:
                yield from texts(local["value"])


if __name__ == "__main__":
    sys.exit(main())
