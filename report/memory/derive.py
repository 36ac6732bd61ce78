"""What happened in a run, in order, as typed events derived from its steps: a block made, a
frame returned or unwound (and which frame uses its addresses next), an owner gained or lost,
an observer gained or lost, an exception thrown and caught, a block released and why, another
thread started, the run's end. And each block's reason to be on the heap. Events hold facts
only; views/words/ tells them.

Each event is dated by the step whose line caused it: what it did is there to see at the next
step. Everything here runs in time linear in the steps, their frames and their owners."""

import bisect

THROWN_FRAMES_GO = "unwound"


def derive(run):
    """`run` with run["events"] and each block's "why" filled in."""
    steps, blocks = run["steps"], run["blocks"]
    frames = {frame["id"]: frame for frame in run.get("frames") or []}
    made_at, released_at = {}, {}
    for block in blocks:
        if block["made_at_step"] is not None:
            made_at.setdefault(block["made_at_step"], []).append(block)
        if block["released_at_step"] is not None:
            released_at.setdefault(block["released_at_step"], []).append(block)
    events, pending_throw, last_lost, last_observer_lost = [], None, {}, {}
    threads = set(run.get("threads") or [])
    for index, step in enumerate(steps):
        following = steps[index + 1] if index + 1 < len(steps) else None
        if index in threads:
            events.append(event(index, "thread"))
        if step["kind"] == "throw":
            pending_throw = {"exception": step.get("exception"), "function": step["function"],
                             "line": step["line"], "at_step": index}
            events.append(event(index, "thrown", **pending_throw))
        for block in made_at.get(index, []):
            made_by = block["made_by"] or {}
            events.append(event(index, "made", block=block["id"], function=made_by.get("function"),
                                line=made_by.get("line")))
        changes = owner_changes(step, following, blocks)
        events += changes
        for change in changes:
            if change["kind"] == "owner-lost" and change["count"] == 0:
                last_lost[change["block"]] = (change, step, following)
            elif change["kind"] == "observer-lost" and change["count"] == 0:
                last_observer_lost[change["block"]] = (change, step, following)
        gone = frames_gone(step, following)
        for frame in gone:
            kept = frames.get(frame["id"]) or {}
            how = THROWN_FRAMES_GO if pending_throw else "returned"
            events.append(event(index, how, frame=frame["id"], function=frame["function"],
                                range=[kept.get("low", frame["sp"]), frame["cfa"]],
                                locals=[local["name"] for local in frame["locals"]
                                        if local["location"] == "frame"],
                                exception=(pending_throw or {}).get("exception"),
                                thrown_at=pending_throw))
        for block in ordered_releases(released_at.get(index, []), step):
            events.append(event(index, "released", block=block["id"],
                                cause=cause(block, step, last_to_go(
                                    last_lost.get(block["id"]),
                                    last_observer_lost.get(block["id"])),
                                            pending_throw, blocks)))
        if following is not None and following["kind"] == "caught" and pending_throw:
            events.append(event(index, "caught", exception=pending_throw["exception"],
                                function=following["function"], line=following["line"]))
            pending_throw = None
    reuse(events, steps, frames)
    ended = run.get("ended") or {}
    if steps:
        events.append(event(len(steps) - 1, "ended", how=ended.get("how"),
                            status=ended.get("status"), signal=ended.get("signal"),
                            function=ended.get("function"), line=ended.get("line"),
                            error=ended.get("error"),
                            exception=(pending_throw or {}).get("exception")))
    run["events"] = events
    gone_by_function = {}
    for found in events:
        if found["kind"] in ("returned", THROWN_FRAMES_GO):
            gone_by_function.setdefault(found["function"], []).append(found)
    throws = [index for index, step in enumerate(steps) if step["kind"] == "throw"]
    for block in blocks:
        block["why"] = why(block, steps, gone_by_function, throws)
    return run


def event(step, kind, **facts):
    return dict({"step": step, "kind": kind}, **facts)


def holder_key(owner, step):
    """One holder, wherever it is seen: the place of the owning pointer, so that one pointer
    seen under two names (a result built in its caller's slot) is one holder; a local kept in
    a register is its call's."""
    origin = owner["from"]
    if origin.get("address") is not None:
        return ("at", origin["address"], owner["kind"] == "storage" and origin["local"])
    frame = step["frames"][origin["frame"]]
    return ("local", frame["id"], origin["local"], origin["offset"])


