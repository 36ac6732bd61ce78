"""The two small models of the demonstration that the views are tested on (fixtures/table/):
inlining off, and inlining on, where one helper has no code of its own left."""

import os
import unittest

from memory import model as model_io

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "table")


class DemonstrationModels(unittest.TestCase):
    """Each test gets fresh copies, self.off and self.on, to change as it likes."""

    def setUp(self):
        self.off = model_io.load(os.path.join(FIXTURES, "inlining_off.json"))
        self.on = model_io.load(os.path.join(FIXTURES, "inlining_on.json"))
