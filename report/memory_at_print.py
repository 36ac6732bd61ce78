"""Run inside gdb: stops a program where it first enters the platform's compiled print and writes
what its memory holds at that moment as JSON, read from the debug information and the process.

    MEMORY_STOP_FILE=platform/print.cpp MEMORY_OWN_DIRS=escape/:experiments/x/ \
    MEMORY_OUTPUT=memory.json gdb -batch -nx -x memory_at_print.py PROGRAM

The frame that prints is the first one, counted outward from the stop, whose function is defined
in one of the program's own folders (MEMORY_OWN_DIRS, paths as the debug information spells them).
Every frame alive then is listed with its canonical frame address (CFA) and stack pointer; the
frames of the program's own functions with each local, and each value that a local leads to
through a std::shared_ptr, a std::unique_ptr or a std::string is followed into its heap block.
Each address is placed in the process's own mappings (/proc/<pid>/maps). On anything it cannot
read, the script writes {"error": "<one sentence>"} instead. The JSON, addresses as integers:

    stopped_in, stop_file   the function the program stopped in, and its file
    printing                index in frames of the frame that prints
    frames[]                innermost first: function, file, line, cfa, sp, mapping, own, inlined,
                            saved[] {register, address}, locals[] {name, type, size, line,
                            argument, address (null: in a register), mapping, refers_to (a
                            reference's referent), rows[] (own frames), printer, referred_by}
    blocks[]                by address: address, size, holds, kind (control block, record,
                            characters), mapping, parts[] {offset, size, name}, rows[]
    rows[]                  offset, size, name, type, value; points_to and role (record, control
                            block, characters) for a pointer; printer (gdb's text) for a _M_pi
    mappings                "[stack]" and "[heap]": [low, high)
    guard_words[]           the addresses in own frames that hold the thread's stack guard
"""

import json
import os
import re

import gdb  # pylint: disable=import-error

STOP_FILE = os.environ["MEMORY_STOP_FILE"]
OWN_DIRS = [d for d in os.environ["MEMORY_OWN_DIRS"].split(":") if d]
OUTPUT = os.environ["MEMORY_OUTPUT"]


# What each reference of a frame designates, by address, with the referent's full type.
REFERENTS = {}


class Unreadable(Exception):
    """Something the picture needs that the debugger could not read."""


def own(filename):
    return any(filename.startswith(folder) for folder in OWN_DIRS)


def mappings(pid):
    regions = []
    with open(f"/proc/{pid}/maps", encoding="utf-8") as maps:
        for line in maps:
            fields = line.split(maxsplit=5)
            low, high = (int(part, 16) for part in fields[0].split("-"))
            name = fields[5].strip() if len(fields) > 5 else ""
            regions.append({"low": low, "high": high, "name": name})
    return regions


def mapping_of(regions, address):
    for region in regions:
        if region["low"] <= address < region["high"]:
            return region["name"] or "(anonymous)"
    return None


def plain_type(value_type):
    return value_type.unqualified().strip_typedefs().unqualified()


def type_name(value_type):
    # gdb spells a type as the selected frame's language does: "struct X" in a C frame.
    return re.sub(r"\b(class|struct|union) ", "", str(value_type.strip_typedefs()))


def kind_of(value_type):
    name = type_name(plain_type(value_type))
    for prefix, kind in (("std::shared_ptr<", "shared_ptr"), ("std::unique_ptr<", "unique_ptr"),
                         ("std::__cxx11::basic_string<", "string")):
        if name.startswith(prefix):
            return kind
    if plain_type(value_type).code == gdb.TYPE_CODE_PTR:
        return "pointer"
    if plain_type(value_type).code == gdb.TYPE_CODE_STRUCT:
        return "record"
    return "scalar"


def pointer_at(address):
    return int(gdb.Value(address).cast(gdb.lookup_type("unsigned long").pointer()).dereference())


def scalar_text(value):
    try:
        return value.format_string(raw=True, repeat_threshold=0)
    except gdb.error as error:
        raise Unreadable(f"the value at {value.address} cannot be read: {error}") from error


