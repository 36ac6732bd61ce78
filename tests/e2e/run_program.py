#!/usr/bin/env python3
"""Runs the built program in one situation from the table below and checks how it came out.

Each row says how the program is started (arguments, environment, standard input), where its
standard output goes, and what must follow: the exact bytes that reach standard output, an empty
standard error, and the exit status (0 when the line was written whole, 1 when it could not be).

    run_program.py --list --system linux|windows         names of the cases for that system
    run_program.py --case NAME --program PATH [--control PATH] [--long-write PATH]
                   [--interrupted-write PATH] [--launcher CMD ...]

On Windows the console cases run the program in a real terminal (through `script`) under Wine's
console with the narrow code page 437, and compare what the terminal shows. The control program
writes the same bytes with a plain byte write, which such a console must show garbled: that
proves the comparison can tell the two apart. The long-write program hands the writer, in one
call, more text than it gives the console in one piece, so that characters straddle the pieces.

Some Linux cases run the program under strace and read the trace as well: that it met the
situation the case sets up (a full pipe, an interrupted write, a failure made to order), and that
no signal reached it.
"""

import argparse
import locale
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass

# Windows' own Python runs the table natively; the modules that only POSIX systems have (fcntl,
# resource, termios) are imported by the cases that need them.
NATIVE_WINDOWS = os.name == "nt"

LINE = "方法接收者逃逸：{Name:Manager Person Age:40}\n".encode("utf-8")
assert len(LINE) == 53

SKIPPED = 77  # CTest is told that this status means "not run here"
BOTH = ("linux", "windows")
PAUSE = 1.0  # seconds that a full pipe's reader waits before it drains the pipe
SIGNAL_ARRIVES = r"--- SIG"  # how strace shows a signal that reaches the traced program


@dataclass(frozen=True)
class Case:
    name: str
    # pipe, file, closed, dev_full, broken_pipe, read_only, full_pipe, full_nonblocking_pipe,
    # background_terminal; Windows: nul, console
    stdout: str = "pipe"
    status: int = 0
    args: tuple = ()
    env: dict = None  # None: the test's own environment; a dict: exactly these variables
    stdin: str = "inherit"  # inherit, closed
    count_writes: bool = False
    systems: tuple = BOTH
    control: bool = False  # run the control program instead, which must not pass as the program
    long_write: bool = False  # run the long-write program instead, and expect its lines
    interrupted_write: bool = False  # run the host whose alarms interrupt its write instead
    ignored: tuple = ()  # names of signals that the parent sets to SIG_IGN for the program
    trace: str = None  # run under strace, tracing these system calls ("none": signals only)
    inject: str = None  # strace's -e inject=, to make a system call fail
    trace_shows: tuple = ()  # regular expressions that each must match a line of the trace
    trace_never: tuple = ()  # regular expressions that no line of the trace may match
    file_size_limit: int = None  # RLIMIT_FSIZE for the program, in bytes
    arrives: bytes = None  # what reaches standard output, when it is not the whole line or nothing

    @property
    def expected(self):
        if self.arrives is not None:
            return self.arrives
        return LINE if self.status == 0 and self.stdout != "nul" else b""

    @property
    def locale(self):
        return (self.env or {}).get("LC_ALL")


