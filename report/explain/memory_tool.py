"""The report's own commands (`python3 -m memory model | table | moments | page | compare`),
run as the build runs them: the same Python, report/ on its path, UTF-8 whatever the locale, no
bytecode written beside the sources.
explain calls the report through these commands only, never through its modules."""

import os
import re

from . import processes
from .jobs import Failed


class Memory:
    def __init__(self, python, report_folder, timings=False):
        self.python = python
        self.report_folder = report_folder
        self.timings = timings
        self.helps = {}

    def environment(self):
        environment = dict(os.environ, PYTHONPATH=self.report_folder, PYTHONIOENCODING="utf-8")
        if self.timings:
            environment["REPORT_TIMINGS"] = "1"
        else:
            environment.pop("REPORT_TIMINGS", None)
        return environment

    def run(self, command, *arguments, what):
        """Runs one command; returns what it printed, (stdout, stderr) as text. A failure is
        raised with its own sentence, and `what` saying which part of the report is missing."""
        try:
            # Run from the report's own folder: -m puts the folder it runs in first on the
            # module path, and the learner's may hold a file named as one of Python's modules.
            done = processes.run([self.python, "-B", "-X", "utf8", "-m", "memory", command,
                                  *arguments], cwd=self.report_folder, env=self.environment())
        except OSError as error:
            raise Failed(f"explain: {self.python}: cannot be run ({error.strerror})\n"
                         .encode()) from None
        stdout = done.stdout.decode("utf-8", "replace")
        stderr = done.stderr.decode("utf-8", "replace")
        if done.status != 0:
            said = [line for line in stderr.splitlines() if not line.startswith("stage ")]
            sentence = said[-1] if said else f"exit status {done.status}"
            raise Failed(f"explain: {what} (python3 -m memory {command}): {sentence}\n".encode())
        return stdout, stderr

    def takes(self, command, option):
        """Whether `command` takes `option`, as its own --help says."""
        if command not in self.helps:
            try:
                done = processes.run([self.python, "-B", "-X", "utf8", "-m", "memory", command,
                                      "--help"], cwd=self.report_folder, env=self.environment())
                self.helps[command] = done.stdout.decode("utf-8", "replace")
            except OSError:
                self.helps[command] = ""
        return re.search(rf"(?<![\w-]){re.escape(option)}(?![\w-])", self.helps[command]) \
            is not None
