#!/usr/bin/env python3
"""Where each value of a program lives: its frames, slot by slot, and its heap blocks.

Knows no program's names. It is given the objects that this build compiled for one program, with
the compiler's remarks that the report build keeps beside each (<object>.remarks) and Clang's
frame sizes (<object>.su), and the folders of the program's own sources. The program's functions
are the ones the debug information says are defined in those folders, in source order. The
remarks give each frame's layout; the debug information (llvm-dwarfdump) names each slot's
variable, its type and line, placed by frame offset; the two must agree, or the report stops with
one line naming the problem. One run under valgrind memcheck traces every heap block with the
call stack that asked for it, read back through the debug information (llvm-symbolizer) so that
the frames inlined into the program's functions are there too.

    where_values_live.py table --name NAME --out DIR --program EXE --project-dir DIR
                               --source-dir DIR... --objects OBJ... [--gcc-su FILE...]
                               [--compiler TEXT] [--dwarfdump, --cxxfilt, --symbolizer PATH]
    where_values_live.py compare --before A.json --after B.json --title TEXT

`table` writes DIR/NAME.txt and DIR/NAME.json and prints the table; `compare` prints, in words,
what changed from one table's data to another's.

The json:
  {"program", "compiler",
   "functions": [{"name", "file", "line", "frame" (Clang's bytes), "frame_kind" (static, or
                  dynamic: more at run time), "gcc_frame" (GCC's, or null),
                  "slots": [{"offset" (from the stack pointer at entry), "size", "kind" (Variable,
                             Spill, Protector, Fixed, VariableSized), "name", "line", "type"
                             (null where nothing names the slot), "variables": [{"name", "line",
                             "file", "type", "size", "function"}]}]}],
   "blocks": [{"size", "count", "file", "line", "contents", "frame"}],
   "outside_blocks": [{"size", "count", "when", "frame"}],
   "calls": [{"caller", "callee", "inlined", "why", "line"}],
   "unseen_calls": [{"caller", "callee", "caller_file", "callee_file"}] (calls with no remark)}
"""

import argparse
import json
import os
import re
import struct
import subprocess
import sys


# LLVM's demangler reads the manglings of C++20's constraints, which binutils' c++filt 2.40 does
# not; the report's LLVM tools are beside its Clang.
DEMANGLER = os.environ.get("ESCAPE_CXXFILT", "c++filt")


class ReportError(Exception):
    """What the report cannot read, in one line."""


# --- the program's own files ------------------------------------------------------------------

class Sources:
    """Which files are the program's own: the ones under its source folders. Paths in the debug
    information and in valgrind's trace are relative to a prefix-mapped folder, so a path is the
    program's when some tail of it names a file in one of the folders."""

    def __init__(self, project_dir, source_dirs):
        self.project = os.path.realpath(project_dir)
        self.dirs = [os.path.realpath(d) for d in source_dirs]

    def relative(self, path):
        """The file's path from the project folder, or None when it is not the program's."""
        if not path:
            return None
        path = os.path.normpath(path.replace("\\", "/"))
        if os.path.isabs(path) and (found := self._own(os.path.realpath(path))):
            return found
        parts = path.strip(os.sep).split(os.sep)
        for start in range(len(parts)):
            found = self._own(os.path.join(self.project, *parts[start:]))
            if found:
                return found
        return None

    def _own(self, real):
        if any(real.startswith(d + os.sep) for d in self.dirs) and os.path.isfile(real):
            return os.path.relpath(real, self.project)
        return None


# --- the compiler's remarks -------------------------------------------------------------------

# A remark on code with no source location (a function the compiler made) has none either.
REMARK = re.compile(r"^(?:(?P<file>[^\s].*?):(?P<line>\d+):(?P<column>\d+): )?remark: (?P<text>.*)$")
TAG = re.compile(r"\s*\[-R(?P<kind>pass|pass-missed|pass-analysis)=(?P<pass>[\w-]+)\]$")
FUNCTION = re.compile(r"^Function: (?P<name>\S+)$")
SLOT = re.compile(r"^Offset: \[SP(?P<offset>[-+]?\d+)\], Type: (?P<kind>\w+), "
                  r"Align: (?P<align>\d+), Size: (?P<size>\d+)$")
SLOT_NAME = re.compile(r"^    (?P<name>\S+) @ (?P<file>.*):(?P<line>\d+)$")
INLINING = re.compile(r"^'(?P<callee>[^']+)' (?P<verdict>not inlined|inlined) into "
                      r"'(?P<caller>[^']+)'(?P<why>.*)$")
KINDS = ("Variable", "Spill", "Protector", "Fixed", "VariableSized")
VARIABLE_KINDS = ("Variable", "Fixed", "VariableSized")


def remarks(text, where):
    """Yields (pass, file, line, message) for each remark the compiler printed; a message can run
    over several lines, up to the [-R...] tag that ends it."""
    if "\x1b[" in text:
        raise ReportError(f"{where} holds colour codes: the report's compilations need "
                          f"-fno-color-diagnostics")
    current = None
    for number, line in enumerate(text.splitlines(), 1):
        if current is None:
            match = REMARK.match(line)
            if not match:
                if ": remark:" in line or line.startswith("remark:"):
                    raise ReportError(f"{where}:{number}: a remark that cannot be read: {line}")
                continue  # include stacks, source excerpts and notes between remarks
            current = (match["file"] or "", int(match["line"] or 0), [match["text"]], number)
        else:
            if REMARK.match(line):
                raise ReportError(f"{where}:{current[3]}: a remark with no [-R...] tag at its "
                                  f"end: {current[2][0]}")
            current[2].append(line)
        tag = TAG.search(current[2][-1])
        if tag:
            current[2][-1] = current[2][-1][:tag.start()]
            yield tag["pass"], current[0], current[1], "\n".join(current[2]).strip("\n")
            current = None
    if current is not None:
        raise ReportError(f"{where}:{current[3]}: a remark with no [-R...] tag at its end: "
                          f"{current[2][0]}")


