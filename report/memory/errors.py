"""The one error a reader raises: what it could not read, in one sentence that names it."""


class ReportError(Exception):
    """What could not be read, naming the file, function, variable or field."""
