"""Every sentence a view of one step says: the step's heading, each event, how the run ended,
a value in one line, a holder's and a block's name, why a block is on the heap, the labels of
a frame's slots and the legend. The model holds facts only; the text picture, the SVG moments
and the page all say what this module makes of them, so that one thing has one name.

Sentences start in lower case (most start with a name from the program, which keeps its
case) and end with a full stop; names and labels end with nothing."""


# How each kind of stop is told after the step's place.
STOP_KINDS = {"entry": "just entered", "resumed": "back from a call into the library",
              "caught": "in the handler"}
STRING_TYPES = ("std::string", "std::wstring", "std::u8string", "std::u16string",
                "std::u32string", "std::string_view", "std::basic_string<")
# The containers whose every element is a node of its own.
NODE_CONTAINERS = ("map", "set", "multimap", "multiset", "unordered_map", "unordered_set",
                   "unordered_multimap", "unordered_multiset", "list", "forward_list")
OWNING_HOLDS = ("shared", "unique", "storage", "closure", "record")


def number(count):
    return f"{count:,}"


def plural(count, one, many=None):
    return f"{number(count)} {one if count == 1 else many or one + 's'}"


def address(value):
    return "?" if value is None else f"0x{value:x}"


def size(count):
    return f"{number(count)} B"


def cfa_offset(offset):
    return f"CFA{offset:+d}" if offset else "CFA"


def at_line(function, line):
    """`at line 20 of main`, with what is known of the place."""
    if function and line:
        return f"at line {line} of {function}"
    if function:
        return f"in {function}"
    return f"at line {line}" if line else "outside the program's code"


# Headings and places.

def heading(run, step):
    """`step 13 of 26: main, escape/receiver_escape.cpp:15`, and how the program stopped."""
    place = step.get("function") or "?"
    if step.get("file"):
        place += f", {step['file']}:{step['line']}" if step.get("line") else f", {step['file']}"
    kind = step.get("kind")
    how = STOP_KINDS.get(kind)
    if kind == "stop":
        how = f"stopped in {stopped_in(step)}"
    elif kind == "throw":
        how = f"throwing {step.get('exception') or 'an exception'}"
    elif kind == "signal":
        how = f"stopped by {step.get('signal') or 'a signal'}"
    return f"step {step['index']} of {run.last}: {place}" + (f" ({how})" if how else "")


def stopped_in(step):
    if step.get("stopped_in"):
        return step["stopped_in"]
    frames = step.get("frames") or []
    return frames[0]["function"] if frames else "?"


def frame_title(frame):
    return frame["function"]


def frame_note(frame):
    where = f"; {frame['file']}:{frame['line']}" if frame.get("file") and frame.get("line") \
        else ""
    return (f"frame of {size(frame['cfa'] - frame['sp'])}: {address(frame['sp'])} "
            f"(stack pointer) .. {address(frame['cfa'])} (CFA){where}")


def outside_title(count):
    return f"{plural(count, 'frame')} outside the program"


def outside_row(frame):
    return frame.get("summary") or frame.get("function") or "?"


def range_text(low, high):
    return f"{address(low)} .. {address(high)}"


def stack_heading():
    return ("stack, highest addresses first; CFA-n: n bytes below the frame's CFA, the stack "
            "pointer before its call")


def heap_heading():
    return "heap, the program's blocks"


def no_block():
    return "no block of the program is alive"


# Slots and locals.

SLOT_LABELS = {
    "spill": ("(spill)", "a register saved across calls"),
    "protector": ("(canary)", "the stack protector's guard word"),
    "fixed": ("(fixed)", "a fixed slot: an argument or a saved register"),
    "variable-sized": ("(variable-sized)", "an area sized at run time"),
    "variable": ("(slot)", "a variable's slot, no variable alive in it"),
    "return": ("(return address)", "where the caller goes on"),
    "padding": ("(padding)", "unused, to keep the slots aligned"),
}


def slot_label(kind, variables=()):
    """(name, what it is) of a slot with no local drawn in it."""
    name, what = SLOT_LABELS.get(kind, (f"({kind})", "a slot of the compiler's layout"))
    if variables:
        what = f"the slot of {', '.join(variables)}, not alive here"
    return name, what


def below_stack_pointer(meaning):
    return f"{meaning}; below the stack pointer, where a function that calls none may keep it"


STATES = {"not yet made": "not yet made", "being destroyed": "being destroyed",
          "gone": "gone", "optimized out": "optimised out"}


