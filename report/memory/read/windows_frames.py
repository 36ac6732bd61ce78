"""Each function's frame as 64-bit Windows lays it out, beside the Linux one the model shows.

The program's own sources are compiled again for x86_64-w64-mingw32, with the flags the Linux
build gave them that mean the same there (the -O level, -fno-inline, -std, -I, -D):

  - by Clang (the cross compiler's C++ and system headers, -g, an optimization record): its
    StackLayout and StackSize remarks (optrecord.py) give each frame's size and slots; the
    object's debug information names the variables in them; the object's own unwind
    information (.pdata and .xdata, read below from the documented COFF layout: Debian's
    python3-pefile reads linked images only, not objects) says which nonvolatile registers each
    function keeps and where;
  - by the cross GCC with -fstack-usage: GCC's size for the same frame (gcc_frames.py).

    read(commands, project_dir, source_dirs=None, cache_dir=None)
        -> {"frames": {(file, line, name): WindowsFrame},
            "not_compiled": {file: "does not compile for 64-bit Windows: <first error>"}}

`commands` are entries of a build's compile_commands.json (compile_commands() picks them).
`file` is relative to the project and `name` is what the model's Function calls it (overloads
with their parameters); frame_of() finds the one of a model Function, also when the two
platforms spell a parameter's type differently (std::int64_t is `long` on Linux, `long long`
on Windows).

WindowsFrame = {
  "name", "file", "line", "linkage",        # linkage: the Windows object's mangled name
  "clang_bytes": int | None,                # StackSize: bytes below the return address
  "gcc_bytes": int | None,                  # the cross GCC's .su, the return address included
  "dynamic": bool,
  "frame_pointer": "rbp" | None,            # the unwind information's frame register
  "slots": [{"offset", "size", "align", "kind", "variables": [names], "register"?}],
  "saved_registers": [{"register": "rsi", "offset": -16, "size": 8}],
  "home_area": {"offset": 0, "size": 32, "spilled": bool,
                "slots": [{"offset", "size": 8, "register", "holds", "spilled"}]},
  "parameters": [{"name", "register", "stack_offset", "by_address", "from"}],
  "result": {"type", "register", "hidden_pointer"} | None,
}

A parameter's `register` (or, from the fifth on, its `stack_offset`) is where the debug
information places it at the function's first instruction, else where the convention puts it
(`from` says which); `by_address`: the register holds the address of a copy the caller made. The
result's `hidden_pointer` is the register that brings the address to write it at.

Every offset counts from the CFA (the stack pointer before the call), as every view does. The
home area is the 32 bytes the caller reserves at [CFA, CFA+32) for the four register
parameters; a slot of kind `home` is where the function spills one there. A function that calls
others reserves 32 bytes at the bottom of its own frame for its callees' home areas: the slot
of kind `outgoing-home`, found as the bottom 32 bytes that hold none of the layout's slots
(Clang puts the call frame below every object). A `spill` slot a nonvolatile register is saved
in names it (`register`).

With `cache_dir`, each source's reading is kept there, under the source's stat, the stats of
every header its compilation read, its flags, the compilers' and these readers' own files: a
second read of unchanged sources compiles nothing."""

import concurrent.futures
import functools
import hashlib
import io
import json
import os
import re
import shlex
import shutil
import struct
import subprocess
import tempfile

from elftools.common.exceptions import DWARFError, ELFError
from elftools.dwarf.dwarf_expr import DWARFExprParser
from elftools.dwarf.dwarfinfo import DebugSectionDescriptor, DwarfConfig, DWARFInfo
from elftools.dwarf.locationlists import (BaseAddressEntry, LocationEntry, LocationExpr,
                                          LocationParser)

from . import cache, dwarf, gcc_frames, names, optrecord
from .. import program
from ..errors import ReportError

TARGET = "x86_64-w64-mingw32"
CLANG_NAMES = ("clang++-19",)
CROSS_GCC = "x86_64-w64-mingw32-g++-posix"
CROSS_PACKAGE = "g++-mingw-w64-x86-64-posix"
READERS = ("memory.read.windows_frames", "memory.read.optrecord", "memory.read.gcc_frames", "memory.read.dwarf",
           "memory.read.die_tree", "memory.read.names", "memory.program")
# Two compilations at a time: the machine's cores are shared.
PARALLEL_COMPILES = 2
COMPILE_SECONDS = 600

RETURN_ADDRESS_BYTES = 8
HOME_AREA_BYTES = 32
HOME_SLOT_BYTES = 8
INTEGER_PARAMETERS = ("rcx", "rdx", "r8", "r9")
FLOAT_PARAMETERS = ("xmm0", "xmm1", "xmm2", "xmm3")
# The registers a function must give back as it found them (the rest are its callers' to keep).
NONVOLATILE = ("rbx", "rbp", "rdi", "rsi", "r12", "r13", "r14", "r15") + tuple(
    f"xmm{n}" for n in range(6, 16))

# --- the flags -----------------------------------------------------------------------------------

# Of the Linux compilation's flags, those that mean the same for Windows: the rest either name
# Linux's own protections (-fPIE, -fcf-protection, -fstack-protector-strong, _FORTIFY_SOURCE),
# or are the report's own outputs (-g, the record, -fstack-usage) and are given anew, or are
# warnings, which are off: a warning the Windows headers provoke says nothing of the frames.
KEPT_WITH_VALUE = ("-I", "-iquote", "-isystem", "-idirafter", "-include", "-D", "-U")
KEPT_EXACT = ("-fno-inline", "-fno-inline-functions", "-finline-functions", "-fno-exceptions",
              "-fexceptions", "-fno-rtti", "-frtti", "-fomit-frame-pointer",
              "-fno-omit-frame-pointer", "-funsigned-char", "-fsigned-char",
              "-ffunction-sections", "-fdata-sections", "-fno-strict-aliasing", "-fwrapv",
              "-fno-elide-constructors")
# Options whose value is the next argument: passed over with it.
TAKES_VALUE = ("-o", "-MF", "-MT", "-MQ", "-Xclang", "-mllvm", "-x", "-arch", "-target",
               "-Xlinker", "-Xassembler", "-Xpreprocessor") + KEPT_WITH_VALUE
