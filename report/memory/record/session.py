"""The run of one program inside gdb, from main's first line until the program ends or a limit
stops it: one step each time the program's one stepped thread, its main thread, stops at a
line of the program's own code, enters one of its functions, stops in a function named to stop
at, throws or catches an exception, or is stopped by a signal or a limit. Everything it sees is
written to the trace as it goes (trace.py, TRACE.md).

gdb steps over every call (`next`); a breakpoint on each of the program's own functions stops
the run where one is entered, whoever calls it (the library calling back a lambda, a destructor
run by a shared pointer's release); from a stop in the library the run goes on to where its
outermost library frame returns into the program (`finish`). Nothing the program's files name
reaches gdb as a command: breakpoints are made through gdb's Python API from names checked to
be symbols, and the only commands built from text take paths this run made itself.

Blocks are known from the allocation log that the program's own process writes (allocations.py):
each stop reads how many calls the log holds, so that every allocation and release falls
between two steps exactly. At a stop, a block is alive if its allocation's record is there and
its release's is not."""

import json
import os
import re
import time

import gdb  # pylint: disable=import-error

from ..read import sources
from . import allocations
from . import blocks, frames, trace, values

SYMBOL = re.compile(r"[A-Za-z_$.][A-Za-z0-9_$.]*")
QUALIFIED = re.compile(r"[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_~][A-Za-z0-9_]*)*")
SAFE_PATH = re.compile(r"[A-Za-z0-9_./+-]+")
LOCALE_VALUE = re.compile(r"[A-Za-z0-9_.@=-]*")


class Stopped(Exception):
    """The run cannot go on; its sentence ends the trace."""


def main():
    with open(os.environ["MEMORY_RECORDER_SETTINGS"], encoding="utf-8") as kept:
        settings = json.load(kept)
    Session(settings).run()


REFERENCES = (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF)


class Breakpoint(gdb.Breakpoint):
    """An internal breakpoint that stops the run and tells the session why."""

    def __init__(self, session, why, name):
        super().__init__(function=name, internal=True)
        self.session, self.why, self.name = session, why, name

    def stop(self):
        self.session.hits.append((self.why, self.name))
        return True


def is_named(linkage, name):
    """Whether gdb's linkage name of a function is `name`: gdb writes a function that has no
    mangled name with its parameters (`main()`)."""
    return linkage is not None and (linkage == name or linkage.startswith(name + "("))


def command(text, *paths):
    """A gdb command built from this run's own paths only, each checked to be a plain path."""
    for path in paths:
        if not SAFE_PATH.fullmatch(path):
            raise Stopped(f"{path}: a path the run cannot hand to gdb (only letters, digits and "
                          f"_ . / + - are taken)")
    gdb.execute(text.format(*paths), to_string=True)


