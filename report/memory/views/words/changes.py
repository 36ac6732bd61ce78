"""Every sentence of the comparison of two models (views/compare.py): one for each change it
finds, saying what changed and, from the models' facts, why: a record that moved into another
block, blocks that stayed and what still keeps them on the heap, a block no line asks for any
more or a new one and its reason, frames grown or shrunk by their slots, calls folded or kept
again, and what the run printed and how it ended.

Each change is a record of facts (compare.py says which); `sentence(change)` words it. A size
is `56 B`, a block is named by what it holds (`control block + Person7`) and by the function
and line that made it, as the table and the step views name them."""

from . import step
from .table import LINUX, WINDOWS


def heading(title):
    return f"{title}:"


def nothing(title):
    return f"{title}: nothing"


def sentence(change):
    return SENTENCES[change["kind"]](change)


# Blocks.

def what(block):
    """What a block holds, in a few words: `control block + Person7`, `vector elements`."""
    if block.get("record") and block.get("control"):
        return f"control block + {block['record']}"
    return block.get("record") or step.block_kind(block.get("contents")) or \
        (block.get("contents") or {}).get("summary") or "(contents not read)"


def sized(block):
    """`56 B control block + Person7`."""
    return f"{step.size(block['size'])} {what(block)}"


def made_at(block):
    """`made by createManager at line 7`."""
    where = f" at line {block['line']}" if block.get("line") else ""
    return f"made by {block['maker']}{where}"


def layout(block):
    """`16 B control block + 40 B Manager`: the parts a block is made of, by size."""
    parts = [f"{step.size(size)} {name}" for size, name in block.get("layout") or []]
    return " + ".join(parts) if parts else what(block)


def listed(items):
    items = list(items)
    if len(items) < 2:
        return "".join(items)
    return ", ".join(items[:-1]) + " and " + items[-1]


def moved_into(change):
    """`the Person7 is now inside the Manager's block: 56 B = 16 B control block + 40 B Manager,
    whose Person7 field is the 40 B Person7 (the block was 32 B), made by createManager at line
    6; its own block ... no longer outlives createManager`."""
    host = change["host"]
    inside = f"the {step.size(change['field_size'])} {change['record']}" \
        if change.get("field_size") else f"the {change['record']}"
    where = f"whose {change['field']} field is {inside}" if change["owner"] == host["record"] \
        else f"with {inside} in the {change['owner']}'s {change['field']} field"
    said = (f"the {change['record']} is now inside the {host['record']}'s block: "
            f"{step.size(host['size'])} = {layout(host)}, {where}")
    if change.get("host_was") and change["host_was"]["size"] != host["size"]:
        said += f" (the block was {step.size(change['host_was']['size'])})"
    said += f", {made_at(host)}"
    own = change["own"]
    if change.get("own_now") is None:
        said += (f"; its own block ({sized(own)}, {made_at(own)}) is no longer made: "
                 f"{place(own)} no longer asks for it")
    else:
        said += (f"; its own block ({sized(change['own_now'])}, {made_at(change['own_now'])}) "
                 f"no longer outlives {own['maker']}")
    return said + "."


def moved_out(change):
    """`the Person7 is no longer inside the Manager's block, now 32 B, 16 B control block + 16 B
    Manager: it has a block of its own again, 56 B control block + Person7, made by
    createManager at line 7, that outlives createManager`."""
    host, own = change["host"], change["own"]
    said = f"the {change['record']} is no longer inside the {change['owner']}'s " \
        f"{change['field']} field"
    if host is None:
        said += f": the {change['host_was']['record']}'s block is no longer made"
    else:
        said += f"; the {host['record']}'s block is now {step.size(host['size'])}, {layout(host)}"
    return said + (f"; it has a block of its own that outlives {own['maker']}: {sized(own)}, "
                   f"{made_at(own)}.")


def block_name(block):
    """`the Manager's block`, `the vector elements block`, `the block`."""
    if block.get("record"):
        return f"the {block['record']}'s block"
    kind = step.block_kind(block.get("contents")) or \
        (block.get("contents") or {}).get("summary")
    return f"the {kind} block" if kind else "the block"


def place(block):
    """`line 7 of createManager (escape/records.cpp:7)`."""
    if block.get("line"):
        where = f" ({block['file']}:{block['line']})" if block.get("file") else ""
        return f"line {block['line']} of {block['maker']}{where}"
    return block["maker"]


