// The state file's lock, owner and leftovers, and the watch over its journal.
#include "olkd_sim_state_file.h"

#include "olkd_sim_fs.h"

#include <sqlite3.h>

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
#include <utility>

namespace olkd_sim {

namespace {

// SQLite locks the byte at 0x40000000 and the 511 after it; this one is the daemon's.
constexpr off_t kLockOffset = 0x40000200;

// The name a new state file is made under, the path and this with six characters after
// it: one no person would choose, so that only the daemon's own leftovers are removed.
constexpr char kUnfinished[] = ".olkd-sim-unfinished-";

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

// Locks the state file open as `fd`; a file being made keeps its lock when it is
// linked into place.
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

// Opens the state file for reading and writing and locks it. -1 with `error` set, or
// with errno ENOENT and `error` empty when there is no file.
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

// Whether other users could change what the state file's path leads to: the rule of
// check_way (olkd_sim_fs.h) for every directory and link on the way to it, and for the
// path itself when it is a link. Whoever could would replace the file or its journal.
bool check_state_way(const std::string &path, std::string &error)
{
    static constexpr way_end kStateWay = {
        "the state file", "replace the state file or its journal behind olkd-sim's back", ""};
    return check_way(path, false, kStateWay, error);
}

// Whether the -wal and -shm files, where they are, belong to the daemon's uid and only
// it may write them: at the start, and for a journal made anew while the daemon runs.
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

// The -wal and -shm files as SQLite has just opened them (a read of `db` opens both):
// each at its path of the daemon's uid, only it may write it, not a link, and the very
// file a descriptor of the process holds. Checked before, they could still be made by
// another user in a sticky directory between the check and SQLite's open.
bool check_journal_held(sqlite3 *db, const std::string &path, std::string &error)
{
    if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
        error = path + ": " + sqlite3_errmsg(db);
        return false;
    }
    char real[PATH_MAX];
    const std::string base = ::realpath(path.c_str(), real) != nullptr ? real : path;
    for (const char *suffix : {"-wal", "-shm"}) {
        const std::string companion = base + suffix;
        struct stat st {};
        if (::lstat(companion.c_str(), &st) != 0) {
            error = companion + ", opened by SQLite, is gone: " + errno_text() +
                    "; it was left as it is";
            return false;
        }
        if (!check_one(companion, st, error))
            return false;
        bool held = false;
        if (DIR *d = ::opendir("/proc/self/fd")) {
            while (const dirent *e = ::readdir(d)) {
                struct stat open {};
                const int fd = std::atoi(e->d_name);
                held = held || (e->d_name[0] != '.' && ::fstat(fd, &open) == 0 &&
                                open.st_dev == st.st_dev && open.st_ino == st.st_ino);
            }
            ::closedir(d);
        }
        if (!held) {
            error = companion + " is not the file SQLite opened: another program replaced it; "
                                "it was left as it is";
            return false;
        }
    }
    return true;
}

// The same for the state file (open as `fd`, found at `path`) and its journal.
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

// Removes a leftover's journal files, where they are the daemon's own.
void remove_companions(const std::string &name)
{
    for (const char *suffix : {"-wal", "-shm", "-journal"}) {
        const std::string companion = name + suffix;
        struct stat st {};
        if (::lstat(companion.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == ::geteuid())
            ::unlink(companion.c_str());
    }
}

// Removes the PATH.olkd-sim-unfinished-XXXXXX files of starts killed while they made
// the state file (open and locked as `fd`), with their journal files; one still being
// made by another daemon is locked and stays. No other file is touched: a person may
// keep PATH.new-backup, or any name but one no person would choose.
void remove_leftovers(int fd, const std::string &path)
{
    struct stat own {};
    if (::fstat(fd, &own) != 0)
        return;
    const std::string dir = directory_of(path);
    const std::string prefix = base_of(path) + kUnfinished;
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
            remove_companions(name);
            continue;
        }
        const int other = ::open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (other < 0)
            continue;
        if (!locked_by_another(other)) {
            ::unlink(name.c_str());
            remove_companions(name);
        }
        ::close(other);
    }
    ::closedir(d);
}

// The first 100 bytes of an SQLite database: its header, read through the locked
// descriptor (a second descriptor of the file, once closed, would release the lock).
bool read_header(int fd, const std::string &path, std::string &error)
{
    unsigned char header[100];
    const ssize_t n = ::pread(fd, header, sizeof header, 0);
    if (n < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (n != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header, "SQLite format 3", 16) != 0) {
        error = path + " is not a database; it was left as it is";
        return false;
    }
    const uint32_t app = (uint32_t{header[68]} << 24) | (uint32_t{header[69]} << 16) |
                         (uint32_t{header[70]} << 8) | uint32_t{header[71]};
    if (app != kApplicationId) {
        error = path + " is a database of another program, not a state file of olkd-sim; it "
                       "was left as it is";
        return false;
    }
    return true;
}

