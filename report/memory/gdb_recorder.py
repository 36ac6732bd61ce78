"""Runs inside gdb (gdb -nx -batch -x gdb_recorder.py PROGRAM): records the program's run from
main's first line until it exits, one step per line of the program's own code, with every block
the allocator hands out and takes back. Its settings come as JSON in MEMORY_RECORDER:

    {"project_dir": abs path, "source_dirs": [relative], "step_limit": int,
     "stop_at": [function], "output": path,
     "stdout": path (an existing file: the program's standard streams; optional),
     "locale": {"LC_ALL": value or null, ...} (the program's own, as gdb runs in UTF-8)}

Steps: one each time the program stops at a line of a file under the source dirs ("line"; a
"call-return" when it stops in a line's middle, back from a call), and one on entering each
function of stop_at ("stop"). gdb steps into own functions and over the library's; a
breakpoint at each own function catches one that library code calls back (std::function).

Blocks are known from the allocator alone: a breakpoint at each entry of the malloc family and
of operator new and delete, and one at each return for the address it gave. A pointer's value
never makes a block; it only leads to one the allocator made. What a block holds follows from the
type of the pointer that holds its start. The run is written to `output` as JSON (run.py reads
it); on anything it cannot read, {"error": "<one sentence>"} instead."""

import bisect
import json
import os

import gdb  # pylint: disable=import-error

OPTIONS = json.loads(os.environ["MEMORY_RECORDER"])
PROJECT = os.path.realpath(OPTIONS["project_dir"])
SOURCE_DIRS = [d.rstrip("/") for d in OPTIONS["source_dirs"]]
STEP_LIMIT = int(OPTIONS["step_limit"])
POINTER = 8


class Unreadable(Exception):
    """Something the run needs that gdb could not read."""


# --- files: gdb names a file as the debug information spells it, joined to the compile folder.

KNOWN_FILES = {}


def project_file(name):
    """The file relative to the project, or None when it lies outside it."""
    if name not in KNOWN_FILES:
        found = None
        if os.path.isabs(name):
            real = os.path.realpath(name)
            if real.startswith(PROJECT + os.sep):
                found = os.path.relpath(real, PROJECT)
        else:
            # The compile folder may itself be rewritten (-ffile-prefix-map): the shortest tail
            # of the name that is a file of the project is the one meant.
            parts = name.split("/")
            for first in range(len(parts)):
                tail = os.path.join(*parts[first:])
                if os.path.isfile(os.path.join(PROJECT, tail)):
                    found = tail
                    break
        KNOWN_FILES[name] = found
    return KNOWN_FILES[name]


def own_file(relative):
    return bool(relative) and any(d in ("", ".") or relative == d or relative.startswith(d + "/")
                                  for d in SOURCE_DIRS)


def defined_in_own(frame):
    """A frame of a function written in the program's sources. gdb gives an inlined function
    the symbol table of the code it was inlined into; where its lines are tells its own."""
    symtab = lines_of(frame)
    return bool(symtab and own_file(project_file(symtab.filename)))


def lines_of(frame):
    """The symbol table of the file that the frame's function was written in, or None."""
    function = frame.function()
    if function is None:
        return None
    if frame.type() != gdb.INLINE_FRAME:
        return function.symtab
    try:
        return frame.find_sal().symtab
    except gdb.error:
        return None


# --- places and frames

def place_of(frame):
    function = frame.function()
    try:
        sal = frame.find_sal()
    except gdb.error:
        sal = None
    file = project_file(sal.symtab.filename) if sal and sal.symtab else None
    if file is None and sal and sal.symtab:
        file = sal.symtab.filename
    name = function_name(function.print_name if function else (frame.name() or "??"))
    return {"function": name,
            "linkage": getattr(function, "linkage_name", None) if function else None,
            "file": file, "line": sal.line if sal and sal.line else None,
            "inlined": frame.type() == gdb.INLINE_FRAME, "own": defined_in_own(frame)}


def function_name(printed):
    """A function's name as a reader knows it: gdb's, less the parameter list and qualifiers
    (a template's arguments stay)."""
    name = printed
    for qualifier in (" const", " volatile", " &&", " &"):
        if name.endswith(qualifier):
            name = name[: -len(qualifier)]
    if not name.endswith(")") or name.startswith("operator") and "(" not in name[9:]:
        return name
    depth = 0
    for index in range(len(name) - 1, -1, -1):
        depth += {")": 1, "(": -1}.get(name[index], 0)
        if depth == 0:
            head = name[:index]
            return head if head and not head.endswith("operator") else name
    return name


def all_frames():
    frames = []
    frame = gdb.newest_frame()
    while frame is not None:
        frames.append(frame)
        frame = frame.older()
    return frames


def outermost_cfa(frame):
    """The first frame of the process has no caller to unwind to: it ends where the stack
    does."""
    sp = int(frame.read_register("sp"))
    with open(f"/proc/{gdb.selected_inferior().pid}/maps", encoding="utf-8") as maps:
        for line in maps:
            low, high = (int(part, 16) for part in line.split()[0].split("-"))
            if low <= sp < high:
                return high
    return sp


