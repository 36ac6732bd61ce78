"""The run's trace and its allocation log, joined with the program's functions into the model's
run: every block with the stack that asked for it, named, and the steps between which it was
made and released; every step with its frames, each local where its lifetime stands, the
blocks alive, who owns each and who only observes it; the frames that returned or were unwound.

The rule of a step: a step is the program stopped at one moment. A block is alive at it when
its allocation's record is among the calls the log held at that stop and its release's is not;
its contents are those read at that stop; a local whose lifetime has not begun has no value.
Each block's contents are read at every stop where something leads to it and kept when they
changed, so the latest reading at or before a step is what it held there."""

import bisect
import copy

from .read import names
from .record import allocations

OWNING = {"shared": "shared", "unique": "unique", "storage": "storage", "closure": "closure",
          "record": "control block"}


def run_of(recording, functions, sources, step_limit, time_limit):
    by_linkage = {function["linkage"]: function for function in functions}
    namer = Namer(by_linkage)
    steps_in = recording.steps
    counts = [step["log"] for step in steps_in]
    first = (recording.start or {}).get("log_before_main", 0)
    blocks = made_blocks(recording, counts, first, sources, namer)
    by_seq = {block["seq"]: block for block in blocks}
    heap = Heap(blocks)
    living = Living(blocks)
    steps, frames = [], {}
    kept_values = {}  # (frame id, local) -> its value at the step before, shared while unchanged
    fresh = set()  # the ids of the values read anew at the step being joined
    by_step = {}
    for block in blocks:
        by_step.setdefault(block["made_at_step"], []).append(block)
    latest = {}  # block id -> its contents at the step being joined
    for index, given in enumerate(steps_in):
        alive = living.at(given["log"])
        changed = {}
        for seq, contents in (given.get("contents") or {}).items():
            block = by_seq.get(int(seq))
            if block is not None:
                shown = contents_of(contents, block)
                changed[str(block["id"])] = shown
                latest[block["id"]] = shown
                block["contents"] = shown
        step = {"index": index, "kind": given["kind"], "log": given["log"], "frames": [],
                "blocks": alive, "contents": changed}
        for key in ("exception", "signal", "stopped_in"):
            if given.get(key):
                step[key] = given[key] if key != "exception" else namer.exception(given[key])
        for frame in given["frames"]:
            step["frames"].append(frame_state(frame, namer, kept_values, fresh))
            keep_frame(frames, frame, index, namer)
        innermost = next((frame for frame in step["frames"] if frame["own"]), step["frames"][0])
        step.update(file=innermost["file"], line=innermost["line"],
                    function=innermost["function"])
        for block in by_step.get(index, []):
            made_here(block, step)
        heap.at(alive)
        place_targets(step, heap, fresh)
        fresh.clear()
        step["owners"], step["observers"] = holders(step, heap, alive, latest)
        if settle_lifetimes(step, latest):
            step["owners"], step["observers"] = holders(step, heap, alive, latest)
        step["owners"] = counted_out(step["owners"], latest)
        steps.append(step)
    end = recording.end or {}
    last = steps[-1] if steps else None
    ended = {"how": end.get("how"), "status": end.get("status"),
             "signal": end.get("signal") or (last or {}).get("signal"), "error": end.get("error"),
             "step": last["index"] if last else None,
             "function": last["function"] if last else None,
             "file": last["file"] if last else None, "line": last["line"] if last else None}
    stack = next(([low, high] for low, high, _, path in (recording.start or {}).get("maps") or []
                  if path == "[stack]"), None)
    return {"step_limit": step_limit, "time_limit": time_limit, "stack_range": stack,
            "truncated": ended["how"] not in ("exited",),
            "exit_status": end.get("status"), "ended": ended, "stdout": recording.stdout,
            "dropped_calls": recording.dropped,
            "threads": [r["step"] for r in recording.records if r["record"] == "thread"],
            "blocks": blocks, "steps": steps, "frames": list(frames.values()), "events": []}


def made_here(block, step):
    """The line of the maker that asked, where its stack gives none (a return address the
    line table gives line 0): the line its frame was at when the step began."""
    made_by = block["made_by"]
    if made_by and made_by["own"] and made_by["line"] is None:
        made_by["line"] = next((frame["line"] for frame in step["frames"]
                                if frame["function"] == made_by["function"]), None)


