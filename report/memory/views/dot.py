"""One step drawn by Graphviz: its rows (rows.py) as HTML-like tables, the stack's boxes in
one column, highest addresses on top, the heap's blocks in the next, and one arrow from the
field that holds each pointer to the field it leads to; the caption above, the legend below.

Drawn to be read at 900 px wide, the width a forge shows a picture at: the columns wrap their
text so that the whole picture stays near 1,000 units wide with 13-point text, which is no
smaller than 11 px there. The dot source names its nodes and ports by place, never by
address, so that two machines write the same picture but for the addresses it shows."""

import html
import re
import shutil
import subprocess

from ..errors import ReportError
from . import rows as rows_module
from .words import step as words

FONT = "DejaVu Sans"
FONT_SIZE = 13
NAME_CHARACTERS = 22
VALUE_CHARACTERS = 23
NOTE_CHARACTERS = 50
CAPTION_CHARACTERS = 118
LEGEND_CHARACTERS = 27

COLORS = {
    "frame": "#dfe8f5", "block": "#cfe8c9", "outside": "#eeeeee", "returned": "#f6f6f6",
    "released": "#fbe9e9", "others": "#f1f1f1",
    "local": "#fff3c4", "argument": "#ffe2b8", "unmade": "#f4f4f4", "spill": "#e4e4e4",
    "canary": "#f7cfcf", "return": "#e2e2ee", "padding": "#ffffff", "slot": "#f4f4f4",
    "field": "#eef6ec", "count": "#dbeed6", "element": "#eef6ec", "note": "#ffffff",
    "changed": "#ffb347",
}
ARROWS = {
    "owner": 'color="#1f5fbf", penwidth=1.6',
    "observer": 'color="#2e8b57", style=dashed, penwidth=1.4, arrowhead=empty',
    "pointer": 'color="#555555", penwidth=1.0, arrowhead=vee',
    "dangling": 'color="#c62828", style=dashed, penwidth=1.4, fontcolor="#c62828", '
                f'label="{words.dangling_label()}"',
}
# What each arrow looks like in the legend, drawn in text.
ARROW_GLYPHS = {"owner": ("━━━▶", "#1f5fbf"), "observer": ("╍╍╍▷", "#2e8b57"),
                "pointer": ("───›", "#555555"), "dangling": ("╍╍╍▶", "#c62828")}


# Where a word too long for a line may break: inside a type's name, after `::`, `<` or `,`.
BREAKS = re.compile(r"(?<=::)|(?<=<)|(?<=,)")


def wrapped(text, width):
    """The text as HTML-like lines of at most `width` characters, broken between words; a word
    longer than a line is broken between the parts of a type's name, and cut only where it
    has none."""
    lines = []
    for paragraph in str(text).split("\n"):
        line = ""
        for word in paragraph.split(" "):
            pieces = [word] if len(word) <= width else BREAKS.split(word)
            for number, piece in enumerate(pieces):
                gap = " " if line and number == 0 else ""
                while len(piece) > width:
                    if line:
                        lines.append(line)
                        line = ""
                    lines.append(piece[:width])
                    piece = piece[width:]
                    gap = ""
                if len(line) + len(gap) + len(piece) > width and line:
                    lines.append(line)
                    line, gap = "", ""
                line += gap + piece
        lines.append(line)
    return "<BR/>".join(html.escape(line) for line in lines)


def cell(text, width, color=None, port=None, span=1, bold=False, grey=False, align="LEFT",
         font_color=None):
    attributes = f' ALIGN="{align}" BALIGN="LEFT"'
    if port:
        attributes += f' PORT="{port}"'
    if color:
        attributes += f' BGCOLOR="{color}"'
    if span > 1:
        attributes += f' COLSPAN="{span}"'
    body = wrapped(text, width) if text else " "
    if bold:
        body = f"<B>{body}</B>"
    if grey:
        body = f"<I>{body}</I>"
    if grey or font_color:
        body = f'<FONT COLOR="{font_color or "#666666"}">{body}</FONT>'
    return f"<TD{attributes}>{body}</TD>"


class Ports:
    """Graphviz's port names for the rows' ports: short, and the same for the same rows."""

    def __init__(self):
        self.names = {}

    def __call__(self, port):
        if port not in self.names:
            self.names[port] = f"p{len(self.names)}"
        return self.names[port]