def frame_ranges(frames):
    """[sp, cfa) of each frame; an inlined frame lies in the frame of the function it was
    inlined into. On x86-64 the caller's stack pointer, as unwound, is the callee's CFA."""
    ranges = []
    for index, frame in enumerate(frames):
        real = index
        while real < len(frames) - 1 and frames[real].type() == gdb.INLINE_FRAME:
            real += 1
        sp = int(frames[real].read_register("sp"))
        if real + 1 < len(frames):
            cfa = int(frames[real + 1].read_register("sp"))
        else:
            cfa = outermost_cfa(frames[real])
        ranges.append((sp, cfa))
    return ranges


# --- the allocator

class Blocks:
    def __init__(self):
        self.all = []
        self.alive = {}  # start address -> block
        self.starts = []  # the alive blocks' start addresses, in order, to find one by address

    def make(self, allocator, size, address, stack, step, for_the_c_library):
        made_by = next((p for p in stack if p["own"]), None)
        if made_by is None:
            made_by = next((p for p in stack if p["file"]), stack[0])
        block = {"id": len(self.all) + 1, "address": address, "size": size,
                 "allocator": allocator, "made_by": made_by, "stack": stack,
                 "made_at_step": step, "released_at_step": None, "released_by": None,
                 "own": bool(made_by["own"]) and not for_the_c_library,
                 "contents": None, "why": None}
        self.all.append(block)
        if address in self.alive:
            # Freed where this run could not see it (by an allocator it does not follow).
            self.alive[address]["released_at_step"] = step
            self.starts.remove(address)
        self.alive[address] = block
        bisect.insort(self.starts, address)

    def release(self, address, stack, step):
        block = self.alive.pop(address, None)
        if block is None:
            return  # made before main, or by an allocator this run does not follow
        self.starts.remove(address)
        block["released_at_step"] = step
        block["released_by"] = next((p for p in stack if p["own"]), stack[0] if stack else None)

    def released_holding(self, address):
        """The block released last that `address` lay in, and the offset inside it."""
        for block in reversed(self.all):
            if block["released_at_step"] is not None and \
                    block["address"] <= address < block["address"] + block["size"]:
                return block, address - block["address"]
        return None, 0

    def holding(self, address):
        """The block that `address` lies in, and the offset inside it."""
        block = self.alive.get(address)
        if block is not None:
            return block, 0
        index = bisect.bisect_right(self.starts, address) - 1
        if index >= 0:
            block = self.alive[self.starts[index]]
            if address < block["address"] + block["size"]:
                return block, address - block["address"]
        return None, 0


BLOCKS = Blocks()
STEPS = []
ALLOCATORS = {
    # name: (kind, how the size is read from the argument registers)
    "malloc": ("malloc", lambda r: r("rdi")),
    "calloc": ("calloc", lambda r: r("rdi") * r("rsi")),
    "realloc": ("realloc", lambda r: r("rsi")),
    "operator new(unsigned long)": ("operator new", lambda r: r("rdi")),
    "operator new[](unsigned long)": ("operator new[]", lambda r: r("rdi")),
    "operator new(unsigned long, std::nothrow_t const&)": ("operator new", lambda r: r("rdi")),
    "operator new(unsigned long, std::align_val_t)": ("aligned new", lambda r: r("rdi")),
    "operator new[](unsigned long, std::align_val_t)": ("aligned new[]", lambda r: r("rdi")),
}
RELEASERS = ["free", "operator delete(void*)", "operator delete(void*, unsigned long)",
             "operator delete[](void*)", "operator delete[](void*, unsigned long)",
             "operator delete(void*, std::align_val_t)",
             "operator delete(void*, unsigned long, std::align_val_t)"]
WRAPPERS = ("operator new", "operator delete")


def register(name):
    return int(gdb.newest_frame().read_register(name)) & 0xFFFFFFFFFFFFFFFF


def called_by_wrapper(frames):
    """malloc called by operator new (free by operator delete) is the same block, recorded once
    under the outer name."""
    return any(frame.name() and frame.name().startswith(WRAPPERS) for frame in frames[1:3])


def current_step():
    return max(len(STEPS) - 1, 0)


def for_the_c_library(frames):
    """A block the C library asked for on its own behalf (a stream's buffer, say) between the
    program's call and the allocator: the program's code made the call, not the block. The C++
    library's frames do not count: its containers are the program's."""
    for frame in frames[1:]:
        if defined_in_own(frame):
            return False
        library = gdb.solib_name(frame.pc()) or ""
        if os.path.basename(library).startswith("libc.so"):
            return True
    return False


