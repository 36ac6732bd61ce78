# escape_report_program(<target> SOURCE_DIRS <dir>... [OUTPUT_DIR <dir>] [STOP_AT <function>...]
#                       [STEP_LIMIT <steps>] [TIME_LIMIT <seconds>] [STDIN <file>]
#                       [SHIPPED] [ON_REQUEST])
#
# The one call that puts a program into the report, from any folder of this project. <target>
# is an executable and needs nothing else, no library of ours to link: the call compiles its
# objects, and those of every library of this project it links, for the report itself:
#   -g -grecord-command-line          the debug information, which names each slot's variable and
#                                     keeps the options the object was compiled with, read back
#                                     into the model
#   -fsave-optimization-record        Clang's optimization record beside each object, with each
#   -Rpass-analysis=stack-frame-layout  frame laid out slot by slot, and each call's inlining
#   -fstack-usage                     each function's frame size
#   -fno-inline                       on the program's own sources (those in SOURCE_DIRS), so
#                                     that each of its functions stays a call of its own; not in
#                                     the report's inlining-on copy, and not on a library's code
#                                     elsewhere, which is optimised as a library is
# After it is built, the report reads it into one model, <output dir>/model.json (by default
# <build>/report/<target>/): its functions, frames and calls from the optimization record and
# the debug information, GCC's frame sizes from the GCC copy of the build, and its run, line by
# line, with every block the allocator made, from gdb. From the model come its table
# (table.txt), its key moments (moments/moments.txt and one SVG each) and the page that steps
# through the run (page.html). The target <target>_report builds them all. Whenever a source of
# the program is compiled again, all of them (and the cache of what each object gave) are
# deleted first, so a compilation that fails leaves no earlier picture of the program.
#
# SOURCE_DIRS are the folders of the program's own code (relative to the calling folder, or
# absolute, inside the project or not): every other frame is the library's. STOP_AT names
# functions outside them where the run also stops (the moment a program prints). The run stops
# after STEP_LIMIT steps (2,000 unless given) or TIME_LIMIT seconds (60 unless given), saying
# so, with every step before kept; it reads STDIN as its standard input, an empty one unless
# given. With SHIPPED, the build says what changed
# against report/shipped/<target>.json and `refresh` keeps this build's model there.
# ON_REQUEST programs are built by `report-all` only, their output kept in the build's log
# (<build>/report/build.log); the others by the default `report` target too, their table and
# moments printed. A program that fails, in this build or in one of its copies, fails its own
# report only.
#
# A folder of its own joins the build with add_subdirectory(<folder>) in the top-level
# CMakeLists.txt, after add_subdirectory(report) (in its if(ESCAPE_REPORT) block); there:
#
#   add_executable(my_program main.cpp)
#   escape_report_program(my_program SOURCE_DIRS .)
#
# and `cmake --build --preset report --target my_program_report` writes its report in
# build/report/report/my_program/.
#
# In the report's GCC copy the same call only compiles the program, with GCC's frame sizes;
# in its inlining-on copy it writes the model with inlining on, which the table of what
# inlining changes compares against; beside it, <output dir>/inlining_side_by_side.html shows
# the two runs side by side, step by step (`page --beside`), both made by
# <target>_inlining_changes, which `report-all` builds.
include_guard(GLOBAL)

include(LinkedTargets)
include(ReportPython)

# Where the output that would bury the lesson goes: the steps of the ON_REQUEST programs and of
# the build's copies (cmake/logged-step.sh, the command that runs one). Each build starts it
# afresh. In the cache, so that every folder sees them: this file is read once for the build.
set(ESCAPE_REPORT_LOG "${ESCAPE_REPORT_DIR}/build.log" CACHE INTERNAL "The report build's log")
set(ESCAPE_REPORT_LOGGED "${PROJECT_SOURCE_DIR}/cmake/logged-step.sh" "${ESCAPE_REPORT_LOG}"
    CACHE INTERNAL "The command that runs one step of the report with its output in the log")
if(NOT TARGET report_log_start AND NOT ESCAPE_REPORT_COPY STREQUAL "gcc")
  add_custom_target(report_log_start COMMAND "${CMAKE_COMMAND}" -E rm -f "${ESCAPE_REPORT_LOG}"
                    VERBATIM)
endif()
# The copies of the build are built by one step at a time each: two builds in one folder at
# once would race.
set_property(GLOBAL APPEND PROPERTY JOB_POOLS report_gcc_copy=1 report_inlining_copy=1)

