#!/usr/bin/env python3
"""Checks the build's table of where the shipped program's values live against what this build
measures itself: the sizes from the build's own probe (sizeof, as this compiler lays the values
out), the heap blocks from the allocation test's own count, never numbers kept here.

    check_where_values_live.py --report FILE.json --sizes PROBE --allocation-test PATH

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
    return sorted(int(test[key]) for key in ("manager_block_bytes", "person_block_bytes"))


def claims(report, sizes, blocks):
    """(holds, sentence) for each claim the README makes of the table."""
    functions = {function["name"]: function for function in report["functions"]}
    main = functions.get("main", {"slots": []})

    def slots_of(function, name):
        return [slot for slot in function["slots"]
                for variable in slot["variables"] if variable["name"] == name]

    for name, type_part, size in (("manager", "std::shared_ptr<Manager>", sizes["reference"]),
                                  ("person", "std::shared_ptr<Person7>", sizes["reference"]),
                                  ("copy", "Person7", sizes["Person7"]),
                                  ("written", "WriteResult", None)):
        found = slots_of(main, name)
        types = [variable["type"] for slot in found for variable in slot["variables"]
                 if variable["name"] == name]
        yield (len(found) == 1 and type_part in (types[0] or "") and
               (size is None or found[0]["size"] == size) and len(found[0]["variables"]) == 1,
               f"main keeps `{name}`, a {type_part}, alone in one slot"
               f"{f' of {size} B' if size else ''}; the table shows "
               f"{[(s['offset'], s['size'], s['type']) for s in found] or 'no such slot'}")
    offsets = [slots_of(main, name)[0]["offset"] for name in ("manager", "person", "written")
               if len(slots_of(main, name)) == 1]
    yield (len(set(offsets)) == 3, f"`manager`, `person` and `written` are three slots of main, "
                                   f"not one: offsets {offsets}")

    for name in ("createManager", "Manager::GetPerson"):
        function = functions.get(name)
        yield function is not None, f"the table lays out {name}'s frame"
        if function is None:
            continue
        holding = [slot for slot in function["slots"]
                   if "Person7" in (slot["type"] or "") and "shared_ptr" not in slot["type"]
                   or slot["kind"] == "Variable" and not slot["name"] and
                   slot["size"] >= sizes["Person7"]]
        yield (not holding, f"no slot of {name} holds a Person7 ({sizes['Person7']} B): the "
                            f"table shows {[(s['name'], s['size'], s['type']) for s in holding]}")

    for callee in ("createManager", "Manager::GetPerson"):
        kept = [call for call in report["calls"] + report["unseen_calls"]
                if call["caller"] == "main" and call["callee"] == callee]
        yield (kept and not any(call.get("inlined") for call in kept),
               f"main's call of {callee} stays a call: the table says {kept or 'nothing of it'}")

    made = sorted(block["size"] for block in report["blocks"]
                  if block["frame"] == "createManager" for _ in range(block["count"]))
    yield (made == blocks, f"createManager makes exactly the blocks the allocation test measures, "
                           f"{blocks} B: the table lists {made}")
    contents = sorted(block["contents"] for block in report["blocks"]
                      if block["frame"] == "createManager")
    yield (contents == ["control block + Manager", "control block + Person7"],
           f"createManager's blocks hold a control block and a Manager, and a control block and "
           f"a Person7: the table says {contents}")
    others = [(block["frame"], block["size"]) for block in report["blocks"]
              if block["frame"] != "createManager"]
    yield not others, f"no other function of the program makes a block: the table lists {others}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--report", required=True)
    parser.add_argument("--sizes", required=True)
    parser.add_argument("--allocation-test", required=True)
    options = parser.parse_args()
    try:
        with open(options.report, encoding="utf-8") as file:
            report = json.load(file)
        sizes = json.loads(run([options.sizes], "the sizes probe"))
        blocks = measured_blocks(options.allocation_test)
    except HelperFailed as failure:
        print(failure)
        return 1
    except OSError as error:
        print(f"the table cannot be read: {error}")
        return 1
    failed = 0
    for holds, sentence in claims(report, sizes, blocks):
        print(f"{'ok' if holds else 'FAILED'}: {sentence}")
        failed += not holds
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
