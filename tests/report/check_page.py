#!/usr/bin/env python3
"""Opens the report's page in a headless Chromium and checks what a reader sees: it loads with
no console error; stepping by button and by arrow key moves the marked line and changes the
picture; #step=N opens step N; the step after FUNCTION returns shows its frame as a returned
region, not as a frame alive, with the blocks that outlive it; the last step shows no block
alive and says how the run ended; every legend entry is there; every arrow leaves the row that
holds its pointer and lands on the row it leads to; and, at 1280 and at 900 px wide, no text
of any step overflows its box.

    check_page.py --page PAGE.html --returned createManager --blocks 2
                  [--ended "the program exited with status 0"] [--screenshot PREFIX] [--time]

--screenshot writes PREFIX-1280.png and PREFIX-900.png of the step after the return; --time
prints how long the page takes to open and to step (figures, not a check). Ends with one line
per fault and status 1, or one line saying what it saw and status 0."""

import argparse
import os
import sys
import tempfile

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

CHROMIUM_FLAGS = ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update",
                  "--disable-sync", "--window-size=1280,1000")
# What the legend must show: a local's colour, a spill, the canary, a block's header, a
# returned region, an owner's arrow, an observer's arrow, a dangling pointer.
LEGEND_KEYS = ("local", "spill", "canary", "block", "returned", "owner", "observer", "dangling")
WIDTHS = (1280, 900)


def browser(profile, chromium, chromedriver):
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in CHROMIUM_FLAGS:
        options.add_argument(flag)
    # Chromium's sandbox cannot start as root; as anyone else it stays on.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.add_argument(f"--user-data-dir={profile}")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(chromedriver), options=options)


SEEN = """
    const marked = document.querySelector('#source .current');
    const boxes = (kind) => [...document.querySelectorAll('#picture .box.' + kind)];
    return {step: document.getElementById('step-number').textContent,
            count: document.getElementById('step-count').textContent,
            file: document.getElementById('file-name').textContent,
            line: marked ? marked.dataset.line : null,
            picture: document.getElementById('picture').innerHTML,
            frames: boxes('frame').map(b => b.dataset.function),
            returned: boxes('returned').map(b => b.dataset.function),
            blocks: boxes('block').length,
            events: [...document.querySelectorAll('#events p')].map(p => p.textContent),
            markup: document.querySelectorAll('#source *:not(div):not(span)').length,
            legend: [...document.querySelectorAll('#legend-list li')]
                .filter(li => li.getBoundingClientRect().height > 0).map(li => li.dataset.key),
            hash: location.hash};"""

# Every text of the picture, the events, the source and the legend, against the box it is
# drawn in: its rectangles, as the browser lays them out, must lie inside the box's.
OVERFLOWS = """
    const faults = [];
    const holders = [['#picture .box', null], ['#events', null], ['#source .line', null],
                     ['#legend-list li', null], ['header', null]];
    for (const [selector] of holders) {
      for (const holder of document.querySelectorAll(selector)) {
        const box = holder.getBoundingClientRect();
        const walker = document.createTreeWalker(holder, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          if (!node.textContent.trim()) continue;
          const range = document.createRange();
          range.selectNodeContents(node);
          for (const rect of range.getClientRects()) {
            if (rect.width === 0) continue;
            if (rect.left < box.left - 1 || rect.right > box.right + 1 ||
                rect.top < box.top - 1 || rect.bottom > box.bottom + 1) {
              faults.push(selector + ': "' + node.textContent.slice(0, 40) + '" at ' +
                          Math.round(rect.left) + '..' + Math.round(rect.right) + ' in ' +
                          Math.round(box.left) + '..' + Math.round(box.right));
              break;
            }
          }
        }
      }
    }
    if (document.documentElement.scrollWidth > window.innerWidth + 1)
      faults.push('the page is ' + document.documentElement.scrollWidth + ' px wide in a ' +
                  window.innerWidth + ' px window');
    return faults;"""

