// Owners, locks and modes of olkd-sim's files.
#include "olkd_sim_fs.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace olkd_sim {

namespace {

constexpr int kMaxLinks = 16; // symbolic links followed on the way, as the kernel's 40 is

std::string own_uid()
{
    return std::to_string(::geteuid());
}

// Whether one entry on the way (a directory or a link) is safe from other users.
bool check_entry(const std::string &at, const struct stat &st, const way_end &end,
                 std::string &error)
{
    if (!trusted_owner(st.st_uid)) {
        error = at + " belongs to uid " + std::to_string(st.st_uid) + ", not to root or uid " +
                own_uid() + " that olkd-sim runs as: that user could " + end.harm + ". Put " +
                end.what + " in a directory that only root or uid " + own_uid() +
                " owns and writes" + end.example;
        return false;
    }
    // Write permission for group or others (022) on a directory lets them replace its entries.
    // Mode 0775 leaves 020 and is refused; 1777 passes for its sticky bit. For a link only the
    // owner counts.
    if (S_ISDIR(st.st_mode) && (st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0) {
        error = at + " can be written by other users (mode " + octal(st.st_mode) +
                ", not sticky): they could " + end.harm + ". Put " + end.what +
                " in a directory that only its owner writes" + end.example;
        return false;
    }
    if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
        error = at + " is not a directory";
        return false;
    }
    return true;
}

// Walks the path one name at a time from the root: /run/olkd/sock is checked as /, /run, /run/olkd
// and then the last entry. A link's target gets a walk of its own by recursion, and the outer walk
// then goes on through the link.
bool check_way_from(const std::string &path, bool to_directory, const way_end &end, int links,
                    std::string &error)
{
    // The count is of nested targets, not of all links met, so a link that leads back to itself
    // ends here instead of recursing forever.
    if (links > kMaxLinks) {
        error = "too many symbolic links on the way to " + path;
        return false;
    }
    // absolute() hands a relative path back unchanged when getcwd fails.
    if (path.empty() || path[0] != '/') {
        error = "cannot check the way to " + path + ": the working directory has no name";
        return false;
    }
    std::string at;
    size_t pos = 0;
    while (pos <= path.size()) {
        // For the last name find gives npos, cut to the path's length; pos then passes the end,
        // which sets last and ends the loop.
        const size_t end_of_part = std::min(path.find('/', pos), path.size());
        const std::string part = path.substr(pos, end_of_part - pos);
        pos = end_of_part + 1;
        // Doubled slashes and "." add no entry. ".." is kept, so that lstat resolves it after any
        // links before it.
        if (!at.empty() && (part.empty() || part == "."))
            continue;
        const bool last = pos > path.size();
        // Taken before at grows: a relative target starts from the link's own directory, so /run/a
        // leading to b is checked as /run/b.
        const std::string parent = at.empty() ? "/" : at;
        at = at.empty() || at == "/" ? "/" + part : at + "/" + part;
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            if (errno == ENOENT)
                return true;
            error = "cannot check " + at + ": " + errno_text();
            return false;
        }
        if (last && !to_directory && !S_ISLNK(st.st_mode))
            return true;
        if (!check_entry(at, st, end, error))
            return false;
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            const ssize_t n = ::readlink(at.c_str(), target, sizeof target - 1);
            if (n <= 0) {
                error = "cannot read the link " + at + ": " + errno_text();
                return false;
            }
            const std::string to(target, static_cast<size_t>(n));
            // A link in mid-path must lead to a directory, even when the path's end may be a file.
            if (!check_way_from(to[0] == '/' ? to : parent + "/" + to, to_directory || !last, end,
                                links + 1, error))
                return false;
        }
    }
    return true;
}

} // namespace

bool trusted_owner(uid_t uid)
{
    return uid == 0 || uid == ::geteuid();
}

bool own_entry(const std::string &path, const struct stat &st, mode_t type, const char *harm,
               std::string &error)
{
    const std::string owner = std::to_string(st.st_uid), uid = std::to_string(::geteuid());
    const std::string remove = ". Remove it (rm " + path + ", as uid " + owner +
                               " or root) or use a directory of olkd-sim's own";
    if (S_ISLNK(st.st_mode)) {
        error = path + " is a symbolic link of uid " + owner +
                ", which olkd-sim does not follow there: its owner could " + harm + remove;
        return false;
    }
    if ((st.st_mode & S_IFMT) != type) {
        error = path + " (of uid " + owner + ") is not a " +
                (type == S_IFSOCK ? "socket" : "regular file") + remove;
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        error = path + " belongs to uid " + owner + ", not to uid " + uid +
                " that olkd-sim runs as: its owner could " + harm + remove;
        return false;
    }
    // Writing to a socket is connecting to it: only a file's mode matters here.
    if (type == S_IFREG && (st.st_mode & 022) != 0) {
        error = path + " can be written by other users (mode " + octal(st.st_mode) +
                "): they could " + harm + ". Make it private (chmod go-w " + path + ")";
        return false;
    }
    return true;
}

bool check_way(const std::string &path, bool to_directory, const way_end &end, std::string &error)
{
    return check_way_from(absolute(path), to_directory, end, 0, error);
}

std::string absolute(const std::string &path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr)
        return path;
    return std::string(cwd) + "/" + path;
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
        // Saved because F_GETLK below may change errno, which the caller reads.
        const int err = errno;
        if (err != EAGAIN && err != EACCES)
            return false;
        // A copy, since F_GETLK overwrites the struct and the second try needs the request intact.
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
    // The mask drops the file type bits: a directory's 040755 gives 0755, while 01777 keeps its
    // fourth digit.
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
    // A slash at position 0 is the root itself: /sock gives / rather than an empty text.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace olkd_sim
