#!/bin/sh
# Compiler launcher of the report build: runs one compilation and keeps the compiler's remarks,
# which it writes to standard error, in <report dir>/<source file name>.remarks. The build's own
# output stays readable; a compilation that fails, or that warns, still shows what it said.
#   keep-remarks.sh REPORT_DIR COMPILER ARGUMENT...
set -u
report_dir=$1
shift
source=unknown
previous=
for argument in "$@"; do
  [ "$previous" = -c ] && source=$argument
  previous=$argument
done
remarks="$report_dir/$(basename "$source").remarks"
"$@" 2>"$remarks"
status=$?
if [ "$status" -ne 0 ] || grep -q -e ': warning: ' -e ': error: ' "$remarks"; then
  cat "$remarks" >&2
fi
exit "$status"
