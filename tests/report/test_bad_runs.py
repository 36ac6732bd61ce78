"""Runs that end badly, each recorded to its end and said so: a crash, abort, exit(N) from a
helper, an exception nobody catches, a loop that never reaches another line, a second thread, a
run longer than its step limit; and a program whose folder and files are named to run
commands, which stay names. Each program is small and written here.

    PYTHONPATH=report /usr/bin/python3 -m unittest tests/report/test_bad_runs.py"""

import glob
import os
import shutil
import subprocess
import tempfile
import unittest

import check_model
from memory import derive, join, run
from memory.read import dwarf, sources

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.dirname(os.path.dirname(HERE))
GDB = os.environ.get("ESCAPE_GDB") or "gdb"
COMPILER = shutil.which("clang++-19")

PROGRAMS = {
    "crash": """int helper(int* p) {
  int v = *p;
  return v;
}
int main() {
  int* volatile nothing = nullptr;
  return helper(nothing);
}
""",
    "aborts": """#include <cstdlib>
int main() {
  volatile int a = 1;
  std::abort();
  return a;
}
""",
    "exits": """#include <cstdlib>
void leave(int code) { std::exit(code); }
int main() {
  volatile int a = 3;
  leave(a);
  return 0;
}
""",
    "uncaught": """#include <stdexcept>
void deep() { throw std::logic_error("nobody catches this"); }
void middle() { deep(); }
int main() {
  middle();
  return 0;
}
""",
    "caught": """#include <memory>
#include <stdexcept>
void thrower() {
  auto kept = std::make_unique<int>(1);
  throw std::runtime_error("thrown");
}
void middle() { thrower(); }
int main() {
  volatile int caught = 0;
  try {
    middle();
  } catch (const std::runtime_error&) {
    caught = 1;
  }
  return caught == 1 ? 0 : 2;
}
""",
    "spins": """int main() {
  volatile int x = 0;
  while (true) x = x + 1;
  return x;
}
""",
    "threads": """#include <memory>
#include <thread>
int work(int n) {
  int total = 0;
  for (int i = 0; i < n; ++i) total += i;
  return total;
}
int main() {
  int result = 0;
  std::thread worker([&result] { result = work(100); });
  worker.join();
  auto kept = std::make_unique<int>(result);
  return *kept == 4950 ? 0 : 1;
}
""",
    "reads": """#include <iostream>
#include <string>
int main() {
  std::string word;
  std::cin >> word;
  std::cout << "read " << word.size() << "\\n";
  return word.empty() ? 1 : 0;
}
""",
    "long": """int main() {
  volatile long total = 0;
  for (int i = 0; i < 5000; ++i) {
    total = total + i;
  }
  return total > 0 ? 0 : 1;
}
""",
}


class Built:
    folder = log = None
    models = {}

    @classmethod
    def model(cls, name, step_limit=2000, time_limit=60, folder=None, file=None, stdin=None):
        if cls.folder is None:
            cls.folder = tempfile.mkdtemp(prefix="test-bad-runs-")
            cls.log = os.path.join(cls.folder, "allocation_log.so")
            subprocess.run(["gcc", "-shared", "-fPIC", "-O2", "-fexceptions", "-o", cls.log,
                            os.path.join(PROJECT, "report", "allocation_log",
                                         "allocation_log.c"), "-lgcc_s", "-ldl"], check=True)
        key = (name, step_limit, time_limit, folder, stdin)
        if key not in cls.models:
            where = folder or os.path.join(cls.folder, name)
            os.makedirs(where, exist_ok=True)
            source = os.path.join(where, file or f"{name}.cpp")
            with open(source, "w", encoding="utf-8") as out:
                out.write(PROGRAMS[name])
            program = os.path.join(where, "program")
            subprocess.run([COMPILER, "-std=c++20", "-g", "-O1", "-fno-inline", "-pthread",
                            source, "-o", program], check=True)
            functions = [{"linkage": linkage, "name": function["name"]} for linkage, function
                         in dwarf.read(program, where, ["."]).items() if function["own"]]
            recorded = run.record(program, where, ["."],
                                  [function["linkage"] for function in functions], cls.log,
                                  gdb=GDB, step_limit=step_limit, time_limit=time_limit,
                                  stdin=stdin)
            cls.models[key] = derive.derive(join.run_of(
                recorded, functions, sources.Sources(where, ["."]), step_limit, time_limit))
        return cls.models[key]


def tearDownModule():
    if Built.folder:
        shutil.rmtree(Built.folder, ignore_errors=True)


