"""Every sentence and label of the table (views/table.py): its title, the frames' columns and
the label of each slot on each platform, the Windows frame's home area and the registers that
bring a function's parameters, the heap blocks each function made, and each call the optimiser
kept, expanded or removed. A slot that the step views also draw has the name they give it
(step.py); the labels only the Windows frame has are made here."""

from . import step

LINUX = "Linux x86-64"
WINDOWS = "Windows x64"

# Slots only the Windows frame has: (label, what it is).
WINDOWS_SLOTS = {
    "home": ("(home)", "one register's 8 B of the home area, where the function may spill it"),
    "home area": ("(home area)", "the caller's 32 B above the return address: a home for each "
                                 "of rcx, rdx, r8, r9, the first four parameters"),
    "outgoing-home": ("(callees' home areas)", "32 B at the frame's bottom: the home area of "
                                               "each function it calls"),
}
# What a slot the step views name means where no step is drawn: the layout of the whole
# function, not one moment of it.
TABLE_MEANINGS = {
    "variable": "a slot no variable is named in: most often a temporary the compiler made",
    "spill": "a register saved across calls (on Windows x64, named: the caller expects it back)",
}


# The title.

def title(program):
    """`Where each value of receiver_escape lives: Clang 19.1.7, -O3 ..., inlining off`."""
    facts = [program.get("compiler"), program.get("options"),
             "inlining on" if program.get("inlining") else "inlining off"]
    return f"Where each value of {program['name']} lives: {', '.join(f for f in facts if f)}"


def platforms(has_windows):
    """The lines that say which platform each part of the table is from."""
    ran = f"the run's steps are Linux's: the program ran under gdb on {LINUX}"
    if not has_windows:
        return [ran, f"the frames as {WINDOWS} lays them out were not read for this build"]
    return [ran, f"beside each frame, its frame as {WINDOWS} lays it out: the same sources "
                 f"compiled for Windows, never run there"]


def not_compiled(file, sentence):
    """What the model says of a source that did not compile for Windows."""
    return f"{file}: {sentence}"


# The frames.

def frames_heading():
    return ("frames, slot by slot (Clang's layout; names and types from the debug information), "
            "highest addresses first:")


def offsets_legend():
    return ["CFA+n, CFA-n: n bytes above or below the CFA, the stack pointer just before the call",
            "frame: Clang's size is the bytes below the return address; GCC's counts it too"]


def column_heading(platform):
    return platform


def function_heading(function, folded=False, on_linux_only=False):
    """`main  (escape/receiver_escape.cpp:13)`, and whether it has code of its own."""
    place = f"{function.get('file') or '?'}:{function.get('line') or '?'}"
    said = f"{function['name']}  ({place})"
    if not folded:
        return said
    return f"{said}: {'on ' + LINUX + ', ' if on_linux_only else ''}no code of its own: the " \
        f"optimiser folded it into its callers"


def size_label():
    return "frame"


def frame_sizes(frame, frame_pointer=None):
    """`Clang 104 B, GCC 128 B`, and what more a reader needs of the frame's size."""
    clang = frame.get("clang_bytes")
    said = f"Clang {step.size(clang)}" if clang is not None else "Clang ?"
    if frame.get("dynamic"):
        said += " and more at run time"
    if frame.get("gcc_bytes") is not None:
        said += f", GCC {step.size(frame['gcc_bytes'])}"
    if frame_pointer:
        said += f"; frame pointer {frame_pointer}"
    return said


def windows_missing(compiled):
    """Why a function has no Windows frame beside its Linux one."""
    if not compiled:
        return "its source did not compile for Windows"
    return "no frame of its own on Windows"


def offset(cfa_offset):
    return step.cfa_offset(cfa_offset)


def slot_size(size_bytes, sized_at_run_time=False):
    return "? B" if sized_at_run_time else step.size(size_bytes)


def slot_name(kind, names=(), register=None):
    """What a slot's row is called: its variables' names, else its kind's label."""
    if names:
        return " / ".join(names)
    if kind in WINDOWS_SLOTS:
        return WINDOWS_SLOTS[kind][0]
    label = step.slot_label(kind)[0]
    return f"{label} {register}" if register else label


def temporary(size_bytes):
    """The part of a slot that no variable is named for, beside those that are."""
    return f"a temporary of {step.size(size_bytes)}"


def home_slot(register, holder, spilled):
    """One 8 B home of the Windows frame's home area, shown on its own once any is spilled."""
    said = f"{WINDOWS_SLOTS['home'][0]} {register}"
    if holder:
        said += f": {holder}"
    return said + (", spilled here" if spilled else ", not spilled")


def home_area(spilled):
    """The whole home area as one row, when the function spills nothing there."""
    return f"{WINDOWS_SLOTS['home area'][0]} nothing spilled" if not spilled else \
        WINDOWS_SLOTS["home area"][0]


def result_address():
    return "the result's address"


def unnamed_parameter():
    return "an unnamed parameter"


def variables_heading():
    return "its variables:"


def variable(name, variable_record):
    """`copy  const Person7, line 16`: a variable of the frame, with what it is."""
    said = variable_record.get("type") or "?"
    if variable_record.get("line") is not None:
        said += f", line {variable_record['line']}"
    if variable_record.get("inlined_from"):
        said += f" (of {variable_record['inlined_from']}, inlined)"
    return name, said


