# cmake -DNM=nm -DLIB=lib.so -DEXPECTED=a,b,c -P check_exports.cmake
# Fails unless LIB's dynamic symbol table defines exactly the symbols EXPECTED.
execute_process(COMMAND ${NM} -D --defined-only ${LIB}
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} -D --defined-only ${LIB} failed: ${rc}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(defined)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* " "" symbol "${line}")
  list(APPEND defined ${symbol})
endforeach()
string(REPLACE "," ";" expected "${EXPECTED}")
list(SORT defined)
list(SORT expected)
if(NOT defined STREQUAL expected)
  message(FATAL_ERROR "${LIB} defines\n  ${defined}\nexpected\n  ${expected}")
endif()
