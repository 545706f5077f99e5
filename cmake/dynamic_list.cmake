# Writes the linker's dynamic list of the symbols a module names (those it uses
# and those it defines), for the program that opens it: the program exports
# those it has, so that the module uses the program's copies (its runtime, and
# the one copy of each template's static data such as Asio's per-thread
# state) and the program's symbol table holds nothing else.
# Input: NM, MODULE, OUTPUT.
execute_process(COMMAND ${NM} -D --format=posix ${MODULE}
                OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" lines "${listing}")
set(entries "")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^[^ ]+" name "${line}")
  # Versioned names belong to the system's libraries.
  if(name AND NOT name MATCHES "@")
    string(APPEND entries "  ${name};\n")
  endif()
endforeach()
set(text "{\n${entries}};\n")
# Rewritten only when it changes, so that the program relinks only then.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT text STREQUAL old)
  file(WRITE ${OUTPUT} "${text}")
endif()
