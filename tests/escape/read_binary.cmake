# Helpers of the tests that read the built program.
# read_binary(<out> <tool> <argument>...): what a binary-reading tool (objdump, readelf) prints,
# stopping the test if the tool fails.
function(read_binary out tool)
  execute_process(COMMAND "${tool}" ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${tool} ${ARGN} failed")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Each property checked adds to `failures` when it does not hold, so that one run names them all.
set(failures "")
# expect(<variable> <what> [<why not>...]): the property holds when the variable is true; the
# last words, if any, are said only when it does not.
macro(expect condition what)
  if(${condition})
    message(STATUS "ok: ${what}")
  else()
    string(APPEND failures "\n  ${what}${ARGN}")
  endif()
endmacro()

# objects_lacking(<out> <nm> <symbol> <object>...): the names of the objects that do not call
# <symbol>, that is, do not list it among their undefined symbols.
function(objects_lacking out nm symbol)
  set(lacking "")
  foreach(object IN LISTS ARGN)
    read_binary(symbols "${nm}" "${object}")
    if(NOT symbols MATCHES "(^|\n) *U ${symbol}\n")
      get_filename_component(name "${object}" NAME)
      list(APPEND lacking "${name}")
    endif()
  endforeach()
  set(${out} "${lacking}" PARENT_SCOPE)
endfunction()

# expect_of_each_object(<what> <object name>...): each of the program's objects (OBJECTS) has the
# property but those named; one left out of the flags would still link, so each is read.
macro(expect_of_each_object what)
  list(LENGTH OBJECTS count)
  set(each FALSE)
  if(count GREATER 0 AND "${ARGN}" STREQUAL "")
    set(each TRUE)
  endif()
  string(REPLACE ";" ", " lacking "${ARGN}")
  expect(each "${what}, in each of the program's ${count} objects" "; not in: ${lacking}")
endmacro()

# expect_fortified(<nm> <probe>): the probe, a copy into a buffer of known size built with the
# program's flags, calls the checked copy that _FORTIFY_SOURCE makes of it.
macro(expect_fortified nm probe)
  objects_lacking(unchecked "${nm}" __memcpy_chk "${probe}")
  set(fortified FALSE)
  if(NOT unchecked)
    set(fortified TRUE)
  endif()
  expect(fortified "_FORTIFY_SOURCE: a copy into a buffer of known size is checked (__memcpy_chk)")
endmacro()

# expect_all(): stops the test, naming every property that does not hold.
macro(expect_all)
  if(failures)
    message(FATAL_ERROR "${PROGRAM} lacks:${failures}")
  endif()
endmacro()