class Session:
    def __init__(self, settings):
        self.settings = settings
        self.sources = sources.Sources(settings["project_dir"], settings["source_dirs"])
        self.out = trace.Writer(settings["trace"])
        self.step_limit = int(settings["step_limit"])
        self.deadline = time.monotonic() + float(settings["time_limit"])
        self.hits = []
        self.signal = self.last_signal = None
        self.exit_code = None
        self.exited = False
        self.index = 0
        self.log = None
        self.main_thread = None
        self.caught = False
        self.gone = {}  # frame id -> {local: the line its scope ended at}
        self.scopes = {}  # frame id -> {local: its entry} at the stop before
        self.ending = {}  # frame id -> {local: (its entry, the line its scope closes at)}
        self.made = {}  # frame id -> {local: whether it was made at the stop before}
        self.values = {}  # frame id -> {local: its value as read at the stop before}
        self.finished = None  # (the CFA of the frame whose destructor call just finished, what)
        self.typed = {}  # id of a local's symbol -> (its type's name, its size, the symbol)
        self.reader = values.Reader()
        self.blocks = None
        self.memory = None

    # --- setting up

    def settle(self):
        for text in ("set pagination off", "set confirm off", "set width 0",
                     "set startup-with-shell off", "set backtrace past-main on",
                     "set print pretty off", "set host-charset UTF-8",
                     "set target-charset UTF-8", "set disable-randomization on",
                     # An internal error of gdb's on one value becomes an error the reading
                     # of that value meets, not the end of the run.
                     "maint set internal-error quit no", "maint set internal-error corefile no",
                     "maint set internal-warning quit no",
                     "maint set internal-warning corefile no"):
            gdb.execute(text, to_string=True)
        try:
            gdb.execute("set debuginfod enabled off", to_string=True)
        except gdb.error:
            pass  # a gdb built without debuginfod
        command("set environment LD_PRELOAD={}", self.settings["preload"])
        command("set environment MEMORY_ALLOCATION_LOG={}", self.settings["log"])
        # gdb reads and writes UTF-8; the program keeps the locale it was given.
        for name, value in (self.settings.get("locale") or {}).items():
            if value is None:
                gdb.execute(f"unset environment {name}", to_string=True)
            elif LOCALE_VALUE.fullmatch(value):
                gdb.execute(f"set environment {name}={value}", to_string=True)
            else:
                raise Stopped(f"{name}={value!r}: not a locale's name, so not handed on")
        command("set inferior-tty {}", self.settings["stdout"])
        command("set environment MEMORY_STDIN={}", self.settings["stdin"])
        gdb.events.stop.connect(self.on_stop)
        gdb.events.exited.connect(self.on_exit)
        gdb.events.new_thread.connect(self.on_thread)

    def on_stop(self, event):
        if isinstance(event, gdb.SignalEvent):
            self.signal = self.last_signal = event.stop_signal

    def on_exit(self, event):
        self.exited = True
        self.exit_code = getattr(event, "exit_code", None)

    def on_thread(self, event):
        if self.main_thread is not None:
            self.out.write({"record": "thread", "step": self.index,
                            "thread": event.inferior_thread.ptid[1]})

    def break_at_own_functions(self):
        made = []
        for name in self.settings["functions"]:
            if not SYMBOL.fullmatch(name):
                raise Stopped(f"{name!r}: not a function's linkage name")
            made.append(Breakpoint(self, "entry", name=name))
        for name in self.settings.get("stop_at") or []:
            if not QUALIFIED.fullmatch(name):
                raise Stopped(f"{name!r}: not a function's name to stop at")
            point = Breakpoint(self, "stop", name=name)
            if point.pending:
                raise Stopped(f"{name}: no function of that name in the program or its "
                              f"libraries to stop at")
            made.append(point)
        for name, why in (("__cxa_throw", "throw"), ("__cxa_begin_catch", "catch")):
            point = Breakpoint(self, why, name=name)
            if not point.pending:
                made.append(point)
        # Other threads run as they would, never stopped here: only main's story is drawn.
        for point in made:
            point.thread = self.main_thread.global_num

    # --- the run

    def run(self):
        try:
            self.record()
        except Limit:
            self.stop_now("step limit")
        except Stopped as problem:
            self.end("error", error=str(problem))
        except gdb.error as problem:
            self.end("error", error=f"gdb could not follow the program: {problem}")
        except values.Unreadable as problem:
            self.end("error", error=str(problem))
        except Exception as problem:  # noqa: BLE001 - any fault here must still reach the trace
            self.end("error", error=f"the recorder failed: {type(problem).__name__}: {problem}")
        self.out.close()

    def record(self):
        self.settle()
        gdb.Breakpoint("main", internal=True, temporary=True)
        gdb.execute("run", to_string=True)
        inferior = gdb.selected_inferior()
        if self.exited or not inferior.pid:
            raise Stopped("the program ended before it reached main")
        self.main_thread = gdb.selected_thread()
        self.log = allocations.Log(self.settings["log"])
        self.memory = open(f"/proc/{inferior.pid}/mem", "rb", buffering=0)  # noqa: SIM115
        values.share_type_recognizers()
        self.reader = values.Reader(self.memory, lambda: os.path.exists(
            self.settings["time_limit_flag"]), self.sources.relative)
        self.frames = frames.Frames(self.sources, inferior.pid)
        self.blocks = blocks.Blocks(self.log, self.reader, self.memory)
        self.break_at_own_functions()
        self.out.write({"record": "start", "version": trace.VERSION, "pid": inferior.pid,
                        "thread": self.main_thread.ptid[1], "maps": maps(inferior.pid),
                        "log_before_main": self.log.completed(0)})
        self.hits = []
        while True:
            if self.exited:
                return self.end("exited" if self.exit_code is not None else "killed",
                                status=self.exit_code)
            if time.monotonic() > self.deadline:
                return self.stop_now("time limit")
            why = self.hits[-1][0] if self.hits else None
            what = self.hits[-1][1] if self.hits else None
            self.hits = []
            signal, self.signal = self.signal, None
            self.main_thread.switch()
            if signal is not None and signal != "SIGTRAP":
                if signal == "SIGINT" and os.path.exists(self.settings["time_limit_flag"]):
                    return self.stop_now("time limit")
                self.step("signal", None, signal=signal)
                if signal in ("SIGINT",):
                    return self.stop_now("interrupted")
                self.go("continue")
                continue
            newest = gdb.newest_frame()
            place = self.frames.place(newest)
            if why == "throw":
                self.step("throw", None, exception=thrown_type())
                self.go("continue")
                continue
            if why == "catch":
                # Caught by the program's own handler: the stop it returns to is in it.
                caller = newest.older()
                self.caught = caller is not None and \
                    self.frames.place(caller, innermost=False)["own"]
                self.go_out_of_library()
                continue
            if why == "stop":
                self.step("stop", None, stopped_in=what)
            elif place["own"]:
                # A breakpoint at a function's entry stops after its prologue, at its first line.
                # An own function's breakpoint also stops where the optimiser expanded it
                # inline into another (at a destructor's inline site): that is no new call.
                entry = why == "entry" and is_named(place["linkage"], what)
                kind = "entry" if entry else "caught" if self.caught else \
                    ("line" if place["at_line_start"] else "resumed")
                self.caught = False
                self.step(kind, place["linkage"] if kind == "entry" else None)
                self.go("next")
                continue
            self.go_out_of_library()

    def go(self, text):
        if self.index >= self.step_limit:
            raise Limit()
        try:
            gdb.execute(text, to_string=True)
        except gdb.error as problem:
            if self.exited:
                return
            if "not being run" in str(problem):
                self.exited = True
                return
            raise

    def go_out_of_library(self):
        """From a stop outside the program's own code, on to where it returns into it."""
        every = frames.all_frames()
        own = [index for index, place in enumerate(self.frames.places_of(every)) if place["own"]]
        if not own or own[0] == 0:
            self.go("continue")
            return
        # A destructor the program's frame called, finished now: what it destroyed is gone.
        ending = frames.destroying(every, own[0])
        if ending is not None:
            caller = every[own[0]]
            self.finished = (int(caller.older().read_register("sp")) if caller.older()
                             else None, ending)
        every[own[0] - 1].select()
        self.go("finish")

    def step(self, kind, entered, **facts):
        if self.index >= self.step_limit:
            raise Limit()
        shown, own = self.frames.read(entered)
        count = self.log.completed(self.blocks.count)
        alive = self.blocks.update(count)
        roots = []
        for position, frame, destroying in own:
            state = shown[position]
            innermost = position == own[0][0]
            state["locals"] = self.locals_of(frame, state, kind, innermost, roots, destroying)
        contents = self.blocks.describe(roots)
        record = {"record": "step", "index": self.index, "kind": kind, "log": count,
                  "frames": shown, "alive": alive, "contents": contents}
        record.update(facts)
        self.out.write(record)
        self.index += 1

    def locals_of(self, frame, state, kind, innermost, roots, destroying):
        """The frame's locals in scope, each where its lifetime stands: not yet made before its
        line is done (unless the call that just returned built it in place); gone once its
        destructor has run at its scope's end (a frame destroys its locals last made first,
        so while one is being destroyed those made after it are gone)."""
        found = []
        line = state["line"]
        scope = self.frames.in_scope(frame)
        ended = self.gone.setdefault(state["id"], {})
        if self.finished is not None and self.finished[0] == state["cfa"]:
            destroying, self.finished = self.finished[1], None
        for name in [n for n, at in ended.items() if at != line]:
            del ended[name]  # a scope left and made again (a loop) makes its locals again
        # A scope's range in the debug information ends before the code of its closing brace,
        # which destroys its locals: one that has just left it is still there at that line.
        names = {symbol.name for symbol, _, _ in scope}
        before = self.scopes.get(state["id"], {})
        ending = self.ending.setdefault(state["id"], {})
        for name, entry in before.items():
            if name not in names and name not in ending:
                ending[name] = (entry, line)
        for name in [n for n, (_, at) in ending.items() if at != line or n in names]:
            del ending[name]
        self.scopes[state["id"]] = {entry[0].name: entry for entry in scope}
        made_before = self.made.get(state["id"], {})
        last_values, values_now = self.values.get(state["id"], {}), {}
        read = []
        for (symbol, declared, argument), closing in \
                [(entry, False) for entry in scope] + [(e, True) for e, _ in ending.values()]:
            local = {"name": symbol.name, "line": declared, "argument": argument}
            if closing:
                local["closing"] = True
            try:
                value = symbol.value(frame)
                # A reference kept in a register that optimised code let go: not even its place.
                int(value.address) if value.address is not None else None
            except gdb.error as error:
                local.update(type=values.type_name(symbol.type), size=symbol.type.sizeof,
                             address=None, state="optimized out", why=str(error))
                found.append(local)
                continue
            # gdb gives a reference's referent as its address, not the place the reference is
            # kept in, which it does not say: a reference's own place is left unknown, so that
            # it is never taken for the object it refers to (its value says what that is).
            address = int(value.address) if value.address is not None and \
                value.type.strip_typedefs().code not in REFERENCES else None
            typed = self.typed.get(id(symbol))
            if typed is None:
                # A symbol's type is its own for the whole run (the symbol is kept alive by the
                # frames' scopes meanwhile, so that its id names no other).
                typed = self.typed[id(symbol)] = (values.type_name(value.type),
                                                  value.type.sizeof, symbol)
            local.update(type=typed[0], size=typed[1], address=address)
            if destroying is not None and destroying[0] == "this" and \
                    address == destroying[1] and not argument:
                ended[symbol.name] = line
                local["state"] = "being destroyed"
            elif symbol.name in ended:
                local["state"] = "gone"
            elif value.is_optimized_out:
                local["state"] = "optimized out"
            elif not argument and declared and line and (
                    declared > line or declared == line and not (
                        innermost and kind == "resumed" and built_by_last_return(value)) and
                    # Back at its line with its scope never left (a loop's header): still made.
                    not (symbol.name in before and made_before.get(symbol.name))):
                # Before its line is done its storage holds whatever was there before.
                local["state"] = "not yet made"
            else:
                local["state"] = "made"
            found.append(local)
            read.append((local, value))
        if destroying is not None and destroying[0] == "release":
            # A shared pointer being destroyed lets go of its control block first: the last
            # made of the frame's shared pointers to that block is the one going.
            holding = [(local, value) for local, value in read if local["state"] == "made"
                       and holds_control(value, destroying[1])]
            if holding:
                holding[-1][0]["state"] = "being destroyed"
                ended[holding[-1][0]["name"]] = line
        # Those made after the one being destroyed went before it.
        being = next((l for l in found if l["state"] == "being destroyed"), None)
        for local, value in read:
            if being is not None and local["state"] == "made" and \
                    not local["argument"] and (local["line"] or 0) > (being["line"] or 0):
                local["state"] = "gone"
                ended[local["name"]] = line
            if local["state"] in ("made", "being destroyed"):
                self.reader.take_found()
                read_now = self.reader.read(value, local["name"])
                held = self.reader.take_found()
                # The same record as the stop before: the trace says so rather than again.
                if last_values.get(local["name"]) is read_now:
                    local["same"] = True
                else:
                    local["value"] = read_now
                values_now[local["name"]] = read_now
                if local["state"] != "being destroyed":
                    roots.append((value, held))
        self.made[state["id"]] = {local["name"]: local["state"] == "made" for local in found}
        self.values[state["id"]] = values_now
        return found

    # --- the end

    def stop_now(self, how):
        self.end(how)
        gdb.execute("kill", to_string=True)

    def end(self, how, status=None, error=None):
        record = {"record": "end", "how": how, "steps": self.index, "status": status,
                  "signal": self.last_signal if how == "killed" else None, "error": error}
        if self.log is not None:
            record["log"] = self.log.completed(self.blocks.count if self.blocks else 0)
        self.out.write(record)


