"""The frames of the stepped thread at one stop: each frame's function, place and extent
[sp, cfa), a run of frames outside the program's sources as one, and each own frame's locals in
scope with where their lifetime stands at this stop.

A frame keeps its id from one stop to the next while it is the same call: the same function at
the same CFA and depth, not entered again since (a call that returns and is made again at the
same place between two stops arrives through its entry breakpoint, and is a new frame)."""

import os

import gdb  # pylint: disable=import-error


def all_frames():
    frames, frame = [], gdb.newest_frame()
    while frame is not None:
        frames.append(frame)
        frame = frame.older()
    return frames


STACKS = {}  # pid -> (low, high) of the mapping the stack was last found in


def stack_top(sp, pid):
    """The outermost frame has no caller to unwind to: it ends where the stack does."""
    low, high = STACKS.get(pid, (1, 0))
    if low <= sp < high:
        return high
    with open(f"/proc/{pid}/maps", encoding="utf-8") as maps:
        for line in maps:
            low, high = (int(part, 16) for part in line.split()[0].split("-"))
            if low <= sp < high:
                STACKS[pid] = (low, high)
                return high
    return sp


def extents(frames, pid):
    """[sp, cfa) of each frame; an inlined frame lies in the frame of the function it was
    inlined into. On x86-64 the caller's stack pointer, as unwound, is the callee's CFA."""
    found, sps = [], {}

    def sp_of(index):
        if index not in sps:
            sps[index] = int(frames[index].read_register("sp"))
        return sps[index]

    inline = [frame.type() == gdb.INLINE_FRAME for frame in frames]
    for index in range(len(frames)):
        real = index
        while real < len(frames) - 1 and inline[real]:
            real += 1
        sp = sp_of(real)
        cfa = sp_of(real + 1) if real + 1 < len(frames) else stack_top(sp, pid)
        found.append((sp, cfa))
    return found


def destroying(frames, index):
    """What the call inside this frame is destroying, when it is a destructor or a shared
    pointer's release: ("this", the address of the object) or ("release", the address of the
    control block), else None."""
    if index == 0:
        return None
    callee = frames[index - 1]
    function = callee.function()
    name = function.print_name if function is not None else ""
    if "::~" in name:
        how = "this"
    elif "::_M_release" in name:
        how = "release"
    else:
        return None
    try:
        this = callee.read_var("this")
        if not this.is_optimized_out:
            return how, int(this)
    except (gdb.error, ValueError, RuntimeError):
        pass
    if index - 1 == 0:
        # Stopped where the destructor was entered: its object is still its first argument.
        return how, int(callee.read_register("rdi"))
    return None


class Frames:
    """Reads the frames at each stop, numbering each call as it comes."""

    def __init__(self, sources, pid):
        self.sources, self.pid = sources, pid
        self.previous = []  # [(key, id)] outermost first, of the stop before
        self.next_id = 1
        self.scopes = {}  # a block's start -> [(symbol, line, is argument)]
        self.places = {}  # (pc, frame type) -> its place

    def place(self, frame, inside=0, innermost=True):
        """The frame's function and line, and whether it is the program's own; the same for
        every stop at one pc, so read once for each (`inside`: how many inlined frames at the
        same pc lie inside this one). A caller's pc is where its call returns to, which may be
        the next line's first instruction: its line is the call's, so it is keyed apart."""
        key = (int(frame.pc()), frame.type(), inside, innermost)
        if key not in self.places:
            self.places[key] = self.read_place(frame)
        return self.places[key]

    def places_of(self, frames):
        """The place of each of `frames`, innermost first."""
        places, seen = [], {}
        for index, frame in enumerate(frames):
            pc = int(frame.pc())
            seen[pc] = seen.get(pc, -1) + 1
            places.append(self.place(frame, seen[pc], index == 0))
        return places

    def read_place(self, frame):
        function = frame.function()
        try:
            sal = frame.find_sal()
        except gdb.error:
            sal = None
        symtab = sal.symtab if sal else None
        if frame.type() != gdb.INLINE_FRAME and function is not None:
            written_in = function.symtab
        else:
            written_in = symtab
        own = bool(written_in and self.sources.own(written_in.filename))
        file = None
        if symtab:
            file = self.sources.relative(symtab.filename) or symtab.filename
        return {"function": function.print_name if function else (frame.name() or "??"),
                "linkage": getattr(function, "linkage_name", None) if function else None,
                "file": file, "line": sal.line if sal and sal.line else None,
                "own": own, "inlined": frame.type() == gdb.INLINE_FRAME,
                "at_line_start": bool(sal and sal.pc == frame.pc())}

    def read(self, entered):
        """The frames at this stop, innermost first; `entered`: the function whose entry
        breakpoint this stop is at, if any. Returns (frames, [(index in frames, gdb frame,
        address of the local the call inside it destroys)] of the own ones)."""
        frames = all_frames()
        places = self.places_of(frames)
        spans = extents(frames, self.pid)
        # Ids outermost first, so that a frame keeps its id while the calls inside it come
        # and go.
        keys = [(p["linkage"] or p["function"], spans[i][1], len(frames) - i)
                for i, p in enumerate(places)]
        ids = [0] * len(frames)
        before = dict(self.previous)
        for index in range(len(frames) - 1, -1, -1):
            key = keys[index]
            fresh = index == 0 and entered is not None and places[0]["linkage"] == entered
            if key in before and not fresh:
                ids[index] = before[key]
            else:
                ids[index] = self.next_id
                self.next_id += 1
            if fresh or key not in before:
                # What lay inside an older call that is gone is gone too.
                before = {k: v for k, v in before.items() if k[2] < key[2]}
        self.previous = list(zip(keys, ids))
        shown, own = [], []
        index = 0
        while index < len(frames):
            place = places[index]
            if place["own"]:
                own.append((len(shown), frames[index], destroying(frames, index)))
                shown.append(dict(place, id=ids[index], sp=spans[index][0],
                                  cfa=spans[index][1], pc=int(frames[index].pc()),
                                  locals=[]))
                index += 1
                continue
            # A run of frames outside the program's sources, in one library, as one.
            library = gdb.solib_name(frames[index].pc())
            end = index + 1
            while end < len(frames) and not places[end]["own"] and \
                    gdb.solib_name(frames[end].pc()) == library:
                end += 1
            shown.append(dict(place, id=ids[index], sp=spans[index][0], cfa=spans[end - 1][1],
                              pc=int(frames[index].pc()), count=end - index,
                              object=os.path.basename(library) if library else None,
                              locals=None))
            index = end
        return shown, own

    def in_scope(self, frame):
        """The frame's locals and arguments in scope at its pc, innermost block first:
        [(symbol, declaration line, is argument)]."""
        try:
            block = frame.block()
        except RuntimeError:
            return []
        found, names = [], set()
        while block is not None:
            if block.start not in self.scopes:
                self.scopes[block.start] = [
                    (symbol, symbol.line, symbol.is_argument) for symbol in block
                    if (symbol.is_variable or symbol.is_argument)
                    and symbol.addr_class != gdb.SYMBOL_LOC_STATIC]
            for entry in self.scopes[block.start]:
                if entry[0].name not in names:
                    names.add(entry[0].name)
                    found.append(entry)
            if block.function is not None:
                break
            block = block.superblock
        return found