def holder_of(owner, step):
    """The holder as the events keep it: {"local", "function", "frame"} or {"block", "offset"}."""
    origin = owner["from"]
    if origin["block"] is not None:
        return {"block": origin["block"], "offset": origin["offset"], "kind": owner["kind"]}
    frame = step["frames"][origin["frame"]]
    return {"local": origin["local"], "function": frame["function"], "frame": frame["id"],
            "kind": owner["kind"]}


def counted(step, key_of, field):
    found = {}
    for owner in step[field]:
        found[(key_of(owner, step), owner["block"])] = owner
    return found


def owner_changes(step, following, blocks):
    """The owners and observers that `following` has and `step` had not, and the other way,
    each with the count of them the block has after; a holder gained where another of the same
    block is lost at once took its hold over (a move), which is said of the one gained."""
    found = []
    for field, gained, lost in (("owners", "owner-gained", "owner-lost"),
                                ("observers", "observer-gained", "observer-lost")):
        before = counted(step, holder_key, field)
        after = counted(following, holder_key, field) if following is not None else {}
        counts = {}
        for _, block_id in after:
            counts[block_id] = counts.get(block_id, 0) + 1
        went = {}
        # Locals go before what the blocks they let go of held.
        for key in sorted((key for key in before if key not in after),
                          key=lambda key: key[0][0] == "block"):
            owner = before[key]
            went.setdefault(owner["block"], []).append(holder_of(owner, step))
        for key, owner in after.items():
            if key not in before:
                taken = (went.get(owner["block"]) or [None])[0]
                found.append(event(step["index"], gained, block=owner["block"],
                                   holder=holder_of(owner, following),
                                   count=counts.get(owner["block"], 0), moved_from=taken))
        for block_id, holders in went.items():
            for holder in holders:
                found.append(event(step["index"], lost, block=block_id, holder=holder,
                                   count=counts.get(block_id, 0)))
    return found


def frames_gone(step, following):
    """The program's own frames of `step` that `following` no longer has."""
    if following is None:
        return []
    still = {frame["id"] for frame in following["frames"]}
    return [frame for frame in step["frames"] if frame["own"] and not frame["inlined"]
            and frame["id"] not in still]


def ordered_releases(going, step):
    """The blocks released on the way to the next step, in the order the log has them."""
    return sorted(going, key=lambda block: block["released_seq"])


def last_to_go(owner_lost, observer_lost):
    """Of a shared block's last owner and last observer going, the later: a std::weak_ptr
    keeps the control block, and so the block, until it goes too. Gone at one step, the owner
    is said: the last owner to go frees the block once no observer is left."""
    if observer_lost is None:
        return owner_lost
    if owner_lost is None or observer_lost[1]["index"] > owner_lost[1]["index"]:
        return observer_lost
    return owner_lost


def cause(block, step, lost, thrown, blocks):
    """Why the block was released: its last owner or observer went (`lost`: that event, with
    the step it is dated by and the one after), and how it went; or no owner held it."""
    by = block.get("released_by") or {}
    found = {"function": by.get("function"), "line": by.get("line")}
    if lost is None:
        return dict(found, kind="deleted")
    change, before, after = lost
    holder = change["holder"]
    found["holder"] = holder
    if change["kind"] == "observer-lost":
        found["observer"] = True
    if "block" in holder:
        # The record that held it is destroyed with its block (released now or before).
        went = blocks[holder["block"] - 1]["released_at_step"]
        found["kind"] = "holder released" if after is None or went is not None and \
            went <= step["index"] else "holder changed"
        return found
    frame = next((f for f in (after or {}).get("frames", []) if f["id"] == holder["frame"]),
                 None)
    local = next((l for l in frame["locals"] if l["name"] == holder["local"]), None) \
        if frame else None
    if frame is None:
        found["kind"] = THROWN_FRAMES_GO if thrown else "returned"
    elif local is not None and local["state"] == "made":
        found["kind"] = "reassigned"
    else:
        found["kind"] = "scope end"
    found["function"] = holder["function"]
    found["line"] = next((f["line"] for f in before["frames"] if f["id"] == holder["frame"]),
                         before["line"])
    return found


