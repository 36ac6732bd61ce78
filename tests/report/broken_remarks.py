#!/usr/bin/env python3
"""The report fails loudly on remarks it cannot trust: a table of broken copies of this build's
remarks, each of which must make the report stop with its own one-line message, while the
unbroken copy gives a table.

    broken_remarks.py --script where_values_live.py --project-dir DIR --program EXE
                      --dwarfdump PATH --objects OBJ... --work DIR
"""

import argparse
import os
import re
import shutil
import subprocess
import sys


def colour(objects):
    """As Clang prints remarks to a terminal."""
    remarks = objects[0] + ".remarks"
    text = open(remarks, encoding="utf-8").read()
    text = re.sub(r": remark: ", ": \x1b[0;1;32mremark: \x1b[0m", text)
    open(remarks, "w", encoding="utf-8").write(text)


def reworded_inlining(objects):
    """A later Clang's wording of one inlining decision."""
    edit(objects, " not inlined into ", " was not inlined into ", count=1)


def no_inlining(objects):
    """A build without -Rpass=inline and -Rpass-missed=inline."""
    for obj in objects:
        remarks = obj + ".remarks"
        text = open(remarks, encoding="utf-8").read()
        text = re.sub(r"^.*remark: '[^\n]*\[-Rpass(-missed)?=inline\]\n", "", text, flags=re.M)
        open(remarks, "w", encoding="utf-8").write(text)


def name_under_canary(objects):
    """createManager's `person` listed under the stack protector's slot."""
    def move(text):
        match = re.search(r"(Function: _Z13createManagerv\n(?:Offset[^\n]*\n)*?"
                          r"Offset[^\n]*Protector[^\n]*\n)((?:Offset[^\n]*\n)*)"
                          r"(    person @ [^\n\[ ]*)", text)
        return text[:match.start()] + match[1] + match[3] + "\n" + match[2].rstrip("\n") + \
            text[match.end():]
    edit_with(objects, "_Z13createManagerv", move)


def names_swapped(objects):
    """main's `manager` and `person` each under the other's slot."""
    def swap(text):
        manager = re.search(r"    manager @ escape/receiver_escape\.cpp:\d+", text)[0]
        person = re.search(r"    person @ escape/receiver_escape\.cpp:\d+", text)[0]
        return text.replace(manager, "\x00").replace(person, manager).replace("\x00", person)
    edit_with(objects, "Function: main\n", swap)


def function_without_remark(objects):
    """createManager's frame layout missing."""
    def drop(text):
        return re.sub(r"[^\n]*remark: \nFunction: _Z13createManagerv\n.*?\[-Rpass-analysis="
                      r"stack-frame-layout\]\n", "", text, flags=re.S)
    edit_with(objects, "_Z13createManagerv\n", drop)


def unreadable_slot(objects):
    """A slot line in a layout the report does not know."""
    edit(objects, "Type: Protector, Align: 8, Size: 8", "Type: Protector, Size: 8", count=1)


def stale_extra_file(objects):
    """Remarks left beside the objects by an earlier build: not the build's, so not read."""
    folder = os.path.dirname(objects[0])
    text = open(objects[1] + ".remarks", encoding="utf-8").read().replace(
        "Type: Variable, Align: 8, Size: 16", "Type: Variable, Align: 8, Size: 40")
    for name in ("records.cpp.remarks", "records.cpp.o.remarks", "old.o.remarks"):
        open(os.path.join(folder, name), "w", encoding="utf-8").write(text)


def edit(objects, old, new, count):
    for obj in objects:
        remarks = obj + ".remarks"
        text = open(remarks, encoding="utf-8").read()
        if old in text:
            open(remarks, "w", encoding="utf-8").write(text.replace(old, new, count))
            return
    raise SystemExit(f"no remark holds {old!r}: the case no longer breaks anything")


def edit_with(objects, marker, change):
    for obj in objects:
        remarks = obj + ".remarks"
        text = open(remarks, encoding="utf-8").read()
        if marker in text:
            changed = change(text)
            if changed == text:
                raise SystemExit(f"{change.__name__}: the case no longer breaks anything")
            open(remarks, "w", encoding="utf-8").write(changed)
            return
    raise SystemExit(f"no remark holds {marker!r}: the case no longer breaks anything")


# (case, how the copy is broken, what the report must say; None: it must give the table)
CASES = [
    ("the build's remarks", None, None),
    ("colour codes", colour, "holds colour codes"),
    ("a reworded inlining remark", reworded_inlining, "an inlining remark that cannot be read"),
    ("no inlining remark at all", no_inlining, "no inlining remark at all"),
    ("a name under the canary", name_under_canary,
     "createManager: the remark names `person` (line 7) under the Protector slot"),
    ("names on each other's slots", names_swapped, "the debug information keeps it at"),
    ("a function with no remark", function_without_remark,
     "createManager (escape/records.cpp:5) has no frame-layout remark"),
    ("a slot line it cannot read", unreadable_slot, "frame layout that cannot be read"),
    ("a stale extra file", stale_extra_file, None),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--script", required=True)
    parser.add_argument("--project-dir", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--dwarfdump", required=True)
    parser.add_argument("--objects", nargs="+", required=True)
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    failures, tables = 0, {}
    for number, (case, breaking, message) in enumerate(CASES):
        folder = os.path.join(options.work, str(number))
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        objects = []
        for index, obj in enumerate(options.objects):
            copy = os.path.join(folder, f"{index}.{os.path.basename(obj)}")
            shutil.copy(obj, copy)
            shutil.copy(obj + ".remarks", copy + ".remarks")
            shutil.copy(os.path.splitext(obj)[0] + ".su", os.path.splitext(copy)[0] + ".su")
            objects.append(copy)
        if breaking:
            breaking(objects)
        result = subprocess.run(
            [sys.executable, options.script, "table", "--name", "table", "--out", folder,
             "--program", options.program, "--project-dir", options.project_dir,
             "--source-dir", os.path.join(options.project_dir, "escape"),
             "--dwarfdump", options.dwarfdump, "--cxxfilt", os.environ.get("CXXFILT", "c++filt"),
             "--symbolizer", os.environ.get("SYMBOLIZER", "llvm-symbolizer"),
             "--objects", *objects], capture_output=True, text=True, check=False)
        said = result.stderr.strip()
        if message is None:
            ok = result.returncode == 0 and not said
            tables[case] = result.stdout
            shown = "gave the table" if ok else f"failed: {said}"
        else:
            ok = result.returncode != 0 and message in said and len(said.splitlines()) == 1
            shown = said or "gave a table"
        print(f"{'ok' if ok else 'FAILED'}: {case}: {shown}")
        failures += not ok
    same = tables.get("a stale extra file") == tables.get("the build's remarks")
    print(f"{'ok' if same else 'FAILED'}: a stale file beside the objects changes nothing in the "
          f"table")
    failures += not same
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