LINUX_ONLY_MACROS = ("_FORTIFY_SOURCE",)


def windows_flags(arguments):
    """The flags of a Linux compilation (its arguments, compiler first) that mean the same for
    Windows, in their order; the source and every output dropped."""
    kept, at = [], 1
    while at < len(arguments):
        argument = arguments[at]
        at += 1
        value = None
        if argument in TAKES_VALUE:
            if at >= len(arguments):
                break
            value = arguments[at]
            at += 1
        if argument.startswith("-O") or argument.startswith("-std=") or argument in KEPT_EXACT:
            kept.append(argument)
            continue
        for option in KEPT_WITH_VALUE:
            if argument == option or (value is None and argument.startswith(option)):
                given = value if argument == option else argument[len(option):]
                if option in ("-D", "-U") and given.split("=")[0] in LINUX_ONLY_MACROS:
                    break
                kept += [option, given] if argument == option else [argument]
                break
    return kept


def compile_commands(path, files, project_dir="."):
    """The first entry of a compile_commands.json for each of `files` (absolute, or relative to
    `project_dir`), in the order given."""
    try:
        with open(path, encoding="utf-8") as stream:
            entries = json.load(stream)
    except OSError as error:
        raise ReportError(f"{path}: cannot be read ({error.strerror})") from None
    except ValueError as error:
        raise ReportError(f"{path}: not a compilation database ({error})") from None
    if not isinstance(entries, list):
        raise ReportError(f"{path}: not a compilation database (not a list of entries)")
    by_file = {}
    for entry in entries:
        if not isinstance(entry, dict) or "file" not in entry or "directory" not in entry:
            raise ReportError(f"{path}: an entry with no file or directory")
        source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        by_file.setdefault(source, entry)
    found = []
    for file in files:
        entry = by_file.get(os.path.realpath(os.path.join(project_dir, file)))
        if entry is None:
            raise ReportError(f"{path}: no compilation of {file}")
        found.append(entry)
    return found


def arguments_of(entry):
    if "arguments" in entry:
        return list(entry["arguments"])
    if "command" in entry:
        return shlex.split(entry["command"])
    raise ReportError(f"{entry.get('file')}: its compilation entry has no command")


# --- the compilers -------------------------------------------------------------------------------

class Toolchain:
    """Clang for the Windows target with the cross compiler's headers, and the cross GCC."""

    def __init__(self):
        self.clang = next(filter(None, map(shutil.which, CLANG_NAMES)), None)
        self.gcc = shutil.which(CROSS_GCC)

    def missing(self):
        """A sentence naming what is not installed, or None."""
        if self.clang is None:
            return (f"{CLANG_NAMES[0]} is not installed: the Windows frames need Clang 19 "
                    f"(Debian: clang-19)")
        if self.gcc is None:
            return (f"{CROSS_GCC} is not installed: the Windows frames need the cross toolchain "
                    f"(Debian: {CROSS_PACKAGE})")
        return None

    def identity(self):
        """What says the compilers are still the ones that compiled: their files' stats."""
        return tuple(cache.file_key(tool) for tool in (self.clang, self.gcc))

    @functools.cached_property
    def header_folders(self):
        """The cross compiler's C++ and system header folders, as it searches them; its own
        builtin headers left out, since Clang has its own."""
        done = self.run([self.gcc, "-x", "c++", "-E", "-v", "-"], os.getcwd(), stdin="")
        listed, inside = [], False
        for line in done.stderr.splitlines():
            if line.startswith("#include <...> search starts here:"):
                inside = True
            elif line.startswith("End of search list."):
                break
            elif inside:
                folder = os.path.normpath(line.strip())
                if not _gcc_builtin(folder):
                    listed.append(folder)
        if not listed:
            raise ReportError(f"{self.gcc}: names no header folder (`-E -v` listed none)")
        return listed

    def clang_command(self, flags, source, out):
        folders = [arg for folder in self.header_folders for arg in ("-isystem", folder)]
        return [self.clang, f"--target={TARGET}", *folders, *flags, "-w",
                "-fno-color-diagnostics", "-c", "-g", "-fsave-optimization-record",
                f"-foptimization-record-file={out.record}", "-Rpass-analysis=stack-frame-layout",
                "-Xclang", "-fexperimental-assignment-tracking=disabled", "-MD", "-MF",
                out.clang_deps, source, "-o", out.clang_object]

    def clang_dependencies_command(self, flags, source, out):
        folders = [arg for folder in self.header_folders for arg in ("-isystem", folder)]
        return [self.clang, f"--target={TARGET}", *folders, *flags, "-w", "-M", "-MG", "-MF",
                out.clang_deps, source]

    def gcc_command(self, flags, source, out):
        return [self.gcc, *flags, "-w", "-fdiagnostics-color=never", "-fstack-usage", "-c",
                "-MD", "-MF", out.gcc_deps, source, "-o", out.gcc_object]

    @staticmethod
    def run(command, folder, stdin=None):
        try:
            return subprocess.run(command, cwd=folder, input=stdin, capture_output=True,
                                  text=True, errors="replace", timeout=COMPILE_SECONDS,
                                  env=dict(os.environ, LC_ALL="C"), check=False)
        except subprocess.TimeoutExpired:
            raise ReportError(f"{command[0]}: still running after {COMPILE_SECONDS} s "
                              f"({' '.join(command[-3:])})") from None
        except OSError as error:
            raise ReportError(f"{command[0]}: cannot be run ({error.strerror})") from None


def _gcc_builtin(folder):
    """GCC's own builtin headers: <libdir>/gcc/<target>/<version>/include and include-fixed."""
    parts = folder.split(os.sep)
    return len(parts) >= 5 and parts[-1] in ("include", "include-fixed") and \
        parts[-4] == "gcc" and parts[-3] == TARGET