def box_table(box, changed, ports, dashed=False):
    color = COLORS.get(box["kind"], "#ffffff")
    style = ' STYLE="dashed"' if dashed else ""
    border = ' COLOR="#c62828"' if box["kind"] == "released" else \
        ' COLOR="#777777"' if dashed else ""
    out = [f'<TABLE BORDER="1" CELLBORDER="0" CELLSPACING="0" CELLPADDING="3"{style}{border}>']
    head_color = COLORS["changed"] if box["id"] in changed else color
    out.append("<TR>" + cell(box["title"], NOTE_CHARACTERS, head_color,
                             port=ports(f"{box['id']}.top"), span=4, bold=True) + "</TR>")
    ports(f"{box['id']}.top<")
    for note in box["note"]:
        out.append("<TR>" + cell(note, NOTE_CHARACTERS, color if box["kind"] != "block"
                                 else COLORS["field"], span=4,
                                 grey=box["kind"] in ("returned", "released")) + "</TR>")
    for row in box["rows"]:
        out.append("<TR>" + row_cells(row, changed, ports) + "</TR>")
    out.append("</TABLE>")
    return "".join(out)


def row_cells(row, changed, ports):
    color = COLORS.get(row["style"], "#ffffff")
    at_color = COLORS["changed"] if row["port"] in changed else color
    indent = "  " * row["depth"]
    name = indent + row["name"] + (f"\n{indent}{row['type']}" if row["type"] else "")
    unmade = row["style"] in ("unmade", "note", "slot", "padding")
    # An arrow leaves a row by its last cell's right edge and lands by its first cell's left.
    return (cell(row["at"], 8, at_color, port=ports(row["port"] + "<"))
            + cell(row["size"], 7, color, align="RIGHT")
            + cell(name, NAME_CHARACTERS, color)
            + cell(row["value"], VALUE_CHARACTERS, color, port=ports(row["port"]),
                   grey=unmade))


