#!/bin/sh
# Compiler launcher of the report build: runs one compilation, first deleting what an earlier
# compilation of the same object wrote beside it (its frame sizes, <object less .o>.su, and its
# optimization record, .opt.yaml), so that a report the compiler no longer writes is missing,
# never stale; and every output of each program the object is part of (--forget: its model,
# views and cache), so that once a source of a program is compiled again, nothing that an
# earlier build drew of that program is left to look current, whether the compilation fails or
# not. The remarks the compiler prints on standard error are kept in <object>.remarks, out of
# the build's way; a compilation that fails, or that warns, still shows all it said, on
# standard error or, with --log, in the build's log, standard error naming the log where the
# compilation failed.
#   keep-remarks.sh [--log FILE] [--forget PATH]... -- COMPILER ARGUMENT...
#   keep-remarks.sh COMPILER ARGUMENT...
set -u
log=""
forget_count=0
if [ "${1:-}" = --log ] || [ "${1:-}" = --forget ] || [ "${1:-}" = -- ]; then
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    case $1 in
      --log) log=$2 ;;
      --forget)
        forget_count=$((forget_count + 1))
        eval "forget_$forget_count=\$2"
        ;;
      *)
        echo "keep-remarks.sh: unknown option $1" >&2
        exit 2
        ;;
    esac
    shift 2
  done
  shift  # --
fi
i=1
while [ "$i" -le "$forget_count" ]; do
  eval "rm -rf \"\$forget_$i\""
  i=$((i + 1))
done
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
  if [ -n "$log" ]; then
    { echo "=== compiling $object"; cat "$remarks"; } >>"$log"
    if [ "$status" -ne 0 ]; then
      echo "The compilation of $object failed; what the compiler said is in $log" >&2
    fi
  else
    cat "$remarks" >&2
  fi
fi
exit "$status"