class Outputs:
    """Where one source's Windows compilations go: a folder of its own in the cache folder."""

    def __init__(self, folder):
        self.folder = folder
        # `.obj`, not `.o`: the record's reader looks for an ELF object beside a record.
        self.clang_object = os.path.join(folder, "clang", "unit.obj")
        self.record = os.path.join(folder, "clang", "unit.opt.yaml")
        self.clang_deps = os.path.join(folder, "clang", "unit.d")
        self.gcc_object = os.path.join(folder, "gcc", "unit.obj")
        self.gcc_deps = os.path.join(folder, "gcc", "unit.d")

    @property
    def gcc_su(self):
        return os.path.join(self.folder, "gcc", "unit.su")

    def clear(self, compiler):
        path = os.path.join(self.folder, compiler)
        shutil.rmtree(path, ignore_errors=True)
        try:
            os.makedirs(path, exist_ok=True)
        except OSError as error:
            raise ReportError(f"{path}: the cache folder cannot be written "
                              f"({error.strerror})") from None


ERROR_LINE = re.compile(r"^(?P<place>.*?):\s*(?:fatal )?error: (?P<message>.*)$")


def first_error(stderr, project_dir, folder):
    """The compiler's first error, as `file:line:column: message`, the file relative to the
    project when it is the project's."""
    project = os.path.realpath(project_dir)
    for line in stderr.splitlines():
        found = ERROR_LINE.match(line)
        if not found:
            continue
        place, message = found["place"], found["message"].strip()
        path, colon, rest = place.partition(":")
        if rest and rest.split(":")[0].isdigit():
            full = os.path.realpath(os.path.join(folder, path))
            if full.startswith(project + os.sep):
                place = os.path.relpath(full, project) + colon + rest
        return f"{place}: {message}"
    lines = [line.strip() for line in stderr.splitlines() if line.strip()]
    return lines[-1] if lines else "the compiler stopped with no message"


def dependencies(path):
    """The files a make rule (the compiler's -MD output) names after its target."""
    try:
        with open(path, encoding="utf-8", errors="replace") as rule:
            text = rule.read()
    except OSError:
        return []
    text = text.replace("\\\n", " ")
    _, _, after = text.partition(": ")
    found, word, escaped = [], "", False
    for char in after:
        if escaped:
            word += char
            escaped = False
        elif char == "\\":
            escaped = True
        elif char.isspace():
            if word:
                found.append(word)
            word = ""
        else:
            word += char
    if word:
        found.append(word)
    return found


# --- COFF: the object's sections, symbols and relocations ----------------------------------------

AMD64 = 0x8664
SECTION_HEADER_BYTES = 40
SYMBOL_BYTES = 18
RELOCATION_BYTES = 10
RELOCATIONS_OVERFLOW = 0x01000000
UNINITIALIZED = 0x00000080
FUNCTION_SYMBOL = 0x20
REL_ADDR64, REL_ADDR32NB, REL_SECREL = 0x1, 0x3, 0xB
DEBUG_SECTIONS = ("info", "abbrev", "str", "line", "loc", "ranges", "aranges", "addr",
                  "str_offsets", "line_str", "loclists", "rnglists")