class Asked:
    """One call of an allocator, waiting for its return and the address it gives."""

    def __init__(self, frames, kind, size, old):
        self.kind, self.size, self.old = kind, size, old
        self.stack = [place_of(frame) for frame in frames]
        self.for_the_c_library = for_the_c_library(frames)

    def answered(self, address):
        if address:
            # A realloc that fails leaves the old block where it was.
            if self.old:
                BLOCKS.release(self.old, self.stack, current_step())
            BLOCKS.make(self.kind, self.size, address, self.stack, current_step(),
                        self.for_the_c_library)


# (return address, stack pointer after the return) -> the call waiting there
WAITING = {}
RETURN_POINTS = {}


class ReturnPoint(gdb.Breakpoint):
    """Where allocators return to. gdb's own finish breakpoints miss a return into code that
    another function was inlined into (the frame they wait for is not the one that returns
    there), so a call is matched by its return address and stack pointer instead."""

    def __init__(self, address):
        super().__init__(f"*{address:#x}", internal=True)
        self.address = address

    def stop(self):
        asked = WAITING.pop((self.address, register("rsp")), None)
        if asked is not None:
            asked.answered(register("rax"))
        return False


def wait_for_return(asked):
    """At an allocator's first instruction the stack pointer points to the return address."""
    sp = register("rsp")
    back = int(gdb.selected_inferior().read_memory(sp, POINTER).cast("Q")[0])
    if back not in RETURN_POINTS:
        RETURN_POINTS[back] = ReturnPoint(back)
    WAITING[(back, sp + POINTER)] = asked


class Allocation(gdb.Breakpoint):
    def __init__(self, where, kind, size_of):
        super().__init__(where, internal=True)
        self.kind, self.size_of = kind, size_of

    def stop(self):
        frames = all_frames()
        if called_by_wrapper(frames) and not self.kind.startswith(WRAPPERS + ("aligned",)):
            return False
        old = register("rdi") if self.kind == "realloc" else 0
        wait_for_return(Asked(frames, self.kind, self.size_of(register), old))
        return False


class Release(gdb.Breakpoint):
    def __init__(self, where, wrapper):
        super().__init__(where, internal=True)
        self.wrapper = wrapper  # operator delete, whose free is the same release

    def stop(self):
        frames = all_frames()
        if not self.wrapper and called_by_wrapper(frames):
            return False
        address = register("rdi")
        if address:
            BLOCKS.release(address, [place_of(frame) for frame in frames], current_step())
        return False


STOPPED_AT = []


class StopAt(gdb.Breakpoint):
    def __init__(self, name):
        super().__init__(name, internal=True)
        self.name = name

    def stop(self):
        STOPPED_AT.append(self.name)
        return True


def entry_of(name):
    """Where a breakpoint goes at the function's first instruction: the arguments are still in
    their registers there."""
    try:
        address = int(gdb.parse_and_eval(f"(long)&'{name}'"))
    except gdb.error:
        return None
    return f"*{address:#x}"


def follow_the_allocator():
    for name, (kind, size_of) in ALLOCATORS.items():
        where = entry_of(name)
        if where:
            Allocation(where, kind, size_of)
    for name in RELEASERS:
        where = entry_of(name)
        if where:
            Release(where, name.startswith("operator"))


# --- values, walked part by part


def type_name(value_type):
    # gdb spells a type as the selected frame's language does: "struct X" in a C frame.
    text = str(value_type.strip_typedefs().unqualified())
    for word in ("class ", "struct ", "union "):
        text = text.replace(word, "")
    return text


def printer_text(value, what):
    """What libstdc++'s own printer says of a library value; they must be loaded, as the counts
    and lengths that a debugger shows are theirs."""
    printer = gdb.default_visualizer(value)
    if printer is None:
        raise Unreadable(f"{what}: libstdc++'s gdb printers are not loaded, so its "
                         f"{type_name(value.type)} cannot be shown as a debugger shows it")
    text = printer.to_string()
    return text if isinstance(text, str) else str(text)


def text_at(address, length):
    data = gdb.selected_inferior().read_memory(address, length).tobytes()
    return json.dumps(data.decode("utf-8", errors="backslashreplace"), ensure_ascii=False)


