"""The program's own allocation log (report/allocation_log/allocation_log.c, preloaded) and its
reader (memory.record.allocations): small programs compiled here, each run under the log, checked
against the allocator's own log of a second run, against what each program says it was handed,
and against the symboliser.

    PYTHONPATH=report /usr/bin/python3 -m unittest tests/report/test_allocations.py"""

import json
import os
import shutil
import signal
import struct
import subprocess
import tempfile
import unittest

import check_blocks
from memory.record import allocations
from memory.record.allocations import Call
from memory.errors import ReportError

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.dirname(os.path.dirname(HERE))
LIBRARY_SOURCE = os.path.join(PROJECT, "report", "allocation_log", "allocation_log.c")
WITNESS_SOURCE = os.path.join(HERE, "allocator_log", "allocator_log.c")
COMPILERS = ("clang++-19", "g++")

# Every helper writes to standard error, which has no buffer: what a program says is not a
# block of its own. keep() stops the compiler from leaving out an allocation it could see the
# whole life of.
PRELUDE = r"""
#include <cstdio>
#include <cstdlib>
static void keep(const void* p) { asm volatile("" : : "g"(p) : "memory"); }
static void say(const char* label, const void* p) { std::fprintf(stderr, "%s %p\n", label, p); }
"""

# Blocks of every common kind from main on, each below the size the allocator maps on its own
# (a mapped block lies where the mappings above it end, and the witness's library is not this
# one's size), and a second thread, whose blocks come from an arena of their own.
HEAP = PRELUDE + r"""
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>
int main() {
  std::vector<std::string> words;
  for (int i = 0; i < 40; ++i) words.push_back(std::string(20 + i, 'x'));
  std::map<int, std::shared_ptr<int>> table;
  for (int i = 0; i < 30; ++i) table[i] = std::make_shared<int>(i);
  table.erase(7);
  void* grown = std::malloc(16);
  keep(grown);
  grown = std::realloc(grown, 4000);
  keep(grown);
  void* zeroed = std::calloc(10, 10);
  keep(zeroed);
  std::thread other([] { auto kept = std::make_unique<long[]>(100); keep(kept.get()); });
  other.join();
  std::free(zeroed);
  std::free(grown);
  return words.size() == 40 ? 0 : 1;
}
"""

KINDS = PRELUDE + r"""
#include <malloc.h>
#include <memory>
#include <new>
struct Widget { long a, b; };
struct alignas(64) Wide { char bytes[64]; };
int main() {
  {
    auto shared = std::make_shared<Widget>();
    say("make_shared", shared.get());
  }
  int* many = new int[10];
  keep(many);
  say("new[]", many);
  delete[] many;
  Wide* wide = new Wide;
  keep(wide);
  say("aligned_new", wide);
  delete wide;
  int* quiet = new (std::nothrow) int;
  keep(quiet);
  say("nothrow_new", quiet);
  delete quiet;
  void* block = std::malloc(16);
  keep(block);
  say("malloc", block);
  block = std::realloc(block, 4000);
  say("grown", block);
  block = std::realloc(block, 8);
  say("shrunk", block);
  say("realloc_to_0", std::realloc(block, 0));
  void* zeroed = std::calloc(3, 7);
  say("calloc", zeroed);
  std::free(zeroed);
  void* aligned = nullptr;
  if (posix_memalign(&aligned, 256, 100) != 0) return 1;
  say("posix_memalign", aligned);
  std::free(aligned);
  void* wider = aligned_alloc(64, 128);
  say("aligned_alloc", wider);
  std::free(wider);
  void* old_style = memalign(32, 40);
  say("memalign", old_style);
  std::free(old_style);
  void* paged = valloc(10);
  say("valloc", paged);
  std::free(paged);
  void* counted = reallocarray(nullptr, 4, 8);
  say("reallocarray", counted);
  std::free(counted);
  std::free(nullptr);
  return 0;
}
"""