class Coff:
    """One COFF object (Microsoft's "PE Format", sections 3 to 5). Each section is given an
    address of its own (its number times 2**32) as a linker would give it one, so that the
    debug information's addresses and the functions' symbols can be compared."""

    def __init__(self, path):
        self.path = path
        try:
            with open(path, "rb") as stream:
                self.data = stream.read()
        except OSError as error:
            raise ReportError(f"{path}: cannot be read ({error.strerror})") from None
        try:
            self._read_headers()
        except (struct.error, ValueError):
            raise ReportError(f"{path}: not a COFF object: it ends inside its headers") from None

    def _read_headers(self):
        machine, count, _, symbols_at, symbol_count, optional, _ = struct.unpack_from(
            "<HHIIIHH", self.data, 0)
        if machine == 0 and count == 0xFFFF:
            raise ReportError(f"{self.path}: a big COFF object (/bigobj), which this reader "
                              f"does not read")
        if machine != AMD64:
            raise ReportError(f"{self.path}: not an x86-64 COFF object (machine {machine:#x})")
        self.strings_at = symbols_at + symbol_count * SYMBOL_BYTES
        self.sections = [None]  # numbered from 1, as symbols number them
        at = 20 + optional
        for _ in range(count):
            raw_name, _, _, size, data_at, relocations_at, _, relocation_count, _, flags = \
                struct.unpack_from("<8sIIIIIIHHI", self.data, at)
            at += SECTION_HEADER_BYTES
            if flags & RELOCATIONS_OVERFLOW and relocation_count == 0xFFFF:
                relocation_count = struct.unpack_from("<I", self.data, relocations_at)[0]
            self.sections.append({"name": self._section_name(raw_name), "size": size,
                                  "data_at": data_at, "flags": flags,
                                  "relocations_at": relocations_at,
                                  "relocation_count": relocation_count})
        self.symbols = {}
        index = 0
        while index < symbol_count:
            raw, value, section, kind, storage, aux = struct.unpack_from(
                "<8sIhHBB", self.data, symbols_at + index * SYMBOL_BYTES)
            self.symbols[index] = {"name": self._symbol_name(raw), "value": value,
                                   "section": section, "type": kind, "storage": storage}
            index += 1 + aux

    def _string(self, offset):
        end = self.data.index(b"\0", self.strings_at + offset)
        return self.data[self.strings_at + offset:end].decode("utf-8", "replace")

    def _section_name(self, raw):
        name = raw.rstrip(b"\0").decode("utf-8", "replace")
        if name.startswith("//"):  # an offset into the string table in base 64
            digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
            offset = 0
            for char in name[2:]:
                offset = offset * 64 + digits.index(char)
            return self._string(offset)
        if name.startswith("/") and name[1:].isdigit():
            return self._string(int(name[1:]))
        return name

    def _symbol_name(self, raw):
        if raw[:4] == b"\0\0\0\0":
            return self._string(struct.unpack_from("<I", raw, 4)[0])
        return raw.rstrip(b"\0").decode("utf-8", "replace")

    @staticmethod
    def base(section):
        return section << 32

    def contents(self, number):
        section = self.sections[number]
        if section["flags"] & UNINITIALIZED or not section["data_at"]:
            return b""
        return self.data[section["data_at"]:section["data_at"] + section["size"]]

    def relocations(self, number):
        """(offset in the section, symbol, type) of each of its relocations."""
        section = self.sections[number]
        found = []
        for index in range(section["relocation_count"]):
            offset, symbol, kind = struct.unpack_from(
                "<IIH", self.data, section["relocations_at"] + index * RELOCATION_BYTES)
            if symbol not in self.symbols:
                raise ReportError(f"{self.path}: section {section['name']}: a relocation of a "
                                  f"symbol the object does not have ({symbol})")
            found.append((offset, self.symbols[symbol], kind))
        return found

    def numbered(self, name):
        return [number for number in range(1, len(self.sections))
                if self.sections[number]["name"] == name]

    def linked(self, number):
        """The section's bytes with its relocations filled in, as a linker would."""
        data = bytearray(self.contents(number))
        for offset, symbol, kind in self.relocations(number):
            if symbol["section"] <= 0:
                continue  # a symbol of another object: nothing here compares with it
            if kind == REL_ADDR64 and offset + 8 <= len(data):
                addend = struct.unpack_from("<Q", data, offset)[0]
                struct.pack_into("<Q", data, offset, (self.base(symbol["section"]) +
                                                      symbol["value"] + addend) % 2**64)
            elif kind == REL_SECREL and offset + 4 <= len(data):
                addend = struct.unpack_from("<I", data, offset)[0]
                struct.pack_into("<I", data, offset, (symbol["value"] + addend) % 2**32)
        return bytes(data)

    def functions(self):
        """{address: symbol name} of every function the object defines."""
        return {self.base(s["section"]) + s["value"]: s["name"] for s in self.symbols.values()
                if s["section"] > 0 and s["type"] & 0xF0 == FUNCTION_SYMBOL}

    def target(self, number, offset, relocated):
        """(section, offset) a 32-bit image-relative field at `offset` of section `number`
        points to, by its relocation; None when nothing relocates it."""
        symbol = relocated.get(offset)
        if symbol is None or symbol["section"] <= 0:
            return None
        addend = struct.unpack_from("<I", self.contents(number), offset)[0]
        return symbol["section"], symbol["value"] + addend

    def dwarf(self):
        """pyelftools' DWARFInfo over the object's debug sections, relocated."""
        found = {}
        for name in DEBUG_SECTIONS:
            numbers = self.numbered(f".debug_{name}")
            if numbers:
                data = self.linked(numbers[0])
                found[name] = DebugSectionDescriptor(io.BytesIO(data), f".debug_{name}", None,
                                                     len(data), 0)
        if "info" not in found:
            raise ReportError(f"{self.path}: has no debug information (compiled without -g)")
        return DWARFInfo(
            config=DwarfConfig(little_endian=True, machine_arch="x64", default_address_size=8),
            debug_info_sec=found["info"], debug_aranges_sec=found.get("aranges"),
            debug_abbrev_sec=found.get("abbrev"), debug_frame_sec=None, eh_frame_sec=None,
            debug_str_sec=found.get("str"), debug_loc_sec=found.get("loc"),
            debug_ranges_sec=found.get("ranges"), debug_line_sec=found.get("line"),
            debug_pubtypes_sec=None, debug_pubnames_sec=None, debug_addr_sec=found.get("addr"),
            debug_str_offsets_sec=found.get("str_offsets"),
            debug_line_str_sec=found.get("line_str"), debug_loclists_sec=found.get("loclists"),
            debug_rnglists_sec=found.get("rnglists"), debug_sup_sec=None,
            gnu_debugaltlink_sec=None)


# --- the unwind information: what each prologue saves ---------------------------------------------

# The unwind information's register numbers (Microsoft's "x64 exception handling").
UNWIND_REGISTERS = ("rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi") + tuple(
    f"r{n}" for n in range(8, 16))
PUSH_NONVOL, ALLOC_LARGE, ALLOC_SMALL, SET_FPREG = 0, 1, 2, 3
SAVE_NONVOL, SAVE_NONVOL_FAR, SAVE_XMM128, SAVE_XMM128_FAR, PUSH_MACHFRAME = 4, 5, 8, 9, 10
CHAINED = 0x4
RUNTIME_FUNCTION_BYTES = 12


class Prologue:
    """What one function's prologue does to the stack, from its unwind codes: the bytes it
    pushes and allocates below the return address, each register it saves and where, and the
    frame register it sets up."""

    def __init__(self, codes, frame_register, frame_offset):
        self.below = 0            # bytes below the return address once the prologue is done
        self.allocated = 0        # of which allocated, not pushed
        self.frame_register = UNWIND_REGISTERS[frame_register] if frame_register else None
        # Where the frame register points, in bytes below the return address.
        self.frame_below = None
        self.saved = []
        below_when_framed = None
        moved = []
        # The codes are listed last operation first.
        for op, info, operand in reversed(codes):
            if op == PUSH_NONVOL:
                self.below += 8
                self.saved.append({"register": UNWIND_REGISTERS[info],
                                   "offset": -(RETURN_ADDRESS_BYTES + self.below), "size": 8})
            elif op in (ALLOC_SMALL, ALLOC_LARGE):
                self.below += operand
                self.allocated += operand
            elif op == SET_FPREG:
                below_when_framed = self.below
                self.frame_below = self.below - 16 * frame_offset
            elif op in (SAVE_NONVOL, SAVE_NONVOL_FAR):
                moved.append((UNWIND_REGISTERS[info], operand, 8))
            elif op in (SAVE_XMM128, SAVE_XMM128_FAR):
                moved.append((f"xmm{info}", operand, 16))
            elif op == PUSH_MACHFRAME:
                self.below += 48 if info else 40
        # A register saved by a move is at an offset from the establisher frame: the stack
        # pointer where the frame register was set up, or at the prologue's end without one.
        base = below_when_framed if self.frame_register else self.below
        for register, offset, size in moved:
            self.saved.append({"register": register,
                               "offset": -(RETURN_ADDRESS_BYTES + base) + offset, "size": size})

    def below_cfa(self, register):
        """How far below the CFA `register` (by name) points in the function's body."""
        if register == "rsp":
            return RETURN_ADDRESS_BYTES + self.below
        if register == self.frame_register and self.frame_below is not None:
            return RETURN_ADDRESS_BYTES + self.frame_below
        return None


