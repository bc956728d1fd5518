// The state file's lock, owner and leftovers, and the watch over its journal.
#include "olkd_sim_state_file.h"

#include "olkd_sim_fs.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace olkd_sim {

namespace {

// SQLite locks the byte at 0x40000000 and the 511 after it; this one is the daemon's.
constexpr off_t kLockOffset = 0x40000200;

// `err` is the errno the caller saved right after the failed open, passed in because building the
// message could change errno itself.
std::string open_failure(const std::string &path, int err)
{
    switch (err) {
    case EROFS:
        return path + " is on a read-only file system: olkd-sim writes every change to its "
                      "state file; use one on a writable file system";
    case EACCES:
    case EPERM:
        return path + ": permission denied: olkd-sim must be able to read and write its "
                      "state file";
    case EISDIR:
        return path + " is not a regular file; it was left as it is";
    default:
        return path + ": " + std::strerror(err);
    }
}

// The tests run from type to owner to mode, and the first that fails words the error. Nothing is
// repaired here, so a refused file stays as it was found.
bool check_one(const std::string &path, const struct stat &st, std::string &error)
{
    const std::string uid = std::to_string(::geteuid());
    if (!S_ISREG(st.st_mode)) {
        error = path + " is not a regular file; it was left as it is";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        error = path + " belongs to uid " + std::to_string(st.st_uid) + ", not to uid " + uid +
                " that olkd-sim runs as: its owner could change the configuration behind "
                "olkd-sim's back. Give it to uid " +
                uid + " (chown " + uid + " " + path +
                ") or run olkd-sim as its owner; it was left as it is";
        return false;
    }
    // 022 picks the write bits of group and others: 0664 & 022 gives 020 and is refused, 0644 &
    // 022 gives 0 and passes. Read access for others is no ground for refusal.
    if ((st.st_mode & 022) != 0) {
        error = path + " can be written by other users (mode " + octal(st.st_mode) +
                "): they could change the configuration behind olkd-sim's back. Make it "
                "private (chmod go-w " +
                path + "); it was left as it is";
        return false;
    }
    return true;
}

// Matches the names mkostemp makes from PATH.new-XXXXXX: the prefix and exactly six letters or
// digits. With the 13-character prefix "state.db.new-", the name "state.db.new-a1B2c3" has 19
// characters and matches; "state.db.new-backup1" has 20 and does not.
bool is_leftover(const std::string &name, const std::string &prefix)
{
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        if (!std::isalnum(static_cast<unsigned char>(name[i])))
            return false;
    }
    return true;
}

// F_GETLK reports a lock that would conflict with the probe, and a process never conflicts with
// its own record locks, so only other processes count. A failed fcntl reads as locked, which makes
// remove_leftovers keep the file.
bool locked_by_another(int fd)
{
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kLockOffset;
    probe.l_len = 1;
    return ::fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
}

} // namespace

int open_state_file(const std::string &path, std::string &error)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        // A missing file leaves `error` untouched: claim_state_file takes -1 with an empty `error`
        // as its cue to create the file, so the caller must pass `error` in empty.
        if (err != ENOENT)
            error = open_failure(path, err);
        errno = err;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + " is not a regular file; it was left as it is";
        ::close(fd);
        return -1;
    }
    if (!lock_state_file(fd, path, error)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Locking again through the same process succeeds, which create_database and start_new_log rely on
// to regain a lock that SQLite dropped by closing a descriptor of its own.
bool lock_state_file(int fd, const std::string &path, std::string &error)
{
    pid_t holder = 0;
    if (lock_byte(fd, kLockOffset, holder))
        return true;
    error = holder > 0 ? path + " is in use by another olkd-sim (pid " + std::to_string(holder) +
                             "); stop it first or use another state file"
                       : "cannot lock " + path + ": " + errno_text();
    return false;
}

bool check_state_way(const std::string &path, std::string &error)
{
    static constexpr way_end kStateWay = {
        "the state file", "replace the state file or its journal behind olkd-sim's back", ""};
    return check_way(path, false, kStateWay, error);
}

bool check_private(int fd, const std::string &path, std::string &error)
{
    // The state file is judged through the locked descriptor, so the answer holds for the file in
    // use even if the path has come to name another.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = path + ": " + errno_text();
        return false;
    }
    return check_one(path, st, error) && check_journal_private(path, error);
}

