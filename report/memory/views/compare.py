"""What changed between two models of a program (the shipped model and an edit of it, two
saves of a watched program, inlining off and on), one line a change, each in the words of
words/changes.py: the run's output and end; the heap's blocks (a record that moved into another
block, blocks that stayed and why, a block no line asks for any more, a new one and its
reason); functions gained, lost or folded, frames grown or shrunk by their slots, on Linux and
on Windows; calls folded or kept again.

Addresses and the values the stack and the blocks happened to hold are not compared: they
differ from run to run while the program stays the same. Nor are the lines where a function or
a block is made: an edit above them moves them and changes nothing of the memory.

    render(before, after, title) -> (text, differ)

`differ` is True when anything changed; blocks that stayed are told beside the changes, and are
none."""

from . import lookup
from .words import changes as words
from .words import step as step_words

VARIABLE_KINDS = ("variable", "fixed", "variable-sized")
COUNTED_KINDS = ("spill", "protector")
FOLDED = ("inlined", "removed")
RETURN_ADDRESS_BYTES = 8


def render(before, after, title):
    found = differences(before, after)
    if not any(change["counts"] for change in found):
        return words.nothing(title) + "\n", False
    lines = [words.heading(title)] + [f"  {words.sentence(change)}" for change in found]
    return "\n".join(lines) + "\n", True


def differences(before, after):
    """Every change, each a record of facts with its `kind` and whether it `counts` as one."""
    found = run_changes(before.get("run"), after.get("run"))
    found += block_changes(before, after)
    found += function_changes(before, after)
    found += call_changes(before["functions"], after["functions"])
    return found


def change(kind, counts=True, **facts):
    return dict(facts, kind=kind, counts=counts)


# --- the run -------------------------------------------------------------------------------

def run_changes(was, now):
    if not was or not now:
        return [change("run recorded", now=bool(now))] if bool(was) != bool(now) else []
    found = []
    how_was, how_now = (was.get("ended") or {}).get("how"), (now.get("ended") or {}).get("how")
    if how_was != how_now:
        found.append(change("ended", was=how_was, now=how_now))
    if was.get("exit_status") != now.get("exit_status"):
        found.append(change("exit status", was=was.get("exit_status"),
                            now=now.get("exit_status")))
    if was.get("stdout") != now.get("stdout"):
        found.append(change("output", was=was.get("stdout"), now=now.get("stdout")))
    return found


# --- the blocks ----------------------------------------------------------------------------

def own_blocks(model):
    run = model.get("run") or {}
    return [facts_of(block) for block in run.get("blocks") or []
            if block.get("own") and not block.get("before_main")]


def facts_of(block):
    """What is compared of a block, and what its sentences name it by."""
    made = block.get("made_by") or {}
    contents = block.get("contents") or {}
    record = record_part(contents)
    layout = []
    if record is not None and contents.get("as") == "control":
        layout = [(record["offset"], "control block"), (record["value"]["size"],
                                                        record["value"]["type"])]
    elif record is not None:
        layout = [(record["value"]["size"], record["value"]["type"])]
    why = block.get("why") or {}
    return {"block": block, "maker": made.get("function") or "?", "file": made.get("file"),
            "line": made.get("line"), "size": block["size"], "contents": contents,
            "as": contents.get("as"), "record": record["value"]["type"] if record else None,
            "control": contents.get("as") == "control", "layout": layout,
            "because": why.get("because"), "outlives": why.get("because") == "escaped"}


def record_part(contents):
    """The part of a block that is the record it was made for (a control block's or a record
    block's), or None."""
    if contents.get("as") not in ("control", "record"):
        return None
    for part in contents.get("parts") or []:
        value = part.get("value") or {}
        if value.get("type") == contents.get("type") and value.get("size"):
            return part
    return None


def identity(block):
    """What says two blocks of two models are the same one: who made it, and for what."""
    return block["maker"], block["as"], (block["contents"] or {}).get("type")