class Living:
    """The blocks alive at each step's log count, in the order made: counts only grow, so
    each block comes in and goes out once."""

    def __init__(self, blocks):
        self.made = sorted(blocks, key=lambda block: block["seq"])
        self.gone = sorted((block for block in blocks if block["released_seq"] is not None),
                           key=lambda block: block["released_seq"])
        self.next_made = self.next_gone = 0
        self.alive = {}

    def at(self, count):
        while self.next_made < len(self.made) and self.made[self.next_made]["seq"] < count:
            block = self.made[self.next_made]
            self.alive[block["id"]] = True
            self.next_made += 1
        while self.next_gone < len(self.gone) and \
                self.gone[self.next_gone]["released_seq"] < count:
            self.alive.pop(self.gone[self.next_gone]["id"], None)
            self.next_gone += 1
        return sorted(self.alive)


def alive_at(block, count):
    return block["seq"] < count and (block["released_seq"] is None or
                                     block["released_seq"] >= count)


class Namer:
    """Each function as the program's table names it, by its linkage name; others, and types,
    as a reader writes them."""

    def __init__(self, by_linkage):
        self.by_linkage = by_linkage
        self.known = {}

    def function(self, linkage, printed):
        key = (linkage, printed)
        if key not in self.known:
            self.known[key] = self.named(linkage, printed)
        return self.known[key]

    def named(self, linkage, printed):
        known = self.by_linkage.get(linkage or "")
        if known:
            return known["name"]
        if linkage and linkage.startswith("_Z"):
            return names.function_name(names.demangle([linkage])[linkage])
        text = names.function_name(printed) if printed else "??"
        return C_LIBRARY_ALIAS.get(text, text)

    def exception(self, mangled):
        return names.readable(names.demangle([mangled])[mangled].removeprefix(
            "typeinfo name for "))


# The C library's internal names for its entry points: `__GI___libc_write` is write(2).
C_LIBRARY_ALIAS = {"__GI___libc_write": "write", "__libc_write": "write", "__GI___write": "write"}


def frame_state(frame, namer, kept_values, fresh):
    # gdb gives main, which has no mangled name, as `main()`.
    frame["linkage"] = (frame.get("linkage") or "").removesuffix("()") or None
    state = {"id": frame["id"], "function": namer.function(frame.get("linkage"),
                                                           frame.get("function")),
             "linkage": frame.get("linkage"), "own": frame["own"], "file": frame.get("file"),
             "line": frame.get("line"), "sp": frame["sp"], "cfa": frame["cfa"],
             "inlined": frame.get("inlined", False), "locals": []}
    if not frame["own"]:
        count = frame.get("count", 1)
        # Outside the program's own sources, but in its executable: the library code linked
        # into it (the standard library's templates, a library of the project's own).
        where = frame.get("object") or "libraries built into the program"
        state["summary"] = f"{count} frames of {where}" if count > 1 else None
        return state
    state["summary"] = None
    for local in frame.get("locals") or []:
        address = local.get("address")
        location = "optimized out" if local["state"] == "optimized out" else \
            "register" if address is None else \
            "frame" if frame["sp"] <= address < frame["cfa"] else "computed"
        key = (frame["id"], local["name"])
        value = kept_values.get(key) if local.get("same") else local.get("value")
        if value is not None and not local.get("same"):
            readable_types(value)
            fresh.add(id(value))
        kept_values[key] = value
        shown = {"name": local["name"], "type": names.readable(local["type"]),
                 "address": address, "size": local.get("size") or 0, "line": local.get("line"),
                 "argument": local.get("argument", False), "state": local["state"],
                 "closing": local.get("closing", False),
                 "location": location, "value": value}
        state["locals"].append(shown)
    return state


def readable_types(value):
    """A value of the trace as the model keeps it: its types as a reader writes them, its
    children, holds and raw fields as records."""
    value["type"] = names.readable(value["type"])
    value["holds"] = [{"offset": offset, "address": address, "kind": kind,
                       "type": names.readable(held) if held else None, "to": None}
                      for offset, address, kind, held in value.get("holds") or []]
    if value.get("children") is not None:
        value["children"] = [{"name": name, "offset": offset, "value": readable_types(child)}
                             for name, offset, child in value["children"]]
    if value.get("raw") is not None:
        value["raw"] = [{"offset": offset, "size": size, "name": name, "text": text}
                        for offset, size, name, text in value["raw"]]
    value.pop("characters", None)
    return value


