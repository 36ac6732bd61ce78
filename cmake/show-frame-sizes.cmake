# Prints, from the compiler's stack-usage files, the frame of each function defined in the
# program's own sources, with paths relative to the project.
#   cmake -DREPORT_DIR=<dir> -DSOURCE_DIR=<project> -DPROGRAM_DIR=<folder in the project>
#         -P show-frame-sizes.cmake
# Each line of a .su file reads <file>:<line>:<column>:<function> TAB <bytes> TAB <kind>.
file(GLOB usage_files "${REPORT_DIR}/*.su")
set(text "")
foreach(usage_file IN LISTS usage_files)
  file(READ "${usage_file}" more)
  string(APPEND text "${more}")
endforeach()
string(REPLACE "${SOURCE_DIR}/" "" text "${text}")
# Match whole lines: the files' other lines hold brackets and semicolons that a CMake list would
# not split cleanly.
string(REGEX MATCHALL "(^|\n)${PROGRAM_DIR}/[^\n]*" frames "${text}")
if(NOT frames)
  message(FATAL_ERROR "no frame of a function defined in ${PROGRAM_DIR}/ in ${REPORT_DIR}/*.su")
endif()
# In source order, each once: an inline function of a header is compiled in every file that uses
# it, and GCC gives the members it writes itself the line of their class.
list(TRANSFORM frames STRIP)
list(REMOVE_DUPLICATES frames)
list(SORT frames COMPARE NATURAL)
foreach(frame IN LISTS frames)
  string(REPLACE "\t" "  " frame "${frame}")
  message("${frame}")
endforeach()
