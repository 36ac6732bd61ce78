#!/usr/bin/env python3
"""Checks what the README says of the demonstration's model against what this build measures
itself: the sizes from the build's own probe (sizeof, as this compiler lays the values out), the
blocks from the allocation test's own count and from the allocator's own log, never numbers
kept here; and the lesson in time: each record made in createManager, createManager's frame
gone while both records live on, the person's owners going from 1 to 2 when GetPerson hands it
out and back to 1 as main lets go, and both released, last owner first.

    check_demonstration.py --model MODEL.json --sizes PROBE --allocation-test PATH

Each claim that fails is one sentence; a helper program that fails shows its own output.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile


class HelperFailed(Exception):
    pass


def run(command, what):
    result = subprocess.run(command, capture_output=True, text=True, check=False)
    if result.returncode != 0:
        raise HelperFailed(f"{what} ({command[0]}) failed with status {result.returncode}; it "
                           f"said:\n{result.stdout}{result.stderr}")
    return result.stdout


def measured_blocks(allocation_test):
    with tempfile.TemporaryDirectory() as folder:
        output = os.path.join(folder, "result.json")
        run([allocation_test, "--gtest_filter=Allocations.CreateManager*",
             f"--gtest_output=json:{output}"], "the allocation test")
        with open(output, encoding="utf-8") as file:
            results = json.load(file)
    test = results["testsuites"][0]["testsuite"][0]
    return [int(test[key]) for key in ("manager_block_bytes", "person_block_bytes")]


def frame_claims(model, sizes):
    functions = {function["name"]: function for function in model["functions"]}
    main = functions.get("main")
    yield main is not None, "the model lays out main's frame"
    if main is None:
        return

    def slots_of(function, name):
        return [slot for slot in (function["frame"] or {"slots": []})["slots"]
                for variable in slot["variables"] if variable["name"] == name]

    for name, type_part, size in (("manager", "std::shared_ptr<Manager>", sizes["reference"]),
                                  ("person", "std::shared_ptr<Person7>", sizes["reference"]),
                                  ("copy", "Person7", sizes["Person7"]),
                                  ("written", "WriteResult", None)):
        found = slots_of(main, name)
        types = [variable["type"] for slot in found for variable in slot["variables"]
                 if variable["name"] == name]
        yield (len(found) == 1 and type_part in types[0] and
               (size is None or found[0]["size"] == size),
               f"main keeps `{name}`, a {type_part}, in one slot"
               f"{f' of {size} B' if size else ''}; the model shows "
               f"{[(s['offset'], s['size'], types) for s in found] or 'no such slot'}")
    for name in ("createManager", "Manager::GetPerson"):
        function = functions.get(name)
        yield function is not None and function["frame"], f"the model lays out {name}'s frame"
        if not function or not function["frame"]:
            continue
        holding = [(slot["offset"], slot["size"]) for slot in function["frame"]["slots"]
                   if any(v["type"].endswith("Person7") and "shared_ptr" not in v["type"]
                          for v in slot["variables"])]
        yield not holding, f"no slot of {name} holds a Person7: the model shows {holding}"
    calls = [call for call in main["calls"] if call["callee"] in ("createManager",
                                                                   "Manager::GetPerson")]
    yield (sorted(call["callee"] for call in calls) == ["Manager::GetPerson", "createManager"]
           and all(call["decision"] == "kept" for call in calls),
           f"main's calls of createManager and GetPerson stay calls: the model says "
           f"{[(c['callee'], c['decision'], c['reason']) for c in calls]}")


def run_claims(model, blocks):
    run_ = model["run"]
    own = [block for block in run_["blocks"] if block["own"]]
    yield ([block["size"] for block in own] == blocks,
           f"the program's own code makes exactly the blocks the allocation test measures, "
           f"{blocks} B: the model has {[block['size'] for block in own]}")
    yield (all(block["made_by"]["function"] == "createManager" for block in own),
           f"createManager makes them: {[block['made_by']['function'] for block in own]}")
    holds = [(block.get("contents") or {}).get("summary", "") for block in own]
    yield (len(holds) == 2 and "Manager" in holds[0] and "Person7" in holds[1]
           and all("control block" in h for h in holds),
           f"they hold a control block and a Manager, then a control block and a Person7: {holds}")
    events = run_["events"]
    returned = [e for e in events if e["kind"] == "returned" and e["function"] == "createManager"]
    yield returned, "the timeline has createManager returning"
    if returned:
        # An event is dated by the step whose line caused it; the frame is gone from the next.
        step = run_["steps"][returned[0]["step"] + 1]
        alive = set(step["blocks"])
        yield (all(block["id"] in alive for block in own) and
               all(frame["function"] != "createManager" for frame in step["frames"]),
               f"just after createManager returns its frame is gone and both records live: "
               f"frames {[f['function'] for f in step['frames']]}, blocks {sorted(alive)}")
    if len(own) == 2:
        person = own[1]["id"]
        counts = [e["count"] for e in events
                  if e["kind"] in ("owner-gained", "owner-lost") and e["block"] == person]
        rise = counts.index(2) if 2 in counts else -1
        yield (rise > 0 and counts[rise - 1] == 1 and 1 in counts[rise + 1:],
               f"the person's owners go 1, then 2 while GetPerson's result is held, then 1: "
               f"{counts}")
        released = [e["block"] for e in events if e["kind"] == "released"
                    and e["block"] in (own[0]["id"], person)]
        yield (sorted(released) == sorted(b["id"] for b in own),
               f"both records are released by the end of the run: {released}")
        yield (all(block["why"] for block in own),
               f"each record says why it lives on the heap: {[b['why'] for b in own]}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--model", required=True)
    parser.add_argument("--sizes", required=True)
    parser.add_argument("--allocation-test", required=True)
    options = parser.parse_args()
    try:
        with open(options.model, encoding="utf-8") as file:
            model = json.load(file)
        sizes = json.loads(run([options.sizes], "the sizes probe"))
        blocks = measured_blocks(options.allocation_test)
    except HelperFailed as failure:
        print(failure)
        return 1
    except OSError as error:
        print(f"the model cannot be read: {error}")
        return 1
    failed = 0
    for holds, sentence in [*frame_claims(model, sizes), *run_claims(model, blocks)]:
        print(f"{'ok' if holds else 'FAILED'}: {sentence}")
        failed += not holds
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