def state(local):
    """What a local without a value is, where its lifetime stands."""
    return STATES.get(local["state"], local["state"])


def place(local, frames):
    """Where a local that has no slot of its own frame lies."""
    if local.get("location") == "optimized out" or local["state"] == "optimized out":
        return "optimised out"
    if local.get("location") == "register" or local.get("address") is None:
        return "in a register"
    for frame in frames:
        if frame["sp"] <= local["address"] < frame["cfa"]:
            return f"in {frame['function']}'s frame at {cfa_offset(local['address'] - frame['cfa'])}"
    return f"at {address(local['address'])}"


def argument():
    return "argument"


# Blocks.

def container_name(type_name):
    """`vector` of `std::vector<Point>`: the template's own name."""
    head = (type_name or "").split("<", 1)[0]
    return head.rsplit("::", 1)[-1] or type_name


def block_kind(contents):
    """What a block holds, in two or three words: `Person7`, `vector elements`."""
    if not contents:
        return None
    kind = contents.get("as")
    if kind == "characters":
        return "string characters"
    if kind == "elements":
        name = container_name(contents.get("type"))
        return f"{name} {'node' if name in NODE_CONTAINERS else 'elements'}"
    if kind == "closure":
        return "callable"
    return contents.get("type")


def block(block_id, contents):
    """`block 3 (Person7)`."""
    kind = block_kind(contents)
    return f"block {block_id}" + (f" ({kind})" if kind else "")


def block_title(block):
    return f"block {block['id']}: {size(block['size'])} at {address(block['address'])}"


def block_summary(contents):
    return (contents or {}).get("summary") or "its contents are not read at this step"


def made_by(block):
    made = block.get("made_by") or {}
    where = f" ({made['file']}:{made['line']})" if made.get("file") and made.get("line") else ""
    return f"made by {made.get('function') or '?'}{where} with {block.get('allocator') or '?'}"


def holders_line(owners, observers):
    said = f"owners: {', '.join(owners) if owners else 'none'}"
    if observers:
        said += f"; observers (weak_ptr): {', '.join(observers)}"
    return said


def others_title(count):
    return f"{plural(count, 'block')} not the program's"


def other_block(block):
    made = block.get("made_by") or {}
    when = "before main" if block.get("before_main") else \
        "by another thread" if block.get("other_thread") else "for the library's own use"
    by = f" by {made['function']}" if made.get("function") else ""
    return f"block {block['id']}: {size(block['size'])}, made {when}{by}"


def released_title(block_id, contents, size_bytes):
    return f"{block(block_id, contents)}, {size(size_bytes)}: released"


# Holders and targets.

def holder(run, holder_record, index):
    """`main's manager`, `the Manager's Person7 field`: who holds a pointer, at step `index`."""
    if holder_record.get("local") is not None:
        return f"{holder_record.get('function') or '?'}'s {holder_record['local']}"
    block_id = holder_record.get("block")
    if block_id is None:
        return "a pointer outside what is drawn"
    return field_in_block(block_id, run.contents(block_id, index) or
                          run.last_contents(block_id), holder_record.get("offset") or 0)


def field_in_block(block_id, contents, offset):
    """The field at `offset` in a block, named through its record's fields."""
    for part in (contents or {}).get("parts") or []:
        value = part["value"]
        if not part["offset"] <= offset < part["offset"] + max(value.get("size") or 1, 1):
            continue
        owner, field = innermost_field(value, offset - part["offset"])
        if part.get("label"):
            inside = f" {field} field" if field else ""
            return f"block {block_id}'s {part['label']}{inside}"
        if field:
            return f"the {owner}'s {field} field"
        return f"block {block_id}'s {value['type']}"
    return f"block {block_id} +{offset}"


def innermost_field(value, offset):
    """(record type, field name) of the innermost named field covering `offset`."""
    owner, field = value.get("type"), None
    while True:
        child = next((c for c in value.get("children") or []
                      if c["offset"] <= offset < c["offset"] + max(c["value"].get("size") or 1, 1)),
                     None)
        if child is None:
            return owner, field
        owner, field = value.get("type"), child["name"]
        offset -= child["offset"]
        value = child["value"]


