"""The table, drawn from the two small models of the demonstration."""

import copy
import unittest

from demonstration_models import DemonstrationModels
from memory import table
from memory.errors import ReportError


class Table(DemonstrationModels):

    def lines(self, model):
        return table.render(model).splitlines()

    def test_heading_names_the_program_compiler_and_options(self):
        self.assertEqual(self.lines(self.off)[0], "Where each value of receiver_escape lives "
                         "(Clang 19.1.7, inlining off, -O3 -fno-inline)")
        self.assertIn("inlining on, -O2", self.lines(self.on)[0])

    def test_each_frame_with_both_compilers_sizes_and_its_slots_in_order(self):
        lines = self.lines(self.off)
        start = lines.index("  main  (escape/receiver_escape.cpp:13; frame: Clang 104 B, "
                            "GCC 128 B)")
        self.assertEqual(lines[start + 1:start + 5], [
            "      CFA-16   (saved)      8 B  a register kept across calls",
            "      CFA-24   (guard)      8 B  the stack protector's canary",
            "      CFA-64   copy        40 B  const Person7, line 16",
            "      CFA-96   manager     16 B  const std::shared_ptr<Manager>, line 14"])
        self.assertIn("  nameOf  (escape/records.cpp:3; frame: Clang 0 B)", lines)

    def test_a_variable_of_an_inlined_function_says_whose_it_is(self):
        self.assertIn("      CFA-64   __x         16 B  std::string (of std::make_shared<Manager>,"
                      " inlined)", self.lines(self.on))

    def test_a_function_with_no_code_of_its_own(self):
        lines = self.lines(self.on)
        self.assertIn("  nameOf  (escape/records.cpp:3; no code of its own: the optimiser "
                      "folded it into its callers)", lines)

    def test_a_frame_that_grows_and_one_gcc_did_not_measure(self):
        grown = copy.deepcopy(self.off)
        frame = grown["functions"][0]["frame"]
        frame["dynamic"], frame["gcc_bytes"] = True, None
        frame["slots"].append({"offset": -104, "size": 0, "align": 16,
                               "kind": "variable-sized", "variables": []})
        lines = self.lines(grown)
        self.assertIn("  main  (escape/receiver_escape.cpp:13; frame: Clang 104 B and more at "
                      "run time)", lines)
        self.assertIn("      CFA-112  (sized)      ? B  an area whose size is known only at run "
                      "time (alloca, a variable-length array)", lines)

    def test_blocks_under_the_function_that_made_them_and_the_rest_summed(self):
        lines = self.lines(self.off)
        start = lines.index("heap blocks (one run), by the program's line that asked:")
        self.assertEqual(lines[start + 1:start + 6], [
            "  main                 no block",
            "  createManager          32 B  escape/records.cpp:6  control block + Manager, one "
            "block (std::make_shared)",
            "                         56 B  escape/records.cpp:7  control block + Person7, one "
            "block (std::make_shared)",
            "  nameOf               no block",
            "  (not the program)    72,704 B in 1 block(s), before main"])

    def test_the_same_block_made_twice_is_counted(self):
        twice = copy.deepcopy(self.on)
        twice["run"]["blocks"].append(dict(twice["run"]["blocks"][1], id=3))
        self.assertIn("  createManager          32 B x 2  escape/records.cpp:6  control block + "
                      "Manager, one block (std::make_shared)", self.lines(twice))

    def test_no_run_and_a_run_cut_short(self):
        alone = copy.deepcopy(self.off)
        alone["run"] = None
        self.assertIn("heap blocks: no run was recorded", self.lines(alone))
        cut = copy.deepcopy(self.off)
        cut["run"]["truncated"] = True
        self.assertIn("heap blocks (one run, cut short after 2000 steps), by the program's "
                      "line that asked:", self.lines(cut))

    def test_calls_counted_by_decision_and_each_call_between_own_functions(self):
        off, on = self.lines(self.off), self.lines(self.on)
        self.assertIn("  main                 2 kept (its body is not in this file; the "
                      "never-inline attribute), 0 inlined, 0 removed", off)
        self.assertIn("  main -> createManager (line 14): kept: its body is not in this file "
                      "(defined in escape/records.cpp)", off)
        self.assertIn("  createManager        0 kept (-), 0 inlined, 2 removed", on)
        self.assertIn("  createManager -> nameOf (line 8): removed: its only call was folded",
                      on)

    def test_the_summary_gives_each_reason_once_without_the_inliners_figures(self):
        costly = copy.deepcopy(self.off)
        calls = costly["functions"][1]["calls"]
        for cost in (45, 515):
            calls.append(dict(calls[0], decision="kept",
                              reason=f"too costly to inline (cost {cost}, threshold 225)"))
        self.assertIn("  createManager        4 kept (the never-inline attribute; too costly to "
                      "inline), 0 inlined, 0 removed", self.lines(costly))

    def test_a_block_no_function_made_is_refused_in_one_sentence(self):
        broken = copy.deepcopy(self.off)
        broken["run"]["blocks"][1]["made_by"] = None
        with self.assertRaises(ReportError) as raised:
            table.render(broken)
        self.assertIn("block 2", str(raised.exception))


if __name__ == "__main__":
    unittest.main()
