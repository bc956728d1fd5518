// The system calls of the transport stand-in, in one place. The shipped library calls the
// system directly. Its fault-injection build (OLKD_TRANSPORT_FAULTS, the test library
// olkd_transport_faults) defines them in olkd_transport_faults.cpp instead, where a
// setting makes one of them fail or come back short (olkd_transport_faults.h).
#ifndef OLKD_TRANSPORT_SYS_HPP
#define OLKD_TRANSPORT_SYS_HPP

#include <poll.h>
#include <sys/socket.h>

namespace olkd_transport::sys {

#ifdef OLKD_TRANSPORT_FAULTS
void request_begins(); // reads the fault setting; calls are counted from here
int socket(int domain, int type, int protocol);
int connect(int fd, const sockaddr *addr, socklen_t len);
ssize_t sendmsg(int fd, const msghdr *msg, int flags);
ssize_t recvmsg(int fd, msghdr *msg, int flags);
int poll(pollfd *fds, nfds_t count, int timeout_ms);
#else
inline void request_begins() {}
inline int socket(int domain, int type, int protocol) { return ::socket(domain, type, protocol); }
inline int connect(int fd, const sockaddr *addr, socklen_t len) { return ::connect(fd, addr, len); }
inline ssize_t sendmsg(int fd, const msghdr *msg, int flags) { return ::sendmsg(fd, msg, flags); }
inline ssize_t recvmsg(int fd, msghdr *msg, int flags) { return ::recvmsg(fd, msg, flags); }
inline int poll(pollfd *fds, nfds_t count, int timeout_ms)
{
    return ::poll(fds, count, timeout_ms);
}
#endif

} // namespace olkd_transport::sys

#endif // OLKD_TRANSPORT_SYS_HPP
