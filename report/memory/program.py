"""The program's own functions as the model keeps them: each one's frame, slot by slot, from
Clang's optimization record, with the variables the debug information keeps in each slot, GCC's
size for the same frame, and what became of every call it makes.

    functions(executable, objects, gcc_su_paths, project_dir, source_dirs, cache_dir=None)
        -> [Function]

Function as in MODEL.md, in source order. With `cache_dir`, what was read from each object's
optimization record and debug information is kept there, and read again only from the objects
that changed since (cache.py)."""

import os
import re

from .read import cache, dwarf, names
from .errors import ReportError

# Clang's frame layout counts from the stack pointer at the function's entry, which points at
# the return address; the debug information counts from the CFA, the stack pointer before the
# call, one return address above it (x86-64).
RETURN_ADDRESS_BYTES = 8

# Slots whose bytes the debug information may name: a variable's home, or a register's spill
# slot that holds a variable's value for a while. The canary is never a variable.
NAMED_KINDS = ("variable", "fixed", "variable-sized", "spill")


def functions(executable, objects, gcc_su_paths, project_dir, source_dirs, cache_dir=None):
    debug = dwarf.read(executable, project_dir, source_dirs, objects, cache_dir)
    record = read_record(objects, cache_dir)
    gcc = read_gcc(gcc_su_paths)
    own = [function for function in debug.values() if function["own"]]
    if not own:
        raise ReportError(f"{executable}: its debug information defines no function in "
                          f"{', '.join(source_dirs)}")
    titles = titles_of(own)
    places = {linkage: function["closure"] for linkage, function in debug.items()}
    demangled = names.demangle(list(debug) + [call["callee_linkage"] for entry in record.values()
                                             for call in entry["calls"]])
    made = []
    for function in sorted(own, key=lambda f: (f["file"], f["line"] or 0, titles[f["linkage"]])):
        linkage = function["linkage"]
        entry = record.get(linkage)
        kept = function["low_pc"] is not None
        made.append({
            "linkage": linkage,
            "name": titles[linkage],
            "file": function["file"],
            "line": function["line"],
            "kept": kept,
            "frame": frame(function, entry, gcc, titles[linkage]) if kept else None,
            "calls": [call_of(call, demangled, places) for call in (entry or {}).get("calls", [])],
        })
    return made


def read_record(objects, cache_dir=None):
    """The optimization record beside each object (<object less .o>.opt.yaml), each read once
    and kept in the cache, each refused unless it is that object's, whole, merged as
    optrecord.read merges them."""
    from .read import optrecord  # read only when there are objects to read it for
    paths = [os.path.splitext(path)[0] + ".opt.yaml" for path in objects]
    for obj, path in zip(objects, paths):
        if not os.path.isfile(path):
            raise ReportError(f"{path}: no optimization record beside {obj} (the report's "
                              f"compilations need -fsave-optimization-record)")
    kept = cache.opened(cache_dir, "optimization_record", ("memory.read.optrecord",
                                                           "memory.read.names"))

    def read_one(obj, path):
        key = kept.key(path) if kept else None
        one = kept.get(path, key) if kept else None
        if one is None:
            one = optrecord.read_one(path)
            if kept:
                kept.put(path, key, one)
        matched(obj, path, one)
        return one

    return optrecord.merged(read_one(obj, path) for obj, path in zip(objects, paths))


def matched(obj, path, record):
    """Refuses a record that is not its object's (one placed beside another object) or that is
    cut short: every function the object has code for has its frame in the record, and every
    function the record gives a frame is one the object has code for."""
    code = functions_defined(obj)
    defined = {name for names_of_code in code for name in names_of_code}
    framed = {linkage for linkage, function in record.items()
              if function["stack_bytes"] is not None}
    strangers = sorted(framed - defined)
    if strangers:
        raise ReportError(f"{path}: not the optimization record of {obj}: it lays out "
                          f"{strangers[0]}, which the object has no code for")
    # Names of one code (a constructor's complete and base object forms) need one frame.
    missing = sorted(min(names_of_code) for names_of_code in code if not names_of_code & framed)
    if missing:
        raise ReportError(f"{path}: cut short, or not {obj}'s: it has no frame for "
                          f"{missing[0]}, which the object has code for")


