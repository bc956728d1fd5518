# Runs ANALYZE verify on olkd-sim.socket and olkd-sim.service in UNITS: it must pass and
# say nothing. With PAGE (olkd-sim.8), man finds the page the units name in a manual
# folder of its own; without it, their Documentation= is not checked.
cmake_minimum_required(VERSION 3.25)
set(man --man=no)
if(PAGE)
  file(MAKE_DIRECTORY ${UNITS}/man/man8)
  file(COPY_FILE ${PAGE} ${UNITS}/man/man8/olkd-sim.8)
  set(man --man=yes)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env MANPATH=${UNITS}/man
                        ${ANALYZE} verify ${man} olkd-sim.socket olkd-sim.service
                WORKING_DIRECTORY ${UNITS}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL "")
  message(FATAL_ERROR "systemd-analyze verify: status ${status}\n${out}${err}")
endif()
message(STATUS "olkd-sim.socket and olkd-sim.service: verified")
