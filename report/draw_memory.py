#!/usr/bin/env python3
"""Draws where a program's values live while its printing function prints: the frames alive
then, slot by slot, and the heap blocks they lead to, each std::shared_ptr as its two pointers.

Runs the program once under gdb (memory_at_print.py, beside this file), stopped where it first
enters the platform's compiled print, and writes to OUTPUT_DIR:
    memory.json  what gdb read          memory.dot  the picture's Graphviz source
    memory.svg   dot -Tsvg of it        memory.txt  the same picture as text
Every address, size, count and name comes from that run and its debug information.

    draw_memory.py --program PATH --own-dir escape/ [--own-dir ...] --stop-file platform/print.cpp
                   --output-dir DIR [--title NAME] [--print]

On anything it cannot read it ends with one sentence and status 1.
"""

import argparse
import html
import json
import os
import re
import shutil
import subprocess
import sys
import textwrap

HERE = os.path.dirname(os.path.abspath(__file__))
# Addresses are written at one width, so that a copy can be compared with them masked.
ADDRESS = re.compile(r"0x[0-9a-f]{12}\b")
COUNTS = re.compile(r"\(use count (\d+), weak count (\d+)\)")


class Failure(Exception):
    """One sentence on what could not be drawn."""


def address(value):
    return f"0x{value:012x}"


def read_memory(options, json_path):
    environment = dict(os.environ, MEMORY_STOP_FILE=options.stop_file,
                       MEMORY_OWN_DIRS=":".join(options.own_dir), MEMORY_OUTPUT=json_path)
    if os.path.exists(json_path):
        os.remove(json_path)
    result = subprocess.run([options.gdb, "-batch", "-nx", "-x",
                             os.path.join(HERE, "memory_at_print.py"), options.program],
                            env=environment, capture_output=True, text=True, check=False)
    if not os.path.exists(json_path):
        last = (result.stderr.strip() or result.stdout.strip()).splitlines()[-1:]
        raise Failure(f"gdb wrote nothing for {options.program}: {' '.join(last) or 'no output'}")
    with open(json_path, encoding="utf-8") as file:
        memory = json.load(file)
    if "error" in memory:
        raise Failure(f"{os.path.basename(options.program)}: {memory['error']}")
    return memory


def demangled(names, demangler):
    mangled = sorted({name for name in names if name.startswith("_Z")})
    if not mangled:
        return {}
    result = subprocess.run([demangler], input="\n".join(mangled), capture_output=True,
                            text=True, check=False)
    lines = result.stdout.splitlines()
    if result.returncode != 0 or len(lines) != len(mangled):
        raise Failure(f"{demangler} could not demangle the frames' names")
    return dict(zip(mangled, lines))


def short_name(function):
    """`platform::print<Person7>` from its whole signature: no result type, no parameters."""
    depth, end = 0, len(function)
    for at, char in enumerate(function):
        depth += {"<": 1, ">": -1}.get(char, 0)
        if char == "(" and depth == 0:
            end = at
            break
    name, depth, start = function[:end], 0, 0
    for at, char in enumerate(name):
        depth += {"<": 1, ">": -1}.get(char, 0)
        if char == " " and depth == 0:
            start = at + 1
    return name[start:] + "()"


def short_type(name):
    """Types as a reader writes them: no std::__cxx11, no default template arguments."""
    name = name.replace("std::__cxx11::basic_string<char, std::char_traits<char>, "
                        "std::allocator<char> >", "std::string")
    name = re.sub(r", std::allocator<void>, \(__gnu_cxx::_Lock_policy\)2>", ">", name)
    name = re.sub(r"<\(__gnu_cxx::_Lock_policy\)2>", "", name)
    return name.replace("std::__cxx11::", "std::")


