// What this compiler calls things that the language has no one spelling for, in one place.
//
// Synopsis
//
//   ESCAPE_NEVER_INLINE   on a function's declaration: every call of it stays a call. Nothing
//                         when ESCAPE_INLINING is defined, for the build that measures what
//                         inlining changes.
#pragma once

#if defined(ESCAPE_INLINING)
#define ESCAPE_NEVER_INLINE
#elif defined(_MSC_VER) && !defined(__clang__)
// MSVC ignores [[gnu::noinline]] (warning C5030).
#define ESCAPE_NEVER_INLINE __declspec(noinline)
#else
#define ESCAPE_NEVER_INLINE [[gnu::noinline]]
#endif
