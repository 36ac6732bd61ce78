"""The Windows frames: small programs of one shape each, compiled for 64-bit Windows in a
temporary folder, and the demonstration itself; the unwind reader against LLVM's own dump of
the same object; the flags kept from a Linux compilation; the cache."""

import os
import re
import shutil
import subprocess
import tempfile
import textwrap
import unittest

from memory.read import windows_frames
from memory.errors import ReportError

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.dirname(os.path.dirname(HERE))
TOOLS_MISSING = windows_frames.Toolchain().missing()
READOBJ = shutil.which("llvm-readobj-19")

# A Linux compilation as the report's build writes one: the flags that mean nothing on Windows
# are in it, and must not reach the Windows compilers.
LINUX_FLAGS = ["-fPIE", "-fstack-protector-strong", "-U_FORTIFY_SOURCE", "-D_FORTIFY_SOURCE=2",
               "-fcf-protection=full", "-Wall", "-Wextra", "-Werror", "-fstack-usage",
               "-fsave-optimization-record", "-g", "-Xclang",
               "-fexperimental-assignment-tracking=disabled",
               "-Rpass-analysis=stack-frame-layout"]

SHAPES = """\
    #include <cstdint>
    #define NEVER_INLINE __attribute__((noinline))

    struct Big { std::int64_t a, b, c; };
    struct Small { int a, b; };

    NEVER_INLINE Big make(std::int64_t x) { return Big{x, x + 1, x + 2}; }
    NEVER_INLINE Small pair(int a, int b) { return Small{a, b}; }
    NEVER_INLINE int leaf(int a, int b) { return a * b + 3; }
    NEVER_INLINE int twice(int a) { return leaf(a, a) + leaf(a, 1); }
    NEVER_INLINE double keep(double x, double y, int n) {
      double sum = 0;
      for (int i = 0; i < n; ++i) sum += leaf(i, n) * x + y;
      return sum + twice(n);
    }
    NEVER_INLINE std::int64_t five(std::int64_t a, double b, std::int64_t c, std::int64_t d,
                                   std::int64_t e) {
      return a + static_cast<std::int64_t>(b) + c + d + e;
    }
    int g(std::int64_t) { return 1; } int g(int) { return 2; }
    NEVER_INLINE int local_array(int n) {
      volatile int kept[16];
      for (int i = 0; i < 16; ++i) kept[i] = i * n;
      return kept[n & 15];
    }
    """

VARIADIC = """\
    #include <cstdarg>
    int sum(int n, ...) {
      va_list args;
      va_start(args, n);
      int total = 0;
      for (int i = 0; i < n; ++i) total += va_arg(args, int);
      va_end(args);
      return total;
    }
    """

# What Clang compiles and GCC does not: the file's frames are still shown, without GCC's sizes.
CLANG_ONLY = """\
    #ifndef __clang__
    #error "written for Clang"
    #endif
    int only(int a) { return a + 1; }
    """

POSIX_ONLY = """\
    #include <sys/mman.h>
    void *map(unsigned long size) {
      return mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }
    """


