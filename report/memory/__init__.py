"""One model of a program's memory, read from the sources made for each part of it."""
