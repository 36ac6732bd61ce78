"""What the README says of the demonstration, claim by claim, each checked against the program's
model alone: its frames from the compiler, its run from gdb and the allocator. No number is kept
here and nothing is compiled against the records: every size a claim needs is one the model
records (a slot's, a block's, a value's and its fields'), so that after an edit of escape/ each
claim either still holds or says, in one sentence, what the edited program does instead.

    check(model) -> [(claim, sentence or None)]   None: the claim holds

A claim is its name, where the README makes it, what it says, and its check: a function of the
model's facts that returns None when the claim holds and raises Broken with the sentence when
not.
"""

import collections


class Broken(Exception):
    """The sentence that says how the program differs from what the claim says."""


Claim = collections.namedtuple("Claim", "name where says check")

RECORDS = ("Manager", "Person7")
# x86-64's word: a saved register, the canary, and the return address that a call pushes just
# below the CFA are one each.
WORD = 8


def bare(type_name):
    """A type as its values are: without const, a reference, or the spaces around them."""
    text = (type_name or "").strip()
    while True:
        stripped = text.removeprefix("const ").removesuffix(" const").rstrip("&").strip()
        if stripped == text:
            return text
        text = stripped


def shared_ptr_of(type_name):
    return bare(type_name).startswith("std::shared_ptr<")


def sizes(count, word):
    return f"{count} {word}" if count == 1 else f"{count} {word}s"


def listed(words):
    words = list(words)
    if len(words) < 2:
        return "".join(words)
    return ", ".join(words[:-1]) + " and " + words[-1]


def ordinal(n):
    return {1: "first", 2: "second", 3: "third", 4: "fourth"}.get(n, f"{n}th")


