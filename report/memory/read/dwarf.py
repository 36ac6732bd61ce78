"""Reads a program's debug information with pyelftools: its functions, where each is declared,
and every variable each one keeps, with where the variable lives: at which offset from the CFA
(the stack pointer before the call), in a register, computed from others, or nowhere.

    read(executable, project_dir, source_dirs, objects=(), cache_dir=None)
        -> {linkage: FunctionDebug}

Only the compile units whose main file is under the source folders are read. With `cache_dir`,
what each unit of one of `objects` gave is kept there until that object changes.

FunctionDebug = {"linkage", "name", "file", "line", "own", "low_pc", "high_pc", "closure",
"variables"}: `closure` is the (file, line) of a lambda's closure class, else None;
`file` is relative to the project folder when the file is the program's own; `low_pc` and
`high_pc` are None for a function that has no code of its own (inlined everywhere). Variables
(Variable in MODEL.md, plus "frame_offset", "frame_offsets" and "size") are read for the
program's own functions only: the report draws no other frame slot by slot."""

import os

from elftools.common.exceptions import ELFError, DWARFError
from elftools.construct import ExprAdapter, Field
from elftools.dwarf import callframe
from elftools.dwarf.dwarf_expr import DWARFExprParser
from elftools.dwarf.locationlists import LocationParser, LocationEntry, LocationExpr
from elftools.dwarf.structs import DWARFStructs
from elftools.elf.elffile import ELFFile

from . import die_tree, names, sources, unit_cache
from ..errors import ReportError

# x86-64's DWARF register numbers.
REGISTERS = ["rax", "rdx", "rcx", "rbx", "rsi", "rdi", "rbp", "rsp"] + [
    f"r{n}" for n in range(8, 16)] + ["rip"] + [f"xmm{n}" for n in range(16)]
RBP, RSP = 6, 7
# Where a linker points the code of a copy it dropped: GNU ld at 0, LLVM's lld at -1.
DROPPED = (0, 0xFFFFFFFFFFFFFFFF)


def register(number):
    return REGISTERS[number] if number < len(REGISTERS) else f"register {number}"


class Sources:
    """Which files are the program's own (sources.py has the one rule), as this reader asks:
    (the file as the views name it, whether it is the program's own)."""

    def __init__(self, project_dir, source_dirs):
        self.rule = sources.Sources(project_dir, source_dirs)

    def relative(self, path):
        own = self.rule.own(path)
        return (self.rule.relative(path) if own else os.path.normpath(path)), own


def _shared_structs(made=callframe.DWARFStructs, kept={}):
    """pyelftools builds the same set of record layouts anew for every entry of the call frame
    information, which is most of the time reading it takes; the layouts never change, so one
    set for each (byte order, format, address size) serves every entry."""
    def structs(*given, **shape):
        if given:
            return made(*given, **shape)
        key = tuple(sorted(shape.items()))
        if key not in kept:
            kept[key] = made(**shape)
        return kept[key]
    return structs


callframe.DWARFStructs = _shared_structs()


def _with_newer_forms(create=DWARFStructs._create_dw_form):
    """pyelftools 0.29 cannot read three forms that Clang writes: DW_FORM_data16 (the MD5 of each
    file in a DWARF 5 line table, 128-bit constants) and the three-byte string and address
    indexes of a large unit; and it reads DW_FORM_strx4 as eight bytes. Each is taught once to
    every set of layouts it makes."""
    def create_dw_form(structs):
        create(structs)
        order = "little" if structs.little_endian else "big"
        three = ExprAdapter(Field("", 3), encoder=lambda value, _: value.to_bytes(3, order),
                            decoder=lambda raw, _: int.from_bytes(raw, order))
        structs.Dwarf_dw_form.update(DW_FORM_data16=Field("", 16), DW_FORM_strx3=three,
                                     DW_FORM_addrx3=three,
                                     DW_FORM_strx4=structs.Dwarf_uint32(""))
    return create_dw_form


DWARFStructs._create_dw_form = _with_newer_forms()


