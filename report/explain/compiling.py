"""The compilations of one explanation, each a step of jobs.py: every source compiled by Clang
the report's way, the objects linked, the same sources compiled by GCC for its frame sizes, and
the allocation log's library, built once into build/explain/.tools/ and again only when its
source changes. No command passes through a shell: a file's name is only ever a name."""

import hashlib
import os

from . import diagnostics, prefix, processes
from .errors import ExplainError
from .jobs import Failed

# The report's compilation (cmake/ProgramOptions.cmake's escape_build_report): the optimization
# record, with each frame's layout slot by slot, the frame sizes, and debug information without
# assignment tracking, whose lists of places the report does not read; the options recorded in
# the debug information, where the model reads them back.
CLANG_LANGUAGE = ["-std=c++20", "-g", "-Xclang", "-fexperimental-assignment-tracking=disabled"]
CLANG_REPORT = [*CLANG_LANGUAGE, "-fsave-optimization-record",
                "-Rpass-analysis=stack-frame-layout", "-fstack-usage", "-grecord-command-line"]
INLINING_OFF = ["-O3", "-fno-inline"]
INLINING_ON = ["-O2"]
GCC_LANGUAGE = ["-std=c++20"]
GCC_COPY = [*GCC_LANGUAGE, "-fstack-usage"]
ALLOCATION_LOG = ["-shared", "-fPIC", "-O2", "-fexceptions", "-Wall", "-Wextra"]
ALLOCATION_LOG_LIBRARIES = ["-lgcc_s", "-ldl"]


def optimisation(inlining):
    return INLINING_ON if inlining else INLINING_OFF


def remove(*paths):
    for path in paths:
        try:
            os.remove(path)
        except FileNotFoundError:
            pass


def run(command, cwd):
    try:
        return processes.run(command, cwd=cwd)
    except OSError as error:
        raise Failed(f"explain: {error.filename}: cannot be run ({error.strerror})\n"
                     .encode()) from None


def clang_arguments(tools, source, obj, inlining):
    """The compilation of one source as the report's build makes it, colour and the files
    beside the object aside: what a compilation database holds of it."""
    return [tools.clang, *CLANG_REPORT, *optimisation(inlining), "-c", source, "-o", obj]


def clang_compile(tools, source, obj, cwd, inlining, colour, precompiled=None):
    """One source to its object, with its remarks kept in <object>.remarks and the headers it
    read in <object>.d; what the compiler said beyond its remarks is returned (warnings), or
    raised as the failure (errors). With `precompiled` (a prefix.Precompiled), the standard
    headers the source opens with are read precompiled."""
    stem = os.path.splitext(obj)[0]
    remove(obj, stem + ".su", stem + ".opt.yaml", obj + ".remarks", obj + ".d")
    options = [*CLANG_REPORT, *optimisation(inlining),
               "-fcolor-diagnostics" if colour else "-fno-color-diagnostics",
               "-MD", "-MF", obj + ".d"]
    place = ["-c", source, "-o", obj]
    done = None
    if precompiled:
        done = run([tools.clang, *options, "-include-pch", precompiled.output, *place], cwd)
    if done is None or done.status != 0:
        done = run([tools.clang, *options, *place], cwd)
        if precompiled and done.status == 0:
            precompiled.forget()
    with open(obj + ".remarks", "wb") as kept:
        kept.write(done.stderr)
    said = diagnostics.without_remarks(done.stderr)
    if done.status != 0:
        remove(obj, stem + ".su", stem + ".opt.yaml")
        raise Failed(said or f"{tools.clang} failed on {source} (exit status {done.status})\n"
                     .encode())
    return said


