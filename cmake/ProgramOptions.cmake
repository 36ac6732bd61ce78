# Compiler settings shared by every target of the project, as interface libraries to link.
#
#   escape::warnings  the warning set (errors too, with ESCAPE_WARNINGS_AS_ERRORS)
#   escape::program   what the program's own code is built with: no function expanded inline
#   escape::executable  how every executable is linked: on Windows, needing no DLL but the system's
#   escape_build_report(<target>)  keeps the compiler's report on frames and inlining

add_library(escape_warnings INTERFACE)
add_library(escape::warnings ALIAS escape_warnings)
if(MSVC)
  target_compile_options(escape_warnings INTERFACE /W4 /utf-8
                         $<$<BOOL:${ESCAPE_WARNINGS_AS_ERRORS}>:/WX>)
else()
  target_compile_options(escape_warnings INTERFACE -Wall -Wextra -Wpedantic
                         $<$<BOOL:${ESCAPE_WARNINGS_AS_ERRORS}>:-Werror>)
endif()

# Every function of the program stays a call of its own, so that a reference that leaves a
# function really crosses a call boundary.
add_library(escape_program INTERFACE)
add_library(escape::program ALIAS escape_program)
target_link_libraries(escape_program INTERFACE escape::warnings)
if(MSVC)
  target_compile_options(escape_program INTERFACE /Ob0)
else()
  target_compile_options(escape_program INTERFACE -fno-inline)
endif()

add_library(escape_executable INTERFACE)
add_library(escape::executable ALIAS escape_executable)
if(WIN32 AND NOT MSVC)
  # The C++ runtime, libgcc and winpthread go into the executable, not beside it as DLLs.
  target_link_options(escape_executable INTERFACE -static)
endif()

# The build's report, one file per source and kind in <build>/report:
#   <source>.su           each function's frame size (bytes) and whether it is static or dynamic
#   <source>.inline.txt   GCC: each call it did not expand inline, and why
#   <source>.opt.yaml     Clang: its optimisation remarks, inlining among them
set(ESCAPE_REPORT_DIR "${PROJECT_BINARY_DIR}/report")
file(MAKE_DIRECTORY "${ESCAPE_REPORT_DIR}")

function(escape_build_report target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    get_filename_component(name "${source}" NAME)
    set(report "${ESCAPE_REPORT_DIR}/${name}")
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      set(options -fstack-usage "-dumpdir;${ESCAPE_REPORT_DIR}/"
                  "-fopt-info-inline-missed=${report}.inline.txt")
    elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      set(options -fstack-usage "SHELL:-Xclang -stack-usage-file -Xclang ${report}.su"
                  -fsave-optimization-record "-foptimization-record-file=${report}.opt.yaml")
    else()
      set(options "")
    endif()
    set_property(SOURCE "${source}" DIRECTORY "${source_dir}" APPEND PROPERTY COMPILE_OPTIONS
                 ${options})
  endforeach()
endfunction()
