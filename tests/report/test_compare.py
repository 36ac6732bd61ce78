"""What changed between two models, each pair real models of this build trimmed to what the
comparison reads (fixtures/table/, made by its trimmed.py): the demonstration beside the
by-value experiment and beside the edit that holds the person by value, inlining off and on of
the same programs, a fixture and an edited copy of it; and one fact changed by hand where the
case is what the model may hold but no build here gives.

    PYTHONPATH=report /usr/bin/python3 -m unittest discover -s tests/report -p test_compare.py
"""

import copy
import os
import subprocess
import sys
import unittest

from demonstration_models import FIXTURES, DemonstrationModels
from memory import model as model_io
from memory.views import compare

HERE = os.path.dirname(os.path.abspath(__file__))
REPORT = os.path.join(os.path.dirname(os.path.dirname(HERE)), "report")


def fixture(name):
    return model_io.load(os.path.join(FIXTURES, f"{name}.json"))


def said(before, after):
    """The lines of what changed, without the title, and whether anything did."""
    text, differ = compare.render(before, after, "title")
    return [line.strip() for line in text.splitlines()[1:]], differ


class Blocks(DemonstrationModels):

    def test_a_record_that_moved_into_another_block(self):
        lines, differ = said(self.off, fixture("person_by_value"))
        self.assertTrue(differ)
        self.assertEqual(lines[0], (
            "the Person7 is now inside the Manager's block: 56 B = 16 B control block + 40 B "
            "Manager, whose Person7 field is the 40 B Person7 (the block was 32 B), made by "
            "createManager at line 6; its own block (56 B control block + Person7, made by "
            "createManager at line 7) no longer outlives createManager."))
        # The move is told once, not as a block grown and a block that stopped outliving.
        self.assertFalse([line for line in lines[1:] if "block" in line])

    def test_a_record_moved_into_a_field_of_a_field_of_another_block(self):
        nested = fixture("person_by_value")
        manager = nested["run"]["blocks"][1]["contents"]["parts"][2]["value"]
        person = manager["children"][0]
        manager["children"] = [{"name": "staff", "offset": 0, "value": {
            "type": "Staff", "size": 40, "text": None, "holds": [], "children": [person]}}]
        lines, _ = said(self.off, nested)
        self.assertTrue(lines[0].startswith(
            "the Person7 is now inside the Manager's block: 56 B = 16 B control block + 40 B "
            "Manager, with the 40 B Person7 in the Staff's Person7 field (the block was 32 B)"),
            lines[0])

    def test_a_record_whose_own_block_went_as_it_moved_and_a_block_gone_beside(self):
        moved = fixture("person_by_value")
        helper = copy.deepcopy(moved["run"]["blocks"][1])
        moved["run"]["blocks"][2] = dict(helper, id=3, size=24, contents=None,
                                          why={"because": "asked", "function": "createManager",
                                               "line": 9, "allocator": "operator new"},
                                          made_by=dict(helper["made_by"], line=9))
        lines, _ = said(self.off, moved)
        self.assertTrue(lines[0].endswith(
            "its own block (56 B control block + Person7, made by createManager at line 7) is "
            "no longer made: line 7 of createManager (escape/records.cpp:7) no longer asks for "
            "it."), lines[0])
        self.assertIn("line 9 of createManager (escape/records.cpp:9) asks for a new block: "
                      "24 B (contents not read), on the heap because createManager asked for "
                      "it at line 9 with operator new.", lines)

    def test_and_back_out_into_a_block_of_its_own(self):
        lines, _ = said(fixture("person_by_value"), self.off)
        self.assertEqual(lines[0], (
            "the Person7 is no longer inside the Manager's Person7 field; the Manager's block is "
            "now 32 B, 16 B control block + 16 B Manager; it has a block of its own that "
            "outlives createManager: 56 B control block + Person7, made by createManager at "
            "line 7."))

    def test_blocks_that_stayed_are_told_and_are_no_change(self):
        lines, _ = said(self.off, fixture("by_value"))
        self.assertIn("both blocks stayed: 32 B control block + Manager and 56 B control block "
                      "+ Person7, made in createManager: they still outlive createManager.",
                      lines)
        text, differ = compare.render(self.off, copy.deepcopy(self.off), "the same program")
        self.assertEqual((text, differ), ("the same program: nothing\n", False))

    def test_with_inlining_on_both_blocks_stay_and_say_why(self):
        lines, differ = said(self.off, self.on)
        self.assertTrue(differ)
        self.assertEqual(lines[0], "both blocks stayed: 32 B control block + Manager and 56 B "
                                   "control block + Person7, made in createManager: with "
                                   "inlining on, std::make_shared<Manager> and "
                                   "std::make_shared<Person7> are folded into createManager "
                                   "now, and they still outlive it.")
        back, _ = said(self.on, self.off)
        self.assertEqual(back[0], "both blocks stayed: 32 B control block + Manager and 56 B "
                                  "control block + Person7, made in createManager: with "
                                  "inlining off, they still outlive createManager.")

    def test_a_block_no_line_asks_for_any_more_and_a_new_one_with_its_reason(self):
        lines, differ = said(fixture("helper"), fixture("helper_edited"))
        self.assertTrue(differ)
        self.assertEqual(lines[:3], [
            "line 16 of (anonymous namespace)::makeVisitor (helper.cpp:16) no longer asks for a "
            "block: 35 B string characters.",
            "line 25 of main (helper.cpp:25) no longer asks for its 2 blocks: 40 B Visitor and "
            "24 B control block.",
            "line 25 of main (helper.cpp:25) asks for a new block: 56 B control block + "
            "Visitor, on the heap because main asked for it at line 25 with operator new."])
        back, _ = said(fixture("helper_edited"), fixture("helper"))
        self.assertIn("line 16 of (anonymous namespace)::makeVisitor (helper.cpp:16) asks for a "
                      "new block: 35 B string characters, on the heap because a string's "
                      "characters are, once they are too many to fit inside the string itself.",
                      back)

    def test_a_block_that_never_left_goes_with_inlining_on(self):
        lines, _ = said(fixture("never_leaves_off"), fixture("never_leaves_on"))
        self.assertEqual(lines[0], (
            "line 23 of ageOfYears (experiments/never_leaves/records.cpp:23) no longer asks for "
            "a block: 8 B (anonymous namespace)::Years; it never outlived ageOfYears, and with "
            "inlining on the compiler does without the allocation, as C++ allows since C++14."))

    def test_a_block_that_changed_size_and_one_that_now_outlives_its_maker(self):
        grown = copy.deepcopy(self.off)
        grown["run"]["blocks"][1]["size"] = 48
        lines, differ = said(self.off, grown)
        self.assertTrue(differ)
        self.assertEqual(lines, ["the Manager's block, made by createManager at line 6, is now "
                                 "48 B (it was 32 B): 16 B control block + 16 B Manager.",
                                 "the block stayed: 56 B control block + Person7, made in "
                                 "createManager: it still outlives createManager."])
        asked = fixture("never_leaves_off")
        escaping = copy.deepcopy(asked)
        block = escaping["run"]["blocks"][4]
        self.assertEqual((block["size"], block["why"]["because"]), (40, "asked"))
        block["why"] = {"because": "escaped", "function": "ageOfPerson", "line": 29,
                        "returned_at": 9, "held_by": [{"local": "person", "function":
                                                       "createManager", "frame": 3,
                                                       "kind": "unique"}], "then": []}
        lines, _ = said(escaping, asked)
        self.assertEqual(lines[0], "the Person7's block (40 B, made by ageOfPerson at line 29) "
                                   "no longer outlives ageOfPerson: nothing holds it once "
                                   "ageOfPerson returns.")
        lines, _ = said(asked, escaping)
        self.assertEqual(lines[0], "the Person7's block (40 B, made by ageOfPerson at line 29) "
                                   "now outlives ageOfPerson: on the heap because it outlives "
                                   "ageOfPerson, which made it at line 29: after ageOfPerson "
                                   "returned, createManager's person held it.")


    def test_a_block_whose_contents_one_run_did_not_read_is_the_same_block(self):
        unread = copy.deepcopy(self.off)
        unread["run"]["blocks"][2]["contents"] = None
        self.assertEqual(compare.render(self.off, unread, "t"), ("t: nothing\n", False))
        # Neither gone nor new, and told as the run that read it saw it.
        lines, _ = said(unread, fixture("by_value"))
        self.assertEqual([line for line in lines if "block" in line], [
            "both blocks stayed: 32 B control block + Manager and 56 B control block + Person7, "
            "made in createManager: they still outlive createManager."])


