"""Reads GCC's frame sizes: the .su file GCC writes beside each object with -fstack-usage, one
line a function,

    escape/records.cpp:14:26:std::shared_ptr<Person7> Manager::GetPerson() const	16	static

its place (file, line, column), its declaration as GCC prints it, the bytes its frame takes
(the return address included) and `static`, or `dynamic` (`dynamic,bounded`) when the frame
grows at run time.

    read(paths) -> {(file, line, name): {"bytes": int, "dynamic": bool, "decl": str}}

`name` is what a reader knows the function by (names.function_name), so that the frame can be
matched with Clang's for the same function. GCC shortens a few long declarations to their tail
(`I = {0, 1}]`); their names are fragments, and only their file and line tell them apart."""

import os
import re

from . import names
from ..errors import ReportError

PLACE = re.compile(r"^(?P<file>.+?):(?P<line>\d+):(?:(?P<column>\d+):)?(?P<decl>.+)$")
QUALIFIERS = ("static", "dynamic", "dynamic,bounded")


def read(paths):
    """Every function of every report. Two functions at one place with one name (a class's
    default and copy constructors, declared by the compiler at the class) are overloads: each
    is then named with its parameters, as GCC writes them. One function in several reports (an
    inline function that each object compiles) is taken once."""
    found = {}
    for path in paths:
        for key, frame in entries(path):
            found.setdefault(key, {}).setdefault(frame["decl"], frame)
    frames = {}
    for (file, line, name), by_decl in found.items():
        for decl, frame in by_decl.items():
            named = name if len(by_decl) == 1 else name + parameters_of(decl)
            frames[(file, line, named)] = frame
    return frames


def parameters_of(decl):
    """`(const Person7&)` of `constexpr Person7::Person7(const Person7&)`."""
    text = decl.rpartition(" [with ")[0] if decl.endswith("]") else decl
    end = text.rfind(")")
    depth = 0
    for at in range(end, -1, -1):
        depth += {")": 1, "(": -1}.get(text[at], 0)
        if depth == 0:
            return text[at:end + 1]
    return ""


def read_one(path):
    """The functions of one report."""
    return read([path])


def entries(path):
    """(key, frame) for each line of one report. A missing report is an error: the build
    deletes each .su before its object is compiled, so a missing one means that GCC's
    compilation failed."""
    try:
        with open(path, encoding="utf-8") as report:
            lines = report.read().splitlines()
    except FileNotFoundError:
        raise ReportError(f"{path}: missing: GCC's compilation of its object did not write "
                          f"its frame sizes") from None
    except OSError as error:
        raise ReportError(f"{path}: cannot read GCC's frame sizes ({error.strerror})") from None
    except UnicodeDecodeError:
        raise ReportError(f"{path}: GCC's frame sizes are not UTF-8") from None
    for number, text in enumerate(lines, 1):
        if not text.strip():
            continue
        where = f"{path}:{number}"
        fields = text.split("\t")
        if len(fields) != 3:
            raise ReportError(f"{where}: not a frame size: GCC writes a place, the bytes and "
                              f"static or dynamic, separated by tabs ({text[:60]!r})")
        place, size, qualifier = fields
        found = PLACE.match(place)
        if not found:
            raise ReportError(f"{where}: no file:line: before the function ({place[:60]!r})")
        if not size.isdigit():
            raise ReportError(f"{where}: the frame's bytes are not a number ({size!r})")
        if qualifier not in QUALIFIERS:
            raise ReportError(f"{where}: neither static nor dynamic ({qualifier!r})")
        key = (os.path.normpath(found["file"]), int(found["line"]), function_name(found["decl"]))
        yield key, {"bytes": int(size), "dynamic": qualifier.startswith("dynamic"),
                    "decl": found["decl"]}


def function_name(decl):
    """The name a reader knows the function by, from GCC's declaration: the template's
    arguments put in place (`T Box<T>::get() const [with T = int]` is `Box<int>::get`; a
    function template's own ones follow its name, `std::forward<int&>`), the result type and
    the parameters left out."""
    decl = spelled_as_demangled(decl)
    return names.function_name(decl)


def spelled_as_demangled(decl):
    """GCC's declaration written as a demangler writes the same function."""
    text, bindings = decl, []
    if decl.endswith("]") and " [with " in decl:
        text, _, binding_text = decl.rpartition(" [with ")
        bindings = [part.split(" = ", 1) for part in _top_level_split(binding_text[:-1], ";")]
        bindings = [(name.strip().split(" ")[-1], value.strip().removeprefix("{")
                     .removesuffix("}")) for name, value in
                    (binding for binding in bindings if len(binding) == 2)]
    # `__gnu_cxx::_Lock_policy _Lp` binds _Lp; a parameter that the function's scope and name do
    # not use is the function template's own.
    own_arguments = [value for name, value in bindings
                     if value and not _mentions(_without_result_and_parameters(text), name)]
    for name, value in bindings:
        text = re.sub(rf"(?<![\w:]){re.escape(name)}(?!\w)", lambda _: value, text)
    text = text.replace("{anonymous}", "(anonymous namespace)")
    if own_arguments:
        text = _with_template_arguments(text, ", ".join(own_arguments))
    return text


def _mentions(text, name):
    return re.search(rf"(?<![\w:]){re.escape(name)}(?!\w)", text) is not None


def _with_template_arguments(decl, arguments):
    """The declaration with `<arguments>` after the function's name, before its parameters."""
    name = _without_result_and_parameters(decl)
    at = decl.rfind(name)
    if at < 0 or not name:
        return decl
    end = at + len(name)
    return f"{decl[:end]}<{arguments}>{decl[end:]}"


def _top_level_split(text, separator):
    parts, depth, start = [], 0, 0
    for at, char in enumerate(text):
        if char in "<([":
            depth += 1
        elif char in ">)]":
            depth -= 1
        elif char == separator and depth == 0:
            parts.append(text[start:at])
            start = at + 1
    parts.append(text[start:])
    return parts


def _without_result_and_parameters(decl):
    """Until names.py is here: the declaration without its qualifiers, parameters and result."""
    text = decl
    for qualifier in (" const", " volatile", " &&", " &", " noexcept"):
        text = text.removesuffix(qualifier)
    if text.endswith(")"):
        depth = 0
        for at in range(len(text) - 1, -1, -1):
            depth += {")": 1, "(": -1}.get(text[at], 0)
            if depth == 0:
                text = text[:at]
                break
    words = _top_level_split(text, " ")
    if len(words) >= 2 and words[-2].endswith("operator"):  # `operator new`, `operator bool`
        return f"{words[-2]} {words[-1]}"
    return words[-1]
