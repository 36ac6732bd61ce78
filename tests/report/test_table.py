"""The table, drawn from real models trimmed to what it reads (fixtures/table/, made by its
trimmed.py): the demonstration with its Windows frames beside the Linux ones, its inlining-on
copy without them, and models changed by hand in one fact where no build here gives that case.

    PYTHONPATH=report /usr/bin/python3 -m unittest discover -s tests/report -p test_table.py
"""

import copy
import os
import re
import subprocess
import sys
import tempfile
import unittest

from demonstration_models import FIXTURES, DemonstrationModels
from memory import model as model_io
from memory.errors import ReportError
from memory.views import table

HERE = os.path.dirname(os.path.abspath(__file__))
REPORT = os.path.join(os.path.dirname(os.path.dirname(HERE)), "report")


def function(model, name):
    return next(f for f in model["functions"] if f["name"] == name)


def frame_lines(lines, name):
    """The lines of one function's two frames, its heading first."""
    start = next(index for index, line in enumerate(lines)
                 if line.startswith(f"  {name}  ("))
    end = next((index for index in range(start + 1, len(lines))
                if not lines[index].startswith("    ")), len(lines))
    return lines[start:end]


def row(lines, at):
    """(Linux cell, Windows cell) of the row at `at` (`CFA-40`), split where the column
    heading puts the Windows column."""
    heading = next(line for line in lines if line.strip().startswith("Linux x86-64"))
    column = heading.index("Windows x64")
    found = next(line for line in lines if line.split()[:1] == [at])
    return found[:column].split(at, 1)[1].strip(), found[column:].strip()


