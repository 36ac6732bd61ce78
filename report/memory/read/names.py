"""How every view names a function or a type: as its reader wrote it, not as the compiler
spells it.

A demangled name carries more than a reader knows: the result type of a template, every
parameter, default template arguments and the library's inline namespaces. `function_name` keeps
the scope and the template arguments and drops the rest; `with_parameters` keeps the parameters
for the few places where two functions would otherwise read the same (overloads)."""

import ctypes
import functools
import ctypes.util
import re
import shutil
import subprocess

from ..errors import ReportError

# --- demangling --------------------------------------------------------------------------------

# libstdc++'s own demangler, reached through ctypes: no process for each name. LLVM's demangler
# (beside the report's Clang) reads a few newer manglings (C++20 constraints) that libstdc++ 12
# does not; it is asked once, for all of those together.
# The newest of the LLVM releases the report's build accepts.
LLVM_DEMANGLERS = ("llvm-cxxfilt-21", "llvm-cxxfilt-20", "llvm-cxxfilt-19", "llvm-cxxfilt")


@functools.lru_cache(maxsize=None)
def _cxa_demangle():
    """The library's demangler and the C library's free, found on first use: finding them asks
    the system's linker cache, which every process importing this module (the recorder inside
    gdb among them) would otherwise pay at its start."""
    path = ctypes.util.find_library("stdc++") or "libstdc++.so.6"
    try:
        library = ctypes.CDLL(path)
    except OSError:
        return None
    function = library.__cxa_demangle
    function.restype = ctypes.c_void_p
    function.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_size_t),
                         ctypes.POINTER(ctypes.c_int)]
    free = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6").free
    free.argtypes = [ctypes.c_void_p]
    return function, free


def _demangle_in_process(linkage):
    demangler = _cxa_demangle()
    if demangler is None:
        return None
    function, free = demangler
    status = ctypes.c_int(0)
    result = function(linkage.encode("utf-8"), None, None, ctypes.byref(status))
    if status.value != 0 or not result:
        return None
    try:
        return ctypes.string_at(result).decode("utf-8", errors="replace")
    finally:
        free(result)


# What LLVM's demangler gave, by linkage: each of its runs costs a process, and the readers ask
# for the same names again (each compile unit, then the whole program).
_FROM_LLVM = {}


def demangle(linkages):
    """{linkage: demangled} for every name; a name that is not mangled (`main`, a C function)
    stands for itself."""
    found, left = {}, []
    for linkage in dict.fromkeys(linkages):
        if not linkage.startswith("_Z"):
            found[linkage] = linkage
        elif (text := _demangle_in_process(linkage) or _FROM_LLVM.get(linkage)) is not None:
            found[linkage] = text
        else:
            left.append(linkage)
    if left:
        _FROM_LLVM.update(_demangle_with_llvm(left))
        found.update((linkage, _FROM_LLVM[linkage]) for linkage in left)
    return found


def _demangle_with_llvm(linkages):
    demangler = next((found for found in map(shutil.which, LLVM_DEMANGLERS) if found), None)
    if demangler is None:
        raise ReportError(f"{linkages[0]}: libstdc++ cannot demangle it, and no LLVM demangler "
                          f"({', '.join(LLVM_DEMANGLERS)}) is installed")
    try:
        result = subprocess.run([demangler], input="\n".join(linkages) + "\n",
                                capture_output=True, text=True, encoding="utf-8", check=False)
    except OSError as error:
        raise ReportError(f"{demangler}: cannot be run to demangle {linkages[0]} "
                          f"({error.strerror})") from None
    lines = result.stdout.splitlines()
    if result.returncode != 0 or len(lines) != len(linkages):
        raise ReportError(f"{demangler}: could not demangle {linkages[0]}")
    return dict(zip(linkages, lines))


# --- reading a demangled name ------------------------------------------------------------------

