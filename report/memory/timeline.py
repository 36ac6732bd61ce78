"""The run's key moments (moments.py chooses them), each in one sentence, as text and as one SVG
each: what the build prints and writes beside the model, and what the repo keeps in
docs/moments/."""

import os
import shutil
import subprocess

from . import model as model_io, picture, svg
from .errors import ReportError


def text(model):
    """Every key moment: its sentence, then its text picture."""
    chosen = svg.moments(model)
    if not chosen:
        return "no key moment: the run recorded no step\n"
    parts = []
    for number, (name, step, sentence) in enumerate(chosen, 1):
        parts.append(f"moment {number}, {name} (step {step}): {sentence}\n")
        parts.append(picture.render(model, step))
        parts.append("\n")
    return "".join(parts)


def files(model, dot="dot"):
    """{file name: SVG text} for every key moment, in the moments' order."""
    drawn = {}
    for number, (name, step, _) in enumerate(svg.moments(model), 1):
        drawn[f"{number}-{name}.svg"] = render(svg.dot_source(model, step), dot)
    return drawn


def render(source, dot):
    if not shutil.which(dot):
        raise ReportError(f"Graphviz's dot ({dot}) is not installed: it draws the moments")
    done = subprocess.run([dot, "-Tsvg"], input=source.encode("utf-8"), capture_output=True,
                          check=False)
    if done.returncode != 0:
        raise ReportError(f"dot could not draw a moment: "
                          f"{done.stderr.decode('utf-8', 'replace').strip()}")
    return done.stdout.decode("utf-8")


def write(model, out_dir, dot="dot", masked=False):
    """Writes moments.txt and the SVGs into out_dir, made anew; returns the text."""
    if masked:
        model = model_io.masked(model)
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    said = text(model)
    for name, content in files(model, dot).items():
        with open(os.path.join(out_dir, name), "w", encoding="utf-8") as out:
            out.write(content)
    with open(os.path.join(out_dir, "moments.txt"), "w", encoding="utf-8") as out:
        out.write(said)
    return said
