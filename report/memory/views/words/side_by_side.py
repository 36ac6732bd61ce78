"""Every sentence and label of the page of two runs side by side (views/side_by_side.py) beyond
what the comparison (changes.py) and a step (step.py) already say: the page's and each run's
title, how the two steps shown line up, the note on a run that stays where it was while the
other goes on alone, and the legend's entries for what differs between two steps."""

from . import step

BEFORE, AFTER = "before", "after"

# How the program stopped at a step, said after its place; a line's own stop is before it runs.
STOPPED = dict(step.STOP_KINDS, line="before the line runs", stop="stopped in a function named "
               "to stop at", throw="throwing an exception", signal="stopped by a signal")


def page_title(title):
    return f"{title}: the two runs side by side"


def inlining_differs(model, other):
    return bool((model.get("program") or {}).get("inlining")) != \
        bool((other.get("program") or {}).get("inlining"))


def inlining(model):
    return "inlining on" if (model.get("program") or {}).get("inlining") else "inlining off"


def run_title(role, model, other):
    """`before: inlining off`: the role, and what sets this run apart from the other."""
    program, theirs = model.get("program") or {}, other.get("program") or {}
    if inlining_differs(model, other):
        return f"{role}: {inlining(model)}"
    if program.get("name") and program.get("name") != theirs.get("name"):
        return f"{role}: {program['name']}"
    return role


def run_name(role, model, other):
    """What a sentence calls one run: `the run with inlining off`, `the run before`."""
    if inlining_differs(model, other):
        return f"the run with {inlining(model)}"
    return f"the run {role}"


def stopped(found):
    return STOPPED.get(found.get("kind"), found.get("kind") or "?")


def lined_up(how, names, before, after):
    """The sentence over two steps that line up: where both stopped, and how each did."""
    where = step.at_line(after.get("function"), after.get("line"))
    if how == "end":
        there = step.at_line(before.get("function"), before.get("line"))
        return f"both runs end here, {where}." if there == where else \
            f"both runs end here ({names[0]} {there}, {names[1]} {where})."
    if how == "same":
        return f"both runs stop here: {where}, {stopped(after)}."
    if how == "line":
        return (f"both runs stop {where}, each its own way ({names[0]}: {stopped(before)}; "
                f"{names[1]}: {stopped(after)}).")
    return (f"both runs stop in {after.get('function') or '?'} ({names[0]} "
            f"{step.at_line(None, before.get('line'))}, {names[1]} "
            f"{step.at_line(None, after.get('line'))}).")


def alone(names, found, shown, since_pair):
    """The sentence over a step of one run (names[0]) that no step of the other (names[1])
    lines up with."""
    where = step.at_line(found.get("function"), found.get("line"))
    return (f"only {names[0]} stops here, {where}, {stopped(found)}; {names[1]} stays at "
            f"{shown_step(shown, since_pair)}.")


def shown_step(index, since_pair):
    if index is None:
        return "no step (it recorded none)"
    if since_pair:
        return f"its step {index}, where the two last lined up"
    return f"its step {index}, before any step lined up"


def standing(index, since_pair):
    """The note on the run whose step shown does not line up with the other's."""
    return f"not lining up: this run has no step here, and shows {shown_step(index, since_pair)}."


def control():
    """What the page's one control counts: the places where it shows both runs."""
    return "comparison step"


def only_here():
    return "only this run stops here."


def no_step_lines_up():
    return "neither run recorded a step"


LEGEND = [
    ("alone", "only in this run", "a frame, block or row that the other run's step, lined up "
                                  "with this one, does not have"),
    ("differs", "differs", "in both runs' steps, with another size or value (addresses and "
                           "offsets aside)"),
    ("not-lined-up", "not lining up", "a run with no step where the other stops: it stays at "
                                      "the step where the two last lined up"),
]


def legend():
    return LEGEND
