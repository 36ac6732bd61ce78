"""Reads Clang's optimization record (<object less .o>.opt.yaml): each function's frame, slot by
slot, its size, and what became of every call it makes.

The record is a stream of YAML documents, one remark each, tagged !Passed, !Missed or !Analysis.
Three passes say what the report needs: `stack-frame-layout` (the slots, StackLayout),
`prologepilog` (the frame's size, StackSize) and `inline` (each call: inlined, or kept and
why). Every other remark (half of the record: instruction counts, vectoriser and register
allocator notes) is skipped before YAML reads it.

    read(paths, executable=None)
      -> {linkage: {"file", "line", "stack_bytes": int | None,
                              "slots": [{"offset", "size", "align", "kind"}],
                              "calls": [{"callee_linkage", "callee", "line", "decision",
                                         "reason"}]}}

A function named in the record with no StackSize remark has no code of its own in the object:
its stack_bytes is None. A call is "kept", "inlined", or "removed" when its callee has no code
left (every call of it folded into its callers, or the call optimised away); `reason` says why
in a learner's words ("the never-inline attribute"). `callee` is the name names.py gives."""

import os
import re

import yaml

from . import names
from ..errors import ReportError

NEEDED_PASSES = ("inline", "prologepilog", "stack-frame-layout")
REMARK_TAGS = ("!Passed", "!Missed", "!Analysis", "!AnalysisFPCommute", "!AnalysisAliasing",
               "!Failure")
SLOT_KINDS = {"Variable": "variable", "Spill": "spill", "Protector": "protector",
              "Fixed": "fixed", "VariableSized": "variable-sized"}
SLOT_FIELDS = ("Offset", "Type", "Align", "Size")

# LLVM writes each remark as a document of its own, starting at the first column with `--- `
# and its pass on the line after; nothing inside a remark starts a line that way.
DOCUMENT_START = re.compile(r"^--- ", re.M)
PASS_LINE = re.compile(r"[^\n]*\nPass:[ \t]+'?([^'\s]+)'?[ \t]*\n")

# What a learner reads for each of the inliner's reasons to keep a call.
NEVER_INLINE_REASONS = {
    "noinline function attribute": "the never-inline attribute",
    "noinline call site attribute": "the never-inline attribute on the call",
}
NO_DEFINITION = "its body is not in this file"


class _RecordLoader(getattr(yaml, "CSafeLoader", yaml.SafeLoader)):
    """YAML's safe loader, taught the record's tags; each remark keeps its tag as "Kind"."""

    UNTAGGED = {yaml.ScalarNode: "tag:yaml.org,2002:str", yaml.SequenceNode:
                "tag:yaml.org,2002:seq", yaml.MappingNode: "tag:yaml.org,2002:map"}

    def resolve(self, kind, value, implicit):
        # Every value inside a remark is read as text (see _plain), so no scalar needs the
        # resolver's guess at its type, which would cost a sixth of the load.
        return self.UNTAGGED[kind]


def _remark(loader, node):
    remark = _plain(node)
    if not isinstance(remark, dict):
        raise yaml.constructor.ConstructorError(None, None, f"a {node.tag} remark that is not "
                                                f"a mapping", node.start_mark)
    remark["Kind"] = node.tag[1:]
    return remark


def _plain(node):
    """The node as dicts, lists and strings. Every scalar stays text (the fields that are numbers
    are read as numbers where they are used): walking the nodes directly takes a third of the
    time YAML's own constructors take, and the record is large."""
    if isinstance(node, yaml.MappingNode):
        return {key.value: _plain(value) for key, value in node.value}
    if isinstance(node, yaml.SequenceNode):
        return [_plain(item) for item in node.value]
    return node.value


for _tag in REMARK_TAGS:
    _RecordLoader.add_constructor(_tag, _remark)


