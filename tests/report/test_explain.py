"""./explain, as a learner runs it: small programs of one kind each explained end to end (a
vector and a helper, two files with their Windows frames, names a shell would read otherwise),
a compile error that leaves nothing of the run before, what it says of a file that is not
there, the standard headers read precompiled giving the model the plain compilation gives, and
--watch explaining one save again.
Beside them, the pieces that decide what a learner sees: the compiler's messages without the
report's remarks, the headers a source opens with, the objects' names.

    /usr/bin/python3 -m unittest tests/report/test_explain.py

Each program is explained into build/explain/<name>/ under a name of its own (explain_test_*),
deleted afterwards."""

import importlib.util
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.error
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(PROJECT, "report"))

from explain import compiling, diagnostics, layout, prefix  # noqa: E402 - after the report's folder
from memory import model as model_io  # noqa: E402

EXPLAIN = os.path.join(PROJECT, "explain")
BUILD = os.path.join(PROJECT, "build", "explain")
TIMEOUT = 300  # seconds one explanation may take on a loaded two-core machine

VECTOR = """\
// A vector grown past its first block, summed by a helper that only reads it.
#include <cstddef>
#include <vector>

static int sum(const std::vector<int>& values) {
  int total = 0;
  for (std::size_t i = 0; i < values.size(); ++i) total += values[i];
  return total;
}

int main() {
  std::vector<int> values{3, 4};
  values.push_back(RESULT);
  return sum(values) == 12 ? 0 : 1;
}
"""
MAIN_OF_TWO = """\
// main in one file, the helper it calls in another.
#include <memory>

int twice(const std::unique_ptr<int>& value);

int main() {
  auto value = std::make_unique<int>(21);
  return twice(value) == 42 ? 0 : 1;
}
"""
HELPER_OF_TWO = """\
#include <memory>

int twice(const std::unique_ptr<int>& value) {
  const int doubled = *value * 2;
  return doubled;
}
"""
SMALLEST = "int main() {\n  int answer = 42;\n  return answer - 42;\n}\n"


def explain(*arguments, cwd=None):
    environment = {name: value for name, value in os.environ.items()
                   if name not in ("REPORT_TIMINGS", "NO_COLOR")}
    return subprocess.run([EXPLAIN, *arguments], cwd=cwd, env=environment, capture_output=True,
                          text=True, encoding="utf-8", errors="replace", timeout=TIMEOUT,
                          check=False)