def write(folder, name, text):
    path = os.path.join(folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as out:
        out.write(textwrap.dedent(text))
    return path


def entry(folder, file, level="-O2"):
    """A compile_commands.json entry for `file`, as the Linux build would write it."""
    return {"directory": folder, "file": file,
            "arguments": ["/usr/bin/clang++-19", "-I" + folder, level, "-fno-inline",
                          "-std=c++20", *LINUX_FLAGS, "-o", file + ".o", "-c", file]}


class CountingToolchain(windows_frames.Toolchain):
    """The toolchain, noting the source of each compilation it runs."""

    def __init__(self):
        super().__init__()
        self.compiled = []

    def run(self, command, folder, stdin=None):
        if "-c" in command:
            self.compiled.append(os.path.basename(command[command.index("-o") - 1]))
        return windows_frames.Toolchain.run(command, folder, stdin)


def by_name(frames):
    return {name: frame for (_, _, name), frame in frames.items()}


class Flags(unittest.TestCase):
    def test_what_means_the_same_for_windows_is_kept(self):
        cases = [
            (["-O3", "-fno-inline", "-std=c++20"], ["-O3", "-fno-inline", "-std=c++20"]),
            (["-I/p", "-I", "inc", "-isystem", "/s", "-DNDEBUG", "-D", "X=1", "-UY"],
             ["-I/p", "-I", "inc", "-isystem", "/s", "-DNDEBUG", "-D", "X=1", "-UY"]),
            (["-U_FORTIFY_SOURCE", "-D_FORTIFY_SOURCE=2", "-D", "_FORTIFY_SOURCE=3"], []),
            (["-fPIE", "-fcf-protection=full", "-fstack-protector-strong", "-fstack-usage"], []),
            (["-Wall", "-Werror", "-Wno-error=return-stack-address", "-pedantic"], []),
            (["-g", "-fsave-optimization-record", "-Xclang",
              "-fexperimental-assignment-tracking=disabled", "-Rpass-analysis=x"], []),
            (["-o", "out.o", "-c", "src.cpp", "-MF", "deps.d", "-ffunction-sections"],
             ["-ffunction-sections"]),
        ]
        for given, kept in cases:
            with self.subTest(given=given):
                self.assertEqual(windows_frames.windows_flags(["c++", *given]), kept)

    def test_a_flag_cut_short_at_the_end_is_dropped(self):
        self.assertEqual(windows_frames.windows_flags(["c++", "-O2", "-I"]), ["-O2"])


@unittest.skipIf(TOOLS_MISSING, TOOLS_MISSING)
class Shapes(unittest.TestCase):
    """One function of each shape, compiled at -O2 (the variadic one at -O0)."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="windows-frames-")
        write(cls.folder, "src/shapes.cpp", SHAPES)
        write(cls.folder, "src/variadic.cpp", VARIADIC)
        write(cls.folder, "src/posix_only.cpp", POSIX_ONLY)
        write(cls.folder, "src/clang_only.cpp", CLANG_ONLY)
        commands = [entry(cls.folder, "src/shapes.cpp"),
                    entry(cls.folder, "src/variadic.cpp", "-O0"),
                    entry(cls.folder, "src/posix_only.cpp"),
                    entry(cls.folder, "src/clang_only.cpp")]
        cls.read = windows_frames.read(commands, cls.folder, ["src"],
                                       os.path.join(cls.folder, "cache"))
        cls.frames = by_name(cls.read["frames"])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_a_record_comes_back_through_a_hidden_pointer_in_rcx(self):
        make = self.frames["make"]
        self.assertEqual(make["result"], {"type": "Big", "register": None,
                                          "hidden_pointer": "rcx"})
        # The hidden pointer takes the first register, so the one parameter moves to the second.
        self.assertEqual([(p["name"], p["register"], p["from"]) for p in make["parameters"]],
                         [("x", "rdx", "the debug information")])
        self.assertEqual([slot["holds"] for slot in make["home_area"]["slots"][:2]],
                         ["the result's address", "x"])

    def test_a_record_of_eight_bytes_comes_back_in_rax(self):
        pair = self.frames["pair"]
        self.assertEqual(pair["result"]["register"], "rax")
        self.assertIsNone(pair["result"]["hidden_pointer"])
        self.assertEqual([p["register"] for p in pair["parameters"]], ["rcx", "rdx"])

    def test_each_parameter_has_its_position_register_or_its_stack_slot(self):
        five = self.frames["five"]
        self.assertEqual([(p["name"], p["register"], p["stack_offset"])
                          for p in five["parameters"]],
                         [("a", "rcx", None), ("b", "xmm1", None), ("c", "r8", None),
                          ("d", "r9", None), ("e", None, 32)])
        # The fifth is in the caller's frame, just above the home area: a fixed slot there.
        fixed = [slot for slot in five["slots"] if slot["kind"] == "fixed"]
        self.assertEqual([(slot["offset"], slot["variables"]) for slot in fixed], [(32, ["e"])])

    def test_a_leaf_keeps_no_register_and_reserves_no_home_area(self):
        leaf = self.frames["leaf"]
        self.assertEqual(leaf["saved_registers"], [])
        self.assertEqual(leaf["clang_bytes"], 0)
        self.assertFalse([slot for slot in leaf["slots"] if slot["kind"] == "outgoing-home"])
        self.assertFalse(leaf["home_area"]["spilled"])

    def test_a_leaf_whose_locals_fill_its_frame_reserves_no_home_area(self):
        frame = self.frames["local_array"]
        self.assertGreaterEqual(frame["clang_bytes"], 64)
        self.assertEqual([slot["kind"] for slot in frame["slots"]], ["variable"])
        self.assertEqual(frame["slots"][0]["variables"], ["kept"])

    def test_a_function_that_calls_reserves_its_callees_home_area_at_its_bottom(self):
        for name in ("twice", "keep"):
            with self.subTest(function=name):
                frame = self.frames[name]
                outgoing = [slot for slot in frame["slots"] if slot["kind"] == "outgoing-home"]
                self.assertEqual(len(outgoing), 1)
                self.assertEqual(outgoing[0]["size"], 32)
                self.assertEqual(outgoing[0]["offset"], -(8 + frame["clang_bytes"]))
                lowest_other = min(slot["offset"] for slot in frame["slots"]
                                   if slot is not outgoing[0])
                self.assertGreaterEqual(lowest_other, outgoing[0]["offset"] + 32)

    def test_the_registers_a_function_keeps_are_its_nonvolatile_ones_in_its_spill_slots(self):
        keep = self.frames["keep"]
        saved = [s["register"] for s in keep["saved_registers"]]
        self.assertGreaterEqual(len(saved), 3)
        self.assertTrue(any(register.startswith("xmm") for register in saved), saved)
        for register in saved:
            self.assertIn(register, windows_frames.NONVOLATILE)
        # The unwind information and Clang's layout, two sources, agree on each slot.
        spills = {slot["offset"]: slot for slot in keep["slots"] if slot["kind"] == "spill"}
        for kept in keep["saved_registers"]:
            with self.subTest(register=kept["register"]):
                self.assertIn(kept["offset"], spills)
                self.assertEqual(spills[kept["offset"]]["size"], kept["size"])
                self.assertEqual(spills[kept["offset"]].get("register"), kept["register"])

    def test_a_variadic_function_spills_its_variadic_registers_into_its_home_area(self):
        total = self.frames["sum"]
        home = total["home_area"]
        self.assertEqual((home["offset"], home["size"]), (0, 32))
        self.assertEqual([(slot["offset"], slot["register"], slot["spilled"])
                          for slot in home["slots"]],
                         [(0, "rcx", False), (8, "rdx", True), (16, "r8", True),
                          (24, "r9", True)])
        self.assertEqual(home["slots"][0]["holds"], "n")
        homes = [slot for slot in total["slots"] if slot["kind"] == "home"]
        self.assertTrue(homes)
        self.assertTrue(all(0 <= slot["offset"] < 32 for slot in homes))

    def test_the_slots_count_from_the_cfa_and_name_their_variables(self):
        total = self.frames["sum"]
        named = {name: slot["offset"] for slot in total["slots"] for name in slot["variables"]}
        self.assertIn("args", named)
        self.assertIn("total", named)
        for offset in named.values():
            self.assertLess(offset, -8)  # below the return address, inside the frame

    def test_gcc_sizes_its_frames_too(self):
        for name in ("make", "twice", "keep"):
            with self.subTest(function=name):
                self.assertIsInstance(self.frames[name]["gcc_bytes"], int)
                self.assertGreaterEqual(self.frames[name]["gcc_bytes"], 8)

    def test_a_source_that_does_not_compile_for_windows_gives_one_sentence_and_no_frames(self):
        sentence = self.read["not_compiled"].get("src/posix_only.cpp")
        self.assertIsNotNone(sentence)
        self.assertTrue(sentence.startswith(
            "does not compile for 64-bit Windows: src/posix_only.cpp:1:"), sentence)
        self.assertIn("sys/mman.h", sentence)
        self.assertNotIn("\n", sentence)
        self.assertFalse([key for key in self.read["frames"] if key[0] == "src/posix_only.cpp"])
        self.assertEqual(sorted(self.read["not_compiled"]),
                         ["src/clang_only.cpp", "src/posix_only.cpp"])

    def test_a_source_gcc_alone_rejects_keeps_its_frames_without_gccs_sizes(self):
        sentence = self.read["not_compiled"]["src/clang_only.cpp"]
        self.assertTrue(sentence.startswith(f"{windows_frames.CROSS_GCC} does not compile it "
                                            f"for 64-bit Windows: src/clang_only.cpp:2:"),
                        sentence)
        self.assertIn("written for Clang", sentence)
        only = self.frames["only"]
        self.assertIsNone(only["gcc_bytes"])
        self.assertEqual(only["clang_bytes"], 0)

    def test_a_function_joins_the_model_by_place_and_name(self):
        make = self.read["frames"][("src/shapes.cpp", 7, "make")]
        self.assertIs(windows_frames.frame_of(
            {"file": "src/shapes.cpp", "line": 7, "name": "make"}, self.read["frames"]), make)
        # Linux spells std::int64_t `long`, Windows `long long`: the overloads still join.
        line = SHAPES.splitlines().index("    int g(std::int64_t) { return 1; } "
                                         "int g(int) { return 2; }") + 1
        wide = windows_frames.frame_of({"file": "src/shapes.cpp", "line": line,
                                        "name": "g(long)"}, self.read["frames"])
        narrow = windows_frames.frame_of({"file": "src/shapes.cpp", "line": line,
                                          "name": "g(int)"}, self.read["frames"])
        self.assertEqual((wide["name"], narrow["name"]), ("g(long long)", "g(int)"))
        self.assertIsNone(windows_frames.frame_of(
            {"file": "src/shapes.cpp", "line": 7, "name": "unmade"}, self.read["frames"]))


@unittest.skipIf(TOOLS_MISSING, TOOLS_MISSING)
class Demonstration(unittest.TestCase):
    """escape/ itself, with the flags the report's build gives it."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="windows-frames-escape-")
        commands = [dict(entry(PROJECT, file, "-O3"), directory=PROJECT)
                    for file in ("escape/records.cpp", "escape/receiver_escape.cpp")]
        cls.read = windows_frames.read(commands, PROJECT, ["escape"], cls.folder)
        cls.frames = by_name(cls.read["frames"])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_every_function_compiles_and_is_placed_as_the_model_places_it(self):
        self.assertEqual(self.read["not_compiled"], {})
        for (file, line, name), frame in self.read["frames"].items():
            self.assertTrue(file.startswith("escape/"), file)
            self.assertEqual((frame["file"], frame["line"], frame["name"]), (file, line, name))
        self.assertIn(("escape/records.cpp", 5, "createManager"), self.read["frames"])
        self.assertIn(("escape/records.cpp", 14, "Manager::GetPerson"), self.read["frames"])
        self.assertIn(("escape/receiver_escape.cpp", 13, "main"), self.read["frames"])

    def test_the_shared_pointers_come_back_through_the_hidden_pointer(self):
        for name in ("createManager", "Manager::GetPerson"):
            with self.subTest(function=name):
                self.assertEqual(self.frames[name]["result"]["hidden_pointer"], "rcx")
        # The hidden pointer comes before `this` in this ABI: `this` arrives in rdx.
        self.assertEqual([(p["name"], p["register"])
                          for p in self.frames["Manager::GetPerson"]["parameters"]],
                         [("this", "rdx")])

    def test_main_and_the_functions_it_calls_reserve_home_areas_for_their_callees(self):
        for name in ("main", "createManager", "Manager::GetPerson"):
            with self.subTest(function=name):
                frame = self.frames[name]
                kinds = [slot["kind"] for slot in frame["slots"]]
                self.assertEqual(kinds.count("outgoing-home"), 1)
                self.assertTrue(frame["saved_registers"])
                self.assertNotIn("protector", kinds)  # Linux's canary is not asked for here

    def test_main_names_its_locals_in_its_slots(self):
        named = {name for slot in self.frames["main"]["slots"] for name in slot["variables"]}
        self.assertTrue({"manager", "person", "copy", "written"} <= named, named)


@unittest.skipIf(TOOLS_MISSING or not READOBJ, TOOLS_MISSING or "llvm-readobj-19 is missing")
class UnwindInformation(unittest.TestCase):
    """The reader of .pdata and .xdata against LLVM's own dump of the same objects."""

    CODE = re.compile(r"^\s*0x[0-9A-Fa-f]+: (?P<op>[A-Z_0-9]+)(?: reg=(?P<reg>\w+))?"
                      r"(?:, offset=(?P<offset>0x[0-9A-Fa-f]+))?(?: size=(?P<size>\d+))?")

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="windows-unwind-")
        cls.objects = []
        toolchain = windows_frames.Toolchain()
        sources = [(write(cls.folder, "src/shapes.cpp", SHAPES), "-O2"),
                   (os.path.join(PROJECT, "escape", "receiver_escape.cpp"), "-O3")]
        for number, (source, level) in enumerate(sources):
            out = windows_frames.Outputs(os.path.join(cls.folder, f"unit{number}"))
            out.clear("clang")
            flags = [level, "-fno-inline", "-std=c++20", "-I" + PROJECT]
            done = toolchain.run(toolchain.clang_command(flags, source, out), cls.folder)
            if done.returncode != 0:
                raise AssertionError(f"{source}: {done.stderr[-2000:]}")
            cls.objects.append(out.clang_object)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def dumped(self, path):
        """{function: [(register, offset from the CFA)]} from llvm-readobj's unwind dump."""
        text = subprocess.run([READOBJ, "--unwind", path], capture_output=True, text=True,
                              check=True).stdout
        found = {}
        for block in text.split("RuntimeFunction {")[1:]:
            start = re.search(r"StartAddress: (\S+)", block)
            codes = [self.CODE.match(line) for line in block.splitlines()]
            codes = [code for code in codes if code]
            below, saved, moved = 0, [], []
            for code in reversed(codes):
                if code["op"] == "PUSH_NONVOL":
                    below += 8
                    saved.append((code["reg"].lower(), -(8 + below)))
                elif code["op"].startswith("ALLOC"):
                    below += int(code["size"])
                elif code["op"].startswith("SAVE"):
                    moved.append((code["reg"].lower(), int(code["offset"], 16)))
            saved += [(register, -(8 + below) + offset) for register, offset in moved]
            found[start.group(1)] = saved
        return found

    def test_each_function_keeps_the_registers_llvm_dumps_where_it_dumps_them(self):
        for path in self.objects:
            coff = windows_frames.Coff(path)
            names = coff.functions()
            read = {names[address]: [(s["register"], s["offset"]) for s in prologue.saved]
                    for address, prologue in windows_frames.prologues(coff).items()}
            dumped = self.dumped(path)
            with self.subTest(object=path):
                self.assertEqual(read, dumped)
                self.assertTrue(any(len(saved) >= 3 for saved in read.values()))