def counts(contents):
    """`use count 2, weak count 1` of a control block, from its parts."""
    found = {part["label"]: part["value"].get("text") for part in (contents or {}).get("parts")
             or [] if part.get("label") in ("use count", "weak count")}
    if not found:
        return None
    return ", ".join(f"{label} {found[label]}" for label in ("use count", "weak count")
                     if label in found)


def target(what, block_id=None, offset=0, contents=None, local=None, frame=None,
           region=None):
    """Where a pointer leads, after its arrow: `Person7 in block 3`, `main's copy`."""
    if block_id is not None:
        inside = f" +{offset}" if offset else ""
        kind = what or block_kind(contents) or "it"
        return f"{kind} in block {block_id}{inside}"
    if local is not None:
        return f"{frame}'s {local}"
    if region is not None:
        return f"{region}'s returned frame"
    if frame is not None:
        return f"{frame}'s frame at {cfa_offset(offset)}"
    return what or "?"


def pointer(kind, where, extra=None, dangling=None):
    """A pointer's value in one line: `→ Person7 in block 3 (use count 2, weak count 1)`."""
    if dangling:
        return f"dangling: {dangling}"
    verb = {"weak": "observes ", "reference": "refers to "}.get(kind, "→ ")
    return f"{verb}{where}" + (f" ({extra})" if extra else "")


def dangling_block(block_id, contents, released_at):
    when = f" at step {released_at + 1}" if released_at is not None else ""
    return f"→ {block(block_id, contents)}, released{when}"


def stale_block(block_id, contents):
    return f"→ a block since released; {block(block_id, contents)} was made at its address since"


def stale_frame(function, offset):
    return f"→ {function}'s frame ({cfa_offset(offset)}), made after it was set: it was set " \
        f"into a frame that returned"


def dangling_frame(function, offset):
    return f"→ {function}'s frame, returned ({cfa_offset(offset)})"


def reused_frame(function, reuser, offset):
    return f"→ {function}'s frame, returned; {reuser} now uses {cfa_offset(offset)}"


def expired(block_id, contents):
    return f"expired: {block(block_id, contents)} is released"


def outside(address_value):
    return f"→ {address(address_value)}, outside what is drawn"


def null():
    return "null"


# Values.

def is_string(type_name):
    type_name = type_name or ""
    return type_name.startswith(STRING_TYPES) or type_name.startswith(("char[", "const char["))


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def text(value):
    """The value's own text as a reader reads it: a string's characters in quotes."""
    said = value.get("text")
    if said is None:
        return None
    return quoted(said) if is_string(value.get("type")) else said


def string_home(in_block):
    return f"characters in {in_block}" if in_block else "characters in its own buffer"


def vector_line(length, capacity, block_id):
    return f"{number(length)} of capacity {number(capacity)} · elements in block {block_id}"


def fields_line(pairs):
    """A record in one line: `{x: 1, y: 2}`."""
    return "{" + ", ".join(f"{name}: {said}" for name, said in pairs) + "}"


def no_value():
    return "no value"


# Events.

