# What `cmake --install` puts where, below the prefix P:
#
#   lib/libolkd_cmi.so.1            the library; its platform calls stay undefined
#   lib/libolkd_cmi_helpers.so.1    a result code in words, for every caller
#   lib/libolkd_transport.so.1      the stand-ins of the platform's transport and role
#   lib/libolkd_role_util.so.1        utility library, for an ordinary Linux host
#   lib/libolkd_testkit.so.1        recording, scriptable doubles of both, for tests
#                                   (each with its SONAME link and its .so link)
#   include/olkd_cmi/               olkd_cmi_intf.h, olkd_cmi_helpers.h, the shared
#                                   interface headers they include, olkd_testkit.h,
#                                   olkd_role_util_standin.h, olkd_sim_status.h
#   lib/cmake/olkd_cmi/             the CMake package olkd_cmi with its version file
#   lib/pkgconfig/                  olkd_cmi.pc, olkd_cmi_host.pc, olkd_cmi_testkit.pc
#   bin/olkd-sim, bin/olkd-role     the stand-in daemon and the command-line front end,
#                                   which find the libraries through RUNPATH
#                                   $ORIGIN/../lib
#   share/man/man{1,3,8}/           the manual pages olkd-role(1), olkd_cmi(3) and
#                                   olkd-sim(8), installed by docs/man/ when scdoc is
#                                   there
#   share/bash-completion/          olkd-role's completion for bash, installed by cli/
#     completions/olkd-role
#   lib/systemd/system/             olkd-sim.socket and olkd-sim.service, installed by
#                                   systemd/ (OLKD_SYSTEMD_UNIT_DIR sets another folder);
#                                   the service starts BINDIR/olkd-sim of the prefix
#                                   given when the build was configured
#
# A caller compiles with -I P/include and includes <olkd_cmi/olkd_cmi_intf.h>. It links,
# through find_package(olkd_cmi) or pkg-config, one of three sets:
#
#   olkd_cmi::olkd_cmi  olkd_cmi.pc          the library alone, on the switch, where the
#                                            operating system provides the platform calls
#   olkd_cmi::host      olkd_cmi_host.pc     the library and the two stand-ins
#   olkd_cmi::testkit   olkd_cmi_testkit.pc  the library and the testkit doubles
#
# Each set links libolkd_cmi_helpers with the library. The stand-ins, the testkit and the
# helpers are also there on their own, as olkd_cmi::olkd_transport,
# olkd_cmi::olkd_role_util, olkd_cmi::olkd_testkit and olkd_cmi::olkd_cmi_helpers.
include(CMakePackageConfigHelpers)

set(OLKD_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/olkd_cmi)
set(OLKD_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/olkd_cmi)

# The headers a caller compiles against: the library's interface and the shared
# interface headers it includes, all in one folder.
file(GLOB OLKD_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/include/*.h)
list(APPEND OLKD_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/feature/olk/olkd/cmi/olkd_cmi_intf.h
  ${PROJECT_SOURCE_DIR}/helpers/olkd_cmi_helpers.h)
set(OLKD_STANDIN_HEADERS
  ${PROJECT_SOURCE_DIR}/platform/role_util/olkd_role_util_standin.h
  ${PROJECT_SOURCE_DIR}/platform/testkit/olkd_testkit.h
  ${PROJECT_SOURCE_DIR}/protocol/olkd_sim_status.h)
install(FILES ${OLKD_PUBLIC_HEADERS} ${OLKD_STANDIN_HEADERS}
  DESTINATION ${OLKD_INSTALL_INCLUDEDIR})

# The sets a caller links. The library target itself is the first: whoever links it
# links the helpers too (its own shared object needs nothing of them).
target_link_libraries(olkd_cmi INTERFACE olkd_cmi_helpers)
add_library(olkd_cmi_host INTERFACE)
target_link_libraries(olkd_cmi_host INTERFACE olkd_cmi olkd_transport olkd_role_util)
add_library(olkd_cmi_testkit INTERFACE)
target_link_libraries(olkd_cmi_testkit INTERFACE olkd_cmi olkd_testkit)
set_target_properties(olkd_cmi_host PROPERTIES EXPORT_NAME host)
set_target_properties(olkd_cmi_testkit PROPERTIES EXPORT_NAME testkit)
add_library(olkd_cmi::host ALIAS olkd_cmi_host)
add_library(olkd_cmi::testkit ALIAS olkd_cmi_testkit)

install(TARGETS olkd_cmi olkd_cmi_helpers olkd_headers olkd_transport olkd_role_util
                olkd_testkit olkd_cmi_host olkd_cmi_testkit
  EXPORT olkd_cmi_targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT olkd_cmi_targets NAMESPACE olkd_cmi:: FILE olkd_cmi-targets.cmake
  DESTINATION ${OLKD_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/olkd_cmi-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/olkd_cmi-config.cmake
              ${PROJECT_BINARY_DIR}/olkd_cmi-config-version.cmake
  DESTINATION ${OLKD_INSTALL_CMAKEDIR})

# The .pc files, one template: each finds its prefix from its own place, so the
# installed tree can be moved.
file(RELATIVE_PATH OLKD_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" OLKD_PC_TO_PREFIX "${OLKD_PC_TO_PREFIX}")
set(OLKD_PC_NAMES olkd_cmi olkd_cmi_host olkd_cmi_testkit)
set(olkd_cmi_pc_libs "-lolkd_cmi -lolkd_cmi_helpers")
set(olkd_cmi_pc_what "the library alone; the platform provides the transport and the role utility library")
set(olkd_cmi_host_pc_libs "-lolkd_cmi -lolkd_cmi_helpers -lolkd_transport -lolkd_role_util")
set(olkd_cmi_host_pc_what "the library with the stand-ins of the transport and the role utility library")
set(olkd_cmi_testkit_pc_libs "-lolkd_cmi -lolkd_cmi_helpers -lolkd_testkit")
set(olkd_cmi_testkit_pc_what "the library with the testkit doubles of the platform calls, for tests")
foreach(OLKD_PC_NAME IN LISTS OLKD_PC_NAMES)
  set(OLKD_PC_LIBS ${${OLKD_PC_NAME}_pc_libs})
  set(OLKD_PC_WHAT ${${OLKD_PC_NAME}_pc_what})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/olkd_cmi.pc.in ${PROJECT_BINARY_DIR}/${OLKD_PC_NAME}.pc
    @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${OLKD_PC_NAME}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# The programs find the libraries beside them in the prefix, wherever it was moved.
# Where the build tree holds them the same way (bin/ one folder deep, as daemon/ and
# cli/ are), the programs are built with that RUNPATH already. A RUNPATH rewritten at
# install would instead carry an empty last entry in the build tree, which the loader
# reads as the current directory: a program started from a folder others can write
# would load the libraries it finds there.
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(OLKD_PROGRAM_RUNPATH ${CMAKE_INSTALL_LIBDIR})
  set(olkd_runpath_in_build_tree OFF)
else()
  file(RELATIVE_PATH bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
  set(OLKD_PROGRAM_RUNPATH "$ORIGIN/${bin_to_lib}")
  if(bin_to_lib STREQUAL "../${CMAKE_INSTALL_LIBDIR}")
    set(olkd_runpath_in_build_tree ON)
  else()
    set(olkd_runpath_in_build_tree OFF)
  endif()
endif()
# The sample configuration and script, beside the documentation (share/doc/olkd_cmi).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

foreach(program olkd-sim olkd-role)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "${OLKD_PROGRAM_RUNPATH}"
                          BUILD_WITH_INSTALL_RPATH ${olkd_runpath_in_build_tree})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
