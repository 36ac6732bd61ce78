"""The trace a run leaves: one JSON record a line, written as the run goes, so that a run cut
short (a crash of gdb, a kill at the time limit) keeps every step it saw. Its records are facts:
numbers, names, types, values as structured children; never a sentence (TRACE.md)."""

import json

VERSION = 1


class Writer:
    def __init__(self, path):
        self.out = open(path, "w", encoding="utf-8")  # pylint: disable=consider-using-with

    def write(self, record):
        self.out.write(json.dumps(record, ensure_ascii=False, separators=(",", ":")))
        self.out.write("\n")
        self.out.flush()

    def close(self):
        self.out.close()


def read(path):
    """Every record of the trace in `path`, in order; a last line cut short by a killed run is
    left out, and said so by the run's end record, which such a run lacks."""
    records = []
    with open(path, encoding="utf-8") as kept:
        for number, line in enumerate(kept, 1):
            try:
                records.append(json.loads(line))
            except ValueError:
                if kept.readline():
                    raise ValueError(f"line {number} is not a record of the trace") from None
                break
    return records