CASES = [
    Case("plain_run"),
    Case("many_arguments", args=tuple(f"--argument-{i}" for i in range(2000)) + ("", "%+v", "名")),
    Case("empty_environment", env={}),
    Case("c_locale", env={"LC_ALL": "C", "LANG": "C"}),
    Case("turkish_locale", env={"LC_ALL": "tr_TR.UTF-8"}),
    Case("gb18030_locale", env={"LC_ALL": "zh_CN.GB18030", "LANG": "zh_CN.GB18030"}),
    Case("stdin_closed", stdin="closed"),
    Case("stdout_to_file", stdout="file"),
    Case("stdout_to_pipe", stdout="pipe"),
    Case("one_write_system_call", count_writes=True, systems=("linux",)),
    Case("stdout_closed", stdout="closed", status=1),
    Case("stdout_dev_full", stdout="dev_full", status=1),
    Case("stdout_pipe_reader_gone", stdout="broken_pipe", status=1),
    Case("stdout_open_only_for_reading", stdout="read_only", status=1),
    # A full pipe whose reader drains it after a pause: the write waits (EAGAIN, then poll for a
    # non-blocking one; alarms of a host's own handler interrupt a blocking one) and goes on.
    # Windows has no non-blocking pipes to inherit: under Wine such a write waits for room.
    Case("stdout_full_nonblocking_pipe_drained_after_a_pause", stdout="full_nonblocking_pipe",
         trace="write,poll", trace_shows=(r"write\(1, .*EAGAIN", r"poll\("), systems=("linux",)),
    Case("stdout_full_pipe_drained_after_a_pause_while_alarms_interrupt", stdout="full_pipe",
         interrupted_write=True, trace="write",
         trace_shows=(r"write\(1, .*(ERESTARTSYS|EINTR)",), systems=("linux",)),
    # Signals that a write raises: SIGPIPE above; SIGXFSZ when a file would outgrow the size limit.
    # The writer takes back the one it raised: traced, the program is seen to receive none, even
    # when it ignores the signal (a traced program is told of ignored signals too).
    Case("stdout_file_at_its_size_limit", stdout="file", file_size_limit=0, status=1,
         systems=("linux",)),
    Case("stdout_pipe_reader_gone_leaves_no_signal_pending", stdout="broken_pipe", status=1,
         trace="none", trace_never=(SIGNAL_ARRIVES,), systems=("linux",)),
    Case("stdout_file_at_its_size_limit_leaves_no_signal_pending", stdout="file",
         file_size_limit=0, status=1, trace="none", trace_never=(SIGNAL_ARRIVES,),
         systems=("linux",)),
    Case("stdout_pipe_reader_gone_parent_ignores_sigpipe", stdout="broken_pipe", status=1,
         ignored=("SIGPIPE",), trace="none", trace_never=(SIGNAL_ARRIVES,), systems=("linux",)),
    # The writer cannot hold the signals back: it writes all the same.
    Case("signal_mask_cannot_be_set_the_line_is_written", inject="rt_sigprocmask:error=EPERM",
         trace="rt_sigprocmask", trace_shows=(r"rt_sigprocmask\(.*\(INJECTED\)",),
         systems=("linux",)),
    # A background write to a terminal set to `tostop` stops the program, as job control means;
    # brought to the foreground and continued, it writes the line whole.
    Case("stdout_background_write_to_a_tostop_terminal_stops_then_writes_when_continued",
         stdout="background_terminal", systems=("linux",)),
    # A write that takes fewer bytes than it is offered: the 20 that fit arrive, the rest fails.
    Case("stdout_file_takes_only_part_of_the_line", stdout="file", file_size_limit=20,
         status=1, arrives=LINE[:20], systems=("linux",)),
    Case("stdout_to_nul", stdout="nul", systems=("windows",)),
    Case("console_shows_the_characters", stdout="console", systems=("windows",)),
    Case("console_control_byte_write_is_garbled", stdout="console", control=True,
         systems=("windows",)),
    Case("console_shows_a_long_write_whole", stdout="console", long_write=True,
         systems=("windows",)),
]

CONSOLE_CODE_PAGE = 437
ESCAPE_SEQUENCE = re.compile(r"\x1b(\[[0-9;?]*[ -/]*[@-~]|\][^\x07\x1b]*(\x07|\x1b\\)|[()][0-9A-B]|[=>])")


class Outcome:
    def __init__(self):
        self.failures = []

    def check(self, ok, what):
        if not ok:
            self.failures.append(what)


def environment_for(case, launcher):
    if case.env is None:
        return None
    env = dict(case.env)
    # A launcher such as Wine needs its own few variables to start at all.
    if launcher:
        for name in ("HOME", "PATH", "TMPDIR", "ESCAPE_WINEPREFIX"):
            if name in os.environ:
                env.setdefault(name, os.environ[name])
    return env


