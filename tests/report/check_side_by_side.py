#!/usr/bin/env python3
"""Opens the page of two runs side by side in a headless Chromium and checks what a reader
sees: it loads with no console error; what changed is listed at its top; both columns are
there, titled by their run; one control (its buttons, the arrow keys, #step=N) moves both
columns together, each to the step its stop names, the column whose run stays where it was
marked as not lining up and the other as alone; what differs between two steps that line up
is marked, as many boxes and rows as the stop names; and, at 1280 and at 900 px wide, at every
stop, no text overflows its box and every arrow of each column leaves and lands on its rows.

    check_side_by_side.py --page COMPARE.html [--screenshot PREFIX [--at N]]

--screenshot writes PREFIX-1280.png and PREFIX-900.png of stop N (the first stop of a run
alone unless given). The browser and the checks of a text's box and an arrow's rows are
check_page.py's. Ends with one line per fault and status 1, or one line saying what it saw and
status 0."""

import argparse
import os
import re
import sys
import tempfile

from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from check_page import ARROW_ENDS, OVERFLOWS, WIDTHS, browser, console_errors

# check_page's checks over the single page's parts, here over each column's.
HOLDERS = ("const holders = [['.picture .box'], ['.events'], ['.source .line'], "
           "['#legend-list li'], ['header'], ['#changes summary'], ['#changes li'], "
           "['.lineup-note']];")
OVERFLOWS_HERE = re.sub(r"const holders = \[.*?\];", HOLDERS, OVERFLOWS, flags=re.S)
ARROWS_HERE = ARROW_ENDS.replace(
    "document.getElementById('picture')", "arguments[0]").replace(
    "document.querySelectorAll('#picture [data-port]')",
    "arguments[0].querySelectorAll('[data-port]')").replace(
    "document.querySelectorAll('#picture svg.arrows path.arrow')",
    "arguments[0].querySelectorAll('svg.arrows path.arrow')")
if OVERFLOWS_HERE == OVERFLOWS or "#picture" in ARROWS_HERE:
    sys.exit("check_side_by_side: check_page.py's checks no longer read as this file expects")

SEEN = """
    const column = (role) => {
      const root = document.getElementById(role);
      return {title: root.querySelector('.run-title').textContent,
              heading: root.querySelector('.heading').textContent,
              line: (root.querySelector('.source .current') || {dataset: {}}).dataset.line,
              boxes: root.querySelectorAll('.picture .box').length,
              standing: root.classList.contains('not-lined-up'),
              alone: root.classList.contains('alone'),
              marked: root.querySelectorAll('.picture .alone, .picture .differs').length,
              note: root.querySelector('.lineup-note').hidden ? null :
                    root.querySelector('.lineup-note').textContent};
    };
    return {step: document.getElementById('step-number').textContent,
            said: document.getElementById('lines-up').textContent,
            changes: [...document.querySelectorAll('#changes li')].map(li => li.textContent),
            before: column('before'), after: column('after'), hash: location.hash};"""

EXPECTED = """
    const data = JSON.parse(document.getElementById('side-by-side').textContent);
    return data.entries.map(entry => {
      const step = (role) => entry[role] === null ? null : data[role].steps[entry[role]];
      const marks = entry.marks === null ? [{}, {}] : data.marks[entry.marks];
      return {said: entry.said, moved: entry.moved,
              before: step('before'), after: step('after'),
              marked: marks.map(side => Object.keys(side).length)};
    });"""


def seen(driver):
    return driver.execute_script(SEEN)


def stop_faults(now, expected, where):
    """What the page shows at one stop against what its data says it must."""
    faults = []
    if now["said"] != expected["said"]:
        faults.append(f"{where}: the line over the columns says {now['said']!r}")
    for side, role in enumerate(("before", "after")):
        column, step = now[role], expected[role]
        heading = step["heading"] if step else None
        if step and column["heading"] != heading:
            faults.append(f"{where}: the {role} column shows {column['heading']!r}, not "
                          f"{heading!r}")
        if step and step["line"] and column["line"] != str(step["line"]):
            faults.append(f"{where}: the {role} column marks line {column['line']}, not "
                          f"{step['line']}")
        standing = expected["moved"] not in ("both", role)
        if column["standing"] != standing or column["alone"] != (expected["moved"] == role):
            faults.append(f"{where}: the {role} column is {'' if column['standing'] else 'not '}"
                          f"marked as not lining up and {'' if column['alone'] else 'not '}as "
                          f"alone, its run moving: {expected['moved']}")
        if standing and not column["note"]:
            faults.append(f"{where}: the {role} column, not lining up, says nothing of it")
        if column["marked"] != expected["marked"][side]:
            faults.append(f"{where}: the {role} column marks {column['marked']} boxes and rows "
                          f"as differing, not {expected['marked'][side]}")
    return faults


