"""The report's views of a run, each drawn from one model: the words every view says
(words/), what one step draws (rows.py), and the drawings of it: the text picture (text.py),
Graphviz's SVG (dot.py), the key moments (moments.py) and the page that steps through the run
(page.py); the table of where each value lives (table.py); what changed between two models
(compare.py), and the two runs side by side on one page (side_by_side.py, its steps paired by
alignment.py, what differs between two paired steps by differences.py). copies.py keeps the
repo's copies of what they draw current."""