class Frames(DemonstrationModels):

    def test_a_frame_grown_by_its_slots_on_both_platforms_and_a_new_function(self):
        lines, _ = said(self.off, fixture("by_value"))
        self.assertIn("createManager's frame, on Linux x86-64, grew from 40 B to 88 B (GCC's "
                      "64 B -> 96 B): new (slot) 40 B; on Windows x64, grew from 72 B to 104 B "
                      "(GCC's 80 B -> 128 B): new (slot) 40 B.", lines)
        self.assertIn("makePerson is a new function (experiments/by_value/records.cpp:9): its "
                      "frame 24 B on Linux x86-64 and 56 B on Windows x64.", lines)

    def test_a_slot_of_another_size_and_type_and_registers_saved(self):
        lines, _ = said(self.off, fixture("person_by_value"))
        self.assertIn("main's frame, on Linux x86-64, grew from 104 B to 136 B (GCC's 128 B -> "
                      "160 B): person 16 B -> 40 B, a const Person7 where it was a const "
                      "std::shared_ptr<Person7>; on Windows x64, grew from 152 B to 184 B "
                      "(GCC's 192 B -> 224 B): person 16 B -> 40 B.", lines)
        self.assertIn("createManager's frame, on Linux x86-64, grew from 40 B to 56 B: "
                      "registers saved across calls 2 -> 3; on Windows x64, stayed 72 B: "
                      "registers saved across calls 2 -> 3.", lines)

    def test_what_inlining_folds_and_the_frames_it_changes(self):
        lines, _ = said(self.off, self.on)
        self.assertIn("the frames as Windows x64 lays them out: only the model before has "
                      "them.", lines)
        self.assertIn("main's frame grew from 104 B to 248 B: new (slot) 16 B and (slot) 96 B; "
                      "no more written 16 B; registers saved across calls 1 -> 5.", lines)
        self.assertIn("Manager::~Manager has no code of its own any more: the optimiser folded "
                      "it into its callers.", lines)
        folded = next(line for line in lines if line.startswith("main's calls folded into it: "))
        self.assertIn("Person7::Person7, Person7::~Person7, platform::WriteResult::ok", folded)
        # A function left without code is said to be so once: not its calls as well.
        self.assertFalse([line for line in lines if line.startswith("Manager::~Manager's")])
        back, _ = said(self.on, self.off)
        self.assertIn("Manager::~Manager has code of its own again: its frame 0 B.", back)
        self.assertIn("Manager::GetPerson's calls kept again: std::shared_ptr<Person7>::"
                      "shared_ptr.", back)

    def test_functions_gone_windows_sources_and_a_frame_that_grows_at_run_time(self):
        changed = copy.deepcopy(self.off)
        changed["functions"].pop()  # Manager::~Manager
        changed["program"]["windows_not_compiled"] = {
            "escape/records.cpp": "does not compile for 64-bit Windows: no such header"}
        main = changed["functions"][0]
        main["frame"]["dynamic"] = True
        lines, differ = said(self.off, changed)
        self.assertTrue(differ)
        for expected in ("Manager::~Manager is gone (escape/records.h:24).",
                         "escape/records.cpp does not compile for Windows any more: does not "
                         "compile for 64-bit Windows: no such header",
                         "main's frame stayed 104 B: it grows at run time now."):
            self.assertIn(expected, lines)


