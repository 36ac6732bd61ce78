"""Where each thing of one step lies, in the words every view uses: a pointer's target, a block's
owners, a frame's slots at their offsets from its CFA. The views differ in how they draw, not in
what they say."""

from .errors import ReportError


def step_at(model, index):
    """The step, once every field the views read of it is known to be there."""
    run = model.get("run") or {}
    steps = run.get("steps") or []
    if not 0 <= index < len(steps):
        raise ReportError(f"the model has no step {index}: its run has {len(steps)} steps")
    step = steps[index]
    where = f"the model's run.steps[{index}]"
    require(step, ("index", "frames", "blocks", "owners"), where)
    for number, frame in enumerate(step["frames"]):
        require(frame, ("function", "own", "sp", "cfa"), f"{where}.frames[{number}]")
        for local in frame.get("locals") or []:
            require(local, ("name", "type"), f"{where}.frames[{number}] local")
            for part in local.get("parts") or []:
                require(part, ("offset", "size", "name"), f"{where}.frames[{number}] "
                                                          f"local {local['name']} part")
    for block in run.get("blocks") or []:
        require(block, ("id", "address", "size"), "the model's run.blocks[]")
    return step


def require(record, fields, where):
    if not isinstance(record, dict):
        raise ReportError(f"{where}: not a record but {type(record).__name__}")
    for field in fields:
        if field not in record:
            raise ReportError(f"{where}: no field '{field}'")
        if field in ("sp", "cfa", "address", "size", "offset") and not isinstance(record[field], int):
            raise ReportError(f"{where}: '{field}' is {record[field]!r}, not an address or size")


def blocks_by_id(model):
    return {block["id"]: block for block in (model.get("run") or {}).get("blocks") or []}


def hex_address(value):
    return "?" if value is None else f"0x{value:x}"


def cfa_offset(address, frame):
    return f"CFA{address - frame['cfa']:+d}"


def frame_name(frame):
    return frame.get("summary") or frame.get("function") or "(no name)"


def target_words(target, step):
    """`-> block 2 +16 (Person7)`, and where the block is gone, that the pointer dangles."""
    what = f" ({target['what']})" if target.get("what") else ""
    if target.get("block") is not None:
        gone = "" if target["block"] in (step.get("blocks") or []) else ", released: it dangles"
        return f"-> block {target['block']} +{target['offset']}{what}{gone}"
    frames = step.get("frames") or []
    if target.get("frame") is not None and 0 <= target["frame"] < len(frames):
        return f"-> {frame_name(frames[target['frame']])} CFA{target['offset']:+d}{what}"
    return f"-> {what.strip(' ()') or 'outside what is drawn'}"


def part_words(part, step):
    if part.get("points_to"):
        return target_words(part["points_to"], step)
    return part.get("value") or ""


def owner_words(owner, step):
    """`main's manager` or `block 1 +16`: the pointer that holds a block's start."""
    source = owner.get("from") or {}
    frames = step.get("frames") or []
    if source.get("frame") is not None and 0 <= source["frame"] < len(frames):
        return f"{frame_name(frames[source['frame']])}'s {source.get('local')}"
    if source.get("block") is not None:
        return f"block {source['block']} +{source.get('offset', 0)}"
    return "a pointer outside what is drawn"


def owners_of(block_id, step):
    return [owner_words(owner, step) for owner in step.get("owners") or []
            if owner.get("block") == block_id]


def function_of(model, frame):
    for function in model.get("functions") or []:
        if frame.get("linkage") and function.get("linkage") == frame["linkage"]:
            return function
    return next((function for function in model.get("functions") or []
                 if function.get("name") == frame.get("function")), None)