def stayed(change):
    """`both blocks stayed: 32 B control block + Manager and 56 B control block + Person7, made
    in createManager: with inlining on, std::make_shared<Manager> and std::make_shared<Person7>
    are folded into createManager now, and they still outlive it`."""
    blocks = change["blocks"]
    count = len(blocks)
    which = "the block" if count == 1 else "both blocks" if count == 2 else \
        f"all {step.plural(count, 'block')}"
    said = f"{which} stayed: {listed(sized(block) for block in blocks)}, made in " \
        f"{change['maker']}"
    reason = change.get("because")
    if reason == "escaped":
        still = "it still outlives" if count == 1 else "they still outlive"
        if change.get("folded"):
            still = (f"{listed(change['folded'])} "
                     f"{'is' if len(change['folded']) == 1 else 'are'} folded into "
                     f"{change['maker']} now, and {still}")
        if change.get("inlining") is not None:
            still = f"with inlining {'on' if change['inlining'] else 'off'}, {still}"
        said += f": {still} {'it' if change.get('folded') else change['maker']}"
    elif reason in KEPT_THERE:
        said += f": {KEPT_THERE[reason]}"
    return said + "."


# What keeps a block on the heap whatever the edit, for the reasons that are not the escape.
KEPT_THERE = {
    "container": "a container keeps its elements there",
    "string": "a long string keeps its characters there",
    "function": "a std::function keeps a large callable there",
    "exception": "the C++ runtime keeps a thrown exception there",
    "asked": "asked for there, never outliving it",
}


def block_changed(change):
    """`the Manager's block, made by createManager at line 6, is now 40 B (it was 32 B): 16 B
    control block + 24 B Manager`."""
    was, now = change["was"], change["now"]
    said = f"{block_name(now)}, {made_at(now)}, "
    if was["size"] != now["size"]:
        said += f"is now {step.size(now['size'])} (it was {step.size(was['size'])}): " \
            f"{layout(now)}"
    else:
        said += f"now holds {(now.get('contents') or {}).get('summary') or what(now)}, " \
            f"where it held {(was.get('contents') or {}).get('summary') or what(was)}"
    return said + "."


def block_gone(change):
    """`line 7 of createManager (escape/records.cpp:7) no longer asks for a block: 56 B control
    block + Person7`, each block that line asked for, and why they could go when that is
    known."""
    blocks = change["blocks"]
    first = blocks[0]
    which = "a block" if len(blocks) == 1 else f"its {step.plural(len(blocks), 'block')}"
    said = f"{place(first)} no longer asks for {which}: {listed(sized(b) for b in blocks)}"
    if change.get("elided"):
        never = "it never outlived" if len(blocks) == 1 else "they never outlived"
        said += (f"; {never} {first['maker']}, and with inlining on the compiler does without "
                 f"the allocation, as C++ allows since C++14")
    return said + "."


def block_new(change):
    """`line 18 of createManager (...) asks for a new block: 40 B Person7, on the heap because
    ...`: its reason as the step views give it."""
    block = change["block"]
    said = f"{place(block)} asks for a new block: {sized(block)}"
    if change.get("why"):
        said += f", {change['why']}"
    return said + "."


def no_longer_outlives(change):
    block = change["now"]
    return (f"{block_name(block)} ({step.size(block['size'])}, {made_at(block)}) no longer "
            f"outlives {block['maker']}: nothing holds it once {block['maker']} returns.")


def now_outlives(change):
    block = change["now"]
    said = f"{block_name(block)} ({step.size(block['size'])}, {made_at(block)}) now " \
        f"outlives {block['maker']}"
    if change.get("why"):
        said += f": {change['why']}"
    return said + "."


# Functions and frames.

def function_gone(change):
    return f"{change['name']} is gone ({change['file']}:{change['line']})."


def function_new(change):
    said = f"{change['name']} is a new function ({change['file']}:{change['line']})"
    sizes = [f"{step.size(bytes_)} on {platform}" for platform, bytes_ in change["frames"]
             if bytes_ is not None]
    if change.get("folded"):
        said += ", with no code of its own: the optimiser folded it into its callers"
    elif sizes:
        said += f": its frame {listed(sizes)}"
    return said + "."


def function_folded(change):
    return (f"{change['name']} has no code of its own any more: the optimiser folded it into "
            f"its callers.")


def function_code_again(change):
    said = f"{change['name']} has code of its own again"
    if change.get("bytes") is not None:
        said += f": its frame {step.size(change['bytes'])}"
    return said + "."


def slot(found):
    """`person 16 B`, `(slot) 40 B`: a slot (its variables' names, its kind, its size) by its
    variables, else its kind's label."""
    names, kind, size_bytes = found
    return f"{slot_name(names, kind)} {step.size(size_bytes)}"


