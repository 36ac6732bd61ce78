#!/usr/bin/env python3
"""An edit of escape/, as a learner makes one, tried on a copy of the repo: the copy is
configured with the report preset, each of the case's edits (a patch in edits/) is applied in
turn and the demonstration's report built (`receiver_escape_report`, -j2), and each build is
checked: its status; for one that succeeds, the model and every view written afresh, of the
edited program, and exactly the claims the edit breaks said broken, each sentence saying what
the edit did; for one that fails, no model, view or cache of the program left.

    check_edit.py CASE --source REPO --work FOLDER [--keep]

The copy is made in a new folder inside FOLDER and deleted afterwards, unless the case fails
or --keep is given. Each case takes a configure and one build per edit, some tens of seconds.
"""

import argparse
import collections
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
EDITS = os.path.join(HERE, "edits")

# builds: whether the report's build succeeds; program: a fragment of what the model of the
# edited program must hold (a function's name or file, a block's type), so that the views are
# not those of an earlier program; broken: {claim name: a fragment of its sentence}, every
# other claim holding.
Edit = collections.namedtuple("Edit", "patch builds program broken")

CASES = {
    # The person held by value: the manager's block holds it, and main's person is a copy.
    "person_by_value": [
        Edit("person_by_value", True, "Person7::operator=", {
            "records on the heap": "the person is no longer a block of its own: it lives "
                                   "inside the manager's block",
            "moment 2": "just after createManager returns, the person has no block of its own",
            "moment 3": "main's person owns no block: it is a Person7",
            "moment 4": "while main prints, the person has no block of its own",
            "moment 5": "the person's block is released before main's locals go: in "
                        "createManager",
            "the person's reason": "the person's block has no reason to outlive createManager",
            "std::shared_ptr": "the manager's Person7 field (Person7, 40 B) are no longer a "
                               "std::shared_ptr",
            "the Manager": "the Manager is no longer one std::shared_ptr: it is 40 B",
        }),
    ],
    # A vector of two copies in main: a block that never leaves main, a container's elements.
    "vector_of_persons": [
        Edit("vector_of_persons", True, "std::vector<Person7>", {
            "no other block": "main makes a block too: block 4 (80 B, elements of a "
                              "std::vector<Person7>), made by main at line 18, on the heap "
                              "because a container keeps its elements there",
            "main's slots": "main's written (16 B) no longer has a slot of its own size",
        }),
    ],
    # A std::function member whose lambda holds the person: a third block, a third owner.
    "function_member": [
        Edit("function_member", True, "lambda at escape/records.cpp:10", {
            "moment 3": "main's person is the person's third owner, not its second",
            "the Manager": "its Introduce a std::function<std::string ()> of 32 B",
            "two blocks": "createManager takes 3 blocks, not one for each record: besides "
                          "them, block 4 (16 B, the callable of a std::function",
        }),
    ],
    # records.cpp renamed people.cpp: every claim still holds.
    "renamed_source": [
        Edit("renamed_source", True, "escape/people.cpp", {}),
    ],
    # A helper makes the person: the person's reason to be on the heap starts there.
    "added_helper": [
        Edit("added_helper", True, "(anonymous namespace)::makePerson", {
            "the person's reason": "the person is made in (anonymous namespace)::makePerson, "
                                   "not in createManager, and leaves it held by "
                                   "createManager's person",
        }),
    ],
    # An edit that builds, then one that does not compile: nothing of the first is left.
    "failed_compile": [
        Edit("person_by_value", True, "Person7::operator=", None),
        Edit("does_not_compile", False, None, None),
    ],
}

OUTPUTS = ("model.json", "table.txt", "moments/moments.txt", "page.html", "cache")
# What the copy leaves out: the repository and caches of tools anywhere, and the builds of the
# repo's own folder (build/, the presets' binary folders).
LEFT_OUT = {".git", ".cache", "__pycache__", "node_modules"}


class CaseFailed(Exception):
    pass


def run(command, cwd, log, environment=None):
    with open(log, "a", encoding="utf-8") as out:
        out.write(f"$ {' '.join(command)}\n")
        out.flush()
        return subprocess.run(command, cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                              env=environment, check=False).returncode


def tail(log, lines=30):
    with open(log, encoding="utf-8", errors="replace") as text:
        return "".join(text.readlines()[-lines:])


