"""The run of one model, indexed once for every view: a block by its id and what it held at a
step, the events told at a step, a frame's function and its slot layout, the frames that
returned and the addresses they left. Building a step's rows asks these questions many times;
each is answered here in constant or logarithmic time, so that a run of 10,000 steps is drawn
in one pass."""

import bisect

from ..errors import ReportError

# x86-64: a call pushes the return address just below the caller's stack pointer, the CFA.
RETURN_ADDRESS_BYTES = 8


class Run:
    def __init__(self, model):
        if not isinstance(model, dict):
            raise ReportError("the model is not a record")
        self.model = model
        run = model.get("run") or {}
        self.run = run
        self.steps = run.get("steps") or []
        self.events = run.get("events") or []
        for number, event in enumerate(self.events):
            require(event, ("step", "kind"), f"the model's run.events[{number}]")
        self.blocks = {}
        for number, block in enumerate(run.get("blocks") or []):
            require(block, ("id", "address", "size"), f"the model's run.blocks[{number}]")
            self.blocks[block["id"]] = block
        self.frames = {frame["id"]: frame for frame in run.get("frames") or []}
        functions = model.get("functions") or []
        self.by_linkage = {f["linkage"]: f for f in functions if f.get("linkage")}
        self.by_name = {}
        for function in functions:
            self.by_name.setdefault(function.get("name"), function)
        self.dated = {}
        for event in self.events:
            self.dated.setdefault(event["step"], []).append(event)
        # Each block's readings: the steps that read it, and what they read.
        self.readings = {}
        for index, step in enumerate(self.steps):
            for key, contents in (step.get("contents") or {}).items():
                steps, kept = self.readings.setdefault(int(key), ([], []))
                steps.append(index)
                kept.append(contents)
        self.gone_frames = [event for event in self.events
                            if event["kind"] in ("returned", "unwound") and event.get("range")]

    @property
    def last(self):
        return len(self.steps) - 1

    def step(self, index):
        """The step, once every field a view reads of it is known to be there."""
        if not 0 <= index < len(self.steps):
            raise ReportError(f"the model has no step {index}: its run has "
                              f"{len(self.steps)} steps")
        step = self.steps[index]
        where = f"the model's run.steps[{index}]"
        require(step, ("index", "kind", "frames", "blocks", "owners"), where)
        for number, frame in enumerate(step["frames"]):
            require(frame, ("id", "function", "own", "sp", "cfa"), f"{where}.frames[{number}]")
            for local in frame.get("locals") or []:
                require(local, ("name", "type", "state"),
                        f"{where}.frames[{number}] ({frame['function']}) local")
        return step

    def contents(self, block_id, index):
        """What the block held at step `index`: the latest reading at or before it."""
        found = self.readings.get(block_id)
        if found is None:
            return None
        steps, kept = found
        at = bisect.bisect_right(steps, index) - 1
        return kept[at] if at >= 0 else None

    def last_contents(self, block_id):
        found = self.readings.get(block_id)
        if found:
            return found[1][-1]
        return (self.blocks.get(block_id) or {}).get("contents")

    def dated_by(self, index):
        """The events whose cause is the line of step `index`."""
        return self.dated.get(index, [])

    def told_at(self, index):
        """The events a view tells at step `index`: an event is dated by the step whose line
        caused it, and what it did is there to see at the next step."""
        return self.dated_by(index - 1)

    def function_of(self, frame):
        return self.by_linkage.get(frame.get("linkage") or "") or \
            self.by_name.get(frame.get("function"))

    def slots_of(self, frame):
        """The function's slots as (offset from the CFA, size, kind, [variable names])."""
        function = self.function_of(frame) or {}
        layout = (function.get("frame") or {}).get("slots") or []
        # The layout counts from the stack pointer as the function is entered, one return
        # address below the CFA.
        return [(slot["offset"] - RETURN_ADDRESS_BYTES, slot["size"], slot["kind"],
                 [variable["name"] for variable in slot.get("variables") or []])
                for slot in layout]

    def frame_extent(self, frame):
        """The addresses an own frame holds: from its stack pointer, or lower where its layout
        puts a slot under the stack pointer (a leaf function keeps locals there), to its CFA."""
        low = frame["sp"]
        for offset, _, _, _ in self.slots_of(frame):
            low = min(low, frame["cfa"] + offset)
        return low, frame["cfa"]

    def region_extent(self, gone):
        """The addresses a returned frame left: its range, and below it the slots of its
        layout that lay under its stack pointer (a leaf function keeps locals there)."""
        low, high = gone["range"]
        function = self.by_name.get(gone.get("function")) or {}
        for slot in (function.get("frame") or {}).get("slots") or []:
            low = min(low, high + slot["offset"] - RETURN_ADDRESS_BYTES)
        return low, high

    def region_at(self, address, index):
        """The last frame gone before step `index` whose addresses hold `address`."""
        found = None
        for gone in self.gone_frames:
            if gone["step"] >= index:
                break
            low, high = self.region_extent(gone)
            if low <= address < high:
                found = gone
        return found


def require(record, fields, where):
    if not isinstance(record, dict):
        raise ReportError(f"{where}: not a record but {type(record).__name__}")
    for field in fields:
        if field not in record:
            raise ReportError(f"{where}: no field '{field}'")
        if field in ("sp", "cfa", "address", "size") and not isinstance(record[field], int):
            raise ReportError(f"{where}: '{field}' is {record[field]!r}, not an address or "
                              f"size")
