#!/usr/bin/env python3
"""Where each value of the program lives: its frames, slot by slot, and its heap blocks.

Reads what this build's compiler said about the program's own functions (the remarks that the
report build keeps in <report dir>/<source>.remarks), runs the program once under valgrind
memcheck to trace every heap block with the call stack that asked for it, and prints one short
table of both. Nothing in the table is kept in the project: it is all read off this build.

    where_values_live.py --report-dir DIR --program PATH --sizes PROBE

The table is also written to DIR/where-values-live.txt, and as data to where-values-live.json
for the tests; valgrind's trace stays in DIR/heap.xtree.
"""

import argparse
import json
import os
import re
import subprocess
import sys

# The program's own functions, by their qualified names.
OWN = ("main", "createManager", "Manager::GetPerson")
# Heap blocks asked for through the platform's output are printing's.
PRINTING = "platform::"

REMARK = re.compile(r"^(?P<file>.+?):(?P<line>\d+):(?P<column>\d+): remark: (?P<text>.*)$")
TAG = re.compile(r"\s*\[-R(?P<kind>pass|pass-missed|pass-analysis)=(?P<pass>[\w-]+)\]$")
SLOT = re.compile(r"^Offset: \[SP(?P<offset>[-+]\d+)\], Type: (?P<type>\w+), "
                  r"Align: (?P<align>\d+), Size: (?P<size>\d+)$")
SLOT_NAME = re.compile(r"^\s+(?P<name>\S+) @ (?P<file>.+):(?P<line>\d+)$")
INLINING = re.compile(r"^'(?P<callee>[^']+)' (?P<verdict>not inlined|inlined) into "
                      r"'(?P<caller>[^']+)'(?P<why>.*)$")


def remarks(text):
    """Yields (pass, kind, file, line, message) for each remark the compiler printed; a message
    can run over several lines, up to the [-R...] tag that ends it."""
    current = None
    for line in text.splitlines():
        if current is None:
            match = REMARK.match(line)
            if not match:
                continue  # include stacks and source excerpts between remarks
            current = (match["file"], int(match["line"]), [match["text"]])
        else:
            current[2].append(line)
        tag = TAG.search(current[2][-1])
        if tag:
            current[2][-1] = current[2][-1][:tag.start()]
            yield tag["pass"], tag["kind"], current[0], current[1], "\n".join(current[2])
            current = None


def demangle(names):
    """Demangled names from c++filt, or the names themselves where it is missing."""
    names = sorted(set(names))
    try:
        result = subprocess.run(["c++filt"], input="\n".join(names), text=True,
                                capture_output=True, check=True)
        return dict(zip(names, result.stdout.splitlines()))
    except (OSError, subprocess.CalledProcessError):
        return {name: name for name in names}


def qualified_name(function):
    """`Manager::GetPerson` from `Manager::GetPerson() const`, `std::make_shared` from
    `std::shared_ptr<Person7> std::make_shared<Person7>()`: the name without its result type,
    template arguments and parameters."""
    depth, end = 0, len(function)
    for at, char in enumerate(function):
        if char == "<":
            depth += 1
        elif char == ">":
            depth -= 1
        elif char == "(" and depth == 0:
            end = at
            break
    name, depth, plain = function[:end], 0, ""
    for char in name:
        if char == "<":
            depth += 1
        elif char == ">":
            depth -= 1
        elif depth == 0:
            plain += char
    return plain.split(" ")[-1]


