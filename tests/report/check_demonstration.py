#!/usr/bin/env python3
"""Checks what the README says of the demonstration against the demonstration's model alone
(claims.py holds the claims): after an edit of escape/, each claim either still holds or is
said broken in one sentence that tells what the edited program does instead.

    check_demonstration.py --model MODEL.json [--json]

Prints one line per claim, `holds` or `BROKEN`, where the README makes it and what it says,
and under a broken one the sentence that says how the program differs; exits 1 when any claim
is broken or the model cannot be read. With --json, the same as a list of {"name", "where",
"says", "holds", "sentence"}, for the tests of edits.
"""

import argparse
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
# The report's own package reads a model as the report keeps it.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "report"))
import claims  # noqa: E402 - beside this file, found once the path holds its folder
from memory import model as model_io  # noqa: E402
from memory.errors import ReportError  # noqa: E402


def read(path):
    if not os.path.exists(path):
        return None, (f"{path}: there is no model: the report was not built, or its last "
                      f"build failed before the model was written")
    try:
        return model_io.load(path), None
    except ReportError as error:
        return None, str(error)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--model", required=True)
    parser.add_argument("--json", action="store_true", help="the results as JSON")
    options = parser.parse_args()
    model, problem = read(options.model)
    if problem:
        print(problem)
        return 1
    results = claims.check(model)
    broken = [sentence for _, sentence in results if sentence is not None]
    if options.json:
        json.dump([{"name": claim.name, "where": claim.where, "says": claim.says,
                    "holds": sentence is None,
                    "sentence": sentence} for claim, sentence in results],
                  sys.stdout, ensure_ascii=False, indent=1)
        print()
    else:
        for claim, sentence in results:
            print(f"{'holds ' if sentence is None else 'BROKEN'}  {claim.where}: {claim.says}")
            if sentence is not None:
                print(f"        {sentence}")
        print(f"{len(results) - len(broken)} of {len(results)} claims hold"
              + (f"; {len(broken)} broken" if broken else ""))
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
