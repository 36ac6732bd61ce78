"""The copies the repo keeps of what the report shows, and the one check that they are current.

One shipped copy of the demonstration's model (report/shipped/<name>.json, its stack addresses
masked), and what is drawn from that copy alone: the key moments in docs/moments/ and the
README's copies of the table and of the moments, each after a line `<!-- report: table -->` or
`<!-- report: moments -->`. `check` fails, naming the first copy that differs, when the shipped
model no longer matches the build's (compared as compare.py compares, without addresses or the
values the stack happened to hold) or when a drawn copy is not what the shipped model draws;
`refresh` rewrites them all from the build."""

import os
import re

from .. import model as model_io
from ..errors import ReportError
from . import compare, lookup, moments, table

README_COPY = re.compile(r"(<!-- report: (\w+) -->\n```[^\n]*\n)(.*?)(```)", re.S)


def readme_texts(shipped):
    return {"table": table.render(shipped), "moments": moments.text(lookup.Run(shipped))}


def drawn(shipped, dot):
    """Every file of docs/moments, by name, as the shipped model draws it."""
    return moments.files(lookup.Run(shipped), dot)


def refresh(options):
    shipped = model_io.masked(model_io.load(options.model))
    model_io.save(shipped, options.shipped)
    os.makedirs(options.docs, exist_ok=True)
    for name in os.listdir(options.docs):
        os.remove(os.path.join(options.docs, name))
    for name, content in drawn(shipped, options.dot).items():
        with open(os.path.join(options.docs, name), "w", encoding="utf-8") as out:
            out.write(content)
    readme = read(options.readme)
    texts = readme_texts(shipped)
    missing = set(texts) - {m.group(2) for m in README_COPY.finditer(readme)}
    if missing:
        raise ReportError(f"{options.readme}: no place for the copy of the "
                          f"{', '.join(sorted(missing))} (a line <!-- report: NAME --> and a "
                          f"fenced block after it)")
    readme = README_COPY.sub(lambda m: m.group(1) + texts.get(m.group(2), m.group(3)) + m.group(4),
                             readme)
    with open(options.readme, "w", encoding="utf-8") as out:
        out.write(readme)
    return f"refreshed {options.shipped}, {options.docs} and the README's copies\n"


def check(options):
    """Empty when every copy is current, else one sentence per copy that is not."""
    shipped = model_io.load(options.shipped)
    faults = []
    text, differ = compare.render(shipped, model_io.masked(model_io.load(options.model)),
                                  "the build against the shipped model")
    if differ:
        faults.append(f"{options.shipped} is not what the shipped code builds:\n{text}")
    wanted = drawn(shipped, options.dot)
    kept = set(os.listdir(options.docs)) if os.path.isdir(options.docs) else set()
    for name in sorted(set(wanted) | kept):
        path = os.path.join(options.docs, name)
        if name not in kept:
            faults.append(f"{path} is missing")
        elif name not in wanted:
            faults.append(f"{path} is not drawn from the shipped model any more")
        elif read(path) != wanted[name]:
            faults.append(f"{path} is not what the shipped model draws "
                          f"({first_difference(read(path), wanted[name])})")
    readme = read(options.readme)
    copies = {m.group(2): m.group(3) for m in README_COPY.finditer(readme)}
    for name, want in readme_texts(shipped).items():
        if name not in copies:
            faults.append(f"{options.readme} has no copy of the {name}")
        elif copies[name] != want:
            faults.append(f"{options.readme}'s copy of the {name} is not what the shipped model "
                          f"shows ({first_difference(copies[name], want)})")
    if faults:
        faults.append("after a deliberate change: cmake --build --preset report --target refresh")
    return faults


def first_difference(kept, wanted):
    kept_lines, wanted_lines = kept.splitlines(), wanted.splitlines()
    for number, (one, other) in enumerate(zip(kept_lines, wanted_lines), 1):
        if one != other:
            return f"line {number}: {one.strip()[:60]!r}, drawn: {other.strip()[:60]!r}"
    return f"{len(kept_lines)} lines kept, {len(wanted_lines)} drawn"


def read(path):
    try:
        with open(path, encoding="utf-8") as kept:
            return kept.read()
    except OSError as error:
        raise ReportError(f"{path}: cannot read it ({error.strerror})") from None