def shape(block):
    return block["size"], (block["contents"] or {}).get("summary")


def paired(old, new):
    """[(before, after)] of the same identity, in the order made; None where one side has
    none. A block whose contents one run did not read (optimised code keeps the pointer to it
    where gdb cannot follow it) is the one of the same maker and size on the other side."""
    pairs, waiting = [], {}
    for block in new:
        waiting.setdefault(identity(block), []).append(block)
    for block in old:
        matches = waiting.get(identity(block)) or []
        pairs.append((block, matches.pop(0) if matches else None))
    unread = [block for blocks in waiting.values() for block in blocks]
    # The one made at the same line first: an edit above it moves the line of every block.
    for same in (lambda one, other: one["line"] == other["line"], lambda one, other: True):
        for index, (was, now) in enumerate(pairs):
            if now is not None:
                continue
            match = next((block for block in unread
                          if (block["as"] is None or was["as"] is None) and
                          (block["maker"], block["size"]) == (was["maker"], was["size"]) and
                          same(block, was)), None)
            if match is not None:
                unread.remove(match)
                pairs[index] = (was, match)
    return pairs + [(None, block) for block in unread]


def block_changes(before, after):
    if not before.get("run") or not after.get("run"):
        return []
    pairs = paired(own_blocks(before), own_blocks(after))
    run = lookup.Run(after)
    inlining_on = not before["program"].get("inlining") and after["program"].get("inlining")
    found, told = [], set()
    for own_was, own_now, host, host_was, (owner, field, size) in moves(pairs):
        found.append(change("moved into", record=own_was["record"], host=host,
                            host_was=host_was, owner=owner, field=field, field_size=size,
                            own=own_was, own_now=own_now))
        told.update(id(block) for block in (own_was, own_now, host, host_was) if block)
    # The same move the other way: the record left the other block for one of its own.
    for own_now, own_was, host_was, host, (owner, field, _) in moves(
            [(now, was) for was, now in pairs]):
        found.append(change("moved out", record=own_now["record"], host=host,
                            host_was=host_was, owner=owner, field=field, own=own_now,
                            own_was=own_was))
        told.update(id(block) for block in (own_was, own_now, host, host_was) if block)
    stayed, gone = {}, {}
    for was, now in pairs:
        if id(was) in told or id(now) in told:
            continue
        if now is None:
            gone.setdefault((was["maker"], was["file"], was["line"]), []).append(was)
        elif was is None:
            found.append(change("block new", block=now, why=step_words.why(run, now["block"])))
        elif shape(was) != shape(now) and was["as"] is not None and now["as"] is not None:
            found.append(change("block changed", was=was, now=now))
        elif was["outlives"] and not now["outlives"]:
            found.append(change("no longer outlives", was=was, now=now))
        elif now["outlives"] and not was["outlives"]:
            found.append(change("now outlives", was=was, now=now,
                                why=step_words.why(run, now["block"])))
        else:
            stayed.setdefault(now["maker"], []).append((was, now))
    # The blocks one line no longer asks for, told together, before the new ones.
    at = next((index for index, found_change in enumerate(found)
               if found_change["kind"] != "moved into" and found_change["kind"] != "moved out"),
              len(found))
    found[at:at] = [change("block gone", blocks=blocks, elided=bool(inlining_on) and all(
        block["because"] == "asked" for block in blocks)) for blocks in gone.values()]
    inlining = after["program"].get("inlining") if before["program"].get("inlining") != \
        after["program"].get("inlining") else None
    return found + [stayed_change(maker, kept, inlining) for maker, kept in stayed.items()]


def stayed_change(maker, pairs, inlining):
    """The blocks of one maker that stayed, each told as the run that read its contents saw
    it, with what keeps them on the heap, and the calls that asked for them and that inlining
    now folds into their maker (std::make_shared into createManager)."""
    blocks = [now if now["as"] is not None else was for was, now in pairs]
    reasons = {block["because"] for block in blocks}
    folded = []
    for was, now in pairs:
        callee = asking_callee(now)
        if callee is not None and callee["inlined"] and not (asking_callee(was) or {}).get(
                "inlined") and callee["function"] not in folded:
            folded.append(callee["function"])
    return change("stayed", counts=False, maker=maker, blocks=blocks,
                  because=reasons.pop() if len(reasons) == 1 else None, inlining=inlining,
                  folded=folded)


