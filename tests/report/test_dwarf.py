"""The debug information as dwarf.py reads it, and the program's functions as program.py joins
them with Clang's frame layout, on the probe fixture compiled as the report build compiles:
once with inlining off (-O3 -fno-inline) and once with it on (-O2)."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from memory import program
from memory.read import dwarf
from memory.errors import ReportError

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
SOURCE = os.path.join(FIXTURES, "dwarf_probe", "probe.cpp")
CLANG = "clang++-19"
# The report build's options for each of its objects (cmake/ProgramOptions.cmake).
REPORT_OPTIONS = ["-std=c++20", "-g", "-Xclang", "-fexperimental-assignment-tracking=disabled",
                  "-fsave-optimization-record", "-Rpass-analysis=stack-frame-layout",
                  "-fno-color-diagnostics", "-fstack-protector-strong", "-fPIE",
                  "-fcf-protection=full", "-ffunction-sections"]
BUILDS = {"off": ["-O3", "-fno-inline"], "on": ["-O2"]}


class Probe:
    """The fixture built both ways, read once."""
    folder = None

    @classmethod
    def build(cls):
        if cls.folder:
            return
        if shutil.which(CLANG) is None:
            raise AssertionError(f"{CLANG} is not on PATH: the debug information tests compile "
                                 f"their fixture with the report build's compiler")
        cls.folder = tempfile.mkdtemp(prefix="dwarf_probe.")
        cls.debug, cls.functions = {}, {}
        for name, options in BUILDS.items():
            obj = os.path.join(cls.folder, f"{name}.o")
            exe = os.path.join(cls.folder, name)
            compiled = subprocess.run([CLANG, *options, *REPORT_OPTIONS, "-c", SOURCE, "-o", obj],
                                      capture_output=True, text=True, check=False)
            if compiled.returncode != 0:
                raise AssertionError(f"{SOURCE} does not compile: {compiled.stderr}")
            subprocess.run([CLANG, obj, "-o", exe], check=True)
            cls.debug[name] = dwarf.read(exe, FIXTURES, ["dwarf_probe"])
            cls.functions[name] = program.functions(exe, [obj], [], FIXTURES, ["dwarf_probe"])


def setUpModule():
    Probe.build()


def tearDownModule():
    if Probe.folder:
        shutil.rmtree(Probe.folder, ignore_errors=True)


def function(build, name):
    found = [f for f in Probe.debug[build].values() if f["own"] and f["name"] == name]
    if len(found) != 1:
        raise AssertionError(f"{len(found)} own functions named {name} in the {build} build")
    return found[0]


def variable(function_debug, name):
    found = [v for v in function_debug["variables"] if v["name"] == name]
    if not found:
        raise AssertionError(f"{function_debug['name']} has no variable {name}")
    return found[0]


class FunctionsOfTheDebugInformation(unittest.TestCase):
    def test_own_functions_are_named_as_written_and_placed_in_the_fixture(self):
        expected = {"(anonymous namespace)::helper": 31, "makeList": 40, "keep": 65,
                    "main": 71, "lambda at dwarf_probe/probe.cpp:74": 74}
        for name, line in expected.items():
            with self.subTest(name=name):
                found = function("off", name)
                self.assertEqual((found["file"], found["line"]), ("dwarf_probe/probe.cpp", line))
                self.assertIsNotNone(found["low_pc"])
        library = [f for f in Probe.debug["off"].values() if f["name"].startswith("std::")]
        self.assertTrue(library and not any(f["own"] for f in library))

    def test_overloads_keep_their_own_linkage_names(self):
        overloads = [f for f in Probe.debug["off"].values() if f["name"] == "Box<int>::get"]
        self.assertEqual(sorted(f["linkage"] for f in overloads),
                         ["_ZNK3BoxIiE3getEi", "_ZNK3BoxIiE3getEv"])

    def test_a_function_inlined_everywhere_has_no_code(self):
        lambda_ = function("on", "lambda at dwarf_probe/probe.cpp:74")
        self.assertIsNone(lambda_["low_pc"])
        self.assertIsNotNone(function("off", "lambda at dwarf_probe/probe.cpp:74")["low_pc"])


class Variables(unittest.TestCase):
    def test_types_read_as_their_reader_knows_them(self):
        cases = [("makeList", "node", "std::unique_ptr<ListNode>"),   # a library alias
                 ("makeList", "head", "std::unique_ptr<ListNode>"),   # the program's alias
                 ("keep", "kept", "const std::shared_ptr<Person>"),   # const auto
                 ("main", "values", "std::vector<int>"),
                 ("main", "add", "std::function<int (int)>"),
                 ("twoScopes", "first", "std::string")]
        for name, local, type_name in cases:
            with self.subTest(function=name, variable=local):
                self.assertEqual(variable(function("off", name), local)["type"], type_name)

    def test_the_range_for_iterator_is_artificial_with_no_line_and_in_the_frame(self):
        begin = variable(function("off", "(anonymous namespace)::helper"), "__begin1")
        self.assertEqual((begin["artificial"], begin["line"], begin["location"]),
                         (True, None, "frame"))
        self.assertLess(begin["frame_offset"], 0)

    def test_values_that_only_an_expression_gives_are_computed(self):
        computed = [v for f in Probe.debug["on"].values() if f["own"] for v in f["variables"]
                    if v["location"] == "computed"]
        this = [v for v in computed if v["name"] == "this" and v["inlined_from"]]
        self.assertTrue(this, "no inlined `this` is computed in the inlining build")
        for found in computed:
            self.assertTrue(found["expression"] and "DW_OP" not in found["expression"], found)
            self.assertIsNone(found["frame_offset"])

    def test_variables_of_inlined_functions_are_named_after_them(self):
        main = function("on", "main")
        inlined = {v["inlined_from"] for v in main["variables"] if v["inlined_from"]}
        self.assertIn("std::vector<int>::vector", inlined)


class FrameOffsetsAgreeWithGdb(unittest.TestCase):
    """The offsets from the CFA, checked against where gdb finds the variables in a run."""

    def test_main_s_locals_are_where_gdb_finds_them(self):
        gdb = shutil.which("gdb")
        if gdb is None:
            raise AssertionError("gdb is not on PATH: the frame offsets are checked with it")
        exe = os.path.join(Probe.folder, "off")
        main = function("off", "main")
        locals_ = ["values", "add", "list", "person"]
        commands = ["-ex", "break probe.cpp:78", "-ex", "run", "-ex", "info frame"]
        for name in locals_:
            commands += ["-ex", f"printf \"{name} %lu\\n\", (unsigned long) &{name}"]
        ran = subprocess.run([gdb, "-batch", "-nx", *commands, exe], capture_output=True,
                             text=True, check=False, timeout=120)
        cfa = re.search(r"frame at (0x[0-9a-f]+)", ran.stdout)
        self.assertIsNotNone(cfa, ran.stdout + ran.stderr)
        for name in locals_:
            with self.subTest(variable=name):
                found = re.search(rf"^{name} (\d+)$", ran.stdout, re.M)
                self.assertIsNotNone(found, ran.stdout)
                self.assertEqual(int(found[1]) - int(cfa[1], 16),
                                 variable(main, name)["frame_offset"])


class ProgramFunctions(unittest.TestCase):
    def named(self, build, name):
        found = [f for f in Probe.functions[build] if f["name"] == name]
        self.assertEqual(len(found), 1, [f["name"] for f in Probe.functions[build]])
        return found[0]

    def slot_of(self, function_, variable_name):
        return [s for s in function_["frame"]["slots"]
                if variable_name in [v["name"] for v in s["variables"]]]

    def test_functions_come_in_source_order_and_only_the_program_s(self):
        lines = [f["line"] for f in Probe.functions["off"]]
        self.assertEqual(lines, sorted(lines))
        self.assertTrue(all(f["file"] == "dwarf_probe/probe.cpp" for f in Probe.functions["off"]))

    def test_overloads_get_their_parameters_and_nothing_else_does(self):
        names = [f["name"] for f in Probe.functions["off"]]
        self.assertIn("Box<int>::get() const", names)
        self.assertIn("Box<int>::get(int) const", names)
        self.assertIn("makeList", names)

    def test_each_variable_is_in_the_slot_the_layout_gives_its_offset(self):
        main = self.named("off", "main")
        slot, = self.slot_of(main, "values")
        self.assertEqual((slot["size"], slot["kind"]), (24, "variable"))
        self.assertEqual(slot["variables"][0]["type"], "std::vector<int>")
        self.assertNotIn("frame_offset", slot["variables"][0])
        for found in main["frame"]["slots"]:
            if found["kind"] == "protector":
                self.assertEqual(found["variables"], [])

    def test_a_slot_shared_over_time_lists_every_variable_in_it(self):
        for build in BUILDS:
            with self.subTest(build=build):
                first, = self.slot_of(self.named(build, "twoScopes"), "first")
                self.assertEqual([v["name"] for v in first["variables"]], ["first", "second"])

    def test_a_function_the_optimiser_removed_is_kept_false_with_no_frame(self):
        removed = self.named("on", "lambda at dwarf_probe/probe.cpp:74")
        self.assertEqual((removed["kept"], removed["frame"]), (False, None))
        kept = self.named("off", "lambda at dwarf_probe/probe.cpp:74")
        self.assertTrue(kept["kept"])
        self.assertIsNotNone(kept["frame"]["clang_bytes"])

    def test_an_executable_with_no_debug_information_is_one_sentence(self):
        with tempfile.TemporaryDirectory() as folder:
            exe = os.path.join(folder, "bare")
            subprocess.run([CLANG, "-O1", "-x", "c++", "-", "-o", exe],
                           input="int main() { return 0; }", text=True, check=True)
            with self.assertRaisesRegex(ReportError, "no debug information"):
                dwarf.read(exe, FIXTURES, ["dwarf_probe"])


if __name__ == "__main__":
    unittest.main()


class GccFrameSizes(unittest.TestCase):
    # Keys as GCC's .su names the fixture's functions (g++ 12, -fstack-usage).
    GCC = {
        ("/work/x/dwarf_probe/probe.cpp", 27, "T Box<T>::get(T) const [with T = int]"): {"bytes": 16, "dynamic": False},
        ("/work/x/dwarf_probe/probe.cpp", 26, "T Box<T>::get() const [with T = int]"): {"bytes": 8, "dynamic": False},
        ("/work/x/dwarf_probe/probe.cpp", 12, "constexpr ListNode::ListNode()"): {"bytes": 24, "dynamic": False},
        ("/work/x/dwarf_probe/probe.cpp", 12, "ListNode::~ListNode()"): {"bytes": 32, "dynamic": False},
        ("/usr/include/c++/12/bits/unique_ptr.h", 27, "std::make_unique<ListNode>()"): {"bytes": 48, "dynamic": False},
    }

    def test_the_place_decides_and_the_name_between_two_at_one_place(self):
        cases = [("Box<int>::get(int) const", 27, 16), ("Box<int>::get() const", 26, 8),
                 ("ListNode::ListNode", 12, 24), ("ListNode::~ListNode", 12, 32),
                 ("makeList", 40, None), ("Other::Other", 12, None)]
        for name, line, size in cases:
            with self.subTest(name=name):
                found = {"name": name, "file": "dwarf_probe/probe.cpp", "line": line}
                self.assertEqual(program.gcc_bytes(self.GCC, found), size)
