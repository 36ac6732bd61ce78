# The Python that runs the report: one that can import the libraries made for each format the
# report reads (PyYAML for Clang's optimization record, pyelftools for the debug information,
# Pillow for the tests' images). The first python3 on the path need not be the system's, and a
# Python without them is passed over; with none that has them, configure stops and says what to
# install. Sets ESCAPE_REPORT_PYTHON, and the command ESCAPE_REPORT_TOOL that runs the report's
# package (report/memory) with any arguments after it.
include_guard(GLOBAL)

set(escape_report_modules yaml elftools PIL)
if(NOT ESCAPE_REPORT_PYTHON)
  set(candidates "")
  find_package(Python3 QUIET COMPONENTS Interpreter)
  if(Python3_EXECUTABLE)
    list(APPEND candidates "${Python3_EXECUTABLE}")
  endif()
  list(APPEND candidates /usr/bin/python3 /usr/local/bin/python3)
  list(JOIN escape_report_modules ", " imports)
  foreach(candidate IN LISTS candidates)
    if(EXISTS "${candidate}")
      execute_process(COMMAND "${candidate}" -c "import ${imports}" RESULT_VARIABLE missing
                      OUTPUT_QUIET ERROR_QUIET)
      if(missing EQUAL 0)
        set(ESCAPE_REPORT_PYTHON "${candidate}" CACHE FILEPATH
            "The Python that runs the report (with PyYAML, pyelftools and Pillow)")
        break()
      endif()
    endif()
  endforeach()
  if(NOT ESCAPE_REPORT_PYTHON)
    list(JOIN candidates ", " tried)
    message(FATAL_ERROR "The report needs a Python 3 that can import PyYAML, pyelftools and "
                        "Pillow; none of ${tried} can. On Debian: apt-get install python3-yaml "
                        "python3-pyelftools python3-pil")
  endif()
endif()
# In the cache, so that every folder sees it: this file is read once for the whole build.
set(ESCAPE_REPORT_TOOL "${CMAKE_COMMAND}" -E env "PYTHONPATH=${PROJECT_SOURCE_DIR}/report"
                       PYTHONIOENCODING=utf-8 "${ESCAPE_REPORT_PYTHON}" -X utf8 -m memory
    CACHE INTERNAL "The command that runs the report's package")
