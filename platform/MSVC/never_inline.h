// The never-inline mark in the spelling of MSVC, which ignores [[gnu::noinline]] (C5030); the
// build puts this header, or its GCC and Clang twin, on the include path of the program's code.
#pragma once

#define ESCAPE_NEVER_INLINE __declspec(noinline)
