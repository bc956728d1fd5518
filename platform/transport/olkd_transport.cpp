// The configuration transport over a Unix SOCK_SEQPACKET socket: each call sends one
// request frame and reads one answer (olkd_wire.h) on a connection that the calling
// thread keeps between calls, once the daemon at the other end is one it trusts. The
// whole call is bounded by one deadline.
#include "cmi.h"
#include "olkd_answer.hpp"
#include "olkd_transport_sys.hpp"
#include "olkd_wire.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

static_assert(OLKD_WIRE_MAX_RESPONSE <= INT32_MAX, "a response length fits data_size");
static_assert(OLKD_WIRE_MAX_PAYLOAD <= INT32_MAX, "a payload length fits data_size");

namespace {

namespace sys = olkd_transport::sys;
using olkd_transport::answer_decoder;

// Keeps errno across clean-up calls that may change it.
class errno_guard {
  public:
    errno_guard() : saved_(errno) {}
    ~errno_guard() { errno = saved_; }
    errno_guard(const errno_guard &) = delete;
    errno_guard &operator=(const errno_guard &) = delete;

  private:
    int saved_;
};

int32 fail(int err)
{
    errno = err;
    return -1;
}

class deadline {
  public:
    explicit deadline(int timeout_ms) : end_ns_(now_ns() + int64_t{timeout_ms} * 1000000) {}

    // Milliseconds left, rounded up, for poll; 0 once the deadline has passed.
    int remaining_ms() const
    {
        const int64_t left = end_ns_ - now_ns();
        return left <= 0 ? 0 : static_cast<int>((left + 999999) / 1000000);
    }

  private:
    static int64_t now_ns()
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
    }

    int64_t end_ns_;
};

const char *socket_path()
{
    const char *path = std::getenv(OLKD_SOCKET_ENV);
    return path != nullptr && path[0] != '\0' ? path : OLKD_SOCKET_DEFAULT;
}

// A positive decimal number of milliseconds; anything else gives the default.
int timeout_ms()
{
    const char *text = std::getenv(OLKD_TIMEOUT_ENV);
    if (text == nullptr || text[0] < '0' || text[0] > '9')
        return OLKD_TIMEOUT_DEFAULT_MS;
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value <= 0 || value > INT_MAX)
        return OLKD_TIMEOUT_DEFAULT_MS;
    return static_cast<int>(value);
}

// Waits until fd is ready for `events`, or has an error or hang-up that the next call
// on it reports. Fails with ETIMEDOUT once the deadline has passed.
bool wait_for(int fd, short events, const deadline &dl)
{
    for (;;) {
        const int ms = dl.remaining_ms();
        if (ms == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd p{fd, events, 0};
        const int n = sys::poll(&p, 1, ms);
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

// A connection with nothing to read and no hang-up: the daemon sends nothing between
// answers, so anything else means the connection is of no further use.
bool idle(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return sys::poll(&p, 1, 0) == 0;
}

// The daemon's uid as the socket reports it must be root's, the caller's own, or the one
// the OLKD_DAEMON_UID setting names: a program of another user at the socket's path is
// not the daemon, and gets no request.
bool trusted_daemon(int fd)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    if (cred.uid == 0 || cred.uid == geteuid() || cred.uid == getuid())
        return true;
    const char *text = std::getenv(OLKD_DAEMON_UID_ENV);
    if (text == nullptr || text[0] < '0' || text[0] > '9')
        return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long named = std::strtoul(text, &end, 10);
    return errno == 0 && *end == '\0' && named == cred.uid;
}

int connect_to(const char *path, const deadline &dl)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const size_t len = std::strlen(path);
    if (len >= sizeof addr.sun_path)
        return fail(ENAMETOOLONG);
    std::memcpy(addr.sun_path, path, len + 1);

    const int fd = sys::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // A Unix socket connects at once or fails; EAGAIN means the daemon's listen queue
    // is full, so try again shortly until the deadline.
    while (sys::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        const int err = errno;
        if (err != EAGAIN || dl.remaining_ms() == 0) {
            close(fd);
            return fail(err == EAGAIN ? ETIMEDOUT : err);
        }
        sys::poll(nullptr, 0, 1);
    }
    if (!trusted_daemon(fd)) {
        close(fd);
        return fail(EPERM);
    }
    // Connected: from now on a receive blocks, bounded by SO_RCVTIMEO (see receive);
    // sends say MSG_DONTWAIT themselves.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int err = errno;
        close(fd);
        return fail(err);
    }
    return fd;
}

