# cmake -DABIDIFF=abidiff -DBASELINE=lib.abi -DLIB=lib.so [-DBREAK=regex]
#       -P abi_check.cmake
# Compares the binary interface of the built library LIB with its baseline BASELINE
# (abidiff, over the exported interfaces). Fails on any change but an addition: a
# removed or changed function, a changed type, a changed SONAME; prints abidiff's report
# and how to accept the change on purpose. Additions pass and are reported.
#
# With BREAK, the check is expected to fail: the script fails unless LIB is
# incompatible and abidiff's report matches the regular expression BREAK (used on
# copies of the library changed on purpose, to show that the check catches them).
cmake_minimum_required(VERSION 3.25)

if(NOT ABIDIFF OR NOT EXISTS "${ABIDIFF}")
  message(FATAL_ERROR "abidiff not found (Debian package abigail-tools): the binary "
                      "interface of ${LIB} cannot be checked")
endif()

# abidiff's status is a bit set: 1 an error, 2 a usage error, 4 a change, 8 an
# incompatible change. Added functions and variables are left out of the first report,
# so that only what breaks a caller sets 4 or 8.
function(abidiff out_rc out_report)
  execute_process(COMMAND ${ABIDIFF} --exported-interfaces-only --no-show-locs ${ARGN}
                          ${BASELINE} ${LIB}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE report ERROR_VARIABLE report)
  if(NOT rc MATCHES "^[0-9]+$" OR (rc GREATER_EQUAL 1 AND rc LESS 4) OR rc GREATER_EQUAL 16)
    message(FATAL_ERROR "${ABIDIFF} ${BASELINE} ${LIB} failed (${rc}):\n${report}")
  endif()
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_report} "${report}" PARENT_SCOPE)
endfunction()

abidiff(rc report --no-added-syms)
get_filename_component(name ${LIB} NAME)

if(DEFINED BREAK)
  if(rc EQUAL 0)
    message(FATAL_ERROR "${name}: the check finds no incompatible change, expected one "
                        "matching '${BREAK}'")
  endif()
  if(NOT report MATCHES "${BREAK}")
    message(FATAL_ERROR "${name}: abidiff's report does not match '${BREAK}':\n${report}")
  endif()
  message("${name} is incompatible with ${BASELINE}, as it must be:\n${report}")
  return()
endif()

if(NOT rc EQUAL 0)
  message("${name} is not compatible with its baseline ${BASELINE}:\n${report}")
  message(FATAL_ERROR
    "${name}: the binary interface changed (abidiff's report above). If the change is "
    "meant (a new major version), make the baseline anew with "
    "`cmake --build --preset default --target abi_baseline`, commit it and say so in "
    "CHANGELOG.md.")
endif()
abidiff(rc report)
if(rc EQUAL 0)
  message("${name}: the same binary interface as ${BASELINE}")
else()
  message("${name}: compatible with ${BASELINE}, with additions:\n${report}")
endif()
