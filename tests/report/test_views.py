"""The report's views on models of real runs, each trimmed to what the views read
(fixtures/views/, each made by the report from a small program):

  receiver_escape  the demonstration: a Manager and its Person7 made by std::make_shared in
                   createManager, the person fetched through GetPerson, printed, both released
  dangling.cpp     a pointer left in a frame that returned (kept below its stack pointer), a raw
                   pointer into a block released, a unique_ptr reset, a block deleted in a call
  kinds.cpp        a vector that grows, an optional string, a unique_ptr assigned another
  maps             a std::map with a long key and a std::unordered_map
  weak             a shared_ptr and a weak_ptr observing it
  scope            a unique_ptr in an inner scope, a long string
  poly             a unique_ptr<Base> to a Derived, destroyed through the base
  variant          a variant holding a long string
  exception        an exception thrown and caught
  uncaught         an exception thrown and never caught
  crash            a null pointer read in a helper
  time_limit       a loop stopped at the time limit (5 s)
  step_limit       a loop of make_unique stopped at the step limit (40 steps)
  stdin.cpp        a line read from standard input into a string (./explain --stdin): the
                   library's own buffer made under std::getline
  exits.cpp        exit(3) called from a helper, before main returns
  global_end.cpp   a global's destructor, the run's last step, after main returned

    PYTHONPATH=report /usr/bin/python3 -m unittest tests/report/test_views.py"""

import ast
import copy
import html
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import types
import unittest
import xml.etree.ElementTree as ElementTree

from memory import derive
from memory import model as model_io
from memory.errors import ReportError
from memory.views import alignment, compare, copies, differences, dot, lookup, moments, page
from memory.views import rows, side_by_side, text
from memory.views.words import side_by_side as side_words
from memory.views.words import step as words

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures", "views")
VIEWS = os.path.join(HERE, "..", "..", "report", "memory", "views")
DOT = os.environ.get("ESCAPE_DOT") or shutil.which("dot")


def fixture(name):
    return model_io.load(os.path.join(FIXTURES, f"{name}.json"))


MODELS = {}


def run_of(name):
    if name not in MODELS:
        MODELS[name] = lookup.Run(fixture(name))
    return MODELS[name]


def event(name, kind, **facts):
    """The first event of the fixture's run of this kind with these facts."""
    return next(e for e in run_of(name).events if e["kind"] == kind
                and all(e.get(key) == value for key, value in facts.items()))


def row_at(view, port):
    return next(row for box in view["stack"] + view["heap"] for row in box["rows"]
                if row["port"] == port)


def box_of(view, box_id):
    return next((box for box in view["stack"] + view["heap"] if box["id"] == box_id), None)