class Facts:
    """What the claims read from one model, with the words for it."""

    def __init__(self, model):
        self.model = model
        self.program = model["program"]
        self.functions = {function["name"]: function for function in model["functions"]}
        run = model["run"]
        if run is None:
            raise Broken("the model has no run: the program was not recorded")
        self.steps = run["steps"]
        self.events = run["events"]
        self.stdout = run["stdout"] or ""
        self.ended = run["ended"]
        self.blocks = {block["id"]: block for block in run["blocks"]}
        self.own = [block for block in run["blocks"]
                    if block["own"] and not block["before_main"]]

    # --- functions and frames --------------------------------------------------------------

    def function(self, name):
        found = self.functions.get(name)
        if found is None:
            raise Broken(f"the program has no function {name} of its own any more")
        return found

    def slots(self, name):
        frame = self.function(name)["frame"]
        return frame["slots"] if frame else []

    def slots_of(self, function, variable):
        return [slot for slot in self.slots(function)
                if any(v["name"] == variable for v in slot["variables"])]

    # --- the run ---------------------------------------------------------------------------

    def step_after(self, event):
        """The step where what an event did shows: the next one."""
        index = event["step"] + 1
        return self.steps[index] if index < len(self.steps) else None

    def returned(self, function):
        found = [e for e in self.events if e["kind"] == "returned" and e["function"] == function]
        if not found:
            raise Broken(f"the run never sees {function} return")
        return found[0]

    def frame(self, step, function):
        return next((frame for frame in step["frames"]
                     if frame["own"] and frame["function"] == function), None)

    def local(self, step, function, name):
        frame = self.frame(step, function)
        if frame is None:
            return None
        return next((local for local in frame["locals"] if local["name"] == name), None)

    def first_made(self, function, name):
        """The first step at which the function's local is made, and the local there."""
        for step in self.steps:
            local = self.local(step, function, name)
            if local is not None and local["state"] == "made":
                return step, local
        raise Broken(f"{function}'s {name} is never made in the run")

    def owners(self, step, block):
        return [owner for owner in step["owners"] if owner["block"] == block["id"]]

    def print_stop(self):
        """Where the run stopped in the C library's write: the moment main prints."""
        found = next((step for step in self.steps if step["kind"] == "stop"
                      and self.frame(step, "main") is not None), None)
        if found is None:
            raise Broken("the run never stops where main prints")
        return found

    # --- blocks and what they hold ---------------------------------------------------------

    def record_of(self, block):
        """The record a block holds (a make_shared's, a new's): its offset in the block and its
        value, or None for a block of any other kind."""
        contents = block.get("contents") or {}
        if contents.get("as") not in ("control", "record"):
            return None
        for part in contents.get("parts") or []:
            if bare(part["value"]["type"]) == bare(contents.get("type")):
                return part["offset"], part["value"]
        return None

    def record_type(self, block):
        record = self.record_of(block)
        return bare(record[1]["type"]) if record else None

    def made_within(self, block, function):
        return any(place["function"] == function and place["own"]
                   for place in block.get("stack") or [block["made_by"]])

    def of_createManager(self):
        return [block for block in self.own if self.made_within(block, "createManager")]

    def record_block(self, type_name):
        """The first block made while createManager runs that holds a record of the type."""
        return next((block for block in self.of_createManager()
                     if self.record_type(block) == type_name), None)

    def manager_block(self):
        found = self.record_block("Manager")
        if found is None:
            raise Broken("no block made while createManager runs holds a Manager")
        return found

    def person_block(self):
        found = self.record_block("Person7")
        if found is not None:
            return found
        inside = self.person_field()
        if inside is not None and bare(inside["type"]) == "Person7":
            raise Broken("the person is no longer a block of its own: it lives inside the "
                         "manager's block")
        raise Broken("no block made while createManager runs holds a Person7")

    def person_field(self):
        """The value of the manager's Person7 field, as the manager's block last held it."""
        record = self.record_of(self.manager_block())
        fields = {child["name"]: child["value"] for child in record[1].get("children") or []}
        return fields.get("Person7")

    def lasting_person(self, moment):
        """The person's block, when it outlives createManager; else Broken, saying where the
        person lives instead, as seen at `moment`."""
        block = self.person_block()
        if self.escaped(block):
            return block
        raise Broken(f"{moment} the person has no block of its own: "
                     f"{self.where_person_lives()}")

    def escaped(self, block):
        return (block.get("why") or {}).get("because") == "escaped"

    def where_person_lives(self):
        field = self.person_field()
        block = self.record_block("Person7")
        held = (f"it lives inside the manager's block, whose Person7 field is a "
                f"{bare(field['type'])} of {field['size']} B" if field and
                not shared_ptr_of(field["type"]) else "nothing holds its block")
        if block is not None and block["released_at_step"] is not None:
            released = self.released(block)
            held += (f", and the {block['size']} B block made for it at line "
                     f"{block['made_by']['line']} is released in "
                     f"{released['cause'].get('function')} at line "
                     f"{released['cause'].get('line')}")
        return held

    def released(self, block):
        return next((e for e in self.events if e["kind"] == "released"
                     and e["block"] == block["id"]), None)

    def field_at(self, block, offset):
        """The names of the fields of the block's record that hold the byte at `offset`."""
        record = self.record_of(block)
        if record is None or offset < record[0]:
            return []
        names, value, inside = [], record[1], offset - record[0]
        while value.get("children"):
            child = next((c for c in value["children"]
                          if c["offset"] <= inside < c["offset"] + c["value"]["size"]), None)
            if child is None:
                break
            names.append(child["name"])
            inside -= child["offset"]
            value = child["value"]
        return names

    # --- words -----------------------------------------------------------------------------

    def block_words(self, block):
        what = self.record_type(block)
        contents = block.get("contents") or {}
        held = (f"control block + {what}" if contents.get("as") == "control" and what else
                contents.get("summary") or contents.get("type") or "nothing read")
        return f"block {block['id']} ({block['size']} B, {held})"

    def holder_words(self, holder, step=None, seen=()):
        """A holder, as an event names it ({local, function} or {block, offset}) or as a step's
        owner names it ({from: {frame, local, block, offset}}); a block that is no record is
        named by what holds it at `step`."""
        place = holder.get("from", holder)
        if place.get("local"):
            function = holder.get("function")
            if function is None and step is not None and place.get("frame") is not None:
                function = step["frames"][place["frame"]]["function"]
            return f"{function}'s {place['local']}"
        block = self.blocks.get(place.get("block"))
        if block is None:
            return f"block {place.get('block')}"
        fields = self.field_at(block, place.get("offset") or 0)
        if fields:
            return f"the {self.record_type(block)}'s {'.'.join(fields)}"
        holders = self.owners(step, block) if step is not None and block["id"] not in seen else []
        if holders:
            return (f"block {block['id']} ({block['size']} B) of "
                    f"{self.holder_words(holders[0], step, (*seen, block['id']))}")
        return f"{self.block_words(block)} +{place.get('offset')}"

    def why_words(self, block):
        why = block.get("why") or {}
        because = why.get("because")
        if because == "container":
            return "on the heap because a container keeps its elements there"
        if because == "string":
            return "on the heap because a string keeps its long characters there"
        if because == "function":
            return "on the heap because a std::function keeps its callable there"
        if because == "exception":
            return f"on the heap because the C++ runtime keeps the {why.get('type')} thrown there"
        if because == "escaped":
            return f"on the heap because it outlives {why.get('function')}"
        if because == "asked":
            return f"asked for by {why.get('function')} and released before it returned"
        return "with no reason given"

    def made_words(self, block):
        made = block["made_by"]
        return (f"{self.block_words(block)}, made by {made['function']} at line "
                f"{made['line']}, {self.why_words(block)}")