def frame_layout(message, where):
    """(mangled function name, slots) from one stack-frame-layout remark; every line is read."""
    lines = message.splitlines()
    if not lines or not (function := FUNCTION.match(lines[0])):
        raise ReportError(f"{where}: a frame layout that does not start with its function: "
                          f"{message.splitlines()[:1]}")
    slots = []
    for line in lines[1:]:
        if slot := SLOT.match(line):
            if slot["kind"] not in KINDS:
                raise ReportError(f"{where}: a slot of a kind the report does not know: {line}")
            slots.append({"offset": int(slot["offset"]), "size": int(slot["size"]),
                          "kind": slot["kind"], "remark_names": []})
        elif (named := SLOT_NAME.match(line)) and slots:
            slots[-1]["remark_names"].append((named["name"], int(named["line"])))
        else:
            raise ReportError(f"{where}: a line of {function['name']}'s frame layout that cannot "
                              f"be read: {line!r}")
    return function["name"], slots


def inlining(message, where):
    match = INLINING.match(message.splitlines()[0])
    if not match:
        raise ReportError(f"{where}: an inlining remark that cannot be read: "
                          f"{message.splitlines()[0]}")
    why = match["why"]
    if match["verdict"] == "inlined":
        why = "inlined " + why.split(" at callsite")[0].strip()
    else:
        why = why.removeprefix(" because ")
        why = why.split("): ")[-1] if "): " in why else re.sub(r"\s*\(cost.*\)", "", why)
    return match["caller"], match["callee"], match["verdict"] == "inlined", why.strip()


def read_remarks(objects):
    layouts, calls, any_inlining = {}, [], False
    for obj in objects:
        path = obj + ".remarks"
        if not os.path.isfile(path):
            raise ReportError(f"no remarks beside {obj}: it was not compiled by the report build")
        with open(path, encoding="utf-8", errors="replace") as file:
            text = file.read()
        for pass_name, source, line, message in remarks(text, path):
            where = f"{path} ({os.path.basename(source)}:{line})"
            if pass_name == "stack-frame-layout":
                name, slots = frame_layout(message, where)
                layouts.setdefault(name, slots)
            elif pass_name == "inline":
                any_inlining = True
                caller, callee, inlined, why = inlining(message, where)
                calls.append({"caller": caller, "callee": callee, "inlined": inlined,
                              "why": why, "file": source, "line": line})
    if not any_inlining:
        raise ReportError("the build gave no inlining remark at all: the report's compilations "
                          "need -Rpass=inline and -Rpass-missed=inline")
    return layouts, calls


def read_clang_su(objects):
    sizes = {}
    for obj in objects:
        path = os.path.splitext(obj)[0] + ".su"
        if not os.path.isfile(path):
            raise ReportError(f"no frame sizes beside {obj} ({path}): the report's compilations "
                              f"need -fstack-usage")
        sizes.update(read_su(path))
    return sizes


def read_su(path):
    """{function as the .su names it: (file, line, bytes, kind)}"""
    found = {}
    with open(path, encoding="utf-8", errors="replace") as file:
        for text in file:
            where, _, rest = text.rstrip("\n").partition("\t")
            size, _, kind = rest.partition("\t")
            match = re.match(r"^(?P<file>[^:]+):(?P<line>\d+):(?:\d+:)?(?P<function>.+)$", where)
            if match and size.isdigit():
                found[match["function"]] = (match["file"], int(match["line"]), int(size), kind)
    return found


# --- the debug information --------------------------------------------------------------------

DIE = re.compile(r"^0x(?P<offset>[0-9a-f]+):(?P<indent> +)(?P<tag>DW_TAG_\w+|NULL)")
ATTRIBUTE = re.compile(r"^\s+(?P<name>DW_AT_\w+)\t(?P<value>\(.*)$")
REFERENCE = re.compile(r'^\(0x(?P<offset>[0-9a-f]+)(?: "(?P<name>.*)")?\)$')
FRAME_BASES = {"DW_OP_reg7 RSP": ("RSP", "breg7 RSP"), "DW_OP_reg6 RBP": ("RBP", "breg6 RBP")}


def read_dies(text):
    """Every DIE of one object: {offset: die}, each with its tag, attributes, parent, children."""
    dies, stack, current, attribute = {}, [], None, None
    for line in text.splitlines():
        if die := DIE.match(line):
            attribute = None
            depth = (len(die["indent"]) - 1) // 2
            if die["tag"] == "NULL":
                continue
            offset = int(die["offset"], 16)
            del stack[depth:]
            current = {"tag": die["tag"], "at": {}, "children": [],
                       "parent": stack[-1] if stack else None, "offset": offset}
            if stack:
                dies[stack[-1]]["children"].append(offset)
            dies[offset] = current
            stack.append(offset)
        elif current is not None and (attr := ATTRIBUTE.match(line)):
            attribute = attr["name"]
            current["at"][attribute] = attr["value"]
        elif current is not None and attribute and line.strip():
            current["at"][attribute] += "\n" + line.strip()  # a location list's next range
    return dies


