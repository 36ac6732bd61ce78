#!/usr/bin/python3
"""How long a learner waits in `./explain --watch`: from saving a 50-line program to the new page
written (the watch server says so), and to the new page shown in the open browser (headless
Chromium, driven by Selenium, watching explain's own page), over several saves, stage by stage
(each stage as explain times it with REPORT_TIMINGS=1, the model's own stages within). Figures
only: nothing here passes or fails on time. The goal is at most 3 s from a save to the page.

    /usr/bin/python3 bench/watch_loop.py [--saves N] [--no-browser] [--no-pch]

Each save changes the pages of the program's first book, so that each run prints another line.
The program lies in a folder of its own, made and deleted here; its explanation is made in
build/explain/watch_bench/.
"""

import argparse
import importlib.util
import json
import os
import queue
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXPLAIN = os.path.join(ROOT, "explain")
ADDRESS = re.compile(r"^\s*(http://127\.0\.0\.1:\d+/)\s*$")
STAGE = re.compile(r"^(\s*)stage (.+?): ([0-9.]+) s(?:, (\d+) steps)?$")
SAVED = re.compile(r" saved: ")
WAIT = 180  # seconds any one thing may take before the benchmark gives up

PROGRAM = """\
// A shelf of books: records in a vector, a helper that adds one, one that sums the pages, and
// the longest picked out on the heap. The benchmark edits the first book's pages.
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct Book {
  std::string title;
  int pages;
};

struct Shelf {
  std::vector<Book> books;
  std::unique_ptr<Book> favourite;
};

static void add(Shelf& shelf, const char* title, int pages) {
  Book book{title, pages};
  shelf.books.push_back(book);
}

static int total_pages(const Shelf& shelf) {
  int total = 0;
  for (std::size_t i = 0; i < shelf.books.size(); ++i) {
    total += shelf.books[i].pages;
  }
  return total;
}

static std::unique_ptr<Book> longest(const Shelf& shelf) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < shelf.books.size(); ++i) {
    if (shelf.books[i].pages > shelf.books[best].pages) best = i;
  }
  return std::make_unique<Book>(shelf.books[best]);
}

int main() {
  Shelf shelf;
  add(shelf, "A Tale of Two Cities", PAGES);
  add(shelf, "Dubliners", 152);
  add(shelf, "Middlemarch", 880);
  shelf.favourite = longest(shelf);
  const int pages = total_pages(shelf);
  std::printf("%zu books, %d pages; the longest: %s\\n", shelf.books.size(), pages,
              shelf.favourite->title.c_str());
  return 0;
}
"""


def fail(sentence):
    sys.exit(f"watch_loop: {sentence}")


class Watch:
    """`./explain --watch` running, its two streams read line by line as they come."""

    def __init__(self, source, no_pch):
        command = [EXPLAIN, "--watch", source] + (["--no-pch"] if no_pch else [])
        environment = dict(os.environ, REPORT_TIMINGS="1")
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        stdin=subprocess.DEVNULL, env=environment, text=True,
                                        encoding="utf-8", errors="replace")
        self.stdout, self.stderr = queue.Queue(), queue.Queue()
        self.said = []
        for stream, lines in ((self.process.stdout, self.stdout),
                              (self.process.stderr, self.stderr)):
            threading.Thread(target=self.read, args=(stream, lines), daemon=True).start()

    def read(self, stream, lines):
        for line in stream:
            self.said.append(line)
            lines.put(line.rstrip("\n"))
        lines.put(None)

    def line(self, lines, matching, what):
        deadline = time.monotonic() + WAIT
        while True:
            try:
                line = lines.get(timeout=max(deadline - time.monotonic(), 0.1))
            except queue.Empty:
                line = None
            if line is None or time.monotonic() > deadline:
                self.stop()
                fail(f"explain --watch never printed {what}; it said:\n{''.join(self.said)}")
            if matching(line):
                return line

    def stages(self):
        """One rebuild's stage lines, up to its `stage whole`: {stage: seconds}, the model's
        own stages as "model: <stage>"."""
        found = {}
        while True:
            line = self.line(self.stderr, lambda text: STAGE.match(text), "its stage timings")
            indent, stage, seconds, _ = STAGE.match(line).groups()
            found[("model: " if indent else "") + stage] = float(seconds)
            if stage == "whole":
                return found

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def page_number(address, revision):
    """The watch server's state once it changes after `revision`: (revision, page number)."""
    with urllib.request.urlopen(f"{address}version?after={revision}", timeout=WAIT) as answer:
        state = json.loads(answer.read())
    return state["revision"], state["page"], state["state"]


def written_after(address, revision, expected, found):
    """Waits for page `expected` to be published; found["written"] is the time it was."""
    try:
        while True:
            revision, page, state = page_number(address, revision)
            if page >= expected:
                found["written"] = time.monotonic()
                return
            if state == "failed":
                found["failed"] = True
                return
    except OSError as error:
        found["error"] = str(error)


