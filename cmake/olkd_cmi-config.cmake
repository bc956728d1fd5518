# find_package(olkd_cmi): the imported target olkd_cmi::olkd_cmi (the library, with the
# include folder of its headers), and where installed, the platform stand-ins
# olkd_cmi::olkd_transport and olkd_cmi::olkd_role_util.
include(${CMAKE_CURRENT_LIST_DIR}/olkd_cmi-targets.cmake)
