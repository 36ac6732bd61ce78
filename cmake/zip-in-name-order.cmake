# CPack's last step for the zip (CPACK_POST_BUILD_SCRIPTS): writes it again with its entries in
# name order. CPack adds them in whatever order the file system lists its staging folder, which
# differs from one machine to another; the entries keep their SOURCE_DATE_EPOCH dates.
file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE "${CPACK_TOPLEVEL_DIRECTORY}"
     "${CPACK_TEMPORARY_DIRECTORY}/*")
list(SORT entries)
list(LENGTH CPACK_PACKAGE_FILES count)
if(NOT count EQUAL 1 OR NOT CPACK_PACKAGE_FILES MATCHES "\\.zip$" OR NOT entries)
  message(FATAL_ERROR "expected one zip of a staged folder, not '${CPACK_PACKAGE_FILES}' of "
                      "'${entries}'")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${CPACK_PACKAGE_FILES}" --format=zip --
                        ${entries}
                WORKING_DIRECTORY "${CPACK_TOPLEVEL_DIRECTORY}" COMMAND_ERROR_IS_FATAL ANY)
