"""The model of one program's memory as plain JSON data: its functions and frames from the
compiler and the debug information, and its run, step by step, from the allocator and gdb.

The readers build it, the views read it; nothing else passes between them. Its shape is in
MODEL.md and, checked on every save and load, schema/model.schema.json."""

import json
import os
import re

from . import schema
from .errors import ReportError


def load(path):
    """The model kept in `path`, checked against its schema."""
    try:
        with open(path, "rb") as kept:
            data = kept.read()
        model = json.loads(data.decode("utf-8"))
    except OSError as error:
        raise ReportError(f"{path}: cannot read the model ({error.strerror})") from None
    except (ValueError, UnicodeDecodeError) as error:
        raise ReportError(f"{path}: not a model: {error}") from None
    if not schema.checked_before(path, data):
        schema.check(model, "model", path)
    return model


def save(model, path):
    """Writes `model` to `path`, whole or not at all, once it holds to its schema."""
    schema.check(model, "model", path)
    data = (json.dumps(model, indent=1, ensure_ascii=False) + "\n").encode("utf-8")
    temporary = f"{path}.partial"
    with open(temporary, "wb") as kept:
        kept.write(data)
    os.replace(temporary, path)
    if len(data) > schema.WORTH_A_NOTE:
        schema.note_checked(path, data)


# Where the stack's top is drawn in the copies the repo keeps: the top of the stack of a 64-bit
# Linux process whose addresses are not randomised, as under gdb.
KEPT_STACK_TOP = 0x7FFFFFFFF000
ADDRESS_FIELDS = {"address", "sp", "cfa", "low", "holder"}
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
