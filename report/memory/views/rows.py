"""Everything one step of the run draws, worked out once for every view: the boxes (the
program's frames, each slot and local at its offset from the CFA; the frames outside the
program summed up; each frame just returned or unwound as a region named by what reuses its
addresses; the program's blocks alive with their owners, observers and contents; the blocks
just released with their cause), their rows, the arrows from the field that holds a pointer
to the field it leads to, what the step's line did, and what changed since the step before.

The text picture, the SVG moments and the page lay these rows out and draw them; none of them
decides what a value says or where an arrow goes.

    view = step_view(run, index)       # run: lookup.Run(model)
    view = {"index", "heading", "file", "line", "told": [sentence], "end": [sentence],
            "stack": [Box], "heap": [Box], "arrows": [Arrow], "changed": [port or box id]}
    Box   = {"id", "kind": frame|outside|returned|block|released|others, "title",
             "note": [line], "rows": [Row], "function"?, "block"?}
    Row   = {"port", "at", "size", "name", "type", "value", "style", "depth", "raw"?: [Raw]}
    Raw   = [at, size, name, text]       # the value's own fields, as the library lays them
    Arrow = {"from": port, "to": port, "kind": owner|observer|pointer|dangling}

A row's style is what it is: local, argument, unmade (a local without a value where its
lifetime stands), spill, canary, return, padding, slot, field, count, element, note; a port
names a row by place (frame or block, offset, name), never by address, so that two machines
and two steps that draw the same thing draw the same rows."""

from . import lookup
from .words import step as words

OWNING = set(words.OWNING_HOLDS)
LIBRARY_FIELD = ("_M_", "__")
SMART = ("std::shared_ptr<", "std::weak_ptr<", "std::unique_ptr<")


def step_view(run, index):
    """The rows of step `index` of `run` (a lookup.Run), and what changed since the step
    before."""
    view = Drawing(run, index).view()
    if index > 0:
        view["changed"] = changes(Drawing(run, index - 1).view(), view)
    return view


def every_step(run):
    """The rows of every step, in order, each with what changed since the one before: one
    drawing per step, each compared with the last."""
    before = None
    for index in range(len(run.steps)):
        view = Drawing(run, index).view()
        if before is not None:
            view["changed"] = changes(before, view)
        yield view
        before = view


def changes(before, after):
    """The boxes and rows of `after` that `before` did not have, or had otherwise: a block
    made, a frame entered or returned, a value changed, a local made or gone."""
    seen = {box["id"]: box for box in before["stack"] + before["heap"]}
    rows = {row["port"]: signature(row) for box in before["stack"] + before["heap"]
            for row in box["rows"]}
    changed = []
    for box in after["stack"] + after["heap"]:
        if box["id"] not in seen or box["kind"] in ("returned", "released") or \
                box["title"] != seen[box["id"]]["title"]:
            changed.append(box["id"])
            continue
        changed += [row["port"] for row in box["rows"]
                    if rows.get(row["port"]) != signature(row)]
    return changed


def signature(row):
    return (row["name"], row["type"], row["value"], row["style"])


