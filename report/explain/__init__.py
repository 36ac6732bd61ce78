"""Any C++ program into the report in one command: `./explain FILE.cpp [MORE.cpp ...]` compiles
it the report's way, reads it into its model with `python3 -m memory`, prints the table and the
key moments and writes the page; `--watch` does so again on every save."""
