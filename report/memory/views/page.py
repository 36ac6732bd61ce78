"""One HTML page that steps through the run: the source with the step's line marked, beside
it the step's rows (rows.py) laid out as the stack and the heap with their arrows, what the
step's line did in words, and on the last step how the run ended.

The page is one file with nothing to fetch: its style and script are read from page.css and
page.js beside this file and written into it, and the rows of every step and the sources go in
as JSON that the script lays out. A row, a box or a list of arrows drawn the same at many
steps is kept once, so that a run of 10,000 steps stays small. Every text from the program reaches the page as JSON data and
is put in through textContent, never as markup."""

import html
import json
import os

from ..errors import ReportError
from . import lookup, rows
from .words import step as words

HERE = os.path.dirname(os.path.abspath(__file__))


def embedded_json(value):
    """JSON that can stand inside a <script> element: no '<', '>' or '&' is left as itself, so
    that no text of the program can close the element or open a comment."""
    text = json.dumps(value, ensure_ascii=False, sort_keys=True, separators=(",", ":"))
    return (text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")
            .replace("\u2028", "\\u2028").replace("\u2029", "\\u2029"))


def asset(name):
    path = os.path.join(HERE, name)
    try:
        with open(path, encoding="utf-8") as kept:
            return kept.read()
    except OSError as error:
        raise ReportError(f"{path}: cannot read the page's {name} ({error.strerror})") from None


class Kept:
    """Each distinct value once, by its index: a box or a list of arrows the same at many
    steps is written once."""

    def __init__(self):
        self.items, self.index = [], {}

    def __call__(self, value):
        key = json.dumps(value, sort_keys=True, separators=(",", ":"))
        if key not in self.index:
            self.index[key] = len(self.items)
            self.items.append(value)
        return self.index[key]


def page_data(model):
    """The rows of every step, each box and each list of arrows kept once."""
    run = lookup.Run(model)
    boxes, kept_rows, arrows = Kept(), Kept(), Kept()

    def box_of(box):
        return boxes(dict(box, rows=[kept_rows(row) for row in box["rows"]]))

    steps = []
    for view in rows.every_step(run):
        steps.append({"heading": view["heading"], "file": view["file"], "line": view["line"],
                      "told": view["told"] or [words.nothing_told()], "end": view["end"],
                      "stack": [box_of(box) for box in view["stack"]],
                      "heap": [box_of(box) for box in view["heap"]],
                      "arrows": arrows(view["arrows"]), "changed": view["changed"]})
    return {"steps": steps, "boxes": boxes.items, "rows": kept_rows.items,
            "arrows": arrows.items,
            "legend": [list(entry) for entry in words.legend()],
            "words": words.page_words()}


def html_text(model, sources):
    program = model.get("program") or {}
    title = words.page_title(program.get("name", "program"))
    compiler = " ".join(str(program.get(field) or "") for field in ("compiler", "options")).strip()
    style = asset("page.css").replace("</", "<\\/")
    script = asset("page.js").replace("</script", "<\\/script")
    return f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:">
<title>{html.escape(title)}</title>
<style>
{style}</style>
</head>
<body>
<header>
<h1>{html.escape(title)}</h1>
<span class="compiler">{html.escape(compiler)}</span>
<nav>
<button id="prev" type="button" title="previous step (left arrow key)">&larr; back</button>
<span>step <span id="step-number">0</span> of <span id="step-count">0</span></span>
<button id="next" type="button" title="next step (right arrow key)">forward &rarr;</button>
</nav>
</header>
<main>
<section id="source-pane"><div id="file-name"></div><div id="source"></div></section>
<section id="picture-pane">
<h2 id="heading"></h2>
<div id="events"></div>
<div id="picture"></div>
<details id="legend" open><summary>{html.escape(words.legend_title())}</summary><ul id="legend-list"></ul></details>
</section>
</main>
<script type="application/json" id="rows">{embedded_json(page_data(model))}</script>
<script type="application/json" id="sources">{embedded_json(sources)}</script>
<script>
{script}</script>
</body>
</html>
"""


def write(model, sources, out_path):
    """Writes the page for `model`, showing `sources` ({file as the model names it: its text})."""
    text = html_text(model, sources)
    temporary = f"{out_path}.partial"
    try:
        with open(temporary, "w", encoding="utf-8") as out:
            out.write(text)
        os.replace(temporary, out_path)
    except OSError as error:
        raise ReportError(f"{out_path}: cannot write the page ({error.strerror})") from None
    return out_path
