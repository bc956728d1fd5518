# The transport's check of the daemon's answer (platform/transport/olkd_answer.hpp), fed
# arbitrary messages without a socket.
olkd_fuzz_target(transport_answer SOURCES fuzz_transport_answer.cpp LIBS olkd_headers)
foreach(target fuzz_transport_answer replay_transport_answer)
  if(TARGET ${target})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/transport)
  endif()
endforeach()
