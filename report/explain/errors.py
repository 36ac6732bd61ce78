"""The one error explain raises: what stopped it, in one sentence for the learner."""


class ExplainError(Exception):
    """What could not be done, naming the file or the tool."""
