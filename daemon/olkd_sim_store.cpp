// The SQLite store of olkd-sim. See olkd_sim_store.h for the layers.
#include "olkd_sim_store.h"

#include "olkd_sim_sql.hpp"

#include <sqlite3.h>

#include <cassert>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace olkd_sim {

using namespace sql;

std::unique_ptr<store> store::open(const std::string &path,
                                   const std::vector<std::string> &predefined, std::string &error,
                                   schema_steps steps)
{
    // No count of SQLite's memory, which takes a lock of the whole process on every
    // allocation (taken only before SQLite's first use; later calls change nothing).
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    std::unique_ptr<store> s(new store()); // the lock goes with the store
    if (!s->file_.claim(path, steps, error) || !s->connect(path, error) ||
        !s->file_.verify(s->db_, steps, error) || !s->configure(path, predefined, error))
        return nullptr;
    s->file_.watch(s->db_, *s);
    return s;
}

bool store::connect(const std::string &path, std::string &error)
{
    // One thread at a time uses a connection (the writer, or a read under its lock):
    // SQLite need not lock it on every call.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        error = path + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
        return false;
    }
    // Until the file has passed its checks, closing must not write into it.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    return true;
}

bool store::configure(const std::string &path, const std::vector<std::string> &predefined,
                      std::string &error)
{
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    try {
        exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;");
        make_views();
        sqlite3_busy_timeout(db_, 2000);
        transaction t(*this);
        for (const std::string &name : predefined) {
            use(db_, sql("INSERT INTO role(layer, name, predefined) VALUES(0, ?, 1) "
                         "ON CONFLICT(layer, name) DO UPDATE SET predefined = 1 "
                         "WHERE predefined = 0"))
                .bind(name)
                .run();
        }
        t.commit();
    } catch (const std::exception &e) {
        error = path + ": " + e.what();
        return false;
    }
    return true;
}

store::store() = default;

store::~store()
{
    close_readers();
    disconnect();
    // The state file's lock goes with file_, after SQLite's own descriptors.
}

// ---- the readers ------------------------------------------------------------------------

reader::~reader()
{
    disconnect();
}

bool reader::connect(const std::string &path)
{
    // Used by one thread at a time, the one that took it.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
        return false;
    // The store's connection checkpoints; a reader never writes.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_busy_timeout(db_, 2000);
    try {
        make_views();
        // Up to kMaxReaders of them: each keeps a small cache of its own (the system
        // keeps the file's pages for all of them).
        exec("PRAGMA query_only = 1; PRAGMA cache_size = -1024");
    } catch (const std::exception &) {
        return false;
    }
    return true;
}

std::unique_ptr<reader> store::take_reader()
{
    std::unique_lock<std::mutex> lock(readers_mu_);
    readers_cv_.wait(lock, [this] {
        return !readers_allowed_ || !idle_readers_.empty() || readers_open_ < kMaxReaders;
    });
    if (!readers_allowed_)
        return nullptr;
    if (!idle_readers_.empty()) {
        std::unique_ptr<reader> r = std::move(idle_readers_.back());
        idle_readers_.pop_back();
        return r;
    }
    // Opened under the lock: close_readers() then finds every reader counted.
    std::unique_ptr<reader> r(new reader());
    if (!r->connect(file_.path()))
        return nullptr;
    ++readers_open_;
    return r;
}

void store::give_back(std::unique_ptr<reader> r)
{
    {
        std::lock_guard<std::mutex> lock(readers_mu_);
        if (readers_allowed_) {
            idle_readers_.push_back(std::move(r));
        } else {
            r.reset();
            --readers_open_;
        }
    }
    readers_cv_.notify_all();
}

void store::close_readers()
{
    std::unique_lock<std::mutex> lock(readers_mu_);
    readers_allowed_ = false;
    readers_open_ -= idle_readers_.size();
    idle_readers_.clear();
    readers_cv_.notify_all();
    readers_cv_.wait(lock, [this] { return readers_open_ == 0; });
}

void store::allow_readers()
{
    {
        std::lock_guard<std::mutex> lock(readers_mu_);
        readers_allowed_ = true;
    }
    readers_cv_.notify_all();
}

store::transaction::transaction(store &s) : s_(s)
{
    s_.file_.keep_journal();
    use(s_.db_, s_.sql("BEGIN IMMEDIATE")).run();
}

