"""The text picture of one step: the frames alive, innermost first, each slot at its offset from
the frame's CFA; the frames that just returned, with what reuses their addresses; the heap's
blocks alive, their parts and their owners; every pointer as where it leads."""

from . import places


def render(model, step_index):
    step = places.step_at(model, step_index)
    blocks = places.blocks_by_id(model)
    lines = [places.step_heading(model, step)]
    lines += [f"  {event['text']}" for event in places.events_at(model, step_index)]
    lines += ["", "stack, innermost frame first; CFA-n: n bytes below the frame's CFA, the stack "
                  "pointer before its call"]
    for _, words in places.returned_regions(model, step):
        lines.append(f"  {words}")
    for frame in step.get("frames") or []:
        lines += frame_lines(model, step, frame)
    lines += ["", "heap, the blocks alive"]
    alive = step.get("blocks") or []
    if not alive:
        lines.append("  no block is alive")
    for block_id in alive:
        lines += block_lines(model, blocks.get(block_id), block_id, step)
    for order, (_, said_here) in enumerate(places.released_here(model, step), 1):
        lines.append(f"  {order}. {said_here}")
    return "\n".join(lines) + "\n"


def frame_lines(model, step, frame):
    span = f"{places.hex_address(frame.get('sp'))} .. {places.hex_address(frame.get('cfa'))}"
    if not frame.get("own"):
        return [f"  [{places.frame_name(frame)}]  {span}"]
    size = frame["cfa"] - frame["sp"]
    where = f"  {frame['file']}:{frame['line']}" if frame.get("file") else ""
    lines = [f"  {frame['function']}  {size} B  {span}{where}"]
    for offset, size, label, local in places.frame_rows(model, frame):
        at = f"{'CFA' + format(offset, '+d'):9}" if offset is not None else f"{'':9}"
        if local is None:
            lines.append(f"    {at} {size:>4} B  {label}")
            continue
        beside = "" if offset is not None else f"  {places.place_words(local, step)}"
        value = "" if local.get("parts") else f"  = {local.get('value')}"
        lines.append(f"    {at} {size:>4} B  {label}{beside}{value}")
        lines += part_lines(local.get("parts") or [], step, indent=20)
    return lines


def part_lines(parts, step, indent):
    return [f"{'':{indent}}+{part['offset']:<4} {part['size']:>3} B  {part['name']:26} "
            f"{places.part_words(part, step)}" for part in parts]


def block_lines(model, block, block_id, step):
    if block is None:
        return [f"  block {block_id}: not among the run's blocks"]
    contents = places.contents_at(model, step, block)
    made = block.get("made_by") or {}
    lines = [f"  block {block_id}  {places.hex_address(block['address'])}  {block['size']} B  "
             f"{contents.get('summary') or contents.get('type') or '(contents unknown)'}; made by "
             f"{made.get('function')} ({made.get('file')}:{made.get('line')})"]
    owners = places.owners_of(block_id, step)
    lines.append(f"    owners: {', '.join(owners) if owners else 'none'}")
    lines += part_lines(contents.get("parts") or [], step, indent=4)
    return lines
