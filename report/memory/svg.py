"""One step drawn by Graphviz: the program's frames alive, each slot at its offset from the CFA,
the frames outside the program summed up in one box, a frame that has just returned as a dashed
region named by what reuses its addresses, the heap's blocks with their parts, and one arrow
from each pointer to the part of the block it leads to.

The dot source names its nodes and ports by place (frame number, offset), never by address, so
that two machines write the same picture but for the addresses it shows."""

import html
import re
import shutil
import subprocess
import textwrap

from . import moments, places
from .errors import ReportError

# Narrow enough that the stack's column and the heap's fit the 900 px a forge shows a picture at.
CELL_CHARACTERS = 26
CAPTION_CHARACTERS = 90
FRAME_COLOR, SLOT_COLOR, OTHER_COLOR = "#dfe8f5", "#fff3c4", "#eeeeee"
BLOCK_COLOR, PART_COLOR = "#dcefd9", "#eef6ec"


def words(text, width=CELL_CHARACTERS):
    lines = textwrap.wrap(text, width, break_long_words=True, break_on_hyphens=False) or [""]
    return "<BR/>".join(html.escape(line) for line in lines)


def cell(text, port=None, color=None, span=1, bold=False, grey=False, width=CELL_CHARACTERS):
    attributes = ' ALIGN="LEFT" BALIGN="LEFT"'
    if port:
        attributes += f' PORT="{port}"'
    if color:
        attributes += f' BGCOLOR="{color}"'
    if span > 1:
        attributes += f' COLSPAN="{span}"'
    body = words(text, width)
    if bold:
        body = f"<B>{body}</B>"
    if grey:
        body = f'<FONT COLOR="#777777"><I>{body}</I></FONT>'
    return f"<TD{attributes}>{body}</TD>"


def inner_table(rows, dashed=False):
    style = ' STYLE="dashed" COLOR="#777777"' if dashed else ""
    return (f'<TABLE BORDER="1" CELLBORDER="0" CELLSPACING="0" CELLPADDING="2"{style}>'
            + "".join(f"<TR>{row}</TR>" for row in rows) + "</TABLE>")


def table(rows):
    return f"<{inner_table(rows)}>"


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def dot_source(model, step_index, caption=None):
    step = places.step_at(model, step_index)
    alive = step.get("blocks") or []
    heading = places.step_heading(model, step)
    said = caption or " ".join(event["text"] for event in places.events_at(model, step_index))
    label = "<BR/>".join(words(line, CAPTION_CHARACTERS) for line in (heading, said) if line)
    out = ["digraph memory {",
           '  graph [rankdir=LR, nodesep=0.25, ranksep=0.7, fontname="DejaVu Sans", fontsize=10, '
           f'labeljust=l, labelloc=t, label=<{label}>];',
           '  node [shape=plaintext, fontname="DejaVu Sans", fontsize=9];',
           '  edge [fontname="DejaVu Sans", fontsize=8, arrowsize=0.6];']
    arrows, boxes = [], []
    outside = [frame for frame in step.get("frames") or [] if not frame.get("own")]
    if outside:
        lines = [f"{places.frame_name(frame)}: {places.hex_address(frame.get('sp'))} .. "
                 f"{places.hex_address(frame.get('cfa'))}" for frame in outside]
        boxes.append(inner_table([cell("frames outside the program", bold=True, color=OTHER_COLOR)]
                                 + [cell(line, color=OTHER_COLOR) for line in lines]))
    for index, frame in reversed(list(enumerate(step.get("frames") or []))):
        if frame.get("own"):
            boxes.append(inner_table(frame_rows(model, step, frame, index, arrows)))
    for _, said_here in places.returned_regions(model, step):
        boxes.append(inner_table([cell(said_here, grey=True, width=CELL_CHARACTERS + 16)],
                                 dashed=True))
    # One node for the whole stack, so that its boxes stay in address order, highest on top.
    out.append('  stack [label=<<TABLE BORDER="0" CELLSPACING="8" CELLPADDING="0">'
               + "".join(f"<TR><TD>{box}</TD></TR>" for box in boxes) + "</TABLE>>];")
    out.append('  subgraph cluster_stack { label="stack, highest addresses on top"; '
               'style=dashed; color="#999999"; stack; }')
    blocks = places.blocks_by_id(model)
    for block_id in alive:
        node = f"block{block_id}"
        out.append(f"  {node} [label={table(block_rows(model, blocks.get(block_id), block_id, step, node, arrows))}];")
    heap = [f"block{block_id}" for block_id in alive]
    for order, (block_id, said_here) in enumerate(places.released_here(model, step), 1):
        node = f"released{block_id}"
        out.append(f'  {node} [shape=box, style=dashed, color="#777777", fontcolor="#555555", '
                   f"label={quoted(textwrap.fill(f'{order}. {said_here}', CELL_CHARACTERS + 10))}];")
        heap.append(node)
    if heap:
        out.append('  subgraph cluster_heap { label="heap"; style=dashed; color="#999999"; '
                   '{ rank=same; ' + " ".join(heap) + "; } }")
        for upper, lower in zip(heap, heap[1:]):
            out.append(f"  {lower} -> {upper} [style=invis];")
        # The heap stays right of the stack even when no arrow joins them.
        out.append(f"  stack -> {heap[0]} [style=invis];")
    for source, target in arrows:
        out.append(f"  {source} -> {target_port(model, step, blocks.get(target['block']), target)} "
                   f'[color="#1f5fbf"];')
    out.append("}")
    return "\n".join(out) + "\n"