def string(value):
    return value[2:-2] if value and value.startswith('("') else None


def reference(value):
    match = value and REFERENCE.match(value)
    return int(match["offset"], 16) if match else None


class Debug:
    """The debug information of one object, read with llvm-dwarfdump."""

    def __init__(self, obj, dwarfdump):
        result = subprocess.run([dwarfdump, "--debug-info", obj], capture_output=True,
                                text=True, check=False)
        if result.returncode != 0:
            raise ReportError(f"{dwarfdump} could not read {obj}: "
                              f"{result.stderr.strip().splitlines()[:1]}")
        self.dies = read_dies(result.stdout)

    def attribute(self, die, name):
        """The attribute on the DIE or on the declaration or abstract origin it completes."""
        seen = 0
        while die is not None and seen < 8:
            if name in die["at"]:
                return die["at"][name]
            origin = die["at"].get("DW_AT_specification") or die["at"].get("DW_AT_abstract_origin")
            die = self.dies.get(reference(origin)) if origin else None
            seen += 1
        return None

    def linkage_name(self, die):
        """The function's name as the remarks and the symbol table spell it."""
        return string(self.attribute(die, "DW_AT_linkage_name")) or string(
            self.attribute(die, "DW_AT_name"))

    def declared(self, die, sources):
        """(file in the program's sources or None, line or None) where the DIE is declared."""
        line = self.attribute(die, "DW_AT_decl_line")
        return (sources.relative(string(self.attribute(die, "DW_AT_decl_file"))),
                int(line.strip("()")) if line else None)

    def type_of(self, die):
        value = self.attribute(die, "DW_AT_type")
        match = value and REFERENCE.match(value)
        return (match["name"] if match else None), (self.byte_size(reference(value)) if value
                                                    else None)

    def byte_size(self, offset):
        for _ in range(16):
            die = self.dies.get(offset)
            if die is None:
                return None
            if "DW_AT_byte_size" in die["at"]:
                return int(die["at"]["DW_AT_byte_size"].strip("()"), 0)
            if die["tag"] == "DW_TAG_pointer_type" or die["tag"].endswith("reference_type"):
                return 8
            offset = reference(die["at"].get("DW_AT_type"))
        return None

    def functions(self):
        """The DIEs of the functions compiled in this object (those with code of their own)."""
        return [die for die in self.dies.values()
                if die["tag"] == "DW_TAG_subprogram" and "DW_AT_low_pc" in die["at"]]

    def variables(self, function):
        """(variable DIE, the function it belongs to by name) for each variable and parameter
        under the function, those of the functions inlined into it included."""
        found, todo = [], [(function, None)]
        while todo:
            die, inlined = todo.pop()
            for child in die["children"]:
                child = self.dies[child]
                if child["tag"] in ("DW_TAG_variable", "DW_TAG_formal_parameter"):
                    found.append((child, inlined))
                elif child["tag"] == "DW_TAG_inlined_subroutine":
                    todo.append((child, child))
                elif child["tag"] == "DW_TAG_lexical_block":
                    todo.append((child, inlined))
        return found

    def callees(self, function):
        """The functions that the function's code calls, by the names the call sites give."""
        found, todo = [], [function]
        while todo:
            for child in todo.pop()["children"]:
                child = self.dies[child]
                if child["tag"] in ("DW_TAG_GNU_call_site", "DW_TAG_call_site"):
                    match = REFERENCE.match(child["at"].get("DW_AT_abstract_origin", ""))
                    if match and match["name"]:
                        found.append(match["name"])
                elif child["tag"] in ("DW_TAG_lexical_block", "DW_TAG_inlined_subroutine"):
                    todo.append(child)
        return found


def frame_addresses(location, base):
    """The offsets from the frame base at which a location, or a location list, keeps the variable
    in memory; registers and computed values are not in the frame."""
    if not location:
        return []
    register = FRAME_BASES[base][1]
    addresses = []
    for entry in location.split("\n"):
        entry = re.sub(r"^\[[^)]*\): ", "", entry.strip().removeprefix("(")).removesuffix(")")
        for piece in re.split(r", DW_OP_piece 0x[0-9a-f]+", entry):
            ops = [op.strip() for op in piece.split(",") if op.strip()]
            if not ops or "DW_OP_stack_value" in ops or "DW_OP_deref" in ops:
                continue
            first = re.match(rf"^(?:DW_OP_fbreg|DW_OP_{register})\s*([-+]?\d+)$", ops[0])
            if not first:
                continue
            offset = int(first[1])
            for op in ops[1:]:
                if plus := re.match(r"^DW_OP_plus_uconst 0x([0-9a-f]+)$", op):
                    offset += int(plus[1], 16)
                else:
                    offset = None
                    break
            if offset is not None:
                addresses.append(offset)
    return sorted(set(addresses))


# --- names and types ----------------------------------------------------------------------------

def demangle(names):
    names = sorted(set(names))
    result = subprocess.run([DEMANGLER], input="\n".join(names), text=True, capture_output=True,
                            check=False)
    lines = result.stdout.splitlines()
    if result.returncode != 0 or len(lines) != len(names):
        return {name: name for name in names}
    return dict(zip(names, lines))