# Operators whose symbols hold brackets or spaces, longest first so that `<<=` is not read as `<<`.
OPERATORS = sorted(["()", "[]", "->*", "->", "<=>", "<<=", ">>=", "<<", ">>", "<=", ">=", "<",
                    ">", "==", "!=", "&&", "||", "++", "--", "+=", "-=", "*=", "/=", "%=",
                    "&=", "|=", "^=", "+", "-", "*", "/", "%", "&", "|", "^", "~", "!", "=",
                    ",", " new[]", " delete[]", " new", " delete", "\"\" "],
                   key=len, reverse=True)
OPEN, CLOSE = "<({[", ">)}]"


def _atoms(text):
    """The name split so that brackets inside atoms do not count: an operator's symbol,
    `(anonymous namespace)` and a lambda's `{lambda(...)#1}` each become one atom. Yields
    (is_atom, text) pieces."""
    at, plain = 0, []
    while at < len(text):
        if text.startswith("(anonymous namespace)", at):
            atom = "(anonymous namespace)"
        elif text.startswith("{", at):
            atom = text[at:_matching(text, at) + 1]
        elif text.startswith("operator", at) and (at == 0 or not (text[at - 1].isalnum()
                                                                  or text[at - 1] == "_")):
            atom = _operator(text, at)
        else:
            plain.append(text[at])
            at += 1
            continue
        if plain:
            yield False, "".join(plain)
            plain = []
        yield True, atom
        at += len(atom)
    if plain:
        yield False, "".join(plain)


def _matching(text, start):
    depth = 0
    for at in range(start, len(text)):
        if text[at] in OPEN:
            depth += 1
        elif text[at] in CLOSE:
            depth -= 1
            if depth == 0:
                return at
    return len(text) - 1


def _operator(text, at):
    rest = text[at + len("operator"):]
    for symbol in OPERATORS:
        if rest.startswith(symbol):
            if symbol == "\"\" ":  # a literal operator: its suffix is part of its name
                suffix = re.match(r"[\w]*", rest[len(symbol):])[0]
                return "operator" + symbol + suffix
            return "operator" + symbol
    if rest.startswith(" "):
        # A conversion: the type runs up to the parameters' bracket at its own depth.
        depth = 0
        for index, char in enumerate(rest):
            if char == "(" and depth == 0 and index > 1:
                return "operator" + rest[:index]
            if char in "<[":
                depth += 1
            elif char in ">]":
                depth -= 1
    return "operator"


def _split(demangled, local_scope_parameters=False):
    """(scope and name, parameters with what follows them, or "") of a demangled function, its
    result type dropped. A function's parameters inside the scope of a local entity
    (`S::f()::{lambda(int)#1}::operator()`) go too, unless `local_scope_parameters`."""
    atoms, text = [], []
    for is_atom, piece in _atoms(demangled):
        if is_atom:
            atoms.append(piece)
            text.append(chr(0xE000 + len(atoms) - 1))  # one character that no bracket can split
        else:
            text.append(piece)
    text = "".join(text)
    depth, start, at = 0, 0, 0
    name, parameters = None, ""
    while at < len(text):
        char = text[at]
        if char in "<[":
            depth += 1
        elif char in ">]":
            depth -= 1
        elif char == " " and depth == 0 and not text.startswith("<", at + 1):
            # A space before `<` opens an operator template's arguments (`operator<< <T>`),
            # never the name after a result type.
            start = at + 1
        elif char == "(" and depth == 0:
            close = _matching(text, at)
            if text.startswith("::", close + 1):  # the scope of a local entity, not parameters
                if not local_scope_parameters:
                    text = text[:at] + text[close + 1:]
                    continue
                at = close
            else:
                name, parameters = text[start:at], text[at:]
                break
        at += 1
    if name is None:
        name = text[start:]

    def restored(part):
        return re.sub("[\ue000-\uf8ff]", lambda m: atoms[ord(m.group(0)) - 0xE000], part)
    return restored(name), restored(parameters)


# --- making it readable -------------------------------------------------------------------------