class Frames(DemonstrationModels):

    def lines(self, model):
        return table.render(model).splitlines()

    def test_the_title_names_the_compiler_options_and_the_platform_of_each_part(self):
        lines = self.lines(self.off)
        program = self.off["program"]
        self.assertEqual(lines[0], f"Where each value of receiver_escape lives: "
                                   f"{program['compiler']}, {program['options']}, inlining off")
        self.assertIn("under gdb on Linux x86-64", lines[1])
        self.assertIn("Windows x64 lays it out", lines[2])
        on = self.lines(self.on)
        self.assertTrue(on[0].endswith(f"{self.on['program']['options']}, inlining on"))
        self.assertEqual(on[2], "the frames as Windows x64 lays them out were not read for "
                                "this build")

    def test_main_createManager_and_GetPerson_side_by_side_with_their_offsets_lined_up(self):
        lines = self.lines(self.off)
        heading = next(line for line in lines if line.strip().startswith("Linux x86-64"))
        for name in ("main", "createManager", "Manager::GetPerson"):
            with self.subTest(name):
                linux, windows = function(self.off, name)["frame"], \
                    function(self.off, name)["windows"]
                shown = frame_lines(lines, name)
                sizes = row(shown + [heading], "frame")
                self.assertEqual(sizes[0], f"Clang {linux['clang_bytes']} B, GCC "
                                           f"{linux['gcc_bytes']} B")
                self.assertTrue(sizes[1].startswith(f"Clang {windows['clang_bytes']} B, GCC "
                                                    f"{windows['gcc_bytes']} B"), sizes[1])
                # Every slot of each frame in its own column, at its offset from the CFA.
                for slot in linux["slots"]:
                    at = f"CFA{slot['offset'] - 8:+d}"
                    self.assertTrue(row(shown + [heading], at)[0].startswith(
                        f"{slot['size']} B"), (name, at))
                for slot in windows["slots"]:
                    at = f"CFA{slot['offset']:+d}"
                    self.assertTrue(row(shown + [heading], at)[1].startswith(
                        f"{slot['size']} B"), (name, at))
                self.assertEqual(row(shown + [heading], "CFA-8"),
                                 ("8 B  (return address)", "8 B  (return address)"))

    def test_where_the_two_layouts_differ_one_side_of_a_row_is_empty(self):
        shown = frame_lines(self.lines(self.off), "main")
        heading = next(line for line in self.lines(self.off)
                       if line.strip().startswith("Linux x86-64"))
        self.assertEqual(row(shown + [heading], "CFA-40"), ("", "16 B  person"))
        self.assertEqual(row(shown + [heading], "CFA-112"), ("16 B  person", ""))
        self.assertEqual(row(shown + [heading], "CFA-24"), ("8 B  (canary)", "8 B  (spill) rsi"))
        self.assertEqual(row(shown + [heading], "CFA-56"), ("", "16 B  (slot)"))

    def test_the_home_area_the_kept_registers_and_the_callees_home_areas(self):
        lines = self.lines(self.off)
        main = frame_lines(lines, "main")
        self.assertIn("32 B  (home area) nothing spilled", main[2])
        self.assertTrue(main[2].split()[0] == "CFA", main[2])
        self.assertIn("frame pointer rbp", main[1])
        self.assertTrue(main[4].endswith("8 B  (spill) rbp"), main[4])
        self.assertIn("CFA-160", [line.split()[0] for line in main])
        self.assertTrue(next(line for line in main if line.split()[0] == "CFA-160").endswith(
            "32 B  (callees' home areas)"))
        start = lines.index("each slot the frames show that is not a variable:") + 1
        legend = lines[start:lines.index("", start)]
        self.assertEqual([line.split("  ")[1] for line in legend],
                         ["(home area)", "(return address)", "(spill)", "(canary)", "(slot)",
                          "(callees' home areas)"])

    def test_a_register_the_unwind_information_saves_where_the_layout_has_no_slot(self):
        saved = copy.deepcopy(self.off)
        windows = function(saved, "Manager::GetPerson")["windows"]
        windows["saved_registers"].append({"register": "xmm6", "offset": -32, "size": 16})
        shown = frame_lines(self.lines(saved), "Manager::GetPerson")
        self.assertTrue(next(line for line in shown if line.split()[0] == "CFA-32").endswith(
            "16 B  (spill) xmm6"))

    def test_which_register_brings_each_parameter_and_the_result(self):
        lines = self.lines(self.off)
        cases = [("main", "on Windows x64: no parameter; its result, int, comes back in rax"),
                 ("createManager", "on Windows x64: brings the result's address in rcx; its "
                                   "result, std::shared_ptr<Manager>, is built at that address"),
                 ("Manager::GetPerson", "on Windows x64: brings the result's address in rcx, "
                                        "this in rdx; its result, std::shared_ptr<Person7>, is "
                                        "built at that address"),
                 ("Person7::Person7(Person7 const&)", "on Windows x64: brings this in rcx, an "
                                                      "unnamed parameter in rdx; no result")]
        for name, said in cases:
            with self.subTest(name):
                self.assertEqual(frame_lines(lines, name)[-1].strip(), said)

    def test_a_parameter_on_the_stack_one_by_its_address_and_a_spilled_home_area(self):
        spilled = copy.deepcopy(self.off)
        windows = function(spilled, "Manager::GetPerson")["windows"]
        windows["parameters"] += [
            {"name": "big", "register": "r8", "stack_offset": None, "by_address": True,
             "from": "the debug information"},
            {"name": "fifth", "register": None, "stack_offset": 32, "by_address": False,
             "from": "the calling convention"}]
        windows["home_area"]["spilled"] = True
        windows["home_area"]["slots"][1]["spilled"] = True
        shown = frame_lines(self.lines(spilled), "Manager::GetPerson")
        self.assertIn("brings the result's address in rcx, this in rdx, big by its address in "
                      "r8 (a copy the caller made), fifth at CFA+32", shown[-1])
        homes = [line.split(None, 1) for line in shown
                 if line.split()[0] in ("CFA", "CFA+8", "CFA+16", "CFA+24")]
        self.assertEqual([at for at, _ in homes], ["CFA+24", "CFA+16", "CFA+8", "CFA"])
        self.assertEqual(homes[2][1], "8 B  (home) rdx: this, spilled here")
        self.assertEqual(homes[1][1], "8 B  (home) r8: big, not spilled")
        self.assertEqual(homes[3][1], "8 B  (home) rcx: the result's address, not spilled")

    def test_its_variables_with_their_types_once_below_both_frames(self):
        main = frame_lines(self.lines(self.off), "main")
        at = next(index for index, line in enumerate(main) if "its variables:" in line)
        self.assertEqual(main[at:at + 4], [
            "    its variables:  copy     const Person7, line 16",
            "                    written  const platform::WriteResult, line 17",
            "                    manager  const std::shared_ptr<Manager>, line 14",
            "                    person   const std::shared_ptr<Person7>, line 15"])
        only = copy.deepcopy(self.off)
        function(only, "main")["windows"]["slots"][3]["variables"] = ["temporary"]
        self.assertIn("temporary  a slot on Windows x64 only: on Linux it has no slot of its "
                      "own", "\n".join(frame_lines(self.lines(only), "main")))

    def test_a_source_that_did_not_compile_for_windows_is_said(self):
        broken = copy.deepcopy(self.off)
        sentence = "does not compile for 64-bit Windows: unistd.h: No such file or directory"
        broken["program"]["windows_not_compiled"] = {"escape/records.cpp": sentence}
        for found in broken["functions"]:
            if found["file"] == "escape/records.cpp":
                found["windows"] = None
        lines = self.lines(broken)
        self.assertEqual(lines[3], f"  escape/records.cpp: {sentence}")
        self.assertTrue(frame_lines(lines, "createManager")[1].endswith(
            "its source did not compile for Windows"))
        self.assertIn("Clang 152 B", frame_lines(lines, "main")[1])

    def test_without_windows_frames_one_column_and_folded_functions_said_so(self):
        lines = self.lines(self.on)
        self.assertFalse([line for line in lines if "Windows x64" in line and
                          "Linux" in line])
        self.assertIn("  Person7::~Person7  (escape/records.h:12): no code of its own: the "
                      "optimiser folded it into its callers", lines)
        self.assertEqual(frame_lines(lines, "Manager::GetPerson")[1:],
                         ["    frame    Clang 0 B", "    CFA-8      8 B  (return address)"])

    def test_a_slot_larger_than_its_variables_held_a_temporary_too(self):
        # Clang gives one slot to values whose lifetimes do not meet: a variable and, in the
        # same bytes, an unnamed temporary (an initializer list's array, a call's result).
        cases = [("larger than its variable", 16, [8], "written / a temporary of 16 B"),
                 ("as large as one of them", 16, [16, 8], "written / copy"),
                 ("a size the model does not give", 16, [None], "written")]
        for what, slot_size, sizes, said in cases:
            with self.subTest(what):
                changed = copy.deepcopy(self.off)
                slot = next(slot for slot in function(changed, "main")["frame"]["slots"]
                            if [v["name"] for v in slot["variables"]] == ["written"])
                slot["size"] = slot_size
                slot["variables"] = [dict(slot["variables"][0], name=name, size=size)
                                     for name, size in zip(["written", "copy"], sizes)]
                lines = self.lines(changed)
                shown = frame_lines(lines, "main")
                linux, _ = row(lines[:1 + lines.index(shown[-1])], "CFA-80")
                self.assertEqual(linux, f"{slot_size} B  {said}")

    def test_a_frame_that_grows_at_run_time(self):
        grown = copy.deepcopy(self.on)
        frame = function(grown, "main")["frame"]
        frame["dynamic"] = True
        frame["slots"].append({"offset": -256, "size": 0, "align": 16, "kind": "variable-sized",
                               "variables": []})
        shown = frame_lines(self.lines(grown), "main")
        self.assertEqual(shown[1].strip(), "frame    Clang 248 B and more at run time")
        self.assertEqual(shown[-4].split(None, 1), ["CFA-264", "? B  (variable-sized)"])