bool check_journal_private(const std::string &path, std::string &error)
{
    // SQLite keeps its journal beside the file a link points to.
    char real[PATH_MAX];
    std::string base = path;
    if (::realpath(path.c_str(), real) != nullptr)
        base = real;
    struct stat st {};
    // Either file may be absent, as before the first use of the log. lstat does not follow links,
    // so a link in their place fails as not a regular file.
    for (const char *suffix : {"-wal", "-shm"}) {
        const std::string companion = base + suffix;
        if (::lstat(companion.c_str(), &st) != 0) {
            if (errno == ENOENT)
                continue;
            error = companion + ": " + errno_text();
            return false;
        }
        if (!check_one(companion, st, error))
            return false;
    }
    return true;
}

// Clean-up is best effort: whatever cannot be examined or opened is skipped without an error, and
// the start goes on.
void remove_leftovers(int fd, const std::string &path)
{
    struct stat own {};
    if (::fstat(fd, &own) != 0)
        return;
    const std::string dir = directory_of(path);
    const std::string prefix = base_of(path) + ".new-";
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr)
        return;
    while (const dirent *e = ::readdir(d)) {
        if (!is_leftover(e->d_name, prefix))
            continue;
        const std::string name = dir + "/" + e->d_name;
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        // A start killed right after linking the new file into place left a second name
        // of the state file itself: removed without opening it, which would release the
        // lock on the file.
        if (st.st_dev == own.st_dev && st.st_ino == own.st_ino) {
            ::unlink(name.c_str());
            continue;
        }
        // Closing this descriptor would drop any record lock this process has on the file, which
        // is why the state file's own inode was dealt with above. O_NOFOLLOW covers a name that
        // became a link after the lstat.
        const int other = ::open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (other < 0)
            continue;
        if (!locked_by_another(other))
            ::unlink(name.c_str());
        ::close(other);
    }
    ::closedir(d);
}

// ---- the journal watch ------------------------------------------------------------------

namespace {

// The device, inode and length of the file at `path` (errno set when there is none).
// No time stamp is asked for: once a file's change time has been asked for, its next
// write gets a time stamp of its own and the next sync writes its inode as well, a
// second write to the disk on every commit of the write-ahead log.
bool identify(const std::string &path, dev_t &dev, ino_t &ino, off_t &size)
{
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE | STATX_INO | STATX_SIZE, &st) != 0)
        return false;
    // statx hands out the device as two numbers; makedev joins them so that later checks compare
    // one dev_t.
    dev = makedev(st.stx_dev_major, st.stx_dev_minor);
    ino = st.stx_ino;
    size = static_cast<off_t>(st.stx_size);
    return true;
}

} // namespace

// Starting again replaces the whole baseline, as start_new_log needs after a new log. A file that
// cannot be identified stays unknown: check() then skips the state file's test, or adopts the log
// when it first sees it.
void journal_watch::start(const std::string &state, const std::string &log)
{
    state_ = state;
    log_ = log;
    state_id_ = log_id_ = {};
    log_size_ = log_now_ = 0;
    off_t size = 0;
    if (identify(state_, state_id_.dev, state_id_.ino, size))
        state_id_.known = true;
    if (identify(log_, log_id_.dev, log_id_.ino, log_size_))
        log_id_.known = true;
}

journal_watch::fault journal_watch::check()
{
    id now;
    off_t size = 0;
    if (state_id_.known) {
        // Only ENOENT counts as gone. Another failure, such as EACCES, proves nothing about the
        // file and is no fault.
        if (!identify(state_, now.dev, now.ino, size)
                ? errno == ENOENT
                : now.dev != state_id_.dev || now.ino != state_id_.ino)
            return fault::state_gone;
    }
    if (!identify(log_, now.dev, now.ino, size))
        return log_id_.known && errno == ENOENT ? fault::log_gone : fault::none;
    // The log's first appearance sets the baseline, so a log made after start() is not taken for a
    // replaced one.
    if (!log_id_.known) {
        log_id_ = {now.dev, now.ino, true};
        log_size_ = log_now_ = size;
        return fault::none;
    }
    if (now.dev != log_id_.dev || now.ino != log_id_.ino)
        return fault::log_gone;
    // Noted even when the log was cut, for length_now(), while the floor in log_size_ waits for
    // committed(). With a floor of 8000, a length of 12000 passes and becomes the floor once
    // committed; a later 8000 is then log_cut.
    log_now_ = size;
    return size < log_size_ ? fault::log_cut : fault::none;
}

// Needs a check() since start(), which leaves log_now_ at 0: without one the floor would fall to 0
// and no cut would be noticed.
void journal_watch::committed()
{
    log_size_ = log_now_;
}

} // namespace olkd_sim