def frame_rows(model, step, frame, index, arrows):
    size = frame["cfa"] - frame["sp"]
    rows = [cell(f"{frame['function']}   frame of {size} B", bold=True, color=FRAME_COLOR, span=4),
            cell(f"{places.hex_address(frame['sp'])} (stack pointer) .. "
                 f"{places.hex_address(frame['cfa'])} (CFA)   {frame.get('file')}:{frame.get('line')}",
                 span=4, width=2 * CELL_CHARACTERS)]
    for number, (offset, size, label, local) in enumerate(places.frame_rows(model, frame)):
        color = SLOT_COLOR if local else OTHER_COLOR
        at = f"CFA{offset:+d}" if offset is not None else ""
        if local is None:
            rows.append(cell(at, color=color) + cell(f"{size} B", color=color)
                        + cell(label, color=color, span=2))
            continue
        place = "" if offset is not None else f", {places.place_words(local, step)}"
        parts = local.get("parts") or []
        value = "" if parts else local.get("value") or ""
        rows.append(cell(at, color=color) + cell(f"{size} B", color=color)
                    + cell(label + place, color=color) + cell(value, color=color))
        rows += part_rows(parts, step, "stack", f"f{index}l{number}", arrows)
    return rows


def part_rows(parts, step, node, prefix, arrows, into=None):
    """Rows of a value's parts; a pointer into a live block becomes an arrow from its cell."""
    rows = []
    for part in parts:
        target = part.get("points_to")
        port = f"{prefix}v{part['offset']}"
        if target and target.get("block") is not None and target["block"] in (step.get("blocks") or []) \
                and target["block"] != into:
            value, grey = "", False
            arrows.append((f"{node}:{port}:e", target))
        elif target:
            value, grey = places.target_words(target, step), False
        else:
            value = part.get("value") or ""
            grey = value in ("null", "0x0")
        entry = f' PORT="{prefix}p{part["offset"]}"'
        rows.append(f'<TD ALIGN="LEFT"{entry}>  +{part["offset"]}</TD>' + cell(f"{part['size']} B")
                    + cell(part["name"]) + cell(value, port=port, grey=grey))
    return rows


def block_rows(model, block, block_id, step, node, arrows):
    if block is None:
        return [cell(f"block {block_id}: not among the run's blocks", bold=True, span=4)]
    contents = places.contents_at(model, step, block)
    owners = places.owners_of(block_id, step)
    rows = [cell(f"block {block_id}   {block['size']} B   {places.hex_address(block['address'])}",
                 bold=True, color=BLOCK_COLOR, span=4, port="top"),
            cell(contents.get("summary") or contents.get("type") or "contents unknown", span=4,
                 color=PART_COLOR, width=2 * CELL_CHARACTERS),
            cell(f"owners: {', '.join(owners) if owners else 'none'}", span=4,
                 width=2 * CELL_CHARACTERS)]
    return rows + part_rows(contents.get("parts") or [], step, node, "", arrows, into=block_id)


def target_port(model, step, block, target):
    node = f"block{target['block']}"
    contents = places.contents_at(model, step, block) if block else {}
    offsets = {part["offset"] for part in contents.get("parts") or []}
    return f"{node}:p{target['offset']}:w" if target["offset"] in offsets else f"{node}:top:w"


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


def files(model, dot_path="dot"):
    """{file name: SVG text} for every key moment, in the run's order."""
    return {f"{number}-{name}.svg": render(dot_source(model, step, caption=sentence), dot_path)
            for number, (name, step, sentence) in enumerate(moments.key_moments(model), 1)}
