// The socket side of olkd-sim: the listening socket, one thread per connection, the
// peer check and the orderly stop on SIGTERM or SIGINT.
#ifndef OLKD_SIM_SERVER_H
#define OLKD_SIM_SERVER_H

#include "olkd_sim_handler.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace olkd_sim {

struct server_options {
    std::string socket_path;
    std::vector<uid_t> allowed_uids; // besides the daemon's own uid and root
};

// Listens on the socket path and serves until SIGTERM or SIGINT: then it stops
// accepting, removes the socket, lets every connection finish the request it is
// serving, and returns 0. Returns 1 when the socket cannot be set up. The calling
// thread must be the process's only thread.
int run_server(service &svc, const server_options &options, const log_sink &log);

} // namespace olkd_sim

#endif // OLKD_SIM_SERVER_H