# The targets whose objects make up <target>: it and every library of this project it links.
function(escape_report_targets target result)
  escape_linked_targets(linked ${target})
  set(${result} "${linked}" PARENT_SCOPE)
endfunction()

# Each of the target's sources that lies in one of the folders: built with inlining off, once.
function(escape_report_no_inline target folders)
  if(ESCAPE_INLINING)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
    get_source_file_property(done "${source}" DIRECTORY "${source_dir}" ESCAPE_REPORT_NO_INLINE)
    if(done)
      continue()
    endif()
    foreach(folder IN LISTS folders)
      string(FIND "${path}" "${folder}/" at)
      if(at EQUAL 0)
        set_property(SOURCE "${source}" DIRECTORY "${source_dir}" APPEND PROPERTY
                     COMPILE_OPTIONS -fno-inline)
        set_property(SOURCE "${source}" DIRECTORY "${source_dir}" PROPERTY
                     ESCAPE_REPORT_NO_INLINE ON)
        break()
      endif()
    endforeach()
  endforeach()
endfunction()

function(escape_report_program target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "SHIPPED;ON_REQUEST"
                        "OUTPUT_DIR;STEP_LIMIT;TIME_LIMIT;STDIN" "SOURCE_DIRS;STOP_AT")
  if(NOT ARG_SOURCE_DIRS)
    message(FATAL_ERROR "escape_report_program(${target}): name the folders of its sources "
                        "(SOURCE_DIRS)")
  endif()
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "EXECUTABLE")
    message(FATAL_ERROR "escape_report_program(${target}): the report runs a program; "
                        "${target} is a ${type}")
  endif()
  set(source_dirs "")
  foreach(dir IN LISTS ARG_SOURCE_DIRS)
    get_filename_component(dir "${dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND source_dirs "${dir}")
  endforeach()
  escape_report_targets(${target} targets)
  foreach(compiled IN LISTS targets)
    escape_build_report(${compiled})
    escape_report_no_inline(${compiled} "${source_dirs}")
  endforeach()
  if(ESCAPE_REPORT_COPY STREQUAL "gcc")
    return()  # the main build builds <target> here, for its frame sizes
  endif()

  if(NOT ARG_OUTPUT_DIR)
    set(ARG_OUTPUT_DIR "${ESCAPE_REPORT_DIR}/${target}")
  endif()
  file(MAKE_DIRECTORY "${ARG_OUTPUT_DIR}")
  set(model "${ARG_OUTPUT_DIR}/model.json")
  set(views "${ARG_OUTPUT_DIR}/table.txt" "${ARG_OUTPUT_DIR}/moments/moments.txt"
            "${ARG_OUTPUT_DIR}/page.html")
  # Every output, and the cache of what each object gave: what a compilation of one of the
  # program's sources deletes first (the launcher, set once every program is known).
  set(outputs "${model}" "${ARG_OUTPUT_DIR}/table.txt" "${ARG_OUTPUT_DIR}/moments"
              "${ARG_OUTPUT_DIR}/page.html" "${ARG_OUTPUT_DIR}/cache")
  set(side_by_side "${ARG_OUTPUT_DIR}/inlining_side_by_side.html")
  if(ESCAPE_REPORT_INLINING_DIR)
    list(APPEND outputs "${side_by_side}")
  endif()
  foreach(compiled IN LISTS targets)
    set_property(TARGET ${compiled} APPEND PROPERTY ESCAPE_REPORT_OUTPUTS ${outputs})
    if(NOT ARG_ON_REQUEST)
      set_property(TARGET ${compiled} PROPERTY ESCAPE_REPORT_SHOWN ON)
    endif()
  endforeach()

  # An ON_REQUEST program's steps write to the build's log; the others' to the terminal.
  set(terminal USES_TERMINAL)
  foreach(step IN ITEMS model changes table moments page inlining_changes side_by_side)
    set(logged_${step} "")
    if(ARG_ON_REQUEST)
      string(REPLACE "_" " " what "${step}")
      set(logged_${step} ${ESCAPE_REPORT_LOGGED} "${target}: ${what}" --)
      set(terminal "")
    endif()
  endforeach()
  set(objects "")
  foreach(compiled IN LISTS targets)
    list(APPEND objects "$<TARGET_OBJECTS:${compiled}>")
  endforeach()
  # GCC's frame sizes of this program alone, from the GCC copy of the build, which lays out its
  # objects as this one does, each with its .su beside: built after this build has compiled the
  # same sources, so that a source that does not compile fails here first.
  set(gcc "")
  set(gcc_frames "")
  if(ESCAPE_REPORT_GCC_DIR)
    set(gcc --gcc-copy "${ESCAPE_REPORT_GCC_DIR}" --build-dir "${PROJECT_BINARY_DIR}")
    set(gcc_frames ${target}_gcc_frames)
    add_custom_target(${target}_gcc_frames
      COMMAND ${ESCAPE_REPORT_LOGGED} "GCC's copy of ${target}" --
              "${CMAKE_COMMAND}" --build "${ESCAPE_REPORT_GCC_DIR}" --target ${target}
      JOB_POOL report_gcc_copy VERBATIM)
    add_dependencies(${target}_gcc_frames report_gcc ${target} report_log_start)
  endif()
  # The program's own sources compiled again for 64-bit Windows, for each frame as it lays out
  # there, from the options this build gave them.
  set(windows "")
  if(CMAKE_EXPORT_COMPILE_COMMANDS)
    set(windows --compile-commands "${PROJECT_BINARY_DIR}/compile_commands.json")
  endif()
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  string(REGEX MATCH "-O[0-9s]" level "${CMAKE_CXX_FLAGS_${config}}")
  if(ESCAPE_INLINING)
    set(inlining on)
    set(options "${level}")
  else()
    set(inlining off)
    set(options "${level} -fno-inline")
  endif()
  set(stops "")
  if(ARG_STOP_AT)
    set(stops --stop-at ${ARG_STOP_AT})
  endif()
  foreach(limit IN ITEMS STEP_LIMIT TIME_LIMIT STDIN)
    if(DEFINED ARG_${limit})
      string(TOLOWER "${limit}" option)
      string(REPLACE "_" "-" option "${option}")
      if(limit STREQUAL "STDIN")
        get_filename_component(ARG_STDIN "${ARG_STDIN}" ABSOLUTE BASE_DIR
                               "${CMAKE_CURRENT_SOURCE_DIR}")
      endif()
      list(APPEND stops "--${option}=${ARG_${limit}}")
    endif()
  endforeach()
  # What the model is made by (the readers, the recorder, the join, the schema) and what the
  # views are: an edit of a view remakes the views and never runs the program again.
  file(GLOB model_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/report/memory/*.py")
  file(GLOB_RECURSE made_by CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/report/memory/read/*.py"
                                              "${PROJECT_SOURCE_DIR}/report/memory/record/*.py"
                                              "${PROJECT_SOURCE_DIR}/report/memory/schema/*")
  file(GLOB_RECURSE view_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/report/memory/views/*")
  list(APPEND model_sources ${made_by})
  # Whatever an earlier build wrote goes first: a failed step leaves nothing that looks current.
  add_custom_command(
    OUTPUT "${model}"
    COMMAND "${CMAKE_COMMAND}" -E rm -rf ${outputs}
    COMMAND ${logged_model} ${ESCAPE_REPORT_TOOL} model --name ${target}
            --program "$<TARGET_FILE:${target}>"
            --project-dir "${PROJECT_SOURCE_DIR}" --source-dir ${source_dirs}
            --objects ${objects} ${gcc} ${windows}
            --compiler "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}"
            --inlining ${inlining} "--options=${options}" --gdb "${ESCAPE_GDB}" ${stops}
            --allocation-log "$<TARGET_FILE:report_allocation_log>" --out "${model}"
    DEPENDS ${target} ${targets} ${model_sources} ${gcc_frames} report_allocation_log
    COMMENT "Reading ${target} into its model"
    VERBATIM COMMAND_EXPAND_LISTS)

  # What changed against the shipped model comes first, before the table and the moments.
  set(changes "")
  if(ARG_SHIPPED AND NOT ESCAPE_INLINING)
    set(shipped "${PROJECT_SOURCE_DIR}/report/shipped/${target}.json")
    add_custom_target(${target}_changes
      COMMAND ${logged_changes} ${ESCAPE_REPORT_TOOL} compare --before "${shipped}" --after "${model}"
              --title "${target}, changed against the shipped model (report/shipped/${target}.json)"
      DEPENDS "${model}" ${terminal} VERBATIM)
    set(changes ${target}_changes)
  endif()

  # The views, each written from the model alone; the build prints the table and the moments.
  add_custom_command(
    OUTPUT ${views}
    COMMAND ${logged_table} ${ESCAPE_REPORT_TOOL} table --model "${model}"
            --out "${ARG_OUTPUT_DIR}/table.txt"
    COMMAND ${logged_moments} ${ESCAPE_REPORT_TOOL} moments --model "${model}"
            --out "${ARG_OUTPUT_DIR}/moments" --dot "${ESCAPE_DOT}"
    COMMAND ${logged_page} ${ESCAPE_REPORT_TOOL} page --model "${model}"
            --project-dir "${PROJECT_SOURCE_DIR}" --out "${ARG_OUTPUT_DIR}/page.html"
    DEPENDS "${model}" ${view_sources} ${changes}
    COMMENT "Where each value of ${target} lives (${inlining}: inlining ${inlining})"
    ${terminal} VERBATIM)
  add_custom_target(${target}_report DEPENDS ${views})
  add_dependencies(${target}_report report_log_start)

  # Then, when the inlining-on copy is built, what turning inlining on changes: that copy
  # builds this program's report alone, so that another program failing there fails only its
  # own comparison.
  if(ESCAPE_REPORT_INLINING_DIR)
    file(RELATIVE_PATH below "${PROJECT_BINARY_DIR}" "${ARG_OUTPUT_DIR}")
    set(inlining_model "${ESCAPE_REPORT_INLINING_DIR}/${below}/model.json")
    # The copy's model is its byproduct, so that what is made from it is made again only when
    # the copy wrote it anew.
    add_custom_target(${target}_inlining
      COMMAND ${ESCAPE_REPORT_LOGGED} "the inlining-on copy of ${target}" --
              "${CMAKE_COMMAND}" --build "${ESCAPE_REPORT_INLINING_DIR}" --target ${target}_report
      BYPRODUCTS "${inlining_model}"
      JOB_POOL report_inlining_copy VERBATIM)
    add_dependencies(${target}_inlining report_inlining report_log_start)
    # The two runs side by side, step by step, from the two models and the views alone.
    add_custom_command(
      OUTPUT "${side_by_side}"
      COMMAND ${logged_side_by_side} ${ESCAPE_REPORT_TOOL} page --model "${inlining_model}"
              --beside "${model}" --project-dir "${PROJECT_SOURCE_DIR}"
              --title "${target}, inlining off -> on" --out "${side_by_side}"
      DEPENDS "${model}" "${inlining_model}" ${view_sources}
      COMMENT "${target}, inlining off and on side by side"
      VERBATIM)
    add_custom_target(${target}_inlining_changes
      COMMAND ${logged_inlining_changes} ${ESCAPE_REPORT_TOOL} compare --before "${model}"
              --after "${inlining_model}" --title "${target}, inlining off -> on"
      COMMAND ${logged_inlining_changes} "${CMAKE_COMMAND}" -E echo
              "the two runs side by side, step by step: ${side_by_side}"
      DEPENDS "${model}" "${side_by_side}" ${terminal} VERBATIM)
    add_dependencies(${target}_inlining_changes ${target}_inlining ${target}_report)
    add_dependencies(report-all ${target}_inlining_changes)
  endif()
  add_dependencies(report-all ${target}_report)
  if(NOT ARG_ON_REQUEST)
    add_dependencies(report ${target}_report)
  endif()
endfunction()

# Once every program is known: each object compiled for the report deletes, before its
# compilation, the outputs of every program it is part of; an object that belongs to
# ON_REQUEST programs only keeps what its compilation says in the build's log.
function(escape_report_launchers)
  get_property(compiled GLOBAL PROPERTY ESCAPE_REPORT_COMPILED)
  foreach(target IN LISTS compiled)
    get_target_property(outputs ${target} ESCAPE_REPORT_OUTPUTS)
    if(NOT outputs)
      continue()
    endif()
    list(REMOVE_DUPLICATES outputs)
    set(launcher "${PROJECT_SOURCE_DIR}/cmake/keep-remarks.sh")
    get_target_property(shown ${target} ESCAPE_REPORT_SHOWN)
    if(NOT shown)
      list(APPEND launcher --log "${ESCAPE_REPORT_LOG}")
      add_dependencies(${target} report_log_start)
    endif()
    foreach(output IN LISTS outputs)
      list(APPEND launcher --forget "${output}")
    endforeach()
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER ${launcher} --)
  endforeach()
endfunction()
if(NOT ESCAPE_REPORT_COPY STREQUAL "gcc")
  cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL escape_report_launchers)
endif()