class Words(unittest.TestCase):
    def test_each_event_in_its_sentence(self):
        cases = [
            ("receiver_escape", event("receiver_escape", "made", block=2),
             "createManager made block 2 (Manager) at line 6: 32 B from operator new, control "
             "block + Manager, one block (std::make_shared)."),
            ("stdin", event("stdin", "made", block=3),
             "the library made block 3 for its own use, under std::getline<char> at line 7 of "
             "main: 4,096 B from malloc."),
            ("stdin", event("stdin", "made", block=5),
             "main made block 5 (string characters) at line 7: 61 B from operator new, "
             "characters of a std::string."),
            ("receiver_escape", event("receiver_escape", "owner-gained", step=11),
             "the Manager's Person7 field now owns block 3 (Person7), moved from "
             "createManager's person: 1 owner."),
            ("receiver_escape", event("receiver_escape", "owner-gained", step=14),
             "main's person now owns block 3 (Person7): 2 owners."),
            ("receiver_escape", event("receiver_escape", "owner-lost", step=23, block=2),
             "main's manager no longer owns block 2 (Manager): no owner left."),
            ("receiver_escape", event("receiver_escape", "returned", function="createManager"),
             "createManager returned: its frame (48 B at 0x7fffffffe380 .. 0x7fffffffe3b0, with "
             "person in it) is free; Manager::GetPerson's frame reuses those addresses next."),
            ("weak", event("weak", "observer-gained"),
             "main's weak now observes block 2 (int), owning nothing: 1 observer."),
            ("weak", event("weak", "observer-lost"),
             "main's weak no longer observes block 2 (int): no observer left."),
            ("exception", event("exception", "thrown"),
             "std::runtime_error was thrown at line 3 of thrower."),
            ("exception", event("exception", "caught"), "main caught std::runtime_error at line 5."),
            ("exception", event("exception", "unwound"),
             "std::runtime_error unwound thrower's frame (32 B at 0x7fffffffe440 .. "
             "0x7fffffffe460), which is free; nothing reuses those addresses before the run "
             "ends."),
            # Each cause of a release in its own words.
            ("receiver_escape", event("receiver_escape", "released", block=3),
             "block 3 (Person7) was released at line 20 of main: its last owner, the Manager's "
             "Person7 field, went with block 2 (Manager)."),
            ("receiver_escape", event("receiver_escape", "released", block=2),
             "block 2 (Manager) was released at the end of the scope of main's manager, line 20."),
            ("scope", event("scope", "released", block=3),
             "block 3 (int) was released at the end of the scope of main's inner, line 8."),
            ("weak", event("weak", "released"), "block 2 (int) was released when main returned."),
            ("dangling", event("dangling", "released", block=2),
             "block 2 (int) was released because main's owner was assigned another."),
            ("kinds", event("kinds", "released", block=2),
             "block 2 (vector elements) was released because main's points moved its contents "
             "to another block."),
            ("dangling", event("dangling", "released", block=3),
             "block 3 (int) was deleted at line 14 of main."),
            ("maps", event("maps", "released", block=2),
             "block 2 (string characters) was released at line 11 of main: its last owner, "
             "block 3's [0] key, went with block 3 (map node)."),
        ]
        for name, found, said in cases:
            with self.subTest(name=name, kind=found["kind"], step=found["step"]):
                self.assertEqual(words.event(run_of(name), found), said)

    def test_a_container_let_go_of_a_block(self):
        # A map's node goes with the one element it holds (an erase); a vector's elements block
        # goes when its elements move to a larger one.
        node = event("maps", "released", block=4)
        erased = dict(node, cause=dict(node["cause"], kind="reassigned"))
        self.assertEqual(words.event(run_of("maps"), erased),
                         "block 4 (map node) was released because main's ordered removed the "
                         "element it held.")
        self.assertEqual(words.event(run_of("kinds"), event("kinds", "released", block=2)),
                         "block 2 (vector elements) was released because main's points moved "
                         "its contents to another block.")

    def test_a_block_its_last_observer_kept(self):
        # The owners gone first: the weak_ptr that outlives them keeps the block, and its going
        # is what releases it.
        released = event("weak", "released")
        observer = event("weak", "observer-lost")["holder"]
        cases = [("returned", None, "block 2 (int) was released when main returned: its last "
                                    "observer, main's weak, went with its frame."),
                 ("scope end", 9, "block 2 (int) was released at the end of the scope of "
                                  "main's weak, line 9: its last observer; a std::weak_ptr "
                                  "keeps the control block until it goes.")]
        for kind, line, said in cases:
            with self.subTest(kind):
                cause = dict(released["cause"], kind=kind, holder=observer, observer=True)
                if line:
                    cause["line"] = line
                self.assertEqual(words.event(run_of("weak"), dict(released, cause=cause)), said)

    def test_the_block_a_thrown_exception_lives_in(self):
        # The C++ runtime's block for the exception object: why it is on the heap, made and
        # released in the throw's and the handler's words, from the run's facts derived anew.
        model = fixture("exception")
        derive.derive(model["run"])
        run = lookup.Run(model)
        self.assertEqual(run.blocks[2]["why"], {
            "because": "exception", "type": "std::runtime_error", "part": "object",
            "function": "thrower", "line": 3, "thrown_at": 2})
        self.assertEqual(words.why(run, run.blocks[2]),
                         "on the heap because the C++ runtime keeps a thrown exception there: "
                         "the std::runtime_error thrown at line 3 of thrower, until the handler "
                         "that catches it is done with it")
        said = [words.event(run, found) for found in run.events if found.get("block") == 2
                and found["kind"] in ("made", "released")]
        self.assertEqual(said, [
            "thrower made block 2 at line 3: 144 B from malloc, the C++ runtime's block for the "
            "std::runtime_error thrown.",
            "block 2 was released at line 5 of main, as the handler that caught its "
            "std::runtime_error ended."])
        # Its message's characters, asked for by the exception's constructor on the throw's
        # line, are part of the exception and go with it.
        self.assertEqual((run.blocks[3]["why"]["because"], run.blocks[3]["why"]["part"]),
                         ("exception", "part"))
        self.assertEqual(words.why(run, run.blocks[3]),
                         "on the heap because the std::runtime_error thrown at line 3 of thrower "
                         "holds it: the exception's constructor asked for it, and it goes when "
                         "the handler that catches the exception is done with it")
        # Without the runtime's call in its stack, the same block is no exception object.
        model = fixture("exception")
        model["run"]["blocks"][1]["stack"] = model["run"]["blocks"][1]["stack"][1:]
        derive.derive(model["run"])
        self.assertEqual(model["run"]["blocks"][1]["why"]["because"], "escaped")

    def test_how_each_run_ended(self):
        cases = [("receiver_escape", "the program exited with status 0."),
                 ("crash", "the program was killed by SIGSEGV at line 2 of helper."),
                 ("uncaught", "the program was killed by SIGABRT at line 2 of deep: "
                              "std::logic_error thrown at line 2 of deep was never caught."),
                 ("step_limit", "stopped after 40 steps at line 7 of main: the step limit."),
                 ("time_limit", "stopped after 5 s at line 3 of main: the time limit."),
                 ("exits", "the program exited with status 3 at line 2 of leave, before main "
                           "returned."),
                 # The last step in a global's destructor, after main: an ordinary end.
                 ("global_end", "the program exited with status 0.")]
        for name, said in cases:
            with self.subTest(name):
                self.assertEqual(words.ended(run_of(name)), said)

    def test_a_long_run_counts_in_thousands(self):
        model = fixture("step_limit")
        model["run"]["steps"] *= 50
        self.assertEqual(words.ended(lookup.Run(model)),
                         "stopped after 2,000 steps at line 7 of main: the step limit.")

    def test_holders_and_blocks_by_name(self):
        demonstration = run_of("receiver_escape")
        cases = [
            (words.holder(demonstration, {"local": "manager", "function": "main"}, 13),
             "main's manager"),
            (words.holder(demonstration, {"block": 2, "offset": 24}, 13),
             "the Manager's Person7 field"),
            (words.holder(run_of("maps"), {"block": 3, "offset": 32}, 5), "block 3's [0] key"),
            (words.block(3, demonstration.last_contents(3)), "block 3 (Person7)"),
            (words.block(2, run_of("kinds").last_contents(2)), "block 2 (vector elements)"),
            (words.block(3, run_of("maps").last_contents(3)), "block 3 (map node)"),
            (words.block(2, run_of("scope").last_contents(2)), "block 2 (string characters)"),
            # A block whose contents were never read is its number alone.
            (words.block(6, run_of("maps").last_contents(6)), "block 6"),
        ]
        for said, expected in cases:
            with self.subTest(expected):
                self.assertEqual(said, expected)

    def test_why_a_block_is_on_the_heap(self):
        cases = [
            ("receiver_escape", 3,
             "on the heap because it outlives createManager, which made it at line 7: after "
             "createManager returned, the Manager's Person7 field (itself held by main's "
             "manager) held it; then main's person (after Manager::GetPerson)"),
            ("kinds", 3, "on the heap because a vector's elements always are, whatever the "
                         "vector's own lifetime"),
            ("maps", 5, "on the heap because an unordered_map's nodes always are, whatever the "
                        "unordered_map's own lifetime"),
            ("scope", 2, "on the heap because a string's characters are, once they are too many "
                         "to fit inside the string itself"),
            ("dangling", 3, "on the heap because main asked for it at line 13 with operator new"),
            ("receiver_escape", 1, "made before main, by the program's libraries"),
        ]
        for name, block_id, said in cases:
            with self.subTest(name=name, block=block_id):
                run = run_of(name)
                self.assertEqual(words.why(run, run.blocks[block_id]), said)

    def test_headings_say_how_the_program_stopped(self):
        cases = [("receiver_escape", 1,
                  "step 1 of 26: createManager, escape/records.cpp:6 (just entered)"),
                 ("receiver_escape", 18,
                  "step 18 of 26: main, escape/receiver_escape.cpp:17 (stopped in write)"),
                 ("uncaught", 3, "step 3 of 4: deep, uncaught.cpp:2 (throwing std::logic_error)"),
                 ("crash", 3, "step 3 of 3: helper, crash.cpp:2 (stopped by SIGSEGV)"),
                 ("receiver_escape", 13, "step 13 of 26: main, escape/receiver_escape.cpp:15")]
        for name, index, said in cases:
            with self.subTest(name=name, step=index):
                run = run_of(name)
                self.assertEqual(words.heading(run, run.steps[index]), said)

    def test_the_legend_names_every_look_once(self):
        keys = [key for key, _, _ in words.legend()]
        self.assertEqual(len(keys), len(set(keys)))
        for needed in ("local", "spill", "canary", "block", "returned", "owner", "observer",
                       "dangling", "changed"):
            self.assertIn(needed, keys)

    def test_no_view_but_the_words_makes_a_sentence(self):
        """A string of three words or more in a view's code, other than a docstring, a
        comment or an error it raises, is a sentence that belongs in words/."""
        sentence = re.compile(r"[A-Za-z']+ [A-Za-z']+ [A-Za-z']+")
        found = []
        for name in ("rows.py", "text.py", "dot.py", "moments.py", "page.py", "alignment.py",
                     "differences.py", "side_by_side.py"):
            with open(os.path.join(VIEWS, name), encoding="utf-8") as source:
                tree = ast.parse(source.read())
            skipped = set()
            for node in ast.walk(tree):
                if isinstance(node, (ast.FunctionDef, ast.ClassDef, ast.Module)) and node.body \
                        and isinstance(node.body[0], ast.Expr):
                    skipped.add(id(node.body[0].value))
                if isinstance(node, ast.Call) and getattr(node.func, "id", "") == "ReportError":
                    skipped.update(id(part) for arg in node.args for part in ast.walk(arg))
            for node in ast.walk(tree):
                if isinstance(node, ast.Constant) and isinstance(node.value, str) \
                        and id(node) not in skipped and sentence.search(node.value) \
                        and not node.value.lstrip().startswith(("<", "digraph", "  ")):
                    found.append(f"{name}: {node.value[:50]!r}")
        for name in ("page.js", "side_by_side.js"):
            with open(os.path.join(VIEWS, name), encoding="utf-8") as source:
                script = re.sub(r"//[^\n]*", "", source.read())
            found += [f"{name}: {literal!r}" for literal in re.findall(r'"([^"\n]*)"', script)
                      if sentence.search(literal)]
        self.assertEqual(found, [])