class Joined(unittest.TestCase):
    """The sources' readings as one: GCC's sizes of overloads that each source names alone."""

    @staticmethod
    def reading(linkage, name, gcc_decl, gcc_bytes):
        function = {"linkage": linkage, "name": name, "file": "src/r.h", "line": 3,
                    "closure": None, "frame": {"clang_bytes": 8, "gcc_bytes": None}}
        return {"functions": [function], "not_compiled": None, "gcc_not_compiled": None,
                "gcc": [(("src/r.h", 3, name), {"bytes": gcc_bytes, "dynamic": False,
                                                 "decl": gcc_decl})]}

    def test_an_overload_never_takes_the_size_of_another(self):
        commands = [{"directory": "/p", "file": "src/a.cpp"},
                    {"directory": "/p", "file": "src/b.cpp"}]
        readings = [self.reading("_ZN1RC2Ev", "R::R", "constexpr R::R()", 48),
                    self.reading("_ZN1RC2ERKS_", "R::R", "constexpr R::R(const R&)", 64)]
        frames = windows_frames.joined(commands, readings, "/p")["frames"]
        self.assertEqual(sorted(frames), [("src/r.h", 3, "R::R()"),
                                          ("src/r.h", 3, "R::R(R const&)")])
        # Their names differ in how the parameters are spelt: better no size than another's.
        self.assertEqual([frame["gcc_bytes"] for frame in frames.values()], [None, None])

    def test_one_function_in_several_sources_is_taken_once(self):
        commands = [{"directory": "/p", "file": "src/a.cpp"},
                    {"directory": "/p", "file": "src/b.cpp"}]
        readings = [self.reading("_ZN1RD2Ev", "R::~R", "R::~R()", 8),
                    self.reading("_ZN1RD2Ev", "R::~R", "R::~R()", 8)]
        frames = windows_frames.joined(commands, readings, "/p")["frames"]
        self.assertEqual({key: frame["gcc_bytes"] for key, frame in frames.items()},
                         {("src/r.h", 3, "R::~R"): 8})


