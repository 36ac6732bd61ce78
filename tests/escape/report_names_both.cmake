# The build's report on the program, as this build left it: each of the program's objects has its
# frame sizes, written by the very compile that made the object, and together they name both
# functions; the inlining reports speak of main's call of createManager.
#   cmake -DREPORT_DIR=<dir> -DCOMPILER=<GNU|Clang> -DOBJECTS=<object>... -P report_names_both.cmake
# A report is <dir>/<source>.<kind>, where the object is <source>.o (.obj on Windows).

# A compile writes its report and its object within moments of each other; a report left by an
# earlier build, whose compile no longer writes one, is older than its object by a whole build.
set(same_compile 10)  # seconds

# fresh_report(<out> <object> <kind>): the text of the object's report of that kind, stopping the
# test if there is none or if it is not the object's own.
function(fresh_report out object kind)
  get_filename_component(source "${object}" NAME_WLE)
  set(report "${REPORT_DIR}/${source}.${kind}")
  if(NOT EXISTS "${report}")
    message(FATAL_ERROR "the build made ${object} but no ${report}")
  endif()
  file(TIMESTAMP "${object}" made "%s.%f" UTC)
  file(TIMESTAMP "${report}" written "%s.%f" UTC)
  string(REPLACE "." "" made_us "${made}")
  string(REPLACE "." "" written_us "${written}")
  math(EXPR apart "(${made_us} - ${written_us}) / 1000000")  # whole seconds
  if(apart LESS 0)
    math(EXPR apart "-${apart}")
  endif()
  if(apart GREATER same_compile)
    message(FATAL_ERROR "${report} and ${object} were written ${apart} s apart: the report is "
                        "not from the compile that made the object")
  endif()
  file(READ "${report}" text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

if(NOT OBJECTS)
  message(FATAL_ERROR "no objects given")
endif()
if(COMPILER STREQUAL "GNU")
  set(inlining_kind inline.txt)
else()
  set(inlining_kind opt.yaml)
endif()
set(frames "")
set(decisions "")
foreach(object IN LISTS OBJECTS)
  fresh_report(more "${object}" su)
  string(APPEND frames "${more}")
  fresh_report(more "${object}" ${inlining_kind})
  string(APPEND decisions "${more}")
endforeach()
list(LENGTH OBJECTS count)
foreach(name IN ITEMS createManager GetPerson)
  if(NOT frames MATCHES "${name}")
    message(FATAL_ERROR "the frame sizes of the program's ${count} objects do not name ${name}")
  endif()
endforeach()
if(NOT decisions MATCHES "createManager")
  message(FATAL_ERROR "the inlining reports say nothing of the call of createManager")
endif()
message(STATUS "the build report of ${count} objects names createManager and GetPerson")
