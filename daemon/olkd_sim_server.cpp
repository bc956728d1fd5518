// The listening socket and the connections of olkd-sim.
#include "olkd_sim_server.h"

#include "olkd_sim_status.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace olkd_sim {

namespace {

constexpr size_t kMaxConnections = 512;
constexpr int kRefusedPeerWaitSec = 5; // how long a refused peer may take to ask
constexpr int kSendTimeoutSec = 10;    // a client that reads no answer is dropped

std::string errno_text()
{
    return std::strerror(errno);
}

bool make_address(const std::string &path, sockaddr_un &addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

// True when a daemon answers on `path`.
bool someone_listens(const std::string &path)
{
    sockaddr_un addr;
    if (!make_address(path, addr))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool up = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return up;
}

// The listening socket: made in the socket's directory (created 0700 when missing)
// under a temporary name, mode 0600, listening, then renamed into place, so that a
// client finds either no socket or one that accepts.
int listen_on(const std::string &path, ino_t &inode, const log_sink &log)
{
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string tmp = (dir.empty() ? "" : dir) + "/.olkd-sim." + std::to_string(::getpid());
    sockaddr_un addr, tmp_addr;
    if (!make_address(path, addr) || !make_address(tmp, tmp_addr)) {
        log("the socket path " + path + " is too long for a Unix socket");
        return -1;
    }
    struct stat st {};
    if (!dir.empty() && ::stat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT || ::mkdir(dir.c_str(), 0700) != 0) {
            log("cannot create the socket directory " + dir + ": " + errno_text());
            return -1;
        }
    } else if (!dir.empty() && (st.st_mode & 077) != 0) {
        log("warning: the socket directory " + dir + " is open to other users");
    }
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            log(path + " exists and is not a socket; it was left as it is");
            return -1;
        }
        if (someone_listens(path)) {
            log("another daemon already serves " + path);
            return -1;
        }
    }
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        log("cannot make a socket: " + errno_text());
        return -1;
    }
    ::unlink(tmp.c_str());
    const mode_t old_mask = ::umask(0177);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&tmp_addr), sizeof tmp_addr) == 0;
    ::umask(old_mask);
    if (!bound || ::chmod(tmp.c_str(), 0600) != 0 || ::listen(fd, 128) != 0 ||
        ::rename(tmp.c_str(), path.c_str()) != 0 || ::stat(path.c_str(), &st) != 0) {
        log("cannot listen on " + path + ": " + errno_text());
        ::unlink(tmp.c_str());
        ::close(fd);
        return -1;
    }
    inode = st.st_ino;
    return fd;
}

bool send_all(int fd, const std::string &message)
{
    return ::send(fd, message.data(), message.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(message.size());
}

// The answer: its header message, then the data in messages of at most a chunk.
bool send_answer(int fd, const answer &a)
{
    if (!send_all(fd, encode_answer_header(a.status, a.data.size())))
        return false;
    for (size_t at = 0; at < a.data.size(); at += OLKD_WIRE_CHUNK) {
        if (!send_all(fd, a.data.substr(at, OLKD_WIRE_CHUNK)))
            return false;
    }
    return true;
}

// The open connections. Stopping shuts the receiving side of each down: a connection
// thread then reads what was already sent to it, answers it, and sees the end.
class connections {
  public:
    bool enter(int fd)
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (fds_.size() >= kMaxConnections)
            return false;
        fds_.insert(fd);
        return true;
    }
    void leave(int fd)
    {
        std::lock_guard<std::mutex> lock(mu_);
        fds_.erase(fd);
        ::close(fd);
        idle_.notify_all();
    }
    void stop_all_and_wait()
    {
        std::unique_lock<std::mutex> lock(mu_);
        for (const int fd : fds_)
            ::shutdown(fd, SHUT_RD);
        idle_.wait(lock, [this] { return fds_.empty(); });
    }

  private:
    std::mutex mu_;
    std::condition_variable idle_;
    std::set<int> fds_;
};

// Serves one connection until the peer closes it, a frame asks to close, or the
// daemon stops. Every request received is answered.
void serve_connection(service &svc, int fd, peer who)
{
    std::vector<unsigned char> buf(kMaxRequestFrame);
    for (;;) {
        iovec iov = {buf.data(), buf.size()};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        const ssize_t got = ::recvmsg(fd, &msg, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // closed, stopping, or a refused peer that asked nothing in time
        // A frame longer than any request is cut by the receive; it is refused whole.
        const bool whole = (msg.msg_flags & MSG_TRUNC) == 0;
        const answer a = whole || !who.allowed
                             ? svc.handle_frame(buf.data(), static_cast<size_t>(got), who)
                             : answer{OLKD_SIM_ERR_BAD_REQUEST, {}, false};
        if (!send_answer(fd, a) || a.close)
            break;
    }
}

peer peer_of(int fd, const server_options &options)
{
    peer who;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return who; // not allowed
    who.uid = cred.uid;
    who.pid = cred.pid;
    who.allowed = cred.uid == 0 || cred.uid == ::getuid() ||
                  std::find(options.allowed_uids.begin(), options.allowed_uids.end(), cred.uid) !=
                      options.allowed_uids.end();
    return who;
}

} // namespace

int run_server(service &svc, const server_options &options, const log_sink &log)
{
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // Every thread started from here on inherits the blocked signals; they arrive
    // through the signal descriptor only.
    if (::pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr) != 0) {
        log("cannot block the stop signals");
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    const int sig_fd = ::signalfd(-1, &stop_signals, SFD_CLOEXEC);
    if (sig_fd < 0) {
        log("cannot set up the stop signals: " + errno_text());
        return 1;
    }
    ino_t inode = 0;
    const int listen_fd = listen_on(options.socket_path, inode, log);
    if (listen_fd < 0)
        return 1;
    log("serving " + options.socket_path);

    connections conns;
    for (;;) {
        pollfd fds[2] = {{listen_fd, POLLIN, 0}, {sig_fd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            log("poll: " + errno_text());
            break;
        }
        if (fds[1].revents != 0)
            break;
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue; // the client went away, or descriptors ran out for a moment
        const peer who = peer_of(fd, options);
        if (!who.allowed) {
            log("refusing the peer uid " + std::to_string(who.uid) + " pid " +
                std::to_string(who.pid));
        }
        const timeval send_timeout = {kSendTimeoutSec, 0};
        const timeval ask_timeout = {kRefusedPeerWaitSec, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
        if (!who.allowed)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &ask_timeout, sizeof ask_timeout);
        if (!conns.enter(fd)) {
            log("too many connections; closing a new one");
            ::close(fd);
            continue;
        }
        try {
            std::thread([&svc, &conns, fd, who] {
                serve_connection(svc, fd, who);
                conns.leave(fd);
            }).detach();
        } catch (const std::system_error &e) {
            log(std::string("cannot serve a new connection: ") + e.what());
            conns.leave(fd);
        }
    }

    ::close(listen_fd);
    struct stat st {};
    if (::stat(options.socket_path.c_str(), &st) == 0 && st.st_ino == inode)
        ::unlink(options.socket_path.c_str());
    // Every connection finishes the requests it received and goes.
    conns.stop_all_and_wait();
    ::close(sig_fd);
    log("stopped");
    return 0;
}

} // namespace olkd_sim
