"""The table of where each value lives, as terminal text: each function's frame slot by slot,
the heap blocks each function made in the run, and what the optimiser did with each call.

Reads the model only."""

from .errors import ReportError

SLOT_LABELS = {"spill": "(saved)", "protector": "(guard)", "fixed": "(fixed)",
               "variable-sized": "(sized)"}
SLOT_MEANINGS = {
    "spill": "a register kept across calls",
    "protector": "the stack protector's canary",
    "variable-sized": "an area whose size is known only at run time (alloca, a variable-length "
                      "array)",
}
NAME_WIDTH = 20
RETURN_ADDRESS_BYTES = 8


def render(model):
    program = model["program"]
    functions = model["functions"]
    rows = [f"Where each value of {program['name']} lives ({compiler_text(program)})", "",
            "frames, slot by slot (Clang's layout; names and types from the debug information;",
            "CFA-n: n bytes below the CFA, the stack pointer before the call, the return address",
            "taking the 8 bytes just below it):"]
    for function in functions:
        rows += frame_rows(function)
    rows += [""] + block_rows(model)
    rows += ["", "the calls each one makes (the optimiser's decision on each):"]
    rows += call_rows(functions)
    return "\n".join(rows) + "\n"


def compiler_text(program):
    inlining = "inlining on" if program.get("inlining") else "inlining off"
    return ", ".join(part for part in (program.get("compiler"), inlining, program.get("options"))
                     if part)


def place(function):
    return f"{function.get('file') or '?'}:{function.get('line') or '?'}"


def frame_rows(function):
    frame = function.get("frame")
    if not function.get("kept") or frame is None:
        return [f"  {function['name']}  ({place(function)}; no code of its own: the optimiser "
                f"folded it into its callers)"]
    sizes = [f"Clang {frame['clang_bytes']} B" if frame.get("clang_bytes") is not None
             else "Clang ?"]
    if frame.get("dynamic"):
        sizes[0] += " and more at run time"
    if frame.get("gcc_bytes") is not None:
        sizes.append(f"GCC {frame['gcc_bytes']} B")
    rows = [f"  {function['name']}  ({place(function)}; frame: {', '.join(sizes)})"]
    rows += [f"      {slot_text(slot)}" for slot in frame.get("slots", [])]
    if not frame.get("slots"):
        rows.append("      no slot")
    return rows


def slot_text(slot):
    variables = slot.get("variables") or []
    kind = slot["kind"]
    if variables:
        label = " / ".join(variable["name"] for variable in variables)
        what = " / ".join(variable_text(variable) for variable in variables)
    else:
        label = SLOT_LABELS.get(kind, "(unnamed)")
        what = SLOT_MEANINGS.get(kind) or (f"unnamed {kind} slot: neither the compiler nor the "
                                           f"debug information names what it holds")
    if kind == "fixed" and slot["offset"] >= 0:
        what += "; above the return address: the caller put it there"
    size = "  ? B" if kind == "variable-sized" else f"{slot['size']:>3} B"
    # Clang counts from the stack pointer as the function is entered, which points at the return
    # address; every view counts from the CFA, 8 bytes higher, the stack pointer before the call.
    return f"CFA{slot['offset'] - RETURN_ADDRESS_BYTES:<+5d} {label:10} {size}  {what}"


def variable_text(variable):
    text = variable.get("type") or "?"
    if variable.get("line") is not None:
        text += f", line {variable['line']}"
    if variable.get("inlined_from"):
        text += f" (of {variable['inlined_from']}, inlined)"
    return text


def block_rows(model):
    run = model.get("run")
    if not run:
        return ["heap blocks: no run was recorded"]
    heading = "heap blocks (one run), by the program's line that asked:"
    if run.get("truncated"):
        heading = (f"heap blocks (one run, cut short after {run['step_limit']} steps), by the "
                   f"program's line that asked:")
    rows = [heading]
    blocks = run.get("blocks", [])
    own = [block for block in blocks if block.get("own")]
    makers = [function["name"] for function in model["functions"]]
    makers += sorted({maker_of(block) for block in own} - set(makers))
    for maker in makers:
        made = grouped([block for block in own if maker_of(block) == maker],
                       lambda block: (block["size"], block["made_by"].get("file"),
                                      block["made_by"].get("line"), contents_text(block)))
        for index, ((size, file, line, contents), count) in enumerate(made):
            times = "" if count == 1 else f" x {count}"
            rows.append(f"  {maker if index == 0 else '':{NAME_WIDTH}} {size:>4} B{times}  "
                        f"{file}:{line}  {contents}")
        if not made:
            rows.append(f"  {maker:{NAME_WIDTH}} no block")
    others = grouped([block for block in blocks if not block.get("own")], outside_when)
    for when, count in others:
        total = sum(block["size"] for block in blocks
                    if not block.get("own") and outside_when(block) == when)
        rows.append(f"  {'(not the program)':{NAME_WIDTH}} {total:,} B in {count} block(s), "
                    f"{when}")
    return rows


def maker_of(block):
    made_by = block.get("made_by")
    if not made_by or not made_by.get("function"):
        raise ReportError(f"the model: block {block.get('id')}: no function made it (made_by)")
    return made_by["function"]


def contents_text(block):
    contents = block.get("contents")
    if not contents:
        return "not told by the run"
    return contents.get("summary") or contents.get("type") or "not told by the run"


def outside_when(block):
    """Whether a block that no function of the program asked for was made before main or
    under it, and by which function main called."""
    stack = [frame.get("function") for frame in block.get("stack", [])]
    if "main" not in stack:
        return "before main"
    below = stack.index("main")
    return f"during main, under {stack[below - 1]}" if below > 0 else "during main"


def grouped(items, key):
    """[(key, how many)] in the order each key first comes."""
    counts = {}
    for item in items:
        counts[key(item)] = counts.get(key(item), 0) + 1
    return list(counts.items())


def call_rows(functions):
    own = {function["linkage"]: function for function in functions}
    rows = []
    for function in functions:
        calls = function.get("calls", [])
        by_decision = {decision: [call for call in calls if call["decision"] == decision]
                       for decision in ("kept", "inlined", "removed")}
        # The summary gives each reason once: the inliner's figures differ from call to call.
        reasons = sorted({call["reason"].split(" (cost ")[0] for call in by_decision["kept"]
                          if call.get("reason")})
        rows.append(f"  {function['name']:{NAME_WIDTH}} {len(by_decision['kept'])} kept "
                    f"({'; '.join(reasons) or '-'}), {len(by_decision['inlined'])} inlined, "
                    f"{len(by_decision['removed'])} removed")
    for function in functions:
        for call in function.get("calls", []):
            callee = own.get(call["callee_linkage"])
            if callee is None:
                continue
            line = f" (line {call['line']})" if call.get("line") is not None else ""
            # A call into another of the program's files: the compilation of the caller's file
            # does not see the callee's body, whatever it says of the call.
            elsewhere = f" (defined in {callee['file']})" if callee.get("file") and \
                callee["file"] != function.get("file") and call["decision"] == "kept" else ""
            rows.append(f"  {function['name']} -> {call['callee']}{line}: "
                        f"{decision_text(call)}{elsewhere}")
    return rows


def decision_text(call):
    """`kept: the never-inline attribute`; a reason that already starts with its decision
    (`removed: its only call was folded`) is not told twice."""
    reason = call.get("reason")
    if not reason:
        return call["decision"]
    return reason if reason.startswith(call["decision"]) else f"{call['decision']}: {reason}"
