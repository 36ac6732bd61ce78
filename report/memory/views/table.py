"""The table of where each value lives, as terminal text: each function's frame slot by slot,
as Linux x86-64 (where the program ran) and 64-bit Windows lay it out, side by side with the
same offsets on one row; the heap blocks each function made in the run; and what the optimiser
did with each call. Every word of it comes from words/table.py; this module lays them out.

    render(model) -> text

Reads the model only."""

from ..errors import ReportError
from .words import table as words

INDENT = "  "
ROW_INDENT = INDENT * 2
# Clang lays a frame out from the stack pointer as the function is entered, which points at the
# return address; every view counts from the CFA, one return address higher (x86-64). The
# Windows frames are counted from the CFA already.
RETURN_ADDRESS_BYTES = 8
HOME_SLOT_BYTES = 8


def render(model):
    program = model["program"]
    functions = model["functions"]
    has_windows = any(function.get("windows") for function in functions)
    lines = [words.title(program)] + words.platforms(has_windows)
    lines += [INDENT + words.not_compiled(file, sentence) for file, sentence in
              sorted((program.get("windows_not_compiled") or {}).items())]
    lines += [""] + frame_section(functions, program, has_windows)
    lines += [""] + block_section(model)
    lines += [""] + call_section(functions)
    return "\n".join(lines) + "\n"


# --- the frames ----------------------------------------------------------------------------

def frame_section(functions, program, has_windows):
    laid = [FrameRows(function, program, has_windows) for function in functions]
    if not laid:
        return [words.frames_heading(), INDENT + words.no_frame_at_all()]
    widths = (max(len(cell) for frame in laid for cell in frame.first_column()),
              max(len(cell) for frame in laid for cell in frame.linux_column()))
    lines = [words.frames_heading()] + [INDENT + line for line in words.offsets_legend()]
    if has_windows:
        lines.append(row_line("", words.column_heading(words.LINUX),
                              words.column_heading(words.WINDOWS), widths))
    kinds = []
    for frame in laid:
        lines += frame.lines(widths)
        kinds += [kind for kind in frame.kinds if kind not in kinds]
    lines += ["", words.legend_heading()]
    shown = [words.legend(kind) for kind in LEGEND_ORDER if kind in kinds]
    width = max((len(label) for label, _ in shown), default=0)
    lines += [f"{INDENT}{label:<{width}}  {meaning}" for label, meaning in shown]
    return lines


LEGEND_ORDER = ("home area", "home", "return", "spill", "protector", "fixed", "variable",
                "variable-sized", "outgoing-home")


def row_line(at, linux, windows, widths):
    return f"{ROW_INDENT}{at:<{widths[0]}}  {linux:<{widths[1]}}  {windows}".rstrip()


def cell(size_text, name):
    return f"{size_text:>5}  {name}"