def event(run, found):
    """The sentence of one event."""
    kind = found["kind"]
    index = found["step"]
    if kind == "thread":
        return ("another thread started: only main's thread is stepped and drawn, so what the "
                "other does, its frames and its values, is outside what is drawn; a block it "
                "makes is listed as made by another thread.")
    if kind == "made":
        block_record = run.blocks.get(found.get("block")) or {}
        contents = run.last_contents(found.get("block"))
        made = f"{found.get('function') or '?'} made {block(found.get('block'), contents)}"
        where = f" at line {found['line']}" if found.get("line") else ""
        if block_record and not block_record.get("own", True):
            # A block the library asked for itself (a stream's buffer), under a call of main's.
            stack = [frame.get("function") for frame in block_record.get("stack") or []]
            caller = found.get("function") or "?"
            below = stack.index(caller) if caller in stack else 0
            under = f", under {stack[below - 1]}" if below > 0 else ""
            made = f"the library made block {found.get('block')} for its own use{under}"
            where = f" at line {found['line']} of {caller}" if found.get("line") else \
                f" in {caller}"
        what = f", {contents['summary']}" if contents and contents.get("summary") else ""
        reason = block_record.get("why") or {}
        if not what and reason.get("because") == "exception":
            thrown = f"the {exception_type(reason)} thrown"
            what = f", part of {thrown}" if reason.get("part") == "part" else \
                f", the C++ runtime's block for {thrown}"
        return (f"{made}{where}: {size(block_record.get('size') or 0)} from "
                f"{block_record.get('allocator') or '?'}{what}.")
    if kind in ("owner-gained", "owner-lost", "observer-gained", "observer-lost"):
        who = holder(run, found.get("holder") or {}, index)
        named = block(found.get("block"), run.last_contents(found.get("block")))
        count = found.get("count") or 0
        if kind == "owner-gained":
            moved = found.get("moved_from")
            if moved:
                return (f"{who} now owns {named}, moved from "
                        f"{holder(run, moved, index)}: {plural(count, 'owner')}.")
            return f"{who} now owns {named}: {plural(count, 'owner')}."
        if kind == "owner-lost":
            return f"{who} no longer owns {named}: " + \
                (f"{plural(count, 'owner')} left." if count else "no owner left.")
        if kind == "observer-gained":
            return f"{who} now observes {named}, owning nothing: {plural(count, 'observer')}."
        return f"{who} no longer observes {named}: " + \
            (f"{plural(count, 'observer')} left." if count else "no observer left.")
    if kind in ("returned", "unwound"):
        return gone_frame(found)
    if kind == "thrown":
        # Thrown during that line: by the function's own throw, or by a library call it made.
        return (f"{found.get('exception') or 'an exception'} was thrown "
                f"{at_line(found.get('function'), found.get('line'))}.")
    if kind == "caught":
        return (f"{found.get('function') or '?'} caught "
                f"{found.get('exception') or 'the exception'}"
                f"{' at line ' + str(found['line']) if found.get('line') else ''}.")
    if kind == "released":
        return released(run, found)
    if kind == "ended":
        return ended(run)
    return f"{kind} at step {index}."


def gone_frame(found):
    low, high = found["range"]
    kept = found.get("locals") or []
    extent = f"{size(high - low)} at {range_text(low, high)}" + \
        (f", with {', '.join(kept)} in it" if kept else "")
    function = found.get("function") or "?"
    if found["kind"] == "unwound":
        thrown = found.get("thrown_at") or {}
        by = found.get("exception") or thrown.get("exception") or "an exception"
        return f"{by} unwound {function}'s frame ({extent}), which is free; {reuse(found)}."
    return f"{function} returned: its frame ({extent}) is free; {reuse(found)}."


def reuse(found):
    user = found.get("reused_by")
    if user:
        return f"{user['function']}'s frame reuses those addresses next"
    return "nothing reuses those addresses before the run ends"


def region_title(found):
    how = "unwound" if found["kind"] == "unwound" else "returned"
    return f"{found.get('function') or '?'}'s frame, {how}"


def region_note(found, low, high):
    return f"{size(high - low)} at {range_text(low, high)}, free; {reuse(found)}"


def was(names):
    return f"was {', '.join(names)}"


def released(run, found):
    """`block 2 (Person7) was released at line 20 of main: its last owner, the Manager's
    Person7 field, went with block 1`, and each other cause in its own words."""
    block_id = found.get("block")
    named = block(block_id, run.last_contents(block_id))
    cause = found.get("cause") or {}
    kind = cause.get("kind")
    function, line = cause.get("function"), cause.get("line")
    holder_record = cause.get("holder") or {}
    who = holder(run, holder_record, found["step"]) if holder_record else None
    # A std::weak_ptr that outlived the owners keeps the block until it goes itself.
    last = "its last observer" if cause.get("observer") else "its last owner"
    kept = (f": {last}; a std::weak_ptr keeps the control block until it goes"
            if cause.get("observer") else "")
    if kind == "holder released":
        return (f"{named} was released {at_line(function, line)}: {last}, {who}, went "
                f"with {block(holder_record.get('block'), run.last_contents(holder_record.get('block')))}.")
    if kind == "holder changed":
        return (f"{named} was released {at_line(function, line)}: {last}, {who}, let "
                f"go of it.")
    if kind == "scope end":
        return f"{named} was released at the end of the scope of {who}" + \
            (f", line {line}" if line else "") + kept + "."
    if kind == "returned":
        if cause.get("observer"):
            return (f"{named} was released when {holder_record.get('function') or function} "
                    f"returned: {last}, {who}, went with its frame.")
        return f"{named} was released when {holder_record.get('function') or function} returned."
    if kind == "unwound":
        return (f"{named} was released when {holder_record.get('function') or function}'s "
                f"frame was unwound.")
    if kind == "reassigned":
        if holder_record.get("kind") == "storage":
            # A node of a map, a set or a list holds one element: the container let go of it.
            if container_name((run.last_contents(block_id) or {}).get("type")) in \
                    NODE_CONTAINERS:
                return f"{named} was released because {who} removed the element it held."
            return f"{named} was released because {who} moved its contents to another block."
        return f"{named} was released because {who} was assigned another."
    if kind == "deleted":
        thrown = ((run.blocks.get(block_id) or {}).get("why") or {})
        if thrown.get("because") == "exception" and function not in (None, "??"):
            return (f"{named} was released {at_line(function, line)}, as the handler that "
                    f"caught its {exception_type(thrown)} ended.")
        if function in (None, "??"):
            return f"{named} was released by the library, outside the program's code."
        return f"{named} was deleted {at_line(function, line)}."
    return f"{named} was released {at_line(function, line)}."


