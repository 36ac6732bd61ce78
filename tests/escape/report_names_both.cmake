# The build's report on the program, as this build left it: each of the program's objects has its
# frame sizes and its inlining report, and together they name both functions; the inlining
# reports speak of main's call of createManager.
#   cmake -DREPORT_DIR=<dir> -DBUILD_DIR=<build> -DCOMPILER=<GNU|Clang> -DOBJECTS=<object>...
#         -P report_names_both.cmake
# Each compilation deletes its object's report files before it runs (fresh-reports.sh), so a
# file found is that compilation's: one that it no longer writes is missing, not stale.
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/object-report.cmake")

# report_text(<out> <object> <kind>): the text of the object's report of that kind, stopping the
# test if the compilation that made the object wrote none.
function(report_text out object kind)
  escape_object_report(report "${REPORT_DIR}" "${BUILD_DIR}" "${object}" ${kind})
  if(NOT EXISTS "${report}")
    message(FATAL_ERROR "the build made ${object} but its compilation wrote no ${report}")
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
  report_text(more "${object}" su)
  string(APPEND frames "${more}")
  report_text(more "${object}" ${inlining_kind})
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
