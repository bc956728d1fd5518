# What `cmake --install` puts in place: libolkd_cmi with its SONAME links, the public and
# shared headers under include/olkd_cmi/, the CMake package olkd_cmi (imported target
# olkd_cmi::olkd_cmi, version file) and the pkg-config file olkd_cmi.pc, both from the
# same variables. The stand-ins of the platform libraries are installed beside it so that
# a caller's program can be linked and run on an ordinary host; the operating system's
# own libraries replace them without a rebuild.
include(CMakePackageConfigHelpers)

set(OLKD_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/olkd_cmi)
set(OLKD_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/olkd_cmi)

# The headers a caller compiles against: the library's interface and the shared
# interface headers it includes.
file(GLOB OLKD_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/include/*.h)
list(APPEND OLKD_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/feature/olk/olkd/cmi/olkd_cmi_intf.h)
install(FILES ${OLKD_PUBLIC_HEADERS} DESTINATION ${OLKD_INSTALL_INCLUDEDIR})

set(olkd_installed_targets olkd_cmi olkd_headers)
# The testkit doubles let a caller test its own code against the library.
install(FILES ${PROJECT_SOURCE_DIR}/platform/testkit/olkd_testkit.h
  DESTINATION ${OLKD_INSTALL_INCLUDEDIR})
foreach(standin olkd_transport olkd_role_util olkd_testkit)
  if(TARGET ${standin})
    list(APPEND olkd_installed_targets ${standin})
  endif()
endforeach()
install(TARGETS ${olkd_installed_targets} EXPORT olkd_cmi_targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT olkd_cmi_targets NAMESPACE olkd_cmi:: FILE olkd_cmi-targets.cmake
  DESTINATION ${OLKD_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/olkd_cmi-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/olkd_cmi-config.cmake
              ${PROJECT_BINARY_DIR}/olkd_cmi-config-version.cmake
  DESTINATION ${OLKD_INSTALL_CMAKEDIR})

# The .pc file finds its prefix from its own place, so the installed tree can be moved.
file(RELATIVE_PATH OLKD_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" OLKD_PC_TO_PREFIX "${OLKD_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/olkd_cmi.pc.in ${PROJECT_BINARY_DIR}/olkd_cmi.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/olkd_cmi.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
