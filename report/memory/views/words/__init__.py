"""Every sentence the views print, one module per view's subject: step.py for a step of the
run (its heading, its events, its values, its holders and blocks, why a block is on the heap,
how the run ended, the legend), table.py for the table, changes.py for what changed between two
models and side_by_side.py for the page of two runs. The model holds facts only; these modules
make the words."""