store::transaction::~transaction()
{
    if (!done_)
        sqlite3_exec(s_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void store::transaction::commit()
{
    use(s_.db_, s_.sql("COMMIT")).run();
    done_ = true;
    s_.file_.journal_committed();
}

bool store::in_transaction()
{
    return sqlite3_get_autocommit(db_) == 0;
}

store::savepoint::savepoint(store &s) : s_(s)
{
    assert(s_.in_transaction());
    use(s_.db_, s_.sql("SAVEPOINT change")).run();
}

store::savepoint::~savepoint()
{
    // A failure may have ended the whole transaction: nothing is left to roll back.
    // When the change cannot be undone alone, the whole transaction goes, so that a
    // refused change is never committed with its batch (whose changes are then answered
    // as not stored).
    if (!done_ && s_.in_transaction() &&
        sqlite3_exec(s_.db_, "ROLLBACK TO change; RELEASE change", nullptr, nullptr, nullptr) !=
            SQLITE_OK)
        sqlite3_exec(s_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void store::savepoint::release()
{
    use(s_.db_, s_.sql("RELEASE change")).run();
    done_ = true;
}

void store::set_distribution(bool on)
{
    use(db_, sql("UPDATE setting SET value = ? WHERE key = 'distribution'")).bind(on ? 1 : 0).run();
    if (!on)
        let_holder_go();
}

void store::set_fabric_applied_revision(int64_t revision)
{
    use(db_, sql("UPDATE fabric_state SET value = ? WHERE key = 'applied_revision'"))
        .bind(revision)
        .run();
}

void store::set_fabric_lease(int64_t lease)
{
    use(db_, sql("UPDATE fabric_state SET value = ? WHERE key = 'lease'")).bind(lease).run();
}

void store::commit_pending()
{
    assert(in_transaction());
    exec(kCommitPending);
    let_holder_go();
}

void store::drop_pending()
{
    assert(in_transaction());
    exec(kDropPending);
    let_holder_go();
}

void store::set_holder(const pending_holder &h)
{
    use(db_, sql("INSERT OR REPLACE INTO pending_holder VALUES(1, ?, ?, ?)"))
        .bind(static_cast<int64_t>(h.uid))
        .bind(h.user)
        .bind(h.digest)
        .run();
}

void store::let_holder_go()
{
    use(db_, sql("DELETE FROM pending_holder")).run();
}

template <typename... Key>
void store::take_out(view v, statement erase, statement hide, const Key &...key)
{
    use q(db_, sql(v == view::running ? erase : hide));
    (q.bind(key), ...);
    q.run();
}

void store::take_out_owned(view v, statement erase, statement hide, const std::string &owner)
{
    use(db_, sql(erase)).bind(layer_of(v)).bind(owner).run();
    if (v == view::pending)
        use(db_, sql(hide)).bind(owner).run();
}

// ---- roles ----------------------------------------------------------------------------

void store::put_role(view v, const role_row &r)
{
    use q(db_, sql("INSERT INTO role(" OLKD_SIM_ROLE_COLUMNS(
                   OLKD_SIM_NAME) "layer, gone) "
                                  "VALUES(" OLKD_SIM_ROLE_COLUMNS(
                                      OLKD_SIM_MARK) "?, 0) "
                                                     "ON CONFLICT(layer, name) DO UPDATE "
                                                     "SET " OLKD_SIM_ROLE_COLUMNS(
                                                         OLKD_SIM_UPDATE) "gone = 0"));
    bind_row(q, r).bind(layer_of(v)).run();
}

void store::erase_role(view v, const std::string &name)
{
    take_out(v, role_removal.erase, role_removal.hide, name);
    take_out_owned(v, role_rules_removal.erase, role_rules_removal.hide, name);
}

// ---- rules ----------------------------------------------------------------------------

void store::put_rule(view v, const std::string &role, const rule_row &r)
{
    use q(db_, sql("INSERT INTO rule(role, " OLKD_SIM_RULE_COLUMNS(
                   OLKD_SIM_NAME) "layer, gone) "
                                  "VALUES(?, " OLKD_SIM_RULE_COLUMNS(
                                      OLKD_SIM_MARK) "?, 0) "
                                                     "ON CONFLICT(layer, role, id) DO UPDATE "
                                                     "SET " OLKD_SIM_RULE_COLUMNS(
                                                         OLKD_SIM_UPDATE) "gone = 0"));
    bind_row(q.bind(role), r).bind(layer_of(v)).run();
}

void store::erase_rule(view v, const std::string &role, uint32 id)
{
    take_out(v, rule_removal.erase, rule_removal.hide, role, id);
}

// ---- component groups -----------------------------------------------------------------

void store::put_group(view v, const std::string &name)
{
    use(db_, sql("INSERT INTO comp_group(name, layer, gone) VALUES(?, ?, 0) "
                 "ON CONFLICT(layer, name) DO UPDATE SET gone = 0"))
        .bind(name)
        .bind(layer_of(v))
        .run();
}

void store::erase_group(view v, const std::string &name)
{
    take_out(v, comp_group_removal.erase, comp_group_removal.hide, name);
    take_out_owned(v, group_members_removal.erase, group_members_removal.hide, name);
}

void store::put_member(view v, const std::string &group, const std::string &comp)
{
    use(db_, sql("INSERT INTO comp_member(grp, comp, layer, gone) VALUES(?, ?, ?, 0) "
                 "ON CONFLICT(layer, grp, comp) DO UPDATE SET gone = 0"))
        .bind(group)
        .bind(comp)
        .bind(layer_of(v))
        .run();
}

void store::erase_member(view v, const std::string &group, const std::string &comp)
{
    take_out(v, comp_member_removal.erase, comp_member_removal.hide, group, comp);
}

} // namespace olkd_sim
