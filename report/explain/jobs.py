"""The steps of one explanation, each run once what it needs is done, at most two at a time (the
machine's share), the most urgent first: the chain to the model (Clang's compiles, the link, the
model, the page) before what only sits beside it (GCC's copy, the table, the moments).

A step that fails makes every step after it skipped; each step's seconds are kept for the
stage timings."""

import heapq
import itertools
import threading
import time

SLOTS = 2

# Priorities, lowest first; LAST is what only a later explanation needs.
URGENT, BESIDE, LATER, LAST = 0, 1, 2, 4


class Failed(Exception):
    """A step did not do its work; `said` is what the learner is shown of it (may be empty)."""

    def __init__(self, said=""):
        super().__init__(said)
        self.said = said


class Slots:
    """At most `count` steps run at once; a waiting step with a lower priority goes first."""

    def __init__(self, count):
        self.free = count
        self.waiting = []
        self.order = itertools.count()
        self.condition = threading.Condition()

    def take(self, priority):
        with self.condition:
            ticket = (priority, next(self.order))
            heapq.heappush(self.waiting, ticket)
            while self.free == 0 or self.waiting[0] != ticket:
                self.condition.wait()
            heapq.heappop(self.waiting)
            self.free -= 1
            self.condition.notify_all()

    def give_back(self):
        with self.condition:
            self.free += 1
            self.condition.notify_all()


class Step:
    def __init__(self, name, work, after, waits, priority):
        self.name, self.work, self.priority = name, work, priority
        self.after, self.waits = list(after), list(waits)
        self.state = "waiting"  # then done, failed or skipped
        self.result = None
        self.said = ""
        self.seconds = None
        self.finished = threading.Event()


class Jobs:
    def __init__(self, slots=SLOTS):
        self.slots = Slots(slots)
        self.steps = []
        self.crashed = None

    def add(self, name, work, after=(), waits=(), priority=URGENT):
        """A step that runs once every step of `after` is done (skipped when one is not) and
        every step of `waits` has ended, whichever way."""
        step = Step(name, work, after, waits, priority)
        self.steps.append(step)
        return step

    def run(self):
        """Runs every step; returns once all are done, failed or skipped."""
        threads = [threading.Thread(target=self._one, args=(step,), daemon=True)
                   for step in self.steps]
        for thread in threads:
            thread.start()
        for thread in threads:
            # A timeout keeps the main thread able to take Ctrl-C while it waits.
            while thread.is_alive():
                thread.join(0.2)
        if self.crashed:
            raise self.crashed

    def _one(self, step):
        try:
            for before in step.after + step.waits:
                before.finished.wait()
            if any(before.state != "done" for before in step.after):
                step.state = "skipped"
                return
            self.slots.take(step.priority)
            start = time.monotonic()
            try:
                step.result = step.work()
                step.state = "done"
            except Failed as failure:
                step.state, step.said = "failed", failure.said
            finally:
                step.seconds = time.monotonic() - start
                self.slots.give_back()
        except BaseException as error:  # a fault of explain's own: raised again in run()
            step.state = "failed"
            self.crashed = error
        finally:
            step.finished.set()