def gcc_compile(tools, source, obj, cwd, inlining, colour, precompiled=None):
    """The same source compiled by GCC, for the frame size it gives each function (<stem>.su
    beside its object); with `precompiled`, the standard headers it opens with read from their
    .gch (which GCC passes over by itself when it cannot take it)."""
    frames = os.path.splitext(obj)[0] + ".su"
    remove(obj, frames)
    options = [*GCC_COPY, *optimisation(inlining),
               "-fdiagnostics-color=always" if colour else "-fdiagnostics-color=never"]
    place = ["-c", source, "-o", obj]
    done = None
    if precompiled:
        done = run([tools.gxx, *options, "-include", precompiled.header, *place], cwd)
    if done is None or done.status != 0:
        done = run([tools.gxx, *options, *place], cwd)
    if done.status != 0:
        remove(obj, frames)  # GCC opens the .su before it knows the source does not compile
        raise Failed(b"explain: GCC, compiling the same file for its frame sizes, fails where "
                     b"Clang did not:\n" + done.stderr)
    return done.stderr


def clang_prefix(tools, includes, folder, inlining):
    """The precompiled header (prefix.py) of `includes` for Clang's compilation."""
    options = [*CLANG_LANGUAGE, *optimisation(inlining)]
    return prefix.Precompiled(
        folder, prefix.key(tools.clang, tools.clang_version, options, includes), includes,
        "prefix.pch",
        lambda header, output: [tools.clang, *options, "-x", "c++-header", header, "-o", output])


def gcc_prefix(tools, includes, folder, inlining):
    """The same for GCC's copy: a .gch beside the header, which -include finds."""
    options = [*GCC_LANGUAGE, *optimisation(inlining)]
    return prefix.Precompiled(
        folder, prefix.key(tools.gxx, tools.gxx_version, options, includes), includes,
        "prefix.h.gch",
        lambda header, output: [tools.gxx, *options, "-x", "c++-header", header, "-o", output])


def link(tools, objects, executable, cwd, colour):
    remove(executable)
    command = [tools.clang, "-fcolor-diagnostics" if colour else "-fno-color-diagnostics",
               *objects, "-o", executable]
    done = run(command, cwd)
    if done.status != 0:
        raise Failed(done.stderr or f"the link of {executable} failed\n".encode())
    return done.stderr


def headers_read(dependencies):
    """The files a compilation read, from the dependency file Clang wrote (-MD)."""
    try:
        with open(dependencies, encoding="utf-8", errors="surrogateescape") as kept:
            text = kept.read()
    except OSError:
        return []
    _, _, after = text.replace("\\\n", " ").partition(": ")
    files, current, escaped = [], "", False
    for char in after:
        if escaped:
            current, escaped = current + char, False
        elif char == "\\":
            escaped = True
        elif char.isspace():
            if current:
                files.append(current)
            current = ""
        else:
            current += char
    if current:
        files.append(current)
    return files


def allocation_log(tools, project, tools_folder):
    """The allocation log's library, built when it is missing or its source has changed since;
    built under another name first, so that a second explain never finds it half-written."""
    source = os.path.join(project, "report", "allocation_log", "allocation_log.c")
    library = os.path.join(tools_folder, "liballocation_log.so")
    stamp = library + ".source-sha256"
    try:
        with open(source, "rb") as kept:
            digest = hashlib.sha256(kept.read()).hexdigest()
    except OSError as error:
        raise ExplainError(f"{source}: cannot read the allocation log's source "
                           f"({error.strerror})") from None
    try:
        with open(stamp, encoding="utf-8") as kept:
            if kept.read().strip() == digest and os.path.isfile(library):
                return library
    except OSError:
        pass
    os.makedirs(tools_folder, exist_ok=True)
    partial = f"{library}.{os.getpid()}"
    done = run([tools.gcc, *ALLOCATION_LOG, source, "-o", partial, *ALLOCATION_LOG_LIBRARIES],
               tools_folder)
    if done.status != 0:
        remove(partial)
        raise Failed(b"explain: the allocation log's library did not build:\n" + done.stderr)
    os.replace(partial, library)
    with open(stamp + f".{os.getpid()}", "w", encoding="utf-8") as kept:
        kept.write(digest + "\n")
    os.replace(stamp + f".{os.getpid()}", stamp)
    return library
