"""The program's own log of its allocations (report/allocation_log/allocation_log.c, preloaded
into it), read from another process: how many calls have taken effect, each call, the blocks they
made and gave back, and the places their stacks name. Only the standard library, so that gdb's
Python imports it as well.

The log's layout, little-endian, every field at a fixed offset:

    header, 64 bytes
       0  char[8]  magic "MEMLOG1\\0"
       8  u32      version, 1
      12  u32      header size in bytes (where record 0 starts)
      16  u32      record size in bytes, 48 + 8 * frames per record
      20  u32      frames per record
      24  u64      capacity, in records
      32  u64      claimed: calls that took a slot, those that found none included
      40  u64      dropped: calls not logged: the log was full (or, rarer, the calling thread
                   was one more than the library's table of threads can follow)
      48  u32      pid of the process that owns the log
      52  u32, 56 u64  0
    record n, at header size + n * record size
       0  u64      n + 1 once the record is complete, 0 until then (written last)
       8  u32      kind (KINDS)
      12  u32      thread id of the caller
      16  u64      address: the block made (0: the call failed), or the block given back
      24  u64      size asked for (calloc: count * size; a sized delete: the size given)
      32  u64      realloc, reallocarray: the old pointer; the aligned kinds: the alignment
      40  u32      frame count
      44  u32      0
      48  u64[]    return addresses, the logged function's caller first (a frame a signal
                   interrupted: its instruction + 1, so that each reads as a return address)

An allocation is logged after the allocator returned, a release before it runs: record n is
complete exactly when its call has taken effect, and an address released by one thread and handed
out again to another is logged released first.
"""

import collections
import json
import mmap
import os
import shutil
import struct
import subprocess

from memory.errors import ReportError

MAGIC = b"MEMLOG1\0"
VERSION = 1
HEADER = struct.Struct("<8sIIIIQQQIIQ")
RECORD = struct.Struct("<QIIQQQII")
SEQUENCE = struct.Struct("<Q")

KINDS = {
    1: "malloc", 2: "calloc", 3: "realloc", 4: "reallocarray", 5: "aligned_alloc",
    6: "posix_memalign", 7: "memalign", 8: "valloc", 9: "pvalloc",
    16: "operator new", 17: "operator new[]", 18: "operator new (nothrow)",
    19: "operator new[] (nothrow)", 20: "aligned new", 21: "aligned new[]",
    22: "aligned new (nothrow)", 23: "aligned new[] (nothrow)",
    32: "free",
    48: "operator delete", 49: "operator delete[]", 50: "sized delete", 51: "sized delete[]",
    52: "operator delete (nothrow)", 53: "operator delete[] (nothrow)", 54: "aligned delete",
    55: "aligned delete[]", 56: "sized aligned delete", 57: "sized aligned delete[]",
    58: "aligned delete (nothrow)", 59: "aligned delete[] (nothrow)",
}
RELEASES = frozenset(name for number, name in KINDS.items() if number >= 32)
RESIZES = frozenset(("realloc", "reallocarray"))

Call = collections.namedtuple("Call", "seq kind thread address size old frames")


