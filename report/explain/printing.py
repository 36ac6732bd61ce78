"""What explain prints: the compilers' messages and every failure on standard error, the table,
the moments and what inlining changes on standard output, and last the page (its file://
address, then its path); with REPORT_TIMINGS set, each stage's seconds on standard error."""

import os
import pathlib
import sys


def timings_wanted():
    return bool(os.environ.get("REPORT_TIMINGS"))


def said(outcome):
    sys.stdout.flush()
    for text in outcome.said:
        sys.stderr.buffer.write(text if text.endswith(b"\n") else text + b"\n")
    sys.stderr.flush()


def stages(outcome, seconds):
    if not timings_wanted():
        return
    for stage, spent in outcome.stages:
        print(f"stage {stage}: {spent:.3f} s", file=sys.stderr)
    for line in outcome.model_stages:
        print(f"  {line}", file=sys.stderr)
    print(f"stage whole: {seconds:.3f} s", file=sys.stderr)
    sys.stderr.flush()


def not_compiled(request):
    names = ", ".join(os.path.basename(source) for source in request.sources)
    print(f"explain: {names} did not compile, so nothing was run", file=sys.stderr)


def views(outcome):
    for text in (outcome.table, outcome.moments, outcome.inlining_changes):
        if text:
            sys.stdout.write(text if text.endswith("\n") else text + "\n")
    sys.stdout.flush()


def page(outcome):
    if outcome.page:
        print("the page, stepping through the run:")
        print(pathlib.Path(outcome.page).as_uri())
        print(outcome.page, flush=True)
    else:
        print("explain: no page was written", file=sys.stderr, flush=True)


def whole(request, outcome, seconds):
    """Everything one explanation has to say, in order; its exit status."""
    said(outcome)
    if outcome.compile_failed:
        not_compiled(request)
        return 1
    views(outcome)
    stages(outcome, seconds)
    page(outcome)
    return 1 if outcome.failed else 0
