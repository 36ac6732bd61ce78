#!/usr/bin/env bash
# The lint's file list: a git that refuses the checkout, or lists nothing, must end the script
# with a message instead of handing the checkers no file; a git that lists files hands them on.
#   tracked_files_test.sh <the source tree>
set -uo pipefail
source "$1/.ci/tracked-files"
stub=$(mktemp -d)
trap 'rm -rf "$stub"' EXIT

# run_with_git <git's script body>: runs tracked_files with that git first on PATH, in a
# subshell; prints what it printed and the array it filled.
run_with_git() {
  printf '#!/bin/sh\n%s\n' "$1" >"$stub/git"
  chmod +x "$stub/git"
  (
    PATH="$stub:$PATH"
    tracked_files files '*.py'
    echo "files: ${files[*]}"
  ) 2>&1
}

failures=0
# expect <case> <wanted status: 0 or nonzero> <text the output must hold> <git's script body>
expect() {
  local case=$1 wanted=$2 text=$3 output status
  output=$(run_with_git "$4")
  status=$?
  if { [ "$wanted" = 0 ] && [ "$status" != 0 ]; } || { [ "$wanted" != 0 ] && [ "$status" = 0 ]; } ||
    [[ "$output" != *"$text"* ]]; then
    echo "FAIL $case: status $status, output: $output"
    failures=$((failures + 1))
  fi
}

expect "a refused checkout" nonzero "git could not list" \
  'echo "fatal: detected dubious ownership in repository" >&2; exit 128'
expect "an empty list" nonzero "no tracked file matches" 'exit 0'
expect "two files" 0 "files: a.py b/c.py" 'printf "a.py\nb/c.py\n"'
exit $((failures > 0))