def qualified_name(function):
    """`Manager::GetPerson` from `Manager::GetPerson() const`, `std::make_shared` from
    `std::shared_ptr<Person7> std::make_shared<Person7>()`: the name without its result type,
    template arguments and parameters."""
    function = function.replace("operator->", "operator\x01").replace("operator<", "operator\x02")
    function = function.replace("operator>", "operator\x03")
    depth, end = 0, len(function)
    for at, char in enumerate(function):
        if char == "<":
            depth += 1
        elif char == ">":
            depth -= 1
        elif char == "(" and depth == 0 and at > 0:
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
    plain = plain.split(" ")[-1]
    return plain.replace("\x01", "->").replace("\x02", "<").replace("\x03", ">")


def template_argument(function, template):
    """The first template argument of `template<...>` in a demangled name, or None."""
    at = function.find(template + "<")
    if at < 0:
        return None
    start = at + len(template) + 1
    depth = 0
    for index in range(start, len(function)):
        char = function[index]
        if char in "<(":
            depth += 1
        elif char in ">)":
            if depth == 0:
                return function[start:index].strip()
            depth -= 1
        elif char == "," and depth == 0:
            return function[start:index].strip()
    return None


# --- frames -----------------------------------------------------------------------------------

def calls_in_sections(obj, objdump):
    """{function: the functions it calls} from the object's relocations: with each function in a
    section of its own (-ffunction-sections), every call it makes is a PLT32 relocation there,
    where the debug information records only some of them."""
    result = subprocess.run([objdump, "-r", obj], capture_output=True, text=True, check=False)
    if result.returncode != 0:
        raise ReportError(f"{objdump} could not read {obj}: {result.stderr.strip()}")
    found, section = {}, None
    for line in result.stdout.splitlines():
        if header := re.match(r"^RELOCATION RECORDS FOR \[\.text\.(?P<function>\S+)\]:$", line):
            section = found.setdefault(header["function"], [])
        elif line.startswith("RELOCATION RECORDS FOR"):
            section = None
        elif section is not None and (call := re.match(r"^[0-9a-f]+ R_X86_64_PLT32\s+(\S+?)"
                                                       r"(?:[-+]0x[0-9a-f]+)?$", line)):
            section.append(call[1])
    return found


def program_functions(objects, sources, dwarfdump):
    """Each function defined in the program's sources, with its variables' frame offsets."""
    functions = {}
    objdump = os.path.join(os.path.dirname(dwarfdump),
                           os.path.basename(dwarfdump).replace("dwarfdump", "objdump"))
    for obj in objects:
        debug = Debug(obj, dwarfdump)
        relocated = calls_in_sections(obj, objdump) if os.path.isfile(objdump) else {}
        for die in debug.functions():
            file, line = debug.declared(die, sources)
            if not file or debug.attribute(die, "DW_AT_artificial"):
                continue
            mangled = debug.linkage_name(die)
            if mangled in functions:
                continue  # an inline function of a header, compiled again in another object
            base = die["at"].get("DW_AT_frame_base", "").strip("()")
            if base not in FRAME_BASES:
                raise ReportError(f"{mangled} ({file}:{line}): a frame base that the report "
                                  f"cannot read: {base or 'none'}")
            variables = []
            for variable, inlined in debug.variables(die):
                name = string(debug.attribute(variable, "DW_AT_name"))
                if not name:
                    continue
                type_name, size = debug.type_of(variable)
                variable_file, variable_line = debug.declared(variable, sources)
                variables.append({
                    "name": name, "type": type_name, "size": size,
                    "file": variable_file or os.path.basename(
                        string(debug.attribute(variable, "DW_AT_decl_file")) or ""),
                    "line": variable_line,
                    "addresses": frame_addresses(variable["at"].get("DW_AT_location"), base),
                    "inlined_from": debug.linkage_name(inlined) if inlined else None})
            functions[mangled] = {"mangled": mangled, "file": file, "line": line or 0,
                                  "base": base, "variables": variables, "object": obj,
                                  "callees": relocated.get(mangled) or debug.callees(die)}
    return functions