def reuse(events, steps, frames):
    """For each frame that returned or was unwound, the first frame made later whose extent
    overlaps its range: whichever function, the same one called again included."""
    waiting, by_step = [], {}
    for found in events:
        if found["kind"] in ("returned", THROWN_FRAMES_GO):
            found["reused_by"] = None
            by_step.setdefault(found["step"], []).append(found)
    for index, step in enumerate(steps):
        for found in list(waiting):
            low, high = found["range"]
            user = next((frame for frame in step["frames"] if frame["id"] != found["frame"]
                         and frame["sp"] < high and low < frame["cfa"]
                         and frames.get(frame["id"], {}).get("first_step", 0) > found["step"]),
                        None)
            if user is not None:
                found["reused_by"] = {"function": user["function"], "frame": user["id"],
                                      "step": index}
                waiting.remove(found)
        waiting += by_step.get(index, [])


def why(block, steps, gone_by_function, throws):
    """Why the block is on the heap, in facts: what kind of block it is, and, for a record that
    outlived the function that made it, the chain of owners that held it after that function
    returned."""
    contents = block.get("contents") or {}
    kind = contents.get("as")
    if kind in ("elements", "characters", "closure"):
        reason = {"elements": "container", "characters": "string", "closure": "function"}[kind]
        return {"because": reason, "type": contents.get("summary")}
    made_by = block.get("made_by") or {}
    maker = made_by.get("function")
    thrown = thrown_in(block, steps, throws)
    if thrown is not None:
        throw, part = thrown
        return {"because": "exception", "type": throw["exception"], "part": part,
                "function": maker, "line": made_by.get("line"), "thrown_at": throw["index"]}
    gone = next((e for e in gone_by_function.get(maker, [])
                 if block["made_at_step"] is not None and e["step"] >= block["made_at_step"]),
                None)
    released = block["released_at_step"]
    if gone is None or released is not None and released <= gone["step"]:
        return {"because": "asked", "function": maker, "line": made_by.get("line"),
                "allocator": block["allocator"]}
    after = steps[gone["step"] + 1] if gone["step"] + 1 < len(steps) else None
    chain = []
    if after is not None:
        chain = held_by(block["id"], after, set())
    later = []
    known = {holder_key(owner, after) for owner in (after or {}).get("owners", [])
             if owner["block"] == block["id"]} if after else set()
    end = released if released is not None else len(steps) - 1
    for index in range(gone["step"] + 2, end + 1):
        for owner in steps[index]["owners"]:
            key = holder_key(owner, steps[index])
            if owner["block"] == block["id"] and key not in known:
                known.add(key)
                later.append(dict(holder_of(owner, steps[index]),
                                  after=steps[index - 1]["function"]))
    return {"because": "escaped", "function": maker, "line": made_by.get("line"),
            "returned_at": gone["step"], "held_by": chain, "then": later}


# The C++ runtime's call that takes the block a throw keeps its exception object in.
ALLOCATE_EXCEPTION = "__cxa_allocate_exception"


def thrown_in(block, steps, throws):
    """(the throw step, "object" or "part") when the block is the exception's, else None: the
    block the C++ runtime asked for as a throw began ("object"), or one the thrown type's own
    constructor asked for on the throw's line and that outlives the throw ("part", a message's
    characters), each kept until the handler that caught the exception is done. `throws`: the
    indices of the run's throw steps, in order."""
    stack = [place.get("function") if isinstance(place, dict) else None
             for place in block.get("stack") or []]
    made = block["made_at_step"]
    if not stack or made is None:
        return None
    at = bisect.bisect_left(throws, made)
    throw = steps[throws[at]] if at < len(throws) else None
    if throw is None or not throw.get("exception"):
        return None
    if stack[0] == ALLOCATE_EXCEPTION:
        return throw, "object"
    thrown = throw["exception"]
    made_by = block.get("made_by") or {}
    released = block["released_at_step"]
    if f"{thrown}::{thrown.rsplit('::', 1)[-1]}" in stack and \
            (made_by.get("function"), made_by.get("line")) == (throw["function"], throw["line"]) \
            and (released is None or released > throw["index"]):
        return throw, "part"
    return None


def held_by(block_id, step, seen):
    """Who holds the block at `step`, and for a holder that is a block, who holds that."""
    seen = seen | {block_id}
    chain = []
    for owner in step["owners"]:
        if owner["block"] != block_id:
            continue
        link = holder_of(owner, step)
        inner = owner["from"]["block"]
        if inner is not None and inner not in seen:
            link["held_by"] = held_by(inner, step, seen)
        chain.append(link)
    return chain