# --- What the line means ---------------------------------------------------------------------

def both_records_on_the_heap(facts):
    manager = facts.manager_block()
    if not facts.escaped(manager):
        raise Broken(f"the manager's {facts.block_words(manager)} does not outlive "
                     f"createManager: {facts.why_words(manager)}")
    person = facts.person_block()
    if not facts.escaped(person):
        raise Broken(f"the person is no longer a block of its own: "
                     f"{facts.where_person_lives()}")


def line_is_the_person(facts):
    step, copy = facts.first_made("main", "copy")
    fields = copy["value"].get("children") or []
    printed = "{" + " ".join(f"{field['name']}:{field['value']['text']}" for field in fields) + "}"
    if not facts.stdout.endswith(printed + "\n"):
        raise Broken(f"the program's line, {facts.stdout!r}, does not end with main's copy "
                     f"printed field by field, {printed}, and a line feed")


def exit_status_says_written_whole(facts):
    ended = facts.ended
    if ended.get("how") != "exited" or ended.get("status") != 0:
        raise Broken(f"the run does not exit with status 0: it ended {ended.get('how')}, "
                     f"status {ended.get('status')}")
    stop = facts.steps[-1]
    written = facts.local(stop, "main", "written")
    if written is None or written["value"] is None:
        _, written = facts.first_made("main", "written")
    count = next((f["value"]["text"] for f in written["value"].get("children") or []
                  if f["name"] == "written"), None)
    whole = len(facts.stdout.encode("utf-8"))
    if count != str(whole):
        raise Broken(f"main's written counts {count} bytes written, but the line is {whole}")


# --- The lesson in five moments --------------------------------------------------------------

def moment_made(facts):
    manager, person = facts.manager_block(), facts.person_block()
    index = max(manager["made_at_step"], person["made_at_step"]) + 1
    step = facts.steps[index]
    alive = [block for block in (manager, person) if block["id"] in step["blocks"]]
    if facts.frame(step, "createManager") is None:
        raise Broken("once the person's block is made, createManager is no longer running")
    if len(alive) != 2:
        raise Broken(f"once the person is made, {sizes(len(alive), 'record block')} of the "
                     f"manager and the person is alive")
    for block in alive:
        contents = block.get("contents") or {}
        if contents.get("as") != "control":
            raise Broken(f"{facts.block_words(block)} is not a control block and its record "
                         f"in one block")