def legend_table():
    """The legend: each key's look beside what it means, two keys to a line."""
    swatches = {"local": "local", "argument": "argument", "unmade": "unmade", "spill": "spill",
                "canary": "canary", "return": "return", "block": "block",
                "returned": "returned", "changed": "changed"}
    entries = []
    for key, look, meaning in words.legend():
        if key in ARROW_GLYPHS:
            glyph, color = ARROW_GLYPHS[key]
            sample = f'<TD ALIGN="LEFT"><FONT COLOR="{color}">{glyph}</FONT></TD>'
            said = f"{look}: {meaning}"
        else:
            border = ' STYLE="dashed"' if key == "returned" else ""
            sample = (f'<TD ALIGN="LEFT" BORDER="1"{border} '
                      f'BGCOLOR="{COLORS[swatches[key]]}"> </TD>')
            said = f"{look}: {meaning}"
        entries.append(sample + cell(said, LEGEND_CHARACTERS))
    out = ['<TABLE BORDER="1" CELLBORDER="0" CELLSPACING="2" CELLPADDING="2" COLOR="#999999">',
           "<TR>" + cell(words.legend_title(), NOTE_CHARACTERS, "#f1f3f6", span=4, bold=True) + "</TR>"]
    for first in range(0, len(entries), 2):
        pair = entries[first:first + 2]
        out.append("<TR>" + "".join(pair) + ("<TD> </TD><TD> </TD>" if len(pair) < 2 else "")
                   + "</TR>")
    out.append("</TABLE>")
    return "".join(out)


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def dot_source(view, caption=None):
    """The dot source of one step's rows; `caption` in place of the step's own events."""
    changed = set(view["changed"])
    ports = Ports()
    told = caption if caption is not None else view["told"]
    said = [view["heading"]] + told + [line for line in view["end"] if line not in told]
    label = ('<TABLE BORDER="0" CELLPADDING="2" CELLSPACING="0">'
             + "".join(f'<TR><TD ALIGN="LEFT" BALIGN="LEFT">{wrapped(line, CAPTION_CHARACTERS)}'
                       f"</TD></TR>" for line in said) + "</TABLE>")
    out = ["digraph memory {",
           f'  graph [rankdir=LR, nodesep=0.2, ranksep=0.35, fontname="{FONT}", '
           f'fontsize={FONT_SIZE}, labeljust=l, labelloc=t, label=<{label}>];',
           f'  node [shape=plaintext, fontname="{FONT}", fontsize={FONT_SIZE}];',
           f'  edge [fontname="{FONT}", fontsize={FONT_SIZE}, arrowsize=0.8];']
    where = {}
    stack = []
    for box in view["stack"]:
        node = box["id"]
        dashed = box["kind"] == "returned"
        out.append(f"  {node} [label=<{box_table(box, changed, ports, dashed=dashed)}>];")
        for row in box["rows"]:
            where[row["port"]] = node
        where[f"{box['id']}.top"] = node
        stack.append(node)
    # The legend goes under the stack, which is most often the shorter column.
    out.append(f"  legend [label=<{legend_table()}>];")
    stack.append("legend")
    out.append("  { rank=same; " + " ".join(stack) + "; }")
    for upper, lower in zip(stack, stack[1:]):
        out.append(f"  {upper} -> {lower} [style=invis];")
    heap = []
    for box in view["heap"]:
        node = box["id"]
        dashed = box["kind"] in ("released", "others")
        out.append(f"  {node} [label=<{box_table(box, changed, ports, dashed=dashed)}>];")
        for row in box["rows"]:
            where[row["port"]] = node
        where[f"{box['id']}.top"] = node
        heap.append(node)
    if heap:
        out.append("  { rank=same; " + " ".join(heap) + "; }")
        for upper, lower in zip(heap, heap[1:]):
            out.append(f"  {upper} -> {lower} [style=invis];")
        out.append(f"  {stack[0]} -> {heap[0]} [style=invis];")
    landed = {}
    for arrow in view["arrows"]:
        tail, head = where.get(arrow["from"]), where.get(arrow["to"])
        if tail is None or head is None:
            continue
        # Into the heap from the stack, an arrow leaves by the right and lands on the left;
        # from a block to a block, or a frame to a frame, it goes round by the right, clear
        # of the boxes between.
        in_stack = {node: node in stack for node in (tail, head)}
        tail_side = "e"
        head_side = "w" if in_stack[tail] and not in_stack[head] else "e"
        landing = arrow["to"] if head_side == "e" or arrow["to"].endswith(".top") \
            else arrow["to"] + "<"
        leaving = arrow["from"] if tail_side == "e" else arrow["from"] + "<"
        # Two arrows landing on one row land at two corners of its side, told apart.
        nth = landed.get((landing, head_side), 0)
        landed[(landing, head_side)] = nth + 1
        corner = ("", "n", "s")[nth % 3] + head_side
        # The arrows place nothing: the columns keep the order of their boxes.
        out.append(f"  {tail}:{ports(leaving)}:{tail_side} -> "
                   f"{head}:{ports(landing)}:{corner} [{ARROWS[arrow['kind']]}, "
                   f"constraint=false];")
    out.append("}")
    return "\n".join(out) + "\n"


GENERATOR = re.compile(r"<!-- Generated by graphviz version [^>]*-->\n")


def render(dot_text, dot_path="dot"):
    """The SVG that Graphviz draws from `dot_text`, without the line naming Graphviz's version,
    which is all that differs between two machines' copies."""
    if not shutil.which(dot_path):
        raise ReportError(f"Graphviz's dot ({dot_path}) is not installed: it draws the moments")
    try:
        done = subprocess.run([dot_path, "-Tsvg"], input=dot_text.encode("utf-8"),
                              capture_output=True, check=False)
    except OSError as error:
        raise ReportError(f"{dot_path}: cannot run Graphviz's dot ({error.strerror})") from None
    if done.returncode != 0:
        raise ReportError(f"{dot_path} could not draw a moment: "
                          f"{done.stderr.decode('utf-8', 'replace').strip()}")
    return GENERATOR.sub("", done.stdout.decode("utf-8"))


def svg(run, index, caption=None, dot_path="dot"):
    """The SVG of step `index` of `run` (a lookup.Run)."""
    return render(dot_source(rows_module.step_view(run, index), caption), dot_path)
