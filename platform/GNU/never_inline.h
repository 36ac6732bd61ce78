// The never-inline mark in the spelling of GCC and Clang; the build puts this header, or its
// MSVC twin, on the include path of the program's own code.
#pragma once

#define ESCAPE_NEVER_INLINE [[gnu::noinline]]