def moment_returned(facts):
    returned = facts.returned("createManager")
    reuser = (returned.get("reused_by") or {}).get("function")
    if reuser != "Manager::GetPerson":
        raise Broken(f"the addresses of createManager's returned frame are reused next by "
                     f"{reuser or 'nothing'}, not by Manager::GetPerson")
    step = facts.step_after(returned)
    if step is None or facts.frame(step, "createManager") is not None:
        raise Broken("just after createManager returns, its frame is still there")
    manager = facts.manager_block()
    person = facts.lasting_person("just after createManager returns,")
    gone = [block for block in (manager, person) if block["id"] not in step["blocks"]]
    if gone:
        raise Broken(f"just after createManager returns, "
                     f"{listed(facts.block_words(b) for b in gone)} is gone")


def moment_shared(facts):
    step = facts.step_after(facts.returned("Manager::GetPerson"))
    person = facts.local(step, "main", "person") if step else None
    if person is None or person["state"] != "made":
        raise Broken("just after GetPerson returns, main's person is not yet made")
    if not shared_ptr_of(person["type"]):
        raise Broken(f"main's person owns no block: it is a {bare(person['type'])} of "
                     f"{person['size']} B in main's own frame, a copy of the manager's")
    block = facts.lasting_person("just after GetPerson returns,")
    owners = facts.owners(step, block)
    mains = [o for o in owners if o["from"]["local"] == "person"
             and facts.frame(step, "main") is step["frames"][o["from"]["frame"]]]
    if not mains:
        raise Broken(f"main's person does not hold the person's {facts.block_words(block)}")
    if len(owners) != 2:
        others = [facts.holder_words(o, step) for o in owners if o not in mains]
        raise Broken(f"main's person is the person's {ordinal(len(owners))} owner, not its "
                     f"second: {listed(others)} hold it too")


def moment_printing(facts):
    step = facts.print_stop()
    copy = facts.local(step, "main", "copy")
    if copy is None or copy["state"] != "made":
        raise Broken("while main prints, main's copy is not made")
    manager = facts.manager_block()
    person = facts.lasting_person("while main prints,")
    gone = [block for block in (manager, person) if block["id"] not in step["blocks"]]
    if gone:
        raise Broken(f"while main prints, {listed(facts.block_words(b) for b in gone)} is "
                     f"no longer alive")


def moment_released(facts):
    manager, person = facts.manager_block(), facts.person_block()
    releases = [e for e in facts.events if e["kind"] == "released"]
    order = [e["block"] for e in releases]
    for block, name in ((person, "person"), (manager, "manager")):
        release = facts.released(block)
        if release is None:
            raise Broken(f"the {name}'s {facts.block_words(block)} is never released")
        cause = release["cause"]
        if cause.get("function") != "main":
            holder = cause.get("holder")
            raise Broken(f"the {name}'s block is released before main's locals go: in "
                         f"{cause.get('function')} at line {cause.get('line')}, as "
                         f"{facts.holder_words(holder) if holder else 'its owner'} goes")
        if cause.get("kind") not in ("scope end", "holder released"):
            raise Broken(f"the {name}'s block is released {cause.get('kind')}, not because its "
                         f"last owner went")
    if order.index(person["id"]) > order.index(manager["id"]):
        raise Broken("the manager is released before the person")


