"""The run named as the table names the program: gdb spells a function and a type as the
compiler's debug information does (`SearchTree<std::__cxx11::basic_string<char, ...> >::insert`),
the table as its reader knows it (`SearchTree<std::string>::insert(std::string const&)`, its
overloads told apart). Each frame and place of the run takes the name of the function with its
linkage name, and each type its readable spelling, so that every view says one name for one
thing."""

import re

from .read import names

# The C library's internal names for its own entry points: `__GI___libc_write` is write(2).
C_LIBRARY_ALIAS = re.compile(r"__GI_+(?:libc_)?(\w+)")


def apply(run, functions):
    """`run` with the names of `functions` (program.functions) and readable types."""
    by_linkage = {function["linkage"]: function["name"] for function in functions}

    def place(where):
        if not where:
            return
        linkage = where.get("linkage") or ""
        # gdb gives main, which has no mangled name, as `main()`.
        name = by_linkage.get(linkage) or by_linkage.get(linkage.removesuffix("()"))
        if name or where.get("function"):
            where["function"] = name or names.readable(where["function"])
        alias = C_LIBRARY_ALIAS.fullmatch(where.get("function") or "")
        if alias and not where.get("own"):
            where["function"] = alias.group(1)

    def contents(kept):
        if not kept:
            return
        for field in ("type", "summary"):
            if kept.get(field):
                kept[field] = names.readable(kept[field])
        for part in kept.get("parts") or []:
            if part.get("type"):
                part["type"] = names.readable(part["type"])

    for block in run.get("blocks") or []:
        for where in [block.get("made_by"), block.get("released_by"), *(block.get("stack") or [])]:
            place(where)
        contents(block.get("contents"))
    for step in run.get("steps") or []:
        for frame in step.get("frames") or []:
            place(frame)
            for local in frame.get("locals") or []:
                if local.get("type"):
                    local["type"] = names.readable(local["type"])
        innermost = next((frame for frame in step.get("frames") or [] if frame.get("own")), None)
        if innermost:
            step["function"] = innermost["function"]
        for kept in (step.get("contents") or {}).values():
            contents(kept)
    return run
