"""One HTML page that steps through the run: the source with the step's line marked, beside
it the step's rows (rows.py) laid out as the stack and the heap with their arrows, what the
step's line did in words, and on the last step how the run ended.

The page is one file with nothing to fetch: its style and script are read from page.css and
page.js beside this file and written into it, and the rows of every step and the sources go in
as JSON that the script lays out. A row, a box or a list of arrows drawn the same at many
steps is kept once, so that a run of 10,000 steps stays small. Every text from the program reaches the page as JSON data and
is put in through textContent, never as markup. The page of two runs side by side
(side_by_side.py) is made of the same pieces: its head, its step control, the parts of a step,
each run's data."""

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


class PageData:
    """The rows of a run's steps, taken one step at a time, each box and each list of arrows
    kept once."""

    def __init__(self):
        self.boxes, self.rows, self.arrows = Kept(), Kept(), Kept()
        self.steps = []

    def box_of(self, box):
        return self.boxes(dict(box, rows=[self.rows(row) for row in box["rows"]]))

    def add(self, view):
        self.steps.append({"heading": view["heading"], "file": view["file"],
                           "line": view["line"],
                           "told": view["told"] or [words.nothing_told()], "end": view["end"],
                           "stack": [self.box_of(box) for box in view["stack"]],
                           "heap": [self.box_of(box) for box in view["heap"]],
                           "arrows": self.arrows(view["arrows"]), "changed": view["changed"]})

    def data(self):
        return {"steps": self.steps, "boxes": self.boxes.items, "rows": self.rows.items,
                "arrows": self.arrows.items, "words": words.page_words()}


def page_data(model):
    """The rows of every step, each box and each list of arrows kept once."""
    kept = PageData()
    for view in rows.every_step(lookup.Run(model)):
        kept.add(view)
    return dict(kept.data(), legend=legend())


def legend():
    return [list(entry) for entry in words.legend()]


def compiler_of(model):
    program = model.get("program") or {}
    return " ".join(str(program.get(field) or "") for field in ("compiler", "options")).strip()


def style(*names):
    """The page's style sheets, to stand inside its <style> element."""
    return "".join(asset(name) for name in names).replace("</", "<\\/")


def script(*names):
    """The page's scripts, to stand inside its <script> element."""
    return "".join(asset(name) for name in names).replace("</script", "<\\/script")


def head(title, styles):
    """The page's head: nothing it may fetch, nothing but its own style and script run."""
    return f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:">
<title>{html.escape(title)}</title>
<style>
{style(*styles)}</style>
</head>
"""


def controls(counted="step"):
    return f"""<nav>
<button id="prev" type="button" title="previous step (left arrow key)">&larr; back</button>
<span>{html.escape(counted)} <span id="step-number">0</span> of <span id="step-count">0</span></span>
<button id="next" type="button" title="next step (right arrow key)">forward &rarr;</button>
</nav>"""


def step_parts(ids=True, below=""):
    """The elements one step is laid out in (page.js's Steps.layout finds them by class), and
    `below` under its picture; the single page also names them by id."""
    def named(part):
        return f' id="{part}" class="{part}"' if ids else f' class="{part}"'

    return f"""<section{named("source-pane")}><div{named("file-name")}></div><div{named("source")}></div></section>
<section{named("picture-pane")}>
<h2{named("heading")}></h2>
<div{named("events")}></div>
<div{named("picture")}></div>
{below}</section>"""


def legend_part():
    return (f'<details id="legend" open><summary>{html.escape(words.legend_title())}</summary>'
            f'<ul id="legend-list"></ul></details>\n')


def data_element(element, value):
    return f'<script type="application/json" id="{element}">{embedded_json(value)}</script>'


def html_text(model, sources):
    title = words.page_title((model.get("program") or {}).get("name", "program"))
    return f"""{head(title, ["page.css"])}<body>
<header>
<h1>{html.escape(title)}</h1>
<span class="compiler">{html.escape(compiler_of(model))}</span>
{controls()}
</header>
<main class="one-run">
{step_parts(below=legend_part())}
</main>
{data_element("rows", page_data(model))}
{data_element("sources", sources)}
<script>
{script("page.js")}</script>
</body>
</html>
"""


def write(model, sources, out_path):
    """Writes the page for `model`, showing `sources` ({file as the model names it: its text})."""
    return written(html_text(model, sources), out_path)


def written(text, out_path):
    temporary = f"{out_path}.partial"
    try:
        with open(temporary, "w", encoding="utf-8") as out:
            out.write(text)
        os.replace(temporary, out_path)
    except OSError as error:
        raise ReportError(f"{out_path}: cannot write the page ({error.strerror})") from None
    return out_path