def walk(driver, url, expected, width):
    """Every stop by the arrow key at one width: both columns where the stop says, no text out
    of its box, every arrow on its rows."""
    faults = []
    driver.set_window_size(width, 1000)
    driver.get(f"{url}#step=0")
    driver.refresh()
    body = driver.find_element(By.TAG_NAME, "body")
    for index, stop in enumerate(expected):
        if index:
            body.send_keys(Keys.ARROW_RIGHT)
        now = seen(driver)
        where = f"{width} px, stop {index}"
        if now["step"] != str(index):
            faults.append(f"{where}: the control shows stop {now['step']}")
        faults += stop_faults(now, stop, where)
        faults += [f"{where}: text out of its box: {fault}"
                   for fault in driver.execute_script(OVERFLOWS_HERE)[:3]]
        for role in ("before", "after"):
            picture = driver.find_element(By.CSS_SELECTOR, f"#{role} .picture")
            faults += [f"{where}, {role}: {fault}"
                       for fault in driver.execute_script(ARROWS_HERE, picture)[:3]]
    return faults


def check(driver, options):
    faults = []
    url = "file://" + os.path.abspath(options.page)
    driver.get(url)
    faults += [f"console error on loading: {message}" for message in console_errors(driver)]
    expected = driver.execute_script(EXPECTED)
    first = seen(driver)
    if not first["changes"]:
        faults.append("the page lists nothing of what changed")
    for role in ("before", "after"):
        if not first[role]["title"].startswith(role):
            faults.append(f"the {role} column is titled {first[role]['title']!r}")
        if not first[role]["boxes"]:
            faults.append(f"the {role} column draws no box at the first stop")
    if len(expected) < 3:
        faults.append(f"the page has {len(expected)} stops: too few to step through")
        return faults
    faults += stop_faults(first, expected[0], "stop 0")
    driver.find_element(By.ID, "next").click()
    by_button = seen(driver)
    if by_button["step"] != "1":
        faults.append("the forward button did not move to stop 1")
    faults += stop_faults(by_button, expected[1], "stop 1, by the button")
    moved = [role for role in ("before", "after")
             if by_button[role]["heading"] != first[role]["heading"]]
    if not moved:
        faults.append("the forward button moved neither column")
    driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ARROW_RIGHT)
    by_key = seen(driver)
    if by_key["step"] != "2" or by_key["hash"] != "#step=2":
        faults.append("the right arrow key did not move to stop 2")
    driver.find_element(By.ID, "prev").click()
    if seen(driver)["step"] != "1":
        faults.append("the back button did not move back to stop 1")

    lined = [index for index, stop in enumerate(expected) if stop["moved"] == "both"]
    alone = [index for index, stop in enumerate(expected) if stop["moved"] != "both"]
    differing = [index for index in lined if sum(expected[index]["marked"])]
    for index in (alone[:1] + differing[:1]):
        driver.get(f"{url}#step={index}")
        driver.refresh()
        faults += stop_faults(seen(driver), expected[index], f"#step={index}")
    if options.walk:
        for width in WIDTHS:
            faults += walk(driver, url, expected, width)
    if options.screenshot:
        at = options.at if options.at is not None else (alone or [0])[0]
        for width in WIDTHS:
            driver.set_window_size(width, 1000)
            driver.get(f"{url}#step={at}")
            driver.refresh()
            height = driver.execute_script("return document.documentElement.scrollHeight")
            driver.set_window_size(width, min(height + 120, 8000))
            driver.save_screenshot(f"{options.screenshot}-{width}.png")
    faults += [f"console error while stepping: {message}" for message in console_errors(driver)]
    if not faults:
        told = ["no console error", f"{len(first['changes'])} changes listed",
                f"{len(expected)} stops, {len(lined)} lined up, {len(alone)} of one run alone, "
                f"{len(differing)} with differences marked", "one control moves both columns"]
        if options.walk:
            told.append(f"every stop at {' and '.join(map(str, WIDTHS))} px: no text out of "
                        f"its box, every arrow on its rows")
        print("side by side: " + "; ".join(told))
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--page", required=True)
    parser.add_argument("--screenshot", help="PREFIX: PREFIX-1280.png and PREFIX-900.png")
    parser.add_argument("--at", type=int, help="the stop the screenshots show")
    parser.add_argument("--no-walk", dest="walk", action="store_false",
                        help="skip walking every stop at each width (for a long run)")
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    parser.add_argument("--chromedriver", default="/usr/bin/chromedriver")
    options = parser.parse_args()
    faults = checked(options) if os.path.isfile(options.page) else \
        [f"{options.page}: no such page"]
    for fault in faults:
        print(f"check_side_by_side: {fault}", file=sys.stderr)
    return 1 if faults else 0


def checked(options):
    """The faults the page shows in a browser of its own, or the one that kept it from it."""
    with tempfile.TemporaryDirectory() as profile:
        try:
            driver = browser(profile, options.chromium, options.chromedriver)
        except WebDriverException as error:
            return [f"cannot start Chromium: {error.msg}"]
        try:
            return check(driver, options)
        except WebDriverException as error:
            return [f"the browser failed: {error.msg}"]
        finally:
            driver.quit()


if __name__ == "__main__":
    sys.exit(main())
