"""Which steps of two runs of one program line up, for the page that shows them side by side.

A step is placed by its function, its file and line, and how the program stopped there. The
two runs' sequences of places are aligned by a longest common subsequence, in three passes, each
within the stretches the one before left between its pairs: the steps at the same function,
line and kind of stop ("same"); then those at the same function and line, stopped otherwise
("line": inlining on stops back from the library where inlining off stopped before the line);
then those in the same function ("function": a function entered at its brace with inlining
on, at its first line with it off). Two runs that ended the same way (both exited) pair their
last steps before all ("end"): optimised code may stop at the last line again before its end,
and the end is where both runs' blocks are gone. An edit moves lines: the earlier run's lines
are first carried into the later run's numbering through a diff of the two sources.

    pairs = aligned(before_steps, after_steps, lines=line_map(before_sources, after_sources),
                    same_end=True)
    entries = merged(pairs, len(before_steps), len(after_steps))

The alignment is monotone, and every step of each run is in `entries` once, in order."""

import difflib

SAME, LINE, FUNCTION, END = "same", "line", "function", "end"
# The ways a run ends whose last step is its end; a run stopped at a limit ends anywhere.
ENDINGS = ("exited", "killed")


def common_subsequence(first, second):
    """[(i, j)] of one longest common subsequence of two lists of hashable keys: of all the
    longest, one whose pairs come as early as they can, so that two runs of a loop pair their
    first turns, not the last turns of the one with the other's first.

    Bit-parallel: one integer a row of the classic table (here of the two lists read from
    their ends), bit j of row i set where the subsequence's length does not grow from column j
    to j + 1, so that a run of thousands of steps takes as many big-integer operations as it
    has steps, not their square."""
    if not first or not second:
        return []
    backwards_first, backwards_second = first[::-1], second[::-1]
    where = {}
    for j, key in enumerate(backwards_second):
        where[key] = where.get(key, 0) | (1 << j)
    full = (1 << len(second)) - 1
    row = full
    rows = [row]
    for key in backwards_first:
        matched = row & where.get(key, 0)
        row = ((row + matched) | (row - matched)) & full
        rows.append(row)

    def length(i, j):
        """The length of a longest common subsequence of first[-i:] and second[-j:]."""
        return j - (rows[i] & ((1 << j) - 1)).bit_count()

    pairs = []
    i, j = len(first), len(second)
    while i and j:
        at_first, at_second = len(first) - i, len(second) - j
        if first[at_first] == second[at_second]:
            pairs.append((at_first, at_second))
            i, j = i - 1, j - 1
        elif length(i - 1, j) >= length(i, j - 1):
            i -= 1
        else:
            j -= 1
    return pairs


# How alike a rewritten line must be to one of the lines that took its place to be that line.
ALIKE = 0.6


def line_map(before_sources, after_sources):
    """{file: {line before: line after}} for each file whose text changed; a line of a file
    that did not change is itself. A line rewritten is the line that took its place: the one
    at its place where as many lines took the place of as many, else the first after the one
    before it that is alike enough; a line that went, or that none is like, is in no map."""
    maps = {}
    for name, text in before_sources.items():
        now = after_sources.get(name)
        if now is None or now == text:
            continue
        old_lines, new_lines = text.splitlines(), now.splitlines()
        matcher = difflib.SequenceMatcher(None, old_lines, new_lines, autojunk=False)
        mapped = {}
        for tag, old_start, old_end, new_start, new_end in matcher.get_opcodes():
            if tag == "equal" or (tag == "replace" and old_end - old_start == new_end - new_start):
                for offset in range(old_end - old_start):
                    mapped[old_start + offset + 1] = new_start + offset + 1
            elif tag == "replace":
                mapped.update(alike(old_lines, old_start, old_end, new_lines, new_start, new_end))
        maps[name] = mapped
    return maps


def alike(old_lines, old_start, old_end, new_lines, new_start, new_end):
    """{line before: line after} of the lines rewritten into more or fewer, in order."""
    found, after = {}, new_start
    for old in range(old_start, old_end):
        ratios = [(difflib.SequenceMatcher(None, old_lines[old], new_lines[new]).ratio(), -new)
                  for new in range(after, new_end)]
        if ratios and max(ratios)[0] >= ALIKE:
            best = -max(ratios)[1]
            found[old + 1] = best + 1
            after = best + 1
    return found


def place(step, lines=None):
    """(function, file, line, kind) of a step, its line carried into the other run's
    numbering; a line the edit took away is no line of the other run's."""
    line = step.get("line")
    moved = (lines or {}).get(step.get("file"))
    if moved is not None and line is not None:
        line = moved.get(line, ("gone", line))
    return step.get("function"), step.get("file"), line, step.get("kind")


KEYS = ((SAME, lambda place: place),
        (LINE, lambda place: place[:3]),
        (FUNCTION, lambda place: place[:1]))


def aligned(before_steps, after_steps, lines=None, same_end=False):
    """[(before index, after index, how they line up)], in order; with `same_end`, the last
    steps of the two are a pair."""
    before = [place(step, lines) for step in before_steps]
    after = [place(step) for step in after_steps]
    pairs = []
    if same_end and before and after:
        pairs.append((len(before) - 1, len(after) - 1, END))
    for how, key in KEYS:
        found = []
        for (low_b, low_a), (high_b, high_a) in stretches(pairs, len(before), len(after)):
            found += [(low_b + i, low_a + j, how) for i, j in common_subsequence(
                [key(item) for item in before[low_b:high_b]],
                [key(item) for item in after[low_a:high_a]])]
        pairs = sorted(pairs + found)
    return pairs


def same_end(before_run, after_run):
    """Whether two runs ended the same way, at their last step: both exited, or both were
    killed by a signal."""
    how = [((run or {}).get("ended") or {}).get("how") for run in (before_run, after_run)]
    return how[0] == how[1] and how[0] in ENDINGS


def stretches(pairs, before_count, after_count):
    """The stretches of both runs between two pairs in a row: ((start, start), (end, end))."""
    bounds = [(-1, -1)] + [(b, a) for b, a, _ in pairs] + [(before_count, after_count)]
    return [((low_b + 1, low_a + 1), (high_b, high_a))
            for (low_b, low_a), (high_b, high_a) in zip(bounds, bounds[1:])
            if high_b > low_b + 1 and high_a > low_a + 1]


def merged(pairs, before_count, after_count):
    """One entry a stop of the page's step control: {"before", "after", "lines_up": how or
    None, "moved": "both" | "before" | "after", "since_pair": bool}. Between two pairs, the
    earlier run's steps that line up with none come first, then the later run's; while one
    run's step stands alone, the other run shows the step of their last pair (`since_pair`), or
    its first step while none has lined up yet. A run with no step shows None."""
    entries = []
    at_b, at_a = 0, 0
    shown_b, shown_a, since_pair = 0, 0, False
    for b, a, how in pairs + [(before_count, after_count, None)]:
        for alone in range(at_b, b):
            entries.append({"before": alone, "after": shown_a, "lines_up": None,
                            "moved": "before", "since_pair": since_pair})
        for alone in range(at_a, a):
            entries.append({"before": shown_b, "after": alone, "lines_up": None,
                            "moved": "after", "since_pair": since_pair})
        if how is None:
            break
        entries.append({"before": b, "after": a, "lines_up": how, "moved": "both",
                        "since_pair": True})
        shown_b, shown_a, since_pair = b, a, True
        at_b, at_a = b + 1, a + 1
    for side, count in (("before", before_count), ("after", after_count)):
        if not count:
            for entry in entries:
                entry[side] = None
    return entries