def lay_out(function, slots, frame_size, names):
    """The function's slots, each named from the debug information by its offset, checked against
    the names the remark put under it."""
    title = names[function["mangled"]]
    if function["base"] == "DW_OP_reg7 RSP":
        shift = -frame_size  # the frame base is the stack pointer once the frame is made
    else:
        shift = -8  # the frame pointer, just below the return address
    laid = [dict(slot, variables=[]) for slot in slots]

    def slot_at(offset, size):
        for slot in laid:
            if slot["offset"] <= offset and offset + size <= slot["offset"] + max(slot["size"], 1):
                return slot
        return None

    placed = {}
    for variable in function["variables"]:
        for address in variable["addresses"]:
            offset = address + shift
            slot = slot_at(offset, 1)
            if slot is None:
                raise ReportError(f"{title}: the debug information keeps `{variable['name']}` at "
                                  f"SP{offset:+d}, where the compiler's layout has no slot")
            if slot["kind"] not in VARIABLE_KINDS:
                raise ReportError(f"{title}: the debug information keeps `{variable['name']}` at "
                                  f"SP{offset:+d}, in the {slot['kind']} slot, not a variable's")
            if variable not in slot["variables"]:
                slot["variables"].append(variable)
            placed.setdefault((variable["name"], variable["line"]), set()).add(slot["offset"])

    for slot in laid:
        for name, line in slot["remark_names"]:
            where = f"{title}: the remark names `{name}` (line {line}) under the {slot['kind']} " \
                    f"slot at SP{slot['offset']:+d}"
            if slot["kind"] not in VARIABLE_KINDS:
                raise ReportError(f"{where}, which is not a variable's")
            homes = placed.get((name, line))
            if homes is None:
                raise ReportError(f"{where}; the debug information keeps it nowhere in the frame")
            if slot["offset"] not in homes:
                raise ReportError(f"{where}; the debug information keeps it at " + ", ".join(
                    f"SP{home:+d}" for home in sorted(homes)))

    shown = []
    for slot in laid:
        variables = [{"name": v["name"], "line": v["line"], "file": v["file"], "type": v["type"],
                      "size": v["size"],
                      "function": names.get(v["inlined_from"], title) if v["inlined_from"]
                      else title} for v in slot["variables"]]
        for v in slot["variables"]:
            if v["size"] is not None and v["size"] > max(slot["size"], 1) and len(
                    v["addresses"]) == 1:
                raise ReportError(f"{title}: `{v['name']}` is a {v['type']} of {v['size']} B, in "
                                  f"a slot of {slot['size']} B at SP{slot['offset']:+d}")
        shown.append({"offset": slot["offset"], "size": slot["size"], "kind": slot["kind"],
                      "name": " / ".join(v["name"] for v in variables) or None,
                      "line": variables[0]["line"] if variables else None,
                      "type": " / ".join(v["type"] or "?" for v in variables) or None,
                      "variables": variables})
    return shown


# --- the heap ---------------------------------------------------------------------------------

# valgrind maps a position-independent executable at this address.
VALGRIND_PIE_BASE = 0x108000
NODE = re.compile(r"^(?P<indent> *)n(?P<children>\d+): (?P<amount>\d+) (?P<rest>.*)$")
FRAME = re.compile(r"^0x(?P<address>[0-9A-Fa-f]+): (?P<function>.*?) \((?P<where>[^()]*)\)$")


def massif_trees(text):
    """{event: {stack: amount}} from valgrind's xtree in massif's format: each stack is the
    tuple of its frames' texts, innermost first, from the allocating call to the outermost."""
    trees, event, path = {}, None, []
    for line in text.splitlines():
        node = NODE.match(line)
        if not node:
            continue
        depth = len(node["indent"])
        if depth == 0:
            event = node["rest"].split(" :")[0]
            trees[event], path = {}, []
            continue
        del path[depth - 1:]
        path.append(node["rest"])
        if node["children"] == "0":
            if " places, all below " in node["rest"]:
                if int(node["amount"]):
                    raise ReportError(f"valgrind left {node['amount']} of its {event} "
                                      f"unattributed (below its threshold)")
                continue
            stack = tuple(path)
            trees[event][stack] = trees[event].get(stack, 0) + int(node["amount"])
    for needed in ("totB", "totBk"):
        if needed not in trees:
            raise ReportError(f"valgrind's trace has no {needed} tree")
    return trees


def mapped_range(program):
    """Where valgrind maps the program: [start, end) of its loaded segments (64-bit ELF)."""
    with open(program, "rb") as file:
        header = file.read(64)
        if header[:4] != b"\x7fELF" or header[4] != 2:
            raise ReportError(f"{program} is not a 64-bit ELF executable")
        kind, = struct.unpack_from("<H", header, 16)
        phoff, = struct.unpack_from("<Q", header, 32)
        phentsize, phnum = struct.unpack_from("<HH", header, 54)
        file.seek(phoff)
        table = file.read(phentsize * phnum)
    ends = []
    for index in range(phnum):
        p_type, = struct.unpack_from("<I", table, index * phentsize)
        vaddr, = struct.unpack_from("<Q", table, index * phentsize + 16)
        memsz, = struct.unpack_from("<Q", table, index * phentsize + 40)
        if p_type == 1:  # PT_LOAD
            ends.append(vaddr + memsz)
    base = VALGRIND_PIE_BASE if kind == 3 else 0  # ET_DYN: position-independent
    return base, base + max(ends, default=0)


def symbolize(program, addresses, symbolizer):
    """{address: [(function, file, line), innermost first, inlined frames included]}"""
    if not addresses:
        return {}
    result = subprocess.run([symbolizer, "--inlining", "--functions=linkage", "--demangle",
                             f"--obj={program}"] + [hex(a - mapped_range(program)[0])
                                                    for a in addresses],
                            capture_output=True, text=True, check=False)
    if result.returncode != 0:
        raise ReportError(f"{symbolizer} could not read {program}: {result.stderr.strip()}")
    chains = [chain for chain in result.stdout.strip("\n").split("\n\n")]
    if len(chains) != len(addresses):
        raise ReportError(f"{symbolizer} answered {len(chains)} of {len(addresses)} addresses")
    found = {}
    for address, chain in zip(addresses, chains):
        lines = chain.splitlines()
        frames = []
        for function, place in zip(lines[0::2], lines[1::2]):
            file, _, rest = place.rpartition(":")
            file, _, line = file.rpartition(":") if rest.isdigit() and ":" in file else (
                file, "", rest)
            frames.append((function, file, int(line) if line.isdigit() else 0))
        found[address] = frames
    return found


