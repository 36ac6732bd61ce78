"""The model of one program's memory as plain JSON data: its functions and frames from the
compiler and the debug information, and its run, step by step, from the allocator and gdb.

The readers build it, the views read it; nothing else passes between them. The shape of each
part is in the comments below; every address is an integer."""

import json
import os
import re

from .errors import ReportError

# Model    = {"program": Program, "functions": [Function], "run": Run | None}
# Program  = {"name", "executable", "compiler", "inlining": bool, "options", "source_dirs"}
# Function = {"linkage", "name", "file", "line", "kept": bool,
#             "frame": {"clang_bytes", "gcc_bytes", "dynamic", "slots": [Slot]} | None,
#             "calls": [Call]}
# Slot     = {"offset", "size", "align", "kind", "variables": [Variable]}
#            kind: variable, spill, protector, fixed, variable-sized
# Variable = {"name", "type", "line", "artificial", "location", "expression", "inlined_from"}
#            location: frame, register, computed, optimized out
# Call     = {"callee", "callee_linkage", "line", "decision", "reason"}
#            decision: kept, inlined, removed
# Run      = {"step_limit", "truncated", "exit_status", "stdout", "stack_range", "heap_range",
#             "blocks": [Block], "steps": [Step], "events": [Event]}
# Block    = {"id", "address", "size", "allocator", "made_by": Place, "stack": [Place],
#             "made_at_step", "released_at_step", "released_by": Place | None, "own",
#             "contents": Contents | None, "why": [str] | None}
# Place    = {"function", "linkage", "file", "line", "inlined", "own"}
# Contents = {"type", "summary", "parts": [Part]}
# Part     = {"offset", "size", "name", "type", "value", "points_to": Target | None}
# Target   = {"block", "frame", "offset", "what"}
# Step     = {"index", "kind", "file", "line", "function", "frames": [FrameState], "contents",
#             "blocks": [block id], "owners": [Owner]}
#            kind: line, call-return, stop
# FrameState = {"function", "linkage", "own", "file", "line", "sp", "cfa", "locals": [Local],
#               "summary"}
# Local    = {"name", "type", "address", "size", "location", "value", "parts": [Part]}
# Owner    = {"block", "from": {"frame", "local", "block", "offset"}, "kind"}
# Event    = {"step", "kind", "block", "function", "count", "range", "reused_by", "text"}
#            kind: made, returned, owner-gained, owner-lost, released


def load(path):
    """The model kept in `path`."""
    try:
        with open(path, encoding="utf-8") as kept:
            model = json.load(kept)
    except OSError as error:
        raise ReportError(f"{path}: cannot read the model ({error.strerror})") from None
    except (ValueError, UnicodeDecodeError) as error:
        raise ReportError(f"{path}: not a model: {error}") from None
    for field in ("program", "functions", "run"):
        if field not in model:
            raise ReportError(f"{path}: not a model: it has no field '{field}'")
    return model


def save(model, path):
    """Writes `model` to `path`, whole or not at all."""
    temporary = f"{path}.partial"
    with open(temporary, "w", encoding="utf-8") as kept:
        json.dump(model, kept, indent=1, ensure_ascii=False)
        kept.write("\n")
    os.replace(temporary, path)


# Where the stack's top is drawn in the copies the repo keeps: the top of the stack of a 64-bit
# Linux process whose addresses are not randomised, as under gdb.
KEPT_STACK_TOP = 0x7FFFFFFFF000
ADDRESS_FIELDS = {"address", "sp", "cfa"}
RANGE_FIELDS = {"range", "stack_range"}
STACK_WORD = re.compile(r"0x7ff[0-9a-f]{9}\b")


def masked(model):
    """The model as the repo keeps it: stack addresses moved so that the frame that called main
    ends at the same place on every machine. Where a frame lies depends on the environment and
    the program's path, which differ from run to run; the distance between two frames does not.
    Heap addresses stay: without randomisation, the heap starts where the executable ends."""
    run = model.get("run")
    if not run or not run.get("stack_range"):
        return model
    low, high = run["stack_range"]
    mains = [frame["cfa"] for step in run["steps"] for frame in step["frames"]
             if frame.get("function") == "main"]
    anchor = max(mains) if mains else high
    shift = KEPT_STACK_TOP - 0x1000 - anchor

    def move(value):
        return value + shift if isinstance(value, int) and low <= value < high else value

    def walk(value, field=None):
        if isinstance(value, dict):
            return {key: walk(item, key) for key, item in value.items()}
        if isinstance(value, list):
            if field in RANGE_FIELDS:
                return [move(item) for item in value]
            return [walk(item) for item in value]
        if field in ADDRESS_FIELDS:
            return move(value)
        if isinstance(value, str) and "0x7ff" in value:
            return STACK_WORD.sub(lambda m: hex(move(int(m.group(0), 16))), value)
        return value

    kept = walk(model)
    kept["run"]["stack_range"] = [low + shift, high + shift]
    return kept
