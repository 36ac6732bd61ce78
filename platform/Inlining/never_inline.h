// The never-inline mark switched off, for the build that measures what inlining changes
// (ESCAPE_INLINING): the compiler may then expand the program's functions as it sees fit.
#pragma once

#define ESCAPE_NEVER_INLINE
