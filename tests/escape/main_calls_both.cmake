# Reads the program's disassembly and fails unless main calls createManager and GetPerson,
# that is, unless neither was expanded inline into it.
include("${CMAKE_CURRENT_LIST_DIR}/read_binary.cmake")
read_binary(disassembly "${OBJDUMP}" -d --no-show-raw-insn -C "${PROGRAM}")
string(REGEX MATCH "<main>:\n[^\n]*(\n[^\n]+)*" main_body "${disassembly}")
if(NOT main_body)
  message(FATAL_ERROR "no function main in the disassembly of ${PROGRAM}")
endif()
foreach(callee IN ITEMS "createManager\\(\\)" "Manager::GetPerson\\(\\) const")
  if(NOT main_body MATCHES "call[^\n]*<${callee}>")
    message(FATAL_ERROR "main does not call ${callee}:\n${main_body}")
  endif()
endforeach()
message(STATUS "main calls createManager and GetPerson")
