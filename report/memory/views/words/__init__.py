"""Every sentence the views print, one module per view's subject: step.py for a step of the
run (its heading, its events, its values, its holders and blocks, why a block is on the heap,
how the run ended, the legend). The model holds facts only; these modules make the words."""