class Rows(unittest.TestCase):
    def test_each_value_as_a_reader_reads_it(self):
        cases = [
            ("receiver_escape", 15, "frame4.person",
             "→ Person7 in block 3 (use count 2, weak count 1)"),
            ("receiver_escape", 15, "block3.16.Name",
             '"Manager Person" · characters in its own buffer'),
            ("receiver_escape", 12, "frame5.m",
             "→ Manager in block 2 (use count 1, weak count 1); in main's frame at CFA-96"),
            ("receiver_escape", 13, "frame4.person", "not yet made"),
            ("receiver_escape", 26, "frame4.manager", "gone"),
            ("poly", 5, "frame4.p", "being destroyed"),
            ("kinds", 5, "frame4.points", "3 of capacity 4 · elements in block 3"),
            ("kinds", 3, "frame4.maybe", "no value"),
            ("kinds", 5, "frame4.maybe.value",
             '"a string too long to keep inside" · characters in block 4'),
            ("kinds", 5, "frame4.number", "→ int in block 5"),
            ("kinds", 5, "block3.16.[2].y", "6"),
            ("variant", 2, "frame4.v.alternative 1: std::string",
             '"now a string that is long enough" · characters in block 2'),
            ("maps", 5, "frame4.ordered", "std::map with 2 elements · in block 3, block 4"),
            ("maps", 5, "block3.32.[0] key",
             '"a key longer than fifteen chars" · characters in block 2'),
            ("weak", 3, "frame4.weak", "observes int in block 2 (use count 1, weak count 2)"),
            ("dangling", 7, "frame4.owner", "null"),
            ("dangling", 7, "frame4.raw",
             "dangling: → block 2 (int), released at step 7; in a register"),
            # Set into a block since released, at whose address another block was made.
            ("dangling", 8, "frame4.raw", "dangling: → a block since released; block 3 (int) "
                                          "was made at its address since; in a register"),
            ("dangling", 8, "frame4.made", "→ int in block 3; in a register"),
            ("dangling", 4, "frame4.into_frame", "dangling: → keep's frame, returned (CFA-12)"),
            ("dangling", 3, "frame5.out", "→ main's into_frame; in a register"),
        ]
        for name, index, port, said in cases:
            with self.subTest(name=name, step=index, port=port):
                self.assertEqual(row_at(rows.step_view(run_of(name), index), port)["value"],
                                 said)

    def test_a_frame_slot_by_slot_from_its_cfa(self):
        view = rows.step_view(run_of("receiver_escape"), 13)
        main = box_of(view, "frame4")
        self.assertEqual([(row["at"], row["name"], row["style"]) for row in main["rows"]],
                         [("CFA-8", "(return address)", "return"), ("CFA-16", "(spill)", "spill"),
                          ("CFA-24", "(canary)", "canary"), ("CFA-64", "copy", "unmade"),
                          ("CFA-80", "written", "unmade"), ("CFA-96", "manager", "local"),
                          ("CFA-112", "person", "unmade")])
        self.assertEqual([box["id"] for box in view["stack"]],
                         ["outside1", "frame4", "returned5"])
        region = box_of(view, "returned5")
        self.assertEqual(region["title"], "createManager's frame, returned")
        self.assertIn("Manager::GetPerson's frame reuses those addresses next", region["note"][0])
        self.assertEqual(box_of(view, "outside1")["title"], "3 frames outside the program")
        # The program's blocks are drawn; the library's block from before main is summed up.
        self.assertEqual([box["id"] for box in view["heap"]], ["block2", "block3", "others"])

    def test_a_slot_below_the_stack_pointer(self):
        keep = box_of(rows.step_view(run_of("dangling"), 3), "frame5")
        self.assertEqual([(row["at"], row["name"]) for row in keep["rows"]],
                         [("CFA-8", "(return address)"), ("CFA-12", "(slot)"), ("", "out")])

    def test_arrows_from_the_field_to_the_field(self):
        cases = [
            ("receiver_escape", 13, {("frame4.manager", "block2.16", "owner"),
                                     ("block2.16.Person7", "block3.16", "owner")}),
            ("receiver_escape", 9, {("frame5.person", "block3.16", "owner"),
                                    ("frame5.m", "block2.16", "owner")}),
            ("weak", 3, {("frame4.strong", "block2.16", "owner"),
                         ("frame4.weak", "block2.16", "observer")}),
            ("kinds", 5, {("frame4.points", "block3.0.[0]", "owner"),
                          ("frame4.maybe.value", "block4.0.characters", "owner"),
                          ("frame4.number", "block5.0", "owner")}),
            ("dangling", 3, {("frame5.out", "frame4.into_frame", "pointer"),
                             ("frame4.into_frame", "frame5.-12", "pointer")}),
            ("dangling", 7, {("frame4.into_frame", "returned5.-12", "dangling"),
                             ("frame4.raw", "released2.top", "dangling")}),
            ("dangling", 8, {("frame4.into_frame", "returned5.-12", "dangling"),
                             ("frame4.raw", "block3.0", "dangling"),
                             ("frame4.made", "block3.0", "pointer")}),
        ]
        for name, index, arrows in cases:
            with self.subTest(name=name, step=index):
                view = rows.step_view(run_of(name), index)
                self.assertEqual({(a["from"], a["to"], a["kind"]) for a in view["arrows"]},
                                 arrows)
                ports = {row["port"] for box in view["stack"] + view["heap"]
                         for row in box["rows"]} | \
                    {f"{box['id']}.top" for box in view["stack"] + view["heap"]}
                for arrow in view["arrows"]:
                    self.assertIn(arrow["from"], ports)
                    self.assertIn(arrow["to"], ports)

    def test_what_a_step_tells_is_what_the_step_before_did(self):
        run = run_of("receiver_escape")
        for index in range(len(run.steps)):
            with self.subTest(step=index):
                view = rows.step_view(run, index)
                told = [words.event(run, e) for e in run.events
                        if e["step"] == index - 1 and e["kind"] != "ended"]
                self.assertEqual(view["told"], told)
                self.assertEqual(view["end"], ["the program exited with status 0."]
                                 if index == run.last else [])

    def test_the_end_tells_what_came_after_the_last_stop(self):
        view = rows.step_view(run_of("weak"), 4)
        self.assertEqual(view["end"][-1], "the program exited with status 0.")
        self.assertIn("as the program ended, block 2 (int) was released when main returned.",
                      view["end"])

    def test_blocks_released_with_their_cause(self):
        view = rows.step_view(run_of("receiver_escape"), 26)
        # In the order they went: the person with the manager's record, then the manager.
        self.assertEqual([box["id"] for box in view["heap"]],
                         ["released3", "released2", "others"])
        self.assertEqual(box_of(view, "released3")["note"],
                         ["block 3 (Person7) was released at line 20 of main: its last owner, "
                          "the Manager's Person7 field, went with block 2 (Manager)."])

    def test_what_changed_since_the_step_before(self):
        cases = [("receiver_escape", 13, {"frame4.manager", "returned5"}, {"block2.16"}),
                 ("receiver_escape", 15, {"frame4.person", "block3.8.use count",
                                          "block2.16.Person7"}, {"frame4.manager"}),
                 ("receiver_escape", 0, set(), {"frame4"})]
        for name, index, changed, unchanged in cases:
            with self.subTest(step=index):
                view = rows.step_view(run_of(name), index)
                self.assertLessEqual(changed, set(view["changed"]))
                self.assertFalse(unchanged & set(view["changed"]))

    def test_every_step_is_each_step_alone(self):
        run = run_of("dangling")
        self.assertEqual(list(rows.every_step(run)),
                         [rows.step_view(run, index) for index in range(len(run.steps))])

    def test_a_step_the_views_cannot_read(self):
        no_cfa = fixture("receiver_escape")
        del no_cfa["run"]["steps"][3]["frames"][1]["cfa"]
        text_sp = fixture("receiver_escape")
        text_sp["run"]["steps"][3]["frames"][0]["sp"] = "0x7fffffffe380"
        no_step = fixture("receiver_escape")
        cases = [(no_step, 27, "the model has no step 27: its run has 27 steps"),
                 (no_cfa, 3, r"run.steps\[3\].frames\[1\]: no field 'cfa'"),
                 (text_sp, 3, r"run.steps\[3\].frames\[0\]: 'sp' is '0x7fffffffe380', not")]
        for model, index, said in cases:
            with self.subTest(said):
                with self.assertRaisesRegex(ReportError, said):
                    rows.step_view(lookup.Run(model), index)


