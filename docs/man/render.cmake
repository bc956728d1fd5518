# Renders each of PAGES with MAN (-l, groff's warnings on, 80 columns): it must render
# and groff must warn of nothing.
cmake_minimum_required(VERSION 3.25)
foreach(page ${PAGES})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=80 MANPAGER=cat
                          ${MAN} --warnings -E UTF-8 -l ${page}
                  OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "" OR text STREQUAL "")
    message(FATAL_ERROR "${page}: status ${status}, warnings:\n${warnings}")
  endif()
  message(STATUS "${page}: rendered, no warning")
endforeach()
