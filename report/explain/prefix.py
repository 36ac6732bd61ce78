"""The standard headers a source opens with, compiled once: a source's first lines that are only
`#include <...>` (blank lines and comments between them aside) are, token for token, a header of
their own, and the compilers read it precompiled (Clang's -include-pch, GCC's .gch) instead of
parsing the same library headers again on every save. The source itself is compiled unchanged:
its own includes of those headers find them already read.

Each precompiled header is kept in build/explain/.tools/prefix/, named by what it depends on
(the compiler, its version, the options, the include lines), and built under another name
first, so that two explains never read one half-written. One that is not there yet is made
beside the explanation that first needs it, which compiles without it, for the next one (the
next save). A compilation the precompiled header fails is compiled again without it
(compiling.py): what the learner sees is always what the plain compilation says."""

import hashlib
import os
import re
import shutil

from . import processes

INCLUDE = re.compile(r"^#\s*include\s*<([^<>\"]+)>\s*(?://.*)?$")
KEPT = 12  # precompiled headers kept (GCC's take tens of megabytes each), the last used
USED = "used"


def leading_includes(text):
    """The `#include <...>` lines that open `text`, as written in order (normalised)."""
    includes, in_comment = [], False
    for line in text.splitlines():
        stripped = line.strip()
        if in_comment:
            if "*/" not in stripped:
                continue
            stripped, in_comment = stripped.split("*/", 1)[1].strip(), False
        if stripped.startswith("/*"):
            rest = stripped[2:]
            if "*/" not in rest:
                in_comment = True
                continue
            stripped = rest.split("*/", 1)[1].strip()
        if not stripped or stripped.startswith("//"):
            continue
        found = INCLUDE.match(stripped)
        if not found:
            break
        includes.append(f"#include <{found.group(1).strip()}>")
    return includes


def includes_of(source):
    try:
        with open(source, encoding="utf-8", errors="replace") as kept:
            return leading_includes(kept.read())
    except OSError:
        return []


def key(compiler, version, options, includes):
    digest = hashlib.sha256()
    for part in (compiler, version, *options, "\0", *includes):
        digest.update(part.encode("utf-8") + b"\0")
    return digest.hexdigest()[:24]


class Precompiled:
    """One precompiled header: <folder>/<key>/prefix.h, the include lines, and beside it what
    the compiler made of it (`output_name`); `command_of(header, output)` makes it."""

    def __init__(self, folder, key, includes, output_name, command_of):
        place = os.path.join(folder, key)
        self.header = os.path.join(place, "prefix.h")
        self.output = os.path.join(place, output_name)
        self.includes, self.command_of = includes, command_of

    def ready(self):
        return os.path.isfile(self.output) and os.path.isfile(self.header)

    def build(self):
        """Makes it, unless it is there. A header the compiler will not precompile is left
        unmade, and the sources are compiled without it."""
        if self.ready():
            return
        os.makedirs(os.path.dirname(self.header), exist_ok=True)
        partial_header = f"{self.header}.{os.getpid()}"
        with open(partial_header, "w", encoding="utf-8") as kept:
            kept.write("\n".join(self.includes) + "\n")
        os.replace(partial_header, self.header)
        partial = f"{self.output}.{os.getpid()}"
        try:
            done = processes.run(self.command_of(self.header, partial),
                                 cwd=os.path.dirname(self.header))
        except OSError:
            return
        if done.status == 0 and os.path.isfile(partial):
            os.replace(partial, self.output)
            prune(os.path.dirname(os.path.dirname(self.header)))
        elif os.path.exists(partial):
            os.remove(partial)

    def used(self):
        """Marks it used now, in a file of its own (the compilers check that prefix.h is as it
        was): the headers used longest ago are the ones pruned."""
        try:
            with open(os.path.join(os.path.dirname(self.header), USED), "w"):
                pass
        except OSError:
            pass

    def forget(self):
        """A precompiled header that a compilation refused (a library header changed since):
        it goes, and a later explanation makes it again."""
        try:
            os.remove(self.output)
        except OSError:
            pass


def last_used(entry):
    for name in (USED, "prefix.h"):
        try:
            return os.stat(os.path.join(entry, name)).st_mtime
        except OSError:
            pass
    return 0


def prune(folder):
    """Keeps the KEPT precompiled headers used last."""
    try:
        entries = [os.path.join(folder, entry) for entry in os.listdir(folder)]
    except OSError:
        return
    for entry in sorted(entries, key=last_used, reverse=True)[KEPT:]:
        shutil.rmtree(entry, ignore_errors=True)