class Moments(unittest.TestCase):
    def test_moments_chosen_from_the_events(self):
        cases = [
            ("receiver_escape", [("made", 9), ("returned", 13), ("shared", 15),
                                 ("printing", 18), ("released", 26)]),
            ("dangling", [("made", 8), ("released", 10)]),
            ("exception", [("made", 2), ("released", 4)]),
            # A run that ended badly ends on how it ended.
            ("crash", [("ended", 3)]),
            # Two moments of one step are one, with both names.
            ("uncaught", [("made, ended", 4)]),
            ("stdin", [("made, printing", 2)]),
            ("exits", [("ended", 1)]),
            ("global_end", []),
            ("time_limit", [("ended", 1)]),
            # Blocks made in a loop cut short: no moment when every block is gone.
            ("step_limit", [("made", 38), ("ended", 39)]),
        ]
        for name, expected in cases:
            with self.subTest(name):
                self.assertEqual([(moment, index) for moment, index, _ in
                                  moments.key_moments(run_of(name))], expected)

    def test_no_moment_of_a_run_with_no_step(self):
        model = fixture("crash")
        model["run"]["steps"] = []
        model["run"]["events"] = []
        self.assertEqual(moments.key_moments(lookup.Run(model)), [])
        self.assertEqual(moments.text(lookup.Run(model)),
                         "no key moment: the run recorded none of them\n")

    def test_what_each_moment_says(self):
        said = {name: " ".join(caption)
                for name, _, caption in moments.key_moments(run_of("receiver_escape"))}
        self.assertIn("main → platform::writeToStdout → write, which writes the line.",
                      said["printing"])
        self.assertIn("block 2 (Manager) and block 3 (Person7) are alive.", said["printing"])
        self.assertIn("main's person now owns block 3 (Person7): 2 owners.", said["shared"])
        self.assertLess(said["released"].index("block 3 (Person7) was released"),
                        said["released"].index("block 2 (Manager) was released"))
        self.assertIn("createManager made block 3 (Person7) at line 7", said["made"])

    def test_a_moment_in_a_loop_tells_the_blocks_it_draws(self):
        made = moments.key_moments(run_of("step_limit"))[0][2]
        self.assertEqual(made[-1], "9 blocks made before these are released already.")
        self.assertEqual(len(made), 3)

    def test_a_moment_is_its_step_as_every_view_draws_it(self):
        run = run_of("receiver_escape")
        said = moments.text(run)
        for number, (name, index, caption) in enumerate(moments.key_moments(run), 1):
            with self.subTest(name):
                view = rows.step_view(run, index)
                self.assertIn(f"{words.moment_heading(number, name, index)}: "
                              f"{' '.join(caption)}\n{text.lines(view)}", said)
                source = dot.dot_source(view, caption)
                for box in view["stack"] + view["heap"]:
                    self.assertIn(dot.wrapped(box["title"], dot.NOTE_CHARACTERS), source)


