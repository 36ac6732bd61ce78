"""What a value is, read inside gdb as a debugger shows it: one class per library type, in the
pattern of libstdc++'s own printers (`to_string()`, `children()`), each built on that printer
and on gdb's dynamic types. Every value is read from its own bytes only: what lies in a heap
block (a vector's elements, a map's nodes, a string's characters, a shared record) is the
block's to tell, and a value only says where it leads, through `holds`:

    Value = {"type": readable type, "size": bytes,
             "text": what a reader sees of it, or None for a value told by its children,
             "children": [[label, offset or None, Value]] or None,
             "holds": [[offset in the value, address, kind, pointee type or None]],
             "raw": [[offset, size, field, text]] (a library value's own fields), or absent}

A `holds` kind is how the value holds what it leads to: shared, weak, unique (owning smart
pointers), storage (a container's or string's own heap storage), closure (a std::function's
callable), raw (a plain pointer), reference. A container's elements are given to its blocks by
`Elements`, read through the printer's children at their addresses."""

import re

import gdb  # pylint: disable=import-error
import gdb.types  # pylint: disable=import-error

from ..read import names

POINTER = 8
# The library's types that only its printers can show as a debugger shows them.
LIBRARY = re.compile(r"std::(shared_ptr|weak_ptr|unique_ptr|string|basic_string|vector|map|set|"
                     r"multimap|multiset|unordered_\w+|list|forward_list|deque|variant|"
                     r"optional)\b")
MOST_CHILDREN = 64  # of a record or an array held in a value's own bytes
MOST_ELEMENTS = 100  # of a container, read into its blocks


class Unreadable(Exception):
    """A value the run needs that gdb cannot read as a debugger shows it."""


NAMES = {}  # gdb's spelling of a type -> as a reader writes it
RECOGNIZERS = []
# A closure's class has no name (gdb spells each one `{...}`): [(its gdb type, "lambda at
# file:line")], from its call operator's place, as the std::functions that keep one are read.
CLOSURES = []
UNNAMED = "{...}"


def type_name(value_type):
    """A type as a reader writes it: libstdc++'s own type printers first (`std::string`,
    `std::unique_ptr<int>`), then gdb's spelling without `class`/`struct`; a lambda's closure
    by where the lambda is written."""
    plain = value_type.unqualified()
    key = str(plain)
    if unnamed(plain):
        return next((name for closure, name in CLOSURES if closure == plain), UNNAMED)
    if key not in NAMES:
        recognised = gdb.types.apply_type_recognizers(gdb.types.get_type_recognizers(), plain)
        text = recognised or str(plain.strip_typedefs())
        for word in ("class ", "struct ", "union "):
            text = text.replace(word, "")
        NAMES[key] = text
    return NAMES[key]


def unnamed(value_type):
    """Whether gdb has no name for the type (`struct {...}`)."""
    return str(value_type).rsplit(" ", 1)[-1] == UNNAMED


def share_type_recognizers():
    """libstdc++'s printers ask gdb for its type recognizers at every value they show (a
    millisecond for an optional); they are the same ones until a library is loaded, so gdb is
    asked once until then."""
    asked = gdb.types.get_type_recognizers

    def kept():
        if not RECOGNIZERS:
            RECOGNIZERS.append(asked())
        return RECOGNIZERS[0]

    gdb.types.get_type_recognizers = kept
    gdb.events.new_objfile.connect(lambda event: RECOGNIZERS.clear())


def printer_of(value, name):
    printer = gdb.default_visualizer(value)
    if printer is None:
        raise Unreadable(f"{name}: libstdc++'s gdb printers are not loaded, so its "
                         f"{type_name(value.type)} cannot be shown as a debugger shows it")
    return printer


def leaf_text(value):
    try:
        return value.format_string(raw=True, repeat_threshold=0, max_elements=MOST_CHILDREN,
                                   symbols=False, address=False)
    except gdb.error as error:
        return f"<unreadable: {error}>"


WORD = []  # gdb's unsigned long, looked up once


def pointer_value(value):
    if not WORD:
        WORD.append(gdb.lookup_type("unsigned long"))
    return int(value.cast(WORD[0]))