def read(paths, executable=None):
    """Every function the records name, by linkage name. A function in several records (an
    inline function of a header) is taken from the first one that gave it code. With the
    executable, a callee folded into every caller in one object but kept by another object (an
    inline function of a header) is inlined there, not removed: the program still has its code."""
    in_program = names_in_object(executable) if executable else None
    if executable and in_program is None:
        raise ReportError(f"{executable}: missing: the program whose records these are")
    return merged(read_one(path, in_program) for path in paths)


def merged(records):
    """The functions of several records (each as read_one gives it) as one: a function in
    several (an inline function of a header) is taken from the first one that gave it code."""
    functions = {}
    for one in records:
        for linkage, function in one.items():
            known = functions.get(linkage)
            if known is None or (known["stack_bytes"] is None and
                                 function["stack_bytes"] is not None):
                functions[linkage] = function
    return functions


def read_one(path, in_program=None):
    """The functions of one record; `in_program`: the executable's symbols, if known."""
    remarks = list(_remarks(path))
    functions = {}

    def function(linkage):
        return functions.setdefault(linkage, {"file": None, "line": None, "stack_bytes": None,
                                              "slots": [], "calls": []})

    calls, laid_out = [], set()
    for line, remark in remarks:
        where = f"{path}: line {line}"
        pass_name = remark.get("Pass")
        linkage = _required(remark, "Function", where)
        where = f"{path}: line {line}: {linkage}"
        args = remark.get("Args") or []
        if not isinstance(args, list) or not all(isinstance(arg, dict) for arg in args):
            raise ReportError(f"{where}: its Args field is not a list of fields")
        if pass_name == "prologepilog" and remark.get("Name") == "StackSize":
            entry = function(linkage)
            entry["stack_bytes"] = _number(args, "NumStackBytes", where)
            _place(entry, remark.get("DebugLoc"))
        elif pass_name == "stack-frame-layout" and remark.get("Name") == "StackLayout":
            entry = function(linkage)
            entry["slots"] = _slots(args, where)
            laid_out.add(linkage)
            _place(entry, remark.get("DebugLoc"))
        elif pass_name == "inline" and remark["Kind"] in ("Passed", "Missed"):
            calls.append(_call(remark, args, where, function))
    for linkage, entry in functions.items():
        if entry["stack_bytes"] is not None and linkage not in laid_out:
            raise ReportError(f"{path}: {linkage}: a StackSize remark and no StackLayout remark "
                              f"(the compilation needs -Rpass-analysis=stack-frame-layout)")
    _decide_removed(path, functions, calls, in_program or set())
    names = readable_names(list(functions) + [call["callee_linkage"] for _, call in calls])
    for caller, call in calls:
        call["callee"] = names[call["callee_linkage"]]
        functions[caller]["calls"].append(call)
    return functions


def _remarks(path):
    """(line of its start, remark) for each remark of the passes the report reads. The last
    document is always read, so that a record cut short is noticed."""
    text = _text(path)
    starts = [match.start() for match in DOCUMENT_START.finditer(text)]
    if not starts:
        raise ReportError(f"{path}: not an optimization record: it holds no remark")
    line, counted = 1, 0
    for index, start in enumerate(starts):
        end = starts[index + 1] if index + 1 < len(starts) else len(text)
        kept = PASS_LINE.match(text, start, end)
        if kept and kept.group(1) not in NEEDED_PASSES and index + 1 < len(starts):
            continue
        document = text[start:end]
        line += text.count("\n", counted, start)
        counted = start
        try:
            remark = yaml.load(document, Loader=_RecordLoader)
        except yaml.YAMLError as error:
            mark = getattr(error, "problem_mark", None)
            at = line + mark.line if mark else line
            problem = getattr(error, "problem", None) or str(error).splitlines()[0]
            raise ReportError(f"{path}: line {at}: not a remark Clang writes ({problem})") from None
        if not isinstance(remark, dict) or "Kind" not in remark:
            raise ReportError(f"{path}: line {line}: a document that is not a tagged remark")
        if remark.get("Pass") in NEEDED_PASSES:
            yield line, remark