def svg_fonts(svg_text):
    """The SVG's width, the size of each of its texts, and the texts."""
    root = ElementTree.fromstring(svg_text)
    width = float(root.get("viewBox").split()[2])
    texts = [node for node in root.iter() if node.tag.endswith("}text")]
    return width, [float(node.get("font-size")) for node in texts if node.get("font-size")], \
        [node.text or "" for node in texts]


@unittest.skipUnless(DOT, "Graphviz's dot draws the SVGs")
class Drawings(unittest.TestCase):
    def test_every_step_of_the_demonstration(self):
        """Each step's text picture and SVG: every box drawn, the legend in the SVG, and no
        text smaller than 11 px when the SVG is shown 900 px wide."""
        run = run_of("receiver_escape")
        legend = [f"{look}: {meaning}"[:12] for _, look, meaning in words.legend()]
        for view in rows.every_step(run):
            with self.subTest(step=view["index"]):
                said = text.lines(view)
                self.assertTrue(said.startswith(view["heading"] + "\n"))
                for box in view["stack"] + view["heap"]:
                    self.assertIn(box["title"], said)
                width, sizes, texts = svg_fonts(dot.render(dot.dot_source(view), DOT))
                self.assertGreaterEqual(min(sizes) * 900 / width, 11)
                for start in legend:
                    self.assertTrue(any(said.startswith(start) for said in texts), start)

    def test_the_moments_written(self):
        with tempfile.TemporaryDirectory() as out:
            folder = os.path.join(out, "moments")
            said = moments.write(fixture("receiver_escape"), folder, DOT)
            self.assertEqual(sorted(os.listdir(folder)),
                             ["1-made.svg", "2-returned.svg", "3-shared.svg", "4-printing.svg",
                              "5-released.svg", "moments.txt"])
            for name in os.listdir(folder):
                if name.endswith(".svg"):
                    with open(os.path.join(folder, name), encoding="utf-8") as drawn:
                        content = drawn.read()
                    self.assertNotIn("graphviz version", content)
                    width, sizes, _ = svg_fonts(content)
                    self.assertGreaterEqual(min(sizes) * 900 / width, 11, name)
        self.assertTrue(said.startswith("moment 1, made (step 9): inside createManager"))

    def test_the_raw_bytes_behind_an_option(self):
        run = run_of("receiver_escape")
        plain, raw = text.render(run, 15), text.render(run, 15, raw=True)
        self.assertNotIn("_M_", plain)
        self.assertIn("_M_refcount._M_pi", raw)
        self.assertIn(words.raw_heading(), raw)

    def test_dot_that_cannot_draw(self):
        with self.assertRaisesRegex(ReportError, "could not draw a moment"):
            dot.render("digraph {", DOT)