# Each arrow's ends against the rows the page says it joins: it starts at the edge of the box
# of the row that holds the pointer, level with that row, and ends level with the row it
# leads to, at the edge of that row's box.
ARROW_ENDS = """
    const faults = [];
    const base = document.getElementById('picture').getBoundingClientRect();
    const row = (port) => [...document.querySelectorAll('#picture [data-port]')]
        .find(node => node.dataset.port === port);
    const near = (x, edges) => edges.some(edge => Math.abs(x - edge) <= 2);
    for (const path of document.querySelectorAll('#picture svg.arrows path.arrow')) {
      const points = path.getAttribute('d').match(/-?[0-9.]+/g).map(Number);
      const [x1, y1] = points.slice(0, 2), [x2, y2] = points.slice(-2);
      const from = row(path.dataset.from), to = row(path.dataset.to);
      if (!from || !to) { faults.push('an arrow from ' + path.dataset.from + ' to ' +
                                      path.dataset.to + ' joins no row'); continue; }
      const fromRow = from.getBoundingClientRect(), toRow = to.getBoundingClientRect();
      const fromBox = from.closest('.box').getBoundingClientRect();
      const toBox = to.closest('.box').getBoundingClientRect();
      if (y1 + base.top < fromRow.top - 1 || y1 + base.top > fromRow.bottom + 1 ||
          !near(x1 + base.left, [fromBox.left, fromBox.right]))
        faults.push('the arrow from ' + path.dataset.from + ' does not leave its row');
      if (y2 + base.top < toRow.top - 1 || y2 + base.top > toRow.bottom + 1 ||
          !near(x2 + base.left, [toBox.left, toBox.right]))
        faults.push('the arrow to ' + path.dataset.to + ' does not land on its row');
    }
    return faults;"""


def seen(driver):
    return driver.execute_script(SEEN)


def console_errors(driver):
    return [entry["message"] for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]


def open_step(driver, url, index):
    driver.get(f"{url}#step={index}")
    driver.refresh()
    return seen(driver)


def steps_of(driver):
    return driver.execute_script(
        "return JSON.parse(document.getElementById('rows').textContent).steps"
        ".map(s => [s.file, s.line, s.end.length])")


def walk(driver, url, steps, width):
    """Every step by the arrow key at one width: the step's own line marked, no markup out of
    the source, no text out of its box, every arrow on its rows."""
    faults = []
    driver.set_window_size(width, 1000)
    open_step(driver, url, 0)
    body = driver.find_element(By.TAG_NAME, "body")
    for index, (file, line, _) in enumerate(steps):
        if index:
            body.send_keys(Keys.ARROW_RIGHT)
        now = seen(driver)
        if now["step"] != str(index) or now["file"] != file or now["line"] != str(line):
            faults.append(f"{width} px, step {index} ({file}:{line}) shows step "
                          f"{now['step']} with {now['file']}:{now['line']} marked")
        if now["markup"]:
            faults.append(f"step {index}: the source pane holds elements made from its text")
        faults += [f"{width} px, step {index}: text out of its box: {fault}"
                   for fault in driver.execute_script(OVERFLOWS)[:3]]
        faults += [f"{width} px, step {index}: {fault}"
                   for fault in driver.execute_script(ARROW_ENDS)[:3]]
    return faults