class Limit(Exception):
    """The step limit is reached."""


def holds_control(value, control):
    """Whether `value` is a shared or weak pointer to the control block at `control`."""
    if value.type.strip_typedefs().code != gdb.TYPE_CODE_STRUCT:
        return False
    printer = gdb.default_visualizer(value)
    if type(printer).__name__ != "SharedPointerPrinter":
        return False
    return values.pointer_value(printer._get_refcounts()) == control  # pylint: disable=W0212


def built_by_last_return(value):
    """Whether the call that just returned built `value` in place: a record returned in memory
    comes back at the address the caller gave for it."""
    try:
        returned = gdb.history(0)
    except gdb.error:
        return False
    return returned.address is not None and value.address is not None and \
        int(returned.address) == int(value.address)


def thrown_type():
    """The type of the exception being thrown, from the type_info __cxa_throw is handed."""
    info = int(gdb.newest_frame().read_register("rsi"))
    try:
        name = gdb.Value(info + 8).cast(gdb.lookup_type("char").pointer().pointer())
        return "_ZTS" + name.dereference().string()
    except gdb.error:
        return None


def maps(pid):
    """The objects mapped into the program: (low, high, offset, path)."""
    found = []
    with open(f"/proc/{pid}/maps", encoding="utf-8") as kept:
        for line in kept:
            fields = line.split(maxsplit=5)
            if len(fields) == 6 and fields[5].strip():
                low, high = (int(part, 16) for part in fields[0].split("-"))
                found.append([low, high, int(fields[2], 16), fields[5].strip()])
    return found