def keep_frame(frames, frame, index, namer):
    """Each call once, with the steps it was seen at and the lowest its stack went."""
    kept = frames.get(frame["id"])
    if kept is None:
        frames[frame["id"]] = {"id": frame["id"], "own": frame["own"],
                               "function": namer.function(frame.get("linkage"),
                                                          frame.get("function")),
                               "first_step": index, "last_step": index, "low": frame["sp"],
                               "cfa": frame["cfa"]}
        return
    kept["last_step"] = index
    kept["low"] = min(kept["low"], frame["sp"])


def made_blocks(recording, counts, first, sources, namer):
    """The blocks of the run: those alive when main started and every one made after."""
    made = [block for block in allocations.blocks(recording.calls) if block["seq"] is not None
            and (block["seq"] >= first or block["released_seq"] is None
                 or block["released_seq"] >= first)]
    maps = [tuple(entry) for entry in (recording.start or {}).get("maps") or []]
    addresses = {address for block in made
                 for address in (block["frames"] or ()) + (block["released_frames"] or ())}
    places = {}
    for place in allocations.symbolise(sorted(addresses), maps) if addresses else []:
        places.setdefault(place["address"], []).append(place)
    main_thread = (recording.start or {}).get("thread")
    blocks = []
    for number, block in enumerate(made, 1):
        stack = stack_of(block["frames"], places, sources, namer)
        released = stack_of(block["released_frames"] or (), places, sources, namer)
        made_by = next((p for p in stack if p["own"]), None) or \
            next((p for p in stack if p["file"]), stack[0] if stack else None)
        before_main = block["seq"] < first
        blocks.append({
            "id": number, "seq": block["seq"], "released_seq": block["released_seq"],
            "address": block["address"], "size": block["size"],
            "allocator": block["allocator"], "thread": block["thread"],
            "other_thread": main_thread is not None and block["thread"] != main_thread,
            "made_by": made_by, "stack": stack,
            "made_at_step": None if before_main else step_of(counts, block["seq"]),
            "released_at_step": None if block["released_seq"] is None else
            step_of(counts, block["released_seq"]),
            "released_by": next((p for p in released if p["own"]), released[0] if released
                                else None),
            "release_stack": released,
            "own": bool(made_by and made_by["own"]) and not before_main and
            not for_the_c_library(stack),
            "before_main": before_main, "contents": None, "why": None})
    return blocks


def step_of(counts, seq):
    """The step whose line made the call: the last stop before the log held it."""
    return max(bisect.bisect_right(counts, seq) - 1, 0)


def stack_of(frames, places, sources, namer):
    stack = []
    for address in frames:
        for place in places.get(address, []):
            own = bool(place["file"]) and sources.own(place["file"])
            stack.append({"function": namer.function(place["linkage"], place["function"]),
                          "linkage": place["linkage"],
                          "file": sources.relative(place["file"]) or place["file"] if own
                          else place["file"],
                          "line": place["line"], "inlined": place["inlined"], "own": own,
                          "object": place["object"]})
    return stack


def for_the_c_library(stack):
    """A block the C library asked for on its own behalf (a stream's buffer, say) between the
    program's call and the allocator: the program's code made the call, not the block."""
    for place in stack:
        if place["own"]:
            return False
        if (place.get("object") or "").rsplit("/", 1)[-1].startswith("libc.so"):
            return True
    return False


def contents_of(contents, block):
    """A block's contents as the model keeps them: what it holds, and its parts."""
    kind = contents["as"]
    held = names.readable(contents["type"])
    summary = {"control": f"control block + {held}, one block (std::make_shared)"
               if held != "control block" else "control block of a std::shared_ptr",
               "elements": f"elements of a {names.readable(contents.get('container') or held)}",
               "characters": "characters of a std::string",
               "closure": f"the callable of a std::function ({held})"}.get(kind, held)
    parts = []
    for offset, label, value in contents["parts"]:
        readable_types(value)
        parts.append({"offset": offset, "label": label, "value": value})
    return {"as": kind, "type": held, "summary": summary, "parts": parts,
            "holder": contents.get("holder"), "size": block["size"]}