def windows_only_variable(name):
    return name, f"a slot on {WINDOWS} only: on Linux it has no slot of its own"


def parameter(record):
    """`this in rdx`, `value by its address in rcx`, `x at CFA+40`."""
    name = record.get("name") or unnamed_parameter()
    if record.get("register") is None:
        where = f"at {step.cfa_offset(record.get('stack_offset') or 0)}"
    elif record.get("by_address"):
        where = f"by its address in {record['register']} (a copy the caller made)"
    else:
        where = f"in {record['register']}"
    return f"{name} {where}"


def registers(parameters, result):
    """How a function's parameters and result travel on Windows x64, as one line."""
    brought = [parameter(record) for record in parameters]
    if result and result.get("hidden_pointer"):
        brought.insert(0, f"{result_address()} in {result['hidden_pointer']}")
    said = f"on {WINDOWS}: " + (f"brings {', '.join(brought)}" if brought else "no parameter")
    if not result:
        return said + "; no result"
    if result.get("hidden_pointer"):
        return said + f"; its result, {result.get('type') or '?'}, is built at that address"
    return said + f"; its result, {result.get('type') or '?'}, comes back in " \
                  f"{result.get('register') or '?'}"


def legend_heading():
    return "each slot the frames show that is not a variable:"


def legend(key):
    """(label, meaning) of one kind of slot."""
    if key in WINDOWS_SLOTS:
        return WINDOWS_SLOTS[key]
    label, meaning = step.slot_label(key)
    return label, TABLE_MEANINGS.get(key, meaning)


def no_frame_at_all():
    return "the model holds no function of the program"


# The blocks.

def blocks_heading(run):
    if run.get("truncated"):
        return (f"heap blocks the program's functions made in the run (cut short after "
                f"{step.plural(run.get('step_limit') or 0, 'step')}), by the line that asked:")
    return "heap blocks the program's functions made in the run, by the line that asked:"


def no_run():
    return "heap blocks: no run was recorded"


def no_block():
    return "no function of the program made a block"


def no_other_block():
    return "no other function of the program made a block"


def times(count):
    return "" if count == 1 else f" x {step.number(count)}"


def block_size(size_bytes, count):
    """`32 B`, `32 B x 2`."""
    return f"{step.size(size_bytes)}{times(count)}"


def block_place(file, line):
    return f"{file or '?'}:{line or '?'}"


def block_what(contents, why):
    """`control block + Manager, one block (std::make_shared); outlives createManager`."""
    said = (contents or {}).get("summary") or (contents or {}).get("type") or \
        "its contents were not read"
    reason = block_reason(why)
    return f"{said}; {reason}" if reason else said


def block_reason(why):
    """Why a block is on the heap, in a few words: `outlives createManager`."""
    because = (why or {}).get("because")
    function = (why or {}).get("function") or "?"
    if because == "escaped":
        return f"outlives {function}"
    if because == "asked":
        return f"never outlives {function}"
    if because == "container":
        return f"a {step.container_name(why.get('type'))}'s storage"
    if because == "string":
        return "a long string's characters"
    if because == "function":
        return "a std::function's callable"
    if because == "exception":
        thrown = f"the {step.exception_type(why)} thrown"
        if why.get("part") == "part":
            return f"part of {thrown}, asked for by its constructor"
        return f"{thrown}: the C++ runtime's block for it"
    return None


def outside_blocks(total, count, when):
    return f"not the program's: {step.size(total)} in {step.plural(count, 'block')}, {when}"


def before_main():
    return "before main"


def during_main(under=None):
    return f"during main, under {under}" if under else "during main"


def no_maker(block_id):
    return f"the model: block {block_id}: no function made it (made_by)"


# The calls.

def calls_heading():
    return "the calls each function makes, as the optimiser decided each (Clang's record):"


def decision(name):
    return {"kept": "kept", "inlined": "inlined", "removed": "removed"}.get(name, name)


def calls_summary(count, by_decision):
    """`13 calls, all kept (2 its body is not in this file; 11 the never-inline attribute)`,
    `12 calls, 5 kept (...), 1 inlined, 6 removed`: by_decision is [(decision, how many, [(reason, how many)])], each
    reason as the model gives it, told for the calls kept only (the record's figures for an
    inlined call differ from call to call)."""
    if not count:
        return "no call"
    parts = []
    for name, total, reasons in by_decision:
        if not total:
            continue
        told = [f"{step.number(times_given)} {reason}" if len(reasons) > 1 else reason
                for reason, times_given in reasons if reason]
        how_many = ("all " if total == count and count > 1 else "") if total == count else \
            f"{step.number(total)} "
        parts.append(f"{how_many}{decision(name)}" + (f" ({'; '.join(told)})" if told else ""))
    return f"{step.plural(count, 'call')}, {', '.join(parts)}"


def own_calls_heading():
    return "the calls between the program's own functions, and the record's reason for each:"


def no_own_call():
    return "no function of the program calls another"


def call(caller, callee, line, count):
    at = f", line {line}" if line is not None else ""
    return f"{caller} -> {callee}{at}{times(count)}"


def call_reason(reason, elsewhere=None):
    """The record's reason, as the model gives it, and where the callee is defined when that is
    another file than the caller's."""
    said = reason or "no reason given"
    if elsewhere:
        said += f"; it is in {elsewhere}"
    return said