class Log:
    """One allocation log, mapped read-only: the counters are read afresh at each use, since the
    program may have gone on since the last."""

    def __init__(self, path):
        self.path = path
        try:
            with open(path, "rb") as file:
                size = os.fstat(file.fileno()).st_size
                if size < HEADER.size:
                    raise ReportError(f"{path}: the allocation log is cut short: {size} bytes, "
                                      f"less than its {HEADER.size}-byte header")
                self._map = mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ)
        except FileNotFoundError:
            raise ReportError(f"{path}: no allocation log there; the program was not run with "
                              "the log's library preloaded, or did not start") from None
        except OSError as error:
            raise ReportError(f"{path}: the allocation log cannot be read "
                              f"({error.strerror})") from None
        (magic, version, self.header_size, self.record_size, self.frames_per_record,
         self.capacity, _, _, self.owner, _, _) = HEADER.unpack_from(self._map)
        if magic != MAGIC:
            raise ReportError(f"{path}: not an allocation log: it starts with {magic!r}, not "
                              f"{MAGIC!r}")
        if version != VERSION:
            raise ReportError(f"{path}: an allocation log of version {version}, which this "
                              f"reader (version {VERSION}) cannot read")
        if (self.header_size < HEADER.size
                or self.record_size != RECORD.size + 8 * self.frames_per_record):
            raise ReportError(f"{path}: the allocation log's header is inconsistent: records "
                              f"of {self.record_size} bytes cannot hold "
                              f"{self.frames_per_record} frames")
        whole = self.header_size + self.capacity * self.record_size
        if size < whole:
            raise ReportError(f"{path}: the allocation log is cut short: {size} bytes, not the "
                              f"{whole} its header says")
        self._whole_record = struct.Struct(f"<QIIQQQII{self.frames_per_record}Q")

    @property
    def claimed(self):
        return HEADER.unpack_from(self._map)[6]

    @property
    def dropped(self):
        """Calls that found the log full and were not logged."""
        return HEADER.unpack_from(self._map)[7]

    def _slots(self, end=None):
        written = min(self.claimed, self.capacity)
        return written if end is None else min(end, written)

    def _sequence(self, index):
        return SEQUENCE.unpack_from(self._map, self.header_size + index * self.record_size)[0]

    def completed(self, start=0):
        """How many leading records are complete, counting on from `start`, a count this log
        gave before: when the program is stopped, the calls that have taken effect, but for
        those of another thread logged after a record still being written (the thread stopped
        inside the log), which are counted once it is."""
        end, index = self._slots(), start
        while index < end and self._sequence(index) == index + 1:
            index += 1
        return index

    def calls(self, end=None, start=0):
        """Every complete record from `start` among the first `end` (all claimed, unless given),
        in order. One left incomplete, by a thread stopped or killed while writing it, is not
        among them."""
        end = self._slots(end)
        start = min(start, end)
        region = memoryview(self._map)[self.header_size + start * self.record_size:
                                       self.header_size + end * self.record_size]
        found = []
        try:
            for index, fields in enumerate(self._whole_record.iter_unpack(region), start):
                sequence, number, thread, address, size, old, count, _ = fields[:8]
                if sequence != index + 1:
                    continue
                kind = KINDS.get(number)
                if kind is None or count > self.frames_per_record:
                    raise ReportError(f"{self.path}: record {index} of the allocation log is not "
                                      f"one this reader knows (kind {number}, {count} frames)")
                found.append(Call(index, kind, thread, address, size, old,
                                  fields[8:8 + count]))
        finally:
            region.release()
        return found

    def close(self):
        self._map.close()


def blocks(calls):
    """Each block the calls made, paired with the call that gave it back, in the order of the
    call that first names it: a list of dicts {seq, released_seq (None: alive), address, size,
    allocator, thread, frames, released_frames}. A release of an address that no logged call
    made (the C library's own block, or one made before the log was) is a block of its own, its
    seq, size, allocator and thread None, so that it is seen, not lost."""
    made, alive = [], {}

    def make(call):
        block = {"seq": call.seq, "released_seq": None, "address": call.address,
                 "size": call.size, "allocator": call.kind, "thread": call.thread,
                 "frames": call.frames, "released_frames": None}
        made.append(block)
        alive.setdefault(call.address, []).append(block)

    def release(address, call, oldest):
        here = alive.get(address)
        if not here:
            made.append({"seq": None, "released_seq": call.seq, "address": address,
                         "size": None, "allocator": None, "thread": None, "frames": (),
                         "released_frames": call.frames})
            return
        block = here.pop(0 if oldest else -1)
        if not here:
            del alive[address]
        block["released_seq"] = call.seq
        block["released_frames"] = call.frames

    for call in calls:
        if call.kind in RESIZES:
            if call.old == 0:
                if call.address:
                    make(call)
            elif call.address == 0 and call.size > 0:
                pass  # a failed realloc leaves the old block as it was
            else:
                # realloc(p, 0) frees p and makes nothing (the C library's choice here); a
                # realloc that moved or grew in place gives back the old block and makes the
                # new one. Its record is written once it returned, so another thread may have
                # been given the old address meanwhile, and logged it first: the old block is
                # the one made earlier.
                release(call.old, call, oldest=True)
                if call.address:
                    make(call)
        elif call.kind in RELEASES:
            if call.address:
                release(call.address, call, oldest=False)
        elif call.address:
            make(call)
    return made


# --- the places a stack names ------------------------------------------------------------------

SYMBOLIZER = "llvm-symbolizer-19"
DEMANGLER = "llvm-cxxfilt-19"


def mapped_objects(maps_text):
    """/proc/<pid>/maps as (low, high, file offset, path), for the mappings of a file."""
    objects = []
    for line in maps_text.splitlines():
        fields = line.split(None, 5)
        if len(fields) == 6 and fields[5].startswith("/"):
            low, high = (int(part, 16) for part in fields[0].split("-"))
            objects.append((low, high, int(fields[2], 16), fields[5]))
    return objects


# Each object's loaded segments, by path and version of the file: a test rebuilds in place.
_SEGMENTS = {}


