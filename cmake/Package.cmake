# What a user downloads: the program, the README and the licence. On Windows they lie side by
# side at the top of the zip that `cmake --workflow --preset windows-package` makes; elsewhere
# they install as a program and its documentation. The zip's entries are dated by
# SOURCE_DATE_EPOCH, in UTC (the package preset sets both), and come in name order, with no
# owner, group or build time, so two builds of one commit, by any two users, give the same bytes.
if(WIN32)
  set(program_folder .)
  set(document_folder .)
else()
  include(GNUInstallDirs)
  set(program_folder "${CMAKE_INSTALL_BINDIR}")
  set(document_folder "${CMAKE_INSTALL_DOCDIR}")
endif()
install(TARGETS receiver_escape RUNTIME DESTINATION "${program_folder}")
install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE"
        DESTINATION "${document_folder}")

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_VENDOR "The receiver_escape authors")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
if(WIN32)
  set(CPACK_PACKAGE_FILE_NAME "receiver_escape-${PROJECT_VERSION}-windows-x86_64")
endif()
# The zip's writer (zip-in-name-order.cmake says why); it is needed only where a zip is made.
find_package(Python3 COMPONENTS Interpreter)
set(CPACK_ESCAPE_PYTHON "${Python3_EXECUTABLE}")
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/zip-in-name-order.cmake")
include(CPack)
