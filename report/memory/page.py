"""One HTML page that steps through the run: the source with the step's line marked, beside it
the frames and the heap with their arrows, and what happened at the step in words.

The page is one file with nothing to fetch: its style and script are read from page.css and
page.js beside this file and written into it, and the model and the sources go in as JSON that
the script draws from. Every text from the program reaches the page as JSON data or escaped
HTML, never as markup."""

import html
import json
import os

from .errors import ReportError

HERE = os.path.dirname(os.path.abspath(__file__))


def embedded_json(value):
    """JSON that can stand inside a <script> element: no '<', '>' or '&' is left as itself, so
    that no text of the program can close the element or open a comment."""
    text = json.dumps(value, ensure_ascii=False, sort_keys=True)
    return (text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")
            .replace("\u2028", "\\u2028").replace("\u2029", "\\u2029"))


def asset(name):
    path = os.path.join(HERE, name)
    try:
        with open(path, encoding="utf-8") as kept:
            return kept.read()
    except OSError as error:
        raise ReportError(f"{path}: cannot read the page's {name} ({error.strerror})") from None


def html_text(model, sources):
    program = model.get("program") or {}
    title = f"{program.get('name', 'program')}: where its values live, step by step"
    compiler = " ".join(str(program.get(field) or "") for field in ("compiler", "options")).strip()
    style = asset("page.css").replace("</", "<\\/")
    script = asset("page.js").replace("</script", "<\\/script")
    return f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:">
<title>{html.escape(title)}</title>
<style>
{style}</style>
</head>
<body>
<header>
<h1>{html.escape(title)}</h1>
<span>{html.escape(compiler)}</span>
<button id="prev" type="button" title="previous step (left arrow key)">&larr; back</button>
<span>step <span id="step-number">0</span> of <span id="step-count">0</span></span>
<button id="next" type="button" title="next step (right arrow key)">forward &rarr;</button>
<span id="where"></span>
</header>
<main>
<section id="source-pane"><div id="file-name"></div><div id="source"></div></section>
<section id="picture-pane"><div id="events"></div><div id="picture"></div></section>
</main>
<script type="application/json" id="model">{embedded_json(model)}</script>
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
