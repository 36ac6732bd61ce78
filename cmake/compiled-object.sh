# Sourced by the compiler launchers: the object a compilation writes, the argument after its
# last -o, or nothing for a command that writes none.
#   compiled_object COMPILER ARGUMENT...
compiled_object() {
  object=
  previous=
  for argument in "$@"; do
    [ "$previous" = -o ] && object=$argument
    previous=$argument
  done
  printf '%s' "$object"
}