class Page(unittest.TestCase):
    HOSTILE = 'std::puts("</script><b>bold</b><!--");'

    def written(self, model, sources):
        with tempfile.TemporaryDirectory() as out:
            path = page.write(model, sources, os.path.join(out, "page.html"))
            with open(path, encoding="utf-8") as kept:
                return kept.read()

    def embedded(self, text_of_page, element):
        start = text_of_page.index(f'<script type="application/json" id="{element}">')
        body = text_of_page[text_of_page.index(">", start) + 1:
                            text_of_page.index("</script>", start)]
        return json.loads(body)

    def test_self_contained(self):
        said = self.written(fixture("receiver_escape"), {"escape/records.cpp": "int x;\n"})
        self.assertEqual(re.findall(r"(?i)\b(?:src|href)\s*=\S*", said), [])
        self.assertEqual(re.findall(r"<link\b|@import|url\((?!#)", said), [])
        # The one address in the page is SVG's namespace, a name that is never fetched.
        self.assertEqual(re.findall(r"https?://[^\s\"']+", said), ["http://www.w3.org/2000/svg"])
        self.assertIn("default-src 'none'", said)

    def test_the_program_s_text_stays_text(self):
        model = fixture("receiver_escape")
        value = model["run"]["steps"][13]["frames"][0]["locals"][0]["value"]
        value["raw"][0]["text"] = self.HOSTILE
        sources = {"escape/receiver_escape.cpp": f"// line 1\n{self.HOSTILE}\n"}
        said = self.written(model, sources)
        self.assertNotIn("<b>", said)
        self.assertEqual(said.count("</script>"), 3)  # the three elements' own ends
        self.assertEqual(self.embedded(said, "sources"), sources)
        kept = self.embedded(said, "rows")
        self.assertIn(self.HOSTILE, [field[3] for row in kept["rows"] for field in
                                     row.get("raw") or []])

    def test_each_step_is_its_rows_each_kept_once(self):
        run = run_of("step_limit")
        kept = page.page_data(run.model)
        drawn = 0
        for index, step in enumerate(kept["steps"]):
            view = rows.step_view(run, index)
            for column in ("stack", "heap"):
                boxes = [dict(kept["boxes"][at], rows=[kept["rows"][row]
                                                       for row in kept["boxes"][at]["rows"]])
                         for at in step[column]]
                self.assertEqual(boxes, view[column])
                drawn += len(boxes)
            self.assertEqual(kept["arrows"][step["arrows"]], view["arrows"])
            self.assertEqual(step["told"], view["told"] or [words.nothing_told()])
        self.assertLess(len(kept["boxes"]), drawn / 2)

    def test_an_unwritable_page(self):
        with self.assertRaisesRegex(ReportError, "cannot write the page"):
            page.write(fixture("crash"), {}, "/nonexistent/folder/page.html")


SIDE_BY_SIDE = os.path.join(HERE, "fixtures", "side_by_side")
TABLE = os.path.join(HERE, "fixtures", "table")
REPORT = os.path.join(HERE, "..", "..", "report")


def beside_fixture(name):
    return model_io.load(os.path.join(SIDE_BY_SIDE, f"{name}.json"))


def pair_sources():
    """pair.cpp before and after its edit, each as its model names it."""
    texts = []
    for name in ("pair.cpp", "pair_edited.cpp"):
        with open(os.path.join(SIDE_BY_SIDE, name), encoding="utf-8") as kept:
            texts.append({"pair.cpp": kept.read()})
    return texts


def steps_of(model):
    return model["run"]["steps"]