class Heap:
    """The blocks by address: those alive at the step being joined, and every one made, to
    find a block a pointer leads to, alive or already released."""

    def __init__(self, blocks):
        self.blocks = blocks
        self.every = sorted(blocks, key=lambda block: block["address"])
        self.every_starts = [block["address"] for block in self.every]
        self.alive_ids = None
        self.alive, self.starts = [], []

    def at(self, alive):
        if alive != self.alive_ids:
            self.alive_ids = alive
            self.alive = sorted((self.blocks[block_id - 1] for block_id in alive),
                                key=lambda block: block["address"])
            self.starts = [block["address"] for block in self.alive]

    def locate(self, address):
        """(block, offset) of the block alive that `address` lies in."""
        index = bisect.bisect_right(self.starts, address) - 1
        if index >= 0:
            block = self.alive[index]
            if address < block["address"] + max(block["size"], 1):
                return block, address - block["address"]
        return None, 0

    def released(self, address, step_index):
        """The block made last before this step that `address` lay in, now released."""
        found = None
        index = bisect.bisect_right(self.every_starts, address) - 1
        # Blocks lie apart in memory at any one time: the few that start nearest below the
        # address are those it can lie in.
        lowest = max(index - 64, -1)
        while index > lowest:
            block = self.every[index]
            if address < block["address"] + max(block["size"], 1) and \
                    block["made_at_step"] is not None and block["made_at_step"] < step_index \
                    and (found is None or block["id"] > found["id"]):
                found = block
            index -= 1
        return found


def target(address, step, heap, what=None):
    """Where a pointer leads at this step: into a block alive, a frame alive, or a block
    already released (it dangles)."""
    if not address:
        return None
    block, offset = heap.locate(address)
    if block is not None:
        return {"block": block["id"], "frame": None, "offset": offset, "what": what}
    for index, frame in enumerate(step["frames"]):
        if frame["sp"] <= address < frame["cfa"]:
            return {"block": None, "frame": index, "offset": address - frame["cfa"],
                    "what": what}
    gone = heap.released(address, step["index"])
    if gone is not None:
        return {"block": gone["id"], "frame": None, "offset": address - gone["address"],
                "what": what, "released": True}
    return {"block": None, "frame": None, "offset": 0, "what": what, "address": address}


def place_targets(step, heap, fresh):
    """Each pointer a value holds, with where it leads at this step. A local's value unchanged
    since the step before is that step's very record; where one of its pointers now leads
    elsewhere (its block released, another made at its address), it becomes a copy of its own."""
    def walk(value):
        for hold in value["holds"]:
            hold["to"] = target(hold["address"], step, heap, hold["type"])
        for child in value.get("children") or []:
            walk(child["value"])

    def same(value):
        return all(hold["to"] == target(hold["address"], step, heap, hold["type"])
                   for hold in value["holds"]) and \
            all(same(child["value"]) for child in value.get("children") or [])

    for frame in step["frames"]:
        for local in frame["locals"]:
            if local["value"] is None:
                continue
            if id(local["value"]) in fresh:
                walk(local["value"])
            elif (local["value"]["holds"] or local["value"].get("children")) and \
                    not same(local["value"]):
                local["value"] = copy.deepcopy(local["value"])
                walk(local["value"])
    for contents in step["contents"].values():
        for part in contents["parts"]:
            walk(part["value"])


def settle_lifetimes(step, latest):
    """Locals whose destruction the stop falls in the middle of: a frame destroys its locals
    last made first, and a smart pointer destroyed lets go of its block before anything of its
    own can be seen. So a local whose owning pointer leads to a block already released is gone,
    and so are the shared pointers that a control block's use count no longer counts (the last
    made first); with each, the locals made after it. Returns whether any local was so found."""
    changed = False
    for frame in step["frames"]:
        for local in frame["locals"]:
            if local["state"] == "made" and any(
                    hold["kind"] in OWNING and hold["to"] and hold["to"].get("released")
                    for hold in (local["value"] or {}).get("holds") or []):
                changed |= end_from(frame, local)
    uses = {}
    for owner in step["owners"]:
        if owner["kind"] == "shared" and owner["from"]["frame"] is not None:
            uses.setdefault(owner["block"], []).append(owner)
    for block_id, owners in uses.items():
        count = use_count(latest.get(block_id))
        if count is None:
            continue
        others = sum(1 for owner in step["owners"] if owner["block"] == block_id
                     and owner["from"]["frame"] is None)
        excess = others + len(owners) - count
        mid_call = [owner for owner in owners if owner["from"]["frame"] > 0 or
                    step["kind"] == "resumed"]
        mid_call.sort(key=lambda owner: -(named(step, owner)["line"] or 0))
        for owner in mid_call[:max(excess, 0)]:
            changed |= end_from(step["frames"][owner["from"]["frame"]], named(step, owner))
    return changed