def write(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as source:
        source.write(text)
    return path


def model_of(name):
    """The model explain made of `name`, as the report's own loader reads it."""
    return model_io.load(os.path.join(BUILD, name, "model.json"))


def outputs_left(name):
    """Every file in build/explain/<name>/ but the model's cache."""
    folder = os.path.join(BUILD, name)
    found = []
    for root, folders, files in os.walk(folder):
        folders[:] = [entry for entry in folders if entry != layout.KEPT]
        found += [os.path.relpath(os.path.join(root, entry), folder) for entry in files]
    return sorted(found)


class Explained(unittest.TestCase):
    """Makes a folder for the test's programs, and deletes what their explanations made."""

    names = []

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="test-explain-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)
        for name in cls.names:
            shutil.rmtree(os.path.join(BUILD, name), ignore_errors=True)

    def assertExplained(self, done, name, path_of_first):
        """Exit 0, the table printed, the page written and its path printed last."""
        said = f"\nstdout:\n{done.stdout}\nstderr:\n{done.stderr}"
        self.assertEqual(done.returncode, 0, said)
        page = os.path.join(BUILD, name, "page.html")
        lines = done.stdout.splitlines()
        self.assertEqual(lines[-1], page, said)
        self.assertEqual(urllib.parse.unquote(urllib.parse.urlsplit(lines[-2]).path), page)
        self.assertTrue(lines[-2].startswith("file://"), said)
        with open(page, encoding="utf-8") as written:
            self.assertIn("<html", written.read())
        with open(os.path.join(BUILD, name, "table.txt"), encoding="utf-8") as table:
            table_text = table.read()
        self.assertTrue(table_text.strip())
        self.assertIn(table_text.strip(), done.stdout)
        model = model_of(name)
        self.assertEqual(model["program"]["source_dirs"], ["."])
        self.assertEqual(model["run"]["ended"]["how"], "exited", said)
        self.assertEqual(model["run"]["exit_status"], 0, said)
        self.assertIn(os.path.basename(path_of_first), {step["file"] for step in
                                                        model["run"]["steps"]})
        return model


class EndToEnd(Explained):
    names = ["explain_test_vector", "explain_test_two", "explain_test_two words",
             "explain_test_it's; touch ran", "explain_test_shadowed"]

    def test_a_vector_and_a_helper(self):
        source = write(self.folder, "explain_test_vector.cpp", VECTOR.replace("RESULT", "5"))
        model = self.assertExplained(explain(source), "explain_test_vector", source)
        self.assertEqual({function["name"] for function in model["functions"]}, {"sum", "main"})
        self.assertTrue(model["run"]["blocks"], "the vector's elements are on the heap")
        self.assertFalse(model["program"]["inlining"])
        # Without --windows nothing is compiled for Windows, and the table says so.
        self.assertEqual([function["windows"] for function in model["functions"]], [None, None])
        self.assertFalse(os.path.exists(os.path.join(BUILD, "explain_test_vector",
                                                     "compile_commands.json")))

    def test_a_program_of_two_files(self):
        folder = os.path.join(self.folder, "two")
        os.makedirs(folder)
        main = write(folder, "explain_test_two.cpp", MAIN_OF_TWO)
        helper = write(folder, "helper.cpp", HELPER_OF_TWO)
        done = explain("--windows", main, helper)
        model = self.assertExplained(done, "explain_test_two", main)
        files = {function["name"]: function["file"] for function in model["functions"]}
        # --windows: each file compiled again for 64-bit Windows, each function's frame there
        # beside its Linux one, the caller's home area for the register parameters above it.
        self.assertIn("Windows x64", done.stdout)
        for function in model["functions"]:
            with self.subTest(windows=function["name"]):
                self.assertIsNotNone(function["windows"], done.stdout)
                self.assertEqual(function["windows"]["home_area"]["size"], 32)
        self.assertEqual(files.get("main"), "explain_test_two.cpp")
        self.assertEqual(files.get("twice(std::unique_ptr<int> const&)", files.get("twice")),
                         "helper.cpp")
        self.assertIn("helper.cpp", {step["file"] for step in model["run"]["steps"]},
                      "the run steps into the helper's own file")

    def test_a_name_is_only_a_name(self):
        for stem in ("explain_test_two words", "explain_test_it's; touch ran"):
            with self.subTest(name=stem):
                folder = tempfile.mkdtemp(dir=self.folder)
                source = write(folder, stem + ".cpp", SMALLEST)
                self.assertExplained(explain(source, cwd=folder), stem, source)
                self.assertEqual(os.listdir(folder), [stem + ".cpp"], "something ran")
                self.assertFalse(os.path.exists(os.path.join(BUILD, stem, "ran")))


    def test_a_folder_with_files_named_as_pythons_own_modules(self):
        # Python puts the folder it is run in first on its module path: a learner's inspect.py
        # would otherwise be read for the report's.
        folder = tempfile.mkdtemp(dir=self.folder)
        source = write(folder, "explain_test_shadowed.cpp", SMALLEST)
        for module in ("inspect.py", "argparse.py", "json.py"):
            write(folder, module, "raise SystemExit('the learner\'s own module was read')\n")
        self.assertExplained(explain("explain_test_shadowed.cpp", cwd=folder),
                             "explain_test_shadowed", source)


class CompileError(Explained):
    names = ["explain_test_broken"]

    def test_the_compilers_message_and_nothing_of_the_run_before(self):
        source = write(self.folder, "explain_test_broken.cpp", SMALLEST)
        self.assertExplained(explain(source), "explain_test_broken", source)
        write(self.folder, "explain_test_broken.cpp",
              "int main() {\n  return undeclared_name;\n}\n")
        done = explain(source)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn(f"{source}:2:10: error: use of undeclared identifier 'undeclared_name'",
                      done.stderr)
        self.assertNotIn("remark:", done.stderr, "the report's remarks stay in their file")
        self.assertNotIn("\x1b[", done.stderr, "no colour when standard error is no terminal")
        self.assertEqual(done.stdout, "")
        self.assertEqual(done.stderr.count("Traceback"), 0)
        # What the failed compile wrote of itself may be there; nothing of the run before.
        self.assertEqual([left for left in outputs_left("explain_test_broken")
                          if not left.endswith((".o.remarks", ".o.d"))], [])


class NotThere(unittest.TestCase):

    def test_each_in_one_sentence(self):
        folder = tempfile.mkdtemp(prefix="test-explain-")
        self.addCleanup(shutil.rmtree, folder)
        there = write(folder, "there.cpp", SMALLEST)
        cases = [
            ("a missing file", [os.path.join(folder, "missing.cpp")],
             f"explain: {os.path.join(folder, 'missing.cpp')}: no such file"),
            ("a folder", [folder], f"explain: {folder}: is a folder, not a C++ source file"),
            ("a file named twice", [there, there], f"explain: {there}: named twice"),
        ]
        for what, arguments, sentence in cases:
            with self.subTest(what):
                done = explain(*arguments)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stderr.splitlines(), [sentence])
                self.assertEqual(done.stdout, "")


