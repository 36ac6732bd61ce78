# Reads the Windows program's PE headers and its object files, and fails unless each hardening
# property that mingw-w64's GCC can give holds: loaded at a random address (DYNAMIC_BASE, with
# the relocations that needs), anywhere in the 64-bit space (HIGH_ENTROPY_VA), data never run as
# code (NX_COMPAT), a stack protector in each of the program's objects with its checks linked
# in rather than imported, and checked copies from _FORTIFY_SOURCE (seen in a probe built with
# the same flags). Control-flow guard is not among them: GCC cannot build it.
include("${CMAKE_CURRENT_LIST_DIR}/read_binary.cmake")

read_binary(headers "${OBJDUMP}" -p "${PROGRAM}")
string(REGEX MATCH "\nDllCharacteristics[^\n]*(\n\t[^\n]+)*" dll_characteristics "${headers}")
foreach(flag IN ITEMS DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT)
  set(${flag} FALSE)
  if(dll_characteristics MATCHES "\n\t+${flag}")
    set(${flag} TRUE)
  endif()
endforeach()
set(relocations FALSE)
if(headers MATCHES "\nEntry 5 [0-9a-f]+ 0*[1-9a-f][0-9a-f]* Base Relocation Directory"
   AND NOT headers MATCHES "\nCharacteristics [^\n]*(\n\t[^\n]+)*\n\trelocations stripped")
  set(relocations TRUE)
endif()
expect(DYNAMIC_BASE "ASLR: DYNAMIC_BASE")
expect(relocations "ASLR: base relocations kept, so that the loader can move the image")
expect(HIGH_ENTROPY_VA "ASLR over the whole 64-bit space: HIGH_ENTROPY_VA")
expect(NX_COMPAT "data execution prevention: NX_COMPAT")

objects_lacking(unprotected "${NM}" __stack_chk_fail ${OBJECTS})
expect_of_each_object("stack protector: canaries checked" ${unprotected})
read_binary(program_symbols "${NM}" "${PROGRAM}")
set(linked_in FALSE)
if(program_symbols MATCHES "\n[0-9a-f]+ T __stack_chk_fail\n"
   AND NOT headers MATCHES "DLL Name: libssp")
  set(linked_in TRUE)
endif()
expect(linked_in "stack protector: __stack_chk_fail is in the executable, not in libssp's DLL")
expect_fortified("${NM}" "${PROBE}")
expect_all()
