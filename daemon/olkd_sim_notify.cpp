// The notification socket and the ready descriptor.
#include "olkd_sim_notify.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace olkd_sim {

notifier::notifier(int ready_fd, std::string &problem) : ready_fd_(ready_fd)
{
    const char *name = std::getenv("NOTIFY_SOCKET");
    const std::string where = name != nullptr ? name : "";
    ::unsetenv("NOTIFY_SOCKET");
    if (where.empty())
        return;
    if ((where[0] != '/' && where[0] != '@') || where.size() >= sizeof address_.sun_path) {
        problem = "NOTIFY_SOCKET=" + where +
                  " names no socket olkd-sim can tell (a path, or '@' and an abstract name)";
        return;
    }
    address_.sun_family = AF_UNIX;
    std::memcpy(address_.sun_path, where.data(), where.size());
    if (where[0] == '@')
        address_.sun_path[0] = '\0'; // an abstract name: no terminating NUL of its own
    address_len_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + where.size() +
                                          (where[0] == '@' ? 0 : 1));
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0)
        problem = "cannot make a socket to tell NOTIFY_SOCKET: " + std::string(std::strerror(errno));
}

notifier::~notifier()
{
    if (socket_ >= 0)
        ::close(socket_);
    if (ready_fd_ >= 0)
        ::close(ready_fd_);
}

void notifier::ready(const std::string &status)
{
    send("READY=1\nSTATUS=" + status);
    if (ready_fd_ < 0)
        return;
    static constexpr char kLine[] = "READY=1\n";
    pollfd p = {ready_fd_, POLLOUT, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0) {
        [[maybe_unused]] const ssize_t written = ::write(ready_fd_, kLine, sizeof kLine - 1);
    }
    ::close(ready_fd_);
    ready_fd_ = -1;
}

void notifier::reloading()
{
    send("RELOADING=1\nSTATUS=opening the log anew and reading the feature file again");
}

void notifier::stopping()
{
    send("STOPPING=1\nSTATUS=stopping: finishing the requests received");
}

void notifier::send(const std::string &message)
{
    if (socket_ < 0)
        return;
    ::sendto(socket_, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr *>(&address_), address_len_);
}

bool usable_ready_fd(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY &&
           ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

} // namespace olkd_sim
