// The way to olkd-sim's socket, its directory, its lock and the listening socket.
#include "olkd_sim_socket.h"

#include "olkd_sim_fs.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace olkd_sim {

namespace {

constexpr int kBacklog = 128; // connections waiting to be accepted

bool make_address(const std::string &path, sockaddr_un &addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

// Who could put another program in the daemon's place.
constexpr way_end kSocketWay = {"the socket", "put another program in olkd-sim's place",
                                ", such as /run/olkd"};

// The socket's directory: made with the options' mode and group when missing; an
// existing one is left as it is, with a warning when it keeps out whom the options let in.
bool make_directory(const std::string &dir, const socket_options &options, std::string &error,
                    std::string &warning)
{
    const mode_t mode = directory_mode(options.mode);
    if (::mkdir(dir.c_str(), 0700) == 0) {
        if (::chmod(dir.c_str(), mode) != 0 ||
            (options.group != static_cast<gid_t>(-1) &&
             ::chown(dir.c_str(), static_cast<uid_t>(-1), options.group) != 0)) {
            error = "cannot set up the socket directory " + dir + ": " + errno_text();
            return false;
        }
        return true;
    }
    if (errno != EEXIST) {
        error = "cannot create the socket directory " + dir + ": " + errno_text();
        return false;
    }
    // It may have come into being since the way was checked.
    struct stat st {};
    if (!check_way(dir, true, kSocketWay, error))
        return false;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = dir + " is not a directory";
        return false;
    }
    const bool group_kept_out = options.group != static_cast<gid_t>(-1) &&
                                (st.st_gid != options.group || (st.st_mode & 0010) == 0);
    const bool others_kept_out = (mode & 0001) != 0 && (st.st_mode & 0001) == 0;
    if (group_kept_out || others_kept_out)
        warning = "the socket directory " + dir + " exists with mode " + octal(st.st_mode) +
                  " and group " + std::to_string(st.st_gid) +
                  ": it keeps out some of whom --socket-group and --socket-mode let in; "
                  "olkd-sim left it as it is";
    return true;
}

// The lock beside the socket, or the message naming the daemon that holds it. It must be
// the daemon's own: whoever else could open it could hold the lock.
int take_lock(const std::string &path, std::string &error)
{
    const std::string name = path + ".lock";
    static constexpr char kHarm[] = "hold the lock and keep olkd-sim from starting";
    const int fd =
        ::open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat st {};
    if (fd < 0) {
        const std::string why = errno_text();
        if (::lstat(name.c_str(), &st) != 0 || own_entry(name, st, S_IFREG, kHarm, error))
            error = "cannot open the lock file " + name + ": " + why;
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !own_entry(name, st, S_IFREG, kHarm, error)) {
        if (error.empty())
            error = "cannot open the lock file " + name + ": " + errno_text();
        ::close(fd);
        return -1;
    }
    pid_t holder = 0;
    if (lock_byte(fd, 0, holder))
        return fd;
    error = holder > 0 ? "another olkd-sim (pid " + std::to_string(holder) + ") serves " + path +
                             "; stop it first or use another socket"
                       : "cannot lock " + name + ": " + errno_text();
    ::close(fd);
    return -1;
}

// True when a program listens on `path`, also one whose queue of connections is full.
// The connection is made without waiting, so that a stopped daemon cannot hold up the
// start.
bool someone_listens(const std::string &path)
{
    sockaddr_un addr;
    if (!make_address(path, addr))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const bool up =
        ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 || errno == EAGAIN;
    ::close(fd);
    return up;
}

// What lies at the socket's path: nothing, or a socket of the daemon's uid nobody listens
// on any more. A socket of another user is no olkd-sim of this uid, and cannot be
// replaced where the directory is sticky.
bool path_is_free(const std::string &path, std::string &error)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return true;
    if (!S_ISSOCK(st.st_mode)) {
        error = path + " exists and is not a socket; it was left as it is";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        error = "the socket " + path + " belongs to uid " + std::to_string(st.st_uid) +
                ", not to uid " + std::to_string(::geteuid()) +
                " that olkd-sim runs as: it is no olkd-sim of this uid. Remove it (rm " + path +
                ", as uid " + std::to_string(st.st_uid) + " or root) or use another socket path";
        return false;
    }
    if (someone_listens(path)) {
        error = "another daemon already serves " + path;
        return false;
    }
    return true;
}

// The name the socket is made under before it is renamed into place: short, so that it
// fits wherever the socket's own path fits; unique, as the lock is held, unless another
// user made a file of that name first (in a sticky directory): then `attempt` 1 and on
// give names of random letters no one can make ahead. When even the first name does not
// fit, the socket is made in place.
std::string temporary_name(const std::string &path, unsigned attempt)
{
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    unsigned long n = static_cast<unsigned long>(::getpid());
    if (attempt > 0) {
        uint32_t r = 0;
        if (::getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r))
            r = static_cast<uint32_t>(n * 2654435761u + attempt);
        n = r;
    }
    std::string id = attempt > 0 ? "~" : "";
    for (; n != 0; n /= 36)
        id += kDigits[n % 36];
    const std::string dir = directory_of(path);
    const std::string tmp = (dir == "/" ? "" : dir) + "/.~" + id;
    return tmp.size() < sizeof(sockaddr_un::sun_path) ? tmp : path;
}

// A temporary name for the socket that nobody else holds; a socket of the daemon's own
// left there by a killed start is removed. Empty, with `error` naming the last owner met,
// when every name tried is another user's.
std::string free_temporary_name(const std::string &path, std::string &error)
{
    constexpr unsigned kAttempts = 8;
    for (unsigned attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string tmp = temporary_name(path, attempt);
        struct stat left {};
        if (tmp == path || ::lstat(tmp.c_str(), &left) != 0)
            return tmp;
        if (own_entry(tmp, left, S_IFSOCK, "take the place of olkd-sim's socket", error)) {
            ::unlink(tmp.c_str());
            return tmp;
        }
    }
    return {};
}

} // namespace

