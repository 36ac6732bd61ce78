"""The run as the recorder records it, joined and with its events: the demonstration (ESCAPE_DEMO,
the report build's receiver_escape) and a small program with one owner of each kind, compiled
here, checked against the allocator's own log (every block's address and size) and against
what the language and the library fix.

    ESCAPE_DEMO=build/report/escape/receiver_escape PYTHONPATH=report \\
        /usr/bin/python3 -m unittest tests/report/test_run.py"""

import os
import shutil
import subprocess
import tempfile
import unittest

import check_blocks
import check_model
from memory import derive, join, run
from memory.errors import ReportError
from memory.read import dwarf, sources

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.dirname(os.path.dirname(HERE))
FIXTURE = os.path.join(HERE, "run_fixture", "owners.cpp")
GDB = os.environ.get("ESCAPE_GDB") or "gdb"
DEMO = os.environ.get("ESCAPE_DEMO")
COMPILER = shutil.which("clang++-19")


def allocator_log(executable, shim):
    """The allocator's own log of one run from main on, as check_blocks.py reads it: what it
    handed out, (address, size) in order, and the addresses it took back."""
    blocks, _ = check_blocks.allocator_log(executable, shim)
    return ([(address, size) for address, size, _ in blocks],
            [address for address, _, released in blocks if released])


def counts(events, block_id):
    return [event["count"] for event in events
            if event["kind"].startswith("owner-") and event["block"] == block_id]


def local_named(frame, name):
    return next(local for local in frame["locals"] if local["name"] == name)


def child(value, name):
    return next(c["value"] for c in value["children"] if c["name"] == name)


class Runs:
    """Each program recorded once for all the tests: a run costs seconds."""

    folder = shim = log = fixture = owners = demo = inlined = inlined_owners = None

    @classmethod
    def ready(cls):
        if cls.folder is not None:
            return cls
        cls.folder = tempfile.mkdtemp(prefix="test-run-")
        cls.shim = os.path.join(cls.folder, "allocator_log.so")
        cls.log = os.path.join(cls.folder, "allocation_log.so")
        subprocess.run(["gcc", "-shared", "-fPIC", "-o", cls.shim,
                        os.path.join(HERE, "allocator_log", "allocator_log.c")], check=True)
        subprocess.run(["gcc", "-shared", "-fPIC", "-O2", "-fexceptions", "-o", cls.log,
                        os.path.join(PROJECT, "report", "allocation_log", "allocation_log.c"),
                        "-lgcc_s", "-ldl"], check=True)
        if COMPILER:
            cls.fixture = os.path.join(cls.folder, "owners")
            subprocess.run([COMPILER, "-std=c++20", "-g", "-O1", "-fno-inline", FIXTURE,
                            "-o", cls.fixture], check=True)
            # With inlining on, the allocators return into code that others were inlined into.
            cls.inlined = os.path.join(cls.folder, "owners-inlined")
            subprocess.run([COMPILER, "-std=c++20", "-g", "-O2", FIXTURE, "-o", cls.inlined],
                           check=True)
            folder = os.path.dirname(FIXTURE)
            cls.inlined_owners = cls.model_of(cls.inlined, folder, ["."])
            # The caller's locale says nothing of UTF-8; the run's text must still be whole.
            kept = os.environ.get("LC_ALL")
            os.environ["LC_ALL"] = "C"
            try:
                cls.owners = cls.model_of(cls.fixture, folder, ["."])
            finally:
                if kept is None:
                    del os.environ["LC_ALL"]
                else:
                    os.environ["LC_ALL"] = kept
        if DEMO:
            cls.demo = cls.model_of(DEMO, PROJECT, ["escape"], stop_at=["write"])
        return cls

    @classmethod
    def model_of(cls, executable, project, source_dirs, step_limit=2000, stop_at=()):
        """The run as the model keeps it: recorded, joined with the program's functions (named
        by the debug information), its events derived."""
        functions = [{"linkage": linkage, "name": function["name"]}
                     for linkage, function in dwarf.read(executable, project,
                                                         source_dirs).items()
                     if function["own"]]
        recorded = run.record(executable, project, source_dirs,
                              [function["linkage"] for function in functions], cls.log,
                              gdb=GDB, step_limit=step_limit, stop_at=stop_at)
        return derive.derive(join.run_of(recorded, functions,
                                         sources.Sources(project, source_dirs), step_limit, 60))