def asking_callee(block):
    """The place, in the stack that asked for a block, of the call its maker made: the frame
    just inside the maker's."""
    stack = block["block"].get("stack") or []
    at = next((index for index, place in enumerate(stack)
               if place.get("own") and place.get("function") == block["maker"]), None)
    return stack[at - 1] if at else None


def moves(pairs):
    """[(its block before, its block after or None, the block it is now inside, that block
    before or None, (record type, field, its size))] of each record that had a block of its own,
    outliving its maker, and now lies inside another block's record as a field, while its own
    block, if still made, no longer outlives its maker."""
    found = []
    hosts = [(now, was) for was, now in pairs if now is not None and now["record"]]
    for was, now in pairs:
        if was is None or not was["record"] or not was["outlives"] or \
                (now is not None and now["outlives"]):
            continue
        for host, host_was in hosts:
            if host["record"] == was["record"]:
                continue
            field = field_of_type(record_part(host["contents"])["value"], was["record"])
            if field is not None:
                found.append((was, now, host, host_was, field))
                break
    return found


def field_of_type(value, type_name):
    """(record type, field name, its size) of the first field, at any depth, whose value is a
    `type_name` itself (not a pointer to one), or None."""
    for child in value.get("children") or []:
        held = child.get("value") or {}
        if bare(held.get("type")) == type_name:
            return value.get("type"), child["name"], held.get("size")
        inner = field_of_type(held, type_name)
        if inner is not None:
            return inner
    return None


def bare(type_name):
    return (type_name or "").removeprefix("const ").strip()


# --- functions and frames ------------------------------------------------------------------

def key(function):
    return function.get("linkage") or function["name"]


def function_changes(before, after):
    found = []
    old = {key(function): function for function in before["functions"]}
    new = {key(function): function for function in after["functions"]}
    windows_before = any(function.get("windows") for function in before["functions"])
    windows_after = any(function.get("windows") for function in after["functions"])
    if windows_before != windows_after:
        found.append(change("windows read", now=windows_after))
    found += compiled_changes(before["program"], after["program"])
    compare_windows = windows_before and windows_after
    for name, function in old.items():
        if name not in new:
            found.append(change("function gone", name=function["name"],
                                file=function.get("file"), line=function.get("line")))
    for name, function in new.items():
        if name not in old:
            windows = function.get("windows") if windows_after else None
            found.append(change(
                "function new", name=function["name"], file=function.get("file"),
                line=function.get("line"), folded=not function.get("kept"),
                frames=[(words.LINUX, (function.get("frame") or {}).get("clang_bytes")),
                        (words.WINDOWS, (windows or {}).get("clang_bytes"))]))
        else:
            found += changed_function(old[name], function, compare_windows)
    return found


def compiled_changes(was, now):
    old, new = was.get("windows_not_compiled") or {}, now.get("windows_not_compiled") or {}
    return [change("windows compiled", file=file, sentence=new.get(file))
            for file in sorted(set(old) ^ set(new))]


def changed_function(was, now, compare_windows):
    name = now["name"]
    if was.get("kept") and not now.get("kept"):
        return [change("folded", name=name)]
    if now.get("kept") and not was.get("kept"):
        return [change("code again", name=name,
                       bytes=(now.get("frame") or {}).get("clang_bytes"))]
    facts = {}
    if now.get("kept"):
        facts["linux"] = platform_change(linux_frame(was.get("frame")),
                                         linux_frame(now.get("frame")))
    # A frame read on one side only is its source's, told once (compiled_changes).
    if compare_windows and was.get("windows") and now.get("windows"):
        facts["windows"] = platform_change(was["windows"], now["windows"])
    facts = {platform: facts[platform] for platform in facts if facts[platform]}
    return [change("frame", name=name, **facts)] if facts else []