class Blocks(DemonstrationModels):

    def lines(self, model):
        lines = table.render(model).splitlines()
        start = next(index for index, line in enumerate(lines) if line.startswith("heap blocks"))
        return lines[start:lines.index("", start)]

    def test_blocks_under_the_function_that_made_them_with_their_reason(self):
        self.assertEqual(self.lines(self.off), [
            "heap blocks the program's functions made in the run, by the line that asked:",
            "  createManager  32 B  escape/records.cpp:6  control block + Manager, one block "
            "(std::make_shared); outlives createManager",
            "                 56 B  escape/records.cpp:7  control block + Person7, one block "
            "(std::make_shared); outlives createManager",
            "  no other function of the program made a block",
            "  not the program's: 72,704 B in 1 block, before main"])

    def test_the_same_block_made_twice_is_counted_and_a_run_cut_short_says_so(self):
        twice = copy.deepcopy(self.off)
        twice["run"]["blocks"].append(dict(twice["run"]["blocks"][1], id=9))
        twice["run"]["truncated"] = True
        lines = self.lines(twice)
        self.assertTrue(lines[0].startswith("heap blocks the program's functions made in the "
                                            "run (cut short after 2,000 steps)"), lines[0])
        self.assertIn("  createManager  32 B x 2  escape/records.cpp:6  control block + "
                      "Manager", "\n".join(lines))

    def test_no_run_no_block_and_a_block_no_function_made(self):
        alone = copy.deepcopy(self.off)
        alone["run"] = None
        self.assertIn("heap blocks: no run was recorded", table.render(alone).splitlines())
        none = copy.deepcopy(self.off)
        none["run"]["blocks"] = none["run"]["blocks"][:1]
        self.assertIn("  no function of the program made a block", self.lines(none))
        broken = copy.deepcopy(self.off)
        broken["run"]["blocks"][1]["made_by"] = None
        with self.assertRaises(ReportError) as raised:
            table.render(broken)
        self.assertIn("block 2", str(raised.exception))


