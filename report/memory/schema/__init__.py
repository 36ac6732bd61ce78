"""The model's and the trace's schemas (model.schema.json, trace.schema.json beside this file),
each with its version, and the check that a document holds to one: on every write and every
read, each failure one sentence naming the file and the field. A large model written and
checked here leaves a note of its digest beside it (<model>.checked), so that reading it again
checks its bytes are those that were checked rather than walking 10 MB of steps again; a model
that differs from its note, or has none, is checked whole."""

import hashlib
import json
import os

from ..errors import ReportError

HERE = os.path.dirname(os.path.abspath(__file__))
# Below this, a model is checked whole again in less time than a note saves (0.1 s a megabyte).
WORTH_A_NOTE = 1 << 20
_VALIDATORS = {}


def validator(kind):
    if kind not in _VALIDATORS:
        import jsonschema  # Debian's python3-jsonschema

        path = os.path.join(HERE, f"{kind}.schema.json")
        with open(path, encoding="utf-8") as kept:
            schema = json.load(kept)
        _VALIDATORS[kind] = (jsonschema.Draft202012Validator(schema), digest(json.dumps(schema)))
    return _VALIDATORS[kind]


def digest(text):
    return hashlib.sha256(text.encode("utf-8") if isinstance(text, str) else text).hexdigest()


def check(document, kind, path):
    """Raises ReportError naming `path` and the first field of `document` that does not hold to
    the `kind` schema (model or trace)."""
    checker, _ = validator(kind)
    if checker.is_valid(document):
        return
    error = next(iter(sorted(checker.iter_errors(document), key=lambda e: list(e.path))), None)
    if error is not None:
        where = "".join(f"[{part}]" if isinstance(part, int) else f".{part}"
                        for part in error.absolute_path) or " (the whole document)"
        raise ReportError(f"{path}: not a {kind} of this report: {where.lstrip('.')}: "
                          f"{error.message[:300]}")


def note_path(path):
    return f"{path}.checked"


def checked_before(path, data):
    """Whether `data`, the bytes of `path`, are those this schema checked when they were
    written."""
    _, schema_digest = validator("model")
    try:
        with open(note_path(path), encoding="utf-8") as kept:
            note = json.load(kept)
    except (OSError, ValueError):
        return False
    return note == {"schema": schema_digest, "model": digest(data)}


def note_checked(path, data):
    _, schema_digest = validator("model")
    with open(note_path(path), "w", encoding="utf-8") as out:
        json.dump({"schema": schema_digest, "model": digest(data)}, out)