def functions_defined(obj):
    """The functions an object has code for, each as the set of names its code goes by."""
    from elftools.common.exceptions import ELFError
    from elftools.elf.elffile import ELFFile
    try:
        with open(obj, "rb") as stream:
            table = ELFFile(stream).get_section_by_name(".symtab")
            if table is None:
                raise ReportError(f"{obj}: the object has no symbol table")
            code = {}
            for symbol in table.iter_symbols():
                if symbol["st_info"]["type"] == "STT_FUNC" and \
                        symbol["st_shndx"] != "SHN_UNDEF" and symbol.name:
                    code.setdefault((symbol["st_shndx"], symbol["st_value"]),
                                    set()).add(symbol.name)
            return [frozenset(found) for found in code.values()]
    except (ELFError, OSError) as error:
        raise ReportError(f"{obj}: cannot read the object's symbols ({error})") from None


def read_gcc(paths):
    """GCC's frame sizes, {(file, line, name): bytes}; none when there is no GCC copy."""
    if not paths:
        return {}
    try:
        from .read import gcc_frames
    except ImportError:
        return {}
    return gcc_frames.read(paths)


# The forms the compiler makes of one constructor or destructor, by their mangled kind.
FORMS = {"C1": "complete object", "C2": "base object", "D0": "deleting",
         "D1": "complete object", "D2": "base object"}


def titles_of(own):
    """Each function's name; overloads, which would read the same, with their parameters; the
    forms of one destructor (the one that deletes its object, the base object's) by form."""
    demangled = names.demangle([f["linkage"] for f in own])
    counts = {}
    for function in own:
        counts[function["name"]] = counts.get(function["name"], 0) + 1
    titles = {f["linkage"]: f["name"] if counts[f["name"]] == 1 else
              names.with_parameters(demangled[f["linkage"]], f["closure"]) for f in own}
    seen = {}
    for title in titles.values():
        seen[title] = seen.get(title, 0) + 1
    for linkage, title in titles.items():
        form = re.search(r"([CD][0-2])E", linkage)
        if seen[title] > 1 and form and form.group(1) in FORMS:
            titles[linkage] = f"{title}, {FORMS[form.group(1)]}"
    return titles


def frame(function, entry, gcc, title):
    if entry is None:
        slots, clang_bytes = [], None
    else:
        slots = [dict(slot, variables=[]) for slot in entry["slots"]]
        clang_bytes = entry["stack_bytes"]
    for variable in function["variables"]:
        for offset in variable["frame_offsets"]:
            slot = slot_at(slots, offset)
            if slot is None:
                if slots:
                    raise ReportError(f"{title} ({function['file']}:{function['line']}): the "
                                      f"debug information keeps `{variable['name']}` at "
                                      f"CFA{offset:+d}, where the compiler's layout has no slot")
                continue
            shown = shown_variable(variable)
            if shown not in slot["variables"]:
                slot["variables"].append(shown)
    return {"clang_bytes": clang_bytes,
            "gcc_bytes": gcc_bytes(gcc, function),
            "dynamic": any(slot["kind"] == "variable-sized" for slot in slots),
            "slots": slots}


def slot_at(slots, cfa_offset):
    """The slot that holds the byte at `cfa_offset` from the CFA: not the canary's."""
    at = cfa_offset + RETURN_ADDRESS_BYTES
    for slot in slots:
        if slot["kind"] in NAMED_KINDS and slot["offset"] <= at < slot["offset"] + max(
                slot["size"], 1):
            return slot
    return None


def shown_variable(variable):
    return {key: variable.get(key) for key in ("name", "type", "size", "line", "artificial",
                                               "location", "expression", "inlined_from")}


def gcc_bytes(gcc, function):
    """GCC's size for the frame of the function declared at the same place: GCC names a
    function its own way, so the place decides, and the name only between two at one place."""
    found = []
    for (file, line, name), frame in gcc.items():
        if line == function["line"] and file and function["file"] and (
                file == function["file"] or function["file"].endswith("/" + file) or
                file.endswith("/" + function["file"])):
            found.append((name, frame["bytes"]))
    if len(found) > 1:
        found = [(name, size) for name, size in found if names.function_name(name) ==
                 names.function_name(function["name"])]
    # Two at one place that the names do not tell apart: better no size than another's.
    return found[0][1] if len(found) == 1 else None


def call_of(call, demangled, places):
    linkage = call["callee_linkage"]
    return {"callee": names.function_name(demangled.get(linkage, linkage), places.get(linkage)),
            "callee_linkage": linkage,
            "line": call["line"],
            "decision": call["decision"],
            "reason": call["reason"]}