def _text(path):
    try:
        with open(path, encoding="utf-8") as record:
            return record.read()
    except OSError as error:
        raise ReportError(f"{path}: cannot read the optimization record "
                          f"({error.strerror})") from None
    except UnicodeDecodeError:
        raise ReportError(f"{path}: the optimization record is not UTF-8") from None


def _required(remark, field, where):
    value = remark.get(field)
    if value is None or value == "":
        raise ReportError(f"{where}: a {remark.get('Name', 'remark')} remark with no {field} "
                          f"field")
    return str(value)


def _field(args, name):
    """The value of the first argument called `name`, or None."""
    for arg in args:
        if name in arg:
            return arg[name]
    return None


def _number(args, name, where):
    value = _field(args, name)
    if value is None:
        raise ReportError(f"{where}: the {name} field is missing")
    try:
        return int(value)
    except (TypeError, ValueError):
        raise ReportError(f"{where}: no whole number in its {name} field "
                          f"({value!r})") from None


def _place(entry, debug_loc):
    if entry["file"] is None and isinstance(debug_loc, dict) and debug_loc.get("File"):
        entry["file"] = str(debug_loc["File"])
        # Line 0 is Clang's "no line": a function the compiler made, or a declaration.
        entry["line"] = int(debug_loc["Line"]) or None if str(debug_loc.get("Line", "")) \
            .isdigit() else None


def _slots(args, where):
    """The slots of one StackLayout remark, in its order: each starts at an Offset field, and
    its Type, Align and Size follow."""
    slots = []
    for arg in args:
        field = next((name for name in SLOT_FIELDS if name in arg), None)
        if field is None:
            continue
        if field == "Offset":
            slots.append({})
        elif not slots:
            raise ReportError(f"{where}: the StackLayout remark has a {field} field before any "
                              f"Offset field")
        slots[-1][field] = arg[field]
    laid = []
    for number, slot in enumerate(slots, 1):
        missing = [name for name in SLOT_FIELDS if name not in slot]
        if missing:
            raise ReportError(f"{where}: slot {number} of the StackLayout remark has no "
                              f"{missing[0]} field")
        if slot["Type"] not in SLOT_KINDS:
            raise ReportError(f"{where}: slot {number} of the StackLayout remark has a Type "
                              f"field of a kind the report does not know ({slot['Type']})")
        values = {}
        for name in ("Offset", "Align", "Size"):
            try:
                values[name] = int(slot[name])
            except (TypeError, ValueError):
                raise ReportError(f"{where}: slot {number} of the StackLayout remark has no "
                                  f"whole number in its {name} field ({slot[name]!r})") from None
        laid.append({"offset": values["Offset"], "size": values["Size"],
                     "align": values["Align"], "kind": SLOT_KINDS[slot["Type"]]})
    return laid


def _call(remark, args, where, function):
    """(caller's linkage, the call) from one inlining remark."""
    callee = _field(args, "Callee")
    if callee is None:
        raise ReportError(f"{where}: an inlining remark ({remark.get('Name')}) with no Callee "
                          f"field")
    caller = str(_field(args, "Caller") or remark["Function"])
    entry = function(caller)
    caller_loc = next((arg.get("DebugLoc") for arg in args if "Caller" in arg), None)
    _place(entry, caller_loc)
    if remark.get("Name") != "NoDefinition":
        callee_loc = next((arg.get("DebugLoc") for arg in args if "Callee" in arg), None)
        _place(function(str(callee)), callee_loc)
    decision = "inlined" if remark["Kind"] == "Passed" else "kept"
    return caller, {"callee_linkage": str(callee), "callee": None,
                    "line": _call_line(remark, args, entry),
                    "decision": decision, "reason": _reason(remark, args),
                    "has_definition": remark.get("Name") != "NoDefinition"}


