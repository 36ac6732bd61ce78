"""The README's claims (claims.py) on the shipped model, as the repo keeps it: every claim holds
there, and each change of the model below breaks exactly the claims it should, each in one
sentence that says what changed; a model that cannot be read breaks every claim in a sentence,
never a traceback."""

import copy
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import claims  # noqa: E402 - beside this file
from memory import model as model_io  # noqa: E402

SHIPPED = os.path.join(HERE, "..", "..", "report", "shipped", "receiver_escape.json")


def function(model, name):
    return next(f for f in model["functions"] if f["name"] == name)


def person_block(model):
    return next(b for b in model["run"]["blocks"]
                if b["own"] and (b.get("contents") or {}).get("type") == "Person7")


def grow_the_person(model):
    """A Person7 of 8 bytes more than its fields and than its block has room for."""
    block = person_block(model)
    record = next(p for p in block["contents"]["parts"] if p["value"]["type"] == "Person7")
    record["value"]["size"] += 8


def gcc_agrees(model):
    frame = function(model, "main")["frame"]
    frame["gcc_bytes"] = frame["clang_bytes"]


def wide_spill(model):
    slot = next(s for s in function(model, "createManager")["frame"]["slots"]
                if s["kind"] == "spill")
    slot["size"] = 16


def inlined_call(model):
    call = next(c for c in function(model, "main")["calls"] if c["callee"] == "createManager")
    call["decision"] = "inlined"


def block_of_main(model):
    """A block that main makes for a container's elements."""
    run = model["run"]
    made = copy.deepcopy(person_block(model))
    made.update(id=max(b["id"] for b in run["blocks"]) + 1, size=80,
                why={"because": "container", "type": "elements of a std::vector<Person7>"},
                contents={"as": "elements", "type": "std::vector<Person7>",
                          "summary": "elements of a std::vector<Person7>", "parts": []})
    made["made_by"] = dict(made["made_by"], function="main", line=18)
    made["stack"] = [made["made_by"]]
    run["blocks"].append(made)


def failed_exit(model):
    model["run"]["ended"]["status"] = 1


def renamed_in_the_copy(model):
    for step in model["run"]["steps"]:
        for frame in step["frames"]:
            for local in frame["locals"]:
                if frame["function"] == "main" and local["name"] == "copy" and local["value"]:
                    name = next(c for c in local["value"]["children"] if c["name"] == "Name")
                    name["value"]["text"] = "Someone Else"


def person_held_by_nothing(model):
    person_block(model)["why"]["held_by"] = []


def third_owner(model):
    """Every step after GetPerson returns with one more owner of the person: a local of main's
    own that holds it too."""
    run = model["run"]
    block = person_block(model)
    returned = next(e for e in run["events"] if e["kind"] == "returned"
                    and e["function"] == "Manager::GetPerson")
    for step in run["steps"][returned["step"] + 1:]:
        mains = [o for o in step["owners"] if o["block"] == block["id"]
                 and o["from"]["local"] == "person"]
        step["owners"] += [dict(o, **{"from": dict(o["from"], local="other")}) for o in mains]


CHANGES = (
    # what is changed, the change, {claim it breaks: a fragment of its sentence}
    ("the Person7 grows", grow_the_person, {
        "make_shared": "is not its 16 B control block and its 48 B Person7",
        "the Person7": "the Person7 (48 B) is more than its Name",
        "copy": "main's copy is a Person7 of 40 B, not a Person7 of 48 B"}),
    ("GCC gives main Clang's size", gcc_agrees, {
        "Clang and GCC": "GCC and Clang give main's frame the same size"}),
    ("a spill of two words", wide_spill, {
        "guard and saved": "createManager's spill slot of 16 B"}),
    ("a call inlined", inlined_call, {
        "inlining off": "main -> createManager (inlined)",
        "calls kept": "main's call of createManager is not kept as a call"}),
    ("main makes a block", block_of_main, {
        "no other block": "main makes a block too: block 4 (80 B, elements of a "
                          "std::vector<Person7>), made by main at line 18, on the heap because "
                          "a container keeps its elements there"}),
    ("the run exits 1", failed_exit, {
        "exit status": "the run does not exit with status 0: it ended exited, status 1"}),
    ("main's copy is another person", renamed_in_the_copy, {
        "the line": "does not end with main's copy printed field by field, "
                    "{Name:Someone Else Age:40}"}),
    ("nothing holds the person", person_held_by_nothing, {
        "the person's reason": "held by nothing, not by the manager's Person7 field"}),
    ("a third owner", third_owner, {
        "moment 3": "main's person is the person's third owner, not its second: the "
                    "Manager's Person7 and main's other hold it too"}),
)


class Claims(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.shipped = model_io.load(SHIPPED)

    def broken(self, model):
        return {claim.name: sentence for claim, sentence in claims.check(model) if sentence}

    def test_every_claim_holds_on_the_shipped_model(self):
        self.assertEqual(self.broken(self.shipped), {})

    def test_each_change_breaks_its_claims_and_no_other(self):
        for label, change, expected in CHANGES:
            with self.subTest(label):
                model = copy.deepcopy(self.shipped)
                change(model)
                broken = self.broken(model)
                self.assertEqual(sorted(broken), sorted(expected), broken)
                for name, fragment in expected.items():
                    self.assertIn(fragment, broken[name])
                    self.assertNotIn("\n", broken[name])

    def test_a_model_that_cannot_be_read_breaks_every_claim_in_a_sentence(self):
        cases = (
            ("no run", lambda m: m.update(run=None), "the model has no run"),
            ("no functions", lambda m: m.pop("functions"), "no field 'functions'"),
            ("no steps", lambda m: m["run"].pop("steps"), "no field 'steps'"),
            ("a block without its size", lambda m: person_block(m).pop("size"),
             "no field 'size'"),
        )
        for label, change, said in cases:
            with self.subTest(label):
                model = copy.deepcopy(self.shipped)
                change(model)
                results = claims.check(model)
                self.assertEqual(len(results), len(claims.CLAIMS))
                sentences = [sentence for _, sentence in results if sentence]
                self.assertTrue(sentences)
                self.assertTrue(any(said in sentence for sentence in sentences), sentences)


if __name__ == "__main__":
    unittest.main()