class SideBySide(unittest.TestCase):
    """The page of two runs side by side, on real models with their steps (fixtures/side_by_side/,
    each saved masked): the demonstration with inlining off and on (build/report/report/ and
    build/report/inlining/report/, receiver_escape/model.json), and pair.cpp explained, then
    pair_edited.cpp explained under the same name (two lines more above everything, and a
    local `sum` in main); what changed also on every pair of fixtures/table/."""

    def setUp(self):
        self.off, self.on = beside_fixture("inlining_off"), beside_fixture("inlining_on")
        self.pair, self.edited = beside_fixture("pair"), beside_fixture("pair_edited")

    def entries(self, before, after, sources=({}, {})):
        return side_by_side.page_data(before, after, *sources)["entries"]

    def test_a_longest_common_subsequence(self):
        def longest(first, second):
            table = [[0] * (len(second) + 1) for _ in range(len(first) + 1)]
            for i, one in enumerate(first):
                for j, other in enumerate(second):
                    table[i + 1][j + 1] = table[i][j] + 1 if one == other else \
                        max(table[i][j + 1], table[i + 1][j])
            return table[-1][-1]

        chosen = random.Random(7)
        cases = [("", ""), ("abc", ""), ("abc", "abc"), ("abc", "xyz"), ("aaaa", "aa"),
                 ("abcbdab", "bdcaba")] + [
            ("".join(chosen.choice("abc") for _ in range(chosen.randint(0, 70))),
             "".join(chosen.choice("abcd") for _ in range(chosen.randint(0, 70))))
            for _ in range(200)]
        # Of all the longest, the earliest: a loop's first turns with the other's first turns.
        self.assertEqual(alignment.common_subsequence(list("ABCDE" * 3), list("AF" * 6)),
                         [(0, 0), (5, 2), (10, 4)])
        for first, second in cases:
            pairs = alignment.common_subsequence(list(first), list(second))
            self.assertEqual(len(pairs), longest(first, second), (first, second))
            self.assertTrue(all(first[i] == second[j] for i, j in pairs))
            self.assertTrue(all(i < k and j < m for (i, j), (k, m) in zip(pairs, pairs[1:])))

    def test_lines_carried_through_an_edit(self):
        cases = [("unchanged", "a\nb\n", "a\nb\n", None),
                 ("a line inserted above", "a\nb\n", "x\na\nb\n", {1: 2, 2: 3}),
                 ("a line taken away", "a\nb\nc\n", "a\nc\n", {1: 1, 3: 2}),
                 ("a line rewritten in place", "a\nb\nc\n", "a\nB\nc\n", {1: 1, 2: 2, 3: 3}),
                 ("one line rewritten as two unlike it", "a\nb\nc\n", "a\nB\nB\nc\n",
                  {1: 1, 3: 4}),
                 ("one line rewritten as two, the second like it",
                  "f();\nreturn first + 1;\n", "f();\nint sum = 2;\nreturn sum + 1;\n",
                  {1: 1, 2: 3})]
        for case, was, now, expected in cases:
            with self.subTest(case):
                self.assertEqual(alignment.line_map({"f.cpp": was}, {"f.cpp": now}).get("f.cpp"),
                                 expected)

    def test_every_step_once_and_in_order_and_each_pair_where_it_says(self):
        cases = [("inlining off and on", self.off, self.on, ({}, {})),
                 ("an edit above everything", self.pair, self.edited, pair_sources())]
        for case, before, after, sources in cases:
            with self.subTest(case):
                entries = self.entries(before, after, sources)
                lines = alignment.line_map(*sources)
                for role, model in (("before", before), ("after", after)):
                    moved = [entry[role] for entry in entries if entry["moved"] in (role, "both")]
                    self.assertEqual(moved, list(range(len(steps_of(model)))))
                for entry in entries:
                    if entry["moved"] != "both":
                        self.assertIsNone(entry["lines_up"])
                        continue
                    was = alignment.place(steps_of(before)[entry["before"]], lines)
                    now = alignment.place(steps_of(after)[entry["after"]])
                    agree = {"same": 4, "line": 3, "function": 1}.get(entry["lines_up"])
                    if agree is None:
                        self.assertEqual((entry["lines_up"], entry["before"], entry["after"]),
                                         ("end", len(steps_of(before)) - 1,
                                          len(steps_of(after)) - 1))
                    else:
                        self.assertEqual(was[:agree], now[:agree], entry)

    def test_a_function_inlining_folds_has_no_step_that_lines_up(self):
        folded = {function["name"] for function in self.on["functions"]
                  if not function.get("kept")}
        entries = self.entries(self.off, self.on)
        pairs = [entry for entry in entries if entry["moved"] == "both"]
        self.assertEqual((pairs[0]["lines_up"], pairs[-1]["lines_up"]), ("same", "end"))
        in_folded = [entry for entry in entries
                     if steps_of(self.off)[entry["before"]]["function"] in folded]
        self.assertTrue(in_folded)
        for entry in in_folded:
            self.assertEqual(entry["moved"], "before")
            # The other run stays at the step of the last pair before it, and says so.
            last = [pair for pair in pairs if pair["before"] < entry["before"]][-1]
            self.assertEqual(entry["after"], last["after"])
            self.assertEqual(entry["notes"], [
                side_words.only_here(), side_words.standing(last["after"], True)])
            self.assertIsNone(entry["marks"])

    def test_the_last_steps_pair_only_when_both_runs_ended_alike(self):
        cases = [("both exited", "exited", "exited", True),
                 ("both killed by a signal", "killed", "killed", True),
                 ("one exited, one was killed", "exited", "killed", False),
                 ("both stopped at the step limit", "step limit", "step limit", False)]
        for case, was, now, paired in cases:
            with self.subTest(case):
                before, after = copy.deepcopy(self.off), copy.deepcopy(self.on)
                before["run"]["ended"]["how"], after["run"]["ended"]["how"] = was, now
                ends = [entry for entry in self.entries(before, after)
                        if entry["lines_up"] == "end"]
                self.assertEqual([(entry["before"], entry["after"]) for entry in ends],
                                 [(len(steps_of(before)) - 1, len(steps_of(after)) - 1)]
                                 if paired else [])

    def test_an_edit_above_everything_moves_no_step(self):
        entries = self.entries(self.pair, self.edited, pair_sources())
        alone = [(entry["moved"], steps_of(self.edited)[entry["after"]]["line"])
                 for entry in entries if entry["moved"] != "both"]
        self.assertEqual(alone, [("after", 19)])  # const long sum = ..., the edit's new line
        made_in = {steps_of(self.pair)[entry["before"]]["function"]: entry["lines_up"]
                   for entry in entries if entry["moved"] == "both" and
                   steps_of(self.pair)[entry["before"]]["function"] != "main"}
        self.assertEqual(made_in, {"make": "same", "Pair::Pair": "same"})
        unmoved = self.entries(self.pair, self.edited)
        self.assertLess(sum(entry["lines_up"] == "same" for entry in unmoved),
                        sum(entry["lines_up"] == "same" for entry in entries))

    def marks(self, before, after, sources=({}, {})):
        """[(entry, before's view, after's view, marks)] of each pair of steps that line up."""
        data = side_by_side.page_data(before, after, *sources)
        runs = lookup.Run(before), lookup.Run(after)
        return [(entry, rows.step_view(runs[0], entry["before"]),
                 rows.step_view(runs[1], entry["after"]), data["marks"][entry["marks"]])
                for entry in data["entries"] if entry["moved"] == "both"]

    def test_what_differs_between_two_steps_that_line_up(self):
        pairs = self.marks(self.off, self.on)
        for entry, was, now, (marked_was, marked_now) in pairs:
            # With inlining on, main's `written` is optimised out all along.
            written = [port for port, mark in marked_now.items()
                       if port.endswith(".written") and mark == differences.DIFFERS]
            self.assertEqual(len(written), 1, entry)
            # Manager::Manager's frame returned: a region inlining on never has.
            for box in was["stack"]:
                if box["kind"] == "returned" and box["function"] == "Manager::Manager":
                    self.assertEqual(marked_was.get(box["id"]), differences.ALONE)
        # Both blocks alike, at other addresses: nothing of them differs.
        at_get_person = [(was, now, marks) for entry, was, now, marks in pairs
                         if steps_of(self.off)[entry["before"]]["function"] ==
                         "Manager::GetPerson"]
        self.assertTrue(at_get_person)
        for was, now, marks in at_get_person:
            for view, marked in ((was, marks[0]), (now, marks[1])):
                blocks = [box for box in view["heap"] if box["kind"] == "block"]
                self.assertEqual(len(blocks), 2)
                self.assertEqual([port for port in marked
                                  if any(port.startswith(box["id"]) for box in blocks)], [])
        # The edit's new local, in the frame of main, at every pair of steps.
        for entry, was, now, (marked_was, marked_now) in self.marks(
                self.pair, self.edited, pair_sources()):
            self.assertEqual([mark for port, mark in marked_now.items()
                              if port.endswith(".sum")], [differences.ALONE], entry)
            self.assertFalse([port for port in marked_was if port.endswith(".sum")])

    def test_a_block_by_its_pair_not_its_number(self):
        names = differences.Identities(self.off, self.on)
        self.assertEqual(names.block(0, 2), names.block(1, 2))
        self.assertNotEqual(names.block(0, 2), names.block(1, 3))
        self.assertEqual(names.text(0, "→ Manager in block 2; in main's frame at CFA-96 (0x7ff0)"),
                         names.text(1, "→ Manager in block 2; in main's frame at CFA-232 (0x7fe0)"))
        self.assertNotEqual(names.text(0, "→ Person7 in block 3"),
                            names.text(1, "→ Person7 in block 2"))

    def written(self, before, after, sources=({}, {}), title="the title"):
        with tempfile.TemporaryDirectory() as out:
            path = side_by_side.write(before, after, *sources, title, os.path.join(out, "x.html"))
            with open(path, encoding="utf-8") as kept:
                return kept.read()

    def test_what_changed_at_its_top_is_what_compare_prints(self):
        def table(name):
            return model_io.load(os.path.join(TABLE, f"{name}.json"))

        cases = [("inlining_off", "inlining_on"), ("never_leaves_off", "never_leaves_on"),
                 ("helper", "helper_edited"), ("inlining_off", "by_value"),
                 ("inlining_off", "person_by_value"), ("inlining_off", "inlining_off")]
        pairs = [(f"{before} -> {after}", table(before), table(after), True)
                 for before, after in cases] + [
            ("demonstration, with its steps", self.off, self.on, False),
            ("pair.cpp edited, with its steps", self.pair, self.edited, False)]
        for case, before, after, trimmed in pairs:
            with self.subTest(case):
                said = self.written(before, after, title=f"{case} <&>")
                top = said[said.index('<details id="changes"'):said.index("</details>")]
                shown = [html.unescape(found) for found in re.findall(
                    r"<(?:summary|li)>(.*?)</(?:summary|li)>", top)]
                printed, _ = compare.render(before, after, f"{case} <&>")
                self.assertEqual(shown, [line.strip() for line in printed.splitlines()])
                entries = self.embedded(said, "side-by-side")["entries"]
                self.assertEqual(entries == [], trimmed)

    def embedded(self, said, element):
        return Page.embedded(self, said, element)

    def test_self_contained_and_the_program_s_text_stays_text(self):
        hostile = Page.HOSTILE
        before, after = copy.deepcopy(self.pair), copy.deepcopy(self.edited)
        sources = pair_sources()
        sources[1]["pair.cpp"] += f"// {hostile}\n"
        after["run"]["stdout"] = hostile
        said = self.written(before, after, sources, title=hostile)
        self.assertEqual(re.findall(r"(?i)\b(?:src|href)\s*=\S*", said), [])
        self.assertEqual(re.findall(r"<link\b|@import|url\((?!#)", said), [])
        self.assertEqual(re.findall(r"https?://[^\s\"']+", said), ["http://www.w3.org/2000/svg"])
        self.assertIn("default-src 'none'", said)
        self.assertNotIn("<b>", said)
        self.assertEqual(said.count("</script>"), 3)  # the three elements' own ends
        self.assertEqual(self.embedded(said, "sources"), {"before": sources[0],
                                                         "after": sources[1]})
        self.assertIn(hostile, html.unescape(said[:said.index("</details>")]))

    def test_the_command(self):
        def run(*arguments):
            return subprocess.run([sys.executable, "-B", "-m", "memory", "page", *arguments],
                                  cwd=REPORT, capture_output=True, text=True,
                                  env=dict(os.environ, PYTHONPATH=REPORT))

        with tempfile.TemporaryDirectory() as out:
            for name, source in zip(("before", "after"), pair_sources()):
                os.makedirs(os.path.join(out, name))
                with open(os.path.join(out, name, "pair.cpp"), "w", encoding="utf-8") as kept:
                    kept.write(source["pair.cpp"])
            page_path = os.path.join(out, "compare.html")
            common = ["--model", os.path.join(SIDE_BY_SIDE, "pair_edited.json"),
                      "--project-dir", os.path.join(out, "after"), "--out", page_path]
            done = run(*common, "--beside", os.path.join(SIDE_BY_SIDE, "pair.json"),
                       "--beside-project-dir", os.path.join(out, "before"))
            self.assertEqual((done.returncode, done.stderr), (0, ""))
            with open(page_path, encoding="utf-8") as kept:
                self.assertIn("<h1>pair: the two runs side by side</h1>", kept.read())
            cases = [("no run beside to title", ["--title", "x"], "give it with --beside"),
                     ("a model beside that is not there", ["--beside", "/nonexistent.json"],
                      "cannot read the model")]
            for case, extra, sentence in cases:
                with self.subTest(case):
                    done = run(*common, *extra)
                    self.assertEqual(done.returncode, 1)
                    self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                    self.assertIn(sentence, done.stderr)
                    self.assertFalse(os.path.exists(page_path))


