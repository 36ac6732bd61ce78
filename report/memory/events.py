"""What happened in a run, in order, each in one sentence: a block made, a frame gone (and who
uses its addresses next), an owner gained or lost, a block released. And each block's why: the
chain of references that still held it once the function that made it had returned.

Each event is dated by the step whose line did it, as a block's made_at_step is: its effect is
seen in the step after."""


def derive(run):
    """`run` with run["events"] and each block's "why" filled in."""
    steps = run["steps"]
    blocks = {block["id"]: block for block in run["blocks"]}
    events = []
    # A frame grows and shrinks as its function runs: its extent is the deepest it reached
    # in this call (another call may later have a frame at the same place).
    lowest = {}
    for index, step in enumerate(steps):
        present = {frame_key(frame): frame["sp"] for frame in step["frames"]}
        lowest = {key: min(sp, lowest.get(key, sp)) for key, sp in present.items()}
        following = steps[index + 1] if index + 1 < len(steps) else None
        events += made(step, blocks)
        changes = owner_changes(step, following, blocks, run.get("truncated"))
        events += changes
        events += released(step, blocks, changes)
        if following is not None:
            events += returned(step, following, steps[index + 1:], lowest)
    run["events"] = events
    for block in run["blocks"]:
        block["why"] = why(block, steps, events, blocks)
    return run


# --- naming what the sentences speak of

def frame_key(frame):
    return frame["function"], frame["cfa"]


def local_named(frame, name):
    return next((local for local in frame["locals"] if local["name"] == name), None)


def pointer_address(owner, step, blocks):
    """Where the owning pointer itself lies, so that one pointer seen under two names (a result
    built in its caller's slot) is one owner."""
    origin = owner["from"]
    if origin["block"] is not None:
        return blocks[origin["block"]]["address"] + origin["offset"]
    local = local_named(step["frames"][origin["frame"]], origin["local"])
    if local and local["address"] is not None:
        return local["address"] + origin["offset"]
    return ("register", frame_key(step["frames"][origin["frame"]]), origin["local"])


def holder_name(owner, step, blocks):
    origin = owner["from"]
    if origin["block"] is not None:
        holder = blocks[origin["block"]]
        contents = holder.get("contents") or {}
        part = next((p for p in contents.get("parts", [])
                     if p["offset"] <= origin["offset"] < p["offset"] + p["size"]), None)
        field = part["name"].split(".")[0] if part and part["name"] else f"+{origin['offset']}"
        kind = contents.get("type") or f"block {holder['id']}"
        return f"the {kind}'s {field} field"
    frame = step["frames"][origin["frame"]]
    return f"{frame['function']}'s {origin['local']}"


def block_name(block):
    contents = block.get("contents")
    return f"block {block['id']} ({contents['type']})" if contents else f"block {block['id']}"


def keyed_owners(step, blocks):
    if step is None:
        return {}
    return {pointer_address(owner, step, blocks): owner for owner in step["owners"]}


def count_of(owners, block_id):
    return sum(1 for owner in owners.values() if owner["block"] == block_id)


def event(step, kind, text, block=None, function=None, count=None, span=None, reused_by=None):
    return {"step": step["index"], "kind": kind, "block": block, "function": function,
            "count": count, "range": span, "reused_by": reused_by, "text": text}


# --- the events of one step

def made(step, blocks):
    found = []
    for block in blocks.values():
        if block["made_at_step"] != step["index"]:
            continue
        where = block["made_by"]
        contents = block.get("contents")
        holds = f": {contents['summary']}" if contents else ""
        maker = f"{where['function']} made" if block["own"] else \
            f"the C library, called by {where['function']}, made"
        found.append(event(step, "made", f"{maker} {block_name(block)} at line {where['line']}, "
                           f"{block['size']} bytes from {block['allocator']}{holds}.",
                           block=block["id"], function=where["function"]))
    return found


def owner_changes(step, following, blocks, truncated):
    before = keyed_owners(step, blocks)
    if following is None:
        if truncated:
            return []
        # The run ended here: what this step's line released took its owners with it.
        gone = {block_id for block_id, block in blocks.items()
                if block["released_at_step"] == step["index"]}
        after = {key: owner for key, owner in before.items()
                 if owner["block"] not in gone and owner["from"]["block"] not in gone}
    else:
        after = keyed_owners(following, blocks)
    counts = {block_id: count_of(before, block_id) for block_id in blocks}
    found = []
    for key, owner in after.items():
        if key in before and before[key]["block"] == owner["block"]:
            continue
        counts[owner["block"]] = counts.get(owner["block"], 0) + 1
        holder = holder_name(owner, following, blocks)
        found.append(event(step, "owner-gained",
                           f"{holder} now holds {block_name(blocks[owner['block']])} "
                           f"({owner['kind']}); owners: {counts[owner['block']]}.",
                           block=owner["block"], function=step["function"],
                           count=counts[owner["block"]]))
    lost = [owner for key, owner in before.items()
            if key not in after or after[key]["block"] != owner["block"]]
    # Locals go before what the blocks they free held; a frame's locals go last made, first.
    from_locals = [owner for owner in lost if owner["from"]["block"] is None]
    from_blocks = [owner for owner in lost if owner["from"]["block"] is not None]
    from_locals.sort(key=lambda owner: owner["from"]["frame"])
    ordered = []
    for frame_index in sorted({owner["from"]["frame"] for owner in from_locals}):
        ordered += reversed([o for o in from_locals if o["from"]["frame"] == frame_index])
    for owner in ordered + from_blocks:
        counts[owner["block"]] -= 1
        holder = holder_name(owner, step, blocks)
        found.append(event(step, "owner-lost",
                           f"{holder} no longer holds {block_name(blocks[owner['block']])}; "
                           f"owners: {counts[owner['block']]}.", block=owner["block"],
                           function=step["function"], count=counts[owner["block"]]))
    return found