def person_held_after_createManager(facts):
    block = facts.person_block()
    why = block.get("why") or {}
    if why.get("because") != "escaped":
        raise Broken(f"the person's block has no reason to outlive createManager: "
                     f"{facts.where_person_lives()}")
    if why.get("function") != "createManager":
        holders = listed(facts.holder_words(h) for h in why.get("held_by") or [])
        raise Broken(f"the person is made in {why.get('function')}, not in createManager, and "
                     f"leaves it held by {holders or 'nothing'}")
    manager = facts.manager_block()
    chain = why.get("held_by") or []
    field = next((h for h in chain if h.get("block") == manager["id"]), None)
    if field is None or facts.field_at(manager, field["offset"])[:1] != ["Person7"]:
        raise Broken(f"once createManager returns, the person is held by "
                     f"{listed(facts.holder_words(h) for h in chain) or 'nothing'}, not by "
                     f"the manager's Person7 field")
    if not any(h.get("local") == "manager" and h.get("function") == "main"
               for h in field.get("held_by") or []):
        raise Broken("the manager is not held by main's manager once createManager returns")
    if not any(h.get("local") == "person" and h.get("function") == "main"
               and h.get("after") == "Manager::GetPerson" for h in why.get("then") or []):
        raise Broken("GetPerson's result is not what makes main's person a holder of the "
                     "person's block")


# --- Each number ----------------------------------------------------------------------------

def shared_ptr_two_pointers(facts):
    _, manager = facts.first_made("main", "manager")
    _, person = facts.first_made("main", "person")
    field = facts.person_field()
    held = {"main's manager": manager, "main's person": person,
            "the manager's Person7 field": field}
    not_shared = [f"{name} ({bare(value['type'])}, {value['size']} B)"
                  for name, value in held.items() if value is None or not shared_ptr_of(
                      value["type"])]
    if not_shared:
        raise Broken(f"{listed(not_shared)} {'is' if len(not_shared) == 1 else 'are'} no "
                     f"longer a std::shared_ptr")
    for name, value in held.items():
        value = value.get("value", value)
        raw = value.get("raw") or []
        pointers = [part for part in raw if part["name"] in ("_M_ptr", "_M_refcount._M_pi")]
        if len(pointers) != 2 or sum(p["size"] for p in pointers) != value["size"]:
            raise Broken(f"{name} ({value['size']} B) is not two pointers, one to the record "
                         f"and one to its control block")


def make_shared_one_block(facts):
    for block in (facts.manager_block(), facts.person_block()):
        offset, record = facts.record_of(block)
        parts = {part["label"]: part for part in block["contents"]["parts"]}
        use, weak = parts.get("use count"), parts.get("weak count")
        if None in (use, weak) or weak["offset"] != use["offset"] + use["value"]["size"]:
            raise Broken(f"{facts.block_words(block)} does not begin with a control block's "
                         f"two counts side by side")
        if block["size"] != offset + record["size"]:
            raise Broken(f"{facts.block_words(block)} is not its {offset} B control block and "
                         f"its {record['size']} B {bare(record['type'])} and nothing else")


def manager_is_one_shared_ptr(facts):
    offset, record = facts.record_of(facts.manager_block())
    fields = record.get("children") or []
    if len(fields) != 1 or not shared_ptr_of(fields[0]["value"]["type"]):
        parts = listed(f"its {f['name']} a {bare(f['value']['type'])} of {f['value']['size']} B"
                       for f in fields)
        raise Broken(f"the Manager is no longer one std::shared_ptr: it is "
                     f"{record['size']} B, {parts}")


def person_is_a_string_and_an_age(facts):
    offset, record = facts.record_of(facts.person_block())
    fields = {f["name"]: f["value"] for f in record.get("children") or []}
    name, age = fields.get("Name"), fields.get("Age")
    if name is None or age is None or bare(name["type"]) != "std::string":
        raise Broken(f"the Person7 is no longer a std::string Name and an Age: its fields are "
                     f"{listed(fields) or 'none'}")
    if record["size"] != name["size"] + age["size"]:
        raise Broken(f"the Person7 ({record['size']} B) is more than its Name "
                     f"({name['size']} B) and its Age ({age['size']} B)")
    buffer = next((part for part in name.get("raw") or [] if part["name"] == "_M_local_buf"),
                  None)
    if buffer is None or len(name["text"] or "") >= buffer["size"]:
        raise Broken(f"the person's name, {name['text']!r}, does not fit the string's own "
                     f"buffer")


