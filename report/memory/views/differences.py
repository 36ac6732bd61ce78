"""What differs between two steps that line up, one of each run, for the page that shows the
runs side by side: a box (a frame, a block, a frame returned, a block released) that one step
draws and the other does not, a box the other draws otherwise (a block of another size), and,
in a box both draw, a row of a local, a field, a count or an element that only one has or
that says another value.

Two runs of one program place it at other addresses and lay its frames out otherwise (that is
often the point of comparing them), and number their blocks in the order each run made them:
a value is compared with its addresses and its offsets from the CFA left out, and a block is
named by the block of the other run that the comparison pairs it with (compare.paired), so
that only what the program holds differs.

    marks = Identities(before, after).marks(before_view, after_view)
    marks = ({box id or port: ALONE | DIFFERS} of the step before's, {...} of the after's)"""

import re

from . import compare

ALONE, DIFFERS = "alone", "differs"
# The rows of what the program holds; a frame's slots and the notes are its layout, which the
# comparison's sentences tell.
HELD = ("local", "argument", "unmade", "field", "count", "element")
ADDRESS = re.compile(r"0x[0-9a-f]+")
CFA_OFFSET = re.compile(r"CFA[+-]\d+")
BLOCK_NUMBER = re.compile(r"\bblock (\d+)")


class Identities:
    """Each block of either run by one name for both: the number of its pair, or its side and
    its own number where it has none."""

    def __init__(self, before, after):
        self.names = ({}, {})
        pairs = compare.paired(compare.own_blocks(before), compare.own_blocks(after))
        for number, pair in enumerate(pairs):
            for side, block in enumerate(pair):
                if block is not None:
                    self.names[side][block["block"]["id"]] = \
                        f"#{number}" if None not in pair else f"{side}:{block['block']['id']}"

    def block(self, side, block_id):
        return self.names[side].get(block_id, f"library {block_id}")

    def text(self, side, said):
        """A text as both runs can say it: no address, no offset, blocks by their names."""
        said = CFA_OFFSET.sub("CFA", ADDRESS.sub("0x", said or ""))
        return BLOCK_NUMBER.sub(lambda found: f"block {self.block(side, int(found[1]))}", said)

    def boxes(self, side, view):
        """{what the box is: box} of one step: a frame by its function and how many of its
        frames are drawn before it, a block by its name, the rest by kind."""
        found, seen = {}, {}
        for box in view["stack"] + view["heap"]:
            if box.get("block") is not None:
                what = (box["kind"], self.block(side, box["block"]))
            else:
                what = (box["kind"], box.get("function"))
            seen[what] = seen.get(what, -1) + 1
            found[what + (seen[what],)] = box
        return found

    def marks(self, before_view, after_view):
        marked = ({}, {})
        boxes = (self.boxes(0, before_view), self.boxes(1, after_view))
        for side in (0, 1):
            for what, box in boxes[side].items():
                other = boxes[1 - side].get(what)
                if other is None:
                    marked[side][box["id"]] = ALONE
                    continue
                if self.text(side, box["title"]) != self.text(1 - side, other["title"]):
                    marked[side][box["id"]] = DIFFERS
                ours, theirs = self.rows(side, box), self.rows(1 - side, other)
                for place, (port, said) in ours.items():
                    if place not in theirs:
                        marked[side][port] = ALONE
                    elif said != theirs[place][1]:
                        marked[side][port] = DIFFERS
        return marked

    def rows(self, side, box):
        """{the row's place in its box: (port, what it says)} of the rows of what is held."""
        start = len(box["id"]) + 1
        return {row["port"][start:]: (row["port"], (row["name"], row["type"], self.text(
            side, row["value"]))) for row in box["rows"] if row["style"] in HELD}
