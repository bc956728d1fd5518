# cmake -DPROGRAMS=<program>[,<program>...] -DREADELF=readelf -DWORK_DIR=<scratch>
#       -P programs_load_their_own.cmake
# The programs of the build tree take their libraries from where their RUNPATH says and
# nothing from the folder they are started in: no RUNPATH entry is empty (the loader
# reads an empty one as the current directory), and each program runs from a folder
# that holds a broken file under the name of every library it needs.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
string(REPLACE "," ";" programs "${PROGRAMS}")
set(failures)
foreach(program IN LISTS programs)
  execute_process(COMMAND ${READELF} -d ${program} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${READELF} -d ${program} failed: ${rc}")
  endif()
  if(dynamic MATCHES "\\((RUNPATH|RPATH)\\)[^\n]*\\[([^]\n]*)\\]")
    set(path "${CMAKE_MATCH_2}")
    if(path MATCHES "^:|::|:$" OR path STREQUAL "")
      list(APPEND failures "${program}: its RUNPATH [${path}] has an empty entry")
    endif()
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" needed "${dynamic}")
  foreach(entry IN LISTS needed)
    string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" library "${entry}")
    file(WRITE ${WORK_DIR}/${library} "not a library\n")
  endforeach()
  get_filename_component(name ${program} NAME)
  set(option --help)
  if(name STREQUAL "olkd-role")
    set(option --version)
  endif()
  execute_process(COMMAND ${program} ${option} WORKING_DIRECTORY ${WORK_DIR}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(APPEND failures "${program} ${option}, started in ${WORK_DIR}: exit ${rc}\n${err}")
  endif()
endforeach()
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
