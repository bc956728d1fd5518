// The state file as a file, apart from its content: the lock that keeps a second daemon
// off it, who may own it, what a start killed midway leaves behind, and the watch over
// the files a restart reads it from.
//
// The lock is a POSIX record lock on one byte past those SQLite locks, so that the
// daemon that fails to take it can name the holder's pid. Such locks go when the process
// closes any descriptor of the file: the daemon keeps the one it locked open until its
// SQLite connection is closed, and opens the file through no other descriptor of its own.
#ifndef OLKD_SIM_STATE_FILE_H
#define OLKD_SIM_STATE_FILE_H

#include <string>
#include <sys/types.h>

namespace olkd_sim {

// Opens the state file for reading and writing and locks it. -1 with `error` set, or
// with errno ENOENT and `error` empty when there is no file.
int open_state_file(const std::string &path, std::string &error);
// Locks a state file being made (the lock carries over when it is linked into place).
bool lock_state_file(int fd, const std::string &path, std::string &error);

// Whether other users could change what the state file's path leads to: the rule of
// check_way (olkd_sim_fs.h) for every directory and link on the way to it, and for the
// path itself when it is a link. Whoever could would replace the file or its journal.
bool check_state_way(const std::string &path, std::string &error);

// Whether the state file (open as `fd`, found at `path`) and its -wal and -shm files
// belong to the daemon's uid and only it may write them.
bool check_private(int fd, const std::string &path, std::string &error);
// The same for the -wal and -shm files alone, where they are: for a journal made anew
// while the daemon runs.
bool check_journal_private(const std::string &path, std::string &error);

// Removes the PATH.new-XXXXXX files of starts killed while they made the state file
// (open and locked as `fd`); one still being made by another daemon is locked and stays.
void remove_leftovers(int fd, const std::string &path);

// Whether the state file and its write-ahead log are still the files the daemon has
// open, where a restart reads them: neither removed nor replaced, nor the log cut
// shorter than the daemon wrote it (SQLite itself never shortens it while it runs).
class journal_watch {
  public:
    enum class fault { none, state_gone, log_gone, log_cut };

    // Starts watching the two paths; the log may not exist yet.
    void start(const std::string &state, const std::string &log);
    fault check();
    // After a commit whose check() found nothing wrong: the log's length that check saw
    // is the length it may not fall below from now on.
    void committed();
    const std::string &state_path() const { return state_; }
    const std::string &log_path() const { return log_; }
    // Where the log's length was and is, for the log line of a cut.
    off_t length_seen() const { return log_size_; }
    off_t length_now() const { return log_now_; }

  private:
    struct id {
        dev_t dev = 0;
        ino_t ino = 0;
        bool known = false;
    };
    std::string state_, log_;
    id state_id_, log_id_;
    off_t log_size_ = 0, log_now_ = 0;
};

} // namespace olkd_sim

#endif // OLKD_SIM_STATE_FILE_H
