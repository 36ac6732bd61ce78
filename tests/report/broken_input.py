"""One check for every reader's broken inputs: each gives one sentence, starting with the file
it could not read, naming what is wrong."""

import os
import tempfile

from memory.errors import ReportError


def check_each_names_its_file(test, read, cases, suffix, where=lambda path: f"{path}: "):
    """`cases`: (label, text of the broken file, what the sentence must name). `where(path)`
    is how the sentence must start."""
    with tempfile.TemporaryDirectory() as folder:
        for label, text, named in cases:
            with test.subTest(label):
                path = os.path.join(folder, label.replace(" ", "_") + suffix)
                with open(path, "w", encoding="utf-8") as broken:
                    broken.write(text)
                with test.assertRaises(ReportError) as raised:
                    read([path])
                message = str(raised.exception)
                test.assertTrue(message.startswith(where(path)), message)
                test.assertIn(named, message)
                test.assertNotIn("\n", message)
