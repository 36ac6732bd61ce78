"""The one rule for which files are the program's own: a file lies in one of the program's
source folders, which may be anywhere, the project's folder or outside it. A debugger and the
debug information name a file as the compile wrote it, absolute or joined to a compile folder
that -ffile-prefix-map may have rewritten away: then the shortest tail of the name that is a
file of the project is the one meant. Files are named relative to the project where they lie
in it, by their whole path elsewhere."""

import os


class Sources:
    def __init__(self, project_dir, source_dirs):
        self.project = os.path.realpath(project_dir)
        self.dirs = [os.path.realpath(os.path.join(self.project, d)) for d in source_dirs]
        self.known = {}

    def path(self, name):
        """The real path of the file a debugger names, or None when no such file is here."""
        if not name:
            return None
        if name not in self.known:
            found = None
            if os.path.isabs(name):
                found = os.path.realpath(name) if os.path.isfile(name) else None
            else:
                parts = [part for part in name.split("/") if part not in ("", ".")]
                for first in range(len(parts)):
                    candidate = os.path.join(self.project, *parts[first:])
                    if os.path.isfile(candidate):
                        found = os.path.realpath(candidate)
                        break
            self.known[name] = found
        return self.known[name]

    def relative(self, name):
        """The file as every view names it: from the project's folder, or whole outside it;
        None for a file that is not here."""
        key = ("relative", name)
        if key not in self.known:
            real = self.path(name)
            self.known[key] = None if real is None else \
                os.path.relpath(real, self.project) if real.startswith(self.project + os.sep) \
                else real
        return self.known[key]

    def own(self, name):
        """Whether the file is one of the program's own sources."""
        real = self.path(name)
        return bool(real) and any(real == d or real.startswith(d + os.sep) for d in self.dirs)
