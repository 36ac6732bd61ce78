"""The run as gdb records it, checked against the allocator's own log (every block's address and
size), and the events derived from it: the demonstration (ESCAPE_DEMO, the report build's
receiver_escape) and a small program with one owner of each kind, compiled here.

    ESCAPE_DEMO=build/report/escape/receiver_escape PYTHONPATH=report \
        /usr/bin/python3 -m unittest tests/report/test_run.py"""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

import check_blocks
from memory import events, run
from memory.errors import ReportError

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


def counts(run_events, block_id):
    return [event["count"] for event in run_events
            if event["block"] == block_id and event["kind"].startswith("owner-")]


def local_named(frame, name):
    return next(local for local in frame["locals"] if local["name"] == name)


def blocks_made_at(recorded, line):
    return [block for block in recorded["blocks"] if block["made_by"]["line"] == line]


class Runs:
    """Each program recorded once for all the tests: a run costs seconds."""

    folder = shim = fixture = owners = demo = inlined = inlined_owners = None

    @classmethod
    def ready(cls):
        if cls.folder is not None:
            return cls
        cls.folder = tempfile.mkdtemp(prefix="test-run-")
        cls.shim = os.path.join(cls.folder, "allocator_log.so")
        subprocess.run(["gcc", "-shared", "-fPIC", "-o", cls.shim,
                        os.path.join(HERE, "allocator_log", "allocator_log.c")], check=True)
        if COMPILER:
            cls.fixture = os.path.join(cls.folder, "owners")
            subprocess.run([COMPILER, "-std=c++20", "-g", "-O1", "-fno-inline", FIXTURE,
                            "-o", cls.fixture], check=True)
            # With inlining on, the allocators return into code that others were inlined into.
            cls.inlined = os.path.join(cls.folder, "owners-inlined")
            subprocess.run([COMPILER, "-std=c++20", "-g", "-O2", FIXTURE, "-o", cls.inlined],
                           check=True)
            cls.inlined_owners = run.record(cls.inlined, os.path.dirname(FIXTURE), ["."],
                                            gdb=GDB, step_limit=2000, stop_at=[])
            # The caller's locale says nothing of UTF-8; the run's text must still be whole.
            kept = os.environ.get("LC_ALL")
            os.environ["LC_ALL"] = "C"
            try:
                cls.owners = events.derive(cls.record_fixture(2000))
            finally:
                if kept is None:
                    del os.environ["LC_ALL"]
                else:
                    os.environ["LC_ALL"] = kept
        if DEMO:
            cls.demo = events.derive(run.record(DEMO, PROJECT, ["escape"], gdb=GDB,
                                                step_limit=2000, stop_at=["write"]))
        return cls

    @classmethod
    def record_fixture(cls, step_limit):
        return run.record(cls.fixture, os.path.dirname(FIXTURE), ["."], gdb=GDB,
                          step_limit=step_limit, stop_at=[])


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
                made = [(block["address"], block["size"]) for block in recorded["blocks"]]
                self.assertTrue(made)
                first = handed.index(made[0])
                # From the run's first block on, the log and the run name the same blocks.
                self.assertEqual(handed[first:first + len(made)], made)
                for block in recorded["blocks"]:
                    self.assertIsNotNone(block["released_at_step"], block)
                    self.assertIn(block["address"], taken)

    def test_no_step_before_main_and_none_outside_the_program_s_sources(self):
        for _, recorded in self.programs():
            steps = recorded["steps"]
            self.assertEqual(steps[0]["function"], "main")
            self.assertFalse(recorded["truncated"])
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

    def test_the_two_records_and_their_owners(self):
        manager, person = self.demo["blocks"]
        self.assertEqual(manager["contents"]["summary"],
                         "control block + Manager, one block (std::make_shared)")
        self.assertEqual(person["contents"]["summary"],
                         "control block + Person7, one block (std::make_shared)")
        for block, line in ((manager, 6), (person, 7)):
            self.assertTrue(block["own"])
            self.assertEqual((block["made_by"]["function"], block["made_by"]["line"]),
                             ("createManager", line))
        # The person: its own local, then the manager's field, then GetPerson's copy in main;
        # at main's end main's copy goes, then the manager and with it the field.
        self.assertEqual(counts(self.demo["events"], person["id"]), [1, 2, 1, 2, 1, 0])
        self.assertEqual(counts(self.demo["events"], manager["id"]), [1, 0])
        released = [event["block"] for event in self.demo["events"] if event["kind"] == "released"]
        self.assertEqual(released, [person["id"], manager["id"]])
        self.assertEqual(person["why"], [
            "made in createManager at line 7", "held by the Manager's Person7 field",
            "the Manager held by main's manager",
            "Manager::GetPerson's result copied into main's person"])

    def test_the_name_stays_inside_the_person(self):
        # "Manager Person" is 14 characters: the string keeps them in its own buffer, so no
        # third block, and its pointer points into the person's block.
        person = self.demo["blocks"][1]
        name = next(part for part in person["contents"]["parts"] if part["name"] == "Name._M_p")
        self.assertEqual(name["value"], '"Manager Person"')
        self.assertEqual(name["points_to"]["block"], person["id"])
        self.assertEqual(name["points_to"]["offset"], name["offset"] + 16)
        self.assertIn("Manager Person", self.demo["stdout"])

    def test_the_copy_s_name_points_into_main_s_own_frame(self):
        # In every step, however many frames lie above main, its pointer names main's frame.
        seen = 0
        for step in self.demo["steps"]:
            main = next(index for index, frame in enumerate(step["frames"])
                        if frame["function"] == "main")
            copy = local_named(step["frames"][main], "copy")
            if not copy["parts"]:
                continue
            name = next(part for part in copy["parts"] if part["name"] == "copy.Name._M_p")
            if name["points_to"] is None:
                continue  # not yet made: whatever the slot held before
            self.assertEqual(name["points_to"]["frame"], main, step["index"])
            self.assertEqual(step["frames"][main]["cfa"] + name["points_to"]["offset"],
                             copy["address"] + 16)
            seen += 1
        self.assertGreater(seen, 3)

    def test_create_manager_s_frame_is_used_next_by_get_person(self):
        gone = [event for event in self.demo["events"]
                if event["kind"] == "returned" and event["function"] == "createManager"]
        self.assertEqual(len(gone), 1)
        self.assertEqual(gone[0]["reused_by"], "Manager::GetPerson")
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

    def parts_of(self, block_id):
        return {part["name"]: part
                for part in self.owners["blocks"][block_id - 1]["contents"]["parts"]}

    def test_a_list_of_unique_pointers_ending_in_null(self):
        last, first = blocks_made_at(self.owners, 18)
        self.assertEqual(last["contents"]["summary"], "Node, the record of a std::unique_ptr")
        self.assertEqual(self.parts_of(last["id"])["next._M_t._M_head_impl"]["value"], "null")
        self.assertIsNone(self.parts_of(last["id"])["next._M_t._M_head_impl"]["points_to"])
        link = self.parts_of(first["id"])["next._M_t._M_head_impl"]["points_to"]
        self.assertEqual((link["block"], link["offset"]), (last["id"], 0))
        self.assertEqual(last["why"][1:], ["held by the Node's next field",
                                           "the Node held by main's list"])

    def test_an_empty_shared_pointer_points_nowhere(self):
        step = self.owners["steps"][-1]
        nobody = next(local for local in step["frames"][0]["locals"] if local["name"] == "nobody")
        self.assertEqual([(part["value"], part["points_to"]) for part in nobody["parts"]],
                         [("null", None), ("null", None)])

    def test_a_lambda_kept_by_a_function_holds_its_own_copy_of_the_text(self):
        closure, = [block for block in self.owners["blocks"]
                    if block["contents"]["summary"].startswith("the callable")]
        self.assertEqual(closure["contents"]["type"], "lambda in main")
        text = self.parts_of(closure["id"])["title._M_p"]
        self.assertEqual(text["value"], '"经理经理经理经理"')
        characters = self.owners["blocks"][text["points_to"]["block"] - 1]
        self.assertEqual(characters["contents"]["summary"], "characters of a std::string")
        self.assertEqual(characters["size"], 25)
        self.assertTrue(any(step["function"] == "main::$_0::operator()"
                            for step in self.owners["steps"]))

    def test_a_growing_vector_moves_to_a_new_block_each_time(self):
        grown = blocks_made_at(self.owners, 29)
        self.assertEqual([block["size"] for block in grown], [4, 8, 16])
        self.assertEqual(grown[-1]["contents"]["summary"], "3 of capacity 4 int")
        for old, new in zip(grown, grown[1:]):
            self.assertEqual(old["released_at_step"], new["made_at_step"])

    def test_a_run_that_prints_nothing_still_has_a_timeline(self):
        self.assertEqual(self.owners["stdout"], "")
        kinds = {event["kind"] for event in self.owners["events"]}
        self.assertEqual(kinds, {"made", "returned", "owner-gained", "owner-lost", "released"})
        self.assertTrue(all(event["text"].endswith(".") for event in self.owners["events"]))

    def test_the_run_stops_at_its_step_limit_and_says_so(self):
        cut = events.derive(Runs.ready().record_fixture(5))
        self.assertTrue(cut["truncated"])
        self.assertEqual(len(cut["steps"]), 5)
        self.assertIsNone(cut["exit_status"])


