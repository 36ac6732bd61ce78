"""Writes the Windows download's zip from a staged folder, the same bytes whoever builds it.

    write-zip.py <zip> <folder> <entry>...

Each entry, a path relative to <folder>, goes in in the order given, dated SOURCE_DATE_EPOCH
(in UTC), with fixed permissions (0755 for a program, 0644 for the rest) and no extra field:
nothing of who staged the files (their owner, group, umask) or when comes into the zip.
"""

import os
import sys
import time
import zipfile


def main(arguments):
    if len(arguments) < 3:
        sys.exit("usage: write-zip.py <zip> <folder> <entry>...")
    archive, folder, entries = arguments[0], arguments[1], arguments[2:]
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not epoch.isdigit():
        sys.exit(f"SOURCE_DATE_EPOCH: not a count of seconds ('{epoch}'); the zip's dates come "
                 "from it, never from the build's clock")
    # A zip's dates run from 1980 on, to the even second.
    date = max(time.gmtime(int(epoch)), time.gmtime(315532800))[:6]
    with zipfile.ZipFile(archive, "w") as out:
        for entry in entries:
            info = zipfile.ZipInfo(entry, date_time=date)
            info.create_system = 3  # Unix, so that the permissions below are read as such
            mode = 0o755 if entry.lower().endswith(".exe") else 0o644
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            try:
                with open(os.path.join(folder, entry), "rb") as staged:
                    data = staged.read()
            except OSError as error:
                sys.exit(f"{entry}: could not read the staged file ({error.strerror})")
            out.writestr(info, data, compresslevel=9)


if __name__ == "__main__":
    main(sys.argv[1:])
