# escape_memory_picture(<target> OUTPUT_DIR <dir> OWN_DIRS <folder>... [PRINT])
#   After <target> is built, runs it once under gdb, stopped where it first enters the platform's
#   compiled print, and draws what its memory holds then into <dir>: memory.txt, memory.dot,
#   memory.svg and memory.json. OWN_DIRS are the folders of the program's own sources, relative
#   to the project (as the debug information names them). With PRINT the build prints the text.
#   The drawing is the target <target>_memory_picture; memory_pictures builds every one.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# Kept for every folder that calls the function: find_package's result is this folder's only.
set(ESCAPE_PICTURE_PYTHON "${Python3_EXECUTABLE}" CACHE INTERNAL "")
find_program(ESCAPE_GDB gdb)
find_program(ESCAPE_DOT dot)
find_program(ESCAPE_DEMANGLER NAMES llvm-cxxfilt-21 llvm-cxxfilt-20 llvm-cxxfilt-19 llvm-cxxfilt)
foreach(tool IN ITEMS GDB DOT DEMANGLER)
  if(NOT ESCAPE_${tool})
    message(FATAL_ERROR "The memory picture needs gdb, Graphviz's dot and llvm-cxxfilt. "
                        "On Debian: apt-get install gdb graphviz llvm-19")
  endif()
endforeach()

function(escape_memory_picture target)
  cmake_parse_arguments(PARSE_ARGV 1 picture "PRINT" "OUTPUT_DIR" "OWN_DIRS")
  set(own "")
  foreach(folder IN LISTS picture_OWN_DIRS)
    list(APPEND own --own-dir "${folder}/")
  endforeach()
  set(print "")
  if(picture_PRINT)
    set(print --print)
  endif()
  set(tool "${PROJECT_SOURCE_DIR}/report/draw_memory.py")
  add_custom_target(${target}_memory_picture
    COMMAND "${ESCAPE_PICTURE_PYTHON}" "${tool}" --program "$<TARGET_FILE:${target}>" ${own}
            --stop-file platform/print.cpp --output-dir "${picture_OUTPUT_DIR}"
            --title ${target} --gdb "${ESCAPE_GDB}" --dot "${ESCAPE_DOT}"
            --demangler "${ESCAPE_DEMANGLER}" ${print}
    DEPENDS ${target} "${tool}" "${PROJECT_SOURCE_DIR}/report/memory_at_print.py"
    BYPRODUCTS "${picture_OUTPUT_DIR}/memory.txt" "${picture_OUTPUT_DIR}/memory.dot"
               "${picture_OUTPUT_DIR}/memory.svg" "${picture_OUTPUT_DIR}/memory.json"
    USES_TERMINAL
    COMMENT "The memory of ${target} while it prints")
  if(NOT TARGET memory_pictures)
    add_custom_target(memory_pictures)
  endif()
  add_dependencies(memory_pictures ${target}_memory_picture)
  # The printed picture comes last, after every quiet one.
  get_property(printed GLOBAL PROPERTY ESCAPE_PRINTED_PICTURE)
  if(picture_PRINT)
    set_property(GLOBAL PROPERTY ESCAPE_PRINTED_PICTURE ${target}_memory_picture)
  elseif(printed)
    add_dependencies(${printed} ${target}_memory_picture)
  endif()
endfunction()