def heap_stacks(trace, program, symbolizer):
    """Each allocation stack, outermost first, as (frames, bytes, blocks); a frame is
    (file, function, line). The program's own frames come from its debug information, with
    the frames inlined into them; valgrind's texts serve for the frames of shared libraries."""
    trees = massif_trees(trace)
    stacks, addresses = [], set()
    for stack in trees["totB"]:
        for frame in stack:
            match = FRAME.match(frame)
            if match and not match["where"].startswith("in "):
                addresses.add(int(match["address"], 16))
    start, end = mapped_range(program)
    chains = symbolize(program, sorted(a for a in addresses if start <= a < end), symbolizer)
    for stack, total_bytes in trees["totB"].items():
        blocks = trees["totBk"].get(stack, 0)
        if not blocks:
            continue
        frames, seen = [], set()
        for frame in stack:
            match = FRAME.match(frame)
            if not match:
                frames.append((None, frame.split(" (")[0], 0))
                continue
            address = int(match["address"], 16)
            if address not in chains:
                frames.append((None, match["function"], 0))
                continue
            if address in seen:
                continue  # valgrind prints an address once for each frame inlined there
            seen.add(address)
            chain = chains[address]
            outer = chain[-1][0]
            valgrinds = qualified_name(match["function"]).split("::")[-1]
            if not any(qualified_name(function).split("::")[-1] == valgrinds
                       for function, _, _ in chain):
                raise ReportError(f"valgrind's frame {frame} is not where the debug information "
                                  f"puts {hex(address)} ({outer}): the program is not mapped at "
                                  f"{hex(VALGRIND_PIE_BASE)}")
            frames.extend((file, function, line) for function, file, line in chain)
        stacks.append((list(reversed(frames)), total_bytes, blocks))
    return stacks


def trace_heap(program, trace_file, symbolizer):
    result = subprocess.run(["valgrind", "--tool=memcheck", "--xtree-memory=full",
                             "--num-callers=64", "--read-inline-info=yes",
                             f"--xtree-memory-file={trace_file}", program],
                            capture_output=True, check=False)
    if result.returncode != 0:
        raise ReportError(f"{program} under valgrind ended with status {result.returncode}: "
                          f"{result.stderr.decode(errors='replace').strip()}")
    with open(trace_file, encoding="utf-8", errors="replace") as file:
        return heap_stacks(file.read(), program, symbolizer)


def contents(frames, source_line):
    """What a block holds, read from the calls below the program's frame that asked for it."""
    names = [function for _, function, _ in frames]
    for name in names:
        if held := template_argument(name, "_Sp_counted_ptr_inplace"):
            return f"control block + {held}"
    for name in names:
        if "basic_string" in name and ("_M_create" in name or "_M_construct" in name):
            return "characters of a std::string"
    for name in names:
        if held := template_argument(name, "std::make_unique"):
            return held
    for name in names:
        if "__shared_count" in name and "_Sp_alloc_shared_tag" not in name:
            return "control block"
    if source_line and (new := re.search(r"\bnew\s+([A-Za-z_][\w:]*(?:<[^;()]*>)?)",
                                         source_line)):
        return new[1]
    return "not told by its stack"


def read_line(project, file, line):
    try:
        with open(os.path.join(project, file), encoding="utf-8", errors="replace") as text:
            return text.read().splitlines()[line - 1]
    except (OSError, IndexError):
        return ""


def attribute(stacks, sources, order):
    """The program's blocks, each credited to the innermost frame in the program's sources
    (inlined frames included), and the blocks that no such frame asked for."""
    own, outside = [], []
    for frames, total_bytes, blocks in stacks:
        mine = [(at, sources.relative(file)) for at, (file, _, _) in enumerate(frames)]
        mine = [(at, file) for at, file in mine if file]
        if mine:
            at, file = mine[-1]
            _, function, line = frames[at]
            own.append({"size": total_bytes // blocks, "count": blocks, "file": file,
                        "line": line, "frame": qualified_name(function),
                        "contents": contents(frames[at + 1:], read_line(sources.project, file,
                                                                        line))})
        else:
            in_main = [at for at, (_, function, _) in enumerate(frames)
                       if qualified_name(function) == "main"]
            below = qualified_name(frames[in_main[0] + 1][1]) if in_main and len(
                frames) > in_main[0] + 1 else None
            outside.append({"size": total_bytes, "count": blocks, "frame": below,
                            "when": "during main" if in_main else "before main"})
    own.sort(key=lambda block: (order.get(block["frame"], len(order)), block["file"],
                                block["line"]))
    return own, outside


# --- the table --------------------------------------------------------------------------------