class Precompiled(Explained):
    names = ["explain_test_prefix"]

    def test_the_same_model_as_the_plain_compilation(self):
        source = write(self.folder, "explain_test_prefix.cpp", VECTOR.replace("RESULT", "5"))
        name = "explain_test_prefix"
        # The first explanation makes the precompiled headers, the second reads them.
        for _ in range(2):
            self.assertExplained(explain(source), name, source)
        # The headers a compile read (-MD, its spaces escaped as make reads them): the
        # precompiled one's prefix.h among them.
        dependencies = os.path.join(BUILD, name, name + ".o.d")
        precompiled = os.path.join(BUILD, layout.TOOLS, "prefix", "")

        def read_precompiled():
            return [path for path in compiling.headers_read(dependencies)
                    if path.startswith(precompiled)]

        self.assertTrue(read_precompiled(), "the second compile read no .pch")
        with_prefix = model_of(name)
        self.assertExplained(explain("--no-pch", source), name, source)
        self.assertTrue(compiling.headers_read(dependencies))
        self.assertEqual(read_precompiled(), [])
        self.assertEqual(differences(with_prefix, model_of(name)), [])


def differences(before, after, path="", ignored=("thread",)):
    """Where two models differ, field by field (the id of a thread aside: its number differs
    from run to run)."""
    if isinstance(before, dict) and isinstance(after, dict):
        found = []
        for key in sorted(set(before) | set(after)):
            if key not in ignored:
                found += differences(before.get(key), after.get(key), f"{path}.{key}", ignored)
        return found
    if isinstance(before, list) and isinstance(after, list) and len(before) == len(after):
        return [difference for index, (one, other) in enumerate(zip(before, after))
                for difference in differences(one, other, f"{path}[{index}]", ignored)]
    return [] if before == after else [f"{path}: {before!r} -> {after!r}"]