def released(step, blocks, changes):
    going = [block for block in blocks.values() if block["released_at_step"] == step["index"]]
    owned_by = {owner["block"]: owner["from"]["block"] for owner in step["owners"]}
    # A block that another block going now held goes first: the holder's record is destroyed,
    # and with it its hold, before the holder's own storage is given back.
    going.sort(key=lambda block: (owned_by.get(block["id"]) is None, block["id"]))
    found = []
    for block in going:
        by = block["released_by"] or {}
        last = [change["text"].split(" no longer holds ")[0] for change in changes
                if change["kind"] == "owner-lost" and change["block"] == block["id"]]
        because = f", because its last owner, {last[-1]}, let it go" if last else ""
        found.append(event(step, "released",
                           f"{block_name(block)} was released at line {by.get('line')} of "
                           f"{by.get('function')}{because}.", block=block["id"],
                           function=by.get("function"), count=0))
    return found


def returned(step, following, later, lowest):
    """The own frames of `step` that `following` no longer has, with the frame that next uses
    their addresses."""
    still = {frame_key(frame) for frame in following["frames"]}
    found = []
    for frame in step["frames"]:
        if not frame["own"] or frame.get("inlined") or frame_key(frame) in still:
            continue
        low, high = lowest[frame_key(frame)], frame["cfa"]
        reused_by = None
        for other_step in later:
            other = next((f for f in other_step["frames"]
                          if f["sp"] < high and low < f["cfa"] and frame_key(f) not in
                          {frame_key(g) for g in step["frames"]}), None)
            if other:
                reused_by = other["function"]
                break
        slots = ", ".join(local["name"] for local in frame["locals"]
                          if local["location"] == "frame") or "no slot of a local"
        next_user = f"; {reused_by} uses those addresses next" if reused_by else \
            "; no later frame uses those addresses"
        found.append(event(step, "returned",
                           f"{frame['function']} returned: its frame [{low:#x}, {high:#x}) "
                           f"with {slots} is gone{next_user}.", function=frame["function"],
                           span=[low, high], reused_by=reused_by))
    return found


# --- why a block outlived the function that made it

def why(block, steps, events, blocks):
    maker = block["made_by"]["function"]
    gone = next((e for e in events if e["kind"] == "returned" and e["function"] == maker
                 and e["step"] >= block["made_at_step"]), None)
    released_at = block["released_at_step"]
    if gone is None or (released_at is not None and released_at <= gone["step"]):
        return None
    after = steps[gone["step"] + 1]
    chain = [f"made in {maker} at line {block['made_by']['line']}"]
    chain += holders(block["id"], after, blocks, set())
    # Who took hold of it later: a copy that another function handed over. A raw pointer (a
    # method's `this`) only visits.
    known = set(keyed_owners(after, blocks))
    last = released_at if released_at is not None else len(steps) - 1
    for index in range(gone["step"] + 2, last + 1):
        for key, owner in keyed_owners(steps[index], blocks).items():
            if owner["block"] != block["id"] or key in known or owner["kind"] == "raw":
                continue
            known.add(key)
            holder = holder_name(owner, steps[index], blocks)
            doer = steps[index - 1]["function"]
            chain.append(f"{doer}'s result copied into {holder}"
                         if not holder.startswith(f"{doer}'s") else f"copied into {holder}")
    return chain


def holders(block_id, step, blocks, seen):
    """Who holds the block at `step`, and, for a holder that is itself a block, who holds that."""
    seen = seen | {block_id}
    chain = []
    for owner in step["owners"]:
        if owner["block"] != block_id:
            continue
        name = holder_name(owner, step, blocks)
        chain.append(f"held by {name}")
        inner = owner["from"]["block"]
        if inner is not None and inner not in seen:
            for link in holders(inner, step, blocks, seen):
                kept = (blocks[inner].get("contents") or {}).get("type", f"block {inner}")
                chain.append(link.replace("held by", f"the {kept} held by", 1))
    return chain