bool sync_directory_of(const std::string &path)
{
    const int fd = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// A new database at `path` with the schema, closed again.
bool build_database(const std::string &path, schema_steps steps, std::string &error)
{
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    if (ok) {
        const std::string setup = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                                  "; PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"
                                  " BEGIN; " +
                                  new_schema(steps) + " COMMIT;";
        ok = sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!ok)
            error = std::string("cannot create ") + path + ": " + sqlite3_errmsg(db);
    } else {
        error = "cannot create " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    }
    // Closing the last connection checkpoints the write-ahead log into the file.
    return sqlite3_close(db) == SQLITE_OK && ok;
}

// Creates a new state file at `path`: built under a temporary name, locked, and linked
// into place once complete, so that the path never holds a half-made database nor one
// another daemon could take. The locked descriptor, or -1; `taken` when another daemon
// linked its own file into place first.
int create_database(const std::string &path, schema_steps steps, std::string &error, bool &taken)
{
    taken = false;
    // A journal without its state file belongs to a configuration that was removed; a
    // new file would take the journal's pages for its own.
    for (const char *suffix : {"-wal", "-shm"}) {
        struct stat st {};
        if (::lstat((path + suffix).c_str(), &st) == 0) {
            error = path + " is missing but " + path + suffix +
                    " is there: the state file was removed and its journal kept. Put the "
                    "state file back, or move " +
                    path + suffix + " away to start with a new configuration";
            return -1;
        }
    }
    std::string tmp = path + kUnfinished + "XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return -1;
    }
    // SQLite closing its own descriptor of the file releases the lock: it is taken
    // again before the file gets its name.
    bool ok = lock_state_file(fd, tmp, error) && build_database(tmp, steps, error) &&
              lock_state_file(fd, tmp, error);
    if (ok && ::link(tmp.c_str(), path.c_str()) != 0) {
        taken = errno == EEXIST;
        error = "cannot create " + path + ": " + std::strerror(errno);
        ok = false;
    }
    ::unlink(tmp.c_str());
    if (ok && !sync_directory_of(path)) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        ok = false;
    }
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The state file, open and locked: the existing one, or a new one.
int claim_state_file(const std::string &path, schema_steps steps, std::string &error)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = open_state_file(path, error);
        if (fd >= 0 || !error.empty())
            return fd;
        bool taken = false;
        const int made = create_database(path, steps, error, taken);
        if (made >= 0 || !taken)
            return made;
        error.clear(); // another daemon made it meanwhile: open that one
    }
    error = "cannot create " + path + ": other programs keep making and removing it";
    return -1;
}

// ---- the journal watch ------------------------------------------------------------------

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

// ---- the state file of a store ---------------------------------------------------------

state_file::~state_file()
{
    if (lock_fd_ >= 0)
        ::close(lock_fd_);
}

bool state_file::claim(const std::string &path, schema_steps steps, std::string &error)
{
    claimed_ = path;
    if (!check_state_way(path, error))
        return false;
    lock_fd_ = claim_state_file(path, steps, error);
    if (lock_fd_ < 0 || !check_private(lock_fd_, path, error) ||
        !read_header(lock_fd_, path, error))
        return false;
    remove_leftovers(lock_fd_, path);
    return true;
}

namespace {

// The verdict of SQLite's integrity check: "ok", or what it found.
std::string integrity_of(sqlite3 *db)
{
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) != SQLITE_OK)
        return sqlite3_errmsg(db);
    std::string verdict;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
        verdict += (verdict.empty() ? "" : "; ") + std::string(text ? text : "");
    }
    if (rc != SQLITE_DONE)
        verdict = sqlite3_errmsg(db);
    sqlite3_finalize(st);
    return verdict;
}

// The schema version `db` holds, if this program reads it: -1 otherwise, with `error`.
int64_t readable_version(sqlite3 *db, const std::string &path, schema_steps steps,
                         std::string &error)
{
    const int64_t known = schema_version(steps);
    const int64_t version = stored_schema_version(db);
    if (version < 1) {
        error = path + " holds no schema version of olkd-sim; it was left as it is";
        return -1;
    }
    if (version > known) {
        error = path + " holds schema version " + std::to_string(version) +
                ", newer than this olkd-sim knows (it reads versions 1 to " +
                std::to_string(known) + "); it was left as it is";
        return -1;
    }
    return version;
}

// Whether the schema of `db` is that of `version`; `left` ends the refusal.
bool check_schema(sqlite3 *db, const std::string &path, schema_steps steps, int64_t version,
                  const char *left, std::string &error)
{
    const std::string difference = schema_difference(db, steps, version);
    if (difference.empty())
        return true;
    error = path + " holds schema version " + std::to_string(version) + " but " + difference + left;
    return false;
}

} // namespace

bool state_file::verify(sqlite3 *db, schema_steps steps, std::string &error)
{
    const std::string &path = claimed_;
    if (!check_journal_held(db, path, error))
        return false;
    const std::string verdict = integrity_of(db);
    if (verdict != "ok") {
        error = path + " fails the integrity check (" + verdict.substr(0, 200) +
                "); it was left as it is";
        return false;
    }
    const int64_t version = readable_version(db, path, steps, error);
    if (version < 0 || !check_schema(db, path, steps, version, "; it was left as it is", error))
        return false;
    const int64_t known = schema_version(steps);
    if (version == known)
        return true;
    if (!migrate(db, version, steps, error)) {
        error = path + " could not be brought up to schema version " + std::to_string(known) +
                ": " + error;
        return false;
    }
    return check_schema(db, path, steps, known, "", error);
}

