# Makes one manual page: SOURCE, its line "@INSERT@" replaced by what PROGRAM prints when
# given ARGUMENT (nothing without a PROGRAM) and its line "@EXAMPLE@" by the text of the
# file EXAMPLE, through SCDOC into PAGE.
cmake_minimum_required(VERSION 3.25)
set(inserted "")
if(PROGRAM)
  execute_process(COMMAND ${PROGRAM} ${ARGUMENT} OUTPUT_VARIABLE inserted
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${ARGUMENT} failed (${status})")
  endif()
endif()
file(READ ${SOURCE} text)
string(REPLACE "@INSERT@" "${inserted}" text "${text}")
if(EXAMPLE)
  file(READ ${EXAMPLE} example)
  string(REGEX REPLACE "\n$" "" example "${example}")
  # scdoc reads a backslash as an escape, in a literal block too.
  string(REPLACE "\\" "\\\\" example "${example}")
  string(REPLACE "@EXAMPLE@" "${example}" text "${text}")
endif()
file(WRITE ${PAGE}.scd "${text}")
execute_process(COMMAND ${SCDOC} INPUT_FILE ${PAGE}.scd OUTPUT_FILE ${PAGE}
                ERROR_VARIABLE error RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "scdoc: ${SOURCE}: ${error}")
endif()