# What each call of KINDS logs, in order: the allocator's name, the size, what `old` holds (a
# label: that call's block; a number: an alignment), the label whose pointer the block holds.
# A release may be sized or not, as the compiler chose.
KINDS_LOGGED = [
    ({"operator new"}, None, 0, "make_shared"),
    ({"operator delete", "sized delete"}, None, 0, "make_shared"),
    ({"operator new[]"}, 40, 0, "new[]"),
    ({"operator delete[]", "sized delete[]"}, None, 0, "new[]"),
    ({"aligned new"}, 64, 64, "aligned_new"),
    ({"aligned delete", "sized aligned delete"}, None, 64, "aligned_new"),
    ({"operator new (nothrow)"}, 4, 0, "nothrow_new"),
    ({"operator delete", "sized delete"}, None, 0, "nothrow_new"),
    ({"malloc"}, 16, 0, "malloc"),
    ({"realloc"}, 4000, "malloc", "grown"),
    ({"realloc"}, 8, "grown", "shrunk"),
    ({"realloc"}, 0, "shrunk", "realloc_to_0"),
    ({"calloc"}, 21, 0, "calloc"),
    ({"free"}, 0, 0, "calloc"),
    ({"posix_memalign"}, 100, 256, "posix_memalign"),
    ({"free"}, 0, 0, "posix_memalign"),
    ({"aligned_alloc"}, 128, 64, "aligned_alloc"),
    ({"free"}, 0, 0, "aligned_alloc"),
    ({"memalign"}, 40, 32, "memalign"),
    ({"free"}, 0, 0, "memalign"),
    ({"valloc"}, 10, os.sysconf("SC_PAGESIZE"), "valloc"),
    ({"free"}, 0, 0, "valloc"),
    ({"reallocarray"}, 32, 0, "reallocarray"),
    ({"free"}, 0, 0, "reallocarray"),
]

# operator new[] throws from inside the log's own frame: the thread must go on being logged.
THROWS = PRELUDE + r"""
#include <new>
int main() {
  volatile std::size_t huge = std::size_t(1) << 62;
  try {
    char* never = new char[huge];
    keep(never);
  } catch (const std::bad_alloc&) {
    say("caught", nullptr);
  }
  void* after = std::malloc(777);
  say("after", after);
  std::free(after);
  return 0;
}
"""

THREADS = PRELUDE + r"""
#include <thread>
#include <unistd.h>
int main() {
  std::thread other([] {
    char* mine = new char[1234];
    keep(mine);
    std::fprintf(stderr, "other %d %p\n", gettid(), (void*)mine);
    delete[] mine;
  });
  other.join();
  char* mine = new char[4321];
  keep(mine);
  std::fprintf(stderr, "main %d %p\n", gettid(), (void*)mine);
  delete[] mine;
  return 0;
}
"""

# A forked child, and a copy of the program it spawns (which runs no fork handler), each make a
# block of a size the parent never asks for.
CHILDREN = PRELUDE + r"""
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
static void one_block(const char* who, size_t size) {
  void* block = std::malloc(size);
  keep(block);
  std::fprintf(stderr, "%s %d %p\n", who, getpid(), block);
  std::free(block);
}
int main(int count, char** arguments) {
  if (count > 1) {
    one_block("spawned", 5555);
    return 0;
  }
  int status = 0;
  pid_t child = fork();
  if (child == 0) {
    one_block("forked", 3333);
    _exit(0);
  }
  waitpid(child, &status, 0);
  char* again[] = {arguments[0], (char*)"spawned", nullptr};
  pid_t spawned;
  if (posix_spawn(&spawned, "/proc/self/exe", nullptr, nullptr, again, environ) != 0) return 1;
  waitpid(spawned, &status, 0);
  one_block("parent", 4444);
  return 0;
}
"""

MANY = PRELUDE + r"""
int main() {
  for (int i = 0; i < 20; ++i) {
    void* block = std::malloc(100 + i);
    keep(block);
    std::free(block);
  }
  return 0;
}
"""

# Stops itself with five blocks made and none given back yet.
STOPS = PRELUDE + r"""
#include <csignal>
int main() {
  void* kept[5];
  for (int i = 0; i < 5; ++i) {
    kept[i] = std::malloc(1001 + i);
    keep(kept[i]);
  }
  std::raise(SIGSTOP);
  for (int i = 0; i < 5; ++i) std::free(kept[i]);
  return 0;
}
"""

# make_shared's block, asked for on MAKE_SHARED_LINE, alive when the program stops itself.
SHARED = PRELUDE + r"""
#include <csignal>
#include <memory>
struct Record { int values[3]; };
std::shared_ptr<Record> make_record() {
  return std::make_shared<Record>();
}
int main() {
  auto kept = make_record();
  std::raise(SIGSTOP);
  return kept->values[0];
}
"""
MAKE_SHARED_LINE = next(number for number, line in enumerate(SHARED.splitlines(), 1)
                        if "make_shared<Record>" in line)


