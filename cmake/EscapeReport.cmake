# escape_report_program(<target> SOURCE_DIRS <dir>... [OUTPUT_DIR <dir>] [SHIPPED])
#
# The table of where each value of one program lives, written at the end of the build to
# <output dir>/<target>.txt and <target>.json (by default <build>/report/<target>/), and added to
# the `where_values_live` target. The program's functions are the ones defined in SOURCE_DIRS;
# the report reads the remarks of exactly the objects this build compiled for the target and for
# the libraries it links that were compiled for the report (escape_build_report). After the table
# come the same program's table with inlining on and what that changes; with SHIPPED, what
# changed against report/shipped/<target>.json too, which `report-refresh` rewrites. Needs
# ESCAPE_REPORT, and report/ added before the caller.
include_guard(GLOBAL)

include(LinkedTargets)

# The targets, <target> first, whose compilations keep their remarks: the target and each library
# it links that is compiled for the report.
function(escape_report_targets target result)
  escape_linked_targets(linked ${target})
  set(found "")
  foreach(current IN LISTS linked)
    get_target_property(launcher "${current}" CXX_COMPILER_LAUNCHER)
    if(launcher MATCHES "keep-remarks")
      list(APPEND found "${current}")
    endif()
  endforeach()
  set(${result} "${found}" PARENT_SCOPE)
endfunction()

function(escape_report_program target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "SHIPPED" "OUTPUT_DIR" "SOURCE_DIRS")
  if(NOT ARG_SOURCE_DIRS)
    message(FATAL_ERROR "escape_report_program(${target}): name the folders of its sources "
                        "(SOURCE_DIRS)")
  endif()
  if(NOT ARG_OUTPUT_DIR)
    set(ARG_OUTPUT_DIR "${ESCAPE_REPORT_DIR}/${target}")
  endif()
  set(source_dirs "")
  foreach(dir IN LISTS ARG_SOURCE_DIRS)
    get_filename_component(dir "${dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND source_dirs "${dir}")
  endforeach()
  escape_report_targets(${target} targets)
  if(NOT targets)
    message(FATAL_ERROR "escape_report_program(${target}): neither it nor a library it links is "
                        "compiled for the report (escape_build_report)")
  endif()
  set(objects "")
  set(gcc_su "")
  foreach(compiled IN LISTS targets)
    list(APPEND objects "$<TARGET_OBJECTS:${compiled}>")
    get_target_property(sources ${compiled} SOURCES)
    foreach(source IN LISTS sources)
      if(source MATCHES "\\.cpp$")
        get_filename_component(name "${source}" NAME)
        list(APPEND gcc_su "${ESCAPE_REPORT_GCC_DIR}/report/${name}.su")
      endif()
    endforeach()
  endforeach()
  set(gcc "")
  set(depends "")
  if(ESCAPE_REPORT_GCC_DIR)
    set(gcc --gcc-su ${gcc_su})
    set(depends report_gcc_frames)
  endif()
  set(script "${ESCAPE_REPORT_SCRIPT}")
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  string(REGEX MATCH "-O[0-9s]" level "${CMAKE_CXX_FLAGS_${config}}")
  if(ESCAPE_INLINING)
    set(inlining "inlining on, ${level}")
  else()
    set(inlining "inlining off, ${level} -fno-inline")
  endif()
  add_custom_target(${target}_where_values_live
    COMMAND "${Python3_EXECUTABLE}" "${script}" table --name ${target} --out "${ARG_OUTPUT_DIR}"
            --program "$<TARGET_FILE:${target}>" --project-dir "${PROJECT_SOURCE_DIR}"
            --source-dir ${source_dirs} --objects ${objects} ${gcc}
            --compiler "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}, ${inlining}"
            --dwarfdump "${ESCAPE_DWARFDUMP}" --cxxfilt "${ESCAPE_CXXFILT}"
            --symbolizer "${ESCAPE_SYMBOLIZER}"
    DEPENDS ${target} ${targets} "${script}"
    BYPRODUCTS "${ARG_OUTPUT_DIR}/${target}.txt" "${ARG_OUTPUT_DIR}/${target}.json"
    USES_TERMINAL
    VERBATIM
    COMMAND_EXPAND_LISTS
    COMMENT "Where each value of ${target} lives")
  if(depends)
    add_dependencies(${target}_where_values_live ${depends})
  endif()
  # The inlining-on build prints its tables after this build's.
  if(TARGET report_inlining)
    add_dependencies(report_inlining ${target}_where_values_live)
  endif()
  add_dependencies(where_values_live ${target}_where_values_live)

  # After the table: what turning inlining on changes, and what changed against the shipped
  # program's table, in words.
  set(changes "")
  set(json "${ARG_OUTPUT_DIR}/${target}.json")
  if(ESCAPE_REPORT_INLINING_DIR)
    # The inlining-on build lays its folders out as this one does.
    file(RELATIVE_PATH below "${PROJECT_BINARY_DIR}" "${ARG_OUTPUT_DIR}")
    list(APPEND changes COMMAND "${Python3_EXECUTABLE}" "${script}" compare --all
         --before "${json}" --after "${ESCAPE_REPORT_INLINING_DIR}/${below}/${target}.json"
         --title "${target}, inlining off -> on")
  endif()
  set(shipped "${ESCAPE_REPORT_SHIPPED_DIR}/${target}.json")
  if(ARG_SHIPPED AND NOT ESCAPE_INLINING)
    list(APPEND changes COMMAND "${Python3_EXECUTABLE}" "${script}" compare
         --before "${shipped}" --after "${json}"
         --title "${target}, changed against the shipped table (report/shipped/${target}.json)")
    add_custom_target(${target}_report_refresh
      COMMAND "${CMAKE_COMMAND}" -E copy "${json}" "${shipped}"
      DEPENDS ${target}_where_values_live
      COMMENT "Keeping this build's table of ${target} as the shipped one (report/shipped/)")
    add_dependencies(report-refresh ${target}_report_refresh)
  endif()
  if(changes)
    add_custom_target(${target}_changes ${changes} USES_TERMINAL VERBATIM
                      COMMENT "What changed in ${target}'s table")
    add_dependencies(${target}_changes ${target}_where_values_live)
    if(ESCAPE_REPORT_INLINING_DIR)
      add_dependencies(${target}_changes report_inlining)
    endif()
    add_dependencies(where_values_live ${target}_changes)
  endif()
endfunction()