def frame_rows(model, frame):
    """The frame's slots and locals, highest address first, each as
    (offset from the CFA or None, size, label, local or None). A slot of the compiler's layout
    with no local in it is shown by its kind; locals with no place in the frame come last."""
    rows, placed = [], set()
    inside = [local for local in frame.get("locals") or []
              if local.get("address") is not None and frame["sp"] <= local["address"] < frame["cfa"]]
    for local in inside:
        offset = local["address"] - frame["cfa"]
        placed.add(offset)
        rows.append((offset, local.get("size") or 0, f"{local['name']}  {local['type']}", local))
    function = function_of(model, frame)
    layout = ((function or {}).get("frame") or {}).get("slots") or []
    for slot in layout:
        # The layout counts from the stack pointer as the function was entered, one return
        # address below the CFA.
        offset = slot["offset"] - 8
        if offset in placed or slot.get("kind") == "variable" and slot.get("variables") and any(
                local["name"] in [v["name"] for v in slot["variables"]] for local in inside):
            continue
        names = ", ".join(v["name"] for v in slot.get("variables") or [])
        rows.append((offset, slot["size"], f"({slot['kind']}{' of ' + names if names else ''})",
                     None))
    rows.sort(key=lambda row: -row[0])
    for local in frame.get("locals") or []:
        if local not in inside:
            rows.append((None, local.get("size") or 0, f"{local['name']}  {local['type']}", local))
    return rows


def place_words(local, step):
    """Where a local without a slot of its own frame is."""
    location = local.get("location")
    if location == "optimized out":
        return "optimised out here"
    if local.get("address") is None:
        return "in a register"
    for frame in step.get("frames") or []:
        if frame.get("sp") is not None and frame["sp"] <= local["address"] < frame["cfa"]:
            return f"at {frame_name(frame)} {cfa_offset(local['address'], frame)}"
    return f"at {hex_address(local['address'])}"


def shown_at(event, index):
    """An event is dated by the step whose line caused it; what it did is there to see from the
    next step on, which is where the views tell of it."""
    return event.get("step") is not None and event["step"] + 1 == index


def returned_regions(model, step):
    """The frames that returned on the way to this step: (event, words)."""
    regions = []
    for event in (model.get("run") or {}).get("events") or []:
        if event.get("kind") == "returned" and shown_at(event, step["index"]) \
                and event.get("range"):
            low, high = event["range"]
            reuse = (f"{event['reused_by']} reuses these addresses next" if event.get("reused_by")
                     else "nothing reuses these addresses before the run ends")
            regions.append((event, f"{event.get('function')}'s frame, returned: "
                                   f"{hex_address(low)} .. {hex_address(high)} ({high - low} B), "
                                   f"free; {reuse}"))
    return regions


def events_at(model, index):
    return [event for event in (model.get("run") or {}).get("events") or []
            if shown_at(event, index)]


def step_heading(model, step):
    steps = (model.get("run") or {}).get("steps") or []
    how = {"call-return": ", just after a call returns", "stop": ", a stop"}.get(step.get("kind"), "")
    return (f"step {step['index']} of {len(steps) - 1}: {step.get('function')}, "
            f"{step.get('file')}:{step.get('line')}{how}")


def contents_at(model, step, block):
    """What `block` held at `step`: each step keeps only the contents that changed since the step
    before, so the latest reading at or before this step; the block's last reading otherwise."""
    steps = (model.get("run") or {}).get("steps") or []
    key = str(block.get("id"))
    for index in range(min(step["index"], len(steps) - 1), -1, -1):
        kept = (steps[index].get("contents") or {}).get(key)
        if kept is not None:
            return kept
    return block.get("contents") or {}


def released_here(model, step):
    """The blocks released on the way to this step, in the order they went: (block id, words)."""
    blocks = blocks_by_id(model)
    gone = []
    for event in events_at(model, step["index"]):
        if event.get("kind") == "released" and event.get("block") is not None:
            block = blocks.get(event["block"]) or {}
            holds = ((block.get("contents") or {}).get("type"))
            gone.append((event["block"], f"block {event['block']}"
                         f"{' (' + holds + ')' if holds else ''}, {block.get('size', '?')} B at "
                         f"{hex_address(block.get('address'))}: released"))
    return gone
