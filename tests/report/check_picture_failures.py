#!/usr/bin/env python3
"""The memory picture fails loudly: for each case that it cannot draw, draw_memory.py must end
with status 1 and one line that names the problem, and write no picture; the real program must
be drawn.

    check_picture_failures.py --tool report/draw_memory.py --program PROGRAM --no-print PROGRAM
"""

import argparse
import os
import stat
import subprocess
import sys
import tempfile


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--program", required=True, help="a program that prints through print")
    parser.add_argument("--no-print", required=True, help="a program that never does")
    options = parser.parse_args()
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        # gdb as the picture needs it, but without libstdc++'s pretty printers.
        no_printers = os.path.join(scratch, "gdb-without-printers")
        with open(no_printers, "w", encoding="utf-8") as file:
            file.write('#!/bin/sh\nexec gdb -iex "set auto-load python-scripts off" "$@"\n')
        os.chmod(no_printers, stat.S_IRWXU)
        cases = [
            ("the real program", [], None),
            ("a program that never prints", ["--program", options.no_print],
             "no function of platform/print.cpp has debug information"),
            ("no frame defined in the program's folders", ["--own-dir", "nowhere/"],
             "belongs to a function defined in nowhere/"),
            ("no such stop file", ["--stop-file", "platform/nothing.cpp"],
             "no function of platform/nothing.cpp"),
            ("libstdc++'s printers not loaded", ["--gdb", no_printers],
             "libstdc++'s pretty printers are not loaded"),
            ("no such program", ["--program", os.path.join(scratch, "missing")],
             "is not a program that can be run"),
        ]
        for number, (case, change, message) in enumerate(cases):
            arguments = {"--program": options.program, "--own-dir": "escape/",
                         "--stop-file": "platform/print.cpp", "--gdb": "gdb"}
            arguments.update(zip(change[::2], change[1::2]))
            output = os.path.join(scratch, f"case{number}")
            command = [sys.executable, options.tool, "--output-dir", output]
            for key, value in arguments.items():
                command += [key, value]
            result = subprocess.run(command, capture_output=True, text=True, check=False)
            said = result.stderr.strip()
            drawn = os.path.exists(os.path.join(output, "memory.dot"))
            if message is None:
                ok = result.returncode == 0 and drawn
            else:
                ok = (result.returncode == 1 and message in said and len(said.splitlines()) == 1
                      and not drawn)
            print(f"{'ok' if ok else 'FAILED'}: {case}: status {result.returncode}, "
                  f"{said or 'nothing said'}")
            if not ok:
                failures.append(case)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