def prepare_stdout(kind):
    """Returns (descriptor or subprocess constant, function that reads what arrived, cleanup)."""
    if kind in ("pipe", "nul"):
        return subprocess.PIPE, None, lambda: None
    if kind == "file":
        file = tempfile.TemporaryFile()
        return file.fileno(), lambda: (file.seek(0), file.read())[1], file.close
    if kind == "closed":
        return None, lambda: b"", lambda: None
    if kind in ("dev_full", "read_only"):
        fd = os.open("/dev/full", os.O_WRONLY) if kind == "dev_full" else \
            os.open(os.devnull, os.O_RDONLY)
        return fd, lambda: b"", lambda: os.close(fd)
    if kind == "broken_pipe":
        reader, writer = os.pipe()
        os.close(reader)
        return writer, lambda: b"", lambda: os.close(writer)
    if kind in ("full_pipe", "full_nonblocking_pipe"):
        reader, writer = os.pipe()
        os.set_blocking(writer, False)
        filled = 0
        try:
            while True:
                filled += os.write(writer, b"\0" * 4096)
        except BlockingIOError:
            pass
        os.set_blocking(writer, kind == "full_pipe")
        # The reader waits, then drains the pipe until the program has ended and the pipe is
        # empty (the test keeps a writing end open, so no end of file comes).
        drained = bytearray()
        ended = threading.Event()

        def drain():
            ended.wait(PAUSE)
            os.set_blocking(reader, False)
            while True:
                was_over = ended.is_set()
                try:
                    chunk = os.read(reader, 65536)
                except BlockingIOError:
                    chunk = b""
                drained.extend(chunk)
                if not chunk and was_over:
                    return
                if not chunk:
                    time.sleep(0.01)

        reading = threading.Thread(target=drain, daemon=True)
        reading.start()

        def read_back():
            ended.set()
            reading.join()
            return bytes(drained[filled:])  # what the program added after the filling

        def cleanup():
            ended.set()
            reading.join()
            os.close(reader)
            os.close(writer)

        return writer, read_back, cleanup
    raise ValueError(f"unknown kind of standard output: {kind}")


# The lines that the long-write program writes (tests/platform/Windows/console_long_write.cpp).
LONG_WRITE_LINES = [f"{line}{'方法接收者逃逸' * 2}" for line in range(12)]


def in_cmd(program, command):
    """A cmd /c line that runs the program, and the folder to start cmd in. cmd starts in the
    program's folder and names it by its file name alone, so that a path with spaces never has
    to survive Wine's and cmd's two different ways of quoting."""
    return command.format(program=os.path.basename(program)), os.path.dirname(program)