LEAF = Prologue([], 0, 0)  # a function with no unwind information moves no stack pointer


def unwind_codes(coff, number, offset, path):
    """(codes, frame register, frame offset, chained) of the UNWIND_INFO at `offset` of section
    `number`; each code (operation, its info, its operand: bytes allocated, or an offset)."""
    data = coff.contents(number)
    if offset + 4 > len(data):
        raise ReportError(f"{path}: an unwind information record past the end of its section")
    version_flags, _, count, frame = struct.unpack_from("<BBBB", data, offset)
    version, flags = version_flags & 7, version_flags >> 3
    if version not in (1, 2):
        raise ReportError(f"{path}: unwind information of version {version}, which this reader "
                          f"does not know")
    slots = struct.unpack_from(f"<{count}H", data, offset + 4) if count else ()
    codes, at = [], 0
    while at < count:
        op, info = (slots[at] >> 8) & 0xF, slots[at] >> 12
        if op == PUSH_NONVOL or op == SET_FPREG or op == PUSH_MACHFRAME:
            codes.append((op, info, None))
            at += 1
        elif op == ALLOC_SMALL:
            codes.append((op, info, info * 8 + 8))
            at += 1
        elif op == ALLOC_LARGE:
            size = slots[at + 1] * 8 if info == 0 else slots[at + 1] | slots[at + 2] << 16
            codes.append((op, info, size))
            at += 2 if info == 0 else 3
        elif op in (SAVE_NONVOL, SAVE_XMM128):
            codes.append((op, info, slots[at + 1] * (8 if op == SAVE_NONVOL else 16)))
            at += 2
        elif op in (SAVE_NONVOL_FAR, SAVE_XMM128_FAR):
            codes.append((op, info, slots[at + 1] | slots[at + 2] << 16))
            at += 3
        elif op == 6 and version == 2:
            at += 1  # an epilogue's place: the prologue's shape does not depend on it
        else:
            raise ReportError(f"{path}: an unwind code this reader does not know ({op})")
    chained = None
    if flags & CHAINED:
        chained = offset + 4 + 2 * (count + (count & 1))
    return codes, frame & 0xF, frame >> 4, chained


def prologues(coff):
    """{function address: Prologue} from the object's .pdata sections: one entry for each
    function that moves the stack pointer or saves a register (a leaf that does neither needs
    none). A chained entry's codes continue those of the entry it names."""
    found = {}
    for number in range(1, len(coff.sections)):
        name = coff.sections[number]["name"]
        if name != ".pdata" and not name.startswith(".pdata$"):
            continue
        relocated = {offset: symbol for offset, symbol, kind in coff.relocations(number)
                     if kind == REL_ADDR32NB}
        for entry in range(0, coff.sections[number]["size"] - RUNTIME_FUNCTION_BYTES + 1,
                           RUNTIME_FUNCTION_BYTES):
            start = coff.target(number, entry, relocated)
            info = coff.target(number, entry + 8, relocated)
            if start is None or info is None:
                continue
            codes, frame_register, frame_offset = unwind_of(coff, *info)
            found[coff.base(start[0]) + start[1]] = Prologue(codes, frame_register,
                                                             frame_offset)
    return found


def unwind_of(coff, number, offset, depth=0):
    where = f"{coff.path}: {coff.sections[number]['name']}"
    codes, frame_register, frame_offset, chained = unwind_codes(coff, number, offset, where)
    if chained is not None:
        if depth > 32:
            raise ReportError(f"{where}: a chain of unwind information that does not end")
        relocated = {at: symbol for at, symbol, kind in coff.relocations(number)
                     if kind == REL_ADDR32NB}
        parent = coff.target(number, chained + 8, relocated)
        if parent is None:
            raise ReportError(f"{where}: chained unwind information that names no parent")
        more, parent_register, parent_offset = unwind_of(coff, *parent, depth + 1)
        # The parent's codes ran first: they come after in last-first order.
        codes = codes + more
        frame_register = frame_register or parent_register
        frame_offset = frame_offset or parent_offset
    return codes, frame_register, frame_offset


# --- the debug information of a Windows object ---------------------------------------------------

class UnwoundFrames:
    """Where the stack and frame pointers are in each function's body, below the CFA: what
    dwarf.Variables asks of the call frame information, answered from the unwind codes."""

    def __init__(self, by_address):
        self.by_address = by_address

    def base_to_cfa(self, low_pc, base_register):
        prologue = self.by_address.get(low_pc, LEAF)
        return prologue.below_cfa(dwarf.register(base_register))


class WindowsDebug(dwarf.Debug):
    """The object's debug information, read by dwarf.py as an executable's would be."""

    def __init__(self, coff, sources, frames):
        self.executable = coff.path
        self.sources = sources
        self.file = None
        self.dwarf = coff.dwarf()
        self._frames = frames
        self.trees = {}
        self.locations = LocationParser(self.dwarf.location_lists())
        self.file_names = {}
        self.type_names = {}

    def close(self):
        pass


DW_ATE_FLOAT = 0x4
DW_CC_PASS_BY_REFERENCE = 0x4
RECORD_TAGS = ("DW_TAG_structure_type", "DW_TAG_class_type", "DW_TAG_union_type",
               "DW_TAG_array_type")