@unittest.skipUnless(DOT, "Graphviz's dot draws the moments the copies keep")
class Copies(unittest.TestCase):
    def test_current_copies_and_one_that_is_not(self):
        with tempfile.TemporaryDirectory() as out:
            shipped = os.path.join(out, "shipped.json")
            shutil.copy(os.path.join(FIXTURES, "receiver_escape.json"), shipped)
            docs = os.path.join(out, "moments")
            os.makedirs(docs)
            model = fixture("receiver_escape")
            for name, content in copies.drawn(model, DOT).items():
                with open(os.path.join(docs, name), "w", encoding="utf-8") as kept:
                    kept.write(content)
            readme = os.path.join(out, "README.md")
            texts = copies.readme_texts(model)
            with open(readme, "w", encoding="utf-8") as kept:
                kept.write("".join(f"<!-- report: {name} -->\n```text\n{said}```\n"
                                   for name, said in texts.items()))
            options = types.SimpleNamespace(model=shipped, shipped=shipped, docs=docs,
                                            readme=readme, dot=DOT)
            self.assertEqual(copies.check(options), [])
            with open(os.path.join(docs, "2-returned.svg"), "a", encoding="utf-8") as kept:
                kept.write("\n")
            faults = copies.check(options)
            self.assertIn("2-returned.svg is not what the shipped model draws", faults[0])
            self.assertEqual(len(faults), 2)


if __name__ == "__main__":
    unittest.main()