def copy_repo(source, work):
    folder = tempfile.mkdtemp(prefix="edit-", dir=work)
    repo = os.path.join(folder, "repo")
    builds = {os.path.realpath(os.path.join(source, "build")), os.path.realpath(work)}

    def ignored(directory, names):
        return [name for name in names if name in LEFT_OUT
                or os.path.realpath(os.path.join(directory, name)) in builds]

    shutil.copytree(source, repo, ignore=ignored, symlinks=True)
    return folder, repo


def claims_of(model):
    result = subprocess.run([sys.executable, "-B", os.path.join(HERE, "check_demonstration.py"),
                             "--model", model, "--json"],
                            capture_output=True, text=True, check=False)
    try:
        return json.loads(result.stdout)
    except ValueError:
        raise CaseFailed(f"the claims could not be read: {result.stdout}{result.stderr}") \
            from None


def check_built(edit, outputs, edited_at):
    faults = []
    model = os.path.join(outputs, "model.json")
    for name in OUTPUTS[:-1]:
        path = os.path.join(outputs, name)
        if not os.path.exists(path):
            faults.append(f"{name} was not written")
        elif os.path.getmtime(path) < edited_at:
            faults.append(f"{name} is older than the edit")
    if faults:
        return faults
    with open(model, encoding="utf-8") as file:
        text = file.read()
    if edit.program not in text:
        faults.append(f"the model does not hold {edit.program!r}: not the edited program's")
    if edit.broken is None:
        return faults
    results = claims_of(model)
    broken = {result["name"]: result["sentence"] for result in results if not result["holds"]}
    for name, fragment in edit.broken.items():
        if name not in broken:
            faults.append(f"the claim {name!r} holds, but the edit breaks it")
        elif fragment not in broken[name]:
            faults.append(f"the claim {name!r} is broken, but its sentence does not say "
                          f"{fragment!r}: {broken[name]}")
    for name in sorted(set(broken) - set(edit.broken)):
        faults.append(f"the claim {name!r} is said broken, but the edit keeps it: "
                      f"{broken[name]}")
    return faults


def check_failed(outputs):
    left = [name for name in OUTPUTS if os.path.exists(os.path.join(outputs, name))]
    return [f"the failed build left {name}" for name in left]


def try_case(name, source, work, keep):
    folder, repo = copy_repo(source, work)
    log = os.path.join(folder, "build.log")
    outputs = os.path.join(repo, "build", "report", "report", "receiver_escape")
    faults = []
    if run(["cmake", "--preset", "report"], repo, log) != 0:
        raise CaseFailed(f"the copy does not configure:\n{tail(log)}")
    # git applies a patch as patch(1) does, renames included, outside a repository: the copy
    # may lie inside this checkout's build folder, whose repository must not take the patch.
    outside = dict(os.environ, GIT_CEILING_DIRECTORIES=os.path.dirname(repo))
    for number, edit in enumerate(CASES[name], 1):
        patch = os.path.join(EDITS, f"{edit.patch}.patch")
        if run(["git", "apply", patch], repo, log, outside) != 0:
            raise CaseFailed(f"{edit.patch}.patch does not apply:\n{tail(log)}")
        edited_at = time.time()
        started = time.monotonic()
        status = run(["cmake", "--build", "--preset", "report", "--target",
                      "receiver_escape_report", "-j2"], repo, log)
        print(f"edit {number}, {edit.patch}: the build took {time.monotonic() - started:.0f} s, "
              f"status {status}")
        if (status == 0) != edit.builds:
            faults.append(f"{edit.patch}: the build {'failed' if status else 'succeeded'}, "
                          f"status {status}")
            break
        found = (check_built(edit, outputs, edited_at) if edit.builds
                 else check_failed(outputs))
        faults += [f"{edit.patch}: {fault}" for fault in found]
    if faults:
        raise CaseFailed("\n".join(faults) + f"\nthe build's output ends:\n{tail(log)}\n"
                         f"(the copy is kept in {folder})")
    if not keep:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--source", required=True, help="the repo to copy")
    parser.add_argument("--work", required=True, help="where the copy is made")
    parser.add_argument("--keep", action="store_true", help="keep the copy")
    options = parser.parse_args()
    os.makedirs(options.work, exist_ok=True)
    started = time.monotonic()
    try:
        try_case(options.case, options.source, options.work, options.keep)
    except CaseFailed as failure:
        print(f"FAILED: {failure}")
        return 1
    except OSError as error:
        print(f"FAILED: {error.filename or ''} {error.strerror or error}")
        return 1
    print(f"{options.case}: as expected, in {time.monotonic() - started:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
