"""The report's views on hand-made models: the demonstration's run (model.json) and a small run
with a null std::unique_ptr and a raw pointer into the middle of a block (null_and_raw.json).

    PYTHONPATH=report /usr/bin/python3 -m unittest tests/report/test_views.py"""

import copy
import json
import os
import re
import shutil
import tempfile
import unittest

from memory import model as model_io, moments, page, picture, svg, timeline
from memory.errors import ReportError

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "views")
DEMONSTRATION = model_io.load(os.path.join(FIXTURES, "model.json"))
NULL_AND_RAW = model_io.load(os.path.join(FIXTURES, "null_and_raw.json"))


def without_the_stop_in_print(model, stop_at):
    """The run as a recorder that stops elsewhere than in the printing would give it."""
    changed = copy.deepcopy(model)
    steps = changed["run"]["steps"]
    printing = next(step for step in steps if step["kind"] == "stop"
                    and step["frames"][0]["function"] == "write")
    steps.remove(printing)
    steps[stop_at]["kind"] = "stop"
    for index, step in enumerate(steps):
        step["index"] = index
    for event in changed["run"]["events"]:
        if event["step"] > printing["index"]:
            event["step"] -= 1
    return changed


def with_event(model, event):
    changed = copy.deepcopy(model)
    changed["run"]["events"].append(event)
    changed["run"]["events"].sort(key=lambda kept: kept["step"])
    return changed


def shifted_stack(model, by):
    """The same run with its stack somewhere else, as on another machine."""
    low, high = model["run"]["stack_range"]

    def move(value, field=None):
        if isinstance(value, dict):
            return {key: move(item, key) for key, item in value.items()}
        if isinstance(value, list):
            return [move(item, field if field in ("range", "stack_range") else None)
                    for item in value]
        if isinstance(value, int) and not isinstance(value, bool) and low <= value < high \
                and field in ("address", "sp", "cfa", "range", "stack_range"):
            return value + by
        return value

    return move(model)


class KeyMoments(unittest.TestCase):
    def test_moments_chosen_from_the_events(self):
        cases = [
            ("the demonstration", DEMONSTRATION,
             [("made", 3), ("returned", 7), ("shared", 9), ("printing", 11), ("released", 14)]),
            # main prints on line 17: without a stop inside the printing, main's step there;
            # a stop in createManager is not printing
            ("no stop inside print", without_the_stop_in_print(DEMONSTRATION, stop_at=5),
             [("made", 3), ("returned", 7), ("shared", 9), ("printing", 10), ("released", 13)]),
            # a second owner made while a function runs is not a return that shares
            ("a second owner inside a call", with_event(DEMONSTRATION, {
                "step": 8, "kind": "owner-gained", "block": 1, "function": "Manager::GetPerson",
                "count": 2, "range": None, "reused_by": None, "text": "A copy of the manager."}),
             [("made", 3), ("returned", 7), ("shared", 9), ("printing", 11), ("released", 14)]),
            # nothing returns after making a block, nothing prints, nothing is shared
            ("a run in main alone", NULL_AND_RAW, [("released", 4)]),
            ("no run", dict(DEMONSTRATION, run=None), []),
        ]
        for title, model, expected in cases:
            with self.subTest(title):
                self.assertEqual([(name, step) for name, step, _ in moments.key_moments(model)],
                                 expected)

    def test_sentences_come_from_the_events(self):
        said = {name: sentence for name, _, sentence in moments.key_moments(DEMONSTRATION)}
        self.assertIn("Manager::GetPerson's frame reuses them", said["returned"])
        self.assertIn("block 2 has 2 owners", said["shared"])
        self.assertLess(said["released"].index("Block 2"), said["released"].index("Block 1"))
        self.assertIn("makes block 2", said["made"])

    def test_an_event_without_its_step(self):
        changed = copy.deepcopy(DEMONSTRATION)
        del changed["run"]["events"][2]["step"]
        with self.assertRaisesRegex(ReportError, r"run.events\[2\]: no field 'step'"):
            moments.key_moments(changed)

    def test_no_shared_moment_without_a_second_owner(self):
        changed = copy.deepcopy(DEMONSTRATION)
        for event in changed["run"]["events"]:
            if event["kind"] == "owner-gained":
                event["count"] = 1
        self.assertNotIn("shared", [name for name, _, _ in moments.key_moments(changed)])


