# escape_report_program(<target> SOURCE_DIRS <dir>... [OUTPUT_DIR <dir>] [STOP_AT <function>...]
#                       [SHIPPED] [ON_REQUEST])
#
# The one call that puts a program into the report, from any folder. Its objects are compiled
# for the report (Clang's optimization record and frame sizes beside each object), and after it
# is built, the report reads it into one model, <output dir>/model.json (by default
# <build>/report/<target>/): its functions, frames and calls from the optimization record and the
# debug information, GCC's frame sizes from the GCC copy of the build, and its run, line by line,
# with every block the allocator made, from gdb. From the model come its table (table.txt), its
# key moments (moments.txt and one SVG each) and the page that steps through the run
# (page.html). SOURCE_DIRS are the folders of the program's own code: every other frame is the
# library's. STOP_AT names functions outside them where the run also stops (the moment a program
# prints). With SHIPPED, the build says what changed against report/shipped/<target>.json and
# `refresh` keeps this build's model there. ON_REQUEST programs are built by `report-all` only;
# the others by the default `report` target too.
#
# In the report's GCC copy the same call only compiles the program with GCC's frame sizes, and
# in its inlining-on copy it writes the model with inlining on, which the table of what inlining
# changes compares against.
include_guard(GLOBAL)

include(LinkedTargets)
include(ReportPython)

# The targets whose objects make up <target>: it and every library of this project it links.
function(escape_report_targets target result)
  escape_linked_targets(linked ${target})
  set(${result} "${linked}" PARENT_SCOPE)
endfunction()

function(escape_report_program target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "SHIPPED;ON_REQUEST" "OUTPUT_DIR" "SOURCE_DIRS;STOP_AT")
  if(NOT ARG_SOURCE_DIRS)
    message(FATAL_ERROR "escape_report_program(${target}): name the folders of its sources "
                        "(SOURCE_DIRS)")
  endif()
  escape_report_targets(${target} targets)
  foreach(compiled IN LISTS targets)
    escape_build_report(${compiled})
  endforeach()
  if(ESCAPE_REPORT_COPY STREQUAL "gcc")
    add_dependencies(report_gcc_frames ${target})
    return()
  endif()

  if(NOT ARG_OUTPUT_DIR)
    set(ARG_OUTPUT_DIR "${ESCAPE_REPORT_DIR}/${target}")
  endif()
  file(MAKE_DIRECTORY "${ARG_OUTPUT_DIR}")
  set(source_dirs "")
  foreach(dir IN LISTS ARG_SOURCE_DIRS)
    get_filename_component(dir "${dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND source_dirs "${dir}")
  endforeach()
  set(objects "")
  foreach(compiled IN LISTS targets)
    list(APPEND objects "$<TARGET_OBJECTS:${compiled}>")
  endforeach()
  # GCC's copy of the build lays out its objects as this one does, each with its .su beside.
  set(gcc "")
  set(gcc_build "")
  if(ESCAPE_REPORT_GCC_DIR)
    set(gcc --gcc-copy "${ESCAPE_REPORT_GCC_DIR}" --build-dir "${PROJECT_BINARY_DIR}")
    set(gcc_build report_gcc)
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
  set(model "${ARG_OUTPUT_DIR}/model.json")
  set(views "${ARG_OUTPUT_DIR}/table.txt" "${ARG_OUTPUT_DIR}/moments/moments.txt"
            "${ARG_OUTPUT_DIR}/page.html")
  set(stops "")
  if(ARG_STOP_AT)
    set(stops --stop-at ${ARG_STOP_AT})
  endif()
  file(GLOB_RECURSE tool_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/report/memory/*.py")
  # Whatever an earlier build wrote goes first: a failed step leaves nothing that looks current.
  add_custom_command(
    OUTPUT "${model}"
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${model}" ${views} "${ARG_OUTPUT_DIR}/moments"
    COMMAND ${ESCAPE_REPORT_TOOL} model --name ${target} --program "$<TARGET_FILE:${target}>"
            --project-dir "${PROJECT_SOURCE_DIR}" --source-dir ${source_dirs}
            --objects ${objects} ${gcc}
            --compiler "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}"
            --inlining ${inlining} "--options=${options}" --gdb "${ESCAPE_GDB}" ${stops}
            --allocation-log "$<TARGET_FILE:report_allocation_log>" --out "${model}"
    DEPENDS ${target} ${targets} ${tool_sources} ${gcc_build} report_allocation_log
    COMMENT "Reading ${target} into its model"
    VERBATIM COMMAND_EXPAND_LISTS)

  # What changed against the shipped model comes first, before the table and the moments.
  set(changes "")
  if(ARG_SHIPPED AND NOT ESCAPE_INLINING)
    set(shipped "${PROJECT_SOURCE_DIR}/report/shipped/${target}.json")
    add_custom_target(${target}_changes
      COMMAND ${ESCAPE_REPORT_TOOL} compare --before "${shipped}" --after "${model}"
              --title "${target}, changed against the shipped model (report/shipped/${target}.json)"
      DEPENDS "${model}" USES_TERMINAL VERBATIM)
    set(changes ${target}_changes)
  endif()

  # The views, each written from the model alone; the build prints the table and the moments.
  add_custom_command(
    OUTPUT ${views}
    COMMAND ${ESCAPE_REPORT_TOOL} table --model "${model}" --out "${ARG_OUTPUT_DIR}/table.txt"
    COMMAND ${ESCAPE_REPORT_TOOL} moments --model "${model}" --out "${ARG_OUTPUT_DIR}/moments"
            --dot "${ESCAPE_DOT}"
    COMMAND ${ESCAPE_REPORT_TOOL} page --model "${model}" --project-dir "${PROJECT_SOURCE_DIR}"
            --out "${ARG_OUTPUT_DIR}/page.html"
    DEPENDS "${model}" ${tool_sources} ${changes}
    COMMENT "Where each value of ${target} lives (${inlining}: inlining ${inlining})"
    USES_TERMINAL VERBATIM)
  add_custom_target(${target}_report DEPENDS ${views})

  # Then, when the inlining-on copy is built, what turning inlining on changes.
  if(ESCAPE_REPORT_INLINING_DIR)
    file(RELATIVE_PATH below "${PROJECT_BINARY_DIR}" "${ARG_OUTPUT_DIR}")
    add_custom_target(${target}_inlining_changes
      COMMAND ${ESCAPE_REPORT_TOOL} compare --before "${model}"
              --after "${ESCAPE_REPORT_INLINING_DIR}/${below}/model.json"
              --title "${target}, inlining off -> on"
      DEPENDS "${model}" USES_TERMINAL VERBATIM)
    add_dependencies(${target}_inlining_changes report_inlining ${target}_report)
    add_dependencies(report-all ${target}_inlining_changes)
  endif()
  add_dependencies(report-all ${target}_report)
  if(NOT ARG_ON_REQUEST)
    add_dependencies(report ${target}_report)
  endif()
endfunction()