void state_file::watch(sqlite3 *db, reader_gate &readers)
{
    db_ = db;
    readers_ = &readers;
    const char *main = sqlite3_db_filename(db, "main");
    watch_.start(main, sqlite3_filename_wal(main));
}


void state_file::keep_journal()
{
    if (lost_.empty())
        recover(watch_.check());
    if (!lost_.empty())
        throw storage_error(lost_);
}

void state_file::journal_committed()
{
    const auto f = watch_.check();
    if (f == journal_watch::fault::none) {
        watch_.committed();
        return;
    }
    if (!recover(f))
        throw storage_error(lost_ + "; the change just made may be lost");
}

std::optional<std::string> state_file::watch_journal()
{
    if (lost_.empty() && !recover(watch_.check()))
        return lost_;
    return take_journal_news();
}

std::optional<std::string> state_file::take_journal_news()
{
    return std::exchange(news_, std::nullopt);
}

bool state_file::recover(journal_watch::fault f)
{
    const std::string &state = watch_.state_path();
    const std::string &log = watch_.log_path();
    const std::string refused = "; changes are refused until olkd-sim is restarted";
    std::string why;
    if (f == journal_watch::fault::none)
        return true;
    // Readers would read through files the store no longer holds, and keep the log
    // open that is to be replaced: reads go through the store until it is mended.
    readers_->close_readers();
    switch (f) {
    case journal_watch::fault::none:
        return true;
    case journal_watch::fault::log_gone:
        if (copy_log_into_state(why) && start_new_log(why)) {
            readers_->allow_readers();
            news_ = "the write-ahead log " + log +
                    " was removed or replaced while olkd-sim had it open; every change "
                    "acknowledged so far was copied into " +
                    state + " and a new log was started";
            return true;
        }
        lost_ = "the write-ahead log " + log +
                " was removed or replaced while olkd-sim had it open, and " + why + refused;
        return false;
    case journal_watch::fault::log_cut:
        // What is left of it cannot be copied safely; nor may closing try.
        sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        lost_ = "the write-ahead log " + log + " was cut from " +
                std::to_string(watch_.length_seen()) + " to " +
                std::to_string(watch_.length_now()) +
                " bytes while olkd-sim had it open: changes acknowledged since its last "
                "checkpoint may be lost" +
                refused;
        return false;
    case journal_watch::fault::state_gone:
        lost_ = "the state file " + state +
                " was removed or replaced while olkd-sim had it open: a restart does not find "
                "the configuration olkd-sim serves" +
                refused;
        return false;
    }
    return false;
}

// The open log, which still holds every change, copied into the state file (a full
// checkpoint, synced).
bool state_file::copy_log_into_state(std::string &why)
{
    int frames = -1, copied = -2;
    if (sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_FULL, &frames, &copied) ==
            SQLITE_OK &&
        frames == copied)
        return true;
    why = "its changes could not be copied into " + watch_.state_path() + " (" +
          sqlite3_errmsg(db_) + "): changes acknowledged since its last checkpoint may be lost";
    return false;
}

// Leaving the WAL mode closes the log and removes whatever is at its path now (a stale
// copy, replayed at a restart, would undo what was just copied); entering it again
// makes a new log there, with its index, at the next read. Neither is possible while
// another connection has the file open. The new files are checked as at the start: a
// log that others own or may write is not one to acknowledge changes in.
bool state_file::start_new_log(std::string &why)
{
    for (const char *mode : {"delete", "wal"}) {
        const std::string pragma = std::string("PRAGMA journal_mode = ") + mode;
        sqlite3_stmt *st = nullptr;
        const bool done =
            sqlite3_prepare_v2(db_, pragma.c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW &&
            std::strcmp(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)), mode) == 0;
        sqlite3_finalize(st);
        if (!done) {
            why = "every change acknowledged so far was copied into " + watch_.state_path() +
                  ", but no new log could be started (" + sqlite3_errmsg(db_) + ")";
            return false;
        }
    }
    if (sqlite3_exec(db_, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
        why = "every change acknowledged so far was copied into " + watch_.state_path() +
              ", but the new log could not be made (" + sqlite3_errmsg(db_) + ")";
        return false;
    }
    watch_.start(watch_.state_path(), watch_.log_path());
    // Leaving the WAL mode let SQLite close the descriptors the closed readers left it,
    // and with them this process's lock on the file: taken again.
    std::string error;
    if (!lock_state_file(lock_fd_, watch_.state_path(), error) ||
        !check_journal_private(watch_.state_path(), error)) {
        why = "every change acknowledged so far was copied into " + watch_.state_path() + ", but " +
              error;
        return false;
    }
    return true;
}

} // namespace olkd_sim