def shown_on_console(program, launcher):
    """Runs the program on Wine's console in a real terminal; returns (status, lines shown)."""
    inner, folder = in_cmd(program, f"chcp {CONSOLE_CODE_PAGE} >nul & {{program}}")
    wine_command = " ".join(shlex.quote(part) for part in list(launcher) + ["cmd", "/c", inner])
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    result = subprocess.run(["script", "--quiet", "--return", "--command", wine_command,
                             "/dev/null"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, env=env, timeout=120, check=False,
                            cwd=folder)
    screen = ESCAPE_SEQUENCE.sub("", result.stdout.decode("utf-8", errors="replace"))
    return result.returncode, [line for line in screen.replace("\r", "").split("\n") if line]


def shown_on_native_console(program):
    """Windows itself: runs the program with its standard output on a new screen buffer of the
    console this process has, set to code page 437, and reads back the lines that it shows.
    Returns (status, lines), or None when there is no real console to make a buffer on."""
    # pylint: disable=import-outside-toplevel,too-few-public-methods,invalid-name
    import ctypes
    import msvcrt
    from ctypes import wintypes

    class Coord(ctypes.Structure):
        _fields_ = [("X", wintypes.SHORT), ("Y", wintypes.SHORT)]

    class Rect(ctypes.Structure):
        _fields_ = [(side, wintypes.SHORT) for side in ("Left", "Top", "Right", "Bottom")]

    class BufferInfo(ctypes.Structure):
        _fields_ = [("dwSize", Coord), ("dwCursorPosition", Coord), ("wAttributes", wintypes.WORD),
                    ("srWindow", Rect), ("dwMaximumWindowSize", Coord)]

    class Cell(ctypes.Structure):
        _fields_ = [("Char", wintypes.WCHAR), ("Attributes", wintypes.WORD)]

    class Inherited(ctypes.Structure):
        _fields_ = [("nLength", wintypes.DWORD), ("lpSecurityDescriptor", wintypes.LPVOID),
                    ("bInheritHandle", wintypes.BOOL)]

    kernel = ctypes.WinDLL("kernel32", use_last_error=True)
    kernel.CreateConsoleScreenBuffer.restype = wintypes.HANDLE
    kernel.CreateConsoleScreenBuffer.argtypes = [wintypes.DWORD, wintypes.DWORD,
                                                 ctypes.POINTER(Inherited), wintypes.DWORD,
                                                 wintypes.LPVOID]
    kernel.GetConsoleScreenBufferInfo.argtypes = [wintypes.HANDLE, ctypes.POINTER(BufferInfo)]
    kernel.ReadConsoleOutputW.argtypes = [wintypes.HANDLE, ctypes.POINTER(Cell), Coord, Coord,
                                          ctypes.POINTER(Rect)]
    read_write, share_both, text_mode, trailing_half = 0xC0000000, 3, 1, 0x0200
    inherited = Inherited(ctypes.sizeof(Inherited), None, True)
    screen = kernel.CreateConsoleScreenBuffer(read_write, share_both, ctypes.byref(inherited),
                                              text_mode, None)
    if screen in (None, 0, ctypes.c_void_p(-1).value):
        return None
    screen_fd = msvcrt.open_osfhandle(screen, 0)
    previous_code_page = kernel.GetConsoleOutputCP()
    kernel.SetConsoleOutputCP(CONSOLE_CODE_PAGE)
    try:
        result = subprocess.run([program], stdout=screen_fd, stderr=subprocess.DEVNULL,
                                cwd=os.path.dirname(program), timeout=120, check=False)
        info = BufferInfo()
        if not kernel.GetConsoleScreenBufferInfo(screen, ctypes.byref(info)):
            raise OSError(ctypes.get_last_error(), "GetConsoleScreenBufferInfo")
        width = info.dwSize.X
        rows = info.dwCursorPosition.Y + (1 if info.dwCursorPosition.X else 0)
        lines = []
        for row in range(rows):
            cells = (Cell * width)()
            region = Rect(0, row, width - 1, row)
            if not kernel.ReadConsoleOutputW(screen, cells, Coord(width, 1), Coord(0, 0),
                                             ctypes.byref(region)):
                raise OSError(ctypes.get_last_error(), "ReadConsoleOutputW")
            # A wide character fills two cells; the second one repeats it.
            lines.append("".join(cell.Char for cell in cells
                                 if not cell.Attributes & trailing_half).rstrip(" "))
    finally:
        kernel.SetConsoleOutputCP(previous_code_page)
        os.close(screen_fd)
    return result.returncode, [line for line in lines if line]


def no_console(reason):
    """A console case that cannot run here: skipped, except in a CI run (CI=true), where a case
    that quietly did not run would let the run pass untested."""
    print(reason)
    if os.environ.get("CI") == "true":
        print("under CI (CI=true) a console case is never skipped: it fails")
        return 1
    return SKIPPED


def run_on_console(case, program, launcher):
    if NATIVE_WINDOWS:
        shown = shown_on_native_console(program)
        if shown is None:
            return no_console("this process has no real console (no screen buffer could be made "
                              "on one): the console cases need one")
        status, lines = shown
    elif shutil.which("script") is None:
        return no_console("script is not installed: no terminal to run the console in")
    else:
        status, lines = shown_on_console(program, launcher)
    wanted = LONG_WRITE_LINES if case.long_write else [LINE.decode("utf-8").rstrip("\n")]
    shows_line = lines == wanted
    print(f"{case.name}: the terminal showed {lines!r}, exit status {status}")
    if case.control:
        failed = shows_line or status != 0 or not lines
        if failed:
            print(f"{case.name}: a plain byte write must not show {wanted!r}")
    else:
        failed = not shows_line or status != case.status
        if failed:
            print(f"{case.name}: expected {wanted!r} and exit status {case.status}")
    print(f"{case.name}: {'failed' if failed else 'passed'}")
    return 1 if failed else 0


def locale_is_installed(name):
    try:
        previous = locale.setlocale(locale.LC_ALL)
        locale.setlocale(locale.LC_ALL, name)
        locale.setlocale(locale.LC_ALL, previous)
        return True
    except locale.Error:
        return False


# How the terminal's session leader ends when the program did not stop as job control means: it
# never stopped, or it was stopped by this (200 + the signal) instead of SIGTTOU.
NEVER_STOPPED = 196
STOPPED_BY = 200


def run_in_background_of_a_terminal(command, env):
    """Runs the program in a background process group of a new terminal set to `tostop`, as a
    shell's `program &` would; once the program stops for its write, brings it to the foreground
    and continues it, as `fg` would. Returns (exit status, what the terminal received, stderr)."""
    import fcntl  # pylint: disable=import-outside-toplevel
    import termios  # pylint: disable=import-outside-toplevel
    terminal, program_side = os.openpty()
    settings = termios.tcgetattr(program_side)
    settings[3] |= termios.TOSTOP
    settings[1] &= ~termios.OPOST  # the bytes arrive as they were written, with no CR added
    termios.tcsetattr(program_side, termios.TCSANOW, settings)
    errors_read, errors_write = os.pipe()
    leader = os.fork()
    if leader == 0:  # the session leader, in the foreground of its terminal, like a shell
        try:
            os.close(terminal)
            os.setsid()
            fcntl.ioctl(program_side, termios.TIOCSCTTY, 0)
            child = subprocess.Popen(command, stdout=program_side, stderr=errors_write,
                                     stdin=subprocess.DEVNULL, env=env, process_group=0)
            deadline = time.monotonic() + 60
            stopped = False
            while True:
                pid, status = os.waitpid(child.pid, os.WUNTRACED | os.WNOHANG)
                if pid and os.WIFSTOPPED(status) and (stopped or os.WSTOPSIG(status) != signal.SIGTTOU):
                    os.kill(child.pid, signal.SIGKILL)
                    os.waitpid(child.pid, 0)
                    os._exit(STOPPED_BY + os.WSTOPSIG(status))
                if pid and os.WIFSTOPPED(status):
                    stopped = True
                    os.tcsetpgrp(program_side, child.pid)
                    os.killpg(child.pid, signal.SIGCONT)
                elif pid:
                    code = os.waitstatus_to_exitcode(status) & 0xFF
                    os._exit(code if stopped else NEVER_STOPPED)
                if time.monotonic() > deadline:
                    os.kill(child.pid, signal.SIGKILL)
                    os._exit(199)
                time.sleep(0.01)
        except BaseException:  # pylint: disable=broad-except
            os._exit(198)
    os.close(program_side)
    os.close(errors_write)
    _, status = os.waitpid(leader, 0)
    shown = b""
    os.set_blocking(terminal, False)
    try:
        while chunk := os.read(terminal, 4096):
            shown += chunk
    except (BlockingIOError, OSError):
        pass
    os.close(terminal)
    with os.fdopen(errors_read, "rb") as errors:
        stderr = errors.read()
    return os.waitstatus_to_exitcode(status), shown, stderr


def run_with_closed_handles(command, case, env):
    """Windows itself: starts the program with no standard output or input handle (NULL) where
    the case closes it, as a parent that has none passes on; the others are a pipe and NUL."""
    import msvcrt  # pylint: disable=import-outside-toplevel
    out_read, out_write = os.pipe()
    errors_read, errors_write = os.pipe()
    null = os.open(os.devnull, os.O_RDONLY)
    for fd in (out_write, errors_write, null):
        os.set_inheritable(fd, True)
    info = subprocess.STARTUPINFO()
    info.dwFlags |= subprocess.STARTF_USESTDHANDLES
    info.hStdInput = 0 if case.stdin == "closed" else msvcrt.get_osfhandle(null)
    info.hStdOutput = 0 if case.stdout == "closed" else msvcrt.get_osfhandle(out_write)
    info.hStdError = msvcrt.get_osfhandle(errors_write)
    # Only these handles are passed on, and only through the three set above.
    info.lpAttributeList = {"handle_list": [handle for handle in (
        info.hStdInput, info.hStdOutput, info.hStdError) if handle]}
    try:
        process = subprocess.Popen(command, startupinfo=info, env=env)
    finally:
        for fd in (out_write, errors_write, null):
            os.close(fd)
    with os.fdopen(out_read, "rb") as out, os.fdopen(errors_read, "rb") as errors:
        status = process.wait(timeout=120)
        return subprocess.CompletedProcess(command, status, out.read(), errors.read())


def run(case, program, launcher):
    outcome = Outcome()
    if case.stdout == "console":
        return run_on_console(case, program, launcher)
    if case.locale and not locale_is_installed(case.locale):
        print(f"the locale {case.locale} is not installed here: the case would not test it")
        return SKIPPED
    if NATIVE_WINDOWS and case.stdout == "dev_full":
        print("Windows has no device that is always full: this case runs under Wine, on Linux's")
        return SKIPPED
    command = list(launcher) + [program] + list(case.args)
    folder = None
    if case.stdout == "nul":
        inner, folder = in_cmd(program, "{program} > NUL")
        command = list(launcher) + ["cmd", "/c", inner]
    trace = None
    if case.count_writes or case.trace:
        if shutil.which("strace") is None:
            print("strace is not installed: cannot trace the program's system calls")
            return SKIPPED
        trace = tempfile.NamedTemporaryFile(suffix=".strace")
        options = ["-e", f"trace={case.trace or 'write'}"]
        if case.inject:
            options += ["-e", f"inject={case.inject}"]
        command = ["strace", "-f", "-qq"] + options + ["-o", trace.name] + command

    env = environment_for(case, launcher)
    if trace is not None:
        # LeakSanitizer cannot work under ptrace; the other cases check for leaks.
        env = dict(os.environ if env is None else env)
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"

    if case.stdout == "background_terminal":
        status, written, stderr = run_in_background_of_a_terminal(command, env)
        result = subprocess.CompletedProcess(command, status, written, stderr)
        read_back, cleanup = None, lambda: None
    elif NATIVE_WINDOWS and "closed" in (case.stdout, case.stdin):
        result = run_with_closed_handles(command, case, env)
        written = result.stdout
    else:
        stdout, read_back, cleanup = prepare_stdout(case.stdout)

        def in_child():
            for name in case.ignored:
                signal.signal(getattr(signal, name), signal.SIG_IGN)
            if case.stdout == "closed":
                os.close(1)
            if case.stdin == "closed":
                os.close(0)
            if case.file_size_limit is not None:
                import resource  # pylint: disable=import-outside-toplevel
                resource.setrlimit(resource.RLIMIT_FSIZE,
                                   (case.file_size_limit, case.file_size_limit))

        try:
            result = subprocess.run(command, stdout=stdout, stderr=subprocess.PIPE,
                                    env=env, preexec_fn=None if NATIVE_WINDOWS else in_child,
                                    cwd=folder,
                                    timeout=120, check=False)
            written = result.stdout if read_back is None else read_back()
        finally:
            cleanup()

    if result.returncode < 0:
        outcome.check(False, f"killed by signal {-result.returncode}")
    if case.stdout == "background_terminal" and result.returncode > STOPPED_BY:
        outcome.check(False, f"stopped by signal {result.returncode - STOPPED_BY}, not SIGTTOU")
    if case.stdout == "background_terminal" and result.returncode == NEVER_STOPPED:
        outcome.check(False, "never stopped: the background write went ahead without SIGTTOU")
    outcome.check(result.returncode == case.status,
                  f"exit status {result.returncode}, expected {case.status}")
    outcome.check(written == case.expected,
                  f"standard output got {written!r}, expected {case.expected!r}")
    outcome.check(result.stderr == b"", f"standard error got {result.stderr!r}")
    if trace is not None:
        with open(trace.name, encoding="utf-8", errors="replace") as calls:
            traced = calls.read().splitlines()
        if case.count_writes:
            writes = [line for line in traced if re.match(r"(\d+ +)?write\(1,", line)]
            outcome.check(len(writes) == 1, f"{len(writes)} writes to standard output: {writes}")
        for wanted in case.trace_shows:
            outcome.check(any(re.search(wanted, line) for line in traced),
                          f"no line of the trace matches {wanted!r}: {traced}")
        for unwanted in case.trace_never:
            seen = [line for line in traced if re.search(unwanted, line)]
            outcome.check(not seen, f"the trace shows {seen}")

    for failure in outcome.failures:
        print(f"{case.name}: {failure}")
    print(f"{case.name}: {'failed' if outcome.failures else 'passed'}")
    return 1 if outcome.failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--system", choices=BOTH, default="linux")
    parser.add_argument("--case")
    parser.add_argument("--program")
    parser.add_argument("--control", help="the control program of the console cases")
    parser.add_argument("--long-write", help="the long-write program of the console cases")
    parser.add_argument("--interrupted-write", help="the host whose alarms interrupt its write")
    parser.add_argument("--launcher", nargs="*", default=[])
    options = parser.parse_args()
    if options.list:
        print(";".join(case.name for case in CASES if options.system in case.systems), end="")
        return 0
    case = next((case for case in CASES if case.name == options.case), None)
    if case is None or not options.program:
        parser.error("--case must name a case of the table, and --program the program")
    program = options.program
    if case.control:
        program = options.control
    elif case.long_write:
        program = options.long_write
    elif case.interrupted_write:
        program = options.interrupted_write
    if not program:
        parser.error(f"{case.name} needs the program it runs")
    return run(case, program, [arg for arg in options.launcher if arg])


if __name__ == "__main__":
    sys.exit(main())
