# find_package(olkd_cmi) defines, with the include folder of the headers (a caller
# includes <olkd_cmi/olkd_cmi_intf.h>):
#   olkd_cmi::olkd_cmi  the library alone; its platform calls are left to the platform
#   olkd_cmi::host      the library with the transport and role utility stand-ins, to
#                       link and run a program on an ordinary Linux host
#   olkd_cmi::testkit   the library with the testkit doubles (olkd_testkit.h), to test
#                       a caller's code
# each with the helpers (olkd_cmi_helpers.h), and the pieces on their own:
# olkd_cmi::olkd_cmi_helpers, olkd_cmi::olkd_transport, olkd_cmi::olkd_role_util,
# olkd_cmi::olkd_testkit.
include(${CMAKE_CURRENT_LIST_DIR}/olkd_cmi-targets.cmake)