def read_remarks(report_dir):
    """Each own function's frame slots, and the inlining decisions between own functions."""
    layouts, decisions = [], []
    for name in sorted(os.listdir(report_dir)):
        if not name.endswith(".remarks"):
            continue
        with open(os.path.join(report_dir, name), encoding="utf-8", errors="replace") as file:
            for pass_name, _, source, line, message in remarks(file.read()):
                if pass_name == "stack-frame-layout":
                    layouts.append((message, os.path.basename(source)))
                elif pass_name == "inline":
                    match = INLINING.match(message)
                    if match:
                        decisions.append((match, os.path.basename(source), line))

    mangled = [re.search(r"Function: (\S+)", layout)[1] for layout, _ in layouts]
    mangled += [m[k] for m, _, _ in decisions for k in ("caller", "callee")]
    names = {name: qualified_name(full) for name, full in demangle(mangled).items()}

    frames, defined_in = {}, {}
    for layout, source in layouts:
        function = names[re.search(r"Function: (\S+)", layout)[1]]
        if function not in OWN:
            continue
        defined_in[function] = source
        slots = []
        for line in layout.splitlines():
            if slot := SLOT.match(line):
                slots.append({"type": slot["type"], "offset": int(slot["offset"]),
                              "size": int(slot["size"]), "names": []})
            elif (named := SLOT_NAME.match(line)) and slots:
                slots[-1]["names"].append({"name": named["name"],
                                           "file": os.path.basename(named["file"]),
                                           "line": int(named["line"])})
        frames[function] = slots

    # What became of each call that an own function makes: kept as a call, or inlined, and why.
    calls = []
    for match, source, line in decisions:
        caller = names[match["caller"]]
        if caller in OWN:
            why = match["why"].split("): ")[-1].strip() if "): " in match["why"] else ""
            calls.append({"caller": caller, "callee": names[match["callee"]], "why": why,
                          "inlined": match["verdict"] == "inlined", "file": source,
                          "line": line})
    return frames, calls, defined_in


def heap_stacks(trace):
    """Each allocation stack in valgrind's xtree file (callgrind format), outermost first, as
    (frames, bytes, blocks); a frame is (file, function, line)."""
    files, functions, stacks = {}, {}, []

    def named(table, token):
        match = re.match(r"\((\d+)\)(?: (.*))?$", token)
        if match[2] is not None:
            table[match[1]] = match[2]
        return table[match[1]]

    for group in trace.split("\n\n"):
        frames, file, function, callee, line = [], None, None, None, 0
        for text in group.splitlines():
            key, _, value = text.partition("=")
            if key in ("fl", "fi", "fe"):
                file = named(files, value)
            elif key == "fn":
                function = named(functions, value)
            elif key in ("cfi", "cfl"):
                named(files, value)
            elif key == "cfn":
                callee = named(functions, value)
            elif key == "calls":
                pass
            elif re.match(r"^[-+*]?\d*( \d+)*$", text) and text:
                position, *costs = text.split(" ")
                if position.startswith(("+", "-")):
                    line += int(position)
                elif position != "*":
                    line = int(position)
                if callee is not None and costs:
                    frames.append((file, function, line))  # this frame's call of the next
                    callee = None
                elif costs and any(int(cost) for cost in costs):
                    frames.append((file, function, line))  # the frame that allocated
                    # events: curB curBk totB totBk totFdB totFdBk
                    total_bytes, total_blocks = int(costs[2]), int(costs[3])
                    if total_blocks:
                        stacks.append((frames, total_bytes, total_blocks))
    return stacks


def trace_heap(program, trace_file):
    result = subprocess.run(["valgrind", "--tool=memcheck", "--xtree-memory=full",
                             f"--xtree-memory-file={trace_file}", program],
                            capture_output=True, check=False)
    if result.returncode != 0:
        sys.exit(f"{program} under valgrind ended with status {result.returncode}:\n"
                 f"{result.stderr.decode(errors='replace')}")
    with open(trace_file, encoding="utf-8", errors="replace") as file:
        return heap_stacks(file.read())


def attribute(stacks):
    """Splits the blocks into the program's own, each with the innermost own function that
    asked for it, and the runtime's (no function of the program on the stack)."""
    own, runtime = [], []
    for frames, total_bytes, blocks in stacks:
        asking = [(f, qualified_name(fn), line) for f, fn, line in frames
                  if qualified_name(fn) in OWN or qualified_name(fn).startswith(PRINTING)]
        if asking:
            file, function, line = asking[-1]
            own.append({"function": function, "file": os.path.basename(file), "line": line,
                        "bytes": total_bytes, "blocks": blocks})
        else:
            before_main = not any(qualified_name(fn) == "main" for _, fn, _ in frames)
            runtime.append({"bytes": total_bytes, "blocks": blocks, "before_main": before_main})
    return own, runtime