def copy_is_a_person(facts):
    _, copy = facts.first_made("main", "copy")
    _, person = facts.record_of(facts.person_block())
    if bare(copy["type"]) != "Person7" or copy["size"] != person["size"]:
        raise Broken(f"main's copy is a {bare(copy['type'])} of {copy['size']} B, not a "
                     f"Person7 of {person['size']} B")
    slots = facts.slots_of("main", "copy")
    if not slots or slots[0]["size"] != copy["size"]:
        raise Broken(f"main's copy ({copy['size']} B) has no slot of its own size")


def written_is_count_and_error(facts):
    _, written = facts.first_made("main", "written")
    fields = [f["name"] for f in written["value"].get("children") or []]
    if bare(written["type"]) != "platform::WriteResult" or fields != ["written", "error"]:
        raise Broken(f"main's written is a {bare(written['type'])} of {listed(fields)}, not "
                     f"print's byte count and error code")


def guard_and_saved_slots(facts):
    odd = [f"{name}'s {slot['kind']} slot of {slot['size']} B"
           for name, function in facts.functions.items() if function["frame"]
           for slot in function["frame"]["slots"]
           if slot["kind"] in ("spill", "protector") and slot["size"] != WORD]
    if odd:
        raise Broken(f"not every saved register and canary is one 8-byte word: {listed(odd)}")


def named_return_value(facts):
    if facts.slots_of("createManager", "m"):
        raise Broken("createManager keeps a slot of its own for m: it no longer builds m "
                     "directly in main's manager")
    if not facts.slots_of("createManager", "person"):
        raise Broken("createManager keeps no slot for its person")
    for step in facts.steps:
        m = facts.local(step, "createManager", "m")
        manager = facts.local(step, "main", "manager")
        if m is not None and manager is not None and m["address"] is not None:
            if m["address"] != manager["address"]:
                raise Broken("createManager's m does not lie where main's manager does")
            return
    raise Broken("the run never shows createManager's m")


def frame_is_clang_and_return_address(facts):
    frame = facts.function("main")["frame"]
    for step in facts.steps:
        state = facts.frame(step, "main")
        if state is not None:
            extent = state["cfa"] - state["sp"]
            if extent != frame["clang_bytes"] + WORD:
                raise Broken(f"main's frame in the run ({extent} B) is not Clang's "
                             f"{frame['clang_bytes']} B and the return address")


def compilers_differ(facts):
    frame = facts.function("main")["frame"]
    if frame["gcc_bytes"] is None:
        raise Broken("the model has no GCC frame size for main")
    if frame["gcc_bytes"] == frame["clang_bytes"]:
        raise Broken(f"GCC and Clang give main's frame the same size, {frame['clang_bytes']} B")


def no_call_expanded(facts):
    if facts.program["inlining"]:
        raise Broken("the program was compiled with inlining on")
    expanded = [f"{name} -> {call['callee']} ({call['decision']})"
                for name, function in facts.functions.items()
                for call in function["calls"] if call["decision"] != "kept"]
    if expanded:
        raise Broken(f"with inlining off, calls are still expanded: {listed(expanded)}")


def bodies_in_another_file(facts):
    main = facts.function("main")
    for callee in ("createManager", "Manager::GetPerson"):
        calls = [call for call in main["calls"] if call["callee"] == callee]
        if not calls or any(call["decision"] != "kept" for call in calls):
            raise Broken(f"main's call of {callee} is not kept as a call")
        if facts.function(callee)["file"] == main["file"]:
            raise Broken(f"{callee} is defined in {main['file']}, main's own file")


# --- Which test proves what -----------------------------------------------------------------