def build(options):
    sources = Sources(options.project_dir, options.source_dir)
    objects = [obj for obj in options.objects if obj]
    layouts, remark_calls = read_remarks(objects)
    clang_su = read_clang_su(objects)
    gcc_su = {}
    for path in options.gcc_su or []:
        gcc_su.update(read_su(path))
    gcc_by_place = {(sources.relative(file), line): size for file, line, size, _ in
                    gcc_su.values()}
    functions = program_functions(objects, sources, options.dwarfdump)
    mangled = list(functions) + [c["caller"] for c in remark_calls] + [
        c["callee"] for c in remark_calls] + [v["inlined_from"] for f in functions.values()
                                            for v in f["variables"] if v["inlined_from"]]
    names = {name: qualified_name(full) for name, full in demangle(mangled).items()}
    if not functions:
        raise ReportError("the debug information of " + ", ".join(objects) + " defines no "
                          "function in " + ", ".join(options.source_dir))

    data = {"program": options.name, "compiler": options.compiler, "functions": [],
            "blocks": [], "outside_blocks": [], "calls": []}
    for function in sorted(functions.values(), key=lambda f: (f["file"], f["line"])):
        title = names[function["mangled"]]
        if function["mangled"] not in layouts:
            raise ReportError(f"{title} ({function['file']}:{function['line']}) has no "
                              f"frame-layout remark in {function['object']}.remarks")
        size = clang_su.get(function["mangled"])
        if size is None:
            raise ReportError(f"{title} has no line in the frame sizes beside "
                              f"{function['object']}")
        data["functions"].append({
            "name": title, "file": function["file"], "line": function["line"],
            "frame": size[2], "frame_kind": size[3], "gcc_frame": gcc_by_place.get((function["file"], function["line"])),
            "slots": lay_out(function, layouts[function["mangled"]], size[2], names)})
    own = {f["mangled"] for f in functions.values()}
    for call in remark_calls:
        if call["caller"] in own:
            data["calls"].append({"caller": names[call["caller"]], "callee": names[call["callee"]],
                                  "inlined": call["inlined"], "why": call["why"],
                                  "line": call["line"]})
    # A call between the program's functions that no remark speaks of is one whose callee's body
    # the compiler did not see: it is in another file.
    decided = {(c["caller"], c["callee"]) for c in remark_calls}
    data["unseen_calls"] = []
    for function in sorted(functions.values(), key=lambda f: (f["file"], f["line"])):
        for callee in dict.fromkeys(function["callees"]):
            if callee in functions and (function["mangled"], callee) not in decided:
                data["unseen_calls"].append({"caller": names[function["mangled"]],
                                             "callee": names[callee], "caller_file":
                                             function["file"], "callee_file":
                                             functions[callee]["file"]})
    order = {f["name"]: at for at, f in enumerate(data["functions"])}
    data["blocks"], data["outside_blocks"] = attribute(
        trace_heap(options.program, os.path.join(options.out, options.name + ".heap.ms"),
                   options.symbolizer), sources, order)
    return data


def slot_text(slot):
    if slot["kind"] == "Protector":
        what = "the stack protector's canary"
    elif slot["kind"] == "Spill":
        what = "a register kept across calls"
    elif slot["kind"] == "VariableSized" and not slot["name"]:
        what = "an area whose size is known only at run time (alloca, a variable-length array)"
    elif slot["name"]:
        what = f"{slot['type']}, line {slot['line']}"
        sizes = [variable["size"] for variable in slot["variables"]]
        if None not in sizes and max(sizes) < slot["size"]:
            what += f" ({max(sizes)} B of the slot's {slot['size']} B)"
    else:
        what = f"unnamed {slot['kind'].lower()} slot: neither the compiler nor the debug " \
               f"information names what it holds"
    label = slot["name"] or {"Protector": "(guard)", "Spill": "(saved)"}.get(slot["kind"],
                                                                            "(unnamed)")
    if slot["kind"] == "Fixed" and slot["offset"] >= 0:
        what += "; above the return address: the caller put it there"
    size = "  ? B" if slot["kind"] == "VariableSized" else f"{slot['size']:>3} B"
    return f"SP{slot['offset']:<+5d} {label:10} {size}  {what}"


def table(data):
    rows = [f"Where each value of {data['program']} lives ({data['compiler']})", "",
            "frames, slot by slot (Clang's layout; names and types from the debug information):"]
    for function in data["functions"]:
        gcc = f", GCC {function['gcc_frame']} B" if function["gcc_frame"] is not None else ""
        more = " and more at run time" if "dynamic" in function.get("frame_kind", "") else ""
        rows.append(f"  {function['name']}  ({function['file']}:{function['line']}; frame: "
                    f"Clang {function['frame']} B{more}{gcc})")
        for slot in function["slots"]:
            rows.append(f"      {slot_text(slot)}")
        if not function["slots"]:
            rows.append("      no slot")
    rows += ["", "heap blocks (valgrind memcheck, one run), by the program's line that asked:"]
    for function in data["functions"]:
        mine = [block for block in data["blocks"] if block["frame"] == function["name"]]
        for index, block in enumerate(mine):
            count = "" if block["count"] == 1 else f" x {block['count']}"
            rows.append(f"  {function['name'] if index == 0 else '':20} {block['size']:>4} B"
                        f"{count}  {block['file']}:{block['line']}  {block['contents']}")
        if not mine:
            rows.append(f"  {function['name']:20} no block")
    for block in data["outside_blocks"]:
        asked = f" under {block['frame']}" if block["frame"] else ""
        rows.append(f"  {'(not the program)':20} {block['size']:,} B in {block['count']} "
                    f"block(s), {block['when']}{asked}")
    rows += ["", "the calls each one makes (-Rpass=inline, -Rpass-missed=inline):"]
    for function in data["functions"]:
        made = [call for call in data["calls"] if call["caller"] == function["name"]]
        kept = [call for call in made if not call["inlined"]]
        reasons = sorted({call["why"] for call in kept})
        rows.append(f"  {function['name']:20} {len(kept)} kept ({'; '.join(reasons) or '-'}), "
                    f"{len(made) - len(kept)} inlined")
    for call in data["unseen_calls"]:
        rows.append(f"  {call['caller']} -> {call['callee']}: no remark; its body is in "
                    f"{call['callee_file']}, which {call['caller_file']}'s compilation does not see")
    return "\n".join(rows) + "\n"


