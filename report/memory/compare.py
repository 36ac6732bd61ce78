"""What changed between two models of the same program, in words, one line a change: frames
and their slots, functions that gained or lost code of their own, calls folded or kept again,
heap blocks made or no longer made, and what the run printed.

Addresses and the values the stack happened to hold are not compared: they differ from run to
run while the program stays the same.

    report(before, after, title, show_all=False) -> (text, differ)
    render(before, after, title) -> (text, differ)      (the command line's `compare`)

`differ` is True when anything changed; with show_all the blocks that stayed are listed too,
and do not count as a change."""

VARIABLE_KINDS = ("variable", "fixed", "variable-sized")
FOLDED = ("inlined", "removed")
STAYED = ": block stayed: "


def render(before, after, title):
    return report(before, after, title)


def report(before, after, title, show_all=False):
    lines = differences(before, after)
    changes = [line for line in lines if STAYED not in line]
    shown = lines if show_all else changes
    text = f"{title}:\n" + "".join(f"  {line}\n" for line in shown) if shown else \
        f"{title}: nothing\n"
    return text, bool(changes)


def differences(before, after):
    lines = []
    old = {key(function): function for function in before["functions"]}
    new = {key(function): function for function in after["functions"]}
    for name, function in old.items():
        if name not in new:
            lines.append(f"{function['name']}: gone ({function['file']}:{function['line']})")
    for name, function in new.items():
        if name not in old:
            lines.append(f"{function['name']}: new function, {function['file']}:"
                         f"{function['line']}{frame_size(function)}")
        else:
            lines += function_changes(old[name], function)
    lines += call_changes(before["functions"], after["functions"])
    lines += block_changes(before, after)
    lines += run_changes(before.get("run"), after.get("run"))
    return lines


def key(function):
    return function.get("linkage") or function["name"]


def frame_size(function):
    frame = function.get("frame")
    if not function.get("kept") or not frame:
        return ", no code of its own"
    return f", frame {frame.get('clang_bytes')} B"


def function_changes(was, now):
    name = now["name"]
    if was.get("kept") and not now.get("kept"):
        return [f"{name}: no code of its own any more: the optimiser folded it into its callers"]
    if now.get("kept") and not was.get("kept"):
        return [f"{name}: code of its own again{frame_size(now)}"]
    if not now.get("kept"):
        return []
    lines = []
    was_frame, now_frame = was.get("frame") or {}, now.get("frame") or {}
    for field, label in (("clang_bytes", "frame"), ("gcc_bytes", "GCC's frame")):
        if None not in (was_frame.get(field), now_frame.get(field)) and \
                was_frame[field] != now_frame[field]:
            lines.append(f"{name}: {label} {was_frame[field]} B -> {now_frame[field]} B")
    if bool(was_frame.get("dynamic")) != bool(now_frame.get("dynamic")):
        lines.append(f"{name}: its frame " + ("grows at run time now" if now_frame.get("dynamic")
                                              else "no longer grows at run time"))
    lines += slot_changes(name, now["file"], was_frame.get("slots", []),
                          now_frame.get("slots", []))
    return lines


def slot_key(slot):
    names = " / ".join(variable["name"] for variable in slot.get("variables") or [])
    return names or f"(unnamed {slot['kind']})", slot["size"]


def slot_changes(name, file, was_slots, now_slots):
    lines = []
    remaining = [slot_key(slot) for slot in was_slots if slot["kind"] in VARIABLE_KINDS]
    for slot in now_slots:
        if slot["kind"] not in VARIABLE_KINDS:
            continue
        if slot_key(slot) in remaining:
            remaining.remove(slot_key(slot))
            continue
        label, size = slot_key(slot)
        variables = slot.get("variables") or []
        what = f" {variables[0]['type']}" if variables and variables[0].get("type") else ""
        line = variables[0].get("line") if variables else None
        where = f", {file.split('/')[-1]}:{line}" if line is not None else ""
        lines.append(f"{name}: new slot {label} {size} B{what}{where}")
    for label, size in remaining:
        lines.append(f"{name}: slot gone: {label} {size} B")
    for kind, what in (("spill", "registers kept across calls"),
                       ("protector", "stack protector's canaries")):
        was = sum(1 for slot in was_slots if slot["kind"] == kind)
        now = sum(1 for slot in now_slots if slot["kind"] == kind)
        if was != now:
            lines.append(f"{name}: {what}: {was} -> {now}")
    return lines


def call_pairs(functions, decisions):
    """{(caller, callee)} of the calls whose decision is one of `decisions`, by name."""
    return {(function["name"], call["callee"]) for function in functions
            for call in function.get("calls", []) if call["decision"] in decisions}


def call_changes(before, after):
    lines = []
    changes = (("calls folded", call_pairs(before, ("kept",)) & call_pairs(after, FOLDED)),
               ("calls kept again", call_pairs(before, FOLDED) & call_pairs(after, ("kept",))))
    # A function left without code of its own is said to be so once; the calls its body made
    # went with its body into its callers.
    callers = [function["name"] for function in after if function.get("kept")]
    for what, pairs in changes:
        for caller in callers:
            callees = sorted({callee for at, callee in pairs if at == caller})
            if callees:
                lines.append(f"{caller}: {what}: {', '.join(callees)}")
    return lines


def own_blocks(model):
    run = model.get("run") or {}
    return sorted(((block["made_by"].get("function"), block["size"], contents_text(block))
                   for block in run.get("blocks", []) if block.get("own")),
                  key=lambda block: tuple(str(part) for part in block))


def contents_text(block):
    contents = block.get("contents") or {}
    return contents.get("summary") or contents.get("type") or "not told by the run"


def block_changes(before, after):
    if not before.get("run") or not after.get("run"):
        return []
    lines = []
    remaining = own_blocks(before)
    for block in own_blocks(after):
        maker, size, contents = block
        if block in remaining:
            remaining.remove(block)
            lines.append(f"{maker}{STAYED}{size} B, {contents}")
        else:
            lines.append(f"{maker}: new block: {size} B, {contents}")
    for maker, size, contents in remaining:
        lines.append(f"{maker}: block gone: {size} B, {contents}")
    return lines


def run_changes(was, now):
    if not was or not now:
        if bool(was) != bool(now):
            return ["the run: " + ("recorded now" if now else "not recorded any more")]
        return []
    lines = []
    if was.get("exit_status") != now.get("exit_status"):
        lines.append(f"the run: exit status {was.get('exit_status')} -> "
                     f"{now.get('exit_status')}")
    if was.get("stdout") != now.get("stdout"):
        lines.append(f"the run: it prints {now.get('stdout')!r}, where it printed "
                     f"{was.get('stdout')!r}")
    return lines
