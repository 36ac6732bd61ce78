"""The Windows download's zip holds nothing of who built it or when.

    zip_names_no_builder.py <cmake> <zip-in-name-order.cmake> <python>

Stages one folder twice, the second time with other permissions and file times (as another
user's umask and clock would leave it), writes each zip with the package's own last step, and
checks: the two zips are the same bytes; their entries come in name order, each dated
SOURCE_DATE_EPOCH, with fixed permissions and no extra field (where an owner, a group or a
build time would go).
"""

import os
import subprocess
import sys
import tempfile
import zipfile

EPOCH = 1767225600  # 2026-01-01 00:00:00 UTC
FILES = {"README.md": b"# readme\n", "LICENSE": b"licence\n", "receiver_escape.exe": b"MZ" * 500}


def make_zip(cmake, script, python, top, mode, file_time):
    staged = os.path.join(top, "receiver_escape-1.0-windows-x86_64")
    os.makedirs(staged)
    for name, data in FILES.items():
        path = os.path.join(staged, name)
        with open(path, "wb") as out:
            out.write(data)
        os.chmod(path, mode)
        os.utime(path, (file_time, file_time))
    archive = os.path.join(top, "out.zip")
    subprocess.run([cmake, f"-DCPACK_TOPLEVEL_DIRECTORY={top}",
                    f"-DCPACK_TEMPORARY_DIRECTORY={staged}", f"-DCPACK_PACKAGE_FILES={archive}",
                    f"-DCPACK_ESCAPE_PYTHON={python}", "-P", script],
                   check=True, env=dict(os.environ, SOURCE_DATE_EPOCH=str(EPOCH), TZ="UTC"))
    with open(archive, "rb") as made:
        return archive, made.read()


def main(cmake, script, python):
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        zips = []
        for index, (mode, file_time) in enumerate([(0o644, 1000000000), (0o600, 1900000000)]):
            top = os.path.join(scratch, f"build{index}")
            zips.append(make_zip(cmake, script, python, top, mode, file_time))
        if zips[0][1] != zips[1][1]:
            failures.append("two stagings with other permissions and times gave other zips")
        with zipfile.ZipFile(zips[0][0]) as archive:
            infos = archive.infolist()
            names = [info.filename for info in infos]
            if names != sorted(names) or len(names) != len(FILES):
                failures.append(f"entries not the {len(FILES)} staged files in name order: {names}")
            for info in infos:
                if info.extra:
                    failures.append(f"{info.filename}: an extra field of {len(info.extra)} bytes")
                if info.date_time != (2026, 1, 1, 0, 0, 0):
                    failures.append(f"{info.filename}: dated {info.date_time}, not the epoch's")
                wanted = 0o100755 if info.filename.endswith(".exe") else 0o100644
                if info.external_attr >> 16 != wanted:
                    failures.append(f"{info.filename}: mode {info.external_attr >> 16:o}")
                if archive.read(info) != FILES[os.path.basename(info.filename)]:
                    failures.append(f"{info.filename}: other bytes than were staged")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
