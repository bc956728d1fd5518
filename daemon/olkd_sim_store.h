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
// A change is acknowledged only while a restart would find it: the state file's journal
// is checked around every transaction (olkd_sim_state_file.h).
#ifndef OLKD_SIM_STORE_H
#define OLKD_SIM_STORE_H

#include "olkd_sim_rows.h"
#include "olkd_sim_state_file.h"

#include "types.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace olkd_sim {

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

class store : public rows_reader, private reader_gate {
  public:
    // Opens the database at `path`, creating it when the file is missing, locks it for
    // the store's lifetime, and makes sure the `predefined` roles exist. Removes what
    // starts killed midway left behind. A file that is locked by another daemon, that
    // others own or may write (or whose -wal or -shm file is), that is not a database
    // of olkd-sim, or that fails the integrity or the schema check is left untouched:
    // null, with `error` saying why.
    // A file of an earlier schema version is brought up to the last version of `steps`
    // first (olkd_sim_schema.h); one of a later version is refused.
    static std::unique_ptr<store> open(const std::string &path,
                                       const std::vector<std::string> &predefined,
                                       std::string &error,
                                       schema_steps steps = program_schema_steps());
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
    std::optional<std::string> watch_journal() { return file_.watch_journal(); }
    // What to log, once, of a journal mended by a transaction's check.
    std::optional<std::string> take_journal_news() { return file_.take_journal_news(); }

    // A connection of its own for a read beside the writes, up to kMaxReaders at once
    // (past that the call waits for one to come back); null when reads must go
    // through the store itself, under the writer's lock: while changes are refused
    // (the files a reader would open may not be the ones the store holds), while the
    // journal is being mended, or when no reader can be opened. Safe to call from any
    // thread; give the reader back with give_back() before the store goes.
    std::unique_ptr<reader> take_reader();
    void give_back(std::unique_ptr<reader> r);

    // Off also lets the pending change's holder go.
    void set_distribution(bool on);
    void set_fabric_applied_revision(int64_t revision);
    void set_fabric_lease(int64_t lease);
    // Applies the pending rows to the running configuration, or drops them; either lets
    // the holder go.
    void commit_pending();
    void drop_pending();
    // The pending change is held by `h` from now on.
    void set_holder(const pending_holder &h);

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
    store();
    void let_holder_go();
    bool connect(const std::string &path, std::string &error);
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
    // Closes every reader, waiting for those in use, and takes no more until
    // allow_readers().
    void close_readers() override;
    void allow_readers() override;

    state_file file_;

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