class Frames:
    """Where the CFA is, by the call frame information: {function start: the rule in its body}.
    The body's rule is the one with the most bytes below the CFA: the prologue builds up to it
    and the epilogue takes it down again."""

    def __init__(self, dwarf):
        self.rules = {}
        entries = []
        try:
            if dwarf.has_EH_CFI():
                entries += dwarf.EH_CFI_entries()
            if dwarf.has_CFI():
                entries += dwarf.CFI_entries()
        except (DWARFError, ELFError, ValueError) as error:
            raise ReportError(f"the call frame information cannot be read: {error}") from None
        for entry in entries:
            if "initial_location" not in getattr(entry, "header", {}):
                continue  # a CIE: what its FDEs share
            rules = [row["cfa"] for row in entry.get_decoded().table if "cfa" in row]
            self.rules[entry.header["initial_location"]] = rules

    def base_to_cfa(self, low_pc, base_register):
        """How far below the CFA the frame base register points in the function's body, or
        None when the call frame information does not say."""
        rules = [rule for rule in self.rules.get(low_pc, []) if rule.reg == base_register
                 and rule.offset is not None]
        if not rules:
            return None
        return max(rule.offset for rule in rules)


class Debug:
    """One executable's debug information, its DIEs read once."""

    def __init__(self, executable, sources):
        self.executable = executable
        self.sources = sources
        try:
            self.file = open(executable, "rb")
            elf = ELFFile(self.file)
            if elf.get_section_by_name(".debug_info") is None:
                raise ReportError(f"{executable}: has no debug information (it was built "
                                  f"without -g)")
            self.dwarf = elf.get_dwarf_info()
        except OSError as error:
            raise ReportError(f"{executable}: cannot be read ({error.strerror})") from None
        except (ELFError, DWARFError) as error:
            raise ReportError(f"{executable}: not an ELF executable: {error}") from None
        self._frames = None
        self.trees = {}
        self.locations = LocationParser(self.dwarf.location_lists())
        self.file_names = {}
        self.type_names = {}

    def close(self):
        self.file.close()

    def tree(self, cu):
        """The unit's tree of DIEs, walked once."""
        if cu.cu_offset not in self.trees:
            if not self.trees:
                self.info_bytes = self.dwarf.debug_info_sec.stream.getvalue()
            self.trees[cu.cu_offset] = die_tree.Tree(cu, self.info_bytes, self.executable)
        return self.trees[cu.cu_offset]

    def parent(self, die):
        """The DIE's parent, None for the unit's top DIE: found in the unit's tree, where
        pyelftools would decode every DIE before it to find it."""
        offset = self.tree(die.cu).parent(die.offset)
        return None if offset is None else die.cu.get_DIE_from_refaddr(offset)

    @property
    def frames(self):
        """The call frame information, read the first time a function's frame is placed."""
        if self._frames is None:
            self._frames = Frames(self.dwarf)
        return self._frames

    # --- attributes ---------------------------------------------------------------------------

    @staticmethod
    def origin(die):
        """The DIE this one completes (a definition's declaration, an instance's abstract
        function or variable), or None."""
        for name in ("DW_AT_abstract_origin", "DW_AT_specification"):
            if name in die.attributes:
                return die.get_DIE_from_attribute(name)
        return None

    def attribute(self, die, name):
        """(attribute, the DIE it is on) on the DIE or on those it completes."""
        for _ in range(8):
            if die is None:
                return None, None
            if name in die.attributes:
                return die.attributes[name], die
            die = self.origin(die)
        return None, None

    def value(self, die, name):
        attribute, _ = self.attribute(die, name)
        if attribute is None:
            return None
        value = attribute.value
        return value.decode("utf-8", errors="replace") if isinstance(value, bytes) else value

    def declared(self, die):
        """(file, own, line) where the DIE is declared, from it or what it completes."""
        attribute, holder = self.attribute(die, "DW_AT_decl_file")
        line = self.value(die, "DW_AT_decl_line")
        if attribute is None:
            return None, False, line
        path = self.file_name(holder.cu, attribute.value)
        if path is None:
            return None, False, line
        file, own = self.sources.relative(path)
        return file, own, line

    def file_name(self, cu, index):
        if cu.cu_offset not in self.file_names:
            self.file_names[cu.cu_offset] = self._file_names(cu)
        table = self.file_names[cu.cu_offset]
        return table[index] if 0 <= index < len(table) else None

    def _file_names(self, cu):
        program = self.dwarf.line_program_for_CU(cu)
        if program is None:
            return []
        top = cu.get_top_DIE()
        comp_dir = top.attributes.get("DW_AT_comp_dir")
        comp_dir = comp_dir.value.decode("utf-8", errors="replace") if comp_dir else ""
        version = program.header["version"]
        directories = [d.decode("utf-8", errors="replace") if isinstance(d, bytes) else d
                       for d in program.header["include_directory"]]
        if version < 5:
            directories = [comp_dir] + directories  # index 0 is the compilation's folder
        table = [] if version >= 5 else [None]  # before DWARF 5, files count from 1
        for entry in program.header["file_entry"]:
            name = entry.name.decode("utf-8", errors="replace")
            folder = directories[entry.dir_index] if entry.dir_index < len(directories) else ""
            if not os.path.isabs(folder):
                folder = os.path.join(comp_dir, folder)
            table.append(os.path.normpath(os.path.join(folder, name)))
        return table

    # --- types --------------------------------------------------------------------------------

    def type_of(self, die):
        """(the type's name as its reader writes it, its size in bytes or None)."""
        attribute, holder = self.attribute(die, "DW_AT_type")
        if attribute is None:
            return "void", None
        target = holder.get_DIE_from_attribute("DW_AT_type")
        key = target.offset
        if key not in self.type_names:
            self.type_names[key] = (names.readable(self.type_name(target)), self.size(target))
        return self.type_names[key]

    def _target(self, die):
        return die.get_DIE_from_attribute("DW_AT_type") if "DW_AT_type" in die.attributes \
            else None

    def type_name(self, die, depth=0):
        if die is None:
            return "void"
        if depth > 32:
            return "?"
        tag = die.tag
        target = self._target(die)
        if tag == "DW_TAG_typedef":
            # What a reader knows is the type itself, not the library's alias for it
            # (`__unique_ptr_t<ListNode>` is a std::unique_ptr<ListNode>).
            return self.type_name(target, depth + 1)
        if tag in ("DW_TAG_const_type", "DW_TAG_volatile_type"):
            word = "const" if tag == "DW_TAG_const_type" else "volatile"
            inner = self.type_name(target, depth + 1)
            if target is not None and target.tag in ("DW_TAG_pointer_type",
                                                     "DW_TAG_reference_type"):
                return f"{inner} {word}"
            return f"{word} {inner}"
        if tag == "DW_TAG_pointer_type":
            return self.type_name(target, depth + 1) + "*"
        if tag == "DW_TAG_reference_type":
            return self.type_name(target, depth + 1) + "&"
        if tag == "DW_TAG_rvalue_reference_type":
            return self.type_name(target, depth + 1) + "&&"
        if tag == "DW_TAG_array_type":
            counts = []
            for child in die.iter_children():
                if child.tag == "DW_TAG_subrange_type":
                    count = self.value(child, "DW_AT_count")
                    upper = self.value(child, "DW_AT_upper_bound")
                    counts.append(count if count is not None else
                                  (upper + 1 if isinstance(upper, int) else None))
            return self.type_name(target, depth + 1) + "".join(
                f"[{c}]" if c is not None else "[]" for c in counts)
        if tag == "DW_TAG_subroutine_type":
            parameters = [self.type_name(self._target(c), depth + 1) for c in die.iter_children()
                          if c.tag == "DW_TAG_formal_parameter"]
            return f"{self.type_name(target, depth + 1)} ({', '.join(parameters)})"
        if tag == "DW_TAG_ptr_to_member_type":
            return self.type_name(target, depth + 1) + " (member pointer)"
        if tag == "DW_TAG_unspecified_type":
            return self.value(die, "DW_AT_name") or "?"
        return self.qualified(die)

    def qualified(self, die):
        """A named type or function with its scope: `std::shared_ptr<Person7>`,
        `(anonymous namespace)::Helper`, `lambda at escape/x.cpp:16` for a closure's class."""
        own = self.value(die, "DW_AT_name")
        if own is None and die.tag in ("DW_TAG_class_type", "DW_TAG_structure_type"):
            return self.lambda_name(die)
        parts = [own or "?"]
        parent = self.parent(die)
        while parent is not None and parent.tag != "DW_TAG_compile_unit":
            if parent.tag == "DW_TAG_namespace":
                parts.append(self.value(parent, "DW_AT_name") or "(anonymous namespace)")
            elif parent.tag in ("DW_TAG_class_type", "DW_TAG_structure_type",
                                "DW_TAG_union_type"):
                parts.append(self.qualified(parent))
                break
            elif parent.tag == "DW_TAG_subprogram":
                # Clang keeps some local types under a function with no attributes at all:
                # their scope is then unknown, and the type goes by its own name.
                linkage = self.linkage(parent)
                if linkage:
                    parts.append(names.function_name(names.demangle([linkage])[linkage]))
                break
            parent = self.parent(parent)
        return "::".join(reversed(parts))

    def lambda_name(self, die):
        file, _, line = self.declared(die)
        return names.lambda_name(file or "?", line or "?")

    def size(self, die):
        for _ in range(32):
            if die is None:
                return None
            if "DW_AT_byte_size" in die.attributes:
                return die.attributes["DW_AT_byte_size"].value
            if die.tag in ("DW_TAG_pointer_type", "DW_TAG_reference_type",
                           "DW_TAG_rvalue_reference_type", "DW_TAG_ptr_to_member_type"):
                return 8
            if die.tag == "DW_TAG_array_type":
                element = self.size(self._target(die))
                counts = [self.value(c, "DW_AT_count") or (self.value(c, "DW_AT_upper_bound") or
                                                           -1) + 1
                          for c in die.iter_children() if c.tag == "DW_TAG_subrange_type"]
                if element is None or not counts:
                    return None
                for count in counts:
                    element *= count
                return element
            die = self._target(die)
        return None

    # --- functions ----------------------------------------------------------------------------

    def linkage(self, die):
        return self.value(die, "DW_AT_linkage_name") or self.value(die, "DW_AT_name")

    def closure_place(self, die):
        """(file, line) of the closure's class when the function is a lambda's, else None."""
        declaration = die
        for _ in range(8):
            next_die = self.origin(declaration)
            if next_die is None:
                break
            declaration = next_die
        parent = self.parent(declaration)
        if parent is not None and parent.tag in ("DW_TAG_class_type", "DW_TAG_structure_type") \
                and "DW_AT_name" not in parent.attributes:
            file, _, line = self.declared(parent)
            return (file or "?", line or "?")
        return None

    def code_range(self, die):
        low = die.attributes.get("DW_AT_low_pc")
        high = die.attributes.get("DW_AT_high_pc")
        if low is None or high is None:
            return None, None
        end = high.value if high.form == "DW_FORM_addr" else low.value + high.value
        return low.value, end

    def units(self):
        """(compile unit, its file) for each unit whose main file is one of the program's own:
        a unit of another folder (the platform's, a library's) can define no function the
        report shows frame by frame."""
        for cu in self.dwarf.iter_CUs():
            top = cu.get_top_DIE()
            name = self.value(top, "DW_AT_name")
            if name is None:
                continue
            folder = self.value(top, "DW_AT_comp_dir") or ""
            file, own = self.sources.relative(os.path.join(folder, name))
            if own:
                yield cu, file

    def subprograms(self, cu):
        """Every function definition of the unit: the DIEs with code (`low_pc`) and the abstract
        ones of functions that were inlined (`DW_AT_inline`), whose code may be gone. Only
        these are decoded: the tree says which they are."""
        tree = self.tree(cu)
        todo = [cu.cu_die_offset]
        while todo:
            for child in tree.children.get(todo.pop(), []):
                tag = tree.tag(child)
                if tag == "DW_TAG_subprogram":
                    if tree.has(child, "DW_AT_low_pc") or tree.has(child, "DW_AT_inline"):
                        yield cu.get_DIE_from_refaddr(child)
                elif tag in ("DW_TAG_namespace", "DW_TAG_class_type", "DW_TAG_structure_type",
                             "DW_TAG_union_type"):
                    todo.append(child)

    def code(self, die):
        """(low_pc, high_pc) of a definition, (None, None) when it has no code in the program."""
        low, high = self.code_range(die)
        if low in DROPPED:
            return None, None  # a copy the linker dropped (an inline function of a header)
        return low, high


