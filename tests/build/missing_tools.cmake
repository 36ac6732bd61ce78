# Configures the project afresh where the tools that the tests run cannot be found (their
# folders hidden from every search), with the ordinary dynamic build's settings, which promise
# memcheck, main_calls and is_hardened:
#  - by default configure must fail, naming every missing tool;
#  - with ESCAPE_REQUIRE_TEST_TOOLS=OFF it must succeed, saying which tests it left out.
# -DSOURCE=... -DSCRATCH=... -DGENERATOR=... -DMAKE_PROGRAM=... -DCXX=... -DAR=... -DRANLIB=...
# -DPYTHON=... -DBASH=... -DHIDDEN=<the tools' folders, joined by |> [-DCXXFILT=...]
# The demangler that a Clang build's run target needs lives beside the hidden tools; it is no
# test's tool, so it is handed over as the build found it.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" HIDDEN "${HIDDEN}")
# A folder is also reached through whatever other name it has on PATH (/bin for /usr/bin).
set(real_hidden "")
foreach(folder IN LISTS HIDDEN)
  get_filename_component(real "${folder}" REALPATH)
  list(APPEND real_hidden "${real}")
endforeach()
if(CMAKE_HOST_WIN32)
  set(path "$ENV{PATH}")
else()
  string(REPLACE ":" ";" path "$ENV{PATH}")
endif()
foreach(folder IN LISTS path)
  get_filename_component(real "${folder}" REALPATH)
  if(real IN_LIST real_hidden)
    list(APPEND HIDDEN "${folder}")
  endif()
endforeach()
set(common -S "${SOURCE}" -G "${GENERATOR}" "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}"
    "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_AR=${AR}" "-DCMAKE_RANLIB=${RANLIB}"
    "-DPython3_EXECUTABLE=${PYTHON}" "-DESCAPE_BASH=${BASH}"
    -DCMAKE_BUILD_TYPE=Release -DESCAPE_STATIC=OFF)
if(CXXFILT)
  list(APPEND common "-DESCAPE_CXXFILT=${CXXFILT}")
endif()
set(tools objdump nm readelf valgrind)
set(failures "")

foreach(required ON OFF)
  set(tree "${SCRATCH}/required-${required}")
  file(REMOVE_RECURSE "${tree}")
  # Quoted here, not in the list above, to stay one argument.
  execute_process(COMMAND "${CMAKE_COMMAND}" ${common} -B "${tree}" "-DCMAKE_IGNORE_PATH=${HIDDEN}"
                          "-DESCAPE_REQUIRE_TEST_TOOLS=${required}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(said "${out}${err}")
  if(required AND status EQUAL 0)
    string(APPEND failures "configure passed with the tools missing\n")
  elseif(NOT required AND NOT status EQUAL 0)
    string(APPEND failures "with the check off, configure failed:\n${said}\n")
  endif()
  foreach(tool IN LISTS tools)
    if(required)
      set(wanted "${tool} not found: the test")
    else()
      set(wanted "left out, ${tool} not found")
    endif()
    string(FIND "${said}" "${wanted}" at)
    if(at EQUAL -1)
      string(APPEND failures "ESCAPE_REQUIRE_TEST_TOOLS=${required}: no '${wanted}'\n")
    endif()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