class FrameRows:
    """One function's two frames as rows, each at its offset from the CFA."""

    def __init__(self, function, program, has_windows):
        self.function = function
        self.has_windows = has_windows
        self.kinds = []
        self.linux = self.linux_cells(function) if function.get("kept") else {}
        windows = function.get("windows") if has_windows else None
        self.windows = self.windows_cells(windows) if windows else {}
        self.windows_frame = windows
        compiled = function.get("file") not in (program.get("windows_not_compiled") or {})
        self.windows_note = words.windows_missing(compiled) if has_windows and not windows \
            else None

    # Each platform's cells: {offset from the CFA: [cell]}.

    def linux_cells(self, function):
        frame = function.get("frame")
        if frame is None:
            return {}
        cells = {}
        self.add(cells, -RETURN_ADDRESS_BYTES, RETURN_ADDRESS_BYTES, "return")
        for slot in frame.get("slots") or []:
            variables = slot.get("variables") or []
            names = [variable["name"] for variable in variables]
            sizes = [variable.get("size") for variable in variables]
            # Larger than each variable it is named for: the compiler gave the same bytes to
            # something no variable names (an initializer list's array, a call's result) too.
            if variables and None not in sizes and slot["size"] > max(sizes):
                names.append(words.temporary(slot["size"]))
            self.add(cells, slot["offset"] - RETURN_ADDRESS_BYTES, slot["size"], slot["kind"],
                     names)
        return cells

    def windows_cells(self, frame):
        cells = {}
        home = frame.get("home_area") or {}
        holders = home_holders(frame)
        if home.get("spilled"):
            for slot in reversed(home.get("slots") or []):
                self.kinds.append("home")
                cells.setdefault(slot["offset"], []).append(cell(
                    words.slot_size(slot["size"]),
                    words.home_slot(slot["register"], holders.get(slot["register"]),
                                    slot.get("spilled"))))
        elif home:
            self.kinds.append("home area")
            cells.setdefault(home.get("offset", 0), []).append(cell(
                words.slot_size(home["size"]), words.home_area(False)))
        self.add(cells, -RETURN_ADDRESS_BYTES, RETURN_ADDRESS_BYTES, "return")
        kept_at = set()
        for slot in frame.get("slots") or []:
            if slot["kind"] == "home":
                continue  # drawn with the home area
            if slot.get("register"):
                kept_at.add(slot["offset"])
            self.add(cells, slot["offset"], slot["size"], slot["kind"],
                     slot.get("variables") or [], slot.get("register"))
        # A register the unwind information says is saved where the layout has no slot.
        for saved in frame.get("saved_registers") or []:
            if saved["offset"] not in kept_at:
                self.add(cells, saved["offset"], saved["size"], "spill",
                         register=saved["register"])
        return cells

    def add(self, cells, at, size, kind, names=(), register=None):
        if not names and kind not in self.kinds:
            self.kinds.append(kind)
        cells.setdefault(at, []).append(cell(words.slot_size(size, kind == "variable-sized"),
                                              words.slot_name(kind, names, register)))

    # The rows.

    def sizes(self):
        frame = self.function.get("frame") if self.function.get("kept") else None
        linux = words.frame_sizes(frame) if frame else ""
        if self.windows_frame:
            windows = words.frame_sizes(self.windows_frame,
                                        self.windows_frame.get("frame_pointer"))
        else:
            windows = self.windows_note or ""
        return linux, windows

    def rows(self):
        """(offset, Linux cell, Windows cell), highest offset first; two cells at one offset
        on one side take a row each."""
        found = []
        for at in sorted(set(self.linux) | set(self.windows), reverse=True):
            left, right = self.linux.get(at, []), self.windows.get(at, [])
            for index in range(max(len(left), len(right))):
                found.append((words.offset(at) if index == 0 else "",
                              left[index] if index < len(left) else "",
                              right[index] if index < len(right) else ""))
        return found

    def first_column(self):
        return [words.size_label()] + [at for at, _, _ in self.rows()]

    def linux_column(self):
        return [self.sizes()[0]] + [linux for _, linux, _ in self.rows()]

    def lines(self, widths):
        lines = [INDENT + words.function_heading(
            self.function, folded=not self.function.get("kept"),
            on_linux_only=bool(self.windows_frame))]
        linux, windows = self.sizes()
        if linux or windows:
            lines.append(row_line(words.size_label(), linux, windows, widths))
        lines += [row_line(at, left, right, widths) for at, left, right in self.rows()]
        lines += self.variable_lines()
        if self.windows_frame:
            lines.append(ROW_INDENT + words.registers(self.windows_frame.get("parameters") or [],
                                                      self.windows_frame.get("result")))
        return lines

    def variable_lines(self):
        said = {}
        frame = self.function.get("frame") if self.function.get("kept") else None
        for slot in (frame or {}).get("slots") or []:
            for variable in slot.get("variables") or []:
                said.setdefault(variable["name"], words.variable(variable["name"], variable))
        for slot in (self.windows_frame or {}).get("slots") or []:
            for name in slot.get("variables") or []:
                said.setdefault(name, words.windows_only_variable(name))
        if not said:
            return []
        width = max(len(name) for name, _ in said.values())
        heading = words.variables_heading()
        return [f"{ROW_INDENT}{heading if index == 0 else '':<{len(heading)}}  "
                f"{name:<{width}}  {what}"
                for index, (name, what) in enumerate(said.values())]


def home_holders(frame):
    """{register: what it brings} for the registers of the home area: the hidden result
    pointer and each parameter that comes in a register."""
    holders = {}
    result = frame.get("result") or {}
    if result.get("hidden_pointer"):
        holders[result["hidden_pointer"]] = words.result_address()
    for parameter in frame.get("parameters") or []:
        if parameter.get("register") and parameter.get("stack_offset") is None:
            holders.setdefault(parameter["register"],
                               parameter.get("name") or words.unnamed_parameter())
    return holders


# --- the blocks ----------------------------------------------------------------------------

