"""The run's key moments, chosen from its events alone: when the record is made, when the function
that made it returns, when a second owner comes back from a call, while main prints, and when the
blocks are released. A moment the run does not have is left out rather than guessed at."""

import re

from . import places

# The names of functions that put text out: the C library's and C++'s, and the program's own.
PRINTS = re.compile(r"print|write|puts|putchar|std::basic_ostream|operator<<", re.I)


def key_moments(model):
    """[(name, step index, sentence)] in the run's order, each moment at most once."""
    run = model.get("run") or {}
    steps, events = run.get("steps") or [], run.get("events") or []
    if not steps:
        return []
    for number, event in enumerate(events):
        places.require(event, ("step", "kind", "text"), f"the model's run.events[{number}]")
    for number, step in enumerate(steps):
        places.require(step, ("index", "kind", "frames"), f"the model's run.steps[{number}]")
    own_blocks = {block["id"] for block in run.get("blocks") or [] if block.get("own")}
    chosen = []
    maker = making_function(events, own_blocks)
    if maker:
        chosen.append(made(steps, events, own_blocks, *maker))
        chosen.append(returned(steps, maker[1]))
    after = maker[1]["step"] if maker else -1
    sharing = shared(steps, events, after)
    if sharing:
        chosen.append(sharing)
    printing_now = printing(model, steps)
    if printing_now:
        chosen.append(printing_now)
    release = released(steps, events, own_blocks)
    if release:
        chosen.append(release)
    return sorted(chosen, key=lambda moment: moment[1])


def making_function(events, own_blocks):
    """The first function that makes one of the program's blocks and later returns: (its name,
    its "returned" event)."""
    for event in events:
        if event["kind"] != "made" or event.get("block") not in own_blocks:
            continue
        back = next((later for later in events if later["kind"] == "returned"
                     and later.get("function") == event.get("function")
                     and later["step"] > event["step"]), None)
        if back:
            return event["function"], back
    return None


def made(steps, events, own_blocks, function, back):
    """The step after the function's last block is made, while it still runs, so that what the
    function puts into the block is there to see."""
    makes = [event for event in events if event["kind"] == "made"
             and event.get("function") == function and event.get("block") in own_blocks
             and event["step"] < back["step"]]
    last = makes[-1]
    step = last["step"]
    if step + 1 < back["step"] and step + 1 < len(steps) \
            and steps[step + 1].get("function") == function:
        step += 1
    return "made", step, " ".join(event["text"] for event in makes)


def after_event(steps, event):
    """The first step that shows what an event did: an event is dated by the step whose line
    caused it, so a frame that returned is gone, and an owner gained is there, one step later."""
    return min(event["step"] + 1, len(steps) - 1)


def returned(steps, back):
    return "returned", after_event(steps, back), back["text"]


def shared(steps, events, after):
    """The first return after `after` that leaves a block with two owners."""
    returns = {event["step"] for event in events if event["kind"] == "returned"}
    for event in events:
        if event["kind"] == "owner-gained" and event.get("count") == 2 \
                and event["step"] > after and event["step"] in returns:
            return "shared", after_event(steps, event), event["text"]
    return None


def printing(model, steps):
    """A stop made inside a function that prints or writes, called from main; else main's step
    on the line that calls such a function; None when main prints nothing."""
    for step in steps:
        names = [frame.get("function") or "" for frame in step["frames"]]
        if step["kind"] == "stop" and "main" in names[1:] \
                and any(PRINTS.search(name) for name in names[:names.index("main")]):
            return ("printing", step["index"],
                    f"While main prints: {step.get('function')} has called {names[0]}, which "
                    f"writes the line; {alive_words(step)}.")
    main = next((function for function in model.get("functions") or []
                 if function.get("name") == "main"), None)
    lines = {call["line"] for call in (main or {}).get("calls") or []
             if PRINTS.search(call.get("callee") or "")}
    for step in steps:
        if step.get("function") == "main" and step.get("line") in lines:
            return ("printing", step["index"],
                    f"While main prints, at line {step['line']}: {alive_words(step)}.")
    return None


def alive_words(step):
    blocks = step.get("blocks") or []
    if not blocks:
        return "no block is alive"
    return "block" + ("s " if len(blocks) > 1 else " ") + \
        ", ".join(str(block) for block in blocks) + " still alive"


def released(steps, events, own_blocks):
    """The first step at which the last of the program's blocks is gone, with every release in
    the order the run made them."""
    releases = [event for event in events if event["kind"] == "released"
                and event.get("block") in own_blocks]
    if not releases:
        return None
    last = releases[-1]["step"]
    after = next((step["index"] for step in steps if step["index"] >= last
                  and not own_blocks & set(step.get("blocks") or [])), last)
    return "released", after, " ".join(event["text"] for event in releases)


def step_of(model, name):
    """The step of the moment called `name`, or None."""
    return next((step for moment, step, _ in key_moments(model) if moment == name), None)
