# The report build's compiler: Clang 16 or newer, whose remarks lay out each function's frame
# slot by slot (-Rpass-analysis=stack-frame-layout). The newest one installed is taken; with
# none, the build's own check (ProgramOptions.cmake) stops and names the package to install.
set(ESCAPE_NEEDS_CLANG_16 ON)
if(NOT CMAKE_CXX_COMPILER)
  find_program(ESCAPE_REPORT_CLANG NAMES clang++-21 clang++-20 clang++-19 clang++-18 clang++-17
                                         clang++-16)
  if(ESCAPE_REPORT_CLANG)
    set(CMAKE_CXX_COMPILER "${ESCAPE_REPORT_CLANG}")
  endif()
endif()
