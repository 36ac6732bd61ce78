"""The page of two runs of one program side by side (`python3 -m memory page --model AFTER.json
--beside BEFORE.json`): the shipped model and an edit, two saves, inlining off and on. At its
top, what changed between them: the sentences `compare` prints, word for word. Below, the two
runs' steps in two columns, each laid out as the single page lays out its step (page.js's
Steps.layout), moved together by one step control through the steps as they line up
(alignment.py), with what differs between two steps that line up marked (differences.py).

Like the single page, it is one file with nothing to fetch: both runs' rows, the alignment,
the marks and every sentence are worked out here and go in as JSON, which side_by_side.js only
lays out. A run's steps are drawn one at a time, in order, as the alignment reaches them."""

import html

from . import alignment, compare, lookup, page, rows
from .differences import Identities
from .words import side_by_side as words

ROLES = (words.BEFORE, words.AFTER)


class Walk:
    """One run's step views in order, each kept in the run's page data as it is reached: the
    pairs come in the order of both runs' steps, so that only the step drawn last is held."""

    def __init__(self, model):
        self.views = rows.every_step(lookup.Run(model))
        self.kept = page.PageData()
        self.view = None

    def at(self, index):
        """The view of step `index`: a step after the one reached last (the walk goes only
        forward)."""
        while len(self.kept.steps) <= index:
            self.view = next(self.views)
            self.kept.add(self.view)
        return self.view

    def data(self):
        for view in self.views:
            self.kept.add(view)
        return self.kept.data()


def page_data(before, after, before_sources, after_sources):
    """Both runs' rows, and one entry a stop of the control: the step of each run it shows,
    how the two line up, the sentence that says so, the note over each column, and the marks
    of what differs (an index into "marks", each pair of marks kept once)."""
    models = (before, after)
    steps = [(model.get("run") or {}).get("steps") or [] for model in models]
    pairs = alignment.aligned(*steps, lines=alignment.line_map(before_sources, after_sources),
                              same_end=alignment.same_end(before.get("run"), after.get("run")))
    entries = alignment.merged(pairs, *map(len, steps))
    walks = [Walk(model) for model in models]
    identities = Identities(before, after)
    marks = page.Kept()
    names = [words.run_name(role, model, other)
             for role, model, other in zip(ROLES, models, models[::-1])]
    shown = []
    for entry in entries:
        found = [side[entry[role]] if entry[role] is not None else {}
                 for side, role in zip(steps, ROLES)]
        said = {"before": entry["before"], "after": entry["after"],
                "moved": entry["moved"], "lines_up": entry["lines_up"], "marks": None,
                "notes": [None, None]}
        if entry["moved"] == "both":
            said["said"] = words.lined_up(entry["lines_up"], names, *found)
            said["marks"] = marks(identities.marks(*(walk.at(entry[role])
                                                     for walk, role in zip(walks, ROLES))))
        else:
            alone = ROLES.index(entry["moved"])
            other = 1 - alone
            said["said"] = words.alone((names[alone], names[other]), found[alone],
                                       entry[ROLES[other]], entry["since_pair"])
            said["notes"][alone] = words.only_here()
            said["notes"][other] = words.standing(entry[ROLES[other]], entry["since_pair"])
        shown.append(said)
    return {"before": walks[0].data(), "after": walks[1].data(), "entries": shown,
            "marks": marks.items, "legend": page.legend() + [list(entry) for entry in
                                                              words.legend()],
            "words": {"no_step": words.no_step_lines_up()}}


def changes(before, after, title):
    """(heading, [sentence]) of what changed, as `compare` prints them."""
    text, _ = compare.render(before, after, title)
    lines = text.splitlines()
    return lines[0], [line.strip() for line in lines[1:]]


def column(role, model, other):
    return f"""<section class="run" id="{role}">
<h2 class="run-title">{html.escape(words.run_title(role, model, other))}</h2>
<div class="compiler">{html.escape(page.compiler_of(model))}</div>
<p class="lineup-note" hidden></p>
{page.step_parts(ids=False)}
</section>"""


def html_text(before, after, before_sources, after_sources, title):
    heading, sentences = changes(before, after, title)
    said = "\n".join(f"<li>{html.escape(sentence)}</li>" for sentence in sentences)
    name = words.page_title(title)
    return f"""{page.head(name, ["page.css", "side_by_side.css"])}<body class="two-runs-page">
<header>
<h1>{html.escape(name)}</h1>
{page.controls(words.control())}
<p id="lines-up"></p>
</header>
<details id="changes" open><summary>{html.escape(heading)}</summary>
<ul>
{said}
</ul>
</details>
<main class="two-runs">
{column(words.BEFORE, before, after)}
{column(words.AFTER, after, before)}
</main>
<footer>{page.legend_part()}</footer>
{page.data_element("side-by-side", page_data(before, after, before_sources, after_sources))}
{page.data_element("sources", {words.BEFORE: before_sources, words.AFTER: after_sources})}
<script>
{page.script("page.js", "side_by_side.js")}</script>
</body>
</html>
"""


def write(before, after, before_sources, after_sources, title, out_path):
    """Writes the page of `before` and `after` side by side, each showing its sources."""
    return page.written(html_text(before, after, before_sources, after_sources, title),
                        out_path)
