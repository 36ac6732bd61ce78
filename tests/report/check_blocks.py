"""Checks a program's model against the allocator's own log of a run of the same program: the
same blocks, in the same order, each at the same address with the same size, released or not
alike; and, where the fixture states them (expect.json beside its source), the facts that the
language and the library fix: the sizes of the blocks the program's own code asks for, which
function asks, and what each holds.

    check_blocks.py --model MODEL.json --program EXE --log-library allocator_log.so
                    [--expect expect.json]

The log comes from a run outside gdb, preloaded with allocator_log.so, with address
randomisation off as under gdb, so that the heap lies where it lay when the model was made.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile


def allocator_log(program, library):
    """The blocks of one run, in the order made: [address, size, released]."""
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "log")
        environment = {"ALLOCATOR_LOG": path, "LD_PRELOAD": library, "LC_ALL": "C.UTF-8"}
        subprocess.run(["setarch", "-R", program], env=environment, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
        with open(path, encoding="ascii") as log:
            lines = log.read().split("\n")
    blocks, alive = [], {}
    for line in filter(None, lines):
        call, *fields = line.split()
        if call == "free" or (call == "realloc" and fields[2] != "(nil)"):
            address = int(fields[-1], 16)
            if address in alive:
                alive.pop(address)[2] = True
        if call in ("malloc", "calloc", "realloc") and fields[0] != "(nil)":
            block = [int(fields[0], 16), int(fields[1]), False]
            blocks.append(block)
            alive[block[0]] = block
    return blocks


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--model", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--log-library", required=True)
    parser.add_argument("--expect")
    options = parser.parse_args()
    with open(options.model, encoding="utf-8") as kept:
        model = json.load(kept)
    faults = []
    modelled = [[b["address"], b["size"], b["released_at_step"] is not None]
                for b in model["run"]["blocks"]]
    logged = allocator_log(options.program, options.log_library)
    if [b[:2] for b in modelled] != [b[:2] for b in logged]:
        faults.append("the model's blocks (address, size) are not the allocator's: model "
                      f"{[(hex(a), s) for a, s, _ in modelled]}, allocator "
                      f"{[(hex(a), s) for a, s, _ in logged]}")
    elif not model["run"]["truncated"] and [b[2] for b in modelled] != [b[2] for b in logged]:
        faults.append("the model releases other blocks than the allocator: model "
                      f"{[b[2] for b in modelled]}, allocator {[b[2] for b in logged]}")
    if options.expect:
        with open(options.expect, encoding="utf-8") as kept:
            faults += expected_facts(model, json.load(kept))
    for fault in faults:
        print(f"FAILED: {fault}")
    if not faults:
        print(f"ok: {len(logged)} blocks, each where the allocator put it, with its size")
    return 1 if faults else 0


def expected_facts(model, expect):
    """What the fixture says of the blocks its own code makes."""
    own = [b for b in model["run"]["blocks"] if b["own"]]
    faults = []
    if "own_sizes" in expect and [b["size"] for b in own] != expect["own_sizes"]:
        faults.append(f"the program's own blocks are {[b['size'] for b in own]} B, not "
                      f"{expect['own_sizes']} B")
    if "made_in" in expect:
        makers = sorted({b["made_by"]["function"] for b in own})
        if makers != sorted(expect["made_in"]):
            faults.append(f"the blocks are made in {makers}, not {expect['made_in']}")
    for index, holds in enumerate(expect.get("holds", [])):
        summary = (own[index].get("contents") or {}).get("summary", "") if index < len(own) else ""
        if holds not in summary:
            faults.append(f"block {index + 1} of the program's own holds {summary!r}, which "
                          f"does not say {holds!r}")
    if expect.get("all_released") and any(b["released_at_step"] is None for b in own):
        faults.append("a block of the program's own is never released in the model")
    return faults


if __name__ == "__main__":
    sys.exit(main())