class Drawing:
    """The boxes of one step, built frame by frame and block by block; the arrows found on
    the way are resolved once every box they may land on is known."""

    def __init__(self, run, index):
        self.run = run
        self.index = index
        self.step = run.step(index)
        self.alive = set(self.step.get("blocks") or [])
        self.landing = {}      # box id -> [(start, end, depth, port, alive)]
        self.pending = []      # (from port, holder key, [hold], value)
        self.regions = {}      # frame id of a gone frame -> its box
        self.released = {}     # block id -> its box
        self.frame_boxes = {}  # index in step.frames -> box id

    # The step.

    def view(self):
        step, run = self.step, self.run
        stack = self.stack()
        heap = self.heap()
        for found in run.told_at(self.index):
            if found["kind"] in ("returned", "unwound"):
                self.region(found)
            elif found["kind"] == "released" and found.get("block") is not None:
                self.released_box(found["block"], found)
        arrows = [drawn for item in self.pending for drawn in self.arrows_of(*item)]
        heap += getattr(self, "extra_blocks", [])
        stack = sorted(stack + list(self.regions.values()), key=lambda box: -box["high"])
        # The blocks released at this step in the order they went, then those that a
        # pointer still leads into.
        order = [found["block"] for found in run.told_at(self.index)
                 if found["kind"] == "released"]
        heap += sorted(self.released.values(),
                       key=lambda box: (order.index(box["block"]) if box["block"] in order
                                        else len(order), box["block"]))
        for box in stack:
            box.pop("high")
        others = self.others()
        if others:
            heap.append(others)
        told = [words.event(run, found) for found in run.told_at(self.index)
                if found["kind"] != "ended"]
        end = []
        if self.index == run.last:
            end = [words.after_the_end(words.event(run, found))
                   for found in run.dated_by(self.index) if found["kind"] != "ended"]
            end.append(words.ended(run))
        return {"index": self.index, "heading": words.heading(run, step),
                "file": step.get("file"), "line": step.get("line"), "told": told, "end": end,
                "stack": stack, "heap": heap, "arrows": arrows, "changed": []}

    # The stack.

    def stack(self):
        """The frames, outermost first; a run of frames outside the program is one box."""
        boxes, outside = [], []
        frames = self.step["frames"]
        for number in range(len(frames) - 1, -1, -1):
            frame = frames[number]
            if frame["own"]:
                if outside:
                    boxes.append(self.outside(outside))
                    outside = []
                boxes.append(self.frame_box(number, frame))
            else:
                outside.append((number, frame))
        if outside:
            boxes.append(self.outside(outside))
        return boxes

    def outside(self, frames):
        box_id = f"outside{frames[0][1]['id']}"
        rows = []
        count = 0
        for number, frame in frames:
            self.frame_boxes[number] = box_id
            port = f"{box_id}.{frame['id']}"
            rows.append(row(port, "", words.size(frame["cfa"] - frame["sp"]),
                            words.outside_row(frame), "",
                            words.range_text(frame["sp"], frame["cfa"]), "note"))
            self.landing.setdefault(box_id, []).append((None, None, 0, port, True))
            count += frame_count(frame)
        return {"id": box_id, "kind": "outside", "title": words.outside_title(count),
                "note": [], "rows": rows, "high": max(f["cfa"] for _, f in frames)}

    def frame_box(self, number, frame):
        box_id = f"frame{frame['id']}"
        self.frame_boxes[number] = box_id
        rows = []
        cfa, sp = frame["cfa"], frame["sp"]
        in_frame = [local for local in frame.get("locals") or [] if in_range(local, sp, cfa)]
        elsewhere = [local for local in frame.get("locals") or [] if local not in in_frame]
        entries = []  # (offset, size, order, local or slot)
        covered = []
        for local in in_frame:
            entries.append((local["address"] - cfa, local.get("size") or 0, 0, local))
        slots = self.run.slots_of(frame)
        for offset, size_bytes, kind, names in slots:
            holding = [local for local in in_frame
                       if offset <= local["address"] - cfa < offset + max(size_bytes, 1)]
            if holding:
                covered.append((offset, offset + size_bytes))
                continue
            entries.append((offset, size_bytes, 1, (kind, names)))
        entries.append((-lookup.RETURN_ADDRESS_BYTES, lookup.RETURN_ADDRESS_BYTES, 1,
                        ("return", [])))
        for offset, size_bytes, _, _ in entries:
            covered.append((offset, offset + max(size_bytes, 0)))
        entries += [(low, high - low, 2, ("padding", [])) for low, high in
                    gaps(sorted(covered), sp - cfa, 0)]
        entries.sort(key=lambda entry: (-entry[0], entry[2]))
        for offset, size_bytes, _, what in entries:
            at = words.cfa_offset(offset)
            if isinstance(what, dict):
                rows += self.local_rows(box_id, frame, what, at, offset)
                continue
            kind, names = what
            name, meaning = words.slot_label(kind, names)
            if offset < sp - cfa:
                meaning = words.below_stack_pointer(meaning)
            style = {"spill": "spill", "protector": "canary", "return": "return",
                     "padding": "padding"}.get(kind, "slot")
            port = f"{box_id}.{offset}"
            rows.append(row(port, at, words.size(size_bytes), name, "", meaning, style))
            self.land(box_id, offset, offset + size_bytes, 0, port)
        for local in elsewhere:
            rows += self.local_rows(box_id, frame, local, "", None,
                                    where=words.place(local, self.step["frames"]))
        return {"id": box_id, "kind": "frame", "function": frame["function"],
                "title": words.frame_title(frame), "note": [words.frame_note(frame)],
                "rows": rows, "high": cfa}

    def local_rows(self, box_id, frame, local, at, offset, where=None):
        port = f"{box_id}.{local['name']}"
        style = "argument" if local.get("argument") else "local"
        value = local.get("value")
        # A local has a value only while its lifetime holds: not before it is made, nor while
        # its destructor runs, nor after.
        kept = local["state"] == "made" and value is not None
        size_text = words.size(local.get("size") or 0)
        if not kept:
            said = words.state(local) if local["state"] != "made" else \
                (where or words.state(local))
            if where and local["state"] not in ("made", "optimized out"):
                said = f"{said}; {where}"
            if offset is not None:
                self.land(box_id, offset, offset + (local.get("size") or 0), 0, port,
                          alive=False)
            return [row(port, at, size_text, local["name"], local["type"], said, "unmade")]
        holder = ("local", frame["id"], local["name"])
        rows = self.value_rows(box_id, port, holder, offset, cfa_at, local["name"], value, 0,
                               style, 0)
        first = rows[0]
        if where:
            first["value"] = f"{first['value']}; {where}" if first["value"] else where
        return rows

    # Values.

    def value_rows(self, box_id, port, holder, offset, at_of, name, value, depth, style,
                   within):
        """The row of one value and the rows of its fields; each pointer in it becomes an
        arrow from the row of the innermost field that holds it. `offset` is the row's place
        in its box (from the CFA, or into the block), `within` its place in the holder's
        value, where the holder's pointers are counted from."""
        children = [child for child in value.get("children") or []
                    if not child["name"].startswith(LIBRARY_FIELD)]
        internal = value.get("children") and not children
        holds = value.get("holds") or []
        if children:
            holds = [hold for hold in holds if not any(covers(child, hold["offset"])
                                                        for child in children)]
        at = at_of(offset) if offset is not None else ""
        the_row = row(port, at, words.size(value.get("size") or 0), name, value["type"],
                      self.one_line(value, holds, internal, holder, within), style, depth)
        if value.get("raw"):
            the_row["raw"] = [[f"+{field['offset']}", words.size(field["size"]),
                               field["name"], field["text"]] for field in value["raw"]]
        rows = [the_row]
        if offset is not None:
            self.land(box_id, offset, offset + (value.get("size") or 0), depth, port)
        if holds:
            self.pending.append((port, holder, holds, value, within))
        for child in children:
            child_offset = None if offset is None else offset + child["offset"]
            rows += self.value_rows(box_id, f"{port}.{child['name']}", holder, child_offset,
                                    at_of, child["name"], child["value"], depth + 1,
                                    "field", within + child["offset"])
        return rows

    def one_line(self, value, holds, internal, holder, within):
        """A value as a reader reads it, in one line."""
        type_name = value.get("type") or ""
        if holds:
            said = self.pointer_line(value, holds, holder, within)
            if said is not None:
                return said
        if words.is_string(type_name):
            text = words.text(value) or ""
            return f"{text} · {words.string_home(None)}" if type_name.startswith("std::") \
                else text
        if value.get("children") and not internal:
            return ""
        if internal:
            return ", ".join(leaf for leaf in leaves(value) if leaf)
        if type_name.startswith(SMART) and value.get("text") in (None, "null", "0x0"):
            return words.null()
        return words.text(value) or ""

    def pointer_line(self, value, holds, holder, within):
        """The words of a value whose pointers are its meaning: a smart pointer, a string's
        or a container's storage, a raw pointer. None for a value that says more itself."""
        type_name = value.get("type") or ""
        groups = group_holds(holds)
        if not groups:
            return None
        places = [self.place_of(group, holder, within) for group in groups]
        first = places[0]
        if words.is_string(type_name):
            home = f"block {first['block']}" if first["place"] == "block" and \
                not first["dangling"] else self.said(first) if first["dangling"] else None
            return f"{words.text(value) or ''} · {words.string_home(home)}"
        if type_name.startswith("std::vector<") and first["place"] == "block" and \
                not first["dangling"]:
            counted = vector_counts(value, self.run.contents(first["block"], self.index))
            if counted:
                return words.vector_line(*counted, first["block"])
        if any(hold["kind"] == "storage" for group in groups for hold in group):
            said = words.text(value) or type_name
            named = ", ".join(f"block {place['block']}" for place in places
                              if place["place"] == "block")
            return f"{said} · in {named}" if named else said
        return self.said(first)

    def place_of(self, group, holder, within):
        """Where a group of holds (the pointers of one value to one place) leads: a block alive,
        a block released, an own frame, the addresses a frame left, or nowhere drawn; and
        whether the pointer dangles there."""
        lands = landing_hold(group)
        kind = strongest(group)
        to = lands["to"]
        address = lands.get("address")
        found = {"kind": kind, "hold": lands, "dangling": False, "place": "outside",
                 "address": address, "offset": 0, "block": None}
        if to is None:
            found["place"] = "null" if not address else "outside"
            return found
        if to.get("block") is not None:
            block_id = to["block"]
            found.update(place="block", block=block_id, offset=to.get("offset") or 0)
            if to.get("released") or block_id not in self.alive:
                found.update(place="released", dangling=True)
            elif kind in ("raw", "reference") and self.stale_block(holder, lands, block_id,
                                                                    within):
                found.update(dangling=True, stale=True)
            return found
        if to.get("frame") is not None:
            frames = self.step["frames"]
            if not 0 <= to["frame"] < len(frames):
                return found
            found.update(place="frame", frame=to["frame"], offset=to.get("offset") or 0)
            if kind in ("raw", "reference") and self.stale_frame(holder, lands, to["frame"],
                                                                  within):
                found.update(dangling=True, stale=True)
            return found
        for number, frame in enumerate(self.step["frames"]):
            low, high = self.run.frame_extent(frame)
            if frame["own"] and address is not None and low <= address < high:
                found.update(place="frame", frame=number, offset=address - frame["cfa"])
                return found
        gone = self.run.region_at(address or 0, self.index)
        if gone is not None:
            found.update(place="region", gone=gone, dangling=True,
                         offset=address - gone["range"][1])
        return found

    def said(self, place):
        """A pointer's place in words."""
        kind = place["kind"]
        where = place["place"]
        if where == "null":
            return words.null()
        if where == "outside":
            return words.outside(place["address"])
        if where in ("block", "released"):
            block_id = place["block"]
            contents = self.run.contents(block_id, self.index) or \
                self.run.last_contents(block_id)
            if where == "released":
                if kind == "weak":
                    return words.expired(block_id, contents)
                block = self.run.blocks.get(block_id) or {}
                return words.pointer(kind, None, dangling=words.dangling_block(
                    block_id, contents, block.get("released_at_step")))
            if place.get("stale"):
                return words.pointer(kind, None, dangling=words.stale_block(block_id, contents))
            starts = {part["offset"] for part in (contents or {}).get("parts") or []}
            offset = place["offset"]
            where_to = words.target(place["hold"].get("type"), block_id=block_id,
                                    offset=0 if offset in starts else offset, contents=contents)
            extra = words.counts(contents) if kind in ("shared", "weak") else None
            return words.pointer(kind, where_to, extra)
        if where == "frame":
            frame = self.step["frames"][place["frame"]]
            if place.get("stale"):
                return words.pointer(kind, None, dangling=words.stale_frame(
                    frame["function"], place["offset"]))
            local = local_at(frame, place["offset"])
            return words.pointer(kind, words.target(
                None, local=local["name"] if local else None, frame=frame["function"],
                offset=place["offset"]))
        gone = place["gone"]
        return words.pointer(kind, None, dangling=words.dangling_frame(
            gone.get("function") or "?", place["offset"]))

    # Arrows.

    def arrows_of(self, port, holder, holds, value, within):
        """The arrows of one row: one to each place its pointers lead, from the row."""
        arrows = []
        for group in group_holds(holds):
            drawn = self.arrow_of(port, self.place_of(group, holder, within))
            if drawn:
                arrows.append(drawn)
        return arrows

    def arrow_of(self, port, place):
        kind = place["kind"]
        style = "dangling" if place["dangling"] else "owner" if kind in OWNING else \
            "observer" if kind == "weak" else "pointer"
        where = place["place"]
        if where == "released":
            box = self.released_box(place["block"], None)
            return {"from": port, "to": f"{box['id']}.top", "kind": style}
        if where == "block":
            self.want_block(place["block"])
            return {"from": port, "to": self.land_port(f"block{place['block']}", place["offset"]),
                    "kind": style}
        if where == "frame":
            box_id = self.frame_boxes.get(place["frame"])
            if box_id is None:
                return None
            return {"from": port, "to": self.land_port(box_id, place["offset"]), "kind": style}
        if where == "region":
            box = self.region(place["gone"])
            return {"from": port, "to": self.land_port(box["id"], place["offset"]),
                    "kind": style}
        return None

    def stale_block(self, holder, hold, block_id, within):
        """A raw pointer that held this address before the block was made there: it was
        left pointing into a block since released, whose address the new block reuses."""
        made = (self.run.blocks.get(block_id) or {}).get("made_at_step")
        if made is None or made >= self.index:
            return False
        return self.address_at(made, holder, hold["offset"] + within) == hold["address"]

    def stale_frame(self, holder, hold, frame_number, within):
        """A raw pointer that held this address before the frame there was entered."""
        frame = self.step["frames"][frame_number]
        first = (self.run.frames.get(frame["id"]) or {}).get("first_step")
        if not first or first >= self.index:
            return False
        return self.address_at(first - 1, holder, hold["offset"] + within) == hold["address"]

    def address_at(self, index, holder, offset):
        """The address the holder's pointer at `offset` held at step `index`, if it was made
        then."""
        if holder[0] == "local":
            _, frame_id, name = holder
            frame = next((f for f in self.run.steps[index]["frames"] if f["id"] == frame_id),
                         None)
            local = next((l for l in (frame or {}).get("locals") or [] if l["name"] == name),
                         None)
            if not local or local["state"] != "made" or not local.get("value"):
                return None
            value = local["value"]
        else:
            _, block_id, part_offset = holder
            contents = self.run.contents(block_id, index)
            part = next((p for p in (contents or {}).get("parts") or []
                         if p["offset"] == part_offset), None)
            if part is None:
                return None
            value = part["value"]
        hold = next((h for h in value.get("holds") or [] if h["offset"] == offset), None)
        return hold["address"] if hold else None

    def land(self, box_id, start, end, depth, port, alive=True):
        self.landing.setdefault(box_id, []).append((start, end, depth, port, alive))

    def land_port(self, box_id, offset):
        """The row an arrow lands on: the outermost row that starts at the offset, else the
        innermost that holds it, else the box itself."""
        places = [p for p in self.landing.get(box_id, []) if p[0] is not None]
        starting = [p for p in places if p[0] == offset]
        if starting:
            return min(starting, key=lambda p: (not p[4], p[2]))[3]
        holding = [p for p in places if p[0] <= offset < max(p[1], p[0] + 1)]
        if holding:
            return max(holding, key=lambda p: (p[4], p[2]))[3]
        return f"{box_id}.top"

    # Regions of frames gone.

    def region(self, gone):
        """The box of a frame that returned or was unwound: its range, free, named by what
        reuses it, with the slots of its layout where its locals were."""
        key = gone["frame"]
        if key in self.regions:
            return self.regions[key]
        low, high = self.run.region_extent(gone)
        box_id = f"returned{key}"
        rows = []
        function = self.run.by_name.get(gone.get("function")) or {}
        slots = sorted((slot["offset"] - lookup.RETURN_ADDRESS_BYTES, slot["size"], slot["kind"],
                        [v["name"] for v in slot.get("variables") or []])
                       for slot in (function.get("frame") or {}).get("slots") or [])
        for offset, size_bytes, kind, names in reversed(slots):
            port = f"{box_id}.{offset}"
            name, meaning = words.slot_label(kind, ())
            said = words.was(names) if names else meaning
            rows.append(row(port, words.cfa_offset(offset), words.size(size_bytes), name, "",
                            said, "note"))
            self.land(box_id, offset, offset + size_bytes, 0, port)
        box = {"id": box_id, "kind": "returned", "function": gone.get("function"),
               "title": words.region_title(gone), "note": [words.region_note(gone, low, high)],
               "rows": rows, "high": high}
        self.regions[key] = box
        return box

    # The heap.

    def heap(self):
        self.heap_boxes = {}
        boxes = []
        for block_id in sorted(self.alive):
            block = self.run.blocks.get(block_id)
            if block is not None and block.get("own"):
                boxes.append(self.block_box(block))
        return boxes

    def want_block(self, block_id):
        """A block of the library's that the program points into is drawn as its own."""
        if f"block{block_id}" in self.landing or block_id in self.heap_boxes:
            return
        block = self.run.blocks.get(block_id)
        if block is not None:
            self.extra_blocks = getattr(self, "extra_blocks", [])
            self.extra_blocks.append(self.block_box(block))

    def block_box(self, block):
        block_id = block["id"]
        box_id = f"block{block_id}"
        contents = self.run.contents(block_id, self.index)
        owners = [self.holder_name(owner) for owner in self.step.get("owners") or []
                  if owner["block"] == block_id]
        observers = [self.holder_name(owner) for owner in self.step.get("observers") or []
                     if owner["block"] == block_id]
        note = [words.block_summary(contents), words.made_by(block),
                words.holders_line(owners, observers), words.why(self.run, block)]
        rows = []
        for part in (contents or {}).get("parts") or []:
            value = part["value"]
            label = part.get("label") or ""
            style = "count" if label in ("use count", "weak count") else \
                "element" if label else "field"
            port = f"{box_id}.{part['offset']}" + (f".{label}" if label else "")
            drawn = self.value_rows(box_id, port, ("block", block_id, part["offset"]),
                                    part["offset"], block_at, label or value["type"], value, 0,
                                    style, 0)
            if not label or style == "count":
                # A record's own row names its type once, as the row's name; a count is a
                # count.
                drawn[0]["type"] = ""
            rows += drawn
        self.heap_boxes[block_id] = box_id
        self.land(box_id, None, None, 0, f"{box_id}.top")
        return {"id": box_id, "kind": "block", "block": block_id,
                "title": words.block_title(block), "note": note, "rows": rows}

    def holder_name(self, owner):
        origin = owner.get("from") or {}
        if origin.get("frame") is not None:
            frames = self.step["frames"]
            frame = frames[origin["frame"]] if 0 <= origin["frame"] < len(frames) else {}
            return words.holder(self.run, {"local": origin.get("local"),
                                           "function": frame.get("function")}, self.index)
        return words.holder(self.run, {"block": origin.get("block"),
                                       "offset": origin.get("offset")}, self.index)

    def released_box(self, block_id, found):
        """A block released at this step, with its cause; or one a pointer still leads into."""
        if block_id in self.released:
            box = self.released[block_id]
            if found is not None and not box["note"]:
                box["note"] = [words.released(self.run, found)]
            return box
        block = self.run.blocks.get(block_id) or {"size": 0}
        contents = self.run.last_contents(block_id)
        box_id = f"released{block_id}"
        note = [words.released(self.run, found)] if found is not None else []
        if found is None:
            cause = next((e for e in self.run.events if e["kind"] == "released"
                          and e.get("block") == block_id and e["step"] < self.index), None)
            note = [words.released(self.run, cause)] if cause else []
        box = {"id": box_id, "kind": "released", "block": block_id,
               "title": words.released_title(block_id, contents, block.get("size") or 0),
               "note": note, "rows": []}
        self.released[block_id] = box
        return box

    def others(self):
        """The blocks alive that are not the program's and that nothing drawn leads to, in
        one box."""
        drawn = set(self.heap_boxes)
        rest = [self.run.blocks[b] for b in sorted(self.alive)
                if b in self.run.blocks and b not in drawn]
        if not rest:
            return None
        rows = [row(f"others.{block['id']}", "", "", words.other_block(block), "", "", "note")
                for block in rest]
        return {"id": "others", "kind": "others", "title": words.others_title(len(rest)),
                "note": [], "rows": rows}


