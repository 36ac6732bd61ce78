"""The run's key moments (moments.py chooses them), each in one sentence, as text and as one SVG
each: what the build prints and writes beside the model, and what the repo keeps in
docs/moments/."""

import os
import shutil

from . import model as model_io, moments, picture, svg


def text(model):
    """Every key moment: its sentence, then its text picture."""
    chosen = moments.key_moments(model)
    if not chosen:
        return "no key moment: the run recorded no step\n"
    parts = []
    for number, (name, step, sentence) in enumerate(chosen, 1):
        parts.append(f"moment {number}, {name} (step {step}): {sentence}\n")
        parts.append(picture.render(model, step))
        parts.append("\n")
    return "".join(parts)


def write(model, out_dir, dot="dot", masked=False):
    """Writes moments.txt and the SVGs into out_dir, made anew; returns the text."""
    if masked:
        model = model_io.masked(model)
    # Emptied first, so that a failure leaves no moment that looks current.
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    said = text(model)
    drawn = svg.files(model, dot)
    for name, content in drawn.items():
        with open(os.path.join(out_dir, name), "w", encoding="utf-8") as out:
            out.write(content)
    with open(os.path.join(out_dir, "moments.txt"), "w", encoding="utf-8") as out:
        out.write(said)
    return said