class Parameters:
    """Which register carries each parameter of one function, and the hidden result pointer.

    The convention gives the n-th argument the n-th of rcx, rdx, r8, r9 (xmm0 to xmm3 for a
    floating-point one), and the fifth on the stack at CFA+32 and up; a result that does not
    come back in rax or xmm0 is written where a hidden first argument points. The debug
    information says where each parameter is at the function's first instruction; where it
    says so, it decides whether a hidden argument came first, else the result's type does."""

    def __init__(self, debug, die, low_pc):
        self.debug = debug
        self.die = die
        self.low_pc = low_pc
        self.parser = DWARFExprParser(die.cu.structs)

    def read(self):
        listed = [child for child in self.die.iter_children()
                  if child.tag == "DW_TAG_formal_parameter"]
        variadic = any(child.tag == "DW_TAG_unspecified_parameters"
                       for child in self.die.iter_children())
        described = [(self.debug.value(p, "DW_AT_name"), self.is_float(p), self.at_entry(p),
                      self.record_in_memory(p)) for p in listed]
        result = self.result()
        by_type = result is not None and result["hidden"]
        evidence = {hidden: self.agreeing(described, hidden) for hidden in (False, True)}
        hidden = by_type if evidence[False] == evidence[True] else evidence[True] > evidence[False]
        parameters = []
        for index, (name, is_float, entry, in_memory) in enumerate(described):
            position = index + (1 if hidden else 0)
            register, stack = self.by_position(position, is_float)
            if entry is not None:
                register, stack = entry[0], None
            parameters.append({"name": name, "register": register, "stack_offset": stack,
                               "by_address": entry[1] if entry else in_memory,
                               "from": "the debug information" if entry else
                               "the calling convention"})
        shown = None
        if result is not None:
            shown = {"type": result["type"], "register": None if hidden else result["register"],
                     "hidden_pointer": INTEGER_PARAMETERS[0] if hidden else None}
        return parameters, shown, variadic

    def agreeing(self, described, hidden):
        count = 0
        for index, (_, is_float, entry, _) in enumerate(described):
            if entry is not None:
                count += entry[0] == self.by_position(index + (1 if hidden else 0),
                                                      is_float)[0]
        return count

    @staticmethod
    def by_position(position, is_float):
        """(register, None) or (None, the stack slot's offset from the CFA)."""
        if position < len(INTEGER_PARAMETERS):
            return (FLOAT_PARAMETERS if is_float else INTEGER_PARAMETERS)[position], None
        return None, HOME_AREA_BYTES + HOME_SLOT_BYTES * (position - len(INTEGER_PARAMETERS))

    def at_entry(self, die):
        """(the register, whether it holds the parameter's address) at the first instruction,
        as the debug information says, or None."""
        attribute = die.attributes.get("DW_AT_location")
        if attribute is None:
            return None
        try:
            parsed = self.debug.locations.parse_from_attribute(attribute, die.cu["version"], die)
        except (ValueError, DWARFError):
            return None
        if isinstance(parsed, LocationExpr):
            return self.register_of(parsed.loc_expr)
        base = self.unit_base(die.cu)
        for entry in parsed:
            if isinstance(entry, BaseAddressEntry):
                base = entry.base_address
            elif isinstance(entry, LocationEntry):
                begin = entry.begin_offset + (0 if entry.is_absolute else base)
                end = entry.end_offset + (0 if entry.is_absolute else base)
                if begin <= self.low_pc < end:
                    return self.register_of(entry.loc_expr)
        return None

    @staticmethod
    def unit_base(cu):
        low = cu.get_top_DIE().attributes.get("DW_AT_low_pc")
        return low.value if low is not None else 0

    def register_of(self, expression):
        ops = self.parser.parse_expr(expression)
        if len(ops) == 1 and ops[0].op_name.startswith("DW_OP_reg"):
            number = ops[0].args[0] if ops[0].op_name == "DW_OP_regx" else ops[0].op - 0x50
            return dwarf.register(number), False
        if len(ops) == 1 and ops[0].op_name.startswith("DW_OP_breg") and \
                ops[0].op_name != "DW_OP_bregx" and ops[0].args[0] == 0:
            # A record the caller copied and passes by its address.
            return dwarf.register(ops[0].op - 0x70), True
        return None

    def stripped(self, die):
        for _ in range(32):
            if die is None or die.tag not in ("DW_TAG_typedef", "DW_TAG_const_type",
                                              "DW_TAG_volatile_type"):
                return die
            die = die.get_DIE_from_attribute("DW_AT_type") if "DW_AT_type" in die.attributes \
                else None
        return die

    def type_die(self, die):
        attribute, holder = self.debug.attribute(die, "DW_AT_type")
        if attribute is None:
            return None
        return self.stripped(holder.get_DIE_from_attribute("DW_AT_type"))

    def is_float(self, die):
        found = self.type_die(die)
        return found is not None and found.tag == "DW_TAG_base_type" and \
            self.debug.value(found, "DW_AT_encoding") == DW_ATE_FLOAT and \
            (self.debug.value(found, "DW_AT_byte_size") or 0) <= 8

    def record_in_memory(self, die):
        """Whether a record the DIE's type names travels in memory, not in a register: one
        that must not be copied bit by bit, or of any size but 1, 2, 4 or 8 bytes."""
        found = self.type_die(die)
        if found is None or found.tag not in RECORD_TAGS:
            return False
        _, size = self.debug.type_of(die)
        by_reference = self.debug.value(found, "DW_AT_calling_convention") == \
            DW_CC_PASS_BY_REFERENCE
        return by_reference or size not in (1, 2, 4, 8)

    def result(self):
        """{"type", "register", "hidden"} of the function's result, None for void."""
        found = self.type_die(self.die)
        if found is None:
            return None
        name, size = self.debug.type_of(self.die)
        if found.tag == "DW_TAG_base_type":
            float_type = self.debug.value(found, "DW_AT_encoding") == DW_ATE_FLOAT
            if size is not None and size <= 8:
                return {"type": name, "register": "xmm0" if float_type else "rax",
                        "hidden": False}
            # long double, __int128: returned through memory by the GNU toolchains for Windows.
            return {"type": name, "register": None, "hidden": True}
        if self.record_in_memory(self.die):
            return {"type": name, "register": None, "hidden": True}
        return {"type": name, "register": "rax", "hidden": False}  # small records, pointers