class Run(DemonstrationModels):

    def test_what_it_prints_how_it_ends_and_its_exit_status(self):
        changed = copy.deepcopy(self.off)
        changed["run"]["exit_status"] = 1
        changed["run"]["stdout"] = "other\n"
        changed["run"]["ended"] = dict(changed["run"]["ended"], how="killed", signal="SIGSEGV")
        lines, differ = said(self.off, changed)
        self.assertTrue(differ)
        self.assertEqual(lines[:3], [
            "the run ends otherwise: the program is killed by a signal, where it exited.",
            "the run: exit status 0 -> 1.",
            f"the run prints 'other\\n', where it printed {self.off['run']['stdout']!r}."])
        alone = copy.deepcopy(self.off)
        alone["run"] = None
        self.assertEqual(said(self.off, alone)[0], ["the run is not recorded any more."])

    def test_addresses_and_the_values_held_are_not_changes(self):
        moved = copy.deepcopy(self.off)
        for block in moved["run"]["blocks"]:
            block["address"] += 4096
            for part in (block.get("contents") or {}).get("parts") or []:
                part["value"] = dict(part["value"], text="else")
        moved["run"]["stack_range"] = [0, 1]
        self.assertEqual(compare.render(self.off, moved, "the same program"),
                         ("the same program: nothing\n", False))


class Command(unittest.TestCase):
    """`python3 -m memory compare`: its text, and with --check its status."""

    def run_compare(self, before, after, *more):
        return subprocess.run([sys.executable, "-B", "-m", "memory", "compare", "--before",
                               os.path.join(FIXTURES, f"{before}.json"), "--after",
                               os.path.join(FIXTURES, f"{after}.json"), "--title", "T", *more],
                              capture_output=True, text=True, check=False,
                              env=dict(os.environ, PYTHONPATH=REPORT))

    def test_the_status_says_whether_they_differ_only_when_asked(self):
        cases = [("inlining_off", "by_value", ["--check"], 1),
                 ("inlining_off", "by_value", [], 0),
                 ("inlining_off", "inlining_off", ["--check"], 0)]
        for before, after, more, status in cases:
            with self.subTest((before, after, more)):
                done = self.run_compare(before, after, *more)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertEqual(done.stdout.splitlines()[0],
                                 "T:" if before != after else "T: nothing")

    def test_a_missing_model_is_one_sentence(self):
        done = self.run_compare("inlining_off", "not_there")
        self.assertEqual(done.returncode, 1)
        self.assertRegex(done.stderr, r"^report: .*not_there\.json: cannot read the model "
                                      r"\(No such file or directory\)\n$")


if __name__ == "__main__":
    unittest.main()