def after_the_end(sentence):
    return f"as the program ended, {sentence}"


def exited_inside_main(run):
    """Whether the program exited from a function main had called, before main returned (not
    from a destructor of a global's, run after main)."""
    facts = run.run.get("ended") or {}
    if facts.get("how") != "exited" or facts.get("function") in (None, "main") or not run.steps:
        return False
    return any(frame.get("function") == "main" for frame in run.steps[-1]["frames"])


def ended(run):
    """How the run ended: `the program exited with status 0`, `the program was killed by
    SIGSEGV at line 7 of helper`, `stopped after 2,000 steps at line 5 of main: the step
    limit`."""
    facts = run.run.get("ended") or {}
    how = facts.get("how")
    where = at_line(facts.get("function"), facts.get("line"))
    if how == "exited":
        if exited_inside_main(run):
            return (f"the program exited with status {facts.get('status')} {where}, before main "
                    f"returned.")
        return f"the program exited with status {facts.get('status')}."
    if how == "killed":
        said = f"the program was killed by {facts.get('signal') or 'a signal'} {where}"
        thrown = uncaught(run)
        if thrown:
            said += (f": {thrown.get('exception') or 'an exception'} thrown "
                     f"{at_line(thrown.get('function'), thrown.get('line'))} was never caught")
        return said + "."
    if how == "step limit":
        return f"stopped after {plural(len(run.steps), 'step')} {where}: the step limit."
    if how == "time limit":
        limit = run.run.get("time_limit")
        seconds = f"{limit:g} s" if isinstance(limit, (int, float)) else "the time allowed"
        return f"stopped after {seconds} {where}: the time limit."
    if how == "interrupted":
        return f"stopped {where}: the recording was interrupted."
    if how == "error":
        return f"the recording stopped {where}: {facts.get('error') or 'an error'}."
    return f"the run ended {where}."


def uncaught(run):
    """The exception the run ended with, uncaught: the last throw, when the end names it."""
    end = next((e for e in reversed(run.events) if e["kind"] == "ended"), None)
    if not end or not end.get("exception"):
        return None
    return next((e for e in reversed(run.events) if e["kind"] == "thrown"),
                {"exception": end["exception"]})


# Why a block is on the heap.

def exception_type(reason):
    """The type of the exception a block's reason (`because: exception`) names."""
    return reason.get("type") or "exception"


def why(run, block_record):
    reason = block_record.get("why") or {}
    because = reason.get("because")
    if because == "escaped":
        maker = reason.get("function") or "?"
        said = (f"on the heap because it outlives {maker}, which made it"
                f"{' at line ' + str(reason['line']) if reason.get('line') else ''}")
        held = [chain(run, link, reason.get("returned_at", 0) + 1)
                for link in reason.get("held_by") or []]
        if held:
            said += f": after {maker} returned, {' and '.join(held)} held it"
        later = [f"{holder(run, link, reason.get('returned_at', 0) + 1)} (after "
                 f"{link.get('after') or '?'})" for link in reason.get("then") or []]
        if later:
            said += f"; then {', '.join(later)}"
        return said
    if because == "container":
        name = container_name((run.last_contents(block_record["id"]) or {}).get("type"))
        what = "nodes" if name in NODE_CONTAINERS else "elements"
        article = "an" if name[:1] in "aeiou" else "a"
        return (f"on the heap because {article} {name}'s {what} always are, whatever the "
                f"{name}'s own lifetime")
    if because == "string":
        return ("on the heap because a string's characters are, once they are too many to "
                "fit inside the string itself")
    if because == "function":
        return "on the heap because a std::function keeps a callable too large for itself there"
    if because == "exception":
        thrown = (f"the {exception_type(reason)} thrown "
                  f"{at_line(reason.get('function'), reason.get('line'))}")
        if reason.get("part") == "part":
            return (f"on the heap because {thrown} holds it: the exception's constructor asked "
                    f"for it, and it goes when the handler that catches the exception is done "
                    f"with it")
        return (f"on the heap because the C++ runtime keeps a thrown exception there: {thrown}, "
                f"until the handler that catches it is done with it")
    if because == "asked":
        if block_record.get("before_main"):
            return "made before main, by the program's libraries"
        where = f" at line {reason['line']}" if reason.get("line") else ""
        return (f"on the heap because {reason.get('function') or '?'} asked for it{where} "
                f"with {reason.get('allocator') or '?'}")
    return "why it is on the heap is not known"