class Watch(Explained):
    names = ["explain_test_watch"]

    def lines(self, process):
        found = queue.Queue()

        def read():
            for line in process.stdout:
                found.put(line.rstrip("\n"))
            found.put(None)

        threading.Thread(target=read, daemon=True).start()
        return found

    def wait_for(self, lines, matching, seen):
        while True:
            try:
                line = lines.get(timeout=TIMEOUT)
            except queue.Empty:
                line = None
            self.assertIsNotNone(line, "explain --watch ended or went quiet; it said:\n" +
                                 "\n".join(seen))
            seen.append(line)
            if matching(line):
                return line

    def test_one_save_explained_again(self):
        source = write(self.folder, "explain_test_watch.cpp", VECTOR.replace("RESULT", "5"))
        process = subprocess.Popen([EXPLAIN, "--watch", source], stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                                   text=True, encoding="utf-8", errors="replace")
        self.addCleanup(process.stdout.close)
        self.addCleanup(process.wait, 30)
        self.addCleanup(process.send_signal, signal.SIGINT)
        lines, seen = self.lines(process), []
        address = self.wait_for(lines, lambda line: line.strip().startswith("http://"),
                                seen).strip()
        self.assertRegex(address, r"^http://127\.0\.0\.1:\d+/$")
        self.assertEqual(model_of("explain_test_watch")["run"]["exit_status"], 0)
        with urllib.request.urlopen(address, timeout=30) as answer:
            self.assertIn(b"explain --watch", answer.read())
        with urllib.request.urlopen(address + "page.html", timeout=30) as answer:
            first_page = answer.read()
        # Another name for this machine is not this server's (a rebinding page's).
        foreign = urllib.request.Request(address, headers={"Host": "elsewhere.example"})
        with self.assertRaises(urllib.error.HTTPError) as refused:
            urllib.request.urlopen(foreign, timeout=30)
        self.assertEqual(refused.exception.code, 403)
        # One run: nothing to show beside it yet.
        with self.assertRaises(urllib.error.HTTPError) as none_yet:
            urllib.request.urlopen(address + "before_and_after.html", timeout=30)
        self.assertEqual(none_yet.exception.code, 404)

        write(self.folder, "explain_test_watch.cpp", VECTOR.replace("RESULT", "6"))
        line = self.wait_for(lines, lambda line: " saved: " in line, seen)
        # What changed, as compare says it: the exit status the edit changed among it.
        self.assertRegex(line, r"explain_test_watch\.cpp saved: run 2, its page in [0-9.]+ s: "
                               r".*exit status 0 -> 1")
        self.assertEqual(model_of("explain_test_watch")["run"]["exit_status"], 1)
        with urllib.request.urlopen(address + "version?after=-1", timeout=30) as answer:
            state = json.loads(answer.read())
        self.assertEqual((state["state"], state["page"]), ("ok", 2))
        with urllib.request.urlopen(address + "page.html", timeout=30) as answer:
            self.assertNotEqual(answer.read(), first_page)
        # The new run beside the one before, side by side, served and named on the line.
        beside_line = self.wait_for(lines, lambda line: "beside the run before" in line, seen)
        self.assertEqual(beside_line,
                         f"  beside the run before, step by step: {address}before_and_after.html")
        self.assertEqual(state["beside"], 2)
        with urllib.request.urlopen(address + "before_and_after.html", timeout=30) as answer:
            beside = answer.read().decode("utf-8")
        self.assertIn("explain_test_watch, the run before -&gt; this run", beside)
        self.assertIn("exit status 0 -&gt; 1", beside)

        process.send_signal(signal.SIGINT)
        self.assertEqual(process.wait(timeout=30), 0)


    @unittest.skipUnless(importlib.util.find_spec("selenium") and shutil.which("chromium") and
                         shutil.which("chromedriver"), "needs Selenium, Chromium and its driver")
    def test_the_open_page_shows_the_new_run_at_its_step(self):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.by import By
        from selenium.webdriver.common.keys import Keys
        from selenium.webdriver.support.ui import WebDriverWait

        source = write(self.folder, "explain_test_watch.cpp", VECTOR.replace("RESULT", "5"))
        process = subprocess.Popen([EXPLAIN, "--watch", source], stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                                   text=True, encoding="utf-8", errors="replace")
        self.addCleanup(process.stdout.close)
        self.addCleanup(process.wait, 30)
        self.addCleanup(process.send_signal, signal.SIGINT)
        lines, seen = self.lines(process), []
        address = self.wait_for(lines, lambda line: line.strip().startswith("http://"),
                                seen).strip()
        profile = tempfile.mkdtemp(prefix="test-explain-chromium-")
        self.addCleanup(shutil.rmtree, profile, True)
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium")
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                     f"--user-data-dir={profile}"):
            options.add_argument(flag)
        driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
        self.addCleanup(driver.quit)
        driver.set_script_timeout(TIMEOUT)
        shown = """const [run, done] = arguments, root = document.documentElement;
            const now = () => Number(root.dataset.shown || 0);
            if (now() >= run) return done(now());
            new MutationObserver(() => { if (now() >= run) done(now()); })
              .observe(root, {attributes: true});"""
        driver.get(address)
        self.assertEqual(driver.execute_async_script(shown, 1), 1)
        driver.switch_to.frame(driver.find_element(By.TAG_NAME, "iframe"))
        for _ in range(2):
            driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ARROW_RIGHT)
        self.assertEqual(driver.find_element(By.ID, "step-number").text, "2")
        driver.switch_to.default_content()

        write(self.folder, "explain_test_watch.cpp", VECTOR.replace("RESULT", "6"))
        self.assertEqual(driver.execute_async_script(shown, 2), 2)
        self.assertIn("run 2", driver.find_element(By.ID, "status").text)
        frames = driver.find_elements(By.TAG_NAME, "iframe")
        self.assertEqual(len(frames), 1, "the page before is gone once the new one is shown")
        driver.switch_to.frame(frames[0])
        self.assertEqual(driver.find_element(By.ID, "step-number").text, "2")
        self.assertIn("run=2", driver.execute_script("return location.href"))
        # Once it is made, the run beside the one before, one link away.
        driver.switch_to.default_content()
        link = WebDriverWait(driver, TIMEOUT).until(
            lambda found: found.find_elements(By.ID, "beside"))[0]
        self.assertEqual(urllib.parse.urlsplit(link.get_attribute("href")).path,
                         "/before_and_after.html")
        self.assertEqual([entry for entry in driver.get_log("browser")
                          if entry["level"] == "SEVERE"], [])