class Calls(DemonstrationModels):

    def section(self, model):
        lines = table.render(model).splitlines()
        return lines[lines.index("the calls each function makes, as the optimiser decided each "
                                 "(Clang's record):") + 1:]

    def test_each_function_counted_by_decision_with_the_reasons_of_the_calls_kept(self):
        off, on = self.section(self.off), self.section(self.on)
        self.assertIn("  main                              13 calls, all kept (2 its body is "
                      "not in this file; 11 the never-inline attribute)", off)
        self.assertIn("  Manager::GetPerson                1 call, kept (the never-inline "
                      "attribute)", off)
        main = next(line for line in on if line.startswith("  main "))
        self.assertRegex(main, r"15 calls, 6 kept \(.*\), 2 inlined, 7 removed$")
        self.assertIn("  Person7::~Person7                 1 call, removed", on)

    def test_each_call_between_own_functions_once_with_the_records_reason(self):
        off = self.section(self.off)
        calls = off[off.index("the calls between the program's own functions, and the record's "
                              "reason for each:") + 1:]
        self.assertEqual([re.split(r"\s{2,}", line.strip()) for line in calls], [
            ["main -> createManager, line 14", "kept",
             "its body is not in this file; it is in escape/records.cpp"],
            ["main -> Manager::GetPerson, line 15", "kept",
             "its body is not in this file; it is in escape/records.cpp"],
            ["main -> Person7::Person7(Person7 const&), line 16", "kept",
             "the never-inline attribute; it is in escape/records.h"],
            ["main -> Person7::~Person7, line 20 x 2", "kept",
             "the never-inline attribute; it is in escape/records.h"]])
        on = self.section(self.on)
        self.assertIn("main -> Person7::~Person7, line 20 x 2", "\n".join(on))
        folded = next(line for line in on if "Person7::Person7(Person7 const&), line 16" in line)
        self.assertNotIn("it is in", folded)


class DemonstrationAsBuilt(unittest.TestCase):
    """The Windows column of the demonstration's model as this build made it, when the test
    runs beside that build (ESCAPE_DEMO_MODEL)."""

    def test_each_frame_of_the_model_is_in_its_column(self):
        path = os.environ.get("ESCAPE_DEMO_MODEL")
        if not path or not os.path.exists(path):
            self.skipTest("no demonstration model built (ESCAPE_DEMO_MODEL)")
        model = model_io.load(path)
        lines = table.render(model).splitlines()
        for found in model["functions"]:
            if not found.get("windows"):
                continue
            with self.subTest(found["name"]):
                sizes = frame_lines(lines, found["name"])[1]
                self.assertIn(f"Clang {found['windows']['clang_bytes']} B", sizes)


class Command(unittest.TestCase):
    """`python3 -m memory table`, as the build runs it."""

    def run_table(self, *arguments):
        return subprocess.run([sys.executable, "-B", "-m", "memory", "table", *arguments],
                              capture_output=True, text=True, check=False,
                              env=dict(os.environ, PYTHONPATH=REPORT))

    def test_it_writes_the_table_and_prints_it(self):
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "table.txt")
            done = self.run_table("--model", os.path.join(FIXTURES, "by_value.json"), "--out",
                                  out)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(out, encoding="utf-8") as written:
                self.assertEqual(written.read(), done.stdout)
            self.assertIn("  makePerson  (experiments/by_value/records.cpp:9)", done.stdout)

    def test_a_model_that_is_not_one_is_one_sentence(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "model.json")
            with open(path, "w", encoding="utf-8") as broken:
                broken.write("{\"version\": 2")
            done = self.run_table("--model", path)
            self.assertEqual(done.returncode, 1)
            self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
            self.assertTrue(done.stderr.startswith(f"report: {path}: not a model"), done.stderr)


if __name__ == "__main__":
    unittest.main()