def linux_frame(frame):
    """A Linux frame with its slots counted from the CFA, as the Windows frames are."""
    frame = frame or {}
    return dict(frame, slots=[dict(slot, offset=slot["offset"] - RETURN_ADDRESS_BYTES)
                              for slot in frame.get("slots") or []])


def slot_key(slot):
    """(its variables' names, its kind, its size): a Windows slot names its variables, a
    Linux one holds them whole."""
    names = tuple(variable if isinstance(variable, str) else variable["name"]
                  for variable in slot.get("variables") or [])
    return names, slot["kind"], slot["size"]


def slot_type(slot):
    types = [variable.get("type") for variable in slot.get("variables") or []
             if isinstance(variable, dict)]
    return " / ".join(str(found) for found in types) if types and all(types) else None


def platform_change(was, now):
    """What changed of one frame, or None: its size, GCC's size, the slots of variables (and
    of temporaries) that came, went or changed size, how many registers it saves, whether it
    grows."""
    was_slots = [slot for slot in was.get("slots") or [] if slot["kind"] in VARIABLE_KINDS]
    now_slots = [slot for slot in now.get("slots") or [] if slot["kind"] in VARIABLE_KINDS]
    remaining = [slot_key(slot) for slot in was_slots]
    types = {slot_key(slot): slot_type(slot) for slot in was_slots}
    added = []
    for slot in now_slots:
        if slot_key(slot) in remaining:
            remaining.remove(slot_key(slot))
        else:
            added.append(slot)
    # A slot of the same variables, of another size: one that changed, not one gone and one new.
    resized, new = [], []
    for slot in added:
        names, kind, size = slot_key(slot)
        before = next((found for found in remaining if names and found[0] == names), None)
        if before is None:
            new.append((names, kind, size))
            continue
        remaining.remove(before)
        resized.append((names, before[2], size, types.get(before), slot_type(slot)))
    counts = {}
    for kind in COUNTED_KINDS:
        count_was = sum(1 for slot in was.get("slots") or [] if slot["kind"] == kind)
        count_now = sum(1 for slot in now.get("slots") or [] if slot["kind"] == kind)
        if count_was != count_now:
            counts[kind] = (count_was, count_now)
    gcc = (was.get("gcc_bytes"), now.get("gcc_bytes"))
    facts = {"was": was.get("clang_bytes"), "now": now.get("clang_bytes"), "new": new,
             "gone": remaining, "resized": resized, "counts": counts,
             "gcc": gcc if None not in gcc and gcc[0] != gcc[1] else None,
             "dynamic": bool(now.get("dynamic")) if bool(was.get("dynamic")) != bool(
                 now.get("dynamic")) else None}
    if facts["was"] == facts["now"] and not (new or remaining or resized or counts or
                                             facts["gcc"]) and \
            facts["dynamic"] is None:
        return None
    return facts


# --- the calls -----------------------------------------------------------------------------

def call_pairs(functions, decisions):
    """{(caller, callee)} of the calls whose decision is one of `decisions`, by name."""
    return {(function["name"], call["callee"] or call["callee_linkage"]) for function in functions
            for call in function.get("calls") or [] if call["decision"] in decisions}


def call_changes(before, after):
    found = []
    changed = (("calls folded", call_pairs(before, ("kept",)) & call_pairs(after, FOLDED)),
               ("calls kept again", call_pairs(before, FOLDED) & call_pairs(after, ("kept",))))
    # A function left without code of its own is said to be so once: the calls its body made
    # went with its body into its callers.
    callers = [function["name"] for function in after if function.get("kept")]
    for kind, pairs in changed:
        for caller in callers:
            callees = sorted({callee for at, callee in pairs if at == caller})
            if callees:
                found.append(change(kind, caller=caller, callees=callees))
    return found