def row(port, at, size_text, name, type_name, value, style, depth=0):
    return {"port": port, "at": at, "size": size_text, "name": name, "type": type_name,
            "value": value, "style": style, "depth": depth}


def cfa_at(offset):
    return words.cfa_offset(offset)


def block_at(offset):
    return f"+{offset}"


def frame_count(frame):
    """How many frames one frame of the model stands for (a run of library frames is one)."""
    summary = frame.get("summary") or ""
    head = summary.split(" ", 1)[0]
    return int(head) if summary and head.isdigit() else 1


def in_range(local, sp, cfa):
    address = local.get("address")
    return local.get("location") == "frame" and address is not None and sp <= address < cfa


def gaps(covered, low, high):
    """The parts of [low, high) that no (start, end) of `covered` holds."""
    found, at = [], low
    for start, end in covered:
        if start > at:
            found.append((at, min(start, high)))
        at = max(at, end)
    if at < high:
        found.append((at, high))
    return [(start, end) for start, end in found if end > start]


def covers(child, offset):
    return child["offset"] <= offset < child["offset"] + max(child["value"].get("size") or 1, 1)


def leaves(value):
    if value.get("children"):
        for child in value["children"]:
            yield from leaves(child["value"])
    elif value.get("text") is not None:
        yield words.text(value)


