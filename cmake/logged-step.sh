#!/bin/sh
# Runs one step of the report build with its output kept in the build's log, not on the
# terminal: the steps of the experiments, the fixtures and the build's copies, whose output
# would bury the lesson (the demonstration's table and moments). A step that fails still shows
# all it said, on standard error, and names the log.
#   logged-step.sh LOG WHAT -- COMMAND ARGUMENT...
set -u
if [ $# -lt 4 ] || [ "$3" != -- ]; then
  echo "logged-step.sh: usage: LOG WHAT -- COMMAND ARGUMENT..." >&2
  exit 2
fi
log=$1 what=$2
shift 3
output=$(mktemp) || exit 2
"$@" >"$output" 2>&1
status=$?
mkdir -p "$(dirname "$log")"
{ echo "=== $what"; cat "$output"; } >>"$log"
if [ "$status" -ne 0 ]; then
  cat "$output" >&2
  echo "$what failed (status $status); the build's log: $log" >&2
fi
rm -f "$output"
exit "$status"
