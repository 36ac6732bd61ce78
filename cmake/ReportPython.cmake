# The Python that runs the report: one that can import the libraries made for each format the
# report reads (PyYAML for Clang's optimization record, pyelftools for the debug information,
# jsonschema for the model's own schema, Pillow for images) and, for the page's test, Selenium.
# The first python3 on the path need not be the system's, and a Python without them is passed
# over; with none that has them, each module that Debian's /usr/bin/python3 lacks is added to
# what the report's configure names as missing (the global property ESCAPE_REPORT_MISSING),
# with its Debian package.
#
# Sets ESCAPE_REPORT_PYTHON; ESCAPE_REPORT_PYTHON_COMMAND, that Python with the report's package
# importable (report/) and any script after it; and ESCAPE_REPORT_TOOL, the command that runs
# the report's package (python3 -m memory) with any arguments after it. Neither writes bytecode:
# the report's Python leaves nothing in the sources (no __pycache__ beside its modules), gdb's
# own Python, which the recorder runs in, included.
include_guard(GLOBAL)

# Each module the report imports, and the Debian package that has it.
set(escape_report_modules yaml python3-yaml elftools python3-pyelftools PIL python3-pil
                          jsonschema python3-jsonschema)
if(ESCAPE_BUILD_TESTS)
  list(APPEND escape_report_modules selenium python3-selenium)
endif()

function(escape_report_python_lacks python out)
  set(lacking "")
  set(modules ${escape_report_modules})
  while(modules)
    list(POP_FRONT modules module package)
    execute_process(COMMAND "${python}" -B -c "import ${module}" RESULT_VARIABLE failed
                    OUTPUT_QUIET ERROR_QUIET)
    if(NOT failed EQUAL 0)
      list(APPEND lacking "${package}" "Python's ${module}, which ${python} cannot import")
    endif()
  endwhile()
  set(${out} "${lacking}" PARENT_SCOPE)
endfunction()

if(NOT ESCAPE_REPORT_PYTHON)
  set(candidates "")
  find_package(Python3 QUIET COMPONENTS Interpreter)
  if(Python3_EXECUTABLE)
    list(APPEND candidates "${Python3_EXECUTABLE}")
  endif()
  list(APPEND candidates /usr/bin/python3 /usr/local/bin/python3)
  foreach(candidate IN LISTS candidates)
    if(EXISTS "${candidate}")
      escape_report_python_lacks("${candidate}" lacking)
      if(NOT lacking)
        set(ESCAPE_REPORT_PYTHON "${candidate}" CACHE FILEPATH
            "The Python that runs the report (with PyYAML, pyelftools, jsonschema and Pillow)")
        break()
      endif()
    endif()
  endforeach()
  if(NOT ESCAPE_REPORT_PYTHON)
    # Debian's packages are for Debian's Python: say what that one lacks.
    if(EXISTS /usr/bin/python3)
      escape_report_python_lacks(/usr/bin/python3 lacking)
    else()
      set(lacking python3 "Python 3 (/usr/bin/python3)")
    endif()
    set_property(GLOBAL APPEND PROPERTY ESCAPE_REPORT_MISSING ${lacking})
    set(ESCAPE_REPORT_PYTHON /usr/bin/python3)
  endif()
endif()
# In the cache, so that every folder sees them: this file is read once for the whole build.
set(ESCAPE_REPORT_PYTHON_COMMAND "${CMAKE_COMMAND}" -E env
    "PYTHONPATH=${PROJECT_SOURCE_DIR}/report" PYTHONDONTWRITEBYTECODE=1 PYTHONIOENCODING=utf-8
    "${ESCAPE_REPORT_PYTHON}" -B -X utf8
    CACHE INTERNAL "The report's Python, its package importable, writing no bytecode")
set(ESCAPE_REPORT_TOOL ${ESCAPE_REPORT_PYTHON_COMMAND} -m memory
    CACHE INTERNAL "The command that runs the report's package")