def resized(names, was, now, type_was, type_now):
    """`person 16 B -> 40 B, a const Person7 where it was a const std::shared_ptr<Person7>`."""
    said = f"{slot_name(names, None)} {step.size(was)} -> {step.size(now)}"
    if type_was and type_now and type_was != type_now:
        said += f", a {type_now} where it was a {type_was}"
    return said


def slot_name(names, kind):
    return " / ".join(names) if names else step.slot_label(kind)[0]


def frame_change(platform_change):
    """What changed of one platform's frame: its size and slots."""
    was, now = platform_change["was"], platform_change["now"]
    if was is not None and now is not None and was != now:
        said = f"grew from {step.size(was)} to {step.size(now)}" if now > was else \
            f"shrank from {step.size(was)} to {step.size(now)}"
    else:
        said = f"stayed {step.size(now)}" if now is not None else "stayed"
    if platform_change.get("gcc"):
        gcc_was, gcc_now = platform_change["gcc"]
        said += f" (GCC's {step.size(gcc_was)} -> {step.size(gcc_now)})"
    parts = []
    if platform_change["new"]:
        parts.append(f"new {listed(slot(found) for found in platform_change['new'])}")
    if platform_change["gone"]:
        parts.append(f"no more {listed(slot(found) for found in platform_change['gone'])}")
    parts += [resized(*found) for found in platform_change.get("resized") or []]
    for kind, (count_was, count_now) in platform_change["counts"].items():
        parts.append(f"{COUNTED[kind]} {count_was} -> {count_now}")
    if platform_change.get("dynamic") is not None:
        parts.append("it grows at run time now" if platform_change["dynamic"] else
                     "it no longer grows at run time")
    return said + (f": {'; '.join(parts)}" if parts else "")


COUNTED = {"spill": "registers saved across calls", "protector": "stack protector canaries"}


def frame(change):
    """`createManager's frame grew from 40 B to 88 B (GCC's 64 B -> 96 B): new (slot) 40 B; on
    Windows x64 it grew from 72 B to 104 B: new (slot) 40 B`."""
    said = []
    for platform, key in ((LINUX, "linux"), (WINDOWS, "windows")):
        if change.get(key):
            said.append((platform, frame_change(change[key])))
    if len(said) == 1 and said[0][0] == LINUX:
        return f"{change['name']}'s frame {said[0][1]}."
    return f"{change['name']}'s frame, " + "; ".join(
        f"on {platform}, {text}" for platform, text in said) + "."


def windows_read(change):
    which = "after" if change["now"] else "before"
    return f"the frames as {WINDOWS} lays them out: only the model {which} has them."


def windows_compiled(change):
    if change.get("sentence"):
        return f"{change['file']} does not compile for Windows any more: {change['sentence']}"
    return f"{change['file']} compiles for Windows again."


# Calls.

def calls_folded(change):
    return f"{change['caller']}'s calls folded into it: {listed(change['callees'])}."


def calls_kept_again(change):
    return f"{change['caller']}'s calls kept again: {listed(change['callees'])}."


# The run.

def run_recorded(change):
    return "the run is recorded now." if change["now"] else "the run is not recorded any more."


def exit_status(change):
    return f"the run: exit status {change['was']} -> {change['now']}."


def ended(change):
    return f"the run ends otherwise: {ENDINGS.get(change['now'], change['now'])}, where it " \
        f"{ENDED.get(change['was'], change['was'])}."


ENDINGS = {"exited": "the program exits", "killed": "the program is killed by a signal",
           "step limit": "it stops at the step limit", "time limit": "it stops at the time limit",
           "interrupted": "its recording is interrupted", "error": "its recording fails"}
ENDED = {"exited": "exited", "killed": "was killed by a signal",
         "step limit": "stopped at the step limit", "time limit": "stopped at the time limit",
         "interrupted": "was interrupted", "error": "failed to be recorded"}


def output(change):
    return f"the run prints {change['now']!r}, where it printed {change['was']!r}."


SENTENCES = {
    "moved into": moved_into, "moved out": moved_out, "stayed": stayed, "block changed": block_changed,
    "block gone": block_gone, "block new": block_new,
    "no longer outlives": no_longer_outlives, "now outlives": now_outlives,
    "function gone": function_gone, "function new": function_new,
    "folded": function_folded, "code again": function_code_again, "frame": frame,
    "windows read": windows_read, "windows compiled": windows_compiled,
    "calls folded": calls_folded, "calls kept again": calls_kept_again,
    "run recorded": run_recorded, "exit status": exit_status, "ended": ended,
    "output": output,
}