class TextPicture(unittest.TestCase):
    def test_lines_of_a_step(self):
        cases = [
            (DEMONSTRATION, 7, ["createManager's frame, returned: 0x7fffffffe050 .. "
                                "0x7fffffffe080 (48 B), free; Manager::GetPerson reuses these "
                                "addresses next",
                                "    CFA-96      16 B  manager  const std::shared_ptr<Manager>",
                                "_M_ptr                     -> block 1 +16 (Manager)",
                                "    owners: block 1 +16",
                                "    CFA-24       8 B  (protector)"],
             ["createManager  48 B"]),
            (DEMONSTRATION, 4, ["m  std::shared_ptr<Manager>  at main CFA-96",
                                "    owners: createManager's person"], ["returned"]),
            (DEMONSTRATION, 11, ["-> main CFA-64 (main's copy)", "[1 frame of the C library]",
                                 "owners: block 1 +16, main's person"], []),
            (DEMONSTRATION, 14, ["-> block 2 +16 (Person7), released: it dangles",
                                 "  no block is alive"], ["  block 1 "]),
            (NULL_AND_RAW, 2, ["_M_t._M_head_impl          null",
                               "middle                     -> block 1 +8 (int[2])",
                               "8 B  middle  int *  in a register"], []),
        ]
        for model, step, present, absent in cases:
            with self.subTest(model=model["program"]["name"], step=step):
                drawn = picture.render(model, step)
                for line in present:
                    self.assertIn(line, drawn)
                for line in absent:
                    self.assertNotIn(line, drawn)

    def test_a_step_the_views_cannot_read(self):
        no_cfa = copy.deepcopy(DEMONSTRATION)
        del no_cfa["run"]["steps"][3]["frames"][1]["cfa"]
        text_sp = copy.deepcopy(DEMONSTRATION)
        text_sp["run"]["steps"][3]["frames"][0]["sp"] = "0x7fffffffe050"
        cases = [(DEMONSTRATION, 15, "no step 15: its run has 15 steps"),
                 (no_cfa, 3, r"run.steps\[3\].frames\[1\]: no field 'cfa'"),
                 (text_sp, 3, r"run.steps\[3\].frames\[0\]: 'sp' is '0x7fffffffe050', not")]
        for model, step, said in cases:
            for view in (picture.render, svg.dot_source):
                with self.subTest(said, view=view.__module__):
                    with self.assertRaisesRegex(ReportError, said):
                        view(model, step)


class DotSource(unittest.TestCase):
    def test_returned_region_and_arrows(self):
        source = svg.dot_source(DEMONSTRATION, 7)
        returned = re.search(r'<TABLE [^>]*STYLE="dashed"[^>]*>(.*?)</TABLE>', source).group(1)
        self.assertIn("createManager&#x27;s frame, returned", returned)
        self.assertIn("Manager::GetPerson reuses", returned.replace("<BR/>", " "))
        self.assertNotIn("createManager   frame of", source)
        # main's manager to the Manager and to the control block; the Manager's person to
        # the Person7 and to block 2's control block
        for arrow in ("stack:f0l4v0:e -> block1:p16:w", "stack:f0l4v8:e -> block1:p0:w",
                      "block1:v16:e -> block2:p16:w", "block1:v24:e -> block2:p0:w"):
            self.assertIn(arrow, source)
        self.assertEqual(source.count('[color="#1f5fbf"]'), 4)
        self.assertIn("frames outside the program", source)

    def test_null_and_a_pointer_into_a_block(self):
        source = svg.dot_source(NULL_AND_RAW, 2)
        self.assertIn("stack:f0l2v0:e -> block1:p8:w", source)
        self.assertIn("<I>null</I>", source)
        self.assertNotIn('STYLE="dashed"', source)

    def test_pointers_into_released_blocks_draw_no_arrow(self):
        source = svg.dot_source(DEMONSTRATION, 14)
        self.assertNotIn("-> block", source.replace("-&gt; block", ""))
        self.assertIn("released: it dangles", source)


