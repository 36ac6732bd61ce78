"""The optimization record's reader, against records Clang writes here and now: the shapes
fixture built with inlining off and on, the demonstration's two sources, and records broken on
purpose.

    PYTHONPATH=report /usr/bin/python3 -m unittest discover -s tests/report -p 'test_*.py'
"""

import os
import shutil
import subprocess
import tempfile
import unittest

from broken_input import check_each_names_its_file
from memory.read import optrecord
from memory.errors import ReportError

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.dirname(os.path.dirname(HERE))
SHAPES = os.path.join(HERE, "fixtures", "optrecord", "shapes.cpp")
CLANG = shutil.which("clang++-19")
# The report build's options for each object (build/report/compile_commands.json), less the
# warnings: the frame, its layout, and the record beside the object.
REPORT_OPTIONS = ["-O3", "-DNDEBUG", "-fPIE", "-fstack-protector-strong", "-U_FORTIFY_SOURCE",
                  "-D_FORTIFY_SOURCE=2", "-ffunction-sections", "-fdata-sections",
                  "-fcf-protection=full", "-std=c++20", "-fstack-usage",
                  "-fsave-optimization-record", "-fno-color-diagnostics", "-g", "-Xclang",
                  "-fexperimental-assignment-tracking=disabled",
                  "-Rpass-analysis=stack-frame-layout", f"-I{PROJECT}",
                  f"-ffile-prefix-map={PROJECT}/="]