def tearDownModule():
    if Runs.folder:
        shutil.rmtree(Runs.folder, ignore_errors=True)


@unittest.skipUnless(shutil.which(GDB), "needs gdb")
class Recorded(unittest.TestCase):
    def setUp(self):
        self.runs = Runs.ready()

    def programs(self):
        chosen = []
        if DEMO:
            chosen.append((DEMO, self.runs.demo))
        if self.runs.fixture:
            chosen.append((self.runs.fixture, self.runs.owners))
            chosen.append((self.runs.inlined, self.runs.inlined_owners))
        if not chosen:
            self.skipTest("needs ESCAPE_DEMO or clang++-19")
        return chosen

    def test_every_block_is_one_the_allocator_logged(self):
        for executable, recorded in self.programs():
            with self.subTest(program=os.path.basename(executable)):
                handed, taken = allocator_log(executable, self.runs.shim)
                made = [(block["address"], block["size"]) for block in recorded["blocks"]
                        if not block["before_main"]]
                self.assertTrue(made)
                # From main on, the log and the run name the same blocks, in the same order.
                self.assertEqual(handed, made)
                for block in recorded["blocks"]:
                    if not block["before_main"]:
                        self.assertIsNotNone(block["released_at_step"], block)
                        self.assertIn(block["address"], taken)

    def test_every_step_shows_what_memory_held_then(self):
        for executable, recorded in self.programs():
            with self.subTest(program=os.path.basename(executable)):
                self.assertEqual(check_model.faults_of({"run": recorded}), [])

    def test_no_step_before_main_and_none_outside_the_program_s_sources(self):
        for _, recorded in self.programs():
            steps = recorded["steps"]
            self.assertEqual(steps[0]["function"], "main")
            self.assertFalse(recorded["truncated"])
            self.assertEqual(recorded["ended"]["how"], "exited")
            self.assertEqual(recorded["exit_status"], 0)
            for step in steps:
                innermost = next(frame for frame in step["frames"] if frame["own"])
                self.assertEqual(step["file"], innermost["file"])
                for frame in step["frames"]:
                    self.assertLess(frame["sp"], frame["cfa"], frame)


