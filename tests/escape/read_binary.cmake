# read_binary(<out> <tool> <argument>...): what a binary-reading tool (objdump, readelf) prints,
# stopping the test if the tool fails.
function(read_binary out tool)
  execute_process(COMMAND "${tool}" ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${tool} ${ARGN} failed")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
