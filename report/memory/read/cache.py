"""What a reader made of a file, kept for the next build: after a one-line edit only the edited
object changes, and the report rereads that object alone.

Each entry is one file of the cache folder, for one file read and one kind of reading, holding
the key it was made under: the file's real path, size and modification time, what else the
reading depended on, and the text of the reader's own modules (a changed reader reads afresh).
An entry whose key differs, or that cannot be read back, counts as missing: the cache only ever
saves time, it never changes what is read."""

import hashlib
import os
import pickle
import sys

from ..errors import ReportError


def file_key(path):
    """(real path, size, modification time in ns): what says the file is still the one read."""
    status = os.stat(path)
    return os.path.realpath(path), status.st_size, status.st_mtime_ns


def readers_text(module_names):
    """A digest of the readers' own source files."""
    digest = hashlib.sha256()
    for name in module_names:
        with open(sys.modules[name].__file__, "rb") as source:
            digest.update(source.read())
    return digest.hexdigest()


class Cache:
    def __init__(self, folder, kind, reader_modules):
        self.folder = os.path.join(folder, kind)
        self.readers = readers_text(reader_modules)

    def _entry(self, path):
        name = hashlib.sha256(os.path.realpath(path).encode("utf-8")).hexdigest()[:32]
        return os.path.join(self.folder, name + ".pickle")

    def key(self, path, *depends_on):
        """Take the key before reading the file: a file that changes while it is read is then
        read again next time."""
        return (file_key(path), self.readers, depends_on)

    def get(self, path, key):
        """What was kept for `path` under `key`, or None."""
        try:
            with open(self._entry(path), "rb") as entry:
                kept_key, value = pickle.load(entry)
        except (OSError, EOFError, ValueError, TypeError, AttributeError, ImportError,
                pickle.UnpicklingError):
            return None
        return value if kept_key == key else None

    def put(self, path, key, value):
        entry = self._entry(path)
        partial = f"{entry}.{os.getpid()}"
        try:
            os.makedirs(self.folder, exist_ok=True)
            with open(partial, "wb") as out:
                pickle.dump((key, value), out, protocol=pickle.HIGHEST_PROTOCOL)
            os.replace(partial, entry)  # a reader never meets half an entry
        except OSError as error:
            raise ReportError(f"{self.folder}: the cache folder cannot be written "
                              f"({error.strerror})") from None


def opened(folder, kind, reader_modules):
    """A Cache in `folder`, or None when the caller keeps no cache."""
    return None if folder is None else Cache(folder, kind, reader_modules)
