# What each shared library exports, one list per library and each name once. The
# functions are exported by their mark OLKD_EXPORT in the headers (olkd_export.h); every
# library is built with hidden visibility. The lists are what the tests of the dynamic
# symbol tables (olkd_check_exports) hold each library to, and what libolkd_cmi leaves
# undefined for the platform to provide.

# libolkd_cmi: the seventeen operations of olkd_cmi_intf.h.
set(OLKD_CMI_EXPORTS
  olkd_cmi_role_name_modify
  olkd_cmi_role_descr_modify
  olkd_cmi_role_feature_names_get
  olkd_cmi_is_valid_gef_feature
  olkd_cmi_role_rule_modify
  olkd_cmi_role_attr_restriction_modify
  olkd_cmi_role_allowed_attr_modify
  olkd_cmi_set_attr_vsan_modify_info
  olkd_cmi_set_attr_vlan_modify_info
  olkd_cmi_set_attr_intf_modify_info
  olkd_cmi_set_attr_vrf_modify_info
  olkd_cmi_role_vsan_restriction_modify
  olkd_cmi_role_allowed_vsans_modify
  olkd_cmi_comp_grp_modify
  olkd_cmi_role_fabric_distribute_modify
  olkd_cmi_role_commit
  olkd_cmi_role_abort)

# libolkd_cmi_helpers: what a caller would otherwise write by hand (olkd_cmi_helpers.h).
set(OLKD_CMI_HELPERS_EXPORTS
  olkd_cmi_result_text
  olkd_cmi_vsan_bitset_init
  olkd_cmi_vsan_bitset_add
  olkd_cmi_vsan_bitset_remove
  olkd_cmi_vsan_bitset_has
  olkd_cmi_vlan_bitset_init
  olkd_cmi_vlan_bitset_add
  olkd_cmi_vlan_bitset_remove
  olkd_cmi_vlan_bitset_has)

# The platform calls the library makes: the configuration transport (cmi.h) and the
# role utility library (olkd_role_util.h, bmp_template.h).
set(OLKD_TRANSPORT_CALLS
  cmi_req_resp
  olk_print_mts_error_message)
set(OLKD_ROLE_UTIL_CALLS
  olkd_perm_group_conf_cli_wrapper_init
  olkd_perm_group_conf_cli_wrapper_show
  olkd_role_comp_group_conf_cli_wrapper_init
  olkd_perm_group_role_name_verify2
  role_is_static_role
  olkd_role_rule_entry_msg_populate
  role_get_wk7_access_scope
  bitset_copy)
set(OLKD_PLATFORM_CALLS ${OLKD_TRANSPORT_CALLS} ${OLKD_ROLE_UTIL_CALLS})

# The stand-ins: the transport; the role utility library with its predefined-role list
# (olkd_role_util_standin.h); the transport's fault-injection build for tests
# (olkd_transport_faults.h).
set(OLKD_TRANSPORT_EXPORTS ${OLKD_TRANSPORT_CALLS})
set(OLKD_ROLE_UTIL_EXPORTS ${OLKD_ROLE_UTIL_CALLS}
  olkd_role_util_predefined_count
  olkd_role_util_predefined_role)
set(OLKD_TRANSPORT_FAULTS_EXPORTS ${OLKD_TRANSPORT_CALLS} olkd_transport_fault_trace)

# The testkit: doubles of every platform call, and its recording and scripting calls
# (olkd_testkit.h).
set(OLKD_TESTKIT_EXPORTS ${OLKD_PLATFORM_CALLS}
  olkd_tk_reset
  olkd_tk_script_answer
  olkd_tk_script_status
  olkd_tk_script_failure
  olkd_tk_call_count
  olkd_tk_call
  olkd_tk_response_count
  olkd_tk_release_count
  __wrap_free
  olkd_tk_print_count
  olkd_tk_print
  olkd_tk_print_clobbers_errno
  olkd_tk_util_call_count
  olkd_tk_util_call
  olkd_tk_util_count
  olkd_tk_set_name_verify_result
  olkd_tk_set_static_role_result
  olkd_tk_set_access_scope)

# olkd_check_exports(TEST TARGET EXPORTS names... [UNDEFINED names...] [SONAME name]
#                    [NOT_NEEDED prefixes...] [LABEL label]): a ctest test that fails
# unless TARGET's dynamic symbol table defines exactly EXPORTS and leaves every name of
# UNDEFINED undefined; with SONAME, unless that is its SONAME; with NOT_NEEDED, unless
# none of its NEEDED entries starts with one of those prefixes (OlkdCheckLibrary.cmake).
function(olkd_check_exports test target)
  cmake_parse_arguments(C "" "SONAME;LABEL" "EXPORTS;UNDEFINED;NOT_NEEDED" ${ARGN})
  if(NOT C_LABEL)
    set(C_LABEL unit)
  endif()
  string(REPLACE ";" "," exports "${C_EXPORTS}")
  set(args -DNM=${CMAKE_NM} -DLIB=$<TARGET_FILE:${target}> -DEXPECTED=${exports})
  if(C_UNDEFINED)
    string(REPLACE ";" "," undefined "${C_UNDEFINED}")
    list(APPEND args -DUNDEFINED=${undefined})
  endif()
  if(C_SONAME OR C_NOT_NEEDED)
    string(REPLACE ";" "," not_needed "${C_NOT_NEEDED}")
    list(APPEND args -DREADELF=${CMAKE_READELF} -DSONAME=${C_SONAME} -DNOT_NEEDED=${not_needed})
  endif()
  add_test(NAME ${test}
    COMMAND ${CMAKE_COMMAND} ${args} -P ${PROJECT_SOURCE_DIR}/cmake/OlkdCheckLibrary.cmake)
  set_tests_properties(${test} PROPERTIES LABELS ${C_LABEL})
endfunction()
