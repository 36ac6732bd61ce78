# The reading of dumpbin's text, where dumpbin itself is not: a table of executables' headers,
# each laid out as `dumpbin /headers /loadconfig` lays them out, and what each must be found to
# lack.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/dumpbin_hardening.cmake")

# <DLL characteristics>|<Guard Flags>|<Security Cookie>|<what is lacking, comma-separated>
set(cases
    "C160|00010500|0000000140025040|"
    "8160|00010500|0000000140025040|GUARD_CF"
    "C120|00010500|0000000140025040|DYNAMIC_BASE"
    "C060|00010500|0000000140025040|NX_COMPAT"
    "C140|00010500|0000000140025040|HIGH_ENTROPY_VA"
    "C160|00000000|0000000140025040|CF_INSTRUMENTED"
    "C160|00010500|0000000000000000|SECURITY_COOKIE"
    "0|0|0|HIGH_ENTROPY_VA,DYNAMIC_BASE,NX_COMPAT,GUARD_CF,CF_INSTRUMENTED,SECURITY_COOKIE")
set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 characteristics)
  list(GET fields 1 guard_flags)
  list(GET fields 2 cookie)
  list(GET fields 3 wanted)
  string(REPLACE "," ";" wanted "${wanted}")
  set(text "
Dump of file receiver_escape.exe

PE signature found

File Type: EXECUTABLE IMAGE

OPTIONAL HEADER VALUES
             20B magic # (PE32+)
        140000000 image base (0000000140000000 to 000000014003BFFF)
            ${characteristics} DLL characteristics
                   High Entropy Virtual Addresses
                   Dynamic base
                   NX compatible
                   Control Flow Guard
                   Terminal Server Aware

  Section contains the following load config:

            00000140 size
    ${cookie} Security Cookie
    0000000140020000 Guard CF address of check-function pointer
            ${guard_flags} Guard Flags
")
  dumpbin_hardening_lacks(lacking "${text}")
  if(NOT lacking STREQUAL wanted)
    string(APPEND failures "\n  ${case}: found lacking '${lacking}', not '${wanted}'")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "dumpbin's text read wrongly:${failures}")
endif()
