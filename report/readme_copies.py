#!/usr/bin/env python3
"""Keeps the README's copies of what the report build makes: each fenced block that follows a
line `<!-- copy of PATH -->` is the text of PATH, a file of the build (or of docs/). `check`
fails, naming the first line that differs, when a copy is not what the build made; `refresh`
rewrites the copies from the build.

    readme_copies.py check|refresh --readme README.md --source-dir SRC --build-dir BUILD

PATH is read from the build folder when it starts with `build/report/`, from the project
otherwise. Addresses (0x and twelve hex digits) move with the machine and are not compared.
"""

import argparse
import os
import re
import sys

MARK = re.compile(r"<!-- copy of (\S+) -->\n```[^\n]*\n(.*?)```", re.S)
ADDRESS = re.compile(r"0x[0-9a-f]{12}\b")
BUILD_PREFIX = "build/report/"


def source_of(path, options):
    if path.startswith(BUILD_PREFIX):
        return os.path.join(options.build_dir, path[len(BUILD_PREFIX):])
    return os.path.join(options.source_dir, path)


def read(path):
    try:
        with open(path, encoding="utf-8") as file:
            return file.read()
    except OSError as error:
        sys.exit(f"readme_copies: cannot read {path}: {error.strerror}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("action", choices=("check", "refresh"))
    parser.add_argument("--readme", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--build-dir", required=True)
    options = parser.parse_args()

    readme = read(options.readme)
    copies = list(MARK.finditer(readme))
    if not copies:
        sys.exit(f"readme_copies: {options.readme} holds no `<!-- copy of PATH -->` block")
    failures = []

    def replaced(match):
        made = read(source_of(match.group(1), options))
        if not made.endswith("\n"):
            made += "\n"
        if ADDRESS.sub("0x…", made) != ADDRESS.sub("0x…", match.group(2)):
            old, new = match.group(2).splitlines(), made.splitlines()
            line = next((n for n, (a, b) in enumerate(zip(old, new), 1) if a != b),
                        min(len(old), len(new)) + 1)
            failures.append(f"the README's copy of {match.group(1)} is not what this build made "
                            f"(line {line} of the copy differs)")
        fence = match.group(0)[: match.group(0).index("\n", match.group(0).index("```")) + 1]
        return fence + made + "```"

    refreshed = MARK.sub(replaced, readme)
    if options.action == "refresh":
        with open(options.readme, "w", encoding="utf-8") as file:
            file.write(refreshed)
        print(f"readme_copies: {len(copies)} copies written into {options.readme}")
        return 0
    for failure in failures:
        print(failure)
    if failures:
        print("refresh them with: cmake --build --preset report --target refresh")
        return 1
    print(f"readme_copies: the README's {len(copies)} copies are what this build made")
    return 0


if __name__ == "__main__":
    sys.exit(main())
