"""What the tests of the program's functions need of Clang's optimization record, read the
plainest way, for a checkout where the record's own reader (memory/optrecord.py) is not there
yet: each function's slots and frame size; no calls."""

import yaml

KINDS = {"Variable": "variable", "Spill": "spill", "Protector": "protector", "Fixed": "fixed",
         "VariableSized": "variable-sized"}


class Loader(yaml.SafeLoader):
    pass


for tag in ("!Passed", "!Missed", "!Analysis", "!AnalysisFPCommute", "!AnalysisAliasing",
            "!Failure"):
    Loader.add_constructor(tag, lambda loader, node: loader.construct_mapping(node, deep=True))


def read(paths):
    functions = {}
    for path in paths:
        with open(path, encoding="utf-8") as record:
            for remark in yaml.load_all(record, Loader=Loader):
                entry = functions.setdefault(remark["Function"], {
                    "file": None, "line": None, "stack_bytes": None, "slots": [], "calls": []})
                args = remark.get("Args") or []
                if remark.get("Name") == "StackSize":
                    entry["stack_bytes"] = int(next(a["NumStackBytes"] for a in args
                                                    if "NumStackBytes" in a))
                elif remark.get("Name") == "StackLayout":
                    slots = []
                    for arg in args:
                        if "Offset" in arg:
                            slots.append({"offset": int(arg["Offset"])})
                        elif "Type" in arg:
                            slots[-1]["kind"] = KINDS[arg["Type"]]
                        elif "Align" in arg:
                            slots[-1]["align"] = int(arg["Align"])
                        elif "Size" in arg:
                            slots[-1]["size"] = int(arg["Size"])
                    entry["slots"] = slots
    return functions
