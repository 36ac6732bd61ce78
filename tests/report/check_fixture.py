#!/usr/bin/env python3
"""Checks the table of a program that the report was never told of: each of its functions, in
source order (two of them in sources of one name in two folders), with their locals by name and
type, and each heap block by what it holds.

    check_fixture.py --report FILE.json --source helper.cpp
"""

import argparse
import json
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--report", required=True)
    parser.add_argument("--source", required=True, help="the fixture's helper.cpp")
    options = parser.parse_args()
    with open(options.source, encoding="utf-8") as file:
        source = file.read().splitlines()

    def line_of(text):
        return next(number for number, line in enumerate(source, 1) if text in line)

    with open(options.report, encoding="utf-8") as file:
        report = json.load(file)
    functions = [function["name"] for function in report["functions"]]
    variables = {(function["name"], variable["name"]): variable["type"]
                 for function in report["functions"] for slot in function["slots"]
                 for variable in slot["variables"]}
    blocks = sorted((block["frame"], block["line"], block["contents"])
                    for block in report["blocks"])
    claims = [
        (functions == ["makeVisitor", "main", "twice"],
         f"the table lays out makeVisitor, main, and twice from the other helper.cpp, as the "
         f"sources define them: {functions}"),
        ("Visitor" in (variables.get(("main", "unique")) or ""),
         f"main's `unique` owns a Visitor: {variables.get(('main', 'unique'))}"),
        ("shared_ptr<Visitor>" in (variables.get(("main", "adopted")) or ""),
         f"main's `adopted` is a std::shared_ptr<Visitor>: {variables.get(('main', 'adopted'))}"),
        (blocks == [("main", line_of("make_unique"), "Visitor"),
                    ("main", line_of("make_shared"), "control block + Visitor"),
                    ("main", line_of("new Visitor"), "Visitor"),
                    ("main", line_of("new Visitor"), "control block"),
                    ("makeVisitor", line_of("made{"), "characters of a std::string")],
         f"each block is named by what it holds, at the line that asked for it: {blocks}"),
    ]
    for holds, sentence in claims:
        print(f"{'ok' if holds else 'FAILED'}: {sentence}")
    return 0 if all(holds for holds, _ in claims) else 1


if __name__ == "__main__":
    sys.exit(main())