@unittest.skipUnless(shutil.which(GDB) and COMPILER, "needs gdb and clang++-19")
class EndsBadly(unittest.TestCase):
    def test_each_end_is_the_run_s_last_event_with_every_step_before_it_kept(self):
        # (program, how it ends, signal, status, the function of the last step, its line)
        cases = [("crash", "killed", "SIGSEGV", None, "helper", 2),
                 ("aborts", "killed", "SIGABRT", None, "main", 4),
                 ("exits", "exited", None, 3, "leave", 2),
                 ("uncaught", "killed", "SIGABRT", None, "deep", 2)]
        for name, how, signal, status, function, line in cases:
            with self.subTest(program=name):
                model = Built.model(name)
                ended = model["ended"]
                self.assertEqual((ended["how"], ended["signal"], ended["status"]),
                                 (how, signal, status))
                self.assertEqual((ended["function"], ended["line"]), (function, line))
                self.assertEqual(model["truncated"], how != "exited")
                self.assertEqual(model["events"][-1]["kind"], "ended")
                self.assertEqual(model["steps"][0]["function"], "main")
                self.assertEqual(check_model.faults_of({"run": model}), [])

    def test_an_exception_nobody_catches_is_named_at_the_end(self):
        model = Built.model("uncaught")
        thrown = [event for event in model["events"] if event["kind"] == "thrown"]
        self.assertEqual([(event["exception"], event["function"], event["line"])
                          for event in thrown], [("std::logic_error", "deep", 2)])
        self.assertEqual(model["events"][-1]["exception"], "std::logic_error")

    def test_an_exception_is_followed_to_its_handler_through_the_frames_it_unwinds(self):
        model = Built.model("caught")
        kinds = [event["kind"] for event in model["events"]]
        self.assertLess(kinds.index("thrown"), kinds.index("caught"))
        unwound = [event["function"] for event in model["events"] if event["kind"] == "unwound"]
        self.assertEqual(sorted(unwound), ["middle", "thrower"])
        caught = next(step for step in model["steps"] if step["kind"] == "caught")
        self.assertEqual((caught["function"], caught["line"]), ("main", 13))
        # The steps in the handler are recorded, and the run ends as the program does.
        self.assertTrue(any(step["line"] == 14 for step in model["steps"]))
        self.assertEqual((model["ended"]["how"], model["ended"]["status"]), ("exited", 0))
        # The block thrower held is released as the exception unwinds its frame.
        kept, = [block for block in model["blocks"] if block["own"] and block["size"] == 4]
        release = next(event for event in model["events"] if event["kind"] == "released"
                       and event["block"] == kept["id"])
        self.assertEqual(release["cause"]["kind"], "unwound")

    def test_a_loop_that_never_reaches_another_line_is_stopped_by_the_time_limit(self):
        model = Built.model("spins", time_limit=4)
        self.assertEqual(model["ended"]["how"], "time limit")
        self.assertTrue(model["truncated"])
        self.assertEqual(model["ended"]["line"], 3)
        self.assertGreaterEqual(len(model["steps"]), 2)

    def test_a_run_longer_than_its_step_limit_is_cut_there_and_says_so(self):
        model = Built.model("long", step_limit=100)
        self.assertEqual(len(model["steps"]), 100)
        self.assertEqual((model["ended"]["how"], model["ended"]["step"]), ("step limit", 99))
        self.assertTrue(model["truncated"])

    def test_another_thread_never_moves_main_s_story(self):
        model = Built.model("threads")
        self.assertEqual(len(model["threads"]), 1)
        # Said where it started, as the run's one thread event.
        self.assertEqual([found["step"] for found in model["events"] if found["kind"] == "thread"],
                         model["threads"])
        # Only main is stepped: no step in the worker's lambda or in work.
        self.assertEqual({step["function"] for step in model["steps"]}, {"main"})
        lines = [step["line"] for step in model["steps"]]
        self.assertEqual(lines, sorted(lines))
        self.assertIn(12, lines)
        self.assertEqual((model["ended"]["how"], model["ended"]["status"]), ("exited", 0))


@unittest.skipUnless(shutil.which(GDB) and COMPILER, "needs gdb and clang++-19")
class StandardInput(unittest.TestCase):
    def test_empty_unless_a_file_is_named(self):
        empty = Built.model("reads")
        self.assertEqual((empty["stdout"], empty["ended"]["status"]), ("read 0\n", 1))
        named = os.path.join(Built.folder, "words 'named'.txt")
        with open(named, "w", encoding="utf-8") as out:
            out.write("eleven-char\n")
        given = Built.model("reads", stdin=named)
        self.assertEqual((given["stdout"], given["ended"]["status"]), ("read 11\n", 0))


@unittest.skipUnless(shutil.which(GDB) and COMPILER, "needs gdb and clang++-19")
class NamesStayNames(unittest.TestCase):
    def test_a_folder_and_files_named_to_run_commands_are_names_and_nothing_more(self):
        base = tempfile.mkdtemp(prefix="test-names-")
        try:
            odd = os.path.join(base, "a folder 'with\n\"quotes\";\nshell touch PWNED_folder\n$(touch PWNED_sub)")
            os.makedirs(odd)
            for name in ("x\nshell touch PWNED_file\necho .h", "y; touch PWNED_semi.cpp",
                         "$(touch PWNED_dollar).hpp"):
                with open(os.path.join(odd, name), "w", encoding="utf-8") as out:
                    out.write("// a file named to run a command\n")
            model = Built.model("exits", folder=odd, file="exits 'a'; $(b).cpp")
            self.assertEqual(model["ended"]["status"], 3)
            self.assertTrue(model["steps"])
            self.assertEqual(glob.glob(os.path.join(base, "**", "PWNED*"), recursive=True)
                             + glob.glob("PWNED*") + glob.glob(os.path.join(PROJECT, "PWNED*")),
                             [])
        finally:
            shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