def block_section(model):
    run = model.get("run")
    if not run:
        return [words.no_run()]
    blocks = run.get("blocks") or []
    own = [block for block in blocks if block.get("own")]
    makers = [function["name"] for function in model["functions"]]
    makers += sorted({maker_of(block) for block in own} - set(makers))
    rows = []
    for maker in makers:
        made = grouped([block for block in own if maker_of(block) == maker], block_key)
        for index, (key, count) in enumerate(made):
            size, file, line = key[:3]
            block = next(block for block in own if block_key(block) == key)
            rows.append((maker if index == 0 else "", words.block_size(size, count),
                         words.block_place(file, line),
                         words.block_what(block.get("contents"), block.get("why"))))
    lines = [words.blocks_heading(run)]
    if rows:
        widths = [max(len(row[column]) for row in rows) for column in range(3)]
        lines += [f"{INDENT}{maker:<{widths[0]}}  {size:>{widths[1]}}  {place:<{widths[2]}}  "
                  f"{what}" for maker, size, place, what in rows]
        lines.append(INDENT + words.no_other_block())
    else:
        lines.append(INDENT + words.no_block())
    others = [block for block in blocks if not block.get("own")]
    for when, count in grouped(others, outside_when):
        total = sum(block["size"] for block in others if outside_when(block) == when)
        lines.append(INDENT + words.outside_blocks(total, count, when))
    return lines


def block_key(block):
    """What makes two blocks of one function one row: the same size, line, contents and
    reason."""
    made, contents, why = block["made_by"], block.get("contents") or {}, block.get("why") or {}
    return (block["size"], made.get("file"), made.get("line"), contents.get("summary"),
            contents.get("type"), why.get("because"), why.get("function"), why.get("type"))


def maker_of(block):
    made_by = block.get("made_by")
    if not made_by or not made_by.get("function"):
        raise ReportError(words.no_maker(block.get("id")))
    return made_by["function"]


def outside_when(block):
    """Whether a block that no function of the program asked for was made before main or
    under it, and under which function main called."""
    stack = [frame.get("function") for frame in block.get("stack") or []]
    if "main" not in stack:
        return words.before_main()
    below = stack.index("main")
    return words.during_main(stack[below - 1] if below > 0 else None)


def grouped(items, key):
    """[(key, how many)] in the order each key first comes."""
    counts = {}
    for item in items:
        counts[key(item)] = counts.get(key(item), 0) + 1
    return list(counts.items())


# --- the calls -----------------------------------------------------------------------------

DECISIONS = ("kept", "inlined", "removed")


def call_section(functions):
    own = {function["linkage"]: function for function in functions}
    lines = [words.calls_heading()]
    width = max((len(function["name"]) for function in functions), default=0)
    for function in functions:
        calls = function.get("calls") or []
        by_decision = []
        for decision in DECISIONS:
            chosen = [call for call in calls if call["decision"] == decision]
            # The reasons of the calls kept, each once: those of a call expanded or removed
            # carry the inliner's figures for that call, told below for the program's own.
            reasons = grouped(chosen, lambda call: call.get("reason")) \
                if decision == "kept" else []
            by_decision.append((decision, len(chosen), reasons))
        lines.append(f"{INDENT}{function['name']:<{width}}  "
                     f"{words.calls_summary(len(calls), by_decision)}")
    rows = []
    for function in functions:
        between = grouped([call for call in function.get("calls") or []
                           if call["callee_linkage"] in own],
                          lambda call: (call["callee_linkage"], call.get("line"),
                                        call["decision"], call.get("reason")))
        for (linkage, line, decision, reason), count in between:
            callee = own[linkage]
            # Where the body of a callee kept as a call lies, when not in the caller's file:
            # the compilation of one file does not see the bodies another file holds.
            elsewhere = callee.get("file") if decision == "kept" and callee.get("file") and \
                callee["file"] != function.get("file") else None
            rows.append((words.call(function["name"], callee["name"], line, count),
                         words.decision(decision), words.call_reason(reason, elsewhere)))
    lines += ["", words.own_calls_heading()]
    if not rows:
        return lines + [INDENT + words.no_own_call()]
    widths = [max(len(row[column]) for row in rows) for column in range(2)]
    lines += [f"{INDENT}{call:<{widths[0]}}  {decision:<{widths[1]}}  {reason}"
              for call, decision, reason in rows]
    return lines
