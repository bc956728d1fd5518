// The role configuration of olkd-sim, kept in an SQLite database.
//
// One row per role, rule, component group and member, so a change costs the same
// whatever the size of the configuration. Every row lives in a layer: 0 is the running
// configuration, 1 the pending change of fabric distribution. A pending row overrides
// the running row of the same key, and a pending row marked `gone` (a tombstone) hides
// it; the pending view is the running configuration seen through the pending rows.
// Each table's layering is one view of it (`role_seen`, ..., made on every open and
// kept out of the state file), which every read goes through. Commit and abort touch
// only the pending rows.
//
// The store does no locking of its writes and no validation; the caller serialises its
// use and opens a transaction around every change (asserted: a statement that writes
// runs only inside one), and a savepoint around each change of a transaction that
// holds several. Reads may also go beside the writes, each on a reader: a connection
// of its own on the same file, in a read transaction that sees one committed state
// (the write-ahead log lets readers and the writer go on at once). Statements are
// string literals (checked when compiling).
// Failures of the database throw storage_error; running out of memory throws
// std::bad_alloc.
//
// A change is acknowledged only while a restart would find it: every transaction first
// checks that the state file and its write-ahead log are still the files the store has
// open (olkd_sim_state_file.h), and checks again after its commit. When the log was
// removed or replaced, everything committed so far is copied from the open log into the
// state file (a checkpoint) and a new log is started, and changes go on; when that
// cannot be done, when the log was cut shorter, or when the state file itself went,
// every change from then on is refused until the daemon is restarted.
#ifndef OLKD_SIM_STORE_H
#define OLKD_SIM_STORE_H

#include "olkd_config_text.hpp"
#include "olkd_sim_state_file.h"

#include "types.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace olkd_sim {

struct storage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Which configuration a read or write addresses.
enum class view { running, pending };

// The text of an SQL statement: a string literal, or a constant made of literals. The
// store knows a prepared statement by the address of its text, so only text that lives
// as long as the program and never changes may name one; consteval turns anything else
// into a compile error.
class statement {
  public:
    consteval statement(const char *text) : text_(text) {}
    const char *text() const { return text_; }

  private:
    const char *text_;
};

// The rows of the configuration read's answer are the rows the store keeps.
using olkd_proto::id_set;
using olkd_proto::role_row;
using olkd_proto::rule_row;

// The rows of the configuration as one SQLite connection reads them, through the
// layering views, each statement prepared once for the connection.
class rows_reader {
  public:
    rows_reader(const rows_reader &) = delete;
    rows_reader &operator=(const rows_reader &) = delete;

    bool distribution();
    bool has_pending();

    std::optional<role_row> role(view v, const std::string &name);
    std::vector<role_row> roles(view v);
    std::optional<rule_row> rule(view v, const std::string &role, uint32 id);
    std::vector<rule_row> rules(view v, const std::string &role); // by id
    bool group(view v, const std::string &name);
    std::vector<std::string> groups(view v);
    bool member(view v, const std::string &group, const std::string &comp);
    std::vector<std::string> members(view v, const std::string &group);

    // Every role of `v` by name with its rules by id, and every group by name with its
    // members: one pass over each table, the rows of a role or group joined as they
    // come. The visitor returns false to stop.
    using role_visitor = std::function<bool(const role_row &, const std::vector<rule_row> &)>;
    using group_visitor =
        std::function<bool(const std::string &, const std::vector<std::string> &)>;
    void each_role(view v, const role_visitor &visit);
    void each_group(view v, const group_visitor &visit);

    // One read transaction: every read made while it lives sees one state.
    class read_transaction {
      public:
        explicit read_transaction(rows_reader &r);
        ~read_transaction();
        read_transaction(const read_transaction &) = delete;
        read_transaction &operator=(const read_transaction &) = delete;

      private:
        rows_reader &r_;
        bool open_ = false;
    };

  protected:
    rows_reader() = default;
    ~rows_reader();
    // Finalizes the statements and closes the connection.
    void disconnect();
    // The prepared statement of one statement's text, prepared once.
    sqlite3_stmt *sql(statement text);
    // Runs every statement of the text.
    void exec(statement text);
    // The layering views, in the connection's temporary schema.
    void make_views();

    sqlite3 *db_ = nullptr;

  private:
    std::unordered_map<const char *, sqlite3_stmt *> cache_;
};

// A connection that only reads, beside the store's (store::take_reader).
class reader : public rows_reader {
  public:
    ~reader();

  private:
    friend class store;
    reader() = default;
    // Opens the state file at `path` for reading; false when it cannot.
    bool connect(const std::string &path);
};