class Failures(unittest.TestCase):
    def test_each_failure_is_one_sentence(self):
        program = DEMO or shutil.which("true")
        cases = [("/no/such/program", GDB, [], "/no/such/program: no such program to run"),
                 (program, "/no/such/gdb", [], "/no/such/gdb: cannot start the debugger")]
        if DEMO and shutil.which(GDB):
            cases.append((DEMO, GDB, ["no_such_function"],
                          f"{DEMO}: no_such_function: no function of that name"))
        for executable, debugger, stop_at, says in cases:
            with self.subTest(says=says):
                with self.assertRaises(ReportError) as raised:
                    run.record(executable, PROJECT, ["escape"], gdb=debugger, step_limit=10,
                               stop_at=stop_at)
                self.assertTrue(str(raised.exception).startswith(says), raised.exception)
                self.assertNotIn("\n", str(raised.exception))

    @unittest.skipUnless(shutil.which(GDB) and DEMO, "needs gdb and ESCAPE_DEMO")
    def test_without_libstdcxx_s_printers_the_run_says_so(self):
        with tempfile.TemporaryDirectory() as folder:
            output = os.path.join(folder, "run.json")
            settings = {"project_dir": PROJECT, "source_dirs": ["escape"], "step_limit": 50,
                        "stop_at": [], "output": output}
            subprocess.run([GDB, "-nx", "-batch", "-iex", "set auto-load python-scripts off",
                            "-x", run.RECORDER, DEMO], stdin=subprocess.DEVNULL,
                           capture_output=True, check=False,
                           env=dict(os.environ, MEMORY_RECORDER=json.dumps(settings)))
            with open(output, encoding="utf-8") as written:
                said = json.load(written)
        # main's manager is not made before its line runs: createManager's m is read first.
        self.assertEqual(said, {"error": "m: libstdc++'s gdb printers are not loaded, so "
                                         "its std::shared_ptr<Manager> cannot be shown as a "
                                         "debugger shows it"})

    @unittest.skipUnless(shutil.which(GDB), "needs gdb")
    def test_a_program_without_main_s_debug_information(self):
        with self.assertRaises(ReportError) as raised:
            run.record(shutil.which("true"), PROJECT, ["escape"], gdb=GDB, step_limit=10,
                       stop_at=[])
        self.assertNotIn("\n", str(raised.exception))


if __name__ == "__main__":
    unittest.main()
