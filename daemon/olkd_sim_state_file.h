// The state file as a file: the lock that keeps a second daemon off it, who may own it,
// what a start killed midway leaves behind, its making, the checks of what it holds and
// the steps of its schema at open, and the policy of its journal while the daemon runs.
//
// The lock is a POSIX record lock on one byte past those SQLite locks, so that the
// daemon that fails to take it can name the holder's pid. Such locks go when the process
// closes any descriptor of the file: the daemon keeps the one it locked open until its
// SQLite connection is closed, and opens the file through no other descriptor of its own.
//
// A change is acknowledged only while a restart would find it: every transaction first
// checks that the state file and its write-ahead log are still the files the store has
// open, and checks again after its commit. When the log was removed or replaced,
// everything committed so far is copied from the open log into the state file (a
// checkpoint) and a new log is started, and changes go on; when that cannot be done, when
// the log was cut shorter, or when the state file itself went, every change from then on
// is refused until the daemon is restarted.
#ifndef OLKD_SIM_STATE_FILE_H
#define OLKD_SIM_STATE_FILE_H

#include "olkd_sim_schema.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>

struct sqlite3;

namespace olkd_sim {

struct storage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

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

// What mending the journal stops and lets go again: the store's readers, which would
// read through files the store no longer holds and keep open the log to be replaced.
class reader_gate {
  public:
    // Closes every reader, waiting for those in use, and opens none until allow_readers.
    virtual void close_readers() = 0;
    virtual void allow_readers() = 0;

  protected:
    virtual ~reader_gate() = default;
};

// The state file of one store, from its claim to the store's end.
class state_file {
  public:
    state_file() = default;
    // Releases the lock: only once SQLite's connections to the file are closed.
    ~state_file();
    state_file(const state_file &) = delete;
    state_file &operator=(const state_file &) = delete;

    // Claims the file at `path`: checks the way to it (before anything is made there),
    // opens and locks it, or makes a new one (the schema of `steps`' last version) under
    // a temporary name linked into place once complete; checks that it and its -wal and
    // -shm files belong to the daemon's uid and only it may write them, and that its
    // header is a state file's; removes what starts killed midway left. False with
    // `error`, the file left as it is.
    bool claim(const std::string &path, schema_steps steps, std::string &error);
    // Checks what `db`, a connection to the file claimed that writes nothing on close,
    // finds there: the integrity, a schema version `steps` reach, the schema of that
    // version; then applies the steps the file lacks, and checks the schema of the last
    // version. False with `error`: a file refused before its steps is left as it is.
    bool verify(sqlite3 *db, schema_steps steps, std::string &error);

    // Starts the journal's policy over the files `db` has open; `readers` are closed
    // while the journal is mended.
    void watch(sqlite3 *db, reader_gate &readers);
    // The state file's path as the store's connection has it.
    const std::string &path() const { return watch_.state_path(); }
    // Before every transaction: throws storage_error when changes are refused.
    void keep_journal();
    // After every commit: throws storage_error when the change just made may be lost.
    void journal_committed();
    // Checks the journal as a transaction does. What to log, once: why changes are
    // refused from now on, or what was mended (see take_journal_news).
    std::optional<std::string> watch_journal();
    // What to log, once, of a journal mended by a transaction's check.
    std::optional<std::string> take_journal_news();

  private:
    // Mends what the fault allows: true when every change committed so far is where a
    // restart finds it and changes may go on, else sets why they are refused.
    bool recover(journal_watch::fault f);
    bool copy_log_into_state(std::string &why);
    bool start_new_log(std::string &why);

    std::string claimed_; // the path as claimed, for the messages of the checks
    int lock_fd_ = -1;
    sqlite3 *db_ = nullptr;
    reader_gate *readers_ = nullptr;
    journal_watch watch_;
    std::string lost_; // why changes are refused; empty while they are not
    std::optional<std::string> news_;
};

} // namespace olkd_sim

#endif // OLKD_SIM_STATE_FILE_H
