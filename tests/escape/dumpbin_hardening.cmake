# What MSVC's dumpbin says of an executable's hardening, read from `dumpbin /headers /loadconfig`.
# Each figure is read as the number that dumpbin prints before its label, and its bits tested,
# rather than the words it lists under it.
#   dumpbin_hardening_lacks(<out> <dumpbin's text>): the properties that do not hold, by name.
function(dumpbin_hardening_lacks out text)
  set(lacking "")
  # The optional header's DLL characteristics: 0x20 HIGH_ENTROPY_VA, 0x40 DYNAMIC_BASE,
  # 0x100 NX_COMPAT, 0x4000 GUARD_CF.
  set(characteristics 0)
  if(text MATCHES "\n *([0-9A-Fa-f]+) DLL characteristics")
    set(characteristics "0x${CMAKE_MATCH_1}")
  endif()
  foreach(flag IN ITEMS "HIGH_ENTROPY_VA|0x20" "DYNAMIC_BASE|0x40" "NX_COMPAT|0x100"
                        "GUARD_CF|0x4000")
    string(REPLACE "|" ";" flag "${flag}")
    list(GET flag 0 name)
    list(GET flag 1 bit)
    math(EXPR set "${characteristics} & ${bit}")
    if(set EQUAL 0)
      list(APPEND lacking "${name}")
    endif()
  endforeach()
  # The load configuration: control-flow guard's checks compiled in (Guard Flags 0x100,
  # CF instrumented), and a security cookie for the /GS stack checks.
  set(guard_flags 0)
  if(text MATCHES "\n *([0-9A-Fa-f]+) Guard Flags")
    set(guard_flags "0x${CMAKE_MATCH_1}")
  endif()
  math(EXPR instrumented "${guard_flags} & 0x100")
  if(instrumented EQUAL 0)
    list(APPEND lacking "CF_INSTRUMENTED")
  endif()
  if(NOT text MATCHES "\n *0*[1-9A-Fa-f][0-9A-Fa-f]* Security Cookie")
    list(APPEND lacking "SECURITY_COOKIE")
  endif()
  set(${out} "${lacking}" PARENT_SCOPE)
endfunction()
