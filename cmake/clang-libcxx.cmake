# Clang 19 with its own C++ library, libc++ (Debian's clang-19 and libc++-19-dev): the toolchain
# of the benchmark's std::print peer, which GCC 12's library does not have yet. The library is
# the toolchain's choice, so every target of such a build is compiled and linked with it.
set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_CXX_FLAGS_INIT -stdlib=libc++)
set(CMAKE_EXE_LINKER_FLAGS_INIT -stdlib=libc++)