@unittest.skipUnless(shutil.which(GDB) and DEMO, "needs gdb and ESCAPE_DEMO")
class Demonstration(unittest.TestCase):
    def setUp(self):
        self.demo = Runs.ready().demo
        self.manager, self.person = [block for block in self.demo["blocks"] if block["own"]]

    def test_the_two_records_and_their_owners(self):
        self.assertEqual(self.manager["contents"]["summary"],
                         "control block + Manager, one block (std::make_shared)")
        self.assertEqual(self.person["contents"]["summary"],
                         "control block + Person7, one block (std::make_shared)")
        for block, line in ((self.manager, 6), (self.person, 7)):
            self.assertEqual((block["made_by"]["function"], block["made_by"]["line"]),
                             ("createManager", line))
        # The person: its own local, moved into the manager's field, then GetPerson's copy in
        # main; at main's end main's copy goes, then the manager and with it the field.
        self.assertEqual(counts(self.demo["events"], self.person["id"]), [1, 1, 1, 2, 1, 0])
        # m is built in main's manager (the result built in its caller's slot): one holder.
        self.assertEqual(counts(self.demo["events"], self.manager["id"]), [1, 0])
        released = [event for event in self.demo["events"] if event["kind"] == "released"]
        self.assertEqual([event["block"] for event in released],
                         [self.person["id"], self.manager["id"]])
        self.assertEqual([event["cause"]["kind"] for event in released],
                         ["holder released", "scope end"])

    def test_why_the_person_is_on_the_heap(self):
        why = self.person["why"]
        self.assertEqual((why["because"], why["function"], why["line"]),
                         ("escaped", "createManager", 7))
        field, = why["held_by"]
        self.assertEqual((field["block"], field["offset"]), (self.manager["id"], 24))
        self.assertEqual(field["held_by"][0]["local"], "manager")
        self.assertEqual([(link["local"], link["after"]) for link in why["then"]],
                         [("person", "Manager::GetPerson")])

    def test_the_name_stays_inside_the_person(self):
        # "Manager Person" is 14 characters: the string keeps them in its own buffer, so no
        # third block, and its characters' pointer holds nothing on the heap.
        record = next(part["value"] for part in self.person["contents"]["parts"]
                      if part["label"] == "")
        name = child(record, "Name")
        self.assertEqual(name["text"], "Manager Person")
        self.assertEqual(name["holds"], [])
        self.assertIn("Manager Person", self.demo["stdout"])

    def test_the_copy_shows_a_value_only_once_made(self):
        seen = 0
        for step in self.demo["steps"]:
            main = next(frame for frame in step["frames"] if frame["function"] == "main")
            copy = local_named(main, "copy")
            if copy["state"] in ("not yet made", "gone"):
                self.assertIsNone(copy["value"], step["index"])
                continue
            if copy["state"] != "made":
                continue
            self.assertEqual(child(copy["value"], "Name")["text"], "Manager Person")
            pointer = next(field for field in child(copy["value"], "Name")["raw"]
                           if field["name"].endswith("_M_p"))
            # Its characters lie in its own buffer, 16 bytes into it, in main's frame.
            self.assertEqual(int(pointer["text"], 16), copy["address"] + 16)
            seen += 1
        self.assertGreater(seen, 3)

    def test_create_manager_s_frame_is_used_next_by_get_person(self):
        gone = [event for event in self.demo["events"]
                if event["kind"] == "returned" and event["function"] == "createManager"]
        self.assertEqual(len(gone), 1)
        self.assertEqual(gone[0]["reused_by"]["function"], "Manager::GetPerson")
        low, high = gone[0]["range"]
        self.assertLess(low, high)

    def test_a_stop_on_entering_write(self):
        stops = [step for step in self.demo["steps"] if step["kind"] == "stop"]
        self.assertEqual(len(stops), 1)
        self.assertEqual(stops[0]["function"], "main")
        self.assertFalse(stops[0]["frames"][0]["own"])


