# The report build's compiler: Clang 16 or newer, whose remarks lay out each function's frame
# slot by slot (-Rpass-analysis=stack-frame-layout). The newest one installed is taken.
if(NOT CMAKE_CXX_COMPILER)
  find_program(ESCAPE_REPORT_CLANG NAMES clang++-21 clang++-20 clang++-19 clang++-18 clang++-17
                                         clang++-16)
  if(NOT ESCAPE_REPORT_CLANG)
    message(FATAL_ERROR "The report needs Clang 16 or newer, which is not installed here. "
                        "On Debian: apt-get install clang-19")
  endif()
  set(CMAKE_CXX_COMPILER "${ESCAPE_REPORT_CLANG}")
endif()