def _call_line(remark, args, caller):
    """The line of the caller's own source where the call is. A call that was inside a function
    inlined earlier has the inlined function's place in its DebugLoc; its line in the caller is
    then the outermost step of the chain `at callsite`, counted from the caller's first line."""
    place = remark.get("DebugLoc")
    if isinstance(place, dict) and place.get("File") == caller["file"]:
        return int(place["Line"]) if str(place.get("Line", "")).isdigit() else None
    steps = [arg["Line"] for arg in args if "Line" in arg]
    if steps and caller["line"] is not None and str(steps[-1]).isdigit():
        return caller["line"] + int(steps[-1])
    return None


def _reason(remark, args):
    name = remark.get("Name")
    why = _field(args, "Reason")
    cost, threshold = _field(args, "Cost"), _field(args, "Threshold")
    if remark["Kind"] == "Passed":
        if name == "AlwaysInline" or why == "always inline attribute":
            return "inlined: the always-inline attribute"
        if cost is not None and threshold is not None:
            return f"inlined: cheap enough (cost {cost}, threshold {threshold})"
        return "inlined"
    if name == "NoDefinition":
        return NO_DEFINITION
    if name == "NeverInline":
        return NEVER_INLINE_REASONS.get(why, why or "it must never be inlined")
    if name == "TooCostly":
        return f"too costly to inline (cost {cost}, threshold {threshold})"
    if why:
        return str(why)
    return re.sub(r"(?<=[a-z])(?=[A-Z])", " ", str(name)).lower()


def _decide_removed(path, functions, calls, in_program):
    """A call whose callee has no code left in the object, and which the object no longer
    refers to, is gone with its callee: the optimiser folded every call of it into its callers
    (or, for a call the inliner kept, did without the call). Only the object can tell: a
    function whose body the record saw but the object does not hold (an explicit instantiation
    of the standard library) is still called. Without the object beside the record, nothing is
    said to be removed."""
    referred = names_in_object(object_of(path))
    present = (referred or set()) | in_program
    folded = {}
    for _, call in calls:
        if call["decision"] == "inlined":
            folded[call["callee_linkage"]] = folded.get(call["callee_linkage"], 0) + 1
    for _, call in calls:
        has_definition = call.pop("has_definition")
        callee = call["callee_linkage"]
        if referred is None or not has_definition or callee in present:
            continue
        if functions.get(callee, {}).get("stack_bytes") is not None:
            continue
        call["decision"] = "removed"
        if call["reason"].startswith("inlined"):
            call["reason"] = ("removed: its only call was folded" if folded[callee] == 1 else
                              "removed: every call of it was folded")
        else:
            call["reason"] = "removed: the call was optimised away, and the function with it"


def object_of(record_path):
    """The object a record was written beside: <object less .o>.opt.yaml."""
    stem = record_path[:-len(".opt.yaml")] if record_path.endswith(".opt.yaml") else \
        os.path.splitext(record_path)[0]
    return stem + ".o"


def names_in_object(path):
    """Every symbol the object (or executable) defines or refers to, or None when there is no
    such file."""
    if not os.path.isfile(path):
        return None
    from elftools.common.exceptions import ELFError
    from elftools.elf.elffile import ELFFile
    try:
        with open(path, "rb") as stream:
            # The string table holds the name of every symbol, defined or not; splitting it is
            # much quicker than walking the symbol table entry by entry.
            strings = ELFFile(stream).get_section_by_name(".strtab")
            if strings is None:
                raise ReportError(f"{path}: the object has no symbol table")
            return {name.decode("utf-8", "replace") for name in strings.data().split(b"\0")
                    if name}
    except (ELFError, OSError) as error:
        raise ReportError(f"{path}: cannot read the object's symbols ({error})") from None


def readable_names(linkages):
    """{linkage: the name a reader knows}, from names.py."""
    demangled = names.demangle(linkages)
    return {linkage: names.function_name(text) for linkage, text in demangled.items()}