class Built:
    """The library, the witness and the programs, compiled once for all the tests."""

    folder = library = witness = None
    programs = {}

    @classmethod
    def ready(cls):
        if cls.folder is None:
            cls.folder = tempfile.mkdtemp(prefix="test-allocations-")
            cls.library = os.path.join(cls.folder, "allocation_log.so")
            compile_library("gcc", LIBRARY_SOURCE, cls.library)
            cls.witness = os.path.join(cls.folder, "allocator_log.so")
            compile_library("gcc", WITNESS_SOURCE, cls.witness)
        return cls

    @classmethod
    def program(cls, name, source, compiler="clang++-19", *options):
        key = (name, compiler, options)
        if key not in cls.programs:
            stem = os.path.join(cls.folder, f"{name}-{compiler}{''.join(options)}")
            with open(f"{stem}.cpp", "w", encoding="utf-8") as out:
                out.write(source)
            subprocess.run([compiler, "-std=c++20", "-g", "-O1", "-pthread", *options,
                            f"{stem}.cpp", "-o", stem], check=True)
            cls.programs[key] = stem
        return cls.programs[key]


def compile_library(compiler, source, output, *options):
    return subprocess.run([compiler, "-shared", "-fPIC", "-O2", "-fexceptions", "-Wall",
                           "-Wextra", *options, source, "-o", output, "-lgcc_s"],
                          check=True, capture_output=True, text=True)


def tearDownModule():
    if Built.folder:
        shutil.rmtree(Built.folder, ignore_errors=True)


def fresh_log(name):
    path = os.path.join(Built.folder, f"{name}.log")
    if os.path.exists(path):
        os.unlink(path)
    return path


def log_environment(log, **more):
    return {"MEMORY_ALLOCATION_LOG": log, "LD_PRELOAD": Built.library, "LC_ALL": "C.UTF-8",
            **more}


def logged_run(program, log, arguments=(), **more):
    """The program run under the log; what it said on standard error, by line."""
    run = subprocess.run([program, *arguments], env=log_environment(log, **more),
                         capture_output=True, text=True, check=False)
    if run.returncode != 0:
        raise AssertionError(f"{program} exited with {run.returncode}: {run.stderr}")
    return run.stderr.splitlines()


def said(lines):
    """{label: pointer} from lines `label 0x...` (a null pointer: 0)."""
    pointers = {}
    for line in lines:
        label, pointer = line.split()[0], line.split()[-1]
        pointers[label] = 0 if pointer == "(nil)" else int(pointer, 16)
    return pointers


def stopped(program, log):
    """The program started under the log and stopped where it stops itself."""
    started = subprocess.Popen([program], env=log_environment(log))
    _, status = os.waitpid(started.pid, os.WUNTRACED)
    if not os.WIFSTOPPED(status):
        raise AssertionError(f"{program} did not stop itself (status {status})")
    return started


def resumed(started):
    os.kill(started.pid, signal.SIGCONT)
    return started.wait()


class Heap(unittest.TestCase):
    def setUp(self):
        Built.ready()

    def test_every_block_from_main_on_is_where_the_allocator_alone_puts_it(self):
        # The same program under the witness alone: the log must not move a block by a byte.
        for compiler in COMPILERS:
            with self.subTest(compiler=compiler):
                program = Built.program("heap", HEAP, compiler)
                log = fresh_log("heap")
                # setarch runs the program through env, so that only the program loads the
                # log's library: the first process that does owns the log.
                subprocess.run(["setarch", "-R", "/usr/bin/env", "-i",
                                *(f"{key}={value}" for key, value in log_environment(log).items()),
                                program], check=True)
                made = [(block["address"], block["size"], block["released_seq"] is not None)
                        for block in allocations.blocks(allocations.Log(log).calls())
                        if block["seq"] is not None]
                witnessed, _ = check_blocks.allocator_log(program, Built.witness)
                witnessed = [tuple(block) for block in witnessed]
                self.assertGreater(len(witnessed), 100)
                self.assertGreaterEqual(len(made), len(witnessed))
                self.assertEqual(made[len(made) - len(witnessed):], witnessed)

    def test_the_library_compiles_without_a_warning(self):
        for compiler in ("gcc", "clang-19"):
            with self.subTest(compiler=compiler):
                built = compile_library(compiler, LIBRARY_SOURCE,
                                        os.path.join(Built.folder, f"warnings-{compiler}.so"),
                                        "-Werror")
                self.assertEqual(built.stderr, "")