class Heap:
    """The heap blocks reached so far, each with its rows, keyed by start address."""

    def __init__(self, regions):
        self.regions = regions
        self.blocks = {}
        self.pending = []  # records reached through a pointer, placed once every control block is

    def block_holding(self, address):
        for start, block in self.blocks.items():
            if start <= address < start + block["size"]:
                return block
        return None

    def add(self, address, size, holds, kind, rows_of, parts=None):
        if address in self.blocks:
            return
        where = mapping_of(self.regions, address)
        block = {"address": address, "size": size, "holds": holds, "kind": kind,
                 "mapping": where, "rows": [],
                 "parts": parts or [{"offset": 0, "size": size, "name": holds}]}
        self.blocks[address] = block
        block["rows"] = rows_of()

    def control_block(self, pointer):
        address = int(pointer)
        if address == 0 or address in self.blocks:
            return
        try:
            dynamic = pointer.dereference().dynamic_type
        except gdb.error as error:
            raise Unreadable(f"the control block at {address:#x} has no type gdb knows: "
                             f"{error}") from error
        block = pointer.cast(dynamic.pointer()).dereference()
        self.add(address, dynamic.sizeof, type_name(dynamic), "control block",
                 lambda: control_rows(block, self), control_parts(block))

    def record(self, address, pointee_type, holds):
        if address:
            self.pending.append((address, pointee_type, holds))

    def characters(self, address, length, capacity):
        self.add(address, capacity + 1, "characters of a std::string", "characters",
                 lambda: [row(0, capacity + 1, "characters", f"char[{capacity + 1}]", json.dumps(
                     gdb.Value(address).cast(gdb.lookup_type("char").pointer()).string(
                         length=length)))])

    def settle(self):
        while self.pending:
            address, pointee_type, holds = self.pending.pop(0)
            if self.block_holding(address) is None:
                value = gdb.Value(address).cast(pointee_type.pointer()).dereference()
                self.add(address, pointee_type.sizeof, holds, "record",
                         lambda v=value, a=address: expand(v, a, "", self)[0])


def row(offset, size, name, value_type, text, points_to=None, role=None):
    entry = {"offset": offset, "size": size, "name": name, "type": value_type, "value": text}
    if points_to is not None:
        entry["points_to"] = points_to
        entry["role"] = role
    return entry


def expand(value, base, prefix, heap):
    """Rows for the value at address `base`: offsets from `base`, one per leaf the picture shows."""
    address = int(value.address)
    offset = address - base
    value_type = value.type
    kind = kind_of(value_type)
    name = prefix or "(the record)"
    if kind == "shared_ptr":
        record = value["_M_ptr"]
        control = value["_M_refcount"]["_M_pi"]
        heap.control_block(control)
        heap.record(int(record), record.type.target().strip_typedefs(), type_name(
            record.type.target()))
        counts = gdb.default_visualizer(value)
        shown = counts.to_string() if counts is not None else None
        if shown is None:
            raise Unreadable("libstdc++'s pretty printers are not loaded, so the counts that "
                             "a debugger shows cannot be read")
        return [row(offset, 8, f"{prefix}._M_ptr", type_name(record.type.target().pointer()),
                    hex(int(record)), int(record), "record"),
                dict(row(offset + 8, 8, f"{prefix}._M_refcount._M_pi", type_name(control.type),
                         hex(int(control)), int(control), "control block"), printer=shown)], shown
    if kind == "unique_ptr":
        pointee = plain_type(value_type).template_argument(0)
        target = pointer_at(address)
        heap.record(target, pointee.strip_typedefs(), type_name(pointee))
        # With the default deleter, the pointer is all there is: std::tuple's _M_head_impl.
        return [row(offset, 8, f"{prefix}._M_t._M_t._M_head_impl", type_name(pointee.pointer()),
                    hex(target), target, "record")], None
    if kind == "string":
        characters = int(value["_M_dataplus"]["_M_p"])
        length = int(value["_M_string_length"])
        local = int(value["_M_local_buf"].address)
        rows = [row(offset, 8, f"{prefix}._M_p", "char *", hex(characters), characters,
                    "characters"),
                row(offset + 8, 8, f"{prefix}._M_string_length", "size_t", str(length))]
        if characters == local:
            rows.append(row(local - base, 16, f"{prefix}._M_local_buf", "char[16]",
                            json.dumps(value["_M_local_buf"].string(length=length))))
        else:
            capacity = int(value["_M_allocated_capacity"])
            heap.characters(characters, length, capacity)
            rows.append(row(local - base, 16, f"{prefix}._M_allocated_capacity", "size_t",
                            str(capacity)))
        return rows, None
    if kind == "pointer":
        target = int(value)
        pointee = plain_type(value_type).target().strip_typedefs()
        if pointee.code == gdb.TYPE_CODE_STRUCT and mapping_of(heap.regions, target) == "[heap]":
            heap.record(target, pointee, type_name(pointee))
            return [row(offset, 8, name, type_name(value_type), hex(target), target,
                        "record")], None
        return [row(offset, value_type.sizeof, name, type_name(value_type), hex(target))], None
    if kind == "record":
        rows = []
        for field in plain_type(value_type).fields():
            if not hasattr(field, "bitpos") or field.type.sizeof == 0:
                continue  # static members, empty bases
            part = value.cast(field.type) if field.is_base_class else value[field]
            more, _ = expand(part, base, prefix if field.is_base_class else
                             f"{prefix}.{field.name}" if prefix else field.name, heap)
            rows += more
        return rows, None
    return [row(offset, value_type.sizeof, name, type_name(value_type),
                scalar_text(value))], None