def createManager_takes_two_blocks(facts):
    made = facts.of_createManager()
    records = sorted(facts.record_type(block) or "" for block in made)
    if records != sorted(RECORDS):
        others = [facts.made_words(block) for block in made
                  if facts.record_type(block) not in RECORDS]
        raise Broken(f"createManager takes {sizes(len(made), 'block')}, not one for each "
                     f"record" + (f": besides them, {listed(others)}" if others else ""))


def only_createManager_makes_blocks(facts):
    others = [block for block in facts.own if not facts.made_within(block, "createManager")]
    if others:
        makers = sorted({block["made_by"]["function"] for block in others})
        raise Broken(f"{listed(makers)} {'makes' if len(makers) == 1 else 'make'} "
                     f"{'a block' if len(others) == 1 else 'blocks'} too: "
                     f"{listed(facts.made_words(block) for block in others)}")


def records_out_of_the_stack(facts):
    held = [f"{name}'s {variable['name']} ({bare(variable['type'])})"
            for name in ("createManager", "Manager::GetPerson") for slot in facts.slots(name)
            for variable in slot["variables"] if bare(variable["type"]) in RECORDS]
    if held:
        raise Broken(f"a record lies in a frame that is gone once it returns: {listed(held)}")


def main_calls_both(facts):
    callers = set()
    for step in facts.steps:
        own = [frame["function"] for frame in step["frames"] if frame["own"]]
        for inner, outer in zip(own, own[1:]):
            if outer == "main" and inner in ("createManager", "Manager::GetPerson"):
                callers.add(inner)
    missing = {"createManager", "Manager::GetPerson"} - callers
    if missing:
        raise Broken(f"the run never sees main call {listed(sorted(missing))}")


def main_keeps_four_slots(facts):
    for name in ("manager", "person", "copy", "written"):
        _, local = facts.first_made("main", name)
        slots = facts.slots_of("main", name)
        if len(slots) != 1:
            raise Broken(f"main's {name} lies in {sizes(len(slots), 'slot')}, not one")
        if slots[0]["size"] != local["size"]:
            raise Broken(f"main's {name} ({local['size']} B) no longer has a slot of its own "
                         f"size: it lies in a slot of {slots[0]['size']} B")


def each_block_says_why(facts):
    silent = [facts.block_words(block) for block in facts.own
              if not (block.get("why") or {}).get("because")]
    if silent:
        raise Broken(f"{listed(silent)} {'says' if len(silent) == 1 else 'say'} not why "
                     f"it is on the heap")


TABLE = "README, which test proves what"
MOMENTS = "README, the five moments"
NUMBERS = "README, each number"
LINE = "README, what the line means"

