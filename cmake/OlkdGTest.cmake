# GTest::gtest and GTest::gtest_main: the installed GoogleTest on the host; in a cross
# build, GoogleTest compiled for the target from Debian's sources.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest REQUIRED)
  return()
endif()

set(OLKD_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the target")
if(NOT EXISTS ${OLKD_GTEST_SOURCE_DIR}/googletest/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${OLKD_GTEST_SOURCE_DIR} "
                      "(Debian package googletest)")
endif()
set(INSTALL_GTEST OFF) # built for the tests only, never installed
add_subdirectory(${OLKD_GTEST_SOURCE_DIR}/googletest ${CMAKE_BINARY_DIR}/googletest
                 EXCLUDE_FROM_ALL SYSTEM)
foreach(lib gtest gtest_main)
  if(NOT TARGET GTest::${lib}) # newer sources define the aliases themselves
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()