class Kinds(unittest.TestCase):
    def setUp(self):
        Built.ready()

    def test_each_call_is_one_record_under_the_name_it_was_called_by(self):
        for compiler in COMPILERS:
            with self.subTest(compiler=compiler):
                log = fresh_log("kinds")
                pointers = said(logged_run(Built.program("kinds", KINDS, compiler), log))
                calls = allocations.Log(log).calls()
                shared = pointers["make_shared"]
                first = next(index for index, call in enumerate(calls)
                             if call.kind == "operator new"
                             and call.address <= shared < call.address + call.size)
                # A nested call (malloc inside operator new) would be a record of its own here.
                self.assertEqual(len(calls) - first, len(KINDS_LOGGED),
                                 [call.kind for call in calls[first:]])
                for call, (kinds, size, old, label) in zip(calls[first:], KINDS_LOGGED):
                    self.assertIn(call.kind, kinds, call)
                    if size is not None:
                        self.assertEqual(call.size, size, call)
                    self.assertEqual(call.old, pointers[old] if isinstance(old, str) else old,
                                     call)
                    if label != "make_shared":
                        self.assertEqual(call.address, pointers[label], call)
                    self.assertGreater(len(call.frames), 2, call)
                self.assertEqual(pointers["posix_memalign"] % 256, 0)
                self.assertEqual(pointers["realloc_to_0"], 0)

    def test_blocks_follow_each_realloc(self):
        log = fresh_log("kinds")
        pointers = said(logged_run(Built.program("kinds", KINDS), log))
        calls = allocations.Log(log).calls()
        start = len(calls) - len(KINDS_LOGGED)
        made = {block["seq"] - start: block for block in allocations.blocks(calls)
                if block["seq"] is not None and block["seq"] >= start}

        def block(label):
            return made[next(index for index, (kinds, *_, named) in enumerate(KINDS_LOGGED)
                             if named == label and not kinds & allocations.RELEASES)]

        chain = [block(label) for label in ("malloc", "grown", "shrunk")]
        self.assertEqual([(found["allocator"], found["address"], found["size"])
                          for found in chain],
                         [("malloc", pointers["malloc"], 16), ("realloc", pointers["grown"], 4000),
                          ("realloc", pointers["shrunk"], 8)])
        # Each realloc gives back the block before it; realloc(p, 0) the last, making none.
        self.assertEqual([found["released_seq"] for found in chain],
                         [chain[1]["seq"], chain[2]["seq"], chain[2]["seq"] + 1])
        self.assertEqual(calls[chain[2]["seq"] + 1].address, 0)
        self.assertNotIn(0, [found["address"] for found in made.values()])
        for label, allocator in (("new[]", "operator new[]"), ("aligned_new", "aligned new"),
                                 ("calloc", "calloc"), ("posix_memalign", "posix_memalign")):
            found = block(label)
            self.assertEqual((found["allocator"], found["address"]), (allocator, pointers[label]))
            self.assertIsNotNone(found["released_seq"], found)
            self.assertTrue(found["released_frames"], found)


    def test_a_thread_that_operator_new_threw_through_is_still_logged(self):
        log = fresh_log("throws")
        pointers = said(logged_run(Built.program("throws", THROWS), log))
        calls = allocations.Log(log).calls()
        self.assertIn("caught", pointers)
        self.assertEqual([(call.kind, call.address, call.size) for call in calls[-2:]],
                         [("malloc", pointers["after"], 777), ("free", pointers["after"], 0)])
        # The exception was allocated inside operator new[], a call of the C++ library's own
        # that is not logged, and released by the catch, a call that is: a release of an
        # address no logged call made, which blocks() keeps.
        released = calls[-3]
        self.assertEqual(released.kind, "free")
        self.assertIn({"seq": None, "released_seq": released.seq, "address": released.address,
                       "size": None, "allocator": None, "thread": None, "frames": (),
                       "released_frames": released.frames}, allocations.blocks(calls))


