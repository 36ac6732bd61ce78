"""GCC's frame sizes, against the .su GCC writes for the shapes fixture and the demonstration,
and against broken ones."""

import os
import shutil
import subprocess
import tempfile
import unittest

from broken_input import check_each_names_its_file
from memory.read import gcc_frames
from memory.errors import ReportError

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.dirname(os.path.dirname(HERE))
GCC = shutil.which("g++")


def compile_with_gcc(source, folder):
    """GCC's frame sizes of `source`, compiled from the project folder as the build does."""
    obj = os.path.join(folder, os.path.basename(source) + ".o")
    done = subprocess.run([GCC, "-O3", "-fno-inline", "-std=c++20", "-fstack-protector-strong",
                           "-fstack-usage", "-I.", "-c", os.path.relpath(source, PROJECT),
                           "-o", obj], cwd=PROJECT, capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise AssertionError(f"g++ could not compile {source}: {done.stderr[-2000:]}")
    return obj[:-2] + ".su"


@unittest.skipUnless(GCC, "g++ is not installed")
class GccFrames(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="gcc-frames-")
        shapes = os.path.join(HERE, "fixtures", "optrecord", "shapes.cpp")
        cls.shapes_file = os.path.relpath(shapes, PROJECT)
        cls.reports = [compile_with_gcc(shapes, cls.folder),
                       compile_with_gcc(os.path.join(PROJECT, "escape", "records.cpp"),
                                        cls.folder),
                       compile_with_gcc(os.path.join(PROJECT, "escape", "receiver_escape.cpp"),
                                        cls.folder)]
        cls.frames = gcc_frames.read(cls.reports)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_each_function_of_a_report_has_a_key_of_its_own(self):
        # GCC writes some functions twice (placement new), with the same place and declaration.
        with open(self.reports[0], encoding="utf-8") as report:
            functions = {line.split("\t")[0] for line in report if line.strip()}
        self.assertEqual(len(gcc_frames.read_one(self.reports[0])), len(functions))

    def test_a_template_member_is_named_with_its_arguments_overloads_by_their_lines(self):
        for line in (12, 13):
            self.assertIn((self.shapes_file, line, "Box<int>::get"), self.frames)

    def test_two_constructors_at_one_place_in_two_reports_are_told_apart(self):
        # records.cpp compiles Person7's default constructor, receiver_escape.cpp its copy
        # constructor; GCC places both at the class.
        default = self.frames[("escape/records.h", 12, "Person7::Person7()")]
        copying = self.frames[("escape/records.h", 12, "Person7::Person7(const Person7&)")]
        self.assertEqual((default["decl"], copying["decl"]),
                         ("constexpr Person7::Person7()",
                          "constexpr Person7::Person7(const Person7&)"))
        self.assertNotIn(("escape/records.h", 12, "Person7::Person7"), self.frames)

    def test_names_as_a_reader_knows_them(self):
        names = {name for file, _, name in self.frames if file == self.shapes_file}
        self.assertLessEqual({"(anonymous namespace)::helper", "sum", "main", "fill",
                              "doubled", "show"}, names)

    def test_the_demonstrations_functions_and_a_growing_frame(self):
        create = self.frames[("escape/records.cpp", 5, "createManager")]
        get_person = self.frames[("escape/records.cpp", 14, "Manager::GetPerson")]
        self.assertGreater(create["bytes"], get_person["bytes"])
        self.assertFalse(create["dynamic"])
        self.assertTrue(self.frames[(self.shapes_file, 32, "fill")]["dynamic"])


class BrokenFrameSizes(unittest.TestCase):
    CASES = [
        ("no tab", "a.cpp:3:5:int f() 16 static\n", "tabs"),
        ("no place", "int f()\t16\tstatic\n", "file:line"),
        ("bytes not a number", "a.cpp:3:5:int f()\tsixteen\tstatic\n", "bytes"),
        ("neither static nor dynamic", "a.cpp:3:5:int f()\t16\tgrowing\n", "static"),
    ]

    def test_each_broken_line_names_its_file_and_line(self):
        sound_first = [(label, "a.cpp:1:5:int g()\t8\tstatic\n" + text, named)
                       for label, text, named in self.CASES]
        check_each_names_its_file(self, gcc_frames.read, sound_first, ".su",
                                  where=lambda path: f"{path}:2: ")

    def test_a_missing_report_is_a_failed_compilation(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "a.su")
            with self.assertRaises(ReportError) as raised:
                gcc_frames.read([path])
        self.assertTrue(str(raised.exception).startswith(f"{path}: missing"))

    def test_a_sound_line(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "a.su")
            with open(path, "w", encoding="utf-8") as report:
                report.write("./a.cpp:7:3:T Box<T>::get() const [with T = long]\t24\t"
                             "dynamic,bounded\n")
            frames = gcc_frames.read([path])
        self.assertEqual(frames, {("a.cpp", 7, "Box<long>::get"): {
            "bytes": 24, "dynamic": True, "decl": "T Box<T>::get() const [with T = long]"}})


if __name__ == "__main__":
    unittest.main()
