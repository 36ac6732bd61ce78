#!/usr/bin/env python3
"""Opens the report's page in a headless Chromium and checks what a reader sees: it loads with no
console error, stepping by button and by arrow key moves the marked line and changes the picture,
#step=N opens step N, the step after FUNCTION returns no longer shows its frame as alive and
shows the blocks that outlive it, and the last step shows no block alive.

    check_page.py --page PAGE.html --returned createManager --blocks 2 [--screenshot OUT.png]

Ends with one line per fault and status 1, or one line saying what it saw and status 0."""

import argparse
import json
import os
import sys
import tempfile

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

CHROMIUM_FLAGS = ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update",
                  "--disable-sync", "--window-size=1400,1000")


def browser(profile, chromium, chromedriver):
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in CHROMIUM_FLAGS:
        options.add_argument(flag)
    options.add_argument(f"--user-data-dir={profile}")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(chromedriver), options=options)


def seen(driver):
    """What the page shows now: step, marked line, picture, frames, returned regions, blocks."""
    return driver.execute_script("""
        const marked = document.querySelector('#source .current');
        return {step: document.getElementById('step-number').textContent,
                file: document.getElementById('file-name').textContent,
                line: marked ? marked.dataset.line : null,
                picture: document.getElementById('picture').innerHTML,
                frames: [...document.querySelectorAll('#picture g.frame')].map(g => g.dataset.function),
                returned: [...document.querySelectorAll('#picture g.returned')].map(g => g.dataset.function),
                blocks: document.querySelectorAll('#picture g.block').length,
                markup: document.querySelectorAll('#source *:not(div):not(span)').length,
                hash: location.hash};""")


def console_errors(driver):
    return [entry["message"] for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]


def walk(driver, url, steps):
    """Every step by the arrow key: the step's own line marked, no markup out of the source."""
    faults = []
    driver.get(f"{url}#step=0")
    driver.refresh()
    body = driver.find_element(By.TAG_NAME, "body")
    for index, step in enumerate(steps):
        if index:
            body.send_keys(Keys.ARROW_RIGHT)
        now = seen(driver)
        if now["step"] != str(index) or now["file"] != step["file"] or \
                now["line"] != str(step["line"]):
            faults.append(f"step {index} ({step['file']}:{step['line']}) shows step "
                          f"{now['step']} with {now['file']}:{now['line']} marked")
        if now["markup"]:
            faults.append(f"step {index}: the source pane holds elements made from its text")
    return faults


def check(driver, options):
    faults = []
    url = "file://" + os.path.abspath(options.page)
    driver.get(url)
    faults += [f"console error on loading: {message}" for message in console_errors(driver)]
    model = json.loads(driver.find_element(By.ID, "model").get_attribute("textContent"))
    steps = model["run"]["steps"]
    first = seen(driver)
    if first["step"] != "0" or first["line"] is None:
        faults.append(f"the page opens at step {first['step']} with line {first['line']} marked, "
                      "not at step 0 with its line marked")

    driver.find_element(By.ID, "next").click()
    by_button = seen(driver)
    if by_button["step"] != "1" or (by_button["file"], by_button["line"]) == \
            (first["file"], first["line"]) or by_button["picture"] == first["picture"]:
        faults.append("the forward button did not move to step 1 with another line and picture")
    driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ARROW_RIGHT)
    by_key = seen(driver)
    if by_key["step"] != "2" or by_key["picture"] == by_button["picture"] \
            or by_key["hash"] != "#step=2":
        faults.append("the right arrow key did not move to step 2 with another picture")
    driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ARROW_LEFT)
    if seen(driver)["step"] != "1":
        faults.append("the left arrow key did not move back to step 1")

    said = "no return seen"
    # An event is dated by the step whose line caused it: the frame is gone from the next step.
    back = next((event["step"] + 1 for event in model["run"]["events"]
                 if event["kind"] == "returned" and event["function"] == options.returned), None)
    if back is None:
        faults.append(f"the page's run has no return of {options.returned}")
    else:
        driver.get(f"{url}#step={back}")
        driver.refresh()
        after = seen(driver)
        if after["step"] != str(back):
            faults.append(f"#step={back} opened step {after['step']}")
        if options.returned in after["frames"]:
            faults.append(f"after {options.returned} returns, its frame is still drawn as alive")
        if after["blocks"] != options.blocks:
            faults.append(f"after {options.returned} returns, {after['blocks']} blocks are "
                          f"drawn, not {options.blocks}")
        if options.screenshot:
            driver.save_screenshot(options.screenshot)
        said = (f"step {back}: frames {after['frames']}, returned {after['returned']}, "
                f"{after['blocks']} blocks")
    faults += walk(driver, url, steps)
    driver.get(f"{url}#step={len(steps) - 1}")
    driver.refresh()
    last = seen(driver)
    if last["step"] != str(len(steps) - 1) or last["blocks"] != 0:
        faults.append(f"the last step ({last['step']}) shows {last['blocks']} blocks alive, not 0")
    faults += [f"console error while stepping: {message}" for message in console_errors(driver)]
    if not faults:
        print(f"page: no console error; steps 0 -> 1 -> 2 -> 1 by button and keys; {said}; "
              f"last step {last['step']}: no block alive")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--page", required=True)
    parser.add_argument("--returned", required=True, help="a function whose return the page shows")
    parser.add_argument("--blocks", type=int, required=True,
                        help="how many blocks are alive just after it returns")
    parser.add_argument("--screenshot")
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
        finally:
            driver.quit()
    for fault in faults:
        print(f"check_page: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