class Processes(unittest.TestCase):
    def setUp(self):
        Built.ready()

    def test_a_second_thread_s_calls_carry_its_own_id(self):
        log = fresh_log("threads")
        lines = logged_run(Built.program("threads", THREADS), log)
        threads = {line.split()[0]: (int(line.split()[1]), int(line.split()[2], 16))
                   for line in lines}
        opened = allocations.Log(log)
        calls = opened.calls()
        self.assertNotEqual(threads["other"][0], threads["main"][0])
        self.assertEqual(threads["main"][0], opened.owner)
        for who, size in (("other", 1234), ("main", 4321)):
            thread, address = threads[who]
            made = [call for call in calls if call.address == address and call.size == size]
            released = [call for call in calls if call.address == address
                        and call.kind == "operator delete[]" and call.seq > made[-1].seq]
            self.assertEqual([call.thread for call in made + released[:1]], [thread, thread])

    def test_a_forked_child_and_a_program_it_spawns_log_nothing(self):
        log = fresh_log("children")
        program = Built.program("children", CHILDREN)
        lines = logged_run(program, log)
        processes = {line.split()[0]: int(line.split()[1]) for line in lines}
        self.assertEqual(set(processes), {"forked", "spawned", "parent"})
        opened = allocations.Log(log)
        calls = opened.calls()
        self.assertEqual(opened.owner, processes["parent"])
        self.assertEqual({call.thread for call in calls}, {processes["parent"]})
        sizes = [call.size for call in calls]
        self.assertIn(4444, sizes)
        self.assertNotIn(3333, sizes)
        self.assertNotIn(5555, sizes)
        # A second run finds the log there, and leaves it as it was.
        claimed = opened.claimed
        self.assertIn("parent", said(logged_run(program, log)))
        self.assertEqual(allocations.Log(log).claimed, claimed)

    def test_a_full_log_counts_what_it_could_not_take(self):
        program = Built.program("many", MANY)
        whole, full = fresh_log("many-whole"), fresh_log("many-full")
        logged_run(program, whole)
        logged_run(program, full, MEMORY_ALLOCATION_LOG_RECORDS="8")
        everything, kept = allocations.Log(whole), allocations.Log(full)
        self.assertGreater(everything.claimed, 40)
        self.assertEqual(everything.dropped, 0)
        self.assertEqual((kept.capacity, kept.completed()), (8, 8))
        self.assertEqual(kept.claimed, everything.claimed)
        self.assertEqual(kept.dropped, everything.claimed - 8)
        self.assertEqual([(call.kind, call.size) for call in kept.calls()],
                         [(call.kind, call.size) for call in everything.calls()[:8]])

    def test_a_stopped_program_s_log_holds_exactly_the_calls_that_took_effect(self):
        log = fresh_log("stops")
        started = stopped(Built.program("stops", STOPS), log)
        try:
            opened = allocations.Log(log)
            count = opened.completed()
            calls = opened.calls(end=count)
            self.assertEqual(count, opened.claimed)
            self.assertEqual([(call.kind, call.size) for call in calls[-5:]],
                             [("malloc", 1001 + index) for index in range(5)])
            alive = [block for block in allocations.blocks(calls)
                     if block["seq"] is not None and block["seq"] >= count - 5]
            self.assertEqual([block["released_seq"] for block in alive], [None] * 5)
        finally:
            self.assertEqual(resumed(started), 0)
        self.assertEqual(opened.completed(count), count + 5)
        self.assertEqual(opened.completed(), count + 5)
        self.assertEqual([(call.kind, call.address) for call in opened.calls()[count:]],
                         [("free", block["address"]) for block in alive])