def inplace_record(block):
    """The record that std::make_shared placed inside its control block, or None."""
    for field in block.type.fields()[1:]:
        if field.name == "_M_impl" and any(f.name == "_M_storage" for f in field.type.fields()):
            record_type = plain_type(block.type).template_argument(0)
            storage = block[field]["_M_storage"]
            return storage.address.cast(record_type.pointer()).dereference()
    return None


def control_parts(block):
    counted = plain_type(block.type.fields()[0].type)
    parts = [{"offset": 0, "size": counted.sizeof, "name": "control block"}]
    record = inplace_record(block)
    if record is not None:
        parts.append({"offset": int(record.address) - int(block.address),
                      "size": record.type.sizeof, "name": type_name(record.type)})
    elif block.type.sizeof > counted.sizeof:
        parts.append({"offset": counted.sizeof, "size": block.type.sizeof - counted.sizeof,
                      "name": "what the control block keeps of the owned pointer"})
    return parts


def control_rows(block, heap):
    """A control block's rows: its table pointer, the two counts as stored, and what it holds
    (the record itself when made by std::make_shared, else a pointer to it)."""
    base = int(block.address)
    counted = block.cast(gdb.lookup_type(str(block.type.fields()[0].type)))
    table = gdb.execute(f"info symbol {pointer_at(base):#x}", to_string=True)
    rows = [row(0, 8, "_vptr", "vtable *", table.split(" in section")[0].strip()),
            row(int(counted["_M_use_count"].address) - base, 4, "_M_use_count", "int",
                str(int(counted["_M_use_count"]))),
            row(int(counted["_M_weak_count"].address) - base, 4, "_M_weak_count", "int",
                str(int(counted["_M_weak_count"])))]
    record = inplace_record(block)
    if record is not None:
        more, _ = expand(record, base, "", heap)
        return rows + more
    for field in block.type.fields()[1:]:
        more, _ = expand(block[field], base, field.name, heap)
        rows += more
    return rows


def frame_facts(frame):
    """CFA and the saved registers' slots, as gdb's unwinder knows them."""
    frame.select()
    info = gdb.execute("info frame", to_string=True)
    cfa = re.search(r"frame at (0x[0-9a-f]+)", info)
    if not cfa:
        raise Unreadable(f"gdb gave no frame address for {frame.name()}")
    saved = []
    listing = info.split("Saved registers:")
    if len(listing) > 1:
        for register, where in re.findall(r"(\w+) at (0x[0-9a-f]+)", listing[1]):
            saved.append({"register": register, "address": int(where, 16)})
    return int(cfa[1], 16), saved


def is_own(frame):
    """A frame of the program's own: a real call of a function defined in its folders. (An
    inlined frame has no bytes of its own, and gdb names the caller's file as its definition.)"""
    function = frame.function()
    return bool(function and frame.type() != gdb.INLINE_FRAME and own(function.symtab.filename))


def function_locals(frame):
    block = frame.block()
    found = []
    while block is not None:
        for symbol in block:
            if (symbol.is_variable or symbol.is_argument) and symbol.name not in {
                    s.name for s in found}:
                found.append(symbol)
        if block.function is not None:
            break
        block = block.superblock
    return found