def read(executable, project_dir, source_dirs, objects=(), cache_dir=None):
    """{linkage: FunctionDebug} for every function the program's own compile units define.
    With `cache_dir`, what each unit of one of `objects` holds is kept there and read again only
    once that object changes (unit_cache.py)."""
    debug = Debug(executable, Sources(project_dir, source_dirs))
    try:
        cache = unit_cache.UnitCache(cache_dir, objects, project_dir, source_dirs)
        return merged(cache.read(debug, cu, file, read_unit) for cu, file in debug.units())
    except (DWARFError, ELFError, KeyError, IndexError, AttributeError) as error:
        raise ReportError(f"{executable}: debug information that cannot be read: "
                          f"{type(error).__name__} {error}") from None
    finally:
        debug.close()


def producers(executable, project_dir, source_dirs):
    """What compiled each of the program's own units, as its debug information says
    (DW_AT_producer: the compiler's version, and with -grecord-command-line its options)."""
    debug = Debug(executable, Sources(project_dir, source_dirs))
    try:
        return [debug.value(cu.get_top_DIE(), "DW_AT_producer") or "" for cu, _ in debug.units()]
    except (DWARFError, ELFError, KeyError, IndexError, AttributeError) as error:
        raise ReportError(f"{executable}: debug information that cannot be read: "
                          f"{type(error).__name__} {error}") from None
    finally:
        debug.close()


