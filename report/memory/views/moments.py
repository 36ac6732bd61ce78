"""The run's key moments, chosen from its typed events alone, and each drawn as text and as
one SVG from the rows of its step:

  made      inside the function that makes the program's blocks, once its last block is
            made, with every block it made so far drawn;
  returned  just after that function returns;
  shared    just after the first return that leaves a block with two owners;
  printing  a stop in a function that writes, called from main; else main's line calling one;
  released  once the last of the program's blocks is gone, with every release and its cause;
  ended     for a run that did not end by main returning 0 (killed, cut short, exited with
            another status or from another function): its last step, and how it ended.

A moment the run lacks is left out rather than guessed at; two that fall on one step are one
moment, with both names."""

import os
import re
import shutil

from .. import model as model_io
from . import dot, lookup, rows, text as text_view
from .words import step as words

# The names of functions that put text out: the C library's and C++'s, and the program's own.
PRINTS = re.compile(r"print|write|puts|putchar|std::basic_ostream|operator<<", re.I)


def key_moments(run):
    """[(name, step index, [sentence])] in the run's order, each moment at most once."""
    if not run.steps:
        return []
    own = {block_id for block_id, block in run.blocks.items() if block.get("own")}
    chosen = []
    maker = making_function(run, own)
    back = None
    if maker:
        function, back = maker
        chosen.append(made(run, own, function, back))
        if back is not None:
            chosen.append(("returned", shown(run, back), [words.event(run, back)]))
    sharing = shared(run, back["step"] if back else -1)
    if sharing:
        chosen.append(sharing)
    printing_now = printing(run, own)
    if printing_now:
        chosen.append(printing_now)
    release = released(run, own)
    if release:
        chosen.append(release)
    if ended_badly(run):
        chosen.append(("ended", run.last, [words.ended(run)]))
    seen, kept = set(), []
    for moment in sorted(chosen, key=lambda moment: moment[1]):
        if moment[0] in seen:
            continue
        seen.add(moment[0])
        if kept and kept[-1][1] == moment[1]:
            # Two moments of one step are one picture: drawn once, told with both names.
            name, index, caption = kept[-1]
            kept[-1] = (f"{name}, {moment[0]}", index, caption + moment[2])
        else:
            kept.append(moment)
    return kept


def ended_badly(run):
    """A run that did not end by main returning 0: killed, cut short, or exited with another
    status or from a function main had called."""
    ended = run.run.get("ended") or {}
    if not ended.get("how"):
        return False
    return ended["how"] != "exited" or ended.get("status") not in (0, None) or \
        words.exited_inside_main(run)


def shown(run, event):
    """The first step that shows what an event did: the step after the one it is dated by."""
    return min(event["step"] + 1, run.last)


def making_function(run, own):
    """The first function that makes one of the program's blocks and later returns, with that
    return; else the first function that makes one, with None."""
    makes = [event for event in run.events if event["kind"] == "made"
             and event.get("block") in own]
    for event in makes:
        back = next((later for later in run.events if later["kind"] == "returned"
                     and later.get("function") == event.get("function")
                     and later["step"] > event["step"]), None)
        if back:
            return event["function"], back
    return (makes[0]["function"], None) if makes else None


def made(run, own, function, back):
    """The first step, once the function's last block is made and before it returns, that
    is in the function and shows every block it made with what it holds; told with the
    blocks it made that are drawn there."""
    until = back["step"] if back else run.last
    makes = [event for event in run.events if event["kind"] == "made"
             and event.get("function") == function and event.get("block") in own
             and event["step"] <= until]
    last = makes[-1]["step"]
    inside = [index for index in range(last + 1, until + 1)
              if run.steps[index].get("function") == function]
    drawn = [event for event in makes if (run.blocks[event["block"]].get("released_at_step")
                                          or run.last + 1) > last]
    full = [index for index in inside
            if all(event["block"] in run.steps[index]["blocks"]
                   and run.contents(event["block"], index) for event in drawn)]
    index = (full or inside or [min(last + 1, run.last)])[0]
    said = [f"{words.moment_lead('made', function)}:"] + \
        [words.event(run, event) for event in drawn]
    if len(drawn) < len(makes):
        said.append(words.made_before(len(makes) - len(drawn)))
    return ("made", index, said)


