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
    """The model kept in `path`, checked against its schema, with its tables laid out again."""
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
    try:
        return unpacked(model)
    except IndexError:
        raise ReportError(f"{path}: not a model: a number in it names no row of its "
                          f"tables") from None


def save(model, path):
    """Writes `model` to `path`, its repeated records in tables (packed), whole or not at all,
    once it holds to its schema."""
    kept_form = packed(model)
    schema.check(kept_form, "model", path)
    data = (json.dumps(kept_form, ensure_ascii=False, separators=(",", ":")) + "\n").encode(
        "utf-8")
    temporary = f"{path}.partial"
    with open(temporary, "wb") as kept:
        kept.write(data)
    os.replace(temporary, path)
    if len(data) > schema.WORTH_A_NOTE:
        schema.note_checked(path, data)


class Table:
    """Records kept once each, by their text, each named by its place in the table."""

    def __init__(self):
        self.rows, self.known, self.by_object = [], {}, {}

    def add(self, record, source=None):
        """The number of `record`; one made from `source` (a record that stands in many places,
        its own records replaced by their numbers) is known by `source` without being written
        again."""
        if record is None:
            return None
        key = id(source if source is not None else record)
        if key in self.by_object:
            return self.by_object[key][0]
        text = json.dumps(record, sort_keys=True, separators=(",", ":"))
        if text not in self.known:
            self.known[text] = len(self.rows)
            self.rows.append(record)
        # The record is kept alive by the model meanwhile, so its id names no other.
        self.by_object[key] = (self.known[text], source if source is not None else record)
        return self.known[text]


def packed(model):
    """The model as the file keeps it: every value of a local or of a part of a block's
    contents as a step reads it, every local as a frame shows it, every frame as a step shows
    it, every owner and observer,
    every place of a stack, once, in run.tables; where they stood, their number in that table
    (MODEL.md). A block's elements change one at a time: its other parts' values are kept
    once for every step that reads them."""
    run = model.get("run")
    if not run:
        return model
    values, local_states, states, holders, places = Table(), Table(), Table(), Table(), Table()
    steps = []
    for step in run["steps"]:
        frames = []
        for frame in step["frames"]:
            numbers = [local_states.add(dict(local, value=values.add(local["value"])), local)
                       for local in frame["locals"]]
            frames.append(states.add(dict(frame, locals=numbers), frame))
        contents = {key: dict(read, parts=[dict(part, value=values.add(part["value"]))
                                           for part in read["parts"]])
                    for key, read in step["contents"].items()}
        steps.append(dict(step, frames=frames, contents=contents,
                          owners=[holders.add(owner) for owner in step["owners"]],
                          observers=[holders.add(owner) for owner in step["observers"]]))
    blocks = [dict(block, made_by=places.add(block["made_by"]),
                   released_by=places.add(block.get("released_by")),
                   stack=[places.add(place) for place in block["stack"]],
                   release_stack=[places.add(place) for place in block.get("release_stack") or []])
              for block in run["blocks"]]
    tables = {"values": values.rows, "locals": local_states.rows, "frames": states.rows,
              "holders": holders.rows, "places": places.rows}
    return dict(model, run=dict(run, steps=steps, blocks=blocks, tables=tables))


def unpacked(model):
    """The model with its tables laid out again where each record stood: records that stood
    in many places are one object, which no reader changes."""
    run = model.get("run")
    if not run or "tables" not in run:
        return model
    tables = run["tables"]
    values, holders, places = tables["values"], tables["holders"], tables["places"]
    local_states = [dict(local, value=None if local["value"] is None else values[local["value"]])
                    for local in tables.get("locals", [])]
    # A file written before the locals were kept in their own table holds them in place.
    states = [dict(state, locals=[local_states[local] if isinstance(local, int) else
                                  dict(local, value=None if local["value"] is None
                                       else values[local["value"]])
                                  for local in state["locals"]])
              for state in tables["frames"]]
    def read(contents):
        # A file written before the parts' values were kept in the table holds them in place.
        return dict(contents, parts=[part if isinstance(part["value"], dict) else
                                     dict(part, value=values[part["value"]])
                                     for part in contents["parts"]])

    steps = [dict(step, frames=[states[index] for index in step["frames"]],
                  owners=[holders[index] for index in step["owners"]],
                  observers=[holders[index] for index in step["observers"]],
                  contents={key: read(kept) for key, kept in step["contents"].items()})
             for step in run["steps"]]
    blocks = [dict(block, made_by=None if block["made_by"] is None else places[block["made_by"]],
                   released_by=None if block["released_by"] is None
                   else places[block["released_by"]],
                   stack=[places[index] for index in block["stack"]],
                   release_stack=[places[index] for index in block["release_stack"]])
              for block in run["blocks"]]
    laid_out = {key: item for key, item in run.items() if key != "tables"}
    return dict(model, run=dict(laid_out, steps=steps, blocks=blocks))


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
