# cmake -DABIDW=abidw -DLIB=lib.so -DOUT=lib.abi -DSOURCE_DIR=<project> -P abi_baseline.cmake
# Writes the binary interface of LIB (its exported functions and the types they reach)
# to OUT, the baseline that abi_check.cmake compares with. Source files are named
# relative to SOURCE_DIR, so that the baseline does not depend on where the tree is.
cmake_minimum_required(VERSION 3.25)

if(NOT ABIDW OR NOT EXISTS "${ABIDW}")
  message(FATAL_ERROR "abidw not found (Debian package abigail-tools)")
endif()
execute_process(
  COMMAND ${ABIDW} --exported-interfaces-only --no-corpus-path --no-comp-dir-path
          --no-show-locs --type-id-style hash ${LIB}
  RESULT_VARIABLE rc OUTPUT_VARIABLE abi ERROR_VARIABLE errors)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${ABIDW} ${LIB} failed (${rc}):\n${errors}")
endif()
string(REPLACE "path='${SOURCE_DIR}/" "path='" abi "${abi}")
file(WRITE ${OUT} "${abi}")
message("${OUT}: the binary interface of ${LIB}")
