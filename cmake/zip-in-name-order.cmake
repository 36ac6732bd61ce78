# CPack's last step for the zip (CPACK_POST_BUILD_SCRIPTS): writes it again with its entries in
# name order, with nothing of who built it. CPack adds them in whatever order the file system
# lists its staging folder, which differs from one machine to another; the entries are dated
# SOURCE_DATE_EPOCH.
file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE "${CPACK_TOPLEVEL_DIRECTORY}"
     "${CPACK_TEMPORARY_DIRECTORY}/*")
list(SORT entries)
list(LENGTH CPACK_PACKAGE_FILES count)
if(NOT count EQUAL 1 OR NOT CPACK_PACKAGE_FILES MATCHES "\\.zip$" OR NOT entries)
  message(FATAL_ERROR "expected one zip of a staged folder, not '${CPACK_PACKAGE_FILES}' of "
                      "'${entries}'")
endif()
# Written by the project's own writer, not `cmake -E tar`, whose zips carry the staging files'
# owner and group (an extra field per entry): a build by another user gave other bytes.
if(NOT CPACK_ESCAPE_PYTHON)
  message(FATAL_ERROR "CPACK_ESCAPE_PYTHON: no Python to write the zip with")
endif()
execute_process(COMMAND "${CPACK_ESCAPE_PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/write-zip.py"
                        "${CPACK_PACKAGE_FILES}" "${CPACK_TOPLEVEL_DIRECTORY}" ${entries}
                COMMAND_ERROR_IS_FATAL ANY)