mode_t directory_mode(mode_t socket_mode)
{
    return 0700 | ((socket_mode & 0070) != 0 ? 0010 : 0) | ((socket_mode & 0007) != 0 ? 0001 : 0);
}

std::unique_ptr<listener> listener::open(const socket_options &options, std::string &error,
                                         std::string &warning)
{
    const std::string path = absolute(options.path);
    sockaddr_un addr;
    if (!make_address(path, addr)) {
        error = "the socket path " + path + " is too long for a Unix socket";
        return nullptr;
    }
    const std::string dir = directory_of(path);
    if (!check_way(dir, true, kSocketWay, error) || !make_directory(dir, options, error, warning))
        return nullptr;
    std::unique_ptr<listener> l(new listener);
    l->path_ = path;
    l->lock_fd_ = take_lock(path, error);
    if (l->lock_fd_ < 0 || !path_is_free(path, error))
        return nullptr;

    const std::string tmp = free_temporary_name(path, error);
    if (tmp.empty())
        return nullptr;
    error.clear();
    sockaddr_un tmp_addr;
    make_address(tmp, tmp_addr);
    l->fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (l->fd_ < 0) {
        error = "cannot make a socket: " + errno_text();
        return nullptr;
    }
    const mode_t old_mask = ::umask(0177);
    const bool bound =
        ::bind(l->fd_, reinterpret_cast<sockaddr *>(&tmp_addr), sizeof tmp_addr) == 0;
    ::umask(old_mask);
    struct stat st {};
    if (!bound || ::chmod(tmp.c_str(), options.mode) != 0 ||
        (options.group != static_cast<gid_t>(-1) &&
         ::chown(tmp.c_str(), static_cast<uid_t>(-1), options.group) != 0) ||
        ::listen(l->fd_, kBacklog) != 0 ||
        (tmp != path && ::rename(tmp.c_str(), path.c_str()) != 0) ||
        ::stat(path.c_str(), &st) != 0) {
        error = "cannot listen on " + path + ": " + errno_text();
        if (bound)
            ::unlink(tmp.c_str());
        return nullptr;
    }
    l->dev_ = st.st_dev;
    l->ino_ = st.st_ino;
    return l;
}

namespace {

constexpr int kFirstPassedFd = 3; // the first descriptor a service manager passes

// A socket option of the passed socket, -1 when it cannot be read.
int socket_option(int fd, int name)
{
    int value = 0;
    socklen_t len = sizeof value;
    return ::getsockopt(fd, SOL_SOCKET, name, &value, &len) == 0 ? value : -1;
}

// The path the passed socket is bound to; empty (with `error`) when it has none.
std::string bound_path(int fd, std::string &error)
{
    sockaddr_un addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        error = "cannot read the address of the socket the service manager passed: " +
                errno_text();
        return {};
    }
    const size_t max = len > offsetof(sockaddr_un, sun_path)
                           ? len - offsetof(sockaddr_un, sun_path)
                           : 0;
    const std::string path(addr.sun_path, ::strnlen(addr.sun_path, max));
    if (path.empty() || path[0] != '/')
        error = "the socket the service manager passed is bound to no path (an abstract or no "
                "name): clients find olkd-sim by the socket's path";
    return error.empty() ? path : std::string();
}

} // namespace

int passed_socket(std::string &error)
{
    const char *pid = std::getenv("LISTEN_PID");
    const char *fds = std::getenv("LISTEN_FDS");
    const std::string pid_text = pid != nullptr ? pid : "", fds_text = fds != nullptr ? fds : "";
    for (const char *name : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"})
        ::unsetenv(name);
    if (pid_text != std::to_string(::getpid()) || fds_text.empty())
        return -1;
    if (fds_text != "1") {
        error = "the service manager passed " + fds_text +
                " descriptors (LISTEN_FDS); olkd-sim serves one socket";
        return -2;
    }
    ::fcntl(kFirstPassedFd, F_SETFD, FD_CLOEXEC);
    return kFirstPassedFd;
}

std::unique_ptr<listener> listener::adopt(int fd, std::string &error)
{
    std::unique_ptr<listener> l(new listener);
    l->fd_ = fd;
    l->adopted_ = true;
    if (socket_option(fd, SO_DOMAIN) != AF_UNIX || socket_option(fd, SO_TYPE) != SOCK_SEQPACKET ||
        socket_option(fd, SO_ACCEPTCONN) != 1) {
        error = "the descriptor the service manager passed is not a Unix SOCK_SEQPACKET socket "
                "that listens";
        return nullptr;
    }
    l->path_ = bound_path(fd, error);
    if (l->path_.empty() || !check_way(directory_of(l->path_), true, kSocketWay, error))
        return nullptr;
    struct stat st {};
    if (::lstat(l->path_.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        error = "no socket lies at " + l->path_ + ", where the socket the service manager passed "
                "was bound";
        return nullptr;
    }
    if (!trusted_owner(st.st_uid)) {
        error = "the socket " + l->path_ + " belongs to uid " + std::to_string(st.st_uid) +
                ", not to root or uid " + std::to_string(::geteuid()) + " that olkd-sim runs as";
        return nullptr;
    }
    return l;
}

listener::~listener()
{
    if (fd_ >= 0) {
        ::close(fd_);
        struct stat st {};
        if (ino_ != 0 && ::stat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
            ::unlink(path_.c_str());
    }
    if (lock_fd_ >= 0)
        ::close(lock_fd_);
}

} // namespace olkd_sim