// The forks this process came through, as a child: counted in every child fork()
// makes, by the handler registered when the library is loaded (0 when registered). The
// handler runs in the new child while it has only the one thread, before anything else:
// nothing reads the count at the same time.
unsigned forks = 0;
unsigned forks_seen()
{
    return forks;
}
const int fork_handler = pthread_atfork(nullptr, nullptr, [] { ++forks; });

// The connection a thread keeps between calls. After fork the child holds a copy of
// its parent's descriptor: it never uses it, only closes its own copy (the parent's
// socket stays open) and connects anew.
class connection {
  public:
    connection() = default;
    connection(const connection &) = delete;
    connection &operator=(const connection &) = delete;
    ~connection() { drop(); }

    int fd() const { return fd_; }

    // Bounds the next receive to `ms` milliseconds, which the receive time-out set on
    // the socket may not exceed (a longer one is lowered; after a receive timed out
    // with time left, it is set anew). False when it cannot be set.
    bool bound_receive(int ms)
    {
        if (receive_ms_ != 0 && receive_ms_ <= ms)
            return true;
        const timeval tv{ms / 1000, (ms % 1000) * 1000};
        if (setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
            return false;
        receive_ms_ = ms;
        return true;
    }
    void receive_timed_out() { receive_ms_ = 0; }

    // Open by this process, for this socket path, and with nothing pending on it.
    bool reusable(const char *path) const
    {
        return fd_ >= 0 && own() && std::strcmp(path_, path) == 0 && idle(fd_);
    }

    bool open(const char *path, const deadline &dl)
    {
        drop();
        const int fd = connect_to(path, dl);
        if (fd < 0)
            return false;
        struct stat st = {};
        fstat(fd, &st);
        fd_ = fd;
        receive_ms_ = 0;
        pid_ = getpid();
        forks_ = forks_seen();
        ino_ = st.st_ino;
        std::strcpy(path_, path); // fits: connect_to checked its length
        return true;
    }

    void drop()
    {
        if (fd_ < 0)
            return;
        const errno_guard keep_errno;
        if (pid_ == getpid() || still_inherited_socket())
            close(fd_);
        fd_ = -1;
    }

  private:
    // Opened by this process: no fork since (counted by the fork handler, which spares a
    // system call per request), or else the same pid.
    bool own() const { return fork_handler == 0 ? forks_ == forks_seen() : pid_ == getpid(); }

    // A child may have closed the inherited descriptor and reused its number.
    bool still_inherited_socket() const
    {
        struct stat st = {};
        return fstat(fd_, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == ino_;
    }

    int fd_ = -1;
    int receive_ms_ = 0; // SO_RCVTIMEO as set, 0 for none
    pid_t pid_ = 0;
    unsigned forks_ = 0;
    ino_t ino_ = 0;
    char path_[sizeof(sockaddr_un::sun_path)] = {};
};

thread_local connection kept;

// Sends the one request message. A Unix SOCK_SEQPACKET send is atomic: the whole
// message went out, or none of it. Were only part of it sent, the daemon would hold a
// broken request: that is a protocol error, never mended by sending again.
bool send_request(int fd, const msghdr &msg, const deadline &dl)
{
    size_t len = 0;
    for (size_t i = 0; i < msg.msg_iovlen; ++i)
        len += msg.msg_iov[i].iov_len;
    for (;;) {
        const ssize_t n = sys::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            if (static_cast<size_t>(n) == len)
                return true;
            errno = EPROTO;
            return false;
        }
        if (errno != EAGAIN && errno != EINTR)
            return false;
        if (!wait_for(fd, POLLOUT, dl))
            return false;
    }
}

// Receives one message of at most len bytes on the kept connection: its length (0 at
// the end of the connection), and whether it was longer than len. The receive blocks
// until a message comes or the time left runs out (SO_RCVTIMEO): one system call for
// an answer that is on its way.
ssize_t receive(void *buf, size_t len, bool *truncated, const deadline &dl)
{
    for (;;) {
        const int ms = dl.remaining_ms();
        if (ms == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        if (!kept.bound_receive(ms))
            return -1;
        iovec iov{buf, len};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        const ssize_t n = sys::recvmsg(kept.fd(), &msg, 0);
        if (n >= 0) {
            *truncated = (msg.msg_flags & MSG_TRUNC) != 0;
            return n;
        }
        if (errno == EAGAIN)
            kept.receive_timed_out();
        else if (errno != EINTR)
            return -1;
    }
}

// Reads the answer, as answer_decoder checks it.
int32 receive_answer(const deadline &dl, void **recv_data, int32 *data_size)
{
    answer_decoder answer;
    if (!answer.start())
        return -1;
    answer_decoder::step step = answer_decoder::step::more;
    while (step == answer_decoder::step::more) {
        bool truncated = false;
        const ssize_t n = receive(answer.space(), answer.room(), &truncated, dl);
        if (n < 0)
            return -1;
        step = answer.take(static_cast<size_t>(n), truncated);
    }
    if (step == answer_decoder::step::failed)
        return -1;
    *data_size = answer.size();
    *recv_data = answer.release();
    return answer.status();
}

bool peer_gone(int err)
{
    return err == EPIPE || err == ECONNRESET || err == ENOTCONN;
}

// Sends the request on the kept connection, or on a new one, and reads the answer.
// The request goes out at most once: only a kept connection found dead before
// anything was sent is replaced and the request sent on the new one.
int32 exchange(const msghdr &request, const deadline &dl, void **recv_data, int32 *data_size)
{
    const char *path = socket_path();
    const bool reused = kept.reusable(path);
    if (!reused && !kept.open(path, dl))
        return -1;
    if (!send_request(kept.fd(), request, dl)) {
        if (!reused || !peer_gone(errno))
            return -1;
        if (!kept.open(path, dl) || !send_request(kept.fd(), request, dl))
            return -1;
    }
    return receive_answer(dl, recv_data, data_size);
}

size_t text_length(const char *text)
{
    return text == nullptr ? 0 : strnlen(text, OLKD_WIRE_MAX_TEXT + 1);
}

const char *level_name(int32 level)
{
    switch (level) {
    case 1:
        return "detail";
    case 2:
        return "error";
    default:
        return "report";
    }
}

} // namespace

int32 cmi_req_resp(uint32 opcode, cmi_msg_t msg_type, const void *payload, void **recv_data,
                   int32 *data_size, const char *username, const char *session_id, int32 service,
                   mts_q_handle_t q, int32 options)
{
    if (recv_data == nullptr || data_size == nullptr || *data_size < 0 ||
        (payload == nullptr && *data_size > 0))
        return fail(EINVAL);
    *recv_data = nullptr;
    const size_t user_len = text_length(username);
    const size_t session_len = text_length(session_id);
    const auto payload_len = static_cast<size_t>(*data_size);
    if (user_len > OLKD_WIRE_MAX_TEXT || session_len > OLKD_WIRE_MAX_TEXT ||
        payload_len > OLKD_WIRE_MAX_PAYLOAD)
        return fail(EMSGSIZE);

    olkd_wire_request_t header{OLKD_WIRE_MAGIC,
                               OLKD_WIRE_VERSION,
                               opcode,
                               static_cast<uint32>(msg_type),
                               service,
                               q,
                               options,
                               static_cast<uint32>(user_len),
                               static_cast<uint32>(session_len),
                               static_cast<uint32>(payload_len)};
    iovec parts[] = {{&header, sizeof header},
                     {const_cast<char *>(username), user_len},
                     {const_cast<char *>(session_id), session_len},
                     {const_cast<void *>(payload), payload_len}};
    msghdr request{};
    request.msg_iov = parts;
    request.msg_iovlen = sizeof parts / sizeof parts[0];

    sys::request_begins();
    const int32 status = exchange(request, deadline(timeout_ms()), recv_data, data_size);
    if (status < 0)
        kept.drop(); // what is left on the connection is unknown
    return status;
}

int32 olk_print_mts_error_message(int32 level, int32 err)
{
    const errno_guard keep_errno; // a caller may read errno again after printing
    char buf[128];
    const char *text = strerror_r(err, buf, sizeof buf);
    std::fprintf(stderr, "olkd transport: %s (level %d): %s\n", level_name(level),
                 static_cast<int>(level), text);
    return 0;
}