def compile_with_clang(source, folder, inlining):
    """The record of `source` compiled as the report build compiles, in `folder`."""
    obj = os.path.join(folder, os.path.basename(source) + ".o")
    extra = ["-DESCAPE_INLINING"] if inlining else ["-fno-inline"]
    done = subprocess.run([CLANG, *REPORT_OPTIONS, *extra, "-c", source, "-o", obj],
                          capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise AssertionError(f"clang++-19 could not compile {source}: {done.stderr[-2000:]}")
    return os.path.join(folder, os.path.basename(source) + ".opt.yaml")


def clang_frame_sizes(record):
    """{linkage: bytes} from the .su Clang wrote beside the same object."""
    sizes = {}
    with open(record[:-len(".opt.yaml")] + ".su", encoding="utf-8") as report:
        for line in report:
            place, size, _ = line.rstrip("\n").split("\t")
            sizes[place.rsplit(":", 1)[-1]] = int(size)
    return sizes


def calls_of(function, callee):
    return [call for call in function["calls"] if call["callee_linkage"] == callee]


@unittest.skipUnless(CLANG, "clang++-19 is not installed")
class ShapesRecord(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="optrecord-")
        cls.records = {}
        cls.read = {}
        for inlining in (False, True):
            folder = os.path.join(cls.folder, "on" if inlining else "off")
            os.makedirs(folder)
            cls.records[inlining] = compile_with_clang(SHAPES, folder, inlining)
            cls.read[inlining] = optrecord.read([cls.records[inlining]])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_every_frame_size_is_the_one_clang_reports_beside_the_object(self):
        for inlining, functions in self.read.items():
            sizes = clang_frame_sizes(self.records[inlining])
            with_code = {linkage: function["stack_bytes"] for linkage, function in
                         functions.items() if function["stack_bytes"] is not None}
            self.assertEqual(with_code, sizes)

    def test_overloads_are_two_functions_each_at_its_own_line(self):
        functions = self.read[False]
        self.assertEqual((functions["_ZNK3BoxIiE3getEv"]["line"],
                          functions["_ZNK3BoxIiE3getEi"]["line"]), (12, 13))
        for linkage in ("_ZNK3BoxIiE3getEv", "_ZNK3BoxIiE3getEi"):
            self.assertEqual(functions[linkage]["file"],
                             "tests/report/fixtures/optrecord/shapes.cpp")

    def test_slots_come_in_the_layout_order_with_their_kinds(self):
        helper = self.read[False]["_ZN12_GLOBAL__N_16helperEi"]
        self.assertEqual([(slot["kind"], slot["size"]) for slot in helper["slots"]],
                         [("spill", 8), ("spill", 8), ("protector", 8), ("variable", 4),
                          ("variable", 24), ("variable", 1)])
        offsets = [slot["offset"] for slot in helper["slots"]]
        self.assertEqual(offsets, sorted(offsets, reverse=True))
        self.assertGreaterEqual(min(offsets), -helper["stack_bytes"])

    def test_a_frame_that_grows_at_run_time_has_a_variable_sized_slot(self):
        kinds = [slot["kind"] for slot in self.read[False]["_Z4filli"]["slots"]]
        self.assertIn("variable-sized", kinds)

    def test_inlining_off_keeps_each_call_and_says_why(self):
        main = self.read[False]["main"]
        (call,) = calls_of(main, "_Z3sumRK3BoxIiEi")
        self.assertEqual((call["decision"], call["reason"], call["line"]),
                         ("kept", "the never-inline attribute", 46))
        (printf,) = calls_of(main, "printf")
        self.assertEqual((printf["decision"], printf["reason"]),
                         ("kept", "its body is not in this file"))

    def test_a_call_folded_to_its_result_is_removed_with_its_callee(self):
        main = self.read[False]["main"]
        (call,) = calls_of(main, "_ZL6foldedi")
        self.assertEqual(call["decision"], "removed")
        self.assertIsNone(self.read[False]["_ZL6foldedi"]["stack_bytes"])

    def test_inlining_on_removes_callees_left_without_code(self):
        functions = self.read[True]
        sum_calls = functions["_Z3sumRK3BoxIiEi"]
        for callee in ("_ZZ3sumRK3BoxIiEiENK3$_0clEi", "_ZN12_GLOBAL__N_16helperEi"):
            (call,) = calls_of(sum_calls, callee)
            self.assertEqual((call["decision"], call["reason"]),
                             ("removed", "removed: its only call was folded"))
            self.assertIsNone(functions[callee]["stack_bytes"])

    def test_an_inlined_callee_that_keeps_its_code_is_inlined_not_removed(self):
        (call,) = calls_of(self.read[True]["main"], "_Z7doubledi")
        self.assertEqual(call["decision"], "inlined")
        self.assertTrue(call["reason"].startswith("inlined: cheap enough (cost "))
        self.assertIsNotNone(self.read[True]["_Z7doubledi"]["stack_bytes"])

    def test_a_kept_call_into_the_librarys_compiled_code_is_not_removed(self):
        # The record saw the body of ostream's operator<<(long), but the library declares its
        # instance compiled elsewhere: the object holds no code of it, and calls the library's.
        show = self.read[False]["_Z4showl"]
        (call,) = calls_of(show, "_ZNSolsEl")
        self.assertEqual((call["decision"], call["reason"]),
                         ("kept", "the never-inline attribute"))
        self.assertIsNone(self.read[False]["_ZNSolsEl"]["stack_bytes"])

    def test_without_its_object_nothing_is_said_to_be_removed(self):
        with tempfile.TemporaryDirectory() as alone:
            copy = os.path.join(alone, "shapes.cpp.opt.yaml")
            shutil.copy(self.records[True], copy)
            decisions = {call["decision"] for function in optrecord.read([copy]).values()
                         for call in function["calls"]}
        self.assertNotIn("removed", decisions)


@unittest.skipUnless(CLANG, "clang++-19 is not installed")
class KeptByAnotherObject(unittest.TestCase):
    """An inline function of a header, folded into its one call in one object and kept as a
    call in another: removed from the first object, but not from the program."""

    def test_the_executable_tells_removed_from_inlined(self):
        fixtures = os.path.dirname(SHAPES)
        with tempfile.TemporaryDirectory() as folder:
            inlining = compile_with_clang(os.path.join(fixtures, "inlines_twice.cpp"), folder,
                                          inlining=True)
            keeping = compile_with_clang(os.path.join(fixtures, "keeps_twice.cpp"), folder,
                                         inlining=False)
            program = os.path.join(folder, "twice")
            objects = [record[:-len(".opt.yaml")] + ".o" for record in (inlining, keeping)]
            subprocess.run([CLANG, *objects, "-o", program], check=True)
            alone = optrecord.read([inlining])
            whole = optrecord.read([inlining, keeping], executable=program)
        (folded,) = calls_of(alone["main"], "_Z5twicei")
        self.assertEqual(folded["decision"], "removed")
        (inlined,) = calls_of(whole["main"], "_Z5twicei")
        self.assertEqual(inlined["decision"], "inlined")
        self.assertIsNotNone(whole["_Z5twicei"]["stack_bytes"])


@unittest.skipUnless(CLANG, "clang++-19 is not installed")
class DemonstrationRecord(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="optrecord-demo-")
        cls.records = [compile_with_clang(os.path.join(PROJECT, "escape", name), cls.folder,
                                          inlining=False)
                       for name in ("records.cpp", "receiver_escape.cpp")]
        cls.functions = optrecord.read(cls.records)
        inlining = os.path.join(cls.folder, "inlining")
        os.makedirs(inlining)
        cls.inlined = optrecord.read([compile_with_clang(
            os.path.join(PROJECT, "escape", "records.cpp"), inlining, inlining=True)])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_create_manager_keeps_person_in_its_frame_beside_two_saved_registers(self):
        create = self.functions["_Z13createManagerv"]
        self.assertEqual((create["file"], create["line"]), ("escape/records.cpp", 5))
        self.assertEqual([(slot["offset"], slot["size"], slot["kind"])
                          for slot in create["slots"]],
                         [(-8, 8, "spill"), (-16, 8, "spill"), (-24, 8, "protector"),
                          (-40, 16, "variable")])
        self.assertEqual(create["stack_bytes"],
                         clang_frame_sizes(self.records[0])["_Z13createManagerv"])

    def test_main_calls_what_records_cpp_defines_and_cannot_see_it(self):
        main = self.functions["main"]
        self.assertEqual(main["file"], "escape/receiver_escape.cpp")
        for callee, line in (("_Z13createManagerv", 14), ("_ZNK7Manager9GetPersonEv", 15)):
            (call,) = calls_of(main, callee)
            self.assertEqual((call["decision"], call["line"], call["reason"]),
                             ("kept", line, "its body is not in this file"))

    def test_each_call_is_placed_on_a_line_of_the_callers_own_body(self):
        # With inlining on, createManager also makes the calls left inside what it inlined;
        # their remarks point into the library's headers, not at createManager's lines.
        calls = self.inlined["_Z13createManagerv"]["calls"]
        self.assertTrue(any(call["decision"] == "kept" for call in calls))
        for call in calls:
            self.assertIn(call["line"], (None, *range(5, 13)), call)

    def test_get_person_is_told_apart_from_main_by_its_linkage(self):
        get_person = self.functions["_ZNK7Manager9GetPersonEv"]
        self.assertEqual(get_person["line"], 14)
        self.assertEqual([slot["kind"] for slot in get_person["slots"]], ["spill"])


STACK_SIZE = """--- !Analysis
Pass:            prologepilog
Name:            StackSize
DebugLoc:        { File: 'a.cpp', Line: 3, Column: 0 }
Function:        _Z1fv
Args:
  - NumStackBytes:   '40'
  - String:          ' stack bytes in function'
...
"""
LAYOUT = """--- !Analysis
Pass:            stack-frame-layout
Name:            StackLayout
Function:        _Z1fv
Args:
  - Offset:          '-8'
  - Type:            Spill
  - Align:           '8'
  - Size:            '8'
...
"""
INLINE = """--- !Missed
Pass:            inline
Name:            NeverInline
Function:        _Z1fv
Args:
  - Callee:          _Z1gv
  - Caller:          _Z1fv
  - Reason:          noinline function attribute
...
"""


class BrokenRecords(unittest.TestCase):
    """Each record it cannot read gives one sentence naming the file and what is wrong."""

    CASES = [
        ("cut short", (LAYOUT + STACK_SIZE)[:len(LAYOUT) + 100], "end of stream"),
        ("no bytes", STACK_SIZE.replace("NumStackBytes", "Bytes"), "NumStackBytes"),
        ("bytes not a number", STACK_SIZE.replace("'40'", "'forty'"), "NumStackBytes"),
        ("a slot with no size", LAYOUT.replace("  - Size:            '8'\n", ""), "Size"),
        ("a slot of an unknown kind", LAYOUT.replace("Spill", "Scratch"), "Type"),
        ("a call with no callee", INLINE.replace("  - Callee:          _Z1gv\n", ""), "Callee"),
        ("a remark with no function", INLINE.replace("Function:        _Z1fv\n", ""),
         "Function"),
        ("an unknown tag", INLINE.replace("!Missed", "!Guessed"), "line"),
        ("no remark at all", "just text\n", "no remark"),
        ("a frame with no layout", STACK_SIZE, "no StackLayout remark"),
    ]

    def test_each_broken_record_names_its_file_and_field(self):
        check_each_names_its_file(self, optrecord.read, self.CASES, ".opt.yaml")

    def test_a_record_that_cannot_be_read_names_its_file(self):
        with tempfile.TemporaryDirectory() as folder:
            missing = os.path.join(folder, "gone.opt.yaml")
            latin = os.path.join(folder, "latin.opt.yaml")
            with open(latin, "wb") as record:
                record.write(STACK_SIZE.replace("a.cpp", "\xe9.cpp").encode("latin-1"))
            for path, named in ((missing, "cannot read"), (latin, "not UTF-8")):
                with self.subTest(path), self.assertRaises(ReportError) as raised:
                    optrecord.read([path])
                self.assertEqual(str(raised.exception).split(": ")[0], path)
                self.assertIn(named, str(raised.exception))

    def test_a_missing_executable_is_named(self):
        with tempfile.TemporaryDirectory() as folder:
            program = os.path.join(folder, "gone")
            with self.assertRaises(ReportError) as raised:
                optrecord.read([], executable=program)
        self.assertTrue(str(raised.exception).startswith(f"{program}: missing"))

    def test_a_sound_record_reads(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "a.cpp.opt.yaml")
            with open(path, "w", encoding="utf-8") as record:
                record.write(STACK_SIZE + LAYOUT + INLINE)
            function = optrecord.read([path])["_Z1fv"]
        self.assertEqual((function["file"], function["line"], function["stack_bytes"]),
                         ("a.cpp", 3, 40))
        self.assertEqual(function["slots"], [{"offset": -8, "size": 8, "align": 8,
                                              "kind": "spill"}])
        self.assertEqual([(call["callee_linkage"], call["decision"], call["reason"])
                          for call in function["calls"]],
                         [("_Z1gv", "kept", "the never-inline attribute")])


if __name__ == "__main__":
    unittest.main()
