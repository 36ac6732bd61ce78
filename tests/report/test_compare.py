"""What changed between two models, from the two small models of the demonstration:
inlining off, then on."""

import copy
import unittest

from demonstration_models import DemonstrationModels
from memory import compare


class Compare(DemonstrationModels):

    def test_what_inlining_changes_in_words(self):
        text, differ = compare.render(self.off, self.on, "what inlining changes")
        self.assertTrue(differ)
        self.assertEqual(text.splitlines(), [
            "what inlining changes:",
            "  createManager: frame 40 B -> 56 B",
            "  createManager: new slot __x 16 B std::string",
            "  createManager: registers kept across calls: 2 -> 1",
            "  nameOf: no code of its own any more: the optimiser folded it into its callers",
            "  main: calls folded: Person7::~Person7",
            "  createManager: calls folded: nameOf, std::make_shared<Manager>",
            "  createManager: block gone: 56 B, control block + Person7, one block "
            "(std::make_shared)"])

    def test_the_other_way_calls_are_kept_again_and_code_comes_back(self):
        text, differ = compare.render(self.on, self.off, "back")
        self.assertTrue(differ)
        self.assertIn("  createManager: calls kept again: nameOf, std::make_shared<Manager>",
                      text.splitlines())
        self.assertIn("  nameOf: code of its own again, frame 0 B", text.splitlines())
        self.assertIn("  createManager: new block: 56 B, control block + Person7, one block "
                      "(std::make_shared)", text.splitlines())

    def test_a_function_left_without_code_has_no_calls_folded_of_its_own(self):
        self.off["functions"][2]["calls"] = [dict(self.off["functions"][0]["calls"][1])]
        self.on["functions"][2]["calls"] = [dict(self.on["functions"][0]["calls"][1])]
        lines = compare.render(self.off, self.on, "folded")[0].splitlines()
        self.assertIn("  main: calls folded: Person7::~Person7", lines)
        self.assertFalse([line for line in lines if line.startswith("  nameOf: calls")], lines)

    def test_addresses_and_stack_values_are_not_changes(self):
        moved = copy.deepcopy(self.off)
        for block in moved["run"]["blocks"]:
            block["address"] += 4096
        moved["run"]["stack_range"] = [0, 1]
        text, differ = compare.render(self.off, moved, "the same program")
        self.assertEqual((text, differ), ("the same program: nothing\n", False))

    def test_show_all_lists_the_blocks_that_stayed_without_calling_them_a_change(self):
        text, differ = compare.report(self.off, copy.deepcopy(self.off), "all", show_all=True)
        self.assertFalse(differ)
        self.assertIn("  createManager: block stayed: 32 B, control block + Manager, one block "
                      "(std::make_shared)", text.splitlines())

    def test_functions_slots_gcc_frames_and_the_run_output(self):
        changed = copy.deepcopy(self.off)
        main = changed["functions"][0]
        main["frame"]["gcc_bytes"] = 144
        main["frame"]["slots"].pop()  # manager
        changed["functions"].pop()  # nameOf
        changed["functions"].append({"linkage": "_Z4makev", "name": "make",
                                     "file": "escape/records.cpp", "line": 20, "kept": True,
                                     "frame": {"clang_bytes": 24, "gcc_bytes": None,
                                               "dynamic": False, "slots": []}, "calls": []})
        changed["run"]["exit_status"] = 1
        lines = compare.render(self.off, changed, "changed")[0].splitlines()
        for expected in ("  main: GCC's frame 128 B -> 144 B",
                         "  main: slot gone: manager 16 B",
                         "  nameOf: gone (escape/records.cpp:3)",
                         "  make: new function, escape/records.cpp:20, frame 24 B",
                         "  the run: exit status 0 -> 1"):
            self.assertIn(expected, lines)


if __name__ == "__main__":
    unittest.main()
