# Compiler settings shared by every target of the project, as interface libraries to link.
#
#   escape::warnings  the warning set (errors too, with ESCAPE_WARNINGS_AS_ERRORS)
#   escape::hardened  what all of the program's code, the platform layer's too, is compiled with:
#                     hardening, and no paths of this machine in what is compiled
#   escape::program   what the program's own code is built with: hardened, no function expanded
#                     inline
#   escape::executable  how every executable is linked: on Windows, needing no DLL but the system's
#   escape::release   how the program itself is linked: static (unless ESCAPE_STATIC is off) and
#                     hardened
#   escape_build_report(<target>)  keeps the compiler's report on frames and inlining; with
#                     ESCAPE_REPORT, Clang's remarks on each frame's slots too

add_library(escape_warnings INTERFACE)
add_library(escape::warnings ALIAS escape_warnings)
if(MSVC)
  target_compile_options(escape_warnings INTERFACE /W4 /utf-8
                         $<$<BOOL:${ESCAPE_WARNINGS_AS_ERRORS}>:/WX>)
else()
  target_compile_options(escape_warnings INTERFACE -Wall -Wextra -Wpedantic
                         $<$<BOOL:${ESCAPE_WARNINGS_AS_ERRORS}>:-Werror>)
endif()

# Sanitizers, when asked for, go into every target of ours alike (they are linked with this).
if(ESCAPE_SANITIZERS)
  if(MSVC)
    message(FATAL_ERROR "ESCAPE_SANITIZERS takes GCC's and Clang's sanitizers; MSVC has its own")
  endif()
  if(ESCAPE_STATIC AND NOT WIN32)
    message(FATAL_ERROR "sanitizers need the dynamic build: configure with -DESCAPE_STATIC=OFF")
  endif()
  target_compile_options(escape_warnings INTERFACE "-fsanitize=${ESCAPE_SANITIZERS}"
                         -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(escape_warnings INTERFACE "-fsanitize=${ESCAPE_SANITIZERS}")
endif()

# Hardening, as distributions build their programs; and paths of this machine kept out of what
# is compiled, so that two checkouts build the same bytes.
add_library(escape_hardened INTERFACE)
add_library(escape::hardened ALIAS escape_hardened)
target_link_libraries(escape_hardened INTERFACE escape::warnings)
if(MSVC)
  # Security checks (/GS) are on by default; control-flow guard checks indirect calls.
  target_compile_options(escape_hardened INTERFACE /guard:cf)
  target_link_options(escape_hardened INTERFACE /guard:cf)
else()
  target_compile_options(escape_hardened INTERFACE
    "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=" "-ffile-prefix-map=${PROJECT_BINARY_DIR}/=")
endif()
if(NOT MSVC AND NOT WIN32)
  target_compile_options(escape_hardened INTERFACE
    -fPIE -fstack-protector-strong -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2
    -ffunction-sections -fdata-sections
    $<$<STREQUAL:${CMAKE_SYSTEM_PROCESSOR},x86_64>:-fcf-protection=full>)
elseif(WIN32 AND NOT MSVC)
  # mingw-w64: the canaries and the checked copies (__memcpy_chk and the like) come from GCC's
  # libssp, which the driver links when it sees -fstack-protector-strong on the link line too;
  # -static puts it into the executable. Control-flow guard is not among what GCC can build.
  target_compile_options(escape_hardened INTERFACE
    -fstack-protector-strong -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
  target_link_options(escape_hardened INTERFACE -fstack-protector-strong)
endif()

# Every function of the program stays a call of its own, so that a reference that leaves a
# function really crosses a call boundary. The platform layer is not built so: it is the
# platform's, and it is optimised as a library is.
add_library(escape_program INTERFACE)
add_library(escape::program ALIAS escape_program)
target_link_libraries(escape_program INTERFACE escape::hardened)
if(ESCAPE_INLINING)
  # The one build that lets the compiler inline, to measure what that changes.
elseif(MSVC)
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

add_library(escape_release INTERFACE)
add_library(escape::release ALIAS escape_release)
if(WIN32 AND NOT MSVC)
  # Static already (escape::executable); no link time in the PE header, so that two builds of
  # one commit are the same bytes. Loaded at a random address, 64-bit wide, with its data never
  # executable: binutils 2.36 and newer do so unasked, older ones only when told.
  target_link_options(escape_release INTERFACE -Wl,--no-insert-timestamp
                      -Wl,--dynamicbase,--high-entropy-va,--nxcompat)
elseif(NOT MSVC)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" ESCAPE_HAVE_PACKED_RELOCATIONS)
  target_link_options(escape_release INTERFACE
    $<IF:$<BOOL:${ESCAPE_STATIC}>,-static-pie,-pie>
    -Wl,-z,relro,-z,now -Wl,-z,noexecstack -Wl,--gc-sections -Wl,--build-id=sha1
    $<$<BOOL:${ESCAPE_HAVE_PACKED_RELOCATIONS}>:-Wl,-z,pack-relative-relocs>)
endif()

# The build's report, one file per object and kind in <build>/report, named after the object's
# path in the build (<report>/<object less .o>.<kind>), each deleted before the compilation that
# writes it (fresh-reports.sh, the compiler launcher):
#   .su           each function's frame size (bytes) and whether it is static or dynamic
#   .inline.txt   GCC: each call it did not expand inline, and why
#   .opt.yaml     Clang: its optimisation remarks, inlining among them
# With ESCAPE_REPORT (Clang 16+), beside each object instead: <object>.remarks, the remarks as
# the compiler printed them (every slot of every frame, and every inlining decision), and the
# object's frame sizes, <object without .o>.su.
set(ESCAPE_REPORT_DIR "${PROJECT_BINARY_DIR}/report")
file(MAKE_DIRECTORY "${ESCAPE_REPORT_DIR}")

# The report, and any build with the report's toolchain file (report-clang.cmake). The report
# names this among all else it lacks (report/CMakeLists.txt), each missing package at once, as
# the pairs <Debian package> <what it is for> of the global property ESCAPE_REPORT_MISSING.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  set(needs_clang
      "Clang 16 or newer as the compiler, not ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
  if(ESCAPE_REPORT AND NOT ESCAPE_REPORT_COPY STREQUAL "gcc")
    set_property(GLOBAL APPEND PROPERTY ESCAPE_REPORT_MISSING clang-19 "${needs_clang}")
  elseif(ESCAPE_NEEDS_CLANG_16)
    message(FATAL_ERROR "This build needs ${needs_clang}. On Debian: apt-get install clang-19")
  endif()
endif()

function(escape_build_report target)
  # Once a target: the report's own registration asks again for every library a program links.
  get_target_property(done ${target} ESCAPE_BUILT_FOR_REPORT)
  if(done)
    return()
  endif()
  set_property(TARGET ${target} PROPERTY ESCAPE_BUILT_FOR_REPORT ON)
  if(NOT ESCAPE_REPORT)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      set(kinds su,inline.txt)
      set(options -fstack-usage -dumpdir @DIR@/ -dumpbase @NAME@
                  -fopt-info-inline-missed=@STEM@.inline.txt)
    elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      set(kinds su,opt.yaml)
      set(options -fstack-usage -Xclang -stack-usage-file -Xclang @STEM@.su
                  -fsave-optimization-record -foptimization-record-file=@STEM@.opt.yaml)
    else()
      return()  # MSVC writes no such report
    endif()
    find_program(ESCAPE_BASH bash REQUIRED)
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER "${ESCAPE_BASH}"
                 "${PROJECT_SOURCE_DIR}/cmake/fresh-reports.sh" "${ESCAPE_REPORT_DIR}"
                 "${PROJECT_BINARY_DIR}" ${kinds} ${options} --)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    if(ESCAPE_REPORT_COPY STREQUAL "gcc")
      # The report's GCC copy: each object's frame sizes beside it (<object less .o>.su).
      set(options -fstack-usage)
    else()
      # Beside each object: its frame sizes (<object less .o>.su) and Clang's optimization
      # record (<object less .o>.opt.yaml), whose remarks lay out each frame slot by slot only
      # when that analysis is asked for; the same remarks on standard error are kept by the
      # launcher in <object>.remarks, out of the build's way. The debug information names each
      # slot's variable, and keeps the options it was compiled with (-grecord-command-line),
      # which the report reads back from the objects; with assignment tracking on, Clang 19
      # keeps some variables in lists of places that change along the function, so the
      # report's compilations do without it.
      set(options -fstack-usage -fsave-optimization-record -fno-color-diagnostics -g
                  -grecord-command-line -Xclang -fexperimental-assignment-tracking=disabled
                  -Rpass-analysis=stack-frame-layout)
    endif()
    set_property(SOURCE "${source}" DIRECTORY "${source_dir}" APPEND PROPERTY COMPILE_OPTIONS
                 ${options})
  endforeach()
  if(NOT ESCAPE_REPORT_COPY STREQUAL "gcc")
    # The launcher as it is for an object of no program; escape_report_program's own launchers
    # (EscapeReport.cmake) also delete, before each compilation, the outputs of the programs
    # the object is part of.
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER
                 "${PROJECT_SOURCE_DIR}/cmake/keep-remarks.sh")
    set_property(GLOBAL APPEND PROPERTY ESCAPE_REPORT_COMPILED ${target})
  endif()
endfunction()