class CompilersMessages(unittest.TestCase):
    REMARK = (b"In file included from a.cpp:1:\n"
              b"/usr/include/c++/12/vector:10:1: remark: \nFunction: _Z1fv\n"
              b"Offset: [SP-8], Type: Spill, Align: 16, Size: 8 "
              b"[-Rpass-analysis=stack-frame-layout]\n   10 | int f() {\n      | ^\n")
    WARNING = (b"a.cpp:2:7: warning: unused variable 'x' [-Wunused-variable]\n"
               b"    2 |   int x;\n      |       ^\n")
    ERROR = b"a.cpp:3:10: error: use of undeclared identifier 'y'\n"

    def test_what_is_kept_of_what_clang_said(self):
        cases = [
            ("remarks alone", self.REMARK * 2, b""),
            ("a warning among remarks", self.REMARK + self.WARNING + self.REMARK, self.WARNING),
            ("a warning's own include lines",
             b"In file included from a.cpp:1:\n" + self.WARNING + self.REMARK,
             b"In file included from a.cpp:1:\n" + self.WARNING),
            ("the count at the end", self.REMARK + self.WARNING + b"1 warning generated.\n",
             self.WARNING + b"1 warning generated.\n"),
            ("an error and its count", self.ERROR + b"1 error generated.\n",
             self.ERROR + b"1 error generated.\n"),
            ("a remark with no place, and the note that says so",
             b"remark: \nFunction: __cxx_global_var_init\nOffset: [SP-8], Type: Spill, Align: "
             b"16, Size: 8 [-Rpass-analysis=stack-frame-layout]\nnote: could not determine the "
             b"original source location for a.cpp:0:0\n" + self.WARNING,
             self.WARNING),
            ("a warning's own note",
             self.WARNING + b"a.cpp:1:5: note: declared here\n" + self.REMARK,
             self.WARNING + b"a.cpp:1:5: note: declared here\n"),
            ("a coloured remark",
             b"\x1b[1ma.cpp:4:1: \x1b[0m\x1b[0;1;30mremark: \x1b[0m\nFunction: g\n" + self.ERROR,
             self.ERROR),
        ]
        for what, said, kept in cases:
            with self.subTest(what):
                self.assertEqual(diagnostics.without_remarks(said), kept)


class OpeningHeaders(unittest.TestCase):

    def test_the_standard_headers_a_source_opens_with(self):
        cases = [
            ("includes", "#include <vector>\n#include <map>\nint x;\n",
             ["#include <vector>", "#include <map>"]),
            ("comments and blank lines between",
             "// what it is\n\n/* a\n   block */\n#include <vector>  // why\n  #  include <set>\n",
             ["#include <vector>", "#include <set>"]),
            ("a header of the program's own ends them",
             '#include <vector>\n#include "mine.h"\n#include <map>\n', ["#include <vector>"]),
            ("a macro first", "#define NDEBUG\n#include <cassert>\n", []),
            ("code first", "int x;\n#include <vector>\n", []),
            ("a comment before an include on its line", "/* c */ #include <map>\n",
             ["#include <map>"]),
            ("nothing", "", []),
        ]
        for what, text, includes in cases:
            with self.subTest(what):
                self.assertEqual(prefix.leading_includes(text), includes)


class ObjectNames(unittest.TestCase):

    def test_two_sources_of_one_stem_get_two_objects(self):
        self.assertEqual(layout.object_stems(["/a/util.cpp", "/b/util.cpp", "/c/main.cc"]),
                         ["util", "util-2", "main"])

    def test_the_executable_never_takes_an_output_s_name(self):
        for name, executable in (("shelf", "shelf"), ("moments", "moments.program"),
                                 ("model.json", "model.json.program")):
            with self.subTest(name):
                made = layout.Layout("/build/x", name, ["/src/" + name + ".cpp"])
                self.assertEqual(os.path.basename(made.executable), executable)


if __name__ == "__main__":
    unittest.main()
