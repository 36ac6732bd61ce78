#!/bin/sh
# Compiler launcher of the report build: runs one compilation, first deleting what an earlier
# compilation of the same object wrote beside it (its frame sizes, <object less .o>.su, and its
# optimization record, .opt.yaml), so that a report the compiler no longer writes is missing,
# never stale. The remarks the compiler prints on standard error are kept in <object>.remarks,
# out of the build's way; a compilation that fails, or that warns, still shows all it said.
#   keep-remarks.sh COMPILER ARGUMENT...
set -u
. "$(dirname "$0")/compiled-object.sh"
object=$(compiled_object "$@")
if [ -z "$object" ]; then
  exec "$@"
fi
stem=${object%.*}
rm -f "$stem.su" "$stem.opt.yaml"
remarks="$object.remarks"
mkdir -p "$(dirname "$remarks")"
"$@" 2>"$remarks"
status=$?
# Colour codes, should a compilation still print them, must not hide a warning from this check.
if [ "$status" -ne 0 ] ||
  sed 's/\x1b\[[0-9;]*[mK]//g' "$remarks" | grep -q -e ': warning: ' -e ': error: '; then
  cat "$remarks" >&2
fi
exit "$status"