class Reader(unittest.TestCase):
    """A log cut, overwritten or never made: one sentence that names the file."""

    @classmethod
    def setUpClass(cls):
        Built.ready()
        cls.log = fresh_log("reader")
        logged_run(Built.program("many", MANY), cls.log, MEMORY_ALLOCATION_LOG_RECORDS="8")
        with open(cls.log, "rb") as kept:
            cls.bytes = kept.read()

    def written(self, name, content):
        path = os.path.join(Built.folder, name)
        with open(path, "wb") as out:
            out.write(content)
        return path

    def patched(self, offset, value):
        return self.bytes[:offset] + value + self.bytes[offset + len(value):]

    def test_a_broken_log_is_refused_in_one_sentence(self):
        record = 64 + 5 * 304
        cases = [
            ("missing", None, "no allocation log there"),
            ("empty", b"", "cut short: 0 bytes"),
            ("header cut", self.bytes[:40], "cut short: 40 bytes"),
            ("records cut", self.bytes[:-100], "cut short"),
            ("magic", self.patched(0, b"MEMLOG9\0"), "not an allocation log"),
            ("version", self.patched(8, struct.pack("<I", 2)), "version 2"),
            ("record size", self.patched(16, struct.pack("<I", 300)), "cannot hold 32 frames"),
        ]
        for name, content, words in cases:
            with self.subTest(case=name):
                path = (os.path.join(Built.folder, "never-made.log") if content is None
                        else self.written(name.replace(" ", "-") + ".log", content))
                with self.assertRaises(ReportError) as raised:
                    allocations.Log(path)
                self.assertIn(path, str(raised.exception))
                self.assertIn(words, str(raised.exception))
        unknown = self.written("unknown-kind.log", self.patched(record + 8, struct.pack("<I", 99)))
        with self.assertRaisesRegex(ReportError, "record 5 .*kind 99"):
            allocations.Log(unknown).calls()

    def test_an_incomplete_record_ends_what_has_taken_effect(self):
        # Record 3 claimed and not yet finished: the calls after it are not counted as done.
        path = self.written("incomplete.log", self.patched(64 + 3 * 304, bytes(8)))
        opened = allocations.Log(path)
        self.assertEqual(opened.completed(), 3)
        self.assertEqual(opened.completed(2), 3)
        self.assertEqual([call.seq for call in opened.calls()], [0, 1, 2, 4, 5, 6, 7])
        self.assertEqual(allocations.Log(self.log).completed(), 8)


def call(seq, kind, address, size=0, old=0, thread=1):
    return Call(seq, kind, thread, address, size, old, (seq + 0x1000,))


class Pairing(unittest.TestCase):
    """blocks() on calls written out by hand, one case each of what the C library does."""

    def test_each_call_s_block_and_its_release(self):
        cases = [
            ("malloc then free", [call(0, "malloc", 0x10, 8), call(1, "free", 0x10)],
             [(0, 1, 0x10, 8, "malloc")]),
            ("free(NULL) is nothing", [call(0, "free", 0)], []),
            ("a failed malloc makes nothing", [call(0, "malloc", 0, 1 << 50)], []),
            ("realloc(NULL, n) is malloc",
             [call(0, "realloc", 0x10, 8, 0)], [(0, None, 0x10, 8, "realloc")]),
            ("realloc moves",
             [call(0, "malloc", 0x10, 8), call(1, "realloc", 0x40, 64, 0x10)],
             [(0, 1, 0x10, 8, "malloc"), (1, None, 0x40, 64, "realloc")]),
            ("realloc in place",
             [call(0, "malloc", 0x10, 8), call(1, "realloc", 0x10, 4, 0x10)],
             [(0, 1, 0x10, 8, "malloc"), (1, None, 0x10, 4, "realloc")]),
            ("realloc(p, 0) frees p",
             [call(0, "malloc", 0x10, 8), call(1, "realloc", 0, 0, 0x10)],
             [(0, 1, 0x10, 8, "malloc")]),
            ("a failed realloc keeps p",
             [call(0, "malloc", 0x10, 8), call(1, "reallocarray", 0, 1 << 62, 0x10)],
             [(0, None, 0x10, 8, "malloc")]),
            ("an address handed out again",
             [call(0, "operator new", 0x10, 8), call(1, "sized delete", 0x10, 8),
              call(2, "calloc", 0x10, 6), call(3, "free", 0x10)],
             [(0, 1, 0x10, 8, "operator new"), (2, 3, 0x10, 6, "calloc")]),
            ("a release nothing logged made",
             [call(0, "free", 0x20), call(1, "malloc", 0x30, 8)],
             [(None, 0, 0x20, None, None), (1, None, 0x30, 8, "malloc")]),
            # Thread 2 frees its block at 0x10 after thread 1's realloc moved it away but before
            # thread 1 logged the realloc; thread 2's new block there stays alive.
            ("realloc's old address reused before its record",
             [call(0, "malloc", 0x10, 8, thread=1), call(1, "malloc", 0x10, 8, thread=2),
              call(2, "realloc", 0x40, 64, 0x10, thread=1)],
             [(0, 2, 0x10, 8, "malloc"), (1, None, 0x10, 8, "malloc"),
              (2, None, 0x40, 64, "realloc")]),
        ]
        for name, calls, expected in cases:
            with self.subTest(case=name):
                made = allocations.blocks(calls)
                self.assertEqual([(block["seq"], block["released_seq"], block["address"],
                                   block["size"], block["allocator"]) for block in made],
                                 expected)
                for block in made:
                    released = block["released_seq"]
                    self.assertEqual(block["released_frames"],
                                     None if released is None else (released + 0x1000,))


