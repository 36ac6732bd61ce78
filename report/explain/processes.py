"""Every process explain starts goes through here, so that an interrupted explain ends the ones
it started (by their own handles) and leaves nothing running behind it."""

import subprocess
import threading

_running = set()
_lock = threading.Lock()


class Finished:
    def __init__(self, status, stdout, stderr):
        self.status, self.stdout, self.stderr = status, stdout, stderr


def run(command, cwd=None, env=None, stdin=subprocess.DEVNULL):
    """Runs `command` (a list: no shell ever reads it) to its end; returns its status and what it
    said on its standard output and error, as bytes."""
    try:
        process = subprocess.Popen(command, cwd=cwd, env=env, stdin=stdin,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    except OSError as error:
        raise OSError(error.errno, error.strerror, command[0]) from None
    with _lock:
        _running.add(process)
    try:
        stdout, stderr = process.communicate()
    finally:
        with _lock:
            _running.discard(process)
    return Finished(process.returncode, stdout, stderr)


def stop_all():
    """Ends every process still running that explain started."""
    with _lock:
        running = list(_running)
    for process in running:
        try:
            process.terminate()
        except ProcessLookupError:
            pass
    for process in running:
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