def table(frames, calls, defined_in, own, runtime, sizes, compiler):
    def size_note(size):
        notes = [f"a {what}'s size" for what, value in
                 (("reference", sizes["reference"]), ("Person7", sizes["Person7"]))
                 if value == size]
        return ", ".join(notes)

    rows = [f"Where each value lives ({compiler}; the program's own functions)", "",
            "frames, slot by slot (-Rpass-analysis=stack-frame-layout):"]
    for function in OWN:
        slots = frames.get(function)
        if slots is None:
            rows.append(f"  {function:20} (no remark from the compiler)")
            continue
        lines = []
        for slot in slots:
            if slot["type"] == "Variable":
                where = ", ".join(f"{n['file']}:{n['line']}" for n in slot["names"])
                name = " / ".join(n["name"] for n in slot["names"]) or "(no name)"
                lines.append(f"{name:10} {slot['size']:>3} B  {where:24} {size_note(slot['size'])}")
        saved = sum(slot["size"] for slot in slots if slot["type"] == "Spill")
        guard = sum(slot["size"] for slot in slots if slot["type"] == "Protector")
        if not lines:
            lines.append("no variable slot")
        if guard:
            lines.append(f"{'(guard)':10} {guard:>3} B  the stack protector's canary")
        if saved:
            lines.append(f"{'(saved)':10} {saved:>3} B  registers kept across calls")
        for index, line in enumerate(lines):
            rows.append(f"  {function if index == 0 else '':20} {line}".rstrip())

    rows += ["", "heap blocks (valgrind memcheck --xtree-memory=full, one run):"]
    for function in OWN + ("printing",):
        mine = [block for block in own if block["function"] == function or
                (function == "printing" and block["function"].startswith(PRINTING))]
        if not mine:
            rows.append(f"  {function:20} no block")
        for index, block in enumerate(mine):
            count = "" if block["blocks"] == 1 else f" in {block['blocks']} blocks"
            rows.append(f"  {function if index == 0 else '':20} {block['bytes']:>3} B{count}  "
                        f"{block['file']}:{block['line']}  {size_note(block['bytes'])}".rstrip())
    for block in runtime:
        when = "before main" if block["before_main"] else "during main"
        rows.append(f"  {'C++ runtime':20} {block['bytes']:,} B in {block['blocks']} block(s), "
                    f"{when}: no function of the program asked for it")

    rows += ["", "the calls each one makes (-Rpass-missed=inline, -Rpass=inline):"]
    for function in OWN:
        made = [call for call in calls if call["caller"] == function]
        kept = [call for call in made if not call["inlined"]]
        reasons = sorted({call["why"] for call in kept})
        inlined = len(made) - len(kept)
        noun = "call" if len(kept) == 1 else "calls"
        rows.append(f"  {function:20} {len(kept)} {noun} kept ({'; '.join(reasons) or '-'}), "
                    f"{inlined} inlined")
    # A call with no remark at all is one the compiler had no body to expand.
    for callee in OWN[1:]:
        if not any(c["caller"] == "main" and c["callee"] == callee for c in calls):
            body = defined_in.get(callee, "another file")
            rows.append(f"  main -> {callee}: no remark; its body is in {body}, which "
                        f"{defined_in.get('main', 'main')} does not see")
    return "\n".join(rows) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--report-dir", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--sizes", required=True, help="the probe that prints the values' sizes")
    parser.add_argument("--compiler", default="the compiler")
    options = parser.parse_args()

    sizes = json.loads(subprocess.run([options.sizes], capture_output=True, text=True,
                                      check=True).stdout)
    frames, calls, defined_in = read_remarks(options.report_dir)
    own, runtime = attribute(trace_heap(options.program,
                                        os.path.join(options.report_dir, "heap.xtree")))
    text = table(frames, calls, defined_in, own, runtime, sizes, options.compiler)
    with open(os.path.join(options.report_dir, "where-values-live.txt"), "w",
              encoding="utf-8") as file:
        file.write(text)
    with open(os.path.join(options.report_dir, "where-values-live.json"), "w",
              encoding="utf-8") as file:
        json.dump({"sizes": sizes, "frames": frames, "calls": calls, "heap": own,
                   "runtime_heap": runtime}, file, indent=1)
    sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
