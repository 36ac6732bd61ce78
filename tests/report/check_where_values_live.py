#!/usr/bin/env python3
"""Checks the build's report on where each value lives against what this build measures itself.

The sizes come from the build's own probe (sizeof, as this compiler lays the values out) and the
heap blocks from the allocation test's own count, never from numbers kept here:
- main's frame has a slot named `manager` and one named `person`, each a reference's size;
- no slot of createManager or Manager::GetPerson is as large as a Person7, so neither record
  can be in their frames;
- the heap holds exactly two blocks from createManager, of the sizes the allocation test saw,
  and none from GetPerson or from printing.

    check_where_values_live.py --report FILE.json --sizes PROBE --allocation-test PATH
"""

import argparse
import json
import subprocess
import sys
import tempfile


def measured_blocks(allocation_test):
    with tempfile.NamedTemporaryFile(suffix=".json") as output:
        subprocess.run([allocation_test, "--gtest_filter=Allocations.CreateManager*",
                        f"--gtest_output=json:{output.name}"], check=True, capture_output=True)
        results = json.load(output)
    test = results["testsuites"][0]["testsuite"][0]
    return sorted(int(test[key]) for key in ("manager_block_bytes", "person_block_bytes"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--report", required=True)
    parser.add_argument("--sizes", required=True)
    parser.add_argument("--allocation-test", required=True)
    options = parser.parse_args()

    with open(options.report, encoding="utf-8") as file:
        report = json.load(file)
    sizes = json.loads(subprocess.run([options.sizes], capture_output=True, text=True,
                                      check=True).stdout)
    failures = []

    def check(ok, what):
        print(f"{'ok' if ok else 'FAILED'}: {what}")
        if not ok:
            failures.append(what)

    main_slots = report["frames"].get("main", [])
    for local in ("manager", "person"):
        slots = [slot for slot in main_slots
                 if any(name["name"] == local for name in slot["names"])]
        check(len(slots) == 1 and slots[0]["size"] == sizes["reference"],
              f"main keeps `{local}` in one slot of a reference's size ({sizes['reference']} B): "
              f"{[slot['size'] for slot in slots]}")

    for function in ("createManager", "Manager::GetPerson"):
        slots = report["frames"].get(function)
        check(slots is not None, f"the report lays out {function}'s frame")
        largest = max((slot["size"] for slot in slots or []), default=0)
        check(largest < sizes["Person7"],
              f"no slot of {function} is as large as a Person7 ({sizes['Person7']} B): "
              f"the largest is {largest} B")

    blocks = report["heap"]
    from_create = sorted(block["bytes"] for block in blocks
                         if block["function"] == "createManager" for _ in range(block["blocks"]))
    expected = measured_blocks(options.allocation_test)
    check(from_create == expected,
          f"createManager makes exactly the blocks the allocation test measures, {expected} B: "
          f"the report lists {from_create}")
    others = [block for block in blocks if block["function"] != "createManager"]
    check(not others, f"no other function of the program makes a block: {others}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
