# Prints, from the compiler's stack-usage files of the program's own objects, the frame of each
# function defined in the program's own sources, with paths relative to the project and names
# demangled.
#   cmake -DREPORT_DIR=<dir> -DBUILD_DIR=<build> -DOBJECTS=<object>|... -DSOURCE_DIR=<project>
#         -DPROGRAM_DIR=<folder in the project> [-DDEMANGLER=<c++filt>] -P show-frame-sizes.cmake
# Each object's own file is read, the one its compilation wrote (fresh-reports.sh), not whatever
# the report folder holds: a file of a source since deleted is not the program's. Each line of a
# .su file reads <file>:<line>:<column>:<function> TAB <bytes> TAB <kind>; GCC writes the
# function's name demangled, Clang as linked, for the demangler.
include("${CMAKE_CURRENT_LIST_DIR}/object-report.cmake")

string(REPLACE "|" ";" OBJECTS "${OBJECTS}")
if(NOT OBJECTS)
  message(FATAL_ERROR "no objects given")
endif()
set(text "")
foreach(object IN LISTS OBJECTS)
  escape_object_report(usage_file "${REPORT_DIR}" "${BUILD_DIR}" "${object}" su)
  if(NOT EXISTS "${usage_file}")
    message(FATAL_ERROR "the build made ${object} but its compilation wrote no ${usage_file}")
  endif()
  if(DEMANGLER)
    execute_process(COMMAND "${DEMANGLER}" INPUT_FILE "${usage_file}" OUTPUT_VARIABLE more
                    COMMAND_ERROR_IS_FATAL ANY)
  else()
    file(READ "${usage_file}" more)
  endif()
  string(APPEND text "${more}")
endforeach()
string(REPLACE "${SOURCE_DIR}/" "" text "${text}")
# Match whole lines: the files' other lines hold brackets and semicolons that a CMake list would
# not split cleanly.
string(REGEX MATCHALL "(^|\n)${PROGRAM_DIR}/[^\n]*" frames "${text}")
if(NOT frames)
  message(FATAL_ERROR "no frame of a function defined in ${PROGRAM_DIR}/ in the .su files of "
                      "${OBJECTS}")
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
