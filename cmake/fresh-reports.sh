#!/usr/bin/env bash
# Compiler launcher of the builds that keep the compiler's report in <build>/report (every build
# but the report's own, whose launcher is keep-remarks.sh). For one compilation it
#  - names the report after the object's path in the build, <report dir>/<object less .o>, so
#    that two sources of one file name, compiled into two objects, each keep their own;
#  - deletes that compilation's report files first, so that whatever is there afterwards was
#    written by this compilation: a file left by an earlier build, by a compile that no longer
#    writes it, cannot pass for fresh;
#  - runs the compiler with the report options, in which @STEM@ stands for that name, @DIR@ for
#    its folder and @NAME@ for its last part.
#   fresh-reports.sh REPORT_DIR BUILD_DIR KIND,... OPTION... -- COMPILER ARGUMENT...
# Each KIND (su, inline.txt, opt.yaml) is a file <stem>.<kind> that the options make the
# compiler write.
set -u
report_dir=$1 build_dir=$2 kinds=$3
shift 3
options=()
while (($#)) && [ "$1" != -- ]; do
  options+=("$1")
  shift
done
if [ "${1:-}" != -- ] || (($# < 2)); then
  echo "fresh-reports.sh: usage: REPORT_DIR BUILD_DIR KIND,... OPTION... -- COMPILER ARGUMENT..." >&2
  exit 2
fi
shift
. "$(dirname "$0")/compiled-object.sh"
object=$(compiled_object "$@")
if [ -z "$object" ]; then
  exec "$@"  # no object: not a compilation this report follows
fi
case $object in
  /*) ;;
  *) object="$PWD/$object" ;;
esac
relative=${object#"$build_dir"/}
if [ "$relative" = "$object" ]; then
  echo "fresh-reports.sh: the object $object is not inside the build folder $build_dir" >&2
  exit 2
fi
stem="$report_dir/${relative%.o}"
stem=${stem%.obj}
mkdir -p "$(dirname "$stem")"
IFS=, read -r -a kind_list <<<"$kinds"
for kind in "${kind_list[@]}"; do
  rm -f "$stem.$kind"
done
for i in "${!options[@]}"; do
  option=${options[$i]//@STEM@/$stem}
  option=${option//@DIR@/$(dirname "$stem")}
  options[i]=${option//@NAME@/$(basename "$stem")}
done
exec "$@" "${options[@]}"
