# The MSVC build's hardening, read with Visual Studio's own dumpbin: loaded at a random address
# (DYNAMIC_BASE), anywhere in the 64-bit space (HIGH_ENTROPY_VA), data never run as code
# (NX_COMPAT), control-flow guard both marked in the header and compiled in (/guard:cf), and the
# security cookie of the /GS stack checks.
#   -DDUMPBIN=... -DPROGRAM=...
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/read_binary.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/dumpbin_hardening.cmake")

read_binary(text "${DUMPBIN}" /nologo /headers /loadconfig "${PROGRAM}")
dumpbin_hardening_lacks(lacking "${text}")
foreach(property IN ITEMS DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT GUARD_CF CF_INSTRUMENTED
                          SECURITY_COOKIE)
  set(holds TRUE)
  if(property IN_LIST lacking)
    set(holds FALSE)
  endif()
  expect(holds "${property}")
endforeach()
expect_all()
