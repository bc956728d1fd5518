// Owners, locks and modes of olkd-sim's files.
#include "olkd_sim_fs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace olkd_sim {

bool trusted_owner(uid_t uid)
{
    return uid == 0 || uid == ::geteuid();
}

// A POSIX record lock, so that the daemon that fails to take it can name the holder.
bool lock_byte(int fd, off_t offset, pid_t &holder)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = 1;
    holder = 0;
    // A holder that goes between the two calls leaves the lock free for a second try.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::fcntl(fd, F_SETLK, &lock) == 0)
            return true;
        const int err = errno;
        if (err != EAGAIN && err != EACCES)
            return false;
        struct flock probe = lock;
        if (::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
            holder = probe.l_pid;
            errno = err;
            return false;
        }
    }
    errno = EAGAIN;
    return false;
}

std::string octal(mode_t mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "0%03o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string errno_text()
{
    return std::strerror(errno);
}

std::string directory_of(const std::string &path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace olkd_sim
