"""What reading the demonstration's functions costs in the edit loop: program.functions with no
cache, with an empty cache, with the cache full, and with it full after escape/records.cpp was
touched and rebuilt (the edit loop: one object changed). Prints the figures; checks nothing.

    PYTHONPATH=report /usr/bin/python3 tests/report/bench_functions.py BUILD_DIR

BUILD_DIR: a report build (cmake --preset report) with receiver_escape built."""

import glob
import os
import subprocess
import sys
import tempfile
import time

from memory import program

PROJECT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EDITED = os.path.join(PROJECT, "escape", "records.cpp")


def fastest(read, times=3):
    """The fastest of a few reads: the machine is shared, and the slower ones measure that."""
    spent = []
    for _ in range(times):
        start = time.monotonic()
        read()
        spent.append(time.monotonic() - start)
    return min(spent)


def main(arguments):
    if len(arguments) != 1:
        sys.exit(__doc__)
    build = os.path.abspath(arguments[0])
    executable = os.path.join(build, "escape", "receiver_escape")
    # The demonstration's objects: its own and those of the project's libraries it links.
    objects = sorted(glob.glob(os.path.join(build, "escape", "CMakeFiles", "*.dir", "*.o")) +
                     glob.glob(os.path.join(build, "platform", "CMakeFiles", "*.dir", "**", "*.o"),
                               recursive=True))

    def read(cache_dir=None):
        return program.functions(executable, objects, [], PROJECT, ["escape"],
                                 cache_dir=cache_dir)

    with tempfile.TemporaryDirectory() as cache_dir:
        print(f"no cache:       {fastest(read):.3f} s")
        print(f"empty cache:    {fastest(lambda: read(cache_dir), times=1):.3f} s")
        print(f"full cache:     {fastest(lambda: read(cache_dir)):.3f} s")
        os.utime(EDITED)
        subprocess.run(["cmake", "--build", build, "--target", "receiver_escape"], check=True,
                       stdout=subprocess.DEVNULL)
        print(f"records.cpp rebuilt, cache full but for it: "
              f"{fastest(lambda: read(cache_dir), times=1):.3f} s")


if __name__ == "__main__":
    main(sys.argv[1:])
