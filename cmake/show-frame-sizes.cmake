# Prints, from the compiler's stack-usage files, the frame of each of the program's own three
# functions (main, createManager and Manager::GetPerson), with paths relative to the project.
#   cmake -DREPORT_DIR=<dir> -DSOURCE_DIR=<project> -P show-frame-sizes.cmake
# Each line of a .su file reads <file>:<line>:<column>:<function> TAB <bytes> TAB <kind>.
file(GLOB usage_files "${REPORT_DIR}/*.su")
set(text "")
foreach(usage_file IN LISTS usage_files)
  file(READ "${usage_file}" more)
  string(APPEND text "${more}")
endforeach()
set(shown 0)
# GCC names a function by its signature, Clang by its mangled name.
foreach(own IN ITEMS "(int main\\(\\)|main)" "(createManager\\(\\)|_Z13createManagerv)"
                     "(Manager::GetPerson\\(\\) const|_ZNK7Manager9GetPersonEv)")
  # Match whole lines: the files' other lines hold brackets and semicolons that a CMake list
  # would not split cleanly.
  string(REGEX MATCHALL "[^\n]*[: ]${own}\t[^\n]*" frames "${text}")
  foreach(frame IN LISTS frames)
    string(REPLACE "${SOURCE_DIR}/" "" frame "${frame}")
    string(REPLACE "\t" "  " frame "${frame}")
    message("${frame}")
    math(EXPR shown "${shown} + 1")
  endforeach()
endforeach()
if(NOT shown EQUAL 3)
  message(FATAL_ERROR "expected the frames of 3 functions in ${REPORT_DIR}/*.su, found ${shown}")
endif()
