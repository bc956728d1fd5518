# olkd-sim's request handling, one frame after another, against a state file of its own;
# its configuration reads are read back by olkd-role's reader.
if(TARGET olkd_sim_core AND TARGET olkd_role_cli)
  olkd_fuzz_target(daemon_frame
    SOURCES fuzz_daemon_frame.cpp
    LIBS olkd_sim_core olkd_role_util olkd_role_cli)
endif()
