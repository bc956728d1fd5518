# olkd-sim's request handling, one frame after another, against a state file of its own.
if(TARGET olkd_sim_core)
  olkd_fuzz_target(daemon_frame
    SOURCES fuzz_daemon_frame.cpp
    LIBS olkd_sim_core olkd_role_util)
endif()