def describe_frame(frame, regions, heap, detailed):
    function = frame.function()
    cfa, saved = frame_facts(frame)
    sp = int(frame.read_register("sp"))
    inlined = frame.type() == gdb.INLINE_FRAME
    facts = {"function": function.print_name if function else frame.name() or "??",
             "file": function.symtab.filename if function else None,
             "line": frame.find_sal().line, "cfa": cfa, "sp": sp,
             "mapping": mapping_of(regions, sp), "own": is_own(frame), "inlined": inlined,
             "saved": saved, "locals": []}
    if not detailed:
        return facts
    for symbol in function_locals(frame):
        value = symbol.value(frame)
        entry = {"name": symbol.name, "type": type_name(value.type), "size": value.type.sizeof,
                 "line": symbol.line, "argument": symbol.is_argument}
        if value.is_optimized_out:
            # The debug information gives it no place at this point of the optimised code.
            entry["address"] = None
            entry["optimized_out"] = True
        elif value.type.strip_typedefs().code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
            # Where the reference itself is kept is the compiler's; what it designates is known.
            referent = value.referenced_value()
            entry["address"] = None
            entry["refers_to"] = int(referent.address)
            entry["referent_type"] = type_name(referent.type)
            REFERENTS[entry["refers_to"]] = referent
        elif value.address is None:
            entry["address"] = None  # kept in a register
        else:
            entry["address"] = int(value.address)
            entry["mapping"] = mapping_of(regions, int(value.address))
            if facts["own"]:
                rows, shown = expand(value, int(value.address), symbol.name, heap)
                entry["rows"] = rows
                if shown:
                    entry["printer"] = shown
        facts["locals"].append(entry)
    return facts


def name_referents(frames, heap, regions):
    """A value in an own frame that no variable names, but that a reference of another frame
    designates (the copy a function hands on, say), is shown with the referent's type."""
    for facts in frames:
        if not facts["own"]:
            continue
        taken = [(local["address"], local["address"] + local["size"])
                 for local in facts["locals"] if local.get("address") is not None]
        taken += [(saved["address"], saved["address"] + 8) for saved in facts["saved"]]
        for index, other in enumerate(frames):
            for local in other["locals"]:
                at = local.get("refers_to")
                if at is None or not facts["sp"] <= at < facts["cfa"]:
                    continue
                if any(low <= at < high for low, high in taken):
                    continue
                value = REFERENTS[at]
                rows, shown = expand(value, at, "", heap)
                facts["locals"].append({
                    "name": None, "type": local["referent_type"], "size": value.type.sizeof,
                    "address": at, "mapping": mapping_of(regions, at), "rows": rows,
                    "printer": shown, "referred_by": {"frame": index, "name": local["name"]}})
                taken.append((at, at + value.type.sizeof))


def stop_at_print():
    gdb.execute("set pagination off")
    gdb.execute("set confirm off")
    gdb.execute("set backtrace past-main on")
    gdb.execute("set print pretty off")
    try:
        gdb.execute("set debuginfod enabled off")  # the picture reads only what is installed
    except gdb.error:
        pass  # a gdb built without debuginfod
    made = gdb.execute(f"rbreak {STOP_FILE}:.", to_string=True)
    if "Breakpoint" not in made:
        raise Unreadable(f"no function of {STOP_FILE} has debug information in this program")
    gdb.execute("run", to_string=True)
    try:
        frame = gdb.selected_frame()
    except gdb.error as error:
        raise Unreadable(f"the program ended without entering {STOP_FILE}") from error
    return frame


def main():
    frame = stop_at_print()
    pid = gdb.selected_inferior().pid
    regions = mappings(pid)
    heap = Heap(regions)
    frames = []
    printing = None
    while frame is not None:
        function = frame.function()
        if is_own(frame) and printing is None:
            printing = len(frames)
        with_debug_info = function is not None and not function.symtab.filename.startswith(
            ("/", "../"))
        frames.append(describe_frame(frame, regions, heap, with_debug_info))
        frame = frame.older()
    if printing is None:
        raise Unreadable(f"no frame on the stack at {STOP_FILE} belongs to a function defined "
                         f"in {', '.join(OWN_DIRS)}")
    guard = pointer_at(int(gdb.parse_and_eval("$fs_base")) + 0x28)
    name_referents(frames, heap, regions)
    heap.settle()
    named = {region["name"]: [region["low"], region["high"]] for region in regions
             if region["name"] in ("[stack]", "[heap]")}
    words = {}
    for facts in frames:
        if facts["own"]:
            for at in range(facts["sp"], facts["cfa"], 8):
                words[at] = pointer_at(at)
    return {"stopped_in": frames[0]["function"], "stop_file": STOP_FILE, "printing": printing,
            "frames": frames, "blocks": sorted(heap.blocks.values(), key=lambda b: b["address"]),
            "mappings": named, "guard_words": [at for at, word in words.items()
                                               if word == guard]}


try:
    RESULT = main()
except Unreadable as problem:
    RESULT = {"error": str(problem)}
except gdb.error as problem:
    RESULT = {"error": f"gdb could not read the program: {problem}"}
with open(OUTPUT, "w", encoding="utf-8") as out:
    json.dump(RESULT, out, indent=1)
gdb.execute("kill")