def pointee(pointer):
    """The type a pointer leads to, its dynamic type where the record is polymorphic."""
    try:
        target = pointer.dynamic_type.strip_typedefs().target()
    except gdb.error:
        target = pointer.type.strip_typedefs().target()
    return target


POLYMORPHIC = {}


def polymorphic(value_type):
    """Whether a record of this type keeps a table of virtual functions (its own or a base's)."""
    plain = value_type.strip_typedefs()
    key = str(plain)
    if key not in POLYMORPHIC:
        POLYMORPHIC[key] = plain.code == gdb.TYPE_CODE_STRUCT and any(
            (field.name or "").startswith("_vptr") or
            field.is_base_class and polymorphic(field.type) for field in plain.fields())
    return POLYMORPHIC[key]


def raw_fields(value, offset=0, name="", found=None):
    """A value's own fields, flat, each [offset, size, field, text]: its bytes one click away."""
    found = [] if found is None else found
    plain = value.type.strip_typedefs()
    if plain.code == gdb.TYPE_CODE_STRUCT or plain.code == gdb.TYPE_CODE_UNION:
        for field in plain.fields():
            if not hasattr(field, "bitpos") or field.type is None or field.type.sizeof == 0:
                continue
            inner = value.cast(field.type) if field.is_base_class else value[field]
            label = name if field.is_base_class or not field.name else \
                (f"{name}.{field.name}" if name else field.name)
            if plain.code == gdb.TYPE_CODE_UNION and len(found) > MOST_CHILDREN:
                break
            raw_fields(inner, offset + field.bitpos // 8, label, found)
        return found
    if plain.code == gdb.TYPE_CODE_PTR:
        address = pointer_value(value)
        found.append([offset, POINTER, name, hex(address) if address else "null"])
        return found
    found.append([offset, plain.sizeof, name, leaf_text(value)])
    return found


class Reader:
    """Reads values into the trace's form; `kinds` names each library printer's class."""

    def __init__(self, memory=None, interrupted=lambda: False, relative=lambda name: name):
        self.interrupted = interrupted  # whether the run is being stopped (its time limit)
        self.relative = relative  # a source file as the views name it
        # What the values read lead to: (address, kind, gdb type or None, the container whose
        # elements lie there, as (its address, its gdb type), or None), for the blocks to be
        # read through them.
        self.found = []
        self.memory = memory  # the program's memory, to tell a value's bytes from the last
        self.cache = {}  # (type, address) -> (bytes, [(address, size, bytes)], read, found)
        self.depends = []
        self.printers = {"SharedPointerPrinter": SharedPointer, "UniquePointerPrinter": UniquePointer,
                         "StdStringPrinter": String, "StdVectorPrinter": Container,
                         "StdMapPrinter": Container, "StdSetPrinter": Container,
                         "StdListPrinter": Container, "StdForwardListPrinter": Container,
                         "StdDequePrinter": Container, "Tr1UnorderedMapPrinter": Container,
                         "Tr1UnorderedSetPrinter": Container, "StdVariantPrinter": Contained,
                         "StdExpOptionalPrinter": Contained}

    def take_found(self):
        found, self.found = self.found, []
        return found

    def read(self, value, name="", depth=0):
        """The value as the trace keeps it; a part optimised code no longer keeps, or that
        cannot be read where it points, says so in its text. A value read before at the same
        place, whose bytes and every byte its reading looked at elsewhere (a string's long
        characters, the table that gives a pointer's record its dynamic type) are as they were,
        is not read again."""
        if depth == 0 and self.memory is not None and value.address is not None:
            return self.cached(value, name)
        return self.uncached(value, name, depth)

    def cached(self, value, name):
        address, size = int(value.address), value.type.sizeof
        key = (str(value.type), address)
        kept = self.cache.get(key)
        own = self.bytes_at(address, size)
        if kept is not None and kept[0] == own and all(
                self.bytes_at(at, length) == seen for at, length, seen in kept[1]):
            self.found.extend(kept[3])
            return kept[2]
        outer_found, outer_depends = self.found, self.depends
        self.found, self.depends = [], []
        try:
            read = self.uncached(value, name, 0)
            found, depends = self.found, self.depends
        finally:
            self.found, self.depends = outer_found, outer_depends
        self.cache[key] = (own, [(at, length, self.bytes_at(at, length))
                                 for at, length in depends], read, found)
        self.found.extend(found)
        return read

    def bytes_at(self, address, size):
        try:
            self.memory.seek(address)
            return self.memory.read(size)
        except (OSError, ValueError, OverflowError):
            return None

    def depend(self, address, size):
        """Reading this value looked at `size` bytes at `address`, outside its own."""
        self.depends.append((address, size))

    def uncached(self, value, name="", depth=0):
        try:
            return self.readable(value, name, depth)
        except Unreadable:
            raise
        except (gdb.MemoryError, gdb.error) as error:
            said = "optimized out" if "optimized out" in str(error) else f"unreadable: {error}"
            return {"type": type_name(value.type), "size": value.type.sizeof,
                    "text": f"<{said}>", "children": None, "holds": []}
        except KeyboardInterrupt:
            # gdb's own internal error, made an ordinary one by the session (gdb 13 meets one
            # on a string optimised code keeps in registers, in pieces), arrives as a quit.
            if self.interrupted():
                raise
            return {"type": type_name(value.type), "size": value.type.sizeof,
                    "text": "<unreadable: gdb failed on it (an internal error)>",
                    "children": None, "holds": []}
        except Exception as error:  # noqa: BLE001 - a library's printer that fails on a value
            said = f"unreadable: its printer failed ({type(error).__name__})"
            return {"type": type_name(value.type), "size": value.type.sizeof,
                    "text": f"<{said}>", "children": None, "holds": []}

    def readable(self, value, name, depth):
        plain = value.type.strip_typedefs()
        if plain.code in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
            printer = gdb.default_visualizer(value)
            kind = self.printers.get(type(printer).__name__) if printer else None
            if kind is None and type_name(value.type).startswith("std::function<"):
                kind = Function
            if kind is not None:
                return kind(self, value, printer, name).read()
            if printer is None and LIBRARY.match(type_name(value.type)):
                raise Unreadable(f"{name}: libstdc++'s gdb printers are not loaded, so its "
                                 f"{type_name(value.type)} cannot be shown as a debugger "
                                 f"shows it")
            return self.record(value, name, depth)
        if plain.code == gdb.TYPE_CODE_PTR:
            address = pointer_value(value)
            target = plain.target().strip_typedefs()
            if target.code in (gdb.TYPE_CODE_VOID, gdb.TYPE_CODE_FUNC) or not address:
                held = [] if not address else [[0, address, "raw", None]]
            else:
                target = self.pointee(value, address)
                held = [[0, address, "raw", type_name(target)]]
                self.found.append((address, "raw", target, None))
            return {"type": type_name(value.type), "size": POINTER,
                    "text": hex(address) if address else "null", "children": None,
                    "holds": held}
        if plain.code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
            referent = value.referenced_value()
            address = int(referent.address) if referent.address is not None else 0
            self.found.append((address, "reference", referent.dynamic_type, None))
            return {"type": type_name(value.type), "size": POINTER, "text": None,
                    "children": None,
                    "holds": [[0, address, "reference", type_name(referent.dynamic_type)]]}
        if plain.code == gdb.TYPE_CODE_ARRAY and plain.target().sizeof > 1:
            return self.array(value, plain, depth)
        return {"type": type_name(value.type), "size": plain.sizeof, "text": leaf_text(value),
                "children": None, "holds": []}

    def pointee(self, pointer, address):
        """The type `pointer` leads to, its dynamic type where the record is polymorphic: then
        the table that says which it is, at the record's start, was read too."""
        target = pointee(pointer)
        if polymorphic(pointer.type.strip_typedefs().target()):
            self.depend(address, POINTER)
        return target

    def record(self, value, name, depth):
        plain = value.type.strip_typedefs()
        children, holds = [], []
        for field in plain.fields():
            if not hasattr(field, "bitpos") or field.type is None or field.type.sizeof == 0:
                continue
            if plain.code == gdb.TYPE_CODE_UNION:
                continue  # which member is alive only its record knows
            if field.name and field.name.startswith("_vptr"):
                continue  # the dynamic type says what it says
            offset = field.bitpos // 8
            inner = value.cast(field.type) if field.is_base_class else value[field]
            shown = self.read(inner, field.name or "", depth + 1) if depth < 8 else \
                {"type": type_name(field.type), "size": field.type.sizeof, "text": "...",
                 "children": None, "holds": []}
            if field.is_base_class:
                # A base's members are the record's own.
                for label, at, child in shown["children"] or []:
                    children.append([label, None if at is None else offset + at, child])
                holds += [[offset + at, *rest] for at, *rest in shown["holds"]]
                continue
            children.append([field.name, offset, shown])
            holds += [[offset + at, *rest] for at, *rest in shown["holds"]]
            if len(children) >= MOST_CHILDREN:
                break
        text = None if children else "{}"
        return {"type": type_name(value.type), "size": plain.sizeof, "text": text,
                "children": children, "holds": holds}

    def array(self, value, plain, depth):
        low, high = plain.range()
        step = plain.target().sizeof
        children, holds = [], []
        for index in range(low, min(high, low + MOST_CHILDREN - 1) + 1):
            shown = self.read(value[index], "", depth + 1)
            at = (index - low) * step
            children.append([f"[{index}]", at, shown])
            holds += [[at + inner, *rest] for inner, *rest in shown["holds"]]
        return {"type": type_name(value.type), "size": plain.sizeof, "text": None,
                "children": children, "holds": holds}


class Library:
    """A library value read through its printer; `raw` keeps the library's own fields."""

    def __init__(self, reader, value, printer, name):
        self.reader, self.value, self.printer, self.name = reader, value, printer, name

    def read(self):
        return {"type": type_name(self.value.type), "size": self.value.type.sizeof,
                "text": self.to_string(), "children": self.children(), "holds": self.holds(),
                "raw": raw_fields(self.value)}

    def to_string(self):
        return None

    def children(self):
        return None

    def holds(self):
        return []

    def at(self, inner):
        """Where `inner`, a part of this value, lies in it."""
        return int(inner.address) - int(self.value.address) if inner.address is not None \
            and self.value.address is not None else 0


class SharedPointer(Library):
    """std::shared_ptr and std::weak_ptr: the record it leads to, and the control block that
    counts its owners (shared) or observers (weak)."""

    def holds(self):
        record = self.printer.pointer
        control = self.printer._get_refcounts()  # pylint: disable=protected-access
        kind = "weak" if "weak_ptr" in self.printer.typename else "shared"
        found = []
        for pointer, how in ((control, kind), (record, "raw")):
            address = pointer_value(pointer)
            if address:
                target = self.reader.pointee(pointer, address)
                found.append([self.at(pointer), address, how, type_name(target)])
                self.reader.found.append((address, how, target, None))
        return found

    def to_string(self):
        return "null" if not pointer_value(self.printer.pointer) else None


class UniquePointer(Library):
    def holds(self):
        pointer = next(iter(self.printer.children()))[1]
        address = pointer_value(pointer)
        if not address:
            return []
        target = self.reader.pointee(pointer, address)
        self.reader.found.append((address, "unique", target, None))
        return [[self.at(pointer), address, "unique", type_name(target)]]

    def to_string(self):
        return "null" if not self.holds() else None


class String(Library):
    """std::string: its text, and its characters' storage where they do not fit in it."""

    def read(self):
        read = super().read()
        read["characters"] = self.characters
        return read

    def to_string(self):
        lazy = self.printer.to_string()
        self.characters = int(lazy.address)
        length = int(lazy.length)
        if self.value.address is None or not \
                0 <= self.characters - int(self.value.address) < self.value.type.sizeof:
            self.reader.depend(self.characters, min(length, 4096))
        try:
            data = gdb.selected_inferior().read_memory(lazy.address, min(length, 4096)).tobytes()
        except gdb.MemoryError:
            return "<unreadable>"
        text = data.decode("utf-8", errors="backslashreplace")
        return text + ("..." if length > 4096 else "")

    def holds(self):
        inside = self.value.address is not None and \
            0 <= self.characters - int(self.value.address) < self.value.type.sizeof
        if inside or not self.characters:
            return []
        self.reader.found.append((self.characters, "storage", gdb.lookup_type("char"), None))
        return [[0, self.characters, "storage", "char"]]


class Container(Library):
    """A container whose elements lie in heap blocks: its size here; the elements go to the
    blocks that hold them (Elements), and the blocks its own pointers lead to are its storage."""

    def to_string(self):
        return self.printer.to_string()

    def holds(self):
        found = []
        for offset, _, field, text in raw_fields(self.value):
            if text.startswith("0x") and field:
                found.append([offset, int(text, 16), "storage", None])
                self.reader.found.append((int(text, 16), "storage", None,
                                          (int(self.value.address), self.value.type)
                                          if self.value.address is not None else None))
        return found


class Contained(Library):
    """std::variant and std::optional: the one alternative or value that is there."""

    def read(self):
        contained = self.printer.contained_value
        read = super().read()
        if contained is not None:
            inner = self.reader.read(contained, "")
            at = self.at(contained)
            read["children"] = [[self.label(), at, inner]]
            read["holds"] = [[at + offset, *rest] for offset, *rest in inner["holds"]]
            read["text"] = None
        else:
            read["text"] = "no value" if "optional" in type_name(self.value.type) else \
                "no alternative (valueless)"
            read["holds"] = []
        return read

    def label(self):
        index = getattr(self.printer, "index", None)
        if index is None:
            return "value"
        return f"alternative {int(index)}: {type_name(self.printer.contained_type)}"


class Function(Library):
    """std::function: the callable it keeps, in a block of its own where it does not fit."""

    def holds(self):
        manager = pointer_value(self.value["_M_manager"])
        stored = self.value["_M_functor"]["_M_unused"]["_M_object"]
        if not manager:
            return []
        callable_type = closure_type(manager, self.reader.relative)
        address = pointer_value(stored)
        self.reader.found.append((address, "closure", callable_type, None))
        return [[0, address, "closure", type_name(callable_type) if callable_type else None]]

    def to_string(self):
        return "empty" if not pointer_value(self.value["_M_manager"]) else None


def closure_type(manager, relative):
    """The type a std::function keeps, from the name of the function that manages it,
    std::_Function_handler<Signature, Callable>::_M_manager; a lambda's is named after its call
    operator's place (its file as `relative` names it)."""
    block = gdb.block_for_pc(manager)
    function = block.function if block else None
    if function is None:
        return None
    name = function.name.rsplit("::_M_manager", 1)[0]
    depth = 0
    for index in range(len(name) - 1, -1, -1):
        depth += {">": 1, "<": -1, ")": 1, "(": -1}.get(name[index], 0)
        if depth == 1 and name[index] == ",":
            callable_name = name[index + 1:-1].strip()
            try:
                # A lambda's type has no name to look it up by: its call operator's `this` has it.
                call = gdb.lookup_symbol(f"{callable_name}::operator()")[0]
                if call is not None:
                    closure = call.type.fields()[0].type.target().unqualified()
                    if unnamed(closure) and not any(known == closure
                                                           for known, _ in CLOSURES):
                        file = relative(call.symtab.filename) or call.symtab.filename
                        CLOSURES.append((closure, names.lambda_name(file, call.line)))
                    return closure
                return gdb.lookup_type(callable_name)
            except (gdb.error, RuntimeError, IndexError):
                return None
    return None


def view(address, type_text_or_type):
    """The value of a type at an address."""
    value_type = type_text_or_type if isinstance(type_text_or_type, gdb.Type) else \
        gdb.lookup_type(type_text_or_type)
    return gdb.Value(address).cast(value_type.pointer()).dereference()


def elements(value, name):
    """A container's elements where they lie: [(label, gdb.Value)], at most MOST_ELEMENTS, a
    map's key and value as one element of two parts; and how many there are if more."""
    printer = printer_of(value, name)
    hint = printer.display_hint() if hasattr(printer, "display_hint") else None
    found, count, pending = [], 0, None
    for label, child in printer.children():
        if not isinstance(child, gdb.Value):
            continue  # a vector<bool>'s bits
        if hint == "map":
            if pending is None:
                pending = child
                continue
            found.append((f"[{count}]", pending, child))
            pending = None
        else:
            found.append((label, child, None))
        count += 1
        if count >= MOST_ELEMENTS:
            break
    return found
