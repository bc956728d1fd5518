// The socket side of olkd-sim: the accepting loop, one thread per connection, the peer
// check, SIGHUP handed to its owner, and the orderly stop on SIGTERM or SIGINT.
//
// Bounds, so that no client can lock others out or hold the daemon up:
// - A peer whose uid is not allowed is answered "not permitted" and closed as soon as
//   it has sent its request (a fraction of a second at most); it takes no thread, does
//   not count against the cap, and the log tells of such refusals once a second at most.
// - At most kMaxConnections allowed connections are served at once. A new one past
//   that closes the connection that has been idle longest (a request it sent before is
//   still answered; its client connects anew with the next one); when none is idle, the
//   new one is answered "busy".
// - A connection idle for the idle time-out is closed the same way.
// - An answer must be taken whole within kAnswerDeadline, or its connection is closed.
//   Answers longer than one message are sent up to kAnswerBudget bytes in all; past
//   that a read waits a second for room, then is answered "busy". An answer that fits
//   one message goes in one message with its header.
// - Stopping lets every connection finish the request it received, for at most the
//   drain bound; then the connections still open are closed.
// - A request answered with a status other than 0 is logged at level notice (its
//   opcode, the status, the peer's uid), at most kMaxFailureLines lines a second; the
//   lines held back are counted in the next one.
#ifndef OLKD_SIM_SERVER_H
#define OLKD_SIM_SERVER_H

#include "olkd_sim_handler.h"
#include "olkd_sim_socket.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace olkd_sim {

constexpr size_t kMaxConnections = 512;
constexpr std::chrono::seconds kAnswerDeadline{10};
constexpr size_t kAnswerBudget = size_t{64} << 20;
constexpr size_t kMaxFailureLines = 10;

struct server_options {
    socket_options socket;
    std::vector<uid_t> allowed_uids; // besides the daemon's own uid and root
    std::chrono::seconds idle_timeout{30};
    std::chrono::seconds drain_timeout{5};
};

// What the owner of the server does at its turns, on the accepting loop's thread; each
// may be empty. None may wait long: the loop accepts no connection meanwhile.
struct server_events {
    std::function<void()> listening; // the socket listens: the daemon is ready
    std::function<void()> reload;    // SIGHUP came
    std::function<void()> stopping;  // a stop begins: the drain follows
};

// Blocks the signals run_server reads (SIGTERM, SIGINT, SIGHUP), and
// ignores those that would otherwise end the daemon without its clean-up (SIGPIPE,
// SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGIO, SIGXFSZ: a write past a file-size limit
// then fails like one to a full disk). Call it before the process starts any thread:
// threads inherit the blocked signals.
bool prepare_signals();

// Serves on the listening socket until a stop signal: then it stops accepting, closes
// the socket (removing it unless it was adopted), drains the connections as above, and
// returns 0. Returns 1 when the signals cannot be read, or when a failure stops the
// serving (it stops as at a signal, the reason logged).
int run_server(service &svc, std::unique_ptr<listener> sock, const server_options &options,
               const server_events &events, const log_sink &log);

} // namespace olkd_sim

#endif // OLKD_SIM_SERVER_H