@unittest.skipUnless(shutil.which(GDB) and COMPILER, "needs gdb and clang++-19")
class EachKindOfOwner(unittest.TestCase):
    def setUp(self):
        self.owners = Runs.ready().owners

    def made_at(self, line):
        return [block for block in self.owners["blocks"] if block["own"]
                and block["made_by"]["line"] == line]

    def record_of(self, block):
        return block["contents"]["parts"][0]["value"]

    def test_a_list_of_unique_pointers_ending_in_null(self):
        last, first = self.made_at(18)
        self.assertEqual(last["contents"]["type"], "Node")
        self.assertEqual(child(self.record_of(last), "next")["text"], "null")
        link, = child(self.record_of(first), "next")["holds"]
        self.assertEqual((link["kind"], link["to"]["block"], link["to"]["offset"]),
                         ("unique", last["id"], 0))
        held, = last["why"]["held_by"]
        self.assertEqual(held["block"], first["id"])
        self.assertEqual(held["held_by"][0]["local"], "list")

    def test_an_empty_shared_pointer_points_nowhere(self):
        mains = [next(frame for frame in step["frames"] if frame["function"] == "main")
                 for step in self.owners["steps"]]
        nobody = [local_named(main, "nobody") for main in mains
                  if local_named(main, "nobody")["state"] == "made"][-1]
        self.assertEqual((nobody["value"]["text"], nobody["value"]["holds"]), ("null", []))

    def test_a_lambda_kept_by_a_function_holds_its_own_copy_of_the_text(self):
        closure, = [block for block in self.owners["blocks"]
                    if (block["contents"] or {}).get("as") == "closure"]
        self.assertTrue(closure["contents"]["summary"].startswith("the callable of"))
        title = child(self.record_of(closure), "title")
        self.assertEqual(title["text"], "经理经理经理经理")
        characters = self.owners["blocks"][title["holds"][0]["to"]["block"] - 1]
        self.assertEqual(characters["contents"]["summary"], "characters of a std::string")
        self.assertEqual(characters["size"], 25)
        # The library calls the lambda back: its steps are the run's too.
        self.assertIn("lambda at owners.cpp:26", {step["function"] for step in self.owners["steps"]})

    def test_a_growing_vector_moves_to_a_new_block_each_time(self):
        grown = self.made_at(29)
        self.assertEqual([block["size"] for block in grown], [4, 8, 16])
        self.assertEqual(grown[-1]["contents"]["summary"], "elements of a std::vector<int>")
        self.assertEqual(grown[-1]["why"]["because"], "container")
        for old, new in zip(grown, grown[1:]):
            self.assertEqual(old["released_at_step"], new["made_at_step"])

    def test_a_run_that_prints_nothing_still_has_a_timeline(self):
        self.assertEqual(self.owners["stdout"], "")
        kinds = {event["kind"] for event in self.owners["events"]}
        self.assertLessEqual({"made", "returned", "owner-gained", "owner-lost", "released",
                              "ended"}, kinds)

    def test_the_run_stops_at_its_step_limit_and_says_so(self):
        cut = Runs.model_of(Runs.ready().fixture, os.path.dirname(FIXTURE), ["."],
                            step_limit=5)
        self.assertTrue(cut["truncated"])
        self.assertEqual(len(cut["steps"]), 5)
        self.assertEqual((cut["ended"]["how"], cut["exit_status"]), ("step limit", None))


class Failures(unittest.TestCase):
    def test_each_failure_is_one_sentence(self):
        program = DEMO or shutil.which("true")
        log = Runs.ready().log
        cases = [("/no/such/program", GDB, log, [], "/no/such/program: no such program to run"),
                 (program, GDB, "/no/such/log.so", [],
                  "/no/such/log.so: the allocation log's library is not built"),
                 (program, "/no/such/gdb", log, [], "/no/such/gdb: cannot start the debugger")]
        if DEMO and shutil.which(GDB):
            cases.append((DEMO, GDB, log, ["no_such_function"],
                          f"{DEMO}: no_such_function: no function of that name"))
        for executable, debugger, library, stop_at, says in cases:
            with self.subTest(says=says):
                with self.assertRaises(ReportError) as raised:
                    run.record(executable, PROJECT, ["escape"], ["main"], library,
                               gdb=debugger, step_limit=10, stop_at=stop_at)
                self.assertTrue(str(raised.exception).startswith(says), raised.exception)
                self.assertNotIn("\n", str(raised.exception))

    @unittest.skipUnless(shutil.which(GDB) and DEMO, "needs gdb and ESCAPE_DEMO")
    def test_without_libstdcxx_s_printers_the_run_says_so(self):
        with self.assertRaises(ReportError) as raised:
            run.record(DEMO, PROJECT, ["escape"], ["main"], Runs.ready().log, gdb=GDB,
                       step_limit=50,
                       gdb_options=["-iex", "set auto-load python-scripts off"])
        # Stopping in main alone, the run reads main's manager first, once made.
        self.assertEqual(str(raised.exception),
                         f"{DEMO}: manager: libstdc++'s gdb printers are not loaded, so its "
                         f"std::shared_ptr<Manager> cannot be shown as a debugger shows it")

    @unittest.skipUnless(shutil.which(GDB), "needs gdb")
    def test_a_program_without_main_s_debug_information(self):
        with self.assertRaises(ReportError) as raised:
            run.record(shutil.which("true"), PROJECT, ["escape"], ["main"], Runs.ready().log,
                       gdb=GDB, step_limit=10)
        self.assertNotIn("\n", str(raised.exception))


if __name__ == "__main__":
    unittest.main()
