"""What a compiler said, as the learner is shown it: Clang's own messages, whole and in its own
colours, without the stack-frame remarks that the report's compilations ask for (those are kept
in a file beside the object, for whoever wants them).

Every message Clang prints starts with a line `file:line:col: kind: ...` (or `program: kind:
...`, or `kind: ...` where it has no place), after the `In file included from` lines that say where it was included; everything up
to the next such start (its source line, its caret, the lines of a remark) belongs to it; the
count of warnings and errors at the end stands alone."""

import re

COLOUR = re.compile(rb"\x1b\[[0-9;]*[mK]")
INCLUDED = re.compile(rb"^In file included from ")
# A remark Clang cannot place (a global's initialiser) starts with its kind alone.
START = re.compile(rb"^(?:\S.*?: )?(remark|warning|error|fatal error|note): ")
# The count that ends what Clang said ("2 warnings generated."): a start of its own, kept.
SUMMARY = re.compile(rb"^\d+ (?:warning|error)s?(?: and \d+ errors?)? generated\.\s*$")


def plain(line):
    return COLOUR.sub(b"", line)


def without_remarks(said):
    """`said` (bytes, as the compiler wrote them) less every remark, its include lines, source
    line and caret."""
    kept, included, dropping = [], [], False
    for line in said.splitlines(keepends=True):
        text = plain(line)
        if INCLUDED.match(text):
            included.append(line)
            continue
        start = START.match(text)
        if start or SUMMARY.match(text):
            # A note belongs to the message before it (Clang's "could not determine the
            # original source location" to a remark).
            if not (start and start.group(1) == b"note" and dropping):
                dropping = bool(start) and start.group(1) == b"remark"
            if not dropping:
                kept += included
            included = []
        elif included:
            kept += included  # include lines that no message followed: shown as they came
            included = []
        if not dropping:
            kept.append(line)
    if not dropping:
        kept += included
    return b"".join(kept)


def has_message(said):
    """Whether `said` holds anything beyond remarks: a warning, an error, a note."""
    return bool(without_remarks(said).strip())
