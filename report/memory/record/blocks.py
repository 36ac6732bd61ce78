"""The heap blocks alive at a stop, from the allocation log, and what each one holds, read
through the values that lead to it: from the locals, then from inside each block so reached.

A block's contents are told by what leads to it, best first: a container whose elements lie in
it (each element read where it lies, through the library's printer), a shared pointer's control
block (its counts, and the record it keeps in place), an owning pointer, then a plain pointer
or a reference to its start. A block reached by nothing the run can read is told by its size
alone.

    Contents = {"as": "elements" | "control" | "record" | "characters" | "closure",
                "type": readable type, "parts": [[offset, label, Value]],
                "container": readable type of the container (elements) or absent}"""

import bisect
import json

import gdb  # pylint: disable=import-error

from . import allocations
from . import values

RANK = {"elements": 0, "characters": 0, "control": 1, "closure": 2, "unique": 2, "shared": 2,
        "raw": 3, "reference": 4}


class Blocks:
    def __init__(self, log, reader, memory):
        self.log, self.reader, self.memory = log, reader, memory
        self.count = 0
        self.alive = {}  # start address -> [seq, size]
        self.starts = []
        self.told = {}  # seq -> the contents last written, as JSON text
        self.placed = {}  # (container address, type) -> what its elements were last read as
        self.last = None  # what led where at the stop before, and the bytes of what was read
        self.read_now = []

    def update(self, count):
        """Takes in the log's calls up to `count`; returns how many blocks are alive."""
        for call in self.log.calls(count, start=self.count):
            if call.kind in allocations.RESIZES and call.old and (call.address or not call.size):
                self.forget(call.old)  # moved, grown in place, or freed by realloc(p, 0)
            elif call.kind in allocations.RELEASES:
                self.forget(call.address)
            if call.kind not in allocations.RELEASES and call.address:
                self.forget(call.address)
                self.alive[call.address] = [call.seq, call.size, call.kind]
                bisect.insort(self.starts, call.address)
        self.count = count
        return len(self.alive)

    def forget(self, address):
        if address in self.alive:
            del self.alive[address]
            self.starts.pop(bisect.bisect_left(self.starts, address))

    def locate(self, address):
        """(start, seq, size, offset) of the alive block `address` lies in, or None."""
        index = bisect.bisect_right(self.starts, address) - 1
        if index < 0:
            return None
        start = self.starts[index]
        seq, size, _ = self.alive[start]
        if address < start + max(size, 1):
            return start, seq, size, address - start
        return None

    def describe(self, roots):
        """{seq: Contents} of each block whose contents differ from what was last written of
        it, read through `roots`: [(gdb value, its holds with their gdb types)]. Where nothing
        leads elsewhere than at the stop before, no call was logged since, and no byte of a
        block read then has changed, nothing is read again."""
        leads = [(address, kind) for _, holds in roots for address, kind, _, _ in holds]
        if self.last is not None and self.last[0] == (self.count, leads) and all(
                self.reader.bytes_at(start, size) == seen for start, size, seen in self.last[1]):
            return {}
        changed = self.read_through(roots)
        self.last = ((self.count, leads),
                     [(start, self.alive[start][1], self.reader.bytes_at(
                         start, self.alive[start][1])) for start in self.read_now])
        return changed

    def read_through(self, roots):
        queue = [hold for _, holds in roots for hold in holds]
        best = {}  # start -> (rank, Contents)
        walked = set()
        while queue:
            address, kind, target_type, container = queue.pop(0)
            found = self.locate(address)
            if found is None:
                continue
            start, _, size, offset = found
            if container is not None and container[0] not in walked:
                walked.add(container[0])
                queue += self.place_elements(container, best)
            if kind == "storage" and container is None and target_type is not None:
                # A string's own characters.
                self.keep(best, start, "characters", {
                    "as": "characters", "type": "char", "parts": [
                        [0, "characters", {"type": f"char[{size}]", "size": size,
                                           "text": self.text_at(start, size), "children": None,
                                           "holds": []}]]})
                continue
            if target_type is None or offset != 0 and kind != "raw":
                continue
            rank = RANK.get(kind, 3)
            if start in best and best[start][0] <= rank or offset != 0:
                continue
            contents, inner = self.read_as(start, size, target_type, self.alive[start][2])
            if contents is not None and kind == "closure":
                contents["as"] = "closure"
            if contents is not None:
                self.keep(best, start, contents["as"] if contents["as"] == "control" else kind,
                          contents)
                queue += inner
        self.read_now = list(best)
        changed = {}
        for start, (_, contents) in best.items():
            seq = self.alive[start][0]
            # A part read again only when its bytes changed is the very same record as before
            # (kept here, so that no other record can take its place in memory).
            same = (contents["as"], contents["type"],
                    [(offset, label, value) for offset, label, value in contents["parts"]])
            last = self.told.get(seq, (None,))[0]
            if last is not None and last[:2] == same[:2] and len(last[2]) == len(same[2]) and \
                    all(a[0] == b[0] and a[1] == b[1] and a[2] is b[2]
                        for a, b in zip(last[2], same[2])):
                continue
            text = json.dumps(contents, sort_keys=True)
            if self.told.get(seq, (None, None))[1] != text:
                changed[str(seq)] = contents
            self.told[seq] = (same, text)
        return changed

    def keep(self, best, start, kind, contents):
        rank = RANK.get(kind, 3)
        if start not in best or rank < best[start][0]:
            best[start] = (rank, contents)

    def read_as(self, start, size, target_type, allocator):
        """The block read as `target_type` at its start, and the holds found in it: an array
        of them where it was asked for as one (new[], or the C library's allocators)."""
        plain = target_type.strip_typedefs()
        name = values.type_name(plain)
        try:
            if name.startswith("std::_Sp_counted"):
                return self.control(start, plain)
            whole = values.view(start, plain)
            read = self.reader.read(whole, "")
            inner = self.reader.take_found()
            count = size // max(plain.sizeof, 1) if allocator not in SINGLE else 1
            parts = [[0, "", read]]
            for index in range(1, min(count, values.MOST_ELEMENTS)):
                # An array made by new[]: each element where it lies.
                parts.append([index * plain.sizeof, f"[{index}]",
                              self.reader.read(values.view(start + index * plain.sizeof, plain))])
                inner += self.reader.take_found()
            if count > 1:
                parts[0][1] = "[0]"
            return {"as": "record", "type": values.type_name(target_type), "parts": parts}, inner
        except (gdb.error, gdb.MemoryError):
            return None, []

    def control(self, start, plain):
        """A shared pointer's control block: its two counts, and the record it keeps in place
        (std::make_shared) or the pointer to the record it owns."""
        whole = values.view(start, plain)
        base = whole.cast(plain.fields()[0].type)
        parts = []
        use = int(base["_M_use_count"])
        for field, label in (("_M_use_count", "use count"), ("_M_weak_count", "weak count")):
            counted = base[field]
            held = int(counted)
            # The library counts its owners, together, as one weak reference more while there
            # are any: the weak pointers are the rest, as its own printer tells them.
            told = held - 1 if field == "_M_weak_count" and use > 0 else held
            parts.append([int(counted.address) - start, label,
                          {"type": "int", "size": 4, "text": str(told), "children": None,
                           "holds": [], "raw": [[0, 4, field, str(held)]]}])
        inner = []
        record_type = None
        if values.type_name(plain).startswith("std::_Sp_counted_ptr_inplace<"):
            record_type = plain.template_argument(0)
            storage = whole["_M_impl"]["_M_storage"]
            record = values.view(int(storage.address), record_type)
            parts.append([int(storage.address) - start, "", self.reader.read(record)])
            inner = self.reader.take_found()
        else:
            for field in plain.fields()[1:]:
                if field.type is not None and field.type.sizeof:
                    part = whole[field]
                    parts.append([field.bitpos // 8, field.name, self.reader.read(part)])
                    inner += [(address, "record" if kind == "raw" else kind, target, container)
                              for address, kind, target, container in self.reader.take_found()]
        return {"as": "control", "type": values.type_name(record_type) if record_type
                else "control block", "parts": parts}, inner

    def place_elements(self, container, best):
        """A container's elements, read where they lie, into the blocks that hold them: read
        again only when the container's own bytes, or those of a block its elements lay in,
        changed since."""
        address, container_type = container
        key = (address, str(container_type))
        own = self.reader.bytes_at(address, container_type.sizeof)
        kept = self.placed.get(key)
        if kept is not None and kept[0] == own and all(
                self.reader.bytes_at(start, size) == seen for start, size, seen in kept[1]):
            for start, contents in kept[2]:
                best[start] = (0, contents)
            return list(kept[3])
        before = {start for start in best}
        inner = self.read_elements(values.view(address, container_type), best)
        placed = [(start, best[start][1]) for start in best if start not in before
                  or best[start][1].get("holder") == address]
        self.placed[key] = (own, [(start, contents["size"], self.reader.bytes_at(
            start, contents["size"])) for start, contents in placed], placed, list(inner))
        return inner

    def read_elements(self, container, best):
        inner = []
        try:
            found = values.elements(container, "")
        except (gdb.error, gdb.MemoryError, values.Unreadable):
            return inner
        kind_of = values.type_name(container.type)
        for label, first, second in found:
            if first.address is None:
                continue
            located = self.locate(int(first.address))
            if located is None:
                continue
            start, _, _, offset = located
            fresh = {"as": "elements", "type": kind_of, "container": kind_of, "parts": [],
                     "holder": int(container.address) if container.address is not None else None,
                     "size": self.alive[start][1]}
            contents = best.get(start, (None, fresh))[1]
            if contents.get("as") != "elements":
                contents = fresh
            if second is None:
                contents["parts"].append([offset, label, self.reader.read(first)])
            else:
                contents["parts"].append([offset, f"{label} key", self.reader.read(first)])
                contents["parts"].append([int(second.address) - start, f"{label} value",
                                          self.reader.read(second)])
            inner += self.reader.take_found()
            best[start] = (0, contents)
        return inner

    def text_at(self, start, size):
        data = self.read_bytes(start, size)
        end = data.find(b"\0")
        return data[:end if end >= 0 else len(data)].decode("utf-8", errors="backslashreplace")

    def read_bytes(self, start, size):
        self.memory.seek(start)
        return self.memory.read(size)


SINGLE = ("operator new", "operator new (nothrow)", "aligned new", "aligned new (nothrow)")
