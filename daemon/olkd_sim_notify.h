// olkd-sim's word to whoever started it, that it is ready, reloading or stopping:
//
// - the service manager's notification socket, NOTIFY_SOCKET: a datagram socket named
//   by a path, or by an abstract name written with a leading '@'. Each message is one
//   datagram of lines "NAME=VALUE": READY=1 once the state file is open and the socket
//   listens, RELOADING=1 at SIGHUP and READY=1 again after it, STOPPING=1 at a stop,
//   each with a STATUS= line in words;
// - for scripts without a service manager, the descriptor of --ready-fd: the line
//   "READY=1" once ready, then it is closed.
//
// Neither ever holds the daemon up: a message the socket does not take at once is lost,
// as is a line the descriptor does not take at once.
#ifndef OLKD_SIM_NOTIFY_H
#define OLKD_SIM_NOTIFY_H

#include <string>
#include <sys/socket.h>
#include <sys/un.h>

namespace olkd_sim {

class notifier {
  public:
    // Takes NOTIFY_SOCKET from the environment (and removes it, so that no program the
    // daemon might start finds it) and the ready descriptor (-1 for none), which it
    // closes once it has told it. `problem` tells of a NOTIFY_SOCKET it cannot use.
    notifier(int ready_fd, std::string &problem);
    ~notifier();
    notifier(const notifier &) = delete;
    notifier &operator=(const notifier &) = delete;

    void ready(const std::string &status);
    void reloading();
    void stopping();

  private:
    void send(const std::string &message);

    int socket_ = -1;
    sockaddr_un address_{};
    socklen_t address_len_ = 0;
    int ready_fd_ = -1;
};

// Whether `fd` is an open descriptor that the ready line can be written to; it is then
// made close-on-exec, so that no program the daemon might start holds it.
bool usable_ready_fd(int fd);

} // namespace olkd_sim

#endif // OLKD_SIM_NOTIFY_H