class store : public rows_reader {
  public:
    // Opens the database at `path`, creating it when the file is missing, locks it for
    // the store's lifetime, and makes sure the `predefined` roles exist. Removes what
    // starts killed midway left behind. A file that is locked by another daemon, that
    // others own or may write (or whose -wal or -shm file is), that is not a database
    // of olkd-sim, or that fails the integrity or the schema check is left untouched:
    // null, with `error` saying why.
    static std::unique_ptr<store>
    open(const std::string &path, const std::vector<std::string> &predefined, std::string &error);
    ~store();
    store(const store &) = delete;
    store &operator=(const store &) = delete;

    // A write transaction; rolled back unless commit() was called.
    class transaction {
      public:
        explicit transaction(store &s);
        ~transaction();
        transaction(const transaction &) = delete;
        transaction &operator=(const transaction &) = delete;
        void commit();

      private:
        store &s_;
        bool done_ = false;
    };

    // One change inside the write transaction: what it wrote is rolled back alone
    // unless release() was called, and the transaction goes on.
    class savepoint {
      public:
        explicit savepoint(store &s);
        ~savepoint();
        savepoint(const savepoint &) = delete;
        savepoint &operator=(const savepoint &) = delete;
        void release();

      private:
        store &s_;
        bool done_ = false;
    };

    // A transaction is open: a change may be applied.
    bool in_transaction();

    // Checks the journal as a transaction does. What to log, once: why changes are
    // refused from now on, or what was mended (see take_journal_news).
    std::optional<std::string> watch_journal();
    // What to log, once, of a journal mended by a transaction's check.
    std::optional<std::string> take_journal_news();

    // A connection of its own for a read beside the writes, up to kMaxReaders at once
    // (past that the call waits for one to come back); null when reads must go
    // through the store itself, under the writer's lock: while changes are refused
    // (the files a reader would open may not be the ones the store holds), while the
    // journal is being mended, or when no reader can be opened. Safe to call from any
    // thread; give the reader back with give_back() before the store goes.
    std::unique_ptr<reader> take_reader();
    void give_back(std::unique_ptr<reader> r);

    void set_distribution(bool on);
    // Applies the pending rows to the running configuration, or drops them.
    void commit_pending();
    void drop_pending();

    void put_role(view v, const role_row &row);
    // Removes the role and its rules.
    void erase_role(view v, const std::string &name);
    void put_rule(view v, const std::string &role, const rule_row &row);
    void erase_rule(view v, const std::string &role, uint32 id);
    void put_group(view v, const std::string &name);
    // Removes the group and its members.
    void erase_group(view v, const std::string &name);
    void put_member(view v, const std::string &group, const std::string &comp);
    void erase_member(view v, const std::string &group, const std::string &comp);

  private:
    explicit store(int lock_fd);
    bool connect(const std::string &path, std::string &error);
    bool verify(const std::string &path, std::string &error);
    bool configure(const std::string &path, const std::vector<std::string> &predefined,
                   std::string &error);
    // Takes the row of `key` out of the configuration of `v`: `erase` deletes it from
    // the running one, `hide` writes the pending tombstone.
    template <typename... Key>
    void take_out(view v, statement erase, statement hide, const Key &...key);
    // Takes the rows that belong to `owner` out of the configuration of `v`: `erase`
    // deletes them from the layer of `v`, `hide` writes pending tombstones over the
    // running ones.
    void take_out_owned(view v, statement erase, statement hide, const std::string &owner);
    // Throws when changes are refused.
    void keep_journal();
    void journal_committed();
    // Mends what the fault allows: true when every change committed so far is where a
    // restart finds it and changes may go on, else sets why they are refused.
    bool recover(journal_watch::fault f);
    bool copy_log_into_state(std::string &why);
    bool start_new_log(std::string &why);
    // Closes every reader, waiting for those in use, and takes no more until
    // allow_readers().
    void close_readers();
    void allow_readers();

    int lock_fd_;
    journal_watch watch_;
    std::string lost_; // why changes are refused; empty while they are not
    std::optional<std::string> news_;

    // The readers: those not in use, how many are open, and whether new ones may be
    // taken (not while changes are refused or the journal is being mended).
    std::mutex readers_mu_;
    std::condition_variable readers_cv_;
    std::vector<std::unique_ptr<reader>> idle_readers_;
    size_t readers_open_ = 0;
    bool readers_allowed_ = true;
};

// At most this many readers are open at once.
constexpr size_t kMaxReaders = 8;

} // namespace olkd_sim

#endif // OLKD_SIM_STORE_H