def _loaded_segments(path):
    """(file offset, address, size in the file) of each PT_LOAD of a 64-bit ELF object."""
    try:
        status = os.stat(path)
    except OSError:
        return []
    key = (path, status.st_mtime_ns, status.st_size)
    if key not in _SEGMENTS:
        segments = []
        try:
            with open(path, "rb") as file:
                start = file.read(64)
                if len(start) == 64 and start[:6] == b"\x7fELF\x02\x01":
                    offset, = struct.unpack_from("<Q", start, 32)
                    entry_size, count = struct.unpack_from("<HH", start, 54)
                    file.seek(offset)
                    table = file.read(entry_size * count)
                    for index in range(count if len(table) == entry_size * count else 0):
                        kind, _, where, address, _, size = struct.unpack_from(
                            "<IIQQQQ", table, index * entry_size)
                        if kind == 1:
                            segments.append((where, address, size))
        except OSError:
            pass
        _SEGMENTS[key] = segments
    return _SEGMENTS[key]


def _in_object(address, maps):
    """(path, the address as the object's own) of the object mapped there, or None."""
    for low, high, offset, path in maps:
        if low <= address < high:
            where = address - low + offset
            for start, own, size in _loaded_segments(path):
                if start <= where < start + size:
                    return path, own + where - start
            return path, None
    return None


def _place(address, obj, linkage=None, function=None, file=None, line=None, inlined=False):
    return {"address": address, "linkage": linkage, "function": function, "file": file,
            "line": line, "inlined": inlined, "object": obj}


def symbolise(addresses, maps, symbolizer=SYMBOLIZER, demangler=DEMANGLER):
    """The places that return addresses name, innermost first, each inlined frame a place of its
    own before the function it was inlined into: a list of {address (the return address it came
    from), linkage, function, file, line, inlined, object}. `maps` are the program's mappings
    (mapped_objects), captured while it ran: each address is looked up in the object it lies in,
    as that object's own address, whether it was loaded where it was linked or not (a PIE, a
    shared library). An address in no mapped file is one place whose object is None."""
    addresses = list(addresses)
    found, asked = {}, []
    for address in dict.fromkeys(addresses):
        # A return address is the instruction after the call: its line may be the next
        # statement's, or another inlined function's. One byte back is inside the call itself.
        where = _in_object(address - 1, maps)
        if where is None:
            found[address] = [_place(address, None)]
        elif where[1] is None:
            found[address] = [_place(address, where[0])]
        else:
            asked.append((address, where[0], where[1]))
    if asked:
        answers = _run(symbolizer, ["--inlining", "--no-demangle", "--output-style=JSON"],
                       "".join(f'"{path}" {own:#x}\n' for _, path, own in asked),
                       "name the allocations' stacks")
        try:
            answers = [json.loads(line) for line in answers.splitlines() if line.strip()]
        except ValueError:
            raise ReportError(f"{symbolizer}: its answer for the allocations' stacks is not "
                              "the JSON asked for") from None
        if len(answers) != len(asked):
            raise ReportError(f"{symbolizer}: answered {len(answers)} of the {len(asked)} "
                              "addresses of the allocations' stacks")
        for (address, path, _), answer in zip(asked, answers):
            frames = answer.get("Symbol") or []
            found[address] = [
                _place(address, path, _known(frame.get("FunctionName")), None,
                       frame.get("FileName") or None, frame.get("Line") or None,
                       index < len(frames) - 1)
                for index, frame in enumerate(frames)] or [_place(address, path)]
        linkages = sorted({place["linkage"] for places in found.values() for place in places
                           if place["linkage"]})
        names = dict(zip(linkages, _demangled(linkages, demangler)))
        for places in found.values():
            for place in places:
                place["function"] = names.get(place["linkage"])
    return [dict(place) for address in addresses for place in found[address]]


def _known(name):
    return None if name in (None, "", "??") else name


def _demangled(linkages, demangler):
    """The symboliser's own demangler's reading of each name, in one process."""
    if not linkages:
        return []
    names = _run(demangler, [], "".join(f"{name}\n" for name in linkages),
                 "demangle the allocations' functions").splitlines()
    if len(names) != len(linkages):
        raise ReportError(f"{demangler}: gave {len(names)} names for {len(linkages)}")
    return names


def _run(tool, options, text, purpose):
    found = shutil.which(tool)
    if found is None:
        raise ReportError(f"{tool}: not found, and it is needed to {purpose} (Debian: llvm-19)")
    try:
        result = subprocess.run([found, *options], input=text, capture_output=True,
                                text=True, encoding="utf-8", errors="replace", check=False)
    except OSError as error:
        raise ReportError(f"{tool}: cannot be run to {purpose} ({error.strerror})") from None
    if result.returncode != 0:
        said = (result.stderr.strip().splitlines() or ["no message"])[-1]
        raise ReportError(f"{tool}: failed to {purpose}: {said}")
    return result.stdout