CLAIMS = (
    Claim("records on the heap", LINE,
          "both records live in dynamic storage, each a block of its own that outlives "
          "createManager",
          both_records_on_the_heap),
    Claim("the line", LINE,
          "the line is the person's value printed with each field's name, in declaration order, "
          "in braces",
          line_is_the_person),
    Claim("exit status", LINE,
          "the exit status is 0 and main's written counts the whole line",
          exit_status_says_written_whole),
    Claim("moment 1", MOMENTS,
          "1, made: inside createManager, once the person is made, two blocks are on the heap, "
          "the manager's and the person's, each a control block and its record in one block",
          moment_made),
    Claim("moment 2", MOMENTS,
          "2, returned: just after createManager returns, its frame is a returned region whose "
          "addresses GetPerson's frame reuses next, and both blocks are still there",
          moment_returned),
    Claim("moment 3", MOMENTS,
          "3, shared: just after GetPerson returns, main's person is the person's second owner",
          moment_shared),
    Claim("moment 4", MOMENTS,
          "4, printing: while main prints, main's copy is made and the manager and the person are "
          "still alive on the heap",
          moment_printing),
    Claim("moment 5", MOMENTS,
          "5, released: after main's locals go, the person, then the manager, are released, each "
          "because its last owner went",
          moment_released),
    Claim("the person's reason", MOMENTS,
          "the person's reason to be on the heap: made in createManager, held by the manager's "
          "Person7 field, the manager held by main's manager, GetPerson's result copied into "
          "main's person",
          person_held_after_createManager),
    Claim("std::shared_ptr", NUMBERS,
          "main's manager and person, and the manager's Person7 field, are each a "
          "std::shared_ptr: two pointers, to the record and to its control block",
          shared_ptr_two_pointers),
    Claim("make_shared", NUMBERS,
          "std::make_shared takes one block for both: the control block with its two counts, then "
          "the record, and nothing else",
          make_shared_one_block),
    Claim("the Manager", NUMBERS,
          "the Manager is one std::shared_ptr",
          manager_is_one_shared_ptr),
    Claim("the Person7", NUMBERS,
          "the Person7 is a std::string and an Age, and the name fits the string's own buffer",
          person_is_a_string_and_an_age),
    Claim("copy", NUMBERS,
          "main's copy is a Person7, a copy of the record in a slot of its size",
          copy_is_a_person),
    Claim("written", NUMBERS,
          "main's written is a platform::WriteResult: print's byte count and error code",
          written_is_count_and_error),
    Claim("guard and saved", NUMBERS,
          "every (guard) and (saved) slot is one 8-byte word",
          guard_and_saved_slots),
    Claim("no slot for m", NUMBERS,
          "createManager keeps a slot for its person and none for m, which it builds in main's "
          "manager",
          named_return_value),
    Claim("main's frame", NUMBERS,
          "main's frame in the moments is Clang's frame and the 8-byte return address",
          frame_is_clang_and_return_address),
    Claim("Clang and GCC", NUMBERS,
          "GCC lays out main's frame otherwise than Clang",
          compilers_differ),
    Claim("inlining off", NUMBERS,
          "with inlining off, no call is expanded",
          no_call_expanded),
    Claim("calls kept", NUMBERS,
          "main's calls of createManager and GetPerson stay calls, their bodies in another file",
          bodies_in_another_file),
    Claim("two blocks", TABLE,
          "createManager takes exactly 2 blocks, one for each record",
          createManager_takes_two_blocks),
    Claim("no other block", TABLE,
          "GetPerson and printing take no block: only createManager makes the program's blocks",
          only_createManager_makes_blocks),
    Claim("off the stack", TABLE,
          "neither record is on the thread's stack: no slot of createManager or GetPerson holds "
          "one",
          records_out_of_the_stack),
    Claim("main calls both", TABLE,
          "main really calls createManager and GetPerson",
          main_calls_both),
    Claim("main's slots", TABLE,
          "main keeps manager, person, copy and written, each in a slot of its own size",
          main_keeps_four_slots),
    Claim("why", TABLE,
          "every block of the program says why it is on the heap",
          each_block_says_why),
)


def check(model):
    """Each claim with None where it holds, or the sentence that says how it does not. A model
    that lacks what a claim reads breaks that claim, said in one sentence."""
    try:
        facts = Facts(model)
    except Broken as broken:
        return [(claim, str(broken)) for claim in CLAIMS]
    except (KeyError, TypeError) as error:
        sentence = f"the model cannot be read as a model of a run ({describe(error)})"
        return [(claim, sentence) for claim in CLAIMS]
    results = []
    for claim in CLAIMS:
        try:
            claim.check(facts)
            results.append((claim, None))
        except Broken as broken:
            results.append((claim, str(broken)))
        except (KeyError, TypeError, IndexError, ValueError, AttributeError) as error:
            results.append((claim, f"the model lacks what this claim reads ({describe(error)})"))
    return results


def describe(error):
    if isinstance(error, KeyError):
        return f"no field {error.args[0]!r}"
    return f"{type(error).__name__}: {error}"