def check(driver, options):
    faults = []
    url = "file://" + os.path.abspath(options.page)
    driver.get(url)
    # From the start of the navigation to the end of the page's own script, which draws the
    # first step: what a reader waits for.
    opened = driver.execute_script(
        "const n = performance.getEntriesByType('navigation')[0];"
        "return n.domContentLoadedEventEnd - n.startTime;") / 1000
    faults += [f"console error on loading: {message}" for message in console_errors(driver)]
    steps = steps_of(driver)
    first = seen(driver)
    if first["step"] != "0" or first["line"] is None:
        faults.append(f"the page opens at step {first['step']} with line {first['line']} marked, "
                      "not at step 0 with its line marked")
    missing = [key for key in LEGEND_KEYS if key not in first["legend"]]
    if missing:
        faults.append(f"the legend has no entry for {', '.join(missing)}")

    driver.find_element(By.ID, "next").click()
    by_button = seen(driver)
    if by_button["step"] != "1" or by_button["picture"] == first["picture"]:
        faults.append("the forward button did not move to step 1 with another picture")
    body = driver.find_element(By.TAG_NAME, "body")
    body.send_keys(Keys.ARROW_RIGHT)
    by_key = seen(driver)
    if by_key["step"] != "2" or by_key["picture"] == by_button["picture"] \
            or by_key["hash"] != "#step=2":
        faults.append("the right arrow key did not move to step 2 with another picture")
    body.send_keys(Keys.ARROW_LEFT)
    if seen(driver)["step"] != "1":
        faults.append("the left arrow key did not move back to step 1")
    driver.find_element(By.ID, "prev").click()
    if seen(driver)["step"] != "0":
        faults.append("the back button did not move back to step 0")

    back = driver.execute_script(
        "const d = JSON.parse(document.getElementById('rows').textContent);"
        "return d.steps.findIndex(s => s.stack.some(i => d.boxes[i].kind === 'returned'"
        " && d.boxes[i].function === arguments[0]));", options.returned)
    said = "no return seen"
    if back < 0:
        faults.append(f"no step of the page shows {options.returned}'s frame returned")
    else:
        after = open_step(driver, url, back)
        if after["step"] != str(back):
            faults.append(f"#step={back} opened step {after['step']}")
        if options.returned in after["frames"]:
            faults.append(f"after {options.returned} returns, its frame is still drawn as alive")
        if options.returned not in after["returned"]:
            faults.append(f"after {options.returned} returns, its frame is not drawn as a "
                          f"returned region")
        if after["blocks"] != options.blocks:
            faults.append(f"after {options.returned} returns, {after['blocks']} blocks are "
                          f"drawn, not {options.blocks}")
        if options.screenshot:
            for width in WIDTHS:
                driver.set_window_size(width, 1000)
                height = driver.execute_script("return document.documentElement.scrollHeight")
                driver.set_window_size(width, min(height + 120, 6000))
                driver.save_screenshot(f"{options.screenshot}-{width}.png")
        said = (f"step {back}: frames {after['frames']}, returned {after['returned']}, "
                f"{after['blocks']} blocks")

    last = open_step(driver, url, len(steps) - 1)
    if last["step"] != str(len(steps) - 1) or last["blocks"] != 0:
        faults.append(f"the last step ({last['step']}) shows {last['blocks']} blocks alive, not 0")
    if not any(options.ended in sentence for sentence in last["events"]):
        faults.append(f"the last step does not say '{options.ended}': it says {last['events']}")
    if options.walk:
        for width in WIDTHS:
            faults += walk(driver, url, steps, width)
    faults += [f"console error while stepping: {message}" for message in console_errors(driver)]
    if options.time:
        # A step drawn and laid out, from the key's event to the layout it forces.
        stepped = driver.execute_script(
            "const started = performance.now();"
            "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowLeft'}));"
            "document.getElementById('picture').getBoundingClientRect();"
            "return performance.now() - started;")
        print(f"page: {len(steps)} steps, {os.path.getsize(options.page):,} bytes; opened and "
              f"its first step drawn in {opened:.2f} s; a step drawn in {stepped:.0f} ms")
    if not faults:
        print(f"page: no console error; steps 0 -> 1 -> 2 -> 1 -> 0 by button and keys; {said}; "
              f"last step {last['step']}: no block alive, '{options.ended}'; legend complete"
              + (f"; every step at {' and '.join(map(str, WIDTHS))} px: no text out of its "
                 f"box, every arrow on its rows" if options.walk else ""))
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--page", required=True)
    parser.add_argument("--returned", required=True, help="a function whose return the page shows")
    parser.add_argument("--blocks", type=int, required=True,
                        help="how many of the program's blocks are alive just after it returns")
    parser.add_argument("--ended", default="the program exited with status 0",
                        help="what the last step says of how the run ended")
    parser.add_argument("--screenshot", help="PREFIX: PREFIX-1280.png and PREFIX-900.png")
    parser.add_argument("--time", action="store_true",
                        help="print how long the page takes to open and to step")
    parser.add_argument("--no-walk", dest="walk", action="store_false",
                        help="skip walking every step at each width (for a long run)")
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    parser.add_argument("--chromedriver", default="/usr/bin/chromedriver")
    options = parser.parse_args()
    if not os.path.isfile(options.page):
        print(f"check_page: {options.page}: no such page", file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory() as profile:
        try:
            driver = browser(profile, options.chromium, options.chromedriver)
        except WebDriverException as error:
            print(f"check_page: cannot start Chromium: {error.msg}", file=sys.stderr)
            return 1
        try:
            faults = check(driver, options)
        except WebDriverException as error:
            faults = [f"the browser failed: {error.msg}"]
        finally:
            driver.quit()
    for fault in faults:
        print(f"check_page: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