def merged(units):
    """The units' functions by linkage: a function that several units define (an inline
    function of a header) is taken from the first unit that gave it code."""
    found = {}
    for unit in units:
        for _, function in unit:
            known = found.get(function["linkage"])
            if known is None or (known["low_pc"] is None and function["low_pc"] is not None):
                found[function["linkage"]] = function
    return found


def read_unit(debug, cu):
    """[(the DIE's offset in the unit, FunctionDebug)] for every function definition of one
    compile unit, in the unit's order."""
    found = []
    for die in debug.subprograms(cu):
        linkage = debug.linkage(die)
        if not linkage:
            continue
        low, high = debug.code(die)
        file, own, line = debug.declared(die)
        found.append((die, {"linkage": linkage, "name": None, "file": file, "line": line,
                            "own": own, "low_pc": low, "high_pc": high, "variables": [],
                            "closure": debug.closure_place(die)}))
    demangled = names.demangle(function["linkage"] for _, function in found)
    for die, function in found:
        function["name"] = names.function_name(demangled[function["linkage"]],
                                               function["closure"])
        if function["own"] and function["low_pc"] is not None:
            function["variables"] = Variables(debug, die, function).read()
    return [(die.offset - cu.cu_offset, function) for die, function in found]


class Variables:
    """The variables of one function with code: its own, its blocks', and those of the
    functions inlined into it, each placed by its location."""

    def __init__(self, debug, die, function):
        self.debug = debug
        self.die = die
        self.function = function
        self.parser = DWARFExprParser(die.cu.structs)
        self.base = self.frame_base()

    def frame_base(self):
        """How far the frame base is from the CFA (frame base = CFA + this), or None."""
        attribute = self.die.attributes.get("DW_AT_frame_base")
        where = f"{self.function['name']} ({self.function['file']}:{self.function['line']})"
        if attribute is None:
            return None
        ops = self.parser.parse_expr(attribute.value)
        if len(ops) != 1:
            raise ReportError(f"{where}: a frame base that the report cannot read")
        op = ops[0]
        if op.op_name == "DW_OP_call_frame_cfa":
            return 0
        if op.op_name in ("DW_OP_reg6", "DW_OP_reg7"):
            below = self.debug.frames.base_to_cfa(self.function["low_pc"], op.op - 0x50)
            if below is None:
                raise ReportError(f"{where}: the call frame information does not say where "
                                  f"{register(op.op - 0x50)} is in the function's body")
            return -below
        raise ReportError(f"{where}: a frame base that the report cannot read: {op.op_name}")

    def register_base(self, number):
        """frame_base() for a register the location names itself (DW_OP_breg7)."""
        below = self.debug.frames.base_to_cfa(self.function["low_pc"], number)
        return None if below is None else -below

    def read(self):
        found = []
        todo = [(self.die, None)]
        while todo:
            scope, inlined = todo.pop(0)
            for child in scope.iter_children():
                if child.tag in ("DW_TAG_variable", "DW_TAG_formal_parameter"):
                    variable = self.variable(child, inlined)
                    if variable is not None:
                        found.append(variable)
                elif child.tag == "DW_TAG_lexical_block":
                    todo.append((child, inlined))
                elif child.tag == "DW_TAG_inlined_subroutine":
                    origin = self.debug.origin(child)
                    todo.append((child, self.inlined_name(origin)))
        return found

    def inlined_name(self, origin):
        linkage = self.debug.linkage(origin) if origin is not None else None
        if not linkage:
            return "?"
        return names.function_name(names.demangle([linkage])[linkage],
                                   self.debug.closure_place(origin))

    def variable(self, die, inlined):
        debug = self.debug
        name = debug.value(die, "DW_AT_name")
        if name is None:
            return None  # an unnamed parameter: nothing to show a reader
        type_name, size = debug.type_of(die)
        _, _, line = debug.declared(die)
        artificial = bool(debug.value(die, "DW_AT_artificial"))
        location, expression, offsets = self.location(die)
        return {"name": name, "type": type_name, "line": None if artificial else line,
                "artificial": artificial, "location": location, "expression": expression,
                "inlined_from": inlined, "frame_offset": offsets[0] if offsets else None,
                "frame_offsets": offsets, "size": size}

    def location(self, die):
        """(location, expression in words or None, offsets from the CFA it is kept at)."""
        attribute = die.attributes.get("DW_AT_location")
        if attribute is None:
            constant = die.attributes.get("DW_AT_const_value")
            if constant is not None:
                return "computed", f"the constant {constant.value}", []
            return "optimized out", None, []
        version = die.cu["version"]
        try:
            parsed = self.debug.locations.parse_from_attribute(attribute, version, die)
        except (ValueError, DWARFError) as error:
            raise ReportError(f"{self.function['name']}: `{debug_name(die)}`: a location that "
                              f"cannot be read: {error}") from None
        expressions = [parsed.loc_expr] if isinstance(parsed, LocationExpr) else [
            entry.loc_expr for entry in parsed if isinstance(entry, LocationEntry)]
        places = [self.place(self.parser.parse_expr(expression)) for expression in expressions]
        places = [place for place in places if place is not None]
        offsets = list(dict.fromkeys(offset for p in places for offset in p[2]))
        for kind in ("frame", "register", "computed"):
            chosen = [p for p in places if p[0] == kind]
            if chosen:
                words = "; ".join(dict.fromkeys(p[1] for p in chosen if p[1]))
                return kind, (words or None) if kind == "computed" else None, offsets
        return "optimized out", None, []

    def place(self, ops):
        """(kind, words, offsets from the CFA) of one location expression, None when empty. A
        variable kept in pieces (DW_OP_piece) is in the frame when any piece is."""
        if not ops:
            return None
        pieces, current = [], []
        for op in ops:
            if op.op_name in ("DW_OP_piece", "DW_OP_bit_piece"):
                pieces.append(current)
                current = []
            else:
                current.append(op)
        if current or not pieces:
            pieces.append(current)
        kinds = [self.piece(piece) for piece in pieces if piece]
        offsets = [offset for kind, offset in kinds if kind == "frame"]
        if len(pieces) == 1 and kinds and kinds[0][0] != "computed":
            kind, offset = kinds[0]
            if kind == "memory":
                # Memory that another frame or the heap holds: a result made in its caller's
                # place, an object reached through a register.
                return "computed", "the memory at " + self.words(ops), []
            return kind, None, offsets
        if offsets:
            return "frame", None, offsets
        if kinds and all(kind == "register" for kind, _ in kinds):
            return "register", self.words(ops), []
        return "computed", self.words(ops), []

    def piece(self, ops):
        """("frame", offset from the CFA) for a place in the frame, ("register", None),
        ("memory", None) for memory a register points to, or ("computed", None)."""
        if len(ops) != 1:
            return "computed", None
        op = ops[0]
        if (offset := self.cfa_offset(op)) is not None:
            return "frame", offset
        if op.op_name.startswith("DW_OP_breg"):
            return "memory", None
        if op.op_name.startswith("DW_OP_reg"):
            return "register", None
        return "computed", None

    def cfa_offset(self, op):
        """The offset from the CFA that an operation on the frame base or the stack pointer
        names, or None."""
        if op.op_name == "DW_OP_fbreg" and self.base is not None:
            return self.base + op.args[0]
        if op.op_name in ("DW_OP_breg6", "DW_OP_breg7"):
            base = self.register_base(op.op - 0x70)
            return None if base is None else base + op.args[0]
        return None

    def words(self, ops):
        return in_words(ops, self.cfa_offset)


