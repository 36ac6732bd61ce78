"""How long reading an optimization record takes: the reader, beside a plain YAML load of the
whole record with the same loader. Prints figures; checks nothing.

    PYTHONPATH=report /usr/bin/python3 tests/report/bench_optrecord.py RECORD.opt.yaml...
"""

import os
import sys
import time

import yaml

from memory.read import optrecord


def best_of(runs, work):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return min(times)


class PlainLoader(optrecord._RecordLoader.__mro__[1]):
    """YAML's own constructors for every remark: the straightforward way to read a record."""


for tag in optrecord.REMARK_TAGS:
    PlainLoader.add_constructor(tag, lambda loader, node: loader.construct_mapping(node, True))


def main(paths):
    for path in paths:
        with open(path, encoding="utf-8") as record:
            text = record.read()
        figures = {
            "every remark, YAML's constructors": lambda: list(yaml.load_all(text,
                                                                             Loader=PlainLoader)),
            "every remark, walked as the reader walks": lambda: list(
                yaml.load_all(text, Loader=optrecord._RecordLoader)),
            "the reader's remarks only": lambda: list(optrecord._remarks(path)),
            "the whole reader (names, the object's symbols)": lambda: optrecord.read([path]),
        }
        print(f"{os.path.basename(path)}: {len(text) / 1e6:.2f} MB "
              f"({PlainLoader.__mro__[1].__name__})")
        for label, work in figures.items():
            print(f"  {label:48} {best_of(3, work):.3f} s")


if __name__ == "__main__":
    main(sys.argv[1:])
