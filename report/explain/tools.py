"""The programs explain runs, found on the path, each named with its Debian package when it is
missing: Clang (the newest of clang++-21 .. clang++-16), g++ for GCC's frame sizes, gcc for the
allocation log's library, gdb for the run and Graphviz's dot for the moments."""

import os
import shutil
import sys

from .errors import ExplainError
from . import processes

CLANG_VERSIONS = range(21, 15, -1)


class Tools:
    def __init__(self, clang, clang_version, gxx, gxx_version, gcc, gdb, dot, python):
        self.clang, self.clang_version = clang, clang_version
        self.gxx, self.gxx_version = gxx, gxx_version
        self.gcc, self.gdb, self.dot, self.python = gcc, gdb, dot, python

    @property
    def compiler(self):
        """The compiler as the model names it: "Clang 19.1.7"."""
        return f"Clang {self.clang_version}"


def needed(name, package, what):
    found = shutil.which(name)
    if not found:
        raise ExplainError(f"{what} needs {name}, which is not on the path (Debian: apt-get "
                           f"install {package})")
    return found


def newest_clang():
    for version in CLANG_VERSIONS:
        found = shutil.which(f"clang++-{version}")
        if found:
            return found, version
    raise ExplainError(f"explain compiles with Clang {CLANG_VERSIONS[-1]} or newer, and no "
                       f"clang++-{CLANG_VERSIONS[0]} .. clang++-{CLANG_VERSIONS[-1]} is on the "
                       f"path (Debian: apt-get install clang-19)")


def full_version(compiler, option="-dumpversion"):
    try:
        said = processes.run([compiler, option])
    except OSError as error:
        raise ExplainError(f"{compiler}: cannot be run ({error.strerror})") from None
    version = said.stdout.decode("utf-8", "replace").strip()
    if said.status != 0 or not version:
        raise ExplainError(f"{compiler} {option} did not say its version")
    return version


def find():
    clang, _ = newest_clang()
    gxx = needed("g++", "g++", "GCC's frame sizes")
    return Tools(clang=clang, clang_version=full_version(clang),
                 gxx=gxx, gxx_version=full_version(gxx, "-dumpfullversion"),
                 gcc=needed("gcc", "gcc", "the allocation log's library"),
                 gdb=needed("gdb", "gdb", "the run, line by line,"),
                 dot=needed("dot", "graphviz", "drawing the moments"),
                 python=os.path.realpath(sys.executable))