def shared(run, after):
    """The first return after step `after` at whose step an owner was gained that makes a
    block's second (or later) owner."""
    returns = {event["step"]: event for event in run.events if event["kind"] == "returned"}
    for event in run.events:
        if event["kind"] == "owner-gained" and (event.get("count") or 0) >= 2 \
                and event["step"] > after and event["step"] in returns:
            return ("shared", shown(run, event),
                    [words.event(run, returns[event["step"]]), words.event(run, event)])
    return None


def printing(run, own):
    """A stop inside a function that writes, called from main; else main's first step on a
    line that calls such a function."""
    for index, step in enumerate(run.steps):
        names = [frame.get("function") or "" for frame in step["frames"]]
        if step["kind"] == "stop" and "main" in names[1:]:
            below = names[:names.index("main")]
            writers = [at for at, name in enumerate(below) if PRINTS.search(name)]
            if writers:
                calls = list(reversed(names[writers[0]:names.index("main") + 1]))
                return ("printing", index, [f"{words.moment_lead('printing')}: "
                                            f"{words.printing(calls)}", alive(run, step, own)])
    main = run.by_name.get("main") or {}
    lines = {call["line"]: call["callee"] for call in main.get("calls") or []
             if PRINTS.search(call.get("callee") or "")}
    for index, step in enumerate(run.steps):
        if step.get("function") == "main" and step.get("line") in lines:
            return ("printing", index, [f"{words.moment_lead('printing')}: "
                                        f"{words.printing(['main', lines[step['line']]])}",
                                        alive(run, step, own)])
    return None


def alive(run, step, own):
    return words.still_alive([words.block(block, run.contents(block, step["index"]))
                              for block in step["blocks"] if block in own])


def released(run, own):
    """The first step after the last of the program's blocks is released at which none of
    them is alive, told with every release in the order the run made them."""
    releases = [event for event in run.events if event["kind"] == "released"
                and event.get("block") in own]
    if not releases:
        return None
    if any(run.blocks[block].get("released_at_step") is None for block in own
           if run.blocks[block].get("made_at_step") is not None):
        return None
    last = releases[-1]["step"]
    index = next((index for index in range(last + 1, len(run.steps))
                  if not own & set(run.steps[index]["blocks"])), None)
    if index is None:
        return None
    return ("released", index, [f"{words.moment_lead('released')}:"]
            + [words.event(run, event) for event in releases])


def text(run, raw=False):
    """Every key moment: its heading and sentences, then its text picture."""
    chosen = key_moments(run)
    if not chosen:
        return words.no_moment() + "\n"
    parts = []
    for number, (name, index, caption) in enumerate(chosen, 1):
        parts.append(f"{words.moment_heading(number, name, index)}: {' '.join(caption)}\n")
        parts.append(text_view.render(run, index, raw))
        parts.append("\n")
    return "".join(parts)


def files(run, dot_path="dot"):
    """{file name: SVG text} for every key moment, in the run's order."""
    return {f"{number}-{name.replace(', ', '-')}.svg": dot.render(dot.dot_source(rows.step_view(run, index),
                                                              caption), dot_path)
            for number, (name, index, caption) in enumerate(key_moments(run), 1)}


def write(model, out_dir, dot_path="dot", masked=False, raw=False):
    """Writes moments.txt and one SVG per moment into out_dir, made anew; returns the text."""
    if masked:
        model = model_io.masked(model)
    run = lookup.Run(model)
    # Emptied first, so that a failure leaves no moment that looks current.
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    said = text(run, raw)
    for name, content in files(run, dot_path).items():
        with open(os.path.join(out_dir, name), "w", encoding="utf-8") as out:
            out.write(content)
    with open(os.path.join(out_dir, "moments.txt"), "w", encoding="utf-8") as out:
        out.write(said)
    return said