class Walk:
    """Parts of one value, and the pointers in it that hold a block's start."""

    def __init__(self, ranges):
        self.ranges = ranges
        self.parts = []
        self.holds = []  # (offset of the pointer, block, kind, contents maker)

    def target(self, address, what):
        if not address:
            return None
        block, offset = BLOCKS.holding(address)
        if block is not None:
            return {"block": block["id"], "frame": None, "offset": offset, "what": what}
        for index, (sp, cfa) in enumerate(self.ranges):
            if sp <= address < cfa:
                # Counted from the frame's CFA, as its slots are.
                return {"block": None, "frame": index, "offset": address - cfa, "what": what}
        # A pointer left behind into a block already released: it still names that block, and
        # the views say it dangles.
        block, offset = BLOCKS.released_holding(address)
        if block is not None:
            return {"block": block["id"], "frame": None, "offset": offset, "what": what}
        return None

    def pointer(self, offset, name, pointer_type, address, what, kind=None, contents=None,
                text=None):
        self.parts.append({"offset": offset, "size": POINTER, "name": name, "type": pointer_type,
                           "value": text or (hex(address) if address else "null"),
                           "points_to": self.target(address, what)})
        block = BLOCKS.alive.get(address) if address else None
        if block is not None and kind:
            self.holds.append((offset, block, kind, contents))
        return block

    def leaf(self, offset, name, value):
        try:
            text = value.format_string(raw=True, repeat_threshold=0, max_elements=64)
        except gdb.error as error:
            text = f"<unreadable: {error}>"
        self.parts.append({"offset": offset, "size": value.type.sizeof, "name": name,
                           "type": type_name(value.type), "value": text, "points_to": None})

    def value(self, value, offset, name):
        """The parts of `value`, which lies `offset` bytes into what is walked. Optimised code
        may keep only some of them: each one it lost is shown as lost, the rest are read."""
        try:
            return self.readable_value(value, offset, name)
        except gdb.error as error:
            lost = "<optimized out>" if "optimized out" in str(error) else f"<unreadable: {error}>"
            self.parts.append({"offset": offset, "size": value.type.sizeof, "name": name,
                               "type": type_name(value.type), "value": lost, "points_to": None})
            return None

    def readable_value(self, value, offset, name):
        kind = library_kind(value.type)
        if kind:
            return LIBRARY[kind](self, value, offset, name)
        plain = value.type.strip_typedefs()
        if plain.code == gdb.TYPE_CODE_PTR:
            address = int(value)
            target_type = plain.target().strip_typedefs()
            maker = None
            if target_type.code not in (gdb.TYPE_CODE_VOID, gdb.TYPE_CODE_FUNC):
                maker = record_contents(target_type, "")
            return self.pointer(offset, name, type_name(target_type.pointer()), address,
                                type_name(target_type), "raw", maker)
        if plain.code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
            referent = value.referenced_value()
            address = int(referent.address) if referent.address is not None else 0
            return self.pointer(offset, name, type_name(plain), address,
                                type_name(plain.target()))
        if plain.code == gdb.TYPE_CODE_STRUCT:
            for field in plain.fields():
                if not hasattr(field, "bitpos") or field.type is None or field.type.sizeof == 0:
                    continue  # static members, empty bases
                inner = value.cast(field.type) if field.is_base_class else value[field]
                label = name if field.is_base_class else \
                    (f"{name}.{field.name}" if name else field.name)
                self.value(inner, offset + field.bitpos // 8, label)
            return None
        if plain.code == gdb.TYPE_CODE_ARRAY and plain.target().sizeof > 1:
            low, high = plain.range()
            if high - low < 64:
                step = plain.target().sizeof
                for index in range(low, high + 1):
                    self.value(value[index], offset + (index - low) * step, f"{name}[{index}]")
                return None
        self.leaf(offset, name, value)
        return None


def library_kind(value_type):
    if value_type.strip_typedefs().code != gdb.TYPE_CODE_STRUCT:
        return None  # a pointer or reference to one is a pointer like any other
    name = type_name(value_type)
    for prefix, kind in (("std::shared_ptr<", "shared"), ("std::__shared_ptr<", "shared"),
                         ("std::weak_ptr<", "weak"), ("std::__weak_ptr<", "weak"),
                         ("std::unique_ptr<", "unique"), ("std::function<", "function"),
                         ("std::__cxx11::basic_string<char,", "string"),
                         ("std::basic_string<char,", "string"), ("std::vector<bool", None),
                         ("std::vector<", "vector")):
        if name.startswith(prefix):
            return kind
    return None


def walk_shared(walk, value, offset, name):
    text = printer_text(value, name)
    record = value["_M_ptr"]
    control = value["_M_refcount"]["_M_pi"]
    target_type = record.type.strip_typedefs().target().strip_typedefs()
    kind = "weak" if library_kind(value.type) == "weak" else "shared"
    counts = text[text.find("(") + 1:text.find(")")] if "(" in text else text
    if int(control) == 0:
        counts = "null"
    elif BLOCKS.holding(int(control))[0] is None:
        # Counts read from released memory would be whatever the allocator left there.
        counts = "its block is released"
    walk.pointer(offset, f"{name}._M_ptr", type_name(target_type.pointer()), int(record),
                 type_name(target_type), kind, record_contents(target_type, "shared"))
    walk.pointer(offset + POINTER, f"{name}._M_refcount._M_pi", type_name(control.type),
                 int(control), "control block", kind, control_contents(control),
                 text=None if int(control) == 0 else f"{int(control):#x} ({counts})")


def walk_unique(walk, value, offset, name):
    printer_text(value, name)
    pointee = value.type.strip_typedefs().template_argument(0)
    pointer = next(iter(gdb.default_visualizer(value).children()))[1]
    address = int(pointer)
    walk.pointer(offset, f"{name}._M_t._M_head_impl", type_name(pointee.pointer()), address,
                 type_name(pointee), "unique", record_contents(pointee.strip_typedefs(), "unique"))


def walk_string(walk, value, offset, name):
    printer_text(value, name)
    characters = int(value["_M_dataplus"]["_M_p"])
    length = int(value["_M_string_length"])
    local = value["_M_local_buf"]
    at_home = value.address is not None and characters == int(local.address)
    block = BLOCKS.alive.get(characters)
    readable = (at_home and length < 16) or (block is not None and length < block["size"])
    text = text_at(characters, length) if readable else None
    walk.pointer(offset, f"{name}._M_p", "char *", characters, "characters", "string",
                 string_contents(length), text=text)
    walk.leaf(offset + POINTER, f"{name}._M_string_length", value["_M_string_length"])
    if at_home:
        walk.parts.append({"offset": offset + 2 * POINTER, "size": 16,
                           "name": f"{name}._M_local_buf", "type": "char[16]",
                           "value": text or "", "points_to": None})
    else:
        walk.leaf(offset + 2 * POINTER, f"{name}._M_allocated_capacity",
                  value["_M_allocated_capacity"])


def walk_vector(walk, value, offset, name):
    printer_text(value, name)
    element = value.type.strip_typedefs().template_argument(0).strip_typedefs()
    implementation = value["_M_impl"]
    start, finish, end = (int(implementation[field]) for field in
                          ("_M_start", "_M_finish", "_M_end_of_storage"))
    size = max(element.sizeof, 1)
    count, capacity = (finish - start) // size, (end - start) // size
    walk.pointer(offset, f"{name}._M_start", type_name(element.pointer()), start,
                 type_name(element), "vector", vector_contents(element, count, capacity),
                 text=f"{start:#x} ({count} of capacity {capacity})" if start else None)
    walk.pointer(offset + POINTER, f"{name}._M_finish", type_name(element.pointer()), finish,
                 type_name(element))
    walk.pointer(offset + 2 * POINTER, f"{name}._M_end_of_storage",
                 type_name(element.pointer()), end, "end of storage")


def walk_function(walk, value, offset, name):
    manager = int(value["_M_manager"])
    stored = value["_M_functor"]["_M_unused"]["_M_object"]
    address = int(stored) if manager else 0
    closure = closure_type(manager)
    walk.pointer(offset, f"{name}._M_functor", "void *", address,
                 closure[1] if closure else "closure", "function", function_contents(closure),
                 text=None if manager else "null")
    walk.pointer(offset + 2 * POINTER, f"{name}._M_manager", "manager *", manager, "code",
                 text=hex(manager) if manager else "null")


LIBRARY = {"shared": walk_shared, "weak": walk_shared, "unique": walk_unique,
           "string": walk_string, "vector": walk_vector, "function": walk_function}


def closure_type(manager):
    """The callable a std::function keeps, from the name of the function that manages it,
    std::_Function_handler<Signature, Callable>::_M_manager: the type of `this` in the
    callable's operator() (a lambda's type has no name to look up by)."""
    if not manager:
        return None
    block = gdb.block_for_pc(manager)
    function = block.function if block else None
    if function is None:
        return None
    callable_name = last_template_argument(function.name.rsplit("::_M_manager", 1)[0])
    if not callable_name:
        return None
    # A lambda's type is anonymous to gdb ("{...}"): it is named after where it was written.
    owner, _, last = callable_name.rpartition("::")
    shown = f"lambda in {owner}" if owner and last.startswith(("$", "{lambda")) else callable_name
    try:
        call = gdb.lookup_symbol(f"{callable_name}::operator()")[0]
        if call is not None:
            return call.type.fields()[0].type.target().unqualified(), shown
        return gdb.lookup_type(callable_name), shown
    except (gdb.error, RuntimeError, IndexError):
        return None


def last_template_argument(name):
    if not name.endswith(">"):
        return None
    depth = 0
    for index in range(len(name) - 1, -1, -1):
        character = name[index]
        depth += {">": 1, "<": -1, ")": 1, "(": -1}.get(character, 0)
        if depth == 1 and character == ",":
            return name[index + 1:-1].strip()
        if depth == 0:
            return name[index + 1:-1].strip()
    return None


# --- what a block holds, read through the type of the pointer that holds its start

def view(address, value_type):
    return gdb.Value(address).cast(value_type.pointer()).dereference()


def record_contents(value_type, holder):
    def contents(block, ranges):
        walk = Walk(ranges)
        walk.value(view(block["address"], value_type), 0, "")
        count = block["size"] // max(value_type.sizeof, 1)
        summary = {"unique": f"{type_name(value_type)}, the record of a std::unique_ptr",
                   "shared": f"{type_name(value_type)}, owned by a std::shared_ptr"}.get(
                       holder, type_name(value_type))
        if count > 1 and holder == "":
            summary = f"{count} {type_name(value_type)}"
        return {"type": type_name(value_type), "summary": summary, "parts": walk.parts}, walk
    return contents


def control_contents(control):
    def contents(block, ranges):
        walk = Walk(ranges)
        try:
            dynamic = control.dereference().dynamic_type.strip_typedefs()
            whole = view(block["address"], dynamic)
        except gdb.error as error:
            raise Unreadable(f"the control block at {block['address']:#x} has no type gdb "
                             f"knows: {error}") from None
        counted = dynamic.fields()[0].type
        counts = whole.cast(counted)
        walk.parts.append({"offset": 0, "size": POINTER, "name": "_vptr",
                           "type": "vtable *", "value": "the control block's table",
                           "points_to": None})
        for field in ("_M_use_count", "_M_weak_count"):
            walk.leaf(int(counts[field].address) - block["address"], field, counts[field])
        name = type_name(dynamic)
        if name.startswith("std::_Sp_counted_ptr_inplace<"):
            held = dynamic.template_argument(0)
            storage = whole["_M_impl"]["_M_storage"]
            start = int(storage.address) - block["address"]
            walk.value(view(int(storage.address), held), start, "")
            return {"type": type_name(held),
                    "summary": f"control block + {type_name(held)}, one block "
                               f"(std::make_shared)", "parts": walk.parts}, walk
        for field in dynamic.fields()[1:]:
            if field.bitpos is not None and field.type.sizeof:
                walk.value(whole[field], field.bitpos // 8, field.name)
        return {"type": "control block", "summary": f"control block of a std::shared_ptr "
                f"({name})", "parts": walk.parts}, walk
    return contents


def string_contents(length):
    def contents(block, ranges):
        shown = text_at(block["address"], min(length, block["size"]))
        return {"type": "char", "summary": "characters of a std::string",
                "parts": [{"offset": 0, "size": block["size"], "name": "characters",
                           "type": f"char[{block['size']}]", "value": shown,
                           "points_to": None}]}, Walk(ranges)
    return contents


def vector_contents(element, count, capacity):
    def contents(block, ranges):
        walk = Walk(ranges)
        for index in range(min(count, block["size"] // max(element.sizeof, 1))):
            walk.value(view(block["address"] + index * element.sizeof, element),
                       index * element.sizeof, f"[{index}]")
        return {"type": type_name(element),
                "summary": f"{count} of capacity {capacity} {type_name(element)}",
                "parts": walk.parts}, walk
    return contents


def function_contents(closure):
    def contents(block, ranges):
        walk = Walk(ranges)
        if closure is None:
            return {"type": "closure", "summary": "the callable of a std::function",
                    "parts": []}, walk
        closure_type_of, shown = closure
        walk.value(view(block["address"], closure_type_of), 0, "")
        return {"type": shown, "summary": f"the callable of a std::function ({shown})",
                "parts": walk.parts}, walk
    return contents


# --- one step: the frames, their locals, the blocks alive and who holds each

def frame_locals(frame):
    try:
        block = frame.block()
    except RuntimeError:
        return []
    found, names = [], set()
    while block is not None:
        for symbol in block:
            if (symbol.is_variable or symbol.is_argument) and symbol.name not in names and \
                    symbol.addr_class != gdb.SYMBOL_LOC_STATIC:
                names.add(symbol.name)
                found.append(symbol)
        if block.function is not None:
            break
        block = block.superblock
    return found


def location_of(value, sp, cfa):
    if value.is_optimized_out:
        return "optimized out"
    if value.address is None:
        return "register"
    return "frame" if sp <= int(value.address) < cfa else "computed"


def describe_local(symbol, frame, line, ranges, index, walks, just_returned):
    """One local of an own frame at this stop. A local declared on the line the frame is at has
    not been made yet: before a line runs, or while a call of that line is still under way, its
    storage holds whatever was there before. Only a call that has just returned into the
    innermost frame may have built it (a result built in place), so it is read then."""
    sp, cfa = ranges[index]
    try:
        value = symbol.value(frame)
        location = location_of(value, sp, cfa)
        address = int(value.address) if value.address is not None else None
    except gdb.error as error:
        # Optimised code may keep only pieces of a variable, or none at this point.
        return {"name": symbol.name, "type": type_name(symbol.type), "address": None,
                "size": symbol.type.sizeof, "location": "optimized out",
                "value": f"<{error}>", "parts": []}
    local = {"name": symbol.name, "type": type_name(value.type), "address": address,
             "size": value.type.sizeof, "location": location, "value": "", "parts": []}
    if location == "optimized out":
        local["value"] = "<optimized out>"
        return local
    declared_later = symbol.line and line and (symbol.line > line or
                                               symbol.line == line and not just_returned)
    if declared_later and not symbol.is_argument:
        local["value"] = "<not yet made>"  # its storage holds whatever was there before
        return local
    try:
        local["value"] = value.format_string(repeat_threshold=0, max_elements=200)
    except gdb.error as error:
        local["value"] = f"<unreadable: {error}>"
    walk = Walk(ranges)
    walk.value(value, 0, symbol.name)
    local["parts"] = walk.parts
    walks.append((index, symbol.name, local["address"], walk))
    # Block n is BLOCKS.all[n - 1]: a block no longer alive has its release recorded.
    released = [part["points_to"]["block"] for part in walk.parts
                if part.get("points_to") and part["points_to"].get("block") is not None
                and BLOCKS.all[part["points_to"]["block"] - 1]["released_at_step"] is not None]
    if released:
        # A printer reads the counts of a released block from whatever the allocator left there.
        local["value"] = (f"{type_name(value.type)}, pointing into released block "
                          f"{released[0]}")
    return local


def summed(frames, places, ranges, start, end):
    """A run of frames outside the program's sources, as one."""
    library = gdb.solib_name(frames[start].pc()) or "the program's other code"
    count = end - start
    first = places[start]
    return {"function": first["function"], "linkage": first["linkage"], "own": False,
            "file": first["file"], "line": first["line"], "sp": ranges[start][0],
            "cfa": ranges[end - 1][1], "inlined": False, "locals": [],
            "summary": f"{count} frames of {os.path.basename(library)}" if count > 1 else None}


def snapshot(kind):
    frames = all_frames()
    places = [place_of(frame) for frame in frames]
    ranges = frame_ranges(frames)
    # First the frames as the step shows them, a run of library frames as one; then the own
    # frames' locals, whose pointers name frames by the step's numbering.
    states, own = [], []
    index = 0
    while index < len(frames):
        place = places[index]
        if not place["own"]:
            end = index + 1
            library = gdb.solib_name(frames[index].pc())
            while end < len(frames) and not places[end]["own"] and \
                    gdb.solib_name(frames[end].pc()) == library:
                end += 1
            states.append(summed(frames, places, ranges, index, end))
            index = end
            continue
        own.append((len(states), frames[index]))
        states.append({"function": place["function"], "linkage": place["linkage"],
                       "own": True, "file": place["file"], "line": place["line"],
                       "sp": ranges[index][0], "cfa": ranges[index][1],
                       "inlined": place["inlined"], "locals": [], "summary": None})
        index += 1
    shown = [(state["sp"], state["cfa"]) for state in states]
    walks = []
    for state_index, frame in own:
        state = states[state_index]
        for symbol in frame_locals(frame):
            just_returned = kind == "call-return" and state_index == own[0][0]
            state["locals"].append(describe_local(symbol, frame, state["line"], shown,
                                                  state_index, walks, just_returned))
    innermost = next(state for state in states if state["own"])
    read_now = {}
    owners = owners_of(walks, shown, read_now)
    return {"index": len(STEPS), "kind": kind, "file": innermost["file"],
            "line": innermost["line"], "function": innermost["function"], "frames": states,
            "blocks": [block["id"] for block in BLOCKS.all if block["address"] in BLOCKS.alive
                       and BLOCKS.alive[block["address"]] is block],
            "owners": owners, "contents": changed_contents(read_now)}


# What each block held when last read, so that a step keeps only what changed since.
LAST_READ = {}


def changed_contents(read_now):
    """{block id as text: contents} for each block whose contents this step reads otherwise than
    the step before read them: a count that went up, a field that was set."""
    changed = {}
    for block_id, contents in read_now.items():
        if LAST_READ.get(block_id) != contents:
            changed[str(block_id)] = contents
            LAST_READ[block_id] = contents
    return changed


def owners_of(walks, ranges, read_now):
    """Every pointer that holds a block's start: from the locals, then from inside each block
    so reached. The same pointer seen twice (a result built in its caller's slot) counts once."""
    owners, seen, queue, read = [], set(), [], set()

    def hold(walk, origin, base):
        for offset, block, kind, contents in walk.holds:
            key = ("at", base + offset) if base is not None else \
                (origin["frame"], origin["local"], offset)
            if key in seen:
                continue
            seen.add(key)
            owners.append({"block": block["id"], "from": dict(origin, offset=offset),
                           "kind": kind})
            queue.append((block, contents, kind))

    for frame_index, name, address, walk in walks:
        hold(walk, {"frame": frame_index, "local": name, "block": None}, address)
    while queue:
        # A raw pointer (a `this`, say) says less of what a block is than its owner does.
        queue.sort(key=lambda held: held[2] == "raw")
        block, contents, kind = queue.pop(0)
        if block["id"] in read or contents is None:
            continue
        read.add(block["id"])
        try:
            described, inner = contents(block, ranges)
        except gdb.MemoryError:
            continue
        if kind != "raw" or DESCRIBED_BY.get(block["id"], "raw") == "raw":
            block["contents"] = described
            DESCRIBED_BY[block["id"]] = kind
            read_now[block["id"]] = described
        hold(inner, {"frame": None, "local": None, "block": block["id"]}, block["address"])
    return owners


# How each block's contents were last read: through an owner, or only through a raw pointer.
DESCRIBED_BY = {}


# --- the run

def own_functions_stop_here():
    """A breakpoint at each of the program's own functions, so that one called from library
    code (a callable run by std::function, say) is stepped through too."""
    for folder in SOURCE_DIRS:
        for root, _, files in os.walk(os.path.join(PROJECT, folder)):
            for name in sorted(files):
                if name.endswith((".cpp", ".cc", ".cxx", ".c", ".h", ".hpp", ".hh")):
                    relative = os.path.relpath(os.path.join(root, name), PROJECT)
                    gdb.execute(f"rbreak {relative}:.", to_string=True)


def alive():
    inferior = gdb.selected_inferior()
    return inferior.pid != 0 and bool(inferior.threads())


SKIPPED = set()


def leave_library_code():
    """From a stop outside the program's own code, to where it returns to own code."""
    frames = all_frames()
    own = [index for index, frame in enumerate(frames) if defined_in_own(frame)]
    if not own:
        gdb.execute("continue", to_string=True)
        return
    below = frames[own[0] - 1]
    symtab = lines_of(frames[0])
    if symtab and symtab.filename not in SKIPPED and \
            not own_file(project_file(symtab.filename)):
        SKIPPED.add(symtab.filename)
        gdb.execute(f"skip file {symtab.filename}", to_string=True)
    if below.type() == gdb.INLINE_FRAME:
        gdb.execute("step", to_string=True)
        return
    below.select()
    gdb.execute("finish", to_string=True)


def settle():
    gdb.execute("set pagination off")
    gdb.execute("set confirm off")
    gdb.execute("set width 0")
    gdb.execute("set startup-with-shell off")
    gdb.execute("set backtrace past-main on")
    gdb.execute("set print pretty off")
    gdb.execute("set host-charset UTF-8")
    gdb.execute("set target-charset UTF-8")
    gdb.execute("set disable-randomization on")
    try:
        gdb.execute("set debuginfod enabled off")  # only what is installed is read
    except gdb.error:
        pass  # a gdb built without debuginfod
    gdb.execute("unset environment MEMORY_RECORDER")
    # gdb itself reads and writes UTF-8; the program keeps the locale it was given.
    for name, value in OPTIONS.get("locale", {}).items():
        if value is None:
            gdb.execute(f"unset environment {name}")
        else:
            gdb.execute(f"set environment {name}={value}")
    if OPTIONS.get("stdout"):
        gdb.execute(f"set inferior-tty {OPTIONS['stdout']}")
    gdb.execute("skip -gfi /usr/*", to_string=True)


def record():
    settle()
    gdb.Breakpoint("main", internal=True, temporary=True)
    gdb.execute("run", to_string=True)
    if not alive():
        raise Unreadable("the program ended before it reached main")
    follow_the_allocator()
    own_functions_stop_here()
    for name in OPTIONS.get("stop_at") or []:
        if StopAt(name).pending:
            raise Unreadable(f"{name}: no function of that name in the program or its "
                             f"libraries to stop at")
    truncated = False
    stack_range = heap_range = None
    while alive():
        frame = gdb.newest_frame()
        stop = STOPPED_AT.pop() if STOPPED_AT else None
        if stop or defined_in_own(frame):
            if len(STEPS) >= STEP_LIMIT:
                truncated = True
                break
            if stop:
                kind = "stop"
            else:
                sal = frame.find_sal()
                kind = "line" if sal.pc == frame.pc() else "call-return"
            STEPS.append(snapshot(kind))
            stack_range, heap_range = mappings(stack_range, heap_range)
        if not defined_in_own(frame):
            leave_library_code()
        else:
            gdb.execute("step", to_string=True)
    exit_status = None
    if truncated:
        gdb.execute("kill", to_string=True)
    else:
        code = gdb.convenience_variable("_exitcode")
        exit_status = int(code) if code is not None else None
    return {"step_limit": STEP_LIMIT, "truncated": truncated, "exit_status": exit_status,
            "stack_range": stack_range, "heap_range": heap_range,
            "blocks": BLOCKS.all, "steps": STEPS, "events": []}


def mappings(stack_range, heap_range):
    with open(f"/proc/{gdb.selected_inferior().pid}/maps", encoding="utf-8") as maps:
        for line in maps:
            fields = line.split()
            low, high = (int(part, 16) for part in fields[0].split("-"))
            if fields[-1] == "[stack]":
                stack_range = [low, high]
            elif fields[-1] == "[heap]":
                heap_range = [low, high]
    return stack_range, heap_range


def recorded_or_why_not():
    """The run, or the one sentence that says what stopped it."""
    try:
        return record()
    except (Unreadable, gdb.MemoryError) as problem:
        return {"error": str(problem)}
    except gdb.error as problem:
        return {"error": f"gdb could not follow the program: {problem}"}
    except Exception as problem:  # noqa: BLE001 - any fault here must still reach run.py
        return {"error": f"the recorder failed: {type(problem).__name__}: {problem}"}


def write(result):
    with open(OPTIONS["output"], "w", encoding="utf-8") as out:
        json.dump(result, out, ensure_ascii=False)


write(recorded_or_why_not())
