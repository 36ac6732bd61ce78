# The compiler's report, made fresh by construction: compiles two sources of one file name, in
# two folders, through the build's own compiler launcher (receiver_escape's), and shows that
#  - each object's .su is its own, named after the object's path, neither overwriting the other;
#  - a report that the compilation no longer writes (its options dropped) is gone, not stale;
#  - the run target's listing reads exactly the given objects' reports, demangled: not a file of
#    a source since deleted.
#   cmake -DSCRATCH=<dir> -DCXX=<compiler> -DLAUNCHER=<launcher, | for ;> -DSHOW=<show-frame-sizes>
#         [-DDEMANGLER=<c++filt>] -P fresh_reports.cmake
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/object-report.cmake")
string(REPLACE "|" ";" launcher "${LAUNCHER}")
file(REMOVE_RECURSE "${SCRATCH}")
set(source_dir "${SCRATCH}/source")
set(build_dir "${SCRATCH}/build")
set(report_dir "${build_dir}/report")
# The launcher's command line: interpreter, script, report folder, build folder, then the rest.
list(SUBLIST launcher 4 -1 rest)
list(SUBLIST launcher 0 2 head)
set(launcher ${head} "${report_dir}" "${build_dir}" ${rest})
set(failures "")

# compile(<folder> <launcher...>): compiles <folder>/same.cpp to <folder>/same.cpp.o in the build.
function(compile folder)
  file(MAKE_DIRECTORY "${build_dir}/${folder}")
  execute_process(COMMAND ${ARGN} "${CXX}" -O2 -c "${source_dir}/${folder}/same.cpp"
                          -o "${folder}/same.cpp.o"
                  WORKING_DIRECTORY "${build_dir}" RESULT_VARIABLE failed ERROR_VARIABLE said)
  if(failed)
    message(FATAL_ERROR "compiling ${folder}/same.cpp failed: ${said}")
  endif()
endfunction()

foreach(folder IN ITEMS first second)
  file(WRITE "${source_dir}/${folder}/same.cpp"
       "int ${folder}_function(int x) { return x * 3 + 1; }\n")
  compile(${folder} ${launcher})
endforeach()
foreach(folder IN ITEMS first second)
  escape_object_report(su "${report_dir}" "${build_dir}" "${build_dir}/${folder}/same.cpp.o" su)
  if(NOT EXISTS "${su}")
    string(APPEND failures "\n  no ${su}")
  else()
    file(READ "${su}" text)
    if(NOT text MATCHES "${folder}_function")
      string(APPEND failures "\n  ${su} does not name ${folder}_function: ${text}")
    endif()
  endif()
endforeach()

# The listing: a .su of a source since deleted lies in the report folder too.
file(WRITE "${report_dir}/gone/same.cpp.su" "source/gone/same.cpp:1:5:int gone_function()\t16\tstatic\n")
execute_process(COMMAND "${CMAKE_COMMAND}" "-DREPORT_DIR=${report_dir}" "-DBUILD_DIR=${build_dir}"
                        "-DOBJECTS=${build_dir}/first/same.cpp.o|${build_dir}/second/same.cpp.o"
                        "-DSOURCE_DIR=${SCRATCH}" -DPROGRAM_DIR=source "-DDEMANGLER=${DEMANGLER}"
                        -P "${SHOW}"
                RESULT_VARIABLE failed OUTPUT_VARIABLE shown ERROR_VARIABLE shown)
if(failed)
  string(APPEND failures "\n  the listing failed: ${shown}")
endif()
foreach(folder IN ITEMS first second)
  if(NOT shown MATCHES "source/${folder}/same.cpp:1:[^\n]*${folder}_function\\(int\\)")
    string(APPEND failures "\n  the listing does not show ${folder}_function(int): ${shown}")
  endif()
endforeach()
if(shown MATCHES "gone_function")
  string(APPEND failures "\n  the listing shows a deleted source's frame: ${shown}")
endif()

# The first source again, with the report's options dropped (as if someone took them out): its
# earlier .su must not remain.
list(GET rest 0 kinds)
compile(first ${head} "${report_dir}" "${build_dir}" ${kinds} --)
escape_object_report(su "${report_dir}" "${build_dir}" "${build_dir}/first/same.cpp.o" su)
if(EXISTS "${su}")
  string(APPEND failures "\n  ${su} is still there, from the compilation before")
endif()

if(failures)
  message(FATAL_ERROR "the build's report is not fresh:${failures}")
endif()
