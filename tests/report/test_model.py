"""The model as its file keeps it: each record once in the run's tables, read back as the same
model; a file of the earlier form (values of a block's parts and locals in place) still read;
a file whose numbers name no row, or that breaks its schema, refused in one sentence.

    PYTHONPATH=report /usr/bin/python3 -m unittest tests/report/test_model.py"""

import json
import os
import shutil
import tempfile
import unittest

from memory import model as model_io
from memory.errors import ReportError

HERE = os.path.dirname(os.path.abspath(__file__))
VIEWS = os.path.join(HERE, "fixtures", "views")
# Models kept in the earlier form, one of each kind of run.
EARLIER = ["receiver_escape.json", "kinds.json", "weak.json", "crash.json", "maps.json"]


def as_data(model):
    return json.loads(json.dumps(model, sort_keys=True))


class SavedForm(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="test-model-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def saved(self, model, name="model.json"):
        path = os.path.join(self.folder, name)
        model_io.save(model, path)
        with open(path, encoding="utf-8") as kept:
            return path, json.load(kept)

    def test_each_model_reads_back_as_it_was_saved(self):
        for name in EARLIER:
            with self.subTest(name):
                model = model_io.load(os.path.join(VIEWS, name))
                path, _ = self.saved(model)
                self.assertEqual(as_data(model_io.load(path)), as_data(model))

    def test_a_local_and_a_part_read_alike_at_many_steps_are_kept_once(self):
        model = model_io.load(os.path.join(VIEWS, "kinds.json"))
        _, kept = self.saved(model)
        run = kept["run"]
        numbers = [local for state in run["tables"]["frames"] for local in state["locals"]]
        parts = [part["value"] for step in run["steps"] for read in step["contents"].values()
                 for part in read["parts"]]
        self.assertTrue(numbers and all(isinstance(number, int) for number in numbers))
        self.assertTrue(parts and all(isinstance(number, int) for number in parts))
        locals_in_steps = sum(len(frame["locals"]) for step in model["run"]["steps"]
                              for frame in step["frames"])
        self.assertLess(len(run["tables"]["locals"]), locals_in_steps)
        rows = [json.dumps(row, sort_keys=True) for row in run["tables"]["locals"]]
        self.assertEqual(len(rows), len(set(rows)), "a local kept twice")

    def test_a_local_changed_at_one_step_is_a_row_of_its_own(self):
        model = model_io.load(os.path.join(VIEWS, "scope.json"))
        steps = model["run"]["steps"]
        # The same local, made at one step and not yet at another, is two rows.
        states = {local["state"] for step in steps for frame in step["frames"]
                  for local in frame["locals"] if local["name"] == "inner"}
        self.assertEqual(states, {"not yet made", "made"})
        path, kept = self.saved(model)
        rows = [row for row in kept["run"]["tables"]["locals"] if row["name"] == "inner"]
        self.assertEqual({row["state"] for row in rows}, {"not yet made", "made"})
        back = model_io.load(path)
        self.assertEqual([[local["state"] for frame in step["frames"] for local in frame["locals"]
                           if local["name"] == "inner"] for step in back["run"]["steps"]],
                         [[local["state"] for frame in step["frames"] for local in frame["locals"]
                           if local["name"] == "inner"] for step in steps])

    def test_a_file_that_cannot_be_a_model_is_one_sentence(self):
        model = model_io.load(os.path.join(VIEWS, "scope.json"))
        _, kept = self.saved(model)
        beyond = json.loads(json.dumps(kept))
        beyond["run"]["tables"]["frames"][0]["locals"][0] = 10_000
        negative = json.loads(json.dumps(kept))
        step = next(step for step in negative["run"]["steps"] if step["contents"])
        next(iter(step["contents"].values()))["parts"][0]["value"] = -1
        for name, broken, said in (("beyond", beyond, "names no row of its tables"),
                                   ("negative", negative, "not a model of this report")):
            with self.subTest(name):
                path = os.path.join(self.folder, f"{name}.json")
                with open(path, "w", encoding="utf-8") as out:
                    json.dump(broken, out)
                with self.assertRaises(ReportError) as caught:
                    model_io.load(path)
                self.assertIn(said, str(caught.exception))
                self.assertIn(path, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