@unittest.skipUnless(shutil.which("dot"), "Graphviz's dot draws the SVGs")
class Rendering(unittest.TestCase):
    def test_the_same_svg_wherever_the_stack_lies(self):
        here = svg.files(model_io.masked(DEMONSTRATION))
        there = svg.files(model_io.masked(shifted_stack(DEMONSTRATION, -0x2340)))
        self.assertEqual(list(here), ["1-made.svg", "2-returned.svg", "3-shared.svg",
                                      "4-printing.svg", "5-released.svg"])
        self.assertEqual(here, there)
        self.assertNotIn("graphviz version", here["2-returned.svg"])

    def test_moments_written_as_files(self):
        with tempfile.TemporaryDirectory() as out:
            timeline.write(NULL_AND_RAW, out)
            names = sorted(name for name in os.listdir(out) if name.endswith(".svg"))
            self.assertEqual(names, ["1-released.svg"])
            with open(os.path.join(out, names[0]), encoding="utf-8") as drawn:
                self.assertIn("<svg", drawn.read())

    def test_the_moments_folder(self):
        with tempfile.TemporaryDirectory() as out:
            folder = os.path.join(out, "moments")
            said = timeline.write(DEMONSTRATION, folder, masked=True)
            self.assertEqual(sorted(os.listdir(folder)),
                             ["1-made.svg", "2-returned.svg", "3-shared.svg", "4-printing.svg",
                              "5-released.svg", "moments.txt"])
        self.assertIn("moment 2, returned (step 7): createManager returns", said)
        self.assertIn("\n  main  112 B  0x7fffffffdf90 .. 0x7fffffffe000", said)

    def test_dot_that_cannot_draw(self):
        with self.assertRaisesRegex(ReportError, "could not draw a moment"):
            svg.render("digraph {", "dot")


class Page(unittest.TestCase):
    HOSTILE = 'std::puts("</script><b>bold</b><!--");'

    def written(self, model, sources):
        with tempfile.TemporaryDirectory() as out:
            path = page.write(model, sources, os.path.join(out, "page.html"))
            with open(path, encoding="utf-8") as kept:
                return kept.read()

    def embedded(self, text, element):
        start = text.index(f'<script type="application/json" id="{element}">')
        body = text[text.index(">", start) + 1:text.index("</script>", start)]
        return json.loads(body)

    def test_self_contained(self):
        text = self.written(DEMONSTRATION, {"escape/records.cpp": "int x;\n"})
        # Assertions on findall, so that a failure names the culprit, not the whole page.
        self.assertEqual(re.findall(r"(?i)\b(?:src|href)\s*=\S*", text), [])
        self.assertEqual(re.findall(r"<link\b|@import|url\((?!#)", text), [])
        # The one address in the page is SVG's namespace, a name that is never fetched.
        self.assertEqual(re.findall(r"https?://[^\s\"']+", text), ["http://www.w3.org/2000/svg"])
        self.assertIn("default-src 'none'", text)

    def test_source_and_values_stay_text(self):
        model = copy.deepcopy(DEMONSTRATION)
        model["run"]["steps"][0]["frames"][0]["locals"][0]["value"] = self.HOSTILE
        sources = {"platform/print.cpp": f"// line 1\n{self.HOSTILE}\n"}
        text = self.written(model, sources)
        self.assertNotIn("<b>", text)
        self.assertEqual(text.count("</script>"), 3)  # the three elements' own ends
        self.assertEqual(self.embedded(text, "sources"), sources)
        self.assertEqual(self.embedded(text, "model")["run"]["steps"][0]["frames"][0]["locals"][0]
                         ["value"], self.HOSTILE)

    def test_an_unwritable_page(self):
        with self.assertRaisesRegex(ReportError, "cannot write the page"):
            page.write(DEMONSTRATION, {}, "/nonexistent/folder/page.html")


if __name__ == "__main__":
    unittest.main()