def target_key(hold):
    to = hold.get("to")
    if to is None:
        return ("none", hold.get("address"))
    if to.get("block") is not None:
        return ("block", to["block"])
    if to.get("frame") is not None:
        return ("frame", to["frame"])
    return ("address", hold.get("address"))


def group_holds(holds):
    """The pointers of one value grouped by where they lead: a shared_ptr's two pointers,
    to its record and to the control block around it, are one arrow. A container's pointers
    past its start (a vector's end, its capacity's end) are no arrow of their own."""
    groups, order = {}, []
    for hold in holds:
        to = hold.get("to")
        if hold["kind"] == "storage" and (to is None or (to.get("offset") or 0) != 0):
            continue
        if to is None and not hold.get("address"):
            continue
        key = target_key(hold)
        if key not in groups:
            groups[key] = []
            order.append(key)
        groups[key].append(hold)
    return [groups[key] for key in order]


def landing_hold(group):
    """The pointer an arrow follows: a smart pointer's pointer to its record, not the one to
    the control block around it."""
    return next((hold for hold in group if hold["kind"] in ("raw", "reference")), group[0]) \
        if any(hold["kind"] in ("shared", "weak") for hold in group) else group[0]


STRENGTH = ["shared", "unique", "storage", "closure", "record", "weak", "reference", "raw"]


def strongest(group):
    return min((hold["kind"] for hold in group),
               key=lambda kind: STRENGTH.index(kind) if kind in STRENGTH else len(STRENGTH))


def vector_counts(value, contents):
    """(length, capacity) of a vector, from its three pointers and its elements' size."""
    pointers = sorted(value.get("holds") or [], key=lambda hold: hold["offset"])
    if len(pointers) < 3 or not contents or not contents.get("parts"):
        return None
    element = contents["parts"][0]["value"].get("size") or 0
    if element <= 0:
        return None
    start, finish, end = (hold["address"] for hold in pointers[:3])
    return (finish - start) // element, (end - start) // element


def local_at(frame, offset):
    """The local of an own frame at `offset` from its CFA."""
    for local in frame.get("locals") or []:
        address = local.get("address")
        if address is not None and local["state"] != "optimized out" and \
                address <= frame["cfa"] + offset < address + max(local.get("size") or 1, 1):
            return local
    return None
