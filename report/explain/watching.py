"""./explain --watch FILE.cpp: the program explained again on every save. The files (and the
headers of their own folders that they include) are polled for a new modification time, size or
inode; once a save has settled, the outputs are made again, and the server (serving.py) hands
the new page to the open browser, which shows it at the step the learner was at.

The terminal shows the first explanation whole, the address to open, and then one line a save:
when, which file, how long it took and what changed, as `python3 -m memory compare` says it;
or the compiler's own message and a line saying the page keeps the run before."""

import os
import shutil
import sys
import tempfile
import time

from . import diagnostics, printing, processes, serving

POLL = 0.1  # seconds between two looks at the files
SETTLE = 0.05  # a save is taken once the files stayed the same this long
MOST_CHANGES = 4  # changes named on a save's line; the rest counted


def signature(paths):
    kept = {}
    for path in paths:
        try:
            status = os.stat(path)
            kept[path] = (status.st_mtime_ns, status.st_size, status.st_ino)
        except OSError:
            kept[path] = None
    return kept


def own_headers(request, read):
    """The files a compilation read that lie in the program's own folders, beside its sources."""
    own = set()
    for name in read:
        path = os.path.realpath(os.path.join(request.project, name))
        if path not in request.sources and any(path.startswith(folder + os.sep)
                                               for folder in request.source_dirs):
            own.add(path)
    return sorted(own)


def changes_line(compared):
    """compare's text as the end of one line: its changes joined, the title left out."""
    lines = compared.splitlines()
    if not lines or lines[0].endswith(": nothing"):
        return "nothing changed in its frames, calls, blocks or what it prints"
    changes = [line.strip() for line in lines[1:] if line.strip()]
    shown = "; ".join(changes[:MOST_CHANGES])
    if len(changes) > MOST_CHANGES:
        shown += f"; and {len(changes) - MOST_CHANGES} more"
    return shown


def first_failure(outcome):
    for said in outcome.said:
        text = diagnostics.plain(said).decode("utf-8", "replace").strip()
        if text:
            return text.splitlines()[-1]
    return "a step failed"


def plain_said(outcome):
    return "\n".join(diagnostics.plain(said).decode("utf-8", "replace").rstrip()
                     for said in outcome.said)


class Loop:
    def __init__(self, explainer, request):
        self.explainer, self.request = explainer, request
        self.state = serving.State(request.name)
        self.scratch = tempfile.mkdtemp(prefix="explain-watch-")
        self.before = os.path.join(self.scratch, "before.json")
        self.runs = 0
        self.page_seconds = None  # from the save to the page of the last run
        self.watched = list(request.sources)

    def explain(self, saved_at, names, first=False):
        request = self.request
        if not first:
            self.state.building(f"{saved_at} {names} saved: explaining it again")
        start = time.monotonic()

        def published(page):
            self.runs += 1
            self.page_seconds = time.monotonic() - start
            self.state.published(page, f"run {self.runs}, explained at {saved_at}" if first
                                 else f"run {self.runs}, from the save at {saved_at}")

        # What changed is told against the last model made, a save that did not compile aside.
        outcome = self.explainer.explain(
            request, before=self.before if os.path.isfile(self.before) else None,
            on_page=published)
        seconds = time.monotonic() - start
        if outcome.model:
            shutil.copyfile(outcome.model, self.before)
        if outcome.read:
            self.watched = list(request.sources) + own_headers(request, outcome.read)
        return outcome, seconds

    def first(self):
        outcome, seconds = self.explain(time.strftime("%H:%M:%S"), "", first=True)
        status = printing.whole(self.request, outcome, seconds)
        if status and not outcome.page:
            self.state.failed("the program does not compile yet" if outcome.compile_failed
                              else f"no page: {first_failure(outcome)}", plain_said(outcome))
        names = ", ".join(os.path.basename(path) for path in self.watched)
        print(f"\nwatching {names}: each save is explained again.\n"
              f"the page, which shows each new run by itself at the step you are at:\n"
              f"  {self.server.address}\nCtrl-C stops.", flush=True)

    def again(self, changed):
        saved_at = time.strftime("%H:%M:%S")
        names = ", ".join(os.path.basename(path) for path in changed)
        runs = self.runs
        outcome, seconds = self.explain(saved_at, names)
        printing.said(outcome)
        printing.stages(outcome, seconds)
        if outcome.compile_failed:
            line = (f"{saved_at} {names} saved: does not compile (above); the page keeps the "
                    f"run before")
            self.state.failed(line, plain_said(outcome))
        elif self.runs == runs:
            line = f"{saved_at} {names} saved: no new page: {first_failure(outcome)}"
            self.state.failed(line, plain_said(outcome))
        else:
            changes = changes_line(outcome.changes) if outcome.changes is not None else \
                "what changed is not known" if runs else "its first run"
            line = (f"{saved_at} {names} saved: run {self.runs}, its page in "
                    f"{self.page_seconds:.1f} s: {changes}")
            if outcome.failed:
                line += f" (and: {first_failure(outcome)})"
            self.state.say(line)
            if outcome.beside_before:
                # The page links it; the terminal names its address.
                self.state.beside(outcome.beside_before)
                line += (f"\n  beside the run before, step by step: "
                         f"{self.server.address}before_and_after.html")
        print(line, flush=True)

    def settled(self, seen):
        """The files' signatures, once a save in several writes is whole."""
        now = signature(self.watched)
        while now != seen:
            time.sleep(SETTLE)
            again = signature(self.watched)
            if again == now:
                break
            now = again
        return now

    def forever(self):
        # Taken before the first explanation, so that a save while it runs is seen.
        seen = signature(self.watched)
        self.first()
        seen.update({path: signature([path])[path] for path in self.watched if path not in seen})
        gone = set()
        while True:
            time.sleep(POLL)
            now = self.settled(seen)
            if now == seen:
                continue
            missing = {path for path, kept in now.items() if kept is None}
            for path in sorted(missing - gone):
                print(f"{time.strftime('%H:%M:%S')} {os.path.basename(path)} is gone: waiting "
                      f"for it to be saved again", flush=True)
            gone = missing
            if missing & set(self.request.sources):
                seen = now
                continue
            self.again([path for path in self.watched if now[path] != seen.get(path)])
            # Headers new to the watch are taken as they are now.
            seen = {path: now[path] if path in now else signature([path])[path]
                    for path in self.watched}


def watch(explainer, request):
    loop = Loop(explainer, request)
    loop.server = serving.start(loop.state)
    try:
        loop.forever()
    except KeyboardInterrupt:
        processes.stop_all()
        print("\nexplain: stopped watching", file=sys.stderr, flush=True)
        return 0
    finally:
        loop.server.shutdown()
        shutil.rmtree(loop.scratch, ignore_errors=True)