class Broken(unittest.TestCase):
    """What is not a Windows object is said in one sentence naming the file."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="windows-broken-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def test_a_file_that_is_no_windows_object(self):
        elf = os.path.join(self.folder, "linux.o")
        with open(elf, "wb") as out:
            out.write(b"\x7fELF" + bytes(60))
        cut = os.path.join(self.folder, "cut.obj")
        with open(cut, "wb") as out:
            out.write(b"\x64\x86\x03")
        for path, words in ((elf, "not an x86-64 COFF object"), (cut, "ends inside"),
                            (os.path.join(self.folder, "gone.obj"), "cannot be read")):
            with self.subTest(path=path):
                with self.assertRaises(ReportError) as raised:
                    windows_frames.Coff(path)
                self.assertIn(path, str(raised.exception))
                self.assertIn(words, str(raised.exception))

    def test_a_missing_compiler_is_named(self):
        toolchain = windows_frames.Toolchain()
        toolchain.gcc = None
        toolchain.clang = toolchain.clang or "/usr/bin/clang++-19"
        with self.assertRaises(ReportError) as raised:
            windows_frames.read([], self.folder, ["src"], None, toolchain)
        self.assertIn(windows_frames.CROSS_GCC, str(raised.exception))
        self.assertIn(windows_frames.CROSS_PACKAGE, str(raised.exception))


@unittest.skipIf(TOOLS_MISSING, TOOLS_MISSING)
class Cache(unittest.TestCase):
    """A second read of unchanged sources compiles nothing; an edit recompiles its file."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="windows-cache-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        write(self.folder, "src/shared.h", "inline int shared(int a) { return a + 1; }\n")
        write(self.folder, "src/first.cpp", '#include "shared.h"\nint first(int a) '
                                           '{ return shared(a) * 2; }\n')
        write(self.folder, "src/second.cpp", "int second(int a) { return a - 1; }\n")
        write(self.folder, "src/broken.cpp", POSIX_ONLY)
        self.commands = [entry(self.folder, f"src/{name}.cpp")
                         for name in ("first", "second", "broken")]
        self.cache = os.path.join(self.folder, "cache")

    def read(self):
        toolchain = CountingToolchain()
        found = windows_frames.read(self.commands, self.folder, ["src"], self.cache, toolchain)
        return found, sorted(toolchain.compiled)

    def edit(self, name, text):
        path = os.path.join(self.folder, "src", name)
        with open(path, "a", encoding="utf-8") as out:
            out.write(text)
        status = os.stat(path)
        os.utime(path, ns=(status.st_atime_ns, status.st_mtime_ns + 10**9))

    def test_a_second_read_compiles_nothing_and_reads_the_same(self):
        first, compiled = self.read()
        self.assertEqual(compiled, ["broken.cpp", "broken.cpp", "first.cpp", "first.cpp",
                                    "second.cpp", "second.cpp"])
        again, compiled = self.read()
        self.assertEqual(compiled, [])
        self.assertEqual(again, first)

    def test_an_edit_recompiles_that_file_only(self):
        self.read()
        self.edit("second.cpp", "int third(int a) { return second(a) + 3; }\n")
        found, compiled = self.read()
        self.assertEqual(compiled, ["second.cpp", "second.cpp"])
        self.assertIn("third", by_name(found["frames"]))

    def test_an_edited_header_recompiles_the_files_that_include_it(self):
        self.read()
        self.edit("shared.h", "inline int more(int a) { return a * 3; }\n")
        _, compiled = self.read()
        self.assertEqual(compiled, ["first.cpp", "first.cpp"])

    def test_a_mended_source_is_compiled_again(self):
        _, _ = self.read()
        path = os.path.join(self.folder, "src", "broken.cpp")
        write(self.folder, "src/broken.cpp", "int mended() { return 0; }\n")
        status = os.stat(path)
        os.utime(path, ns=(status.st_atime_ns, status.st_mtime_ns + 10**9))
        found, compiled = self.read()
        self.assertEqual(compiled, ["broken.cpp", "broken.cpp"])
        self.assertEqual(found["not_compiled"], {})
        self.assertIn("mended", by_name(found["frames"]))


if __name__ == "__main__":
    unittest.main()