def debug_name(die):
    value = die.attributes.get("DW_AT_name")
    return value.value.decode("utf-8", errors="replace") if value else "?"


def in_words(ops, cfa_offset=lambda op: None):
    """A DWARF expression as a reader can follow it: `rdi + 8`, `the value rdi had on entry`,
    `the address CFA-32` for a place in the frame (`cfa_offset` finds it)."""
    words = []
    for op in ops:
        name = op.op_name
        if (offset := cfa_offset(op)) is not None:
            words.append(f"the address CFA{offset:+d}")
        elif name.startswith("DW_OP_breg") and name != "DW_OP_bregx":
            offset = op.args[0]
            words.append(f"{register(op.op - 0x70)} {'+' if offset >= 0 else '-'} {abs(offset)}")
        elif name.startswith("DW_OP_reg") and name != "DW_OP_regx":
            words.append(f"in {register(op.op - 0x50)}")
        elif name in ("DW_OP_entry_value", "DW_OP_GNU_entry_value"):
            inner = in_words(op.args[0], cfa_offset) if op.args and isinstance(op.args[0], list) \
                else "?"
            words.append(f"the value ({inner.removeprefix('in ')}) had on entry")
        elif name == "DW_OP_stack_value":
            words.append("as a value, not kept in memory")
        elif name.startswith("DW_OP_lit"):
            words.append(str(op.op - 0x30))
        elif name in ("DW_OP_constu", "DW_OP_consts", "DW_OP_const1u", "DW_OP_const1s",
                      "DW_OP_const2u", "DW_OP_const2s", "DW_OP_const4u", "DW_OP_const4s",
                      "DW_OP_const8u", "DW_OP_const8s"):
            words.append(str(op.args[0]))
        elif name == "DW_OP_plus_uconst":
            words.append(f"plus {op.args[0]}")
        elif name in ("DW_OP_plus", "DW_OP_minus", "DW_OP_mul", "DW_OP_and", "DW_OP_or",
                      "DW_OP_shl", "DW_OP_shr", "DW_OP_div", "DW_OP_neg", "DW_OP_not"):
            words.append(name.removeprefix("DW_OP_"))
        elif name == "DW_OP_piece":
            words.append(f"({op.args[0]} bytes)")
        elif name == "DW_OP_deref":
            words.append("the word at that address")
        elif name == "DW_OP_fbreg":
            words.append(f"frame base {'+' if op.args[0] >= 0 else '-'} {abs(op.args[0])}")
        elif name == "DW_OP_call_frame_cfa":
            words.append("the CFA")
        elif name in ("DW_OP_implicit_pointer", "DW_OP_GNU_implicit_pointer"):
            words.append("a pointer to a variable that has no place of its own")
        elif name == "DW_OP_implicit_value":
            words.append("a constant")
        else:
            words.append(name.removeprefix("DW_OP_").replace("_", " "))
    return ", ".join(words)
