"""The text picture of one step: its rows (rows.py) as lines. The stack first, highest
addresses first, each frame's rows at their offsets from its CFA; then the heap's blocks with
their owners and fields. A row that changed since the step before is marked `*`; with `raw`,
each value's own fields follow it, offset by offset."""

from . import rows as rows_module
from .words import step as words

INDENT = "  "


def render(run, index, raw=False):
    return lines(rows_module.step_view(run, index), raw)


def lines(view, raw=False):
    """The picture of one step's rows (rows.step_view) as text."""
    changed = set(view["changed"])
    out = [view["heading"]]
    out += [f"{INDENT}{sentence}" for sentence in view["told"]]
    out += [f"{INDENT}{sentence}" for sentence in view["end"]]
    out += ["", words.stack_heading()]
    for box in view["stack"]:
        out += box_lines(box, changed, raw)
    out += ["", words.heap_heading()]
    if not any(box["kind"] == "block" for box in view["heap"]):
        out.append(f"{INDENT}{words.no_block()}")
    for box in view["heap"]:
        out += box_lines(box, changed, raw)
    return "\n".join(out) + "\n"


def box_lines(box, changed, raw):
    mark = "* " if box["id"] in changed else "  "
    title = box["title"]
    if box["kind"] == "frame" and box["note"]:
        title = f"{title}: {box['note'][0]}"
        notes = box["note"][1:]
    elif box["kind"] == "returned" and box["note"]:
        title = f"{title}: {box['note'][0]}"
        notes = box["note"][1:]
    else:
        notes = box["note"]
    out = [f"{mark}{title}"]
    out += [f"{INDENT * 2}{note}" for note in notes]
    widths = column_widths(box["rows"])
    for row in box["rows"]:
        out.append(row_line(row, widths, "* " if row["port"] in changed else "  "))
        if raw and row.get("raw"):
            out += raw_lines(row["raw"])
    return out


def column_widths(rows):
    return (max((len(row["at"]) for row in rows), default=0),
            max((len(row["size"]) for row in rows), default=0),
            max((len(name_of(row)) for row in rows), default=0))


def name_of(row):
    return "  " * row["depth"] + row["name"]


def row_line(row, widths, mark):
    at_width, size_width, name_width = widths
    line = f"{row['at']:<{at_width}}  {row['size']:>{size_width}}  {name_of(row):<{name_width}}"
    if row["type"]:
        line += f"  {row['type']}"
    if row["value"]:
        line += "  " + ("= " if row["style"] in VALUED else "") + row["value"]
    return f"{INDENT}{mark}{line}".rstrip()


# The rows whose value is the program's; the others say what a slot is.
VALUED = ("local", "argument", "field", "count", "element")


def raw_lines(fields):
    width = max(len(field[2]) for field in fields)
    lead = f"{INDENT * 4}{words.raw_heading()}:"
    return [lead] + [f"{INDENT * 5}{at:<5} {size_text:>5}  {name:<{width}}  {text}"
                     for at, size_text, name, text in fields]
