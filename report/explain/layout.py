"""Where one program's explanation lies: build/explain/<name>/, <name> being the first file's
stem. Beside each object (<stem>.o) Clang writes its frame sizes (<stem>.su) and its
optimization record (<stem>.opt.yaml); explain keeps the remarks it printed (<stem>.o.remarks)
and the headers it read (<stem>.o.d). GCC's copy lies in gcc/, laid out as the objects are, which
is how the model command finds each object's GCC frame sizes. The inlining-on build has the same
layout in inlining/. The model's cache (cache/) is all that an explanation keeps of the one
before: it only ever saves time."""

import fcntl
import os
import shutil

from .errors import ExplainError

TOOLS = ".tools"
LOCKS = ".locks"
KEPT = "cache"
INLINING = "inlining"
# The names this folder gives its own outputs, which the executable must not take.
RESERVED = {KEPT, INLINING, "gcc", "moments", "model.json", "table.txt", "page.html",
            "compare.html", "compile_commands.json", "before_and_after.html"}


class Layout:
    def __init__(self, folder, name, sources):
        self.folder = folder
        self.name = name
        self.sources = sources
        stems = object_stems(sources)
        self.objects = [os.path.join(folder, stem + ".o") for stem in stems]
        self.gcc_folder = os.path.join(folder, "gcc")
        self.gcc_objects = [os.path.join(self.gcc_folder, stem + ".o") for stem in stems]
        executable = name if name not in RESERVED else name + ".program"
        self.executable = os.path.join(folder, executable)
        self.model = os.path.join(folder, "model.json")
        self.table = os.path.join(folder, "table.txt")
        self.moments = os.path.join(folder, "moments")
        self.page = os.path.join(folder, "page.html")
        # How each source was compiled, for its Windows frames (--windows).
        self.compile_commands = os.path.join(folder, "compile_commands.json")

    def inlining(self):
        return Layout(os.path.join(self.folder, INLINING), self.name, self.sources)

    def clear(self):
        """Deletes every output an earlier explanation of this name left, the inlining-on
        build's too, so that nothing of it is left looking current; the caches stay."""
        clear(self.folder)

    def make(self):
        os.makedirs(self.gcc_folder, exist_ok=True)


def claim(build_root, name):
    """Holds build/explain/.locks/<name> for as long as this explain runs, so that a second
    explain of the same name (beside a --watch, say) cannot delete the outputs the first is
    making; returns the open lock, to be held with `with`."""
    folder = os.path.join(build_root, LOCKS)
    os.makedirs(folder, exist_ok=True)
    lock = open(os.path.join(folder, name), "a")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        lock.close()
        raise ExplainError(f"another ./explain of {name} is running (a --watch?): stop it "
                           f"first, or name the program after another file") from None
    return lock


def program_name(sources):
    name = os.path.splitext(os.path.basename(sources[0]))[0]
    if name in (TOOLS, LOCKS):
        raise ExplainError(f"{sources[0]}: a program cannot be named {name}, a folder that "
                           f"explain keeps for itself: rename the file")
    return name


def object_stems(sources):
    """Each source's object name: its stem, numbered where two sources share one."""
    stems, taken = [], set()
    for source in sources:
        stem = os.path.splitext(os.path.basename(source))[0]
        candidate, number = stem, 2
        while candidate in taken:
            candidate, number = f"{stem}-{number}", number + 1
        taken.add(candidate)
        stems.append(candidate)
    return stems


def clear(folder):
    try:
        entries = os.listdir(folder)
    except FileNotFoundError:
        os.makedirs(folder)
        return
    except NotADirectoryError:
        raise ExplainError(f"{folder}: is a file where explain keeps its outputs") from None
    for entry in entries:
        path = os.path.join(folder, entry)
        if entry == KEPT:
            continue
        if entry == INLINING and os.path.isdir(path) and not os.path.islink(path):
            clear(path)
        elif os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.remove(path)