# --- one source ----------------------------------------------------------------------------------

def read_source(entry, project_dir, source_dirs, toolchain, folder):
    """{"functions": [...], "gcc": [((file, line, name), frame)], "not_compiled": sentence |
    None, "gcc_not_compiled": sentence | None, "inputs": [paths]} for one compilation entry."""
    directory = entry["directory"]
    source = os.path.realpath(os.path.join(directory, entry["file"]))
    flags = windows_flags(arguments_of(entry))
    out = Outputs(folder)
    jobs = {"clang": toolchain.clang_command(flags, source, out),
            "gcc": toolchain.gcc_command(flags, source, out)}
    for compiler in jobs:
        out.clear(compiler)
    with concurrent.futures.ThreadPoolExecutor(PARALLEL_COMPILES) as pool:
        done = dict(zip(jobs, pool.map(lambda command: toolchain.run(command, directory),
                                       jobs.values())))
    found = {"functions": [], "gcc": [], "not_compiled": None, "gcc_not_compiled": None}
    inputs = [source]
    if done["clang"].returncode != 0:
        found["not_compiled"] = "does not compile for 64-bit Windows: " + first_error(
            done["clang"].stderr, project_dir, directory)
        toolchain.run(toolchain.clang_dependencies_command(flags, source, out), directory)
        inputs += dependencies(out.clang_deps)
        found["inputs"] = list(dict.fromkeys(os.path.join(directory, p) for p in inputs))
        return found
    inputs += dependencies(out.clang_deps)
    sources = dwarf.Sources(project_dir, source_dirs)
    found["functions"] = read_windows_object(out.clang_object, out.record, sources)
    if done["gcc"].returncode != 0:
        found["gcc_not_compiled"] = (f"{CROSS_GCC} does not compile it for 64-bit Windows: " +
                                     first_error(done["gcc"].stderr, project_dir, directory))
    else:
        inputs += dependencies(out.gcc_deps)
        found["gcc"] = [((sources.relative(os.path.join(directory, file))[0], line, name), frame)
                        for (file, line, name), frame in gcc_frames.entries(out.gcc_su)]
    found["inputs"] = list(dict.fromkeys(os.path.join(directory, p) for p in inputs))
    return found


def read_windows_object(path, record_path, sources):
    """The program's own functions with code in one Windows object: the debug information's
    reading (dwarf.read_unit) with the frame from the record and the unwind information."""
    coff = Coff(path)
    record = optrecord.read_one(record_path)
    found = []
    try:
        by_address = prologues(coff)
        debug = WindowsDebug(coff, sources, UnwoundFrames(by_address))
        for cu, _ in debug.units():
            for offset, function in dwarf.read_unit(debug, cu):
                if not function["own"] or function["low_pc"] is None:
                    continue
                die = cu.get_DIE_from_refaddr(cu.cu_offset + offset)
                parameters, result, variadic = Parameters(debug, die, function["low_pc"]).read()
                found.append(dict(function, parameters=parameters, result=result,
                                  variadic=variadic,
                                  prologue=by_address.get(function["low_pc"], LEAF),
                                  record=record.get(function["linkage"])))
    except (DWARFError, ELFError, KeyError, IndexError, AttributeError, ValueError,
            struct.error) as error:
        raise ReportError(f"{path}: unwind or debug information that cannot be read: "
                          f"{type(error).__name__} {error}") from None
    return [windows_function(function) for function in found]


def windows_function(function):
    """What is kept of one function: its place and names, and its frame without GCC's size."""
    prologue, record = function["prologue"], function["record"]
    stack_bytes = record["stack_bytes"] if record else None
    slots = [dict(slot, offset=slot["offset"] - RETURN_ADDRESS_BYTES, variables=[])
             for slot in (record["slots"] if record else [])]
    saved_at = {saved["offset"]: saved["register"] for saved in prologue.saved}
    for slot in slots:
        if slot["kind"] == "fixed" and 0 <= slot["offset"] < HOME_AREA_BYTES:
            slot["kind"] = "home"
        elif slot["kind"] == "spill" and slot["offset"] in saved_at:
            slot["register"] = saved_at[slot["offset"]]
    outgoing = outgoing_home(slots, stack_bytes, prologue)
    if outgoing is not None:
        slots.append(outgoing)
    for variable in function["variables"]:
        for offset in variable["frame_offsets"]:
            slot = next((s for s in slots if s["offset"] <= offset < s["offset"] +
                         max(s["size"], 1) and s["kind"] != "protector"), None)
            if slot is not None and variable["name"] not in slot["variables"]:
                slot["variables"].append(variable["name"])
    return {"linkage": function["linkage"], "name": function["name"], "file": function["file"],
            "line": function["line"], "closure": function["closure"],
            "frame": {"clang_bytes": stack_bytes, "gcc_bytes": None,
                      "dynamic": any(slot["kind"] == "variable-sized" for slot in slots),
                      "frame_pointer": prologue.frame_register,
                      "slots": slots,
                      "saved_registers": list(prologue.saved),
                      "home_area": home_area(slots, function),
                      "parameters": function["parameters"],
                      "result": function["result"]}}


def outgoing_home(slots, stack_bytes, prologue):
    """The 32 bytes at the frame's bottom that a function reserves for its callees' home
    areas, when no slot of its layout lies there and its prologue allocates them."""
    if not stack_bytes or prologue.allocated < HOME_AREA_BYTES:
        return None
    bottom = -(RETURN_ADDRESS_BYTES + stack_bytes)
    top = bottom + HOME_AREA_BYTES
    if any(slot["offset"] < top and bottom < slot["offset"] + max(slot["size"], 1)
           for slot in slots):
        return None
    return {"offset": bottom, "size": HOME_AREA_BYTES, "align": 16, "kind": "outgoing-home",
            "variables": []}


