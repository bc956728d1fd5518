// The transport's system calls with fault injection, for the test library
// olkd_transport_faults: each call is counted, and the one the setting names fails or
// comes back short (olkd_transport_faults.h). State is per thread, like the kept
// connection, so threads calling at once count their own calls.
#include "olkd_transport_faults.h"
#include "olkd_transport_sys.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct fault {
    unsigned long call = 0; // 0: none
    int err = 0;
    bool shorten = false;
};

thread_local fault armed;
thread_local olkd_transport_fault_trace_t trace;

bool read_number(const char *text, const char **end, unsigned long *value)
{
    char *stop = nullptr;
    errno = 0;
    *value = std::strtoul(text, &stop, 0);
    *end = stop;
    return errno == 0 && stop != text && text[0] >= '0' && text[0] <= '9';
}

// "call=N,errno=E" or "call=N,short"; anything else arms nothing.
fault read_setting()
{
    const char *text = std::getenv(OLKD_TRANSPORT_FAULT_ENV);
    if (text == nullptr || text[0] == '\0')
        return {};
    const int saved = errno;
    fault f;
    const char *rest = nullptr;
    unsigned long err = 0;
    const bool good = std::strncmp(text, "call=", 5) == 0 &&
                      read_number(text + 5, &rest, &f.call) && f.call > 0;
    if (good && std::strcmp(rest, ",short") == 0) {
        f.shorten = true;
    } else if (good && std::strncmp(rest, ",errno=", 7) == 0 &&
               read_number(rest + 7, &rest, &err) && *rest == '\0' && err > 0 &&
               err <= INT_MAX) {
        f.err = static_cast<int>(err);
    } else {
        std::fprintf(stderr, "olkd transport: %s=\"%s\" is not call=N,errno=E or call=N,short\n",
                     OLKD_TRANSPORT_FAULT_ENV, text);
        f = {};
    }
    errno = saved;
    return f;
}

// Counts one call; whether it is the one the setting names.
bool named(bool can_be_short)
{
    ++trace.calls;
    return trace.calls == armed.call && (can_be_short || !armed.shorten);
}

template <typename T>
T failed(olkd_transport_call_t call)
{
    trace.faulted = call;
    errno = armed.err;
    return -1;
}

// The request is the header and three parts (olkd_wire.h).
constexpr size_t kMaxParts = 4;

ssize_t send_half(int fd, const msghdr *msg, int flags)
{
    if (msg->msg_iovlen > kMaxParts)
        std::abort(); // the transport changed: so must this
    size_t left = 0;
    for (size_t i = 0; i < msg->msg_iovlen; ++i)
        left += msg->msg_iov[i].iov_len;
    left /= 2;
    iovec parts[kMaxParts] = {};
    size_t count = 0;
    for (; count < msg->msg_iovlen && left > 0; ++count) {
        const size_t take = msg->msg_iov[count].iov_len < left ? msg->msg_iov[count].iov_len : left;
        parts[count] = {msg->msg_iov[count].iov_base, take};
        left -= take;
    }
    msghdr half = *msg;
    half.msg_iov = parts;
    half.msg_iovlen = count;
    const ssize_t n = ::sendmsg(fd, &half, flags);
    if (n >= 0)
        trace.faulted = OLKD_TRANSPORT_CALL_SEND;
    return n;
}

} // namespace

namespace olkd_transport::sys {

void request_begins()
{
    armed = read_setting();
    trace = {};
}

int socket(int domain, int type, int protocol)
{
    return named(false) ? failed<int>(OLKD_TRANSPORT_CALL_SOCKET)
                        : ::socket(domain, type, protocol);
}

int connect(int fd, const sockaddr *addr, socklen_t len)
{
    return named(false) ? failed<int>(OLKD_TRANSPORT_CALL_CONNECT) : ::connect(fd, addr, len);
}

ssize_t sendmsg(int fd, const msghdr *msg, int flags)
{
    if (!named(true))
        return ::sendmsg(fd, msg, flags);
    return armed.shorten ? send_half(fd, msg, flags) : failed<ssize_t>(OLKD_TRANSPORT_CALL_SEND);
}

ssize_t recvmsg(int fd, msghdr *msg, int flags)
{
    if (!named(true))
        return ::recvmsg(fd, msg, flags);
    if (!armed.shorten)
        return failed<ssize_t>(OLKD_TRANSPORT_CALL_RECEIVE);
    const ssize_t n = ::recvmsg(fd, msg, flags);
    if (n <= 0)
        return n; // no message moved: nothing to shorten
    trace.faulted = OLKD_TRANSPORT_CALL_RECEIVE;
    return n / 2;
}

int poll(pollfd *fds, nfds_t count, int timeout_ms)
{
    return named(false) ? failed<int>(OLKD_TRANSPORT_CALL_POLL) : ::poll(fds, count, timeout_ms);
}

} // namespace olkd_transport::sys

extern "C" olkd_transport_fault_trace_t olkd_transport_fault_trace(void)
{
    return trace;
}
