#!/bin/sh
# Compiler launcher of the report build: runs one compilation and keeps the compiler's remarks,
# which it writes to standard error, in <object>.remarks beside the object it makes, so that the
# report reads exactly what this compilation said. The build's own output stays readable; a
# compilation that fails, or that warns, still shows all it said.
#   keep-remarks.sh COMPILER ARGUMENT...
set -u
object=
previous=
for argument in "$@"; do
  [ "$previous" = -o ] && object=$argument
  previous=$argument
done
if [ -z "$object" ]; then
  exec "$@"
fi
remarks="$object.remarks"
mkdir -p "$(dirname "$remarks")"
# The files this compilation writes go first, so that any found afterwards are its own: its frame
# sizes beside the object and the optimization record it is told to write.
rm -f "${object%.o}.su"
for argument in "$@"; do
  case $argument in
    -foptimization-record-file=*) rm -f "${argument#-foptimization-record-file=}" ;;
  esac
done
"$@" 2>"$remarks"
status=$?
# Colour codes, should a compilation still print them, must not hide a warning from this check.
if [ "$status" -ne 0 ] ||
  sed 's/\x1b\[[0-9;]*[mK]//g' "$remarks" | grep -q -e ': warning: ' -e ': error: '; then
  cat "$remarks" >&2
fi
exit "$status"