class Memory:
    """The run's facts with everything the two drawings share: names, places, arrows."""

    def __init__(self, memory, demangler):
        self.frames = memory["frames"]
        self.blocks = memory["blocks"]
        self.mappings = memory["mappings"]
        self.guards = set(memory["guard_words"])
        names = demangled([f["function"] for f in self.frames], demangler)
        for frame in self.frames:
            frame["name"] = short_name(names.get(frame["function"], frame["function"]))
        self.printing = self.frames[memory["printing"]]
        self.stop = self.frames[0]
        for number, block in enumerate(self.blocks, 1):
            block["number"] = number
        for frame in self.frames:
            frame["slots"] = self.slots(frame) if frame["own"] else []
            for local in frame["locals"]:
                if local.get("referred_by"):
                    by = local["referred_by"]
                    local["referred_by"] = f"{self.frames[by['frame']]['name']}'s `{by['name']}`"
        self.check_placement()

    def slots(self, frame):
        """The frame's bytes from its CFA down to its stack pointer, each slot as the debug
        information, the unwinder or the thread's guard value proves it, the rest as gaps."""
        top = frame["cfa"] - 8  # the stack pointer as the function was entered
        slots = [{"address": s["address"], "size": 8, "what": "saved",
                  "label": "return address" if s["register"] == "rip" else
                  f"saved {s['register']}"} for s in frame["saved"]]
        slots += [{"address": at, "size": 8, "what": "guard",
                   "label": "the stack protector's canary (the thread's guard value)"}
                  for at in self.guards if frame["sp"] <= at < frame["cfa"]]
        for local in frame["locals"]:
            if local.get("address") is None:
                continue
            slots.append({"address": local["address"], "size": local["size"], "what": "local",
                          "label": local["name"], "local": local})
        slots.sort(key=lambda s: -s["address"])
        filled, at = [], frame["cfa"]
        for slot in slots:
            end = slot["address"] + slot["size"]
            if end < at:
                filled.append({"address": end, "size": at - end, "what": "gap",
                               "label": "(no variable of the debug information)"})
            filled.append(slot)
            at = min(at, slot["address"])
        if at > frame["sp"]:
            filled.append({"address": frame["sp"], "size": at - frame["sp"], "what": "gap",
                           "label": "(no variable of the debug information)"})
        for slot in filled:
            slot["offset"] = slot["address"] - top
        return filled

    def check_placement(self):
        stack, heap = self.mappings.get("[stack]"), self.mappings.get("[heap]")
        if stack is None:
            raise Failure("the process has no [stack] mapping to place the frames in")
        for frame in self.frames:
            if frame["mapping"] != "[stack]":
                raise Failure(f"{frame['name']}'s frame is not in [stack] but in "
                              f"{frame['mapping']}")
        for block in self.blocks:
            if block["mapping"] != "[heap]":
                raise Failure(f"block {block['number']} ({block['holds']}) lies in "
                              f"{block['mapping']}, not in [heap]")
        if self.blocks and heap is None:
            raise Failure("the process has no [heap] mapping to place the blocks in")

    def place(self, target):
        """Where an address lies: ('block', block, offset) or ('slot', frame, slot, offset)."""
        for block in self.blocks:
            if block["address"] <= target < block["address"] + block["size"]:
                return "block", block, target - block["address"]
        for frame in self.frames:
            for slot in frame["slots"]:
                if slot["address"] <= target < slot["address"] + slot["size"]:
                    return "slot", frame, slot, target - slot["address"]
        return None

    def target_text(self, target, here=None):
        place = self.place(target)
        if place is None:
            return f"-> {address(target)}, outside what is drawn"
        if place[0] == "block":
            _, block, offset = place
            part = next((p for p in block["parts"] if p["offset"] == offset), None)
            row = next((r for r in block["rows"] if r["offset"] == offset), None)
            what = f", {short_type(part['name'])}" if part else \
                f", its {row['name']}" if row and offset else ""
            return f"-> block {block['number']} +{offset}{what}"
        _, frame, slot, offset = place
        if slot is here:
            row = next((r for r in slot["local"]["rows"] if r["offset"] == offset), None)
            return f"-> +{offset}{', its own ' + row['name'].split('.')[-1] if row else ''}"
        return f"-> {frame['name']} SP{slot['offset']:+d} +{offset}"

    def counts_note(self, block):
        """What gdb's printer shows for the counts beside what the control block stores."""
        rows = {row["name"]: int(row["value"]) for row in block["rows"]
                if row["name"] in ("_M_use_count", "_M_weak_count")}
        shown = {COUNTS.search(row["printer"]).groups() for row in self.pointer_rows()
                 if row.get("points_to") == block["address"] and row.get("printer")}
        if not rows or not shown:
            return None
        if len(shown) != 1:
            raise Failure(f"gdb's printer gave block {block['number']} two sets of counts")
        use, weak = (int(count) for count in shown.pop())
        if use != rows["_M_use_count"]:
            raise Failure(f"block {block['number']} stores use count {rows['_M_use_count']}, "
                          f"gdb's printer shows {use}")
        relation = ("that is the printer's weak count plus the 1 that all owners hold together"
                    if weak == rows["_M_weak_count"] - 1 else
                    f"gdb's printer shows weak count {weak}")
        return (f"use count {use} and weak count {weak} in gdb's printer; stored "
                f"_M_weak_count {rows['_M_weak_count']}: {relation}")

    def pointer_rows(self):
        for frame in self.frames:
            for local in frame["locals"]:
                yield from local.get("rows", [])
        for block in self.blocks:
            yield from block["rows"]


