// The transport's system calls with fault injection, for the test library
// olkd_transport_faults: each call is counted, and those the setting names fail or come
// back short (olkd_transport_faults.h). State is per thread, like the kept connection,
// so threads calling at once count their own calls.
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
    bool onward = false; // and every later call of the same kind
};

struct setting {
    fault faults[OLKD_TRANSPORT_MAX_FAULTS];
    size_t count = 0;
};

thread_local setting armed;
thread_local olkd_transport_fault_trace_t trace;
thread_local size_t current; // the fault of the call being made

bool read_number(const char *text, const char **end, unsigned long *value)
{
    char *stop = nullptr;
    errno = 0;
    *value = std::strtoul(text, &stop, 0);
    *end = stop;
    return errno == 0 && stop != text && text[0] >= '0' && text[0] <= '9';
}

// "call=N[+],errno=E" or "call=N[+],short", up to its end or the next ';'.
bool read_fault(const char *text, const char **end, fault &f)
{
    const char *rest = nullptr;
    unsigned long err = 0;
    if (std::strncmp(text, "call=", 5) != 0 || !read_number(text + 5, &rest, &f.call) ||
        f.call == 0)
        return false;
    if (*rest == '+') {
        f.onward = true;
        ++rest;
    }
    if (std::strncmp(rest, ",short", 6) == 0) {
        f.shorten = true;
        rest += 6;
    } else if (std::strncmp(rest, ",errno=", 7) == 0 && read_number(rest + 7, &rest, &err) &&
               err > 0 && err <= INT_MAX) {
        f.err = static_cast<int>(err);
    } else {
        return false;
    }
    *end = rest;
    return *rest == '\0' || *rest == ';';
}

// Faults separated by ';'; anything else arms nothing.
setting read_setting()
{
    const char *text = std::getenv(OLKD_TRANSPORT_FAULT_ENV);
    if (text == nullptr || text[0] == '\0')
        return {};
    const int saved = errno;
    setting s;
    const char *at = text;
    bool good = true;
    while (good) {
        good = s.count < OLKD_TRANSPORT_MAX_FAULTS && read_fault(at, &at, s.faults[s.count]);
        ++s.count;
        if (good && *at == '\0')
            break;
        ++at; // past the ';'
    }
    if (!good) {
        std::fprintf(stderr,
                     "olkd transport: %s=\"%s\" is not call=N,errno=E or call=N,short (N+ for "
                     "every later call of the kind), up to %d of them separated by ';'\n",
                     OLKD_TRANSPORT_FAULT_ENV, text, OLKD_TRANSPORT_MAX_FAULTS);
        s = {};
    }
    errno = saved;
    return s;
}

// Counts one call of `kind`; whether a fault of the setting names it (that fault is then
// `current`).
bool named(olkd_transport_call_t kind, bool can_be_short)
{
    ++trace.calls;
    for (size_t i = 0; i < armed.count; ++i) {
        const fault &f = armed.faults[i];
        const bool here = trace.calls == f.call || (f.onward && trace.calls > f.call &&
                                                    trace.faulted[i] == kind);
        if (here && (can_be_short || !f.shorten)) {
            current = i;
            return true;
        }
    }
    return false;
}

bool shortens()
{
    return armed.faults[current].shorten;
}

void took_effect(olkd_transport_call_t call)
{
    if (trace.faulted[current] == OLKD_TRANSPORT_CALL_NONE)
        trace.faulted[current] = call;
}

template <typename T>
T failed(olkd_transport_call_t call)
{
    took_effect(call);
    errno = armed.faults[current].err;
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
        took_effect(OLKD_TRANSPORT_CALL_SEND);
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
    return named(OLKD_TRANSPORT_CALL_SOCKET, false) ? failed<int>(OLKD_TRANSPORT_CALL_SOCKET)
                                                     : ::socket(domain, type, protocol);
}

int connect(int fd, const sockaddr *addr, socklen_t len)
{
    return named(OLKD_TRANSPORT_CALL_CONNECT, false) ? failed<int>(OLKD_TRANSPORT_CALL_CONNECT)
                                                      : ::connect(fd, addr, len);
}

ssize_t sendmsg(int fd, const msghdr *msg, int flags)
{
    if (!named(OLKD_TRANSPORT_CALL_SEND, true))
        return ::sendmsg(fd, msg, flags);
    return shortens() ? send_half(fd, msg, flags) : failed<ssize_t>(OLKD_TRANSPORT_CALL_SEND);
}

ssize_t recvmsg(int fd, msghdr *msg, int flags)
{
    if (!named(OLKD_TRANSPORT_CALL_RECEIVE, true))
        return ::recvmsg(fd, msg, flags);
    if (!shortens())
        return failed<ssize_t>(OLKD_TRANSPORT_CALL_RECEIVE);
    const ssize_t n = ::recvmsg(fd, msg, flags);
    if (n <= 0)
        return n; // no message moved: nothing to shorten
    took_effect(OLKD_TRANSPORT_CALL_RECEIVE);
    return n / 2;
}

int poll(pollfd *fds, nfds_t count, int timeout_ms)
{
    return named(OLKD_TRANSPORT_CALL_POLL, false) ? failed<int>(OLKD_TRANSPORT_CALL_POLL)
                                                   : ::poll(fds, count, timeout_ms);
}

} // namespace olkd_transport::sys

extern "C" olkd_transport_fault_trace_t olkd_transport_fault_trace(void)
{
    return trace;
}