# Spellings that the library gives its types and a reader never writes.
READABLE = [
    (re.compile(r"std::__cxx11::basic_string<char, std::char_traits<char>, "
                r"std::allocator<char> ?>"), "std::string"),
    (re.compile(r"std::basic_string<char, std::char_traits<char>, std::allocator<char> ?>"),
     "std::string"),
    (re.compile(r"std::basic_string_view<char, std::char_traits<char> ?>"), "std::string_view"),
    (re.compile(r"std::basic_string_view<char8_t, std::char_traits<char8_t> ?>"),
     "std::u8string_view"),
    (re.compile(r"std::basic_ostream<char, std::char_traits<char> ?>"), "std::ostream"),
    (re.compile(r"std::__cxx11::"), "std::"),
    (re.compile(r"std::__1::"), "std::"),
]
# Template arguments that only repeat the default: `, std::allocator<T>` and friends.
DEFAULTS = re.compile(r", std::(?:allocator|default_delete|less|char_traits|hash|equal_to)<")


@functools.lru_cache(maxsize=None)
def readable(text):
    """A type or a name as its reader writes it: `std::string` for the long spelling of
    `std::basic_string<char, ...>`, no default allocators or deleters, `>>` closed together."""
    for pattern, short in READABLE:
        text = pattern.sub(short, text)
    at = 0
    while (found := DEFAULTS.search(text, at)) is not None:
        end = _matching(text, found.end() - 1)
        # Only a default that closes its template (`vector<int, std::allocator<int> >`); a
        # default before another default goes once that one has gone.
        rest = text[end + 1:].lstrip(" ")
        if rest.startswith(">"):
            text = text[:found.start()] + text[end + 1:]
            at = 0
        else:
            at = found.end()
    text = re.sub(r"> >", ">>", text)
    text = re.sub(r"> >", ">>", text)
    text = re.sub(r"(\w) ([*&]+)", r"\1\2", text)  # `const int *` as `const int*`
    text = re.sub(r" >", ">", text)
    return text


# A closure's class: `{lambda(int)#1}` in an inline function, `$_0` where Clang gives the lambda
# internal linkage.
LAMBDA = re.compile(r"\{lambda\([^{}]*\)#\d+\}|\$_\d+")


def lambda_name(file, line):
    """A lambda as a reader finds it: by the place where it is written."""
    return f"lambda at {file}:{line}"


def _named_lambdas(name, lambda_place):
    if lambda_place is None:
        return name
    file, line = lambda_place
    here = lambda_name(file, line)
    # The call operator of a closure is the lambda itself: its place names it whole, and the
    # closure's own constructors and destructor are named after it.
    call = re.search(rf"(?:^|::)(?:{LAMBDA.pattern})::operator\(\)(?:<(.*)>)?$", name)
    if call:
        # A generic lambda's call operator is a template: one function for each type it takes.
        return f"{here}, for {call.group(1)}" if call.group(1) else here
    if re.search(rf"(?:^|::)(?:{LAMBDA.pattern})::(?:{LAMBDA.pattern})$", name):
        return f"{here}, its constructor"
    if re.search(rf"(?:^|::)(?:{LAMBDA.pattern})::~(?:{LAMBDA.pattern})$", name):
        return f"{here}, its destructor"
    return LAMBDA.sub(lambda _: here, name, count=1)


def function_name(demangled, lambda_place=None):
    """What a reader knows a function by: `Manager::GetPerson`, `std::make_shared<Person7>`,
    `(anonymous namespace)::helper`, `Box<int>::operator()`, `lambda at f.cpp:16`. The scope and
    the template arguments stay; the result type and the parameters go. `lambda_place`, a
    (file, line) pair, is where the closure's class is declared, when the function is a lambda's."""
    name, _ = _split(demangled.strip())
    return readable(_named_lambdas(name, lambda_place))


def with_parameters(demangled, lambda_place=None):
    """The name with its parameters and qualifiers, for telling overloads apart:
    `Box<int>::get(int) const` beside `Box<int>::get() const`."""
    name, parameters = _split(demangled.strip(), local_scope_parameters=True)
    parameters = re.sub(r"\s*\[(?:clone|abi:)[^\]]*\]", "", parameters)
    parameters = parameters.split(" requires ")[0]  # a constraint tells no overload apart here
    if lambda_place is not None:
        parameters = LAMBDA.sub("lambda", parameters)
    return readable(_named_lambdas(name, lambda_place) + parameters)