class Places(unittest.TestCase):
    def setUp(self):
        Built.ready()

    def places_of_make_shared(self, compiler, *options):
        program = Built.program("shared", SHARED, compiler, *options)
        log = fresh_log("shared")
        started = stopped(program, log)
        try:
            with open(f"/proc/{started.pid}/maps", encoding="utf-8") as maps:
                mapped = allocations.mapped_objects(maps.read())
            opened = allocations.Log(log)
            calls = opened.calls(end=opened.completed())
        finally:
            resumed(started)
        made = [block for block in allocations.blocks(calls)
                if block["allocator"] == "operator new" and block["released_seq"] is None]
        return program, mapped, allocations.symbolise(made[-1]["frames"], mapped)

    def test_make_shared_s_block_is_named_by_the_line_that_asked_for_it(self):
        # A PIE from Clang, and GCC's executable linked at its fixed address.
        for compiler, options in (("clang++-19", ()), ("g++", ("-no-pie",))):
            with self.subTest(compiler=compiler):
                program, _, places = self.places_of_make_shared(compiler, *options)
                own = next(index for index, place in enumerate(places)
                           if place["function"] == "make_record()")
                self.assertEqual((places[own]["file"], places[own]["line"]),
                                 (f"{program}.cpp", MAKE_SHARED_LINE))
                self.assertEqual(places[own]["linkage"], "_Z11make_recordv")
                # The library's frames above it, inlined into it, then main that called it.
                library = places[:own]
                self.assertTrue(library)
                self.assertTrue(all(place["inlined"] and "/c++/" in place["file"]
                                    for place in library), library)
                self.assertEqual(places[own + 1]["function"], "main")
                self.assertEqual({place["object"] for place in places[:own + 2]}, {program})
                start = next(place for place in places
                             if place["function"] == "__libc_start_call_main")
                self.assertEqual(os.path.basename(start["object"]), "libc.so.6")

    def test_each_name_is_the_symbolisers_own(self):
        # The symboliser asked again, demangling itself, each address turned into the object's
        # own by hand: Clang's PIE and the C library are linked to start at 0.
        _, mapped, places = self.places_of_make_shared("clang++-19")
        asked = []
        for address in dict.fromkeys(place["address"] for place in places):
            low, _, offset, path = next(entry for entry in mapped
                                        if entry[0] <= address - 1 < entry[1])
            asked.append(f'"{path}" {address - 1 - low + offset:#x}\n')
        answered = subprocess.run(["llvm-symbolizer-19", "--inlining", "--output-style=JSON"],
                                  input="".join(asked), capture_output=True, text=True,
                                  check=True)
        names = [frame["FunctionName"] for line in answered.stdout.splitlines()
                 for frame in json.loads(line)["Symbol"]]
        self.assertEqual([place["function"] for place in places], names)

    def test_an_address_in_no_object_is_a_place_without_one(self):
        mapped = [(0x400000, 0x401000, 0, "/nowhere/program")]
        self.assertEqual(allocations.symbolise([0x10, 0x10], mapped), [
            {"address": 0x10, "linkage": None, "function": None, "file": None, "line": None,
             "inlined": False, "object": None}] * 2)

    def test_maps_keep_only_files(self):
        text = ("555555554000-555555555000 r--p 00000000 08:01 42 /bin/program with space\n"
                "7ffff7fc1000-7ffff7fc5000 r--p 00000000 00:00 0 [vvar]\n"
                "7ffff7fc5000-7ffff7fc7000 r-xp 00000000 00:00 0\n")
        self.assertEqual(allocations.mapped_objects(text),
                         [(0x555555554000, 0x555555555000, 0, "/bin/program with space")])


if __name__ == "__main__":
    unittest.main()