def named(step, owner):
    frame = step["frames"][owner["from"]["frame"]]
    return next(local for local in frame["locals"] if local["name"] == owner["from"]["local"])


def end_from(frame, local):
    """`local` gone, with every local of its frame made after it."""
    changed = False
    for other in frame["locals"]:
        if other is local or other["state"] == "made" and not other["argument"] and \
                (other["line"] or 0) > (local["line"] or 0):
            if other["state"] != "gone":
                other["state"] = "gone"
                other["value"] = None
                changed = True
    return changed


def use_count(contents):
    for part in (contents or {}).get("parts") or []:
        if part["label"] == "use count":
            return int(part["value"]["text"])
    return None


def holders(step, heap, alive, latest):
    """Who owns each block alive at this step, and who only observes it: each owning pointer
    of a local that is made, or of a block alive, that holds the block."""
    owners, observers, seen = [], [], set()

    def add(value, origin, base, at):
        for hold in value["holds"]:
            offset, kind, where = hold["offset"], hold["kind"], hold["to"]
            if not where or where.get("block") is None or where.get("released"):
                continue
            block_id = where["block"]
            origin = dict(origin, offset=base + offset,
                          address=None if at is None else at + base + offset)
            if kind == "weak":
                observers.append({"block": block_id, "from": origin, "kind": "weak"})
                continue
            if kind not in OWNING or kind == "storage" and where["offset"] != 0:
                continue
            key = (block_id, origin.get("frame"), origin.get("local"), origin.get("block"),
                   None if kind == "storage" else base + offset)
            if key in seen:
                continue
            seen.add(key)
            owners.append({"block": block_id, "from": origin, "kind": OWNING[kind]})

    for index, frame in enumerate(step["frames"]):
        for local in frame["locals"]:
            if local["value"] is not None and local["state"] == "made":
                add(local["value"], {"frame": index, "local": local["name"], "block": None}, 0,
                    local["address"])
    for block_id in alive:
        contents = latest.get(block_id)
        if contents is None:
            continue
        for part in contents["parts"]:
            add(part["value"], {"frame": None, "local": None, "block": block_id},
                part["offset"], heap.blocks[block_id - 1]["address"])
        if contents["as"] == "elements" and contents.get("holder"):
            owners.extend(container_owner(step, heap, block_id, contents["holder"], seen))
    return owners, observers


def counted_out(owners, latest):
    """The owners of each shared block as its use count has them: where more pointers to it are
    found than it counts, those it no longer counts are dropped, those inside a record whose
    own count went to 0 (destroyed, or being destroyed) first, then a frame's locals last made
    first (a frame destroys them so)."""
    shared = {}
    for owner in owners:
        if owner["kind"] == "shared":
            shared.setdefault(owner["block"], []).append(owner)
    dropped = []
    for block_id, holding in shared.items():
        count = use_count(latest.get(block_id))
        if count is None or len(holding) <= count:
            continue
        holding.sort(key=lambda owner: (
            owner["from"]["block"] is not None and use_count(latest.get(owner["from"]["block"]))
            == 0, owner["from"]["frame"] is not None), reverse=True)
        dropped += [id(owner) for owner in holding[:len(holding) - count]]
    return [owner for owner in owners if id(owner) not in dropped]


def container_owner(step, heap, block_id, holder, seen):
    """A container's element block is owned by the container, wherever it lies."""
    where = target(holder, step, heap)
    if where is None:
        return []
    if where.get("frame") is not None:
        frame = step["frames"][where["frame"]]
        local = next((l for l in frame["locals"] if l["address"] is not None and
                      l["address"] <= holder < l["address"] + max(l["size"], 1)), None)
        if local is None or local["state"] != "made":
            return []
        origin = {"frame": where["frame"], "local": local["name"], "block": None,
                  "offset": holder - local["address"], "address": holder}
    elif where.get("block") is not None and not where.get("released"):
        origin = {"frame": None, "local": None, "block": where["block"],
                  "offset": where["offset"], "address": holder}
    else:
        return []
    key = (block_id, origin["frame"], origin["local"], origin["block"], None)
    if key in seen:
        return []
    seen.add(key)
    return [{"block": block_id, "from": origin, "kind": "storage"}]