def chain(run, link, index):
    said = holder(run, link, index)
    inner = [chain(run, outer, index) for outer in link.get("held_by") or []]
    if inner:
        said += f" (itself held by {' and '.join(inner)})"
    return said


# Moments.

MOMENT_LEADS = {
    "made": "inside {function}, once its last block is made",
    "returned": "just after {function} returns",
    "shared": "just after {function} returns, a block has two owners",
    "printing": "while the program prints",
    "released": "once the last of the program's blocks is gone",
    "ended": "how the run ended",
}


def moment_heading(number_in_order, name, index):
    return f"moment {number_in_order}, {name} (step {index})"


def moment_lead(name, function=None):
    return MOMENT_LEADS[name].format(function=function or "?")


def printing(calls):
    """`main → platform::writeToStdout → write, which writes the line`: the calls from main
    down to the one that writes, outermost first."""
    return f"{' → '.join(calls)}, which writes the line."


def still_alive(names):
    if not names:
        return "no block of the program is alive."
    listed = names[0] if len(names) == 1 else f"{', '.join(names[:-1])} and {names[-1]}"
    return f"{listed} {'is' if len(names) == 1 else 'are'} alive."


def made_before(count):
    return f"{plural(count, 'block')} made before these {'is' if count == 1 else 'are'} " \
        f"released already."


def owners_now(named, holders):
    return f"{named} has {plural(len(holders), 'owner')}: {', '.join(holders)}."


def no_moment():
    return "no key moment: the run recorded none of them"


def page_title(name):
    return f"{name}: where its values live, step by step"


# The page's own words, for the script that lays its rows out.
PAGE_WORDS = {
    "no_source": "(no source)",
    "no_copy": "(the page keeps no copy of this source)",
    "no_step": "the run recorded no step",
    "raw_hint": "click to show or hide its bytes, field by field",
}


def page_words():
    return dict(PAGE_WORDS, stack=stack_heading(), heap=heap_heading(), no_block=no_block(),
                raw=raw_heading(), dangling=dangling_label(), legend=legend_title())


def dangling_label():
    return "dangling"


def legend_title():
    return "legend"


def nothing_told():
    return "nothing is made, returned or released at this step."


# The legend: (key, what it looks like, what it means). Every view draws each key its own way
# and says the same words beside it.

LEGEND = [
    ("local", "a local of the program", "its name, type and value, at its offset from the CFA"),
    ("argument", "an argument", "a local the caller passed"),
    ("unmade", "not yet made / being destroyed / gone", "a local whose lifetime does not "
                                                         "hold a value here"),
    ("spill", "(spill)", "a register saved across calls"),
    ("canary", "(canary)", "the stack protector's guard word"),
    ("return", "(return address)", "where the caller goes on, just below the CFA"),
    ("block", "block header", "a heap block: its number, size, address and what it holds"),
    ("returned", "returned region", "a frame that has returned: its addresses are free, and the "
                                    "next call reuses them"),
    ("owner", "owner's arrow", "a shared_ptr, unique_ptr, container or string that owns what "
                               "it leads to"),
    ("observer", "observer's arrow", "a weak_ptr: it observes the block and owns nothing"),
    ("pointer", "pointer's arrow", "a raw pointer or reference: it owns nothing"),
    ("dangling", "dangling pointer", "a pointer into a block released or a frame returned"),
    ("changed", "changed", "made, changed or gone at this step"),
]


def legend():
    return LEGEND


def legend_line(key, look, meaning):
    return f"{look}: {meaning}"


def raw_heading():
    return "its bytes, field by field"