def home_area(slots, function):
    """The caller's 32 bytes above the return address, slot by slot: whose register each is
    for, and whether the function spills that register there. A variadic function spills
    every register from its first variadic one on, so that its arguments lie in a row; its
    layout marks only where that run starts."""
    holders = []
    if function["result"] and function["result"]["hidden_pointer"]:
        holders.append(("the result's address", function["result"]["hidden_pointer"]))
    holders += [(p["name"] or "an unnamed parameter", p["register"])
                for p in function["parameters"] if p["stack_offset"] is None]
    homes = [slot for slot in slots if slot["kind"] == "home"]
    first_spilled = min((slot["offset"] for slot in homes), default=None)
    shown = []
    for index in range(HOME_AREA_BYTES // HOME_SLOT_BYTES):
        offset = index * HOME_SLOT_BYTES
        holds, register = holders[index] if index < len(holders) else (
            None, INTEGER_PARAMETERS[index])
        spilled = any(s["offset"] < offset + HOME_SLOT_BYTES and offset < s["offset"] +
                      max(s["size"], 1) for s in homes) or (
            function["variadic"] and first_spilled is not None and offset >= first_spilled)
        if spilled and function["variadic"] and index >= len(holders):
            holds = "a variadic argument"
        shown.append({"offset": offset, "size": HOME_SLOT_BYTES, "register": register,
                      "holds": holds, "spilled": spilled})
    return {"offset": 0, "size": HOME_AREA_BYTES,
            "spilled": any(slot["spilled"] for slot in shown), "slots": shown}


# --- every source --------------------------------------------------------------------------------

def read(commands, project_dir, source_dirs=None, cache_dir=None, toolchain=None):
    """The Windows frame of every own function of the sources `commands` compile. A source
    that does not compile for Windows gives a sentence and no frames."""
    toolchain = toolchain or Toolchain()
    missing = toolchain.missing()
    if missing:
        raise ReportError(missing)
    project_dir = os.path.realpath(project_dir)
    if source_dirs is None:
        source_dirs = sorted({os.path.relpath(os.path.dirname(os.path.realpath(
            os.path.join(e["directory"], e["file"]))), project_dir) for e in commands})
    kept = cache.opened(cache_dir, "windows_frames", READERS)
    readings = [read_cached(entry, project_dir, tuple(source_dirs), toolchain, kept, cache_dir)
                for entry in commands]
    return joined(commands, readings, project_dir)


def read_cached(entry, project_dir, source_dirs, toolchain, kept, cache_dir):
    source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    flags = windows_flags(arguments_of(entry))
    depends_on = (entry["directory"], tuple(flags), project_dir, source_dirs,
                  toolchain.identity())
    if kept is None:
        with tempfile.TemporaryDirectory(prefix="windows-frames-") as folder:
            return read_source(entry, project_dir, source_dirs, toolchain, folder)
    try:
        key = kept.key(source, *depends_on)
    except OSError as error:
        raise ReportError(f"{source}: cannot be read ({error.strerror})") from None
    found = kept.get(source, key)
    if found is not None and inputs_unchanged(found["inputs_key"]):
        return found
    digest = hashlib.sha256(repr((source, depends_on[:2])).encode("utf-8")).hexdigest()[:24]
    found = read_source(entry, project_dir, source_dirs, toolchain,
                        os.path.join(cache_dir, "windows_objects", digest))
    found["inputs_key"] = inputs_key(found["inputs"])
    kept.put(source, key, found)
    return found


def inputs_key(paths):
    found = []
    for path in paths:
        try:
            found.append((path, cache.file_key(path)))
        except OSError:
            found.append((path, None))  # a header not there: its arrival changes the reading
    return found


def inputs_unchanged(kept):
    return inputs_key([path for path, _ in kept]) == kept


def joined(commands, readings, project_dir):
    """Every source's functions as one: a function that several define (an inline function of
    a header) is taken from the first; each keyed by its place and the model's name for it."""
    by_linkage, by_decl, not_compiled = {}, {}, {}
    for entry, reading in zip(commands, readings):
        file = os.path.relpath(os.path.realpath(os.path.join(entry["directory"], entry["file"])),
                               project_dir)
        for sentence in (reading["not_compiled"], reading["gcc_not_compiled"]):
            if sentence:
                not_compiled.setdefault(file, sentence)
        for function in reading["functions"]:
            by_linkage.setdefault(function["linkage"], function)
        for key, frame in reading["gcc"]:
            by_decl.setdefault(key, {}).setdefault(frame["decl"], frame)
    # As gcc_frames.read names them: two at one place with one name are overloads, each named
    # with its parameters, whichever sources they came from.
    gcc = {}
    for (file, line, name), frames in by_decl.items():
        for decl, frame in frames.items():
            named = name if len(frames) == 1 else name + gcc_frames.parameters_of(decl)
            gcc[(file, line, named)] = frame
    own = list(by_linkage.values())
    titles = program.titles_of(own)
    frames = {}
    for function in sorted(own, key=lambda f: (f["file"], f["line"] or 0, titles[f["linkage"]])):
        frame = dict(function["frame"], gcc_bytes=program.gcc_bytes(gcc, function))
        frames[(function["file"], function["line"], titles[function["linkage"]])] = dict(
            frame, name=titles[function["linkage"]], file=function["file"],
            line=function["line"], linkage=function["linkage"])
    return {"frames": frames, "not_compiled": not_compiled}


def frame_of(function, frames):
    """The Windows frame of a model Function (its "file", "line" and "name"), or None: the one
    under the same key, else the only one at the same place with the same name once the
    parameters are left out, else the one whose parameters read the same once a 64-bit integer
    is spelt as Linux spells it."""
    key = (function["file"], function["line"], function["name"])
    if key in frames:
        return frames[key]
    plain = names.function_name(function["name"])
    found = [frame for (file, line, name), frame in frames.items()
             if (file, line) == key[:2] and names.function_name(name) == plain]
    if len(found) == 1:
        return found[0]
    spelled = [frame for frame in found if linux_spelling(frame["name"]) == function["name"]]
    return spelled[0] if len(spelled) == 1 else None


def linux_spelling(name):
    """A Windows name as Linux spells its types: std::int64_t is `long long` on Windows, where
    `long` has 32 bits, and `long` on Linux."""
    return re.sub(r"\blong long\b", "long", name)