# --- what changed -----------------------------------------------------------------------------

def slot_key(slot):
    return (slot["name"] or f"unnamed {slot['kind'].lower()}", slot["size"])


def differences(before, after):
    """What changed from one table's data to another's, one line each."""
    lines = []
    old = {f["name"]: f for f in before["functions"]}
    new = {f["name"]: f for f in after["functions"]}
    for name in old.keys() - new.keys():
        lines.append(f"{name}: gone ({old[name]['file']}:{old[name]['line']})")
    for name in new.keys() - old.keys():
        lines.append(f"{name}: new function, {new[name]['file']}:{new[name]['line']}, frame "
                     f"{new[name]['frame']} B")
    for name in [f["name"] for f in after["functions"] if f["name"] in old]:
        was, now = old[name], new[name]
        if was["frame"] != now["frame"]:
            lines.append(f"{name}: frame {was['frame']} B -> {now['frame']} B")
        if None not in (was.get("gcc_frame"), now.get("gcc_frame")) and was[
                "gcc_frame"] != now["gcc_frame"]:
            lines.append(f"{name}: GCC's frame {was['gcc_frame']} B -> {now['gcc_frame']} B")
        was_slots = [slot_key(s) for s in was["slots"] if s["kind"] in VARIABLE_KINDS]
        for slot in now["slots"]:
            if slot["kind"] not in VARIABLE_KINDS:
                continue
            if slot_key(slot) in was_slots:
                was_slots.remove(slot_key(slot))
                continue
            where = f", {slot['variables'][0]['file'].split('/')[-1]}:{slot['line']}" if slot[
                "line"] else ""
            what = f" {slot['type']}" if slot["type"] else ""
            lines.append(f"{name}: new slot {slot['name'] or '(unnamed)'} {slot['size']} B{what}"
                         f"{where}")
        for label, size in was_slots:
            lines.append(f"{name}: slot gone: {label} {size} B")
    for what, key in (("calls folded", True), ("calls kept again", False)):
        was = {(c["caller"], c["callee"]) for c in before["calls"] if c["inlined"] != key}
        now = {(c["caller"], c["callee"]) for c in after["calls"] if c["inlined"] == key}
        for caller in [f["name"] for f in after["functions"]]:
            callees = sorted({callee for at, callee in was & now if at == caller})
            if callees:
                lines.append(f"{caller}: {what}: {', '.join(callees)}")

    def blocks(data):
        return sorted((b["frame"], b["size"], b["contents"]) for b in data["blocks"]
                      for _ in range(b["count"]))
    was_blocks, now_blocks = blocks(before), blocks(after)
    for block in now_blocks:
        if block in was_blocks:
            was_blocks.remove(block)
            lines.append(f"{block[0]}: block stayed: {block[1]} B, {block[2]}")
        else:
            lines.append(f"{block[0]}: new block: {block[1]} B, {block[2]}")
    for block in was_blocks:
        lines.append(f"{block[0]}: block gone: {block[1]} B, {block[2]}")
    return lines


def compared(before, after):
    """The same comparison, without the blocks that stayed: what a check calls a change."""
    return [line for line in differences(before, after) if ": block stayed: " not in line]


# --- entry points -------------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    make = commands.add_parser("table")
    make.add_argument("--name", required=True)
    make.add_argument("--out", required=True)
    make.add_argument("--program", required=True)
    make.add_argument("--project-dir", required=True)
    make.add_argument("--source-dir", nargs="+", required=True)
    make.add_argument("--objects", nargs="+", required=True)
    make.add_argument("--gcc-su", nargs="*")
    make.add_argument("--compiler", default="the compiler")
    make.add_argument("--dwarfdump", default="llvm-dwarfdump")
    make.add_argument("--cxxfilt", default="c++filt")
    make.add_argument("--symbolizer", default="llvm-symbolizer")
    compare = commands.add_parser("compare")
    compare.add_argument("--before", required=True)
    compare.add_argument("--after", required=True)
    compare.add_argument("--title", required=True)
    compare.add_argument("--all", action="store_true", help="list the blocks that stayed too")
    compare.add_argument("--check", action="store_true",
                         help="fail when anything changed, or when there is nothing to compare")
    options = parser.parse_args()

    global DEMANGLER
    DEMANGLER = getattr(options, "cxxfilt", DEMANGLER)
    try:
        if options.command == "compare":
            if not os.path.isfile(options.before):
                print(f"{options.title}: {options.before} does not exist yet")
                return 1 if options.check else 0
            with open(options.before, encoding="utf-8") as file:
                before = json.load(file)
            with open(options.after, encoding="utf-8") as file:
                after = json.load(file)
            lines = (differences if options.all else compared)(before, after)
            print(f"{options.title}:" if lines else f"{options.title}: nothing")
            for line in lines:
                print(f"  {line}")
            return 1 if options.check and lines else 0
        os.makedirs(options.out, exist_ok=True)
        data = build(options)
    except ReportError as error:
        print(f"where_values_live: {error}", file=sys.stderr)
        return 1
    text = table(data)
    with open(os.path.join(options.out, options.name + ".txt"), "w", encoding="utf-8") as file:
        file.write(text)
    with open(os.path.join(options.out, options.name + ".json"), "w", encoding="utf-8") as file:
        json.dump(data, file, indent=1)
        file.write("\n")
    sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