def text_picture(memory, title):
    lines = [f"Memory while {memory.printing['name']} prints: {title} stopped in "
             f"{memory.stop['name']} ({memory.stop['file']}:{memory.stop['line']}), read by gdb",
             "  the process's own mappings:"]
    for name in ("[stack]", "[heap]"):
        if name in memory.mappings:
            low, high = memory.mappings[name]
            lines.append(f"    {name:8} {address(low)} .. {address(high)}")
    lines += ["", "stack, the frames alive, outermost first, each from its stack pointer up to "
              "its CFA (the stack pointer before its call);",
              "SP-n: n bytes below the stack pointer as the function was entered"]
    printing = memory.frames.index(memory.printing)
    starting = memory.frames[printing + 1:]
    if starting:
        # Their names and sizes depend on whether the C library's debug information is installed.
        lines.append(f"  {len(starting)} frames of the C library's start-up, which called "
                     f"{memory.printing['name']}: {address(starting[0]['sp'])} and up")
    for frame in reversed(memory.frames[:printing + 1]):
        size = frame["cfa"] - frame["sp"]
        where = f"{frame['file']}:{frame['line']}" if frame["file"] else "no debug information"
        if frame.get("inlined"):
            lines.append(f"  {frame['name']:34}        inlined into its caller: no frame of "
                         f"its own")
        else:
            lines.append(f"  {frame['name']:34} {size:>4} B  {address(frame['sp'])} .. "
                         f"{address(frame['cfa'])}  {where}")
        for slot in frame["slots"]:
            lines.append(f"    SP{slot['offset']:<+5d} {address(slot['address'])} "
                         f"{slot['size']:>4} B  {slot_label(slot)}")
            for row in slot.get("local", {}).get("rows", []):
                lines.append(f"{'':26}+{row['offset']:<3} {row['size']:>3} B  "
                             f"{row_name(row, slot):28} {row_value(memory, row, slot)}")
        for local in listed_apart(frame):
            lines.append(f"      {local['name']:14} {local['size']:>4} B  "
                         f"{place_of(memory, local, frame)}")
    lines += ["", "heap, each block the frames lead to"]
    for block in memory.blocks:
        lines.append(f"  block {block['number']}  {address(block['address'])}  "
                     f"{block['size']} B: {block_holds(block)}")
        parts = {part["offset"]: part for part in block["parts"] if len(block["parts"]) > 1}
        for row in block["rows"]:
            part = parts.pop(row["offset"], None)
            if part:
                lines.append(f"      +{part['offset']:<3} {part['size']:>3} B  "
                             f"{short_type(part['name'])}")
            indent = "  " if block["parts"] != [] and len(block["parts"]) > 1 else ""
            lines.append(f"      {indent}+{row['offset']:<3} {row['size']:>3} B  "
                         f"{row['name']:28} {row_value(memory, row, None)}")
        note = memory.counts_note(block)
        if note:
            lines.append(f"      ({note})")
    return "\n".join(lines) + "\n"


def listed_apart(frame):
    """The locals not drawn as slots: all of a frame not the program's, and those of the
    program's frames that have no place in memory at this point."""
    return [local for local in frame["locals"]
            if not frame["own"] or local.get("address") is None]


def place_of(memory, local, frame):
    if local.get("refers_to") is not None:
        return f"a reference {memory.target_text(local['refers_to'])}"
    if local.get("optimized_out"):
        return "no place here (optimised out)"
    if local.get("address") is None:
        return "in a register"
    return f"SP{local['address'] - (frame['cfa'] - 8):+d}  {address(local['address'])}"


def slot_label(slot):
    if slot["what"] != "local":
        return slot["label"]
    local = slot["local"]
    label = f"{local['name'] or '(no name)'}  {short_type(local['type'])}"
    if local.get("referred_by"):
        label += f", what {local['referred_by']} refers to"
    return label


def row_name(row, slot):
    name = row["name"]
    if slot and slot["local"]["name"] and name.startswith(slot["local"]["name"] + "."):
        name = name[len(slot["local"]["name"]) + 1:]
    return name


def row_value(memory, row, slot):
    if "points_to" in row:
        return memory.target_text(row["points_to"], slot)
    return plain_value(row)


def plain_value(row):
    """A value as the picture shows it; a control block's table pointer by the table's kind."""
    return re.sub(r"^vtable for std::(.+) \+ \d+$", r"table of \1", short_type(row["value"]))


