"""Each compile unit's functions as dwarf.read_unit found them, kept while the object the unit
came from stays the same.

Linking copies an object's debug information into the executable as it is, but for the
addresses and section offsets it fills in: an unchanged object gives a unit of the same length
whose DIEs sit at the same offsets in it, with the same names, types, variables and frames. What
the link decides - where each function's code went, and whether the linker dropped a copy - is
read again from the executable, each function's own DIE alone, found by its offset."""

import os

from . import cache

READERS = ("memory.read.dwarf", "memory.read.die_tree", "memory.read.names", "memory.read.unit_cache")
# What a compiler adds to a source file's name for its object.
OBJECT_SUFFIXES = (".o", ".obj")


class UnitCache:
    def __init__(self, folder, objects, project_dir, source_dirs):
        self.cache = cache.opened(folder, "debug_information", READERS)
        self.objects = list(objects) if self.cache else []
        self.depends_on = (os.path.realpath(project_dir), tuple(source_dirs))

    def read(self, debug, cu, file, read_unit):
        """[(offset, FunctionDebug)] of the unit `cu`, whose main file is `file`."""
        obj = object_of(file, self.objects)
        if obj is None:
            return read_unit(debug, cu)
        try:
            key = self.cache.key(obj, file, cu["unit_length"], *self.depends_on)
        except OSError:
            return read_unit(debug, cu)  # an object that is not there keeps nothing
        kept = self.cache.get(obj, key)
        if kept is not None:
            linked = relinked(debug, cu, kept)
            if linked is not None:
                return linked
        unit = read_unit(debug, cu)
        self.cache.put(obj, key, unit)
        return unit


def relinked(debug, cu, kept):
    """The kept functions with their code as this executable places it, or None when the
    executable gives one code that the kept reading did not read the variables of."""
    found = []
    for offset, function in kept:
        die = cu.get_DIE_from_refaddr(cu.cu_offset + offset)
        if die.tag != "DW_TAG_subprogram":
            return None
        low, high = debug.code(die)
        if low is not None and function["low_pc"] is None and function["own"]:
            return None
        found.append((offset, dict(function, low_pc=low, high_pc=high,
                                   variables=function["variables"] if low is not None else [])))
    return found


def object_of(file, objects):
    """The one object compiled from `file` (a path from the project folder): the object whose
    path, less its suffix, ends with the longest tail of that path. None when no object or more
    than one fits."""
    wanted = file.split(os.sep)
    scores = {}
    for obj in objects:
        stem = obj
        for suffix in OBJECT_SUFFIXES:
            stem = stem.removesuffix(suffix)
        parts = os.path.normpath(stem).split(os.sep)
        if parts[-1] != wanted[-1] and parts[-1] != os.path.splitext(wanted[-1])[0]:
            continue
        shared = 1
        while shared < min(len(parts), len(wanted)) and \
                parts[-1 - shared] == wanted[-1 - shared]:
            shared += 1
        scores[obj] = shared
    if not scores:
        return None
    best = max(scores.values())
    chosen = [obj for obj, score in scores.items() if score == best]
    return chosen[0] if len(chosen) == 1 else None