class Browser:
    """Headless Chromium on explain's page, told apart by the run it shows (data-shown)."""

    FLAGS = ("--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--window-size=1400,1000")

    def __init__(self, address):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        self.profile = tempfile.mkdtemp(prefix="watch-loop-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
        for flag in self.FLAGS:
            options.add_argument(flag)
        options.add_argument(f"--user-data-dir={self.profile}")
        self.driver = webdriver.Chrome(
            service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
            options=options)
        self.driver.get(address)

    def wait_for(self, run):
        """Waits, inside the page, for run `run` to be shown: no polling that would take the
        cores the rebuild is timed on."""
        self.driver.set_script_timeout(WAIT)
        shown = self.driver.execute_async_script("""
            const [run, done] = arguments;
            const root = document.documentElement;
            const now = () => Number(root.dataset.shown || 0);
            if (now() >= run) return done(now());
            new MutationObserver((_, observer) => {
              if (now() >= run) { observer.disconnect(); done(now()); }
            }).observe(root, {attributes: true, attributeFilter: ["data-shown"]});""", run)
        if shown < run:
            fail(f"the browser never showed run {run}")
        return time.monotonic()

    def close(self):
        self.driver.quit()
        shutil.rmtree(self.profile, ignore_errors=True)


def write_program(path, pages):
    with open(path, "w", encoding="utf-8") as source:
        source.write(PROGRAM.replace("PAGES", str(pages)))


def median(values):
    return statistics.median(values) if values else float("nan")


def report(saves, no_pch, browser):
    print(f"./explain --watch on a {PROGRAM.count(chr(10))}-line program, {len(saves)} saves"
          f"{' (--no-pch)' if no_pch else ''}, median seconds (min .. max):")

    def row(label, values):
        if values:
            print(f"  {label:58} {median(values):6.2f}  ({min(values):.2f} .. {max(values):.2f})")

    row("save -> new page written", [save["written"] for save in saves])
    if browser:
        row("save -> new page shown in the browser", [save["shown"] for save in saves])
    row("save -> the terminal's line (every view and what changed)",
        [save["line"] for save in saves])
    print("  stages, as explain times them (compile and GCC's copy run side by side; the "
          "table, the moments and what changed after the page):")
    names = []
    for save in saves:
        names += [name for name in save["stages"] if name not in names]
    for name in names:
        if not name.startswith("model: "):
            row(name, [save["stages"][name] for save in saves if name in save["stages"]])
    for name in names:
        if name.startswith("model: "):
            row("  " + name, [save["stages"][name] for save in saves if name in save["stages"]])
    written = median([save["written"] for save in saves])
    print(f"goal: at most 3 s from a save to the new page; median here {written:.2f} s "
          f"({os.cpu_count()} cores, load average {os.getloadavg()[0]:.2f} at the end)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--saves", type=int, default=5)
    parser.add_argument("--no-browser", action="store_true",
                        help="time the page written only, with no browser open")
    parser.add_argument("--no-pch", action="store_true",
                        help="explain without the precompiled standard headers")
    parser.add_argument("--pause", type=float, default=1.0,
                        help="seconds between the end of one rebuild and the next save")
    options = parser.parse_args()
    browser = None
    if not options.no_browser:
        if importlib.util.find_spec("selenium") is None:
            print("watch_loop: no Selenium (Debian: python3-selenium): timing the page written "
                  "only", file=sys.stderr)
            options.no_browser = True
    folder = tempfile.mkdtemp(prefix="watch-loop-")
    source = os.path.join(folder, "watch_bench.cpp")
    write_program(source, 448)
    watch = Watch(source, options.no_pch)
    saves = []
    try:
        address = ADDRESS.match(watch.line(watch.stdout, lambda text: ADDRESS.match(text),
                                           "its page's address")).group(1)
        watch.stages()  # the first explanation's, before any save
        if not options.no_browser:
            browser = Browser(address)
            browser.wait_for(1)
        revision, run, _ = page_number(address, -1)
        for save in range(options.saves):
            time.sleep(options.pause)
            found = {}
            waiter = threading.Thread(target=written_after,
                                      args=(address, revision, run + 1, found), daemon=True)
            waiter.start()
            time.sleep(0.05)  # the waiter is asking before the save
            saved = time.monotonic()
            write_program(source, 449 + save)
            shown = browser.wait_for(run + 1) - saved if browser else None
            waiter.join(WAIT)
            if "written" not in found:
                fail(f"save {save + 1} published no page ({found}); explain said:\n"
                     f"{''.join(watch.said[-20:])}")
            watch.line(watch.stdout, lambda text: bool(SAVED.search(text)), "a save's line")
            line = time.monotonic() - saved
            stages = watch.stages()
            revision, run, _ = page_number(address, -1)
            saves.append({"written": found["written"] - saved, "shown": shown, "line": line,
                          "stages": stages})
            print(f"save {save + 1}: page written {saves[-1]['written']:.2f} s"
                  + (f", shown {shown:.2f} s" if shown is not None else "")
                  + f", line {line:.2f} s", file=sys.stderr)
    finally:
        if browser:
            browser.close()
        watch.stop()
        shutil.rmtree(folder, ignore_errors=True)
    report(saves, options.no_pch, browser is not None)
    return 0


if __name__ == "__main__":
    sys.exit(main())