def block_holds(block):
    names = [short_type(part["name"]) for part in block["parts"]]
    if block["kind"] == "control block" and len(names) > 1 and block["parts"][1]["name"] != \
            "what the control block keeps of the owned pointer":
        return f"{' + '.join(names)}, one block (std::make_shared)"
    if block["kind"] == "control block":
        return "control block, of a pointer that a std::shared_ptr adopted"
    return short_type(block["holds"])


def dot_source(memory, title):
    """The same picture for Graphviz: the frames in one column on the left, as the stack holds
    them, the heap's blocks to the right, and one arrow for each pointer."""
    caption = (f"Memory while {memory.printing['name']} prints ({title}, stopped in "
               f"{memory.stop['name']}): addresses, sizes and counts read by gdb from the running "
               "process, placed in its own [stack] and [heap] mappings. A frame runs from its "
               "stack pointer up to its CFA; SP-n: n bytes below the stack pointer as the "
               "function was entered.")
    out = ["digraph memory {",
           '  graph [rankdir=LR, nodesep=0.3, ranksep=0.6, fontname="DejaVu Sans", fontsize=10, '
           f'labeljust=l, labelloc=t, label=<{"<BR/>".join(html.escape(l) for l in textwrap.wrap(caption, 110))}>];',
           '  node [shape=plaintext, fontname="DejaVu Sans", fontsize=9];',
           '  edge [fontname="DejaVu Sans", fontsize=8, arrowsize=0.6];']
    edges = []

    def cell(text, port=None, bold=False, color=None, span=1):
        attributes = ' ALIGN="LEFT" BALIGN="LEFT"'
        if port:
            attributes += f' PORT="{port}"'
        if color:
            attributes += f' BGCOLOR="{color}"'
        if span > 1:
            attributes += f' COLSPAN="{span}"'
        body = "<BR/>".join(html.escape(line) for part in text.split("\n")
                            for line in textwrap.wrap(part, 30 if span == 1 else 62,
                                                      break_long_words=False) or [""])
        return f"<TD{attributes}>{'<B>' + body + '</B>' if bold else body}</TD>"

    def table(cells):
        return ('<<TABLE BORDER="1" CELLBORDER="0" CELLSPACING="0" CELLPADDING="2">' +
                "".join(cells) + "</TABLE>>")

    def row_cells(offset, size, name, value, port, color=None):
        return ("<TR>" + cell(offset, color=color) + cell(size, color=color) +
                cell(name, color=color) + cell(value, port=port, color=color) + "</TR>")

    cells = []
    for index, frame in reversed(list(enumerate(memory.frames))):
        if index > memory.frames.index(memory.printing):
            continue  # the C library's frames that lead to main: listed in the text only
        size = frame["cfa"] - frame["sp"]
        if frame.get("inlined"):
            cells.append("<TR>" + cell(f"{frame['name']}: inlined into its caller, no frame "
                                       "of its own", bold=True, color="#dfe8f5", span=4) +
                         "</TR>")
        else:
            cells.append("<TR>" + cell(f"{frame['name']}   frame of {size} B", bold=True,
                                       color="#dfe8f5", span=4) + "</TR>")
            cells.append("<TR>" + cell(f"{address(frame['sp'])} .. {address(frame['cfa'])}   "
                                       f"{frame['file']}:{frame['line']}", span=4) + "</TR>")
        for local in listed_apart(frame):
            cells.append(row_cells("", f"{local['size']} B", local["name"],
                                   place_of(memory, local, frame), None))
        for slot in frame["slots"]:
            color = "#fff3c4" if slot["what"] == "local" else "#eeeeee"
            cells.append("<TR>" + cell(f"SP{slot['offset']:+d}", color=color) +
                         cell(f"{slot['size']} B", color=color) +
                         cell(slot_label(slot), color=color, span=2) + "</TR>")
            for row in slot.get("local", {}).get("rows", []):
                # Ports named by place in the frame, so that the source reads alike on any machine.
                port = f"f{index}at{-slot['offset']}r{row['offset']}"
                value = "" if "points_to" in row else row["value"]
                if "points_to" in row and memory.place(row["points_to"])[0] == "slot":
                    value = memory.target_text(row["points_to"], slot)
                elif "points_to" in row:
                    edges.append((f"stack:{port}:e", row["points_to"], row["role"]))
                cells.append(row_cells(f"  +{row['offset']}", f"{row['size']} B",
                                       row_name(row, slot), value, port))
    out.append(f"  stack [label={table(cells)}];")

    for block in memory.blocks:
        node = f"block{block['number']}"
        cells = ["<TR>" + cell(f"block {block['number']}   {block['size']} B   "
                               f"{address(block['address'])}", bold=True, color="#dcefd9",
                               span=4) + "</TR>",
                 "<TR>" + cell(block_holds(block), span=4) + "</TR>"]
        parts = {part["offset"]: part for part in block["parts"]}
        for row in block["rows"]:
            part = parts.pop(row["offset"], None)
            if part:
                # Arrows come in at a part's left edge and leave from a pointer's right one.
                cells.append("<TR>" + cell(f"+{part['offset']}", port=f"p{part['offset']}",
                                           color="#eef6ec") +
                             cell(f"{part['size']} B", color="#eef6ec") +
                             cell(short_type(part["name"]), color="#eef6ec", span=2) + "</TR>")
            value = "" if "points_to" in row else plain_value(row)
            port = f"r{row['offset']}"
            if "points_to" in row and block["address"] <= row["points_to"] < \
                    block["address"] + block["size"]:
                value = memory.target_text(row["points_to"])  # into itself: no arrow needed
            elif "points_to" in row:
                edges.append((f"{node}:{port}:e", row["points_to"], row["role"]))
            cells.append("<TR>" + cell(f"  +{row['offset']}", port=f"t{row['offset']}") +
                         cell(f"{row['size']} B") + cell(row["name"]) + cell(value, port=port) +
                         "</TR>")
        note = memory.counts_note(block)
        if note:
            cells.append("<TR>" + cell(note, span=4) + "</TR>")
        out.append(f"  {node} [label={table(cells)}];")

    out.append('  subgraph cluster_stack { label="stack"; style=dashed; stack; }')
    if memory.blocks:
        out.append('  subgraph cluster_heap { label="heap"; style=dashed; { rank=same; ' +
                   " ".join(f"block{b['number']}" for b in memory.blocks) + "; } }")
    styles = {"record": 'color="#1f5fbf", label="_M_ptr"',
              "control block": 'color="#c0600a", style=dashed, label="_M_pi"',
              "characters": 'color="#6a6a6a", style=dotted'}
    for source, target, role in edges:
        _, block, offset = memory.place(target)
        port = f"p{offset}" if any(p["offset"] == offset for p in block["parts"]) else \
            f"t{offset}"
        out.append(f"  {source} -> block{block['number']}:{port}:w [{styles[role]}];")
    out.append("}")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--own-dir", action="append", required=True,
                        help="a folder of the program's own sources, as the debug info names it")
    parser.add_argument("--stop-file", required=True)
    parser.add_argument("--output-dir", required=True)
    parser.add_argument("--title", default=None)
    parser.add_argument("--gdb", default="gdb")
    parser.add_argument("--dot", default="dot")
    parser.add_argument("--demangler", default="llvm-cxxfilt-19")
    parser.add_argument("--print", action="store_true", help="print the text picture")
    options = parser.parse_args()
    for tool in (options.gdb, options.dot, options.demangler):
        if shutil.which(tool) is None:
            print(f"draw_memory: {tool} is not installed (Debian: gdb, graphviz, llvm-19)",
                  file=sys.stderr)
            return 1
    if not os.access(options.program, os.X_OK):
        print(f"draw_memory: {options.program} is not a program that can be run", file=sys.stderr)
        return 1
    os.makedirs(options.output_dir, exist_ok=True)
    for name in ("memory.txt", "memory.dot", "memory.svg"):  # never one left by an earlier run
        if os.path.exists(os.path.join(options.output_dir, name)):
            os.remove(os.path.join(options.output_dir, name))
    title = options.title or os.path.basename(options.program)
    try:
        facts = read_memory(options, os.path.join(options.output_dir, "memory.json"))
        memory = Memory(facts, options.demangler)
        text = text_picture(memory, title)
        dot = dot_source(memory, title)
    except Failure as failure:
        print(f"draw_memory: {failure}", file=sys.stderr)
        return 1
    for name, content in (("memory.txt", text), ("memory.dot", dot)):
        with open(os.path.join(options.output_dir, name), "w", encoding="utf-8") as file:
            file.write(content)
    svg = os.path.join(options.output_dir, "memory.svg")
    result = subprocess.run([options.dot, "-Tsvg", "-o", svg,
                             os.path.join(options.output_dir, "memory.dot")],
                            capture_output=True, text=True, check=False)
    if result.returncode != 0:
        print(f"draw_memory: dot could not draw the picture: {result.stderr.strip()}",
              file=sys.stderr)
        return 1
    if options.print:
        sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
