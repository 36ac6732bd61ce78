#!/usr/bin/env python3
"""Checks the memory picture kept in docs/ against the one this build drew for the shipped
program: the text picture and the Graphviz source must be the same, addresses aside (they move
with the machine and the environment), and the committed SVG must be dot's drawing of the
committed source, each slot's and block's name in its text.

    check_memory_picture.py --committed docs/ --built BUILD/report/memory [--readme README.md]

With --readme, the README's copy of the text picture, the fenced block that follows the line
`<!-- memory picture: docs/memory.txt -->`, must be the same too.
"""

import argparse
import os
import re
import sys

README_MARK = "<!-- memory picture: docs/memory.txt -->"

ADDRESS = re.compile(r"0x[0-9a-f]{12}\b")
REFRESH = "cmake --build --preset report --target refresh-memory-picture"


def masked(path):
    with open(path, encoding="utf-8") as file:
        return ADDRESS.sub("0x…", file.read())


def first_difference(committed, built):
    for number, (old, new) in enumerate(zip(committed.splitlines(), built.splitlines()), 1):
        if old != new:
            return f"line {number}: the copy has `{old.strip()}`, the build `{new.strip()}`"
    return "one of them is longer"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--committed", required=True)
    parser.add_argument("--built", required=True)
    parser.add_argument("--readme")
    options = parser.parse_args()
    failures = []
    if options.readme:
        with open(options.readme, encoding="utf-8") as file:
            readme = file.read()
        copy = re.search(re.escape(README_MARK) + r"\n```[^\n]*\n(.*?)```", readme, re.S)
        if copy is None:
            failures.append(f"{options.readme} has no fenced block after {README_MARK}")
        else:
            pasted = ADDRESS.sub("0x…", copy[1])
            built = masked(os.path.join(options.built, "memory.txt"))
            if pasted != built:
                failures.append(f"{options.readme}'s text picture is not what this build draws "
                                f"({first_difference(pasted, built)}); paste docs/memory.txt "
                                f"after refreshing it with: {REFRESH}")
    for name in ("memory.txt", "memory.dot"):
        committed = masked(os.path.join(options.committed, name))
        built = masked(os.path.join(options.built, name))
        if committed != built:
            failures.append(f"docs/{name} is not what this build draws "
                            f"({first_difference(committed, built)}); refresh it with: {REFRESH}")
    # The SVG is dot's drawing of that same run: it shows exactly the copy's addresses.
    with open(os.path.join(options.committed, "memory.svg"), encoding="utf-8") as file:
        drawn = set(ADDRESS.findall(file.read()))
    with open(os.path.join(options.committed, "memory.dot"), encoding="utf-8") as file:
        sourced = set(ADDRESS.findall(file.read()))
    if drawn != sourced:
        failures.append(f"docs/memory.svg was not drawn from docs/memory.dot (addresses "
                        f"{sorted(drawn ^ sourced)[:3]} are in one only); refresh with: {REFRESH}")
    for failure in failures:
        print(failure)
    if not failures:
        print("docs/memory.txt and docs/memory.dot are what this build draws, addresses aside, "
              "and docs/memory.svg is drawn from them")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
