#!/usr/bin/env python3
"""The rule of a step, checked on a model at every step: what a step shows is what memory held
at that moment. Fails, naming the step, on the first that breaks it:

- a block shown alive before its allocation's record, or after its release's, in the
  allocation log's order against the steps (each step's `log`), or a block shown made or
  released at a step its sequence numbers do not give;
- a block's contents read at a step where it was not alive, or reaching past its end;
- a value shown for a local whose lifetime has not begun or has ended;
- more owners of a shared block than its use count at that step (a holder the run cannot see,
  a temporary or a register, is fewer; one it counts twice, or a weak observer counted as an
  owner, is more); a weak pointer among the owners;
- a block released with no cause, a frame told returned that is still there, a run that lost
  steps told as ended by itself;
- a call that begins at a step (a frame not there at the step before) where a call of the same
  function at the same place was, and whose local holds at the same address the same block
  that local held a step before: that is the call before it going on, not a new one.

    check_model.py MODEL.json [MODEL.json ...]"""

import bisect
import os
import sys

# The report's own package, found from this file, reads a model as the report keeps it.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "report"))
from memory import model as model_io  # noqa: E402
from memory.errors import ReportError  # noqa: E402

OWNER_KINDS = {"shared", "unique", "storage", "closure", "control block"}


def faults_of(model):
    run = model.get("run")
    if not run:
        return []
    found = []
    steps, blocks = run["steps"], run["blocks"]
    counts = [step["log"] for step in steps]
    if counts != sorted(counts):
        found.append("the steps' log counts go backwards: the calls cannot be placed between them")
    by_id = {block["id"]: block for block in blocks}
    for block in blocks:
        found += block_faults(block, counts)
    latest = {}
    for step in steps:
        found += step_faults(step, blocks, by_id, latest)
    for before, step in zip(steps, steps[1:]):
        found += begun_faults(before, step)
    found += event_faults(run, steps)
    ended = run["ended"]
    if ended["how"] != "exited" and not run["truncated"]:
        found.append(f"the run ended by {ended['how']} but is not said to be cut short")
    return found


def block_faults(block, counts):
    found = []
    made = block["made_at_step"]
    if made is not None and made != max(bisect.bisect_right(counts, block["seq"]) - 1, 0):
        found.append(f"block {block['id']} is said made at step {made}, which its allocation's "
                     f"place in the log does not give")
    released = block["released_at_step"]
    if block["released_seq"] is not None and released is not None and \
            released != max(bisect.bisect_right(counts, block["released_seq"]) - 1, 0):
        found.append(f"block {block['id']} is said released at step {released}, which its "
                     f"release's place in the log does not give")
    return found


def alive_at(block, count):
    return block["seq"] < count and (block["released_seq"] is None or
                                     block["released_seq"] >= count)


def step_faults(step, blocks, by_id, latest):
    where = f"step {step['index']}"
    found = []
    alive = {block["id"] for block in blocks if alive_at(block, step["log"])}
    if set(step["blocks"]) != alive:
        found.append(f"{where}: shows blocks {sorted(step['blocks'])} alive where the log gives "
                     f"{sorted(alive)}")
    for key, contents in step["contents"].items():
        block = by_id.get(int(key))
        if block is None or block["id"] not in alive:
            found.append(f"{where}: reads block {key}'s contents, which is not alive there")
            continue
        latest[block["id"]] = contents
        for part in contents["parts"]:
            if part["offset"] < 0 or part["offset"] + part["value"]["size"] > block["size"]:
                found.append(f"{where}: block {key}'s part {part['label']!r} at +{part['offset']}"
                             f" reaches past its {block['size']} B")
    for frame in step["frames"]:
        if frame["sp"] > frame["cfa"]:
            found.append(f"{where}: {frame['function']}'s frame ends below where it starts")
        for local in frame["locals"]:
            if local["state"] not in ("made", "being destroyed") and local["value"] is not None:
                found.append(f"{where}: {frame['function']}'s {local['name']} is "
                             f"{local['state']} but shows a value")
    uses = {}
    for owner in step["owners"]:
        if owner["kind"] not in OWNER_KINDS:
            found.append(f"{where}: a {owner['kind']} holder is counted as an owner")
        if owner["block"] not in alive:
            found.append(f"{where}: an owner of block {owner['block']}, which is not alive")
        if owner["kind"] == "shared":
            uses[owner["block"]] = uses.get(owner["block"], 0) + 1
    for block_id, owners in uses.items():
        count = use_count(latest.get(block_id))
        if count is not None and owners > count:
            found.append(f"{where}: block {block_id} has {owners} shared owners but a use count "
                         f"of {count}")
    for observer in step["observers"]:
        if observer["kind"] != "weak":
            found.append(f"{where}: an observer of kind {observer['kind']}")
    return found


def begun_faults(before, step):
    """A frame new at `step` where one of the same function and CFA was at the step before: a
    call that has just begun holds nothing yet in the locals it has not been handed."""
    held = {}
    for frame in before["frames"]:
        for local in frame["locals"]:
            for block in blocks_held(local):
                held[(frame["function"], frame["cfa"], local["name"], local["address"],
                      block)] = frame["id"]
    there = {frame["id"] for frame in before["frames"]}
    found = []
    for frame in step["frames"]:
        if frame["id"] in there:
            continue
        for local in frame["locals"]:
            if local["argument"] or local["state"] != "made":
                continue
            for block in blocks_held(local):
                if (frame["function"], frame["cfa"], local["name"], local["address"],
                        block) in held:
                    found.append(f"step {step['index']}: {frame['function']} is told called "
                                 f"anew, yet its {local['name']} holds block {block} as the "
                                 f"call before did a step before: that call goes on")
    return found


def blocks_held(local):
    return {hold["to"]["block"] for hold in (local["value"] or {}).get("holds") or []
            if (hold.get("to") or {}).get("block") is not None}


def use_count(contents):
    for part in (contents or {}).get("parts") or []:
        if part["label"] == "use count":
            return int(part["value"]["text"])
    return None


def event_faults(run, steps):
    found = []
    for event in run["events"]:
        if not 0 <= event["step"] < len(steps):
            found.append(f"an event of kind {event['kind']} is dated by step {event['step']}, "
                         f"which the run does not have")
            continue
        if event["kind"] == "released" and not (event.get("cause") or {}).get("kind"):
            found.append(f"step {event['step']}: block {event['block']} is released with no "
                         f"cause")
        if event["kind"] in ("returned", "unwound") and event["step"] + 1 < len(steps) and \
                any(frame["id"] == event["frame"]
                    for frame in steps[event["step"] + 1]["frames"]):
            found.append(f"step {event['step']}: {event['function']} is told {event['kind']} "
                         f"but its frame is still there at the next step")
    if not any(event["kind"] == "ended" for event in run["events"]) and steps:
        found.append("the run's end is not among its events")
    return found


def main(paths):
    failed = 0
    for path in paths:
        try:
            model = model_io.load(path)
        except ReportError as error:
            print(f"FAILED: {error}")
            failed += 1
            continue
        faults = faults_of(model)
        for fault in faults:
            print(f"FAILED: {path}: {fault}")
        if not faults:
            steps = len((model.get("run") or {}).get("steps") or [])
            print(f"ok: {path}: every one of its {steps} steps shows what memory held then")
        failed += bool(faults)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
