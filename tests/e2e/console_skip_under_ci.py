"""A console case that finds no console is skipped (status 77) in an ordinary run, and fails
under CI (CI=true). Here the terminal it needs, `script`, is hidden by an empty PATH.

    console_skip_under_ci.py <run_program.py>
"""

import os
import subprocess
import sys
import tempfile

SKIPPED = 77


def main(table):
    failures = []
    with tempfile.TemporaryDirectory() as empty:
        for ci, wanted in ((None, SKIPPED), ("true", 1)):
            env = {"PATH": empty}
            if ci is not None:
                env["CI"] = ci
            result = subprocess.run([sys.executable, table, "--case",
                                     "console_shows_the_characters", "--program",
                                     os.path.join(empty, "receiver_escape.exe"), "--launcher",
                                     "wine"], env=env, capture_output=True, text=True,
                                    check=False)
            if result.returncode != wanted:
                failures.append(f"CI={ci}: status {result.returncode}, expected {wanted}; "
                                f"it said {result.stdout + result.stderr!r}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
