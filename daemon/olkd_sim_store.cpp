// The SQLite store of olkd-sim. See olkd_sim_store.h for the layers.
#include "olkd_sim_store.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace olkd_sim {

namespace {

// Marks a database as ours: the header's application id ("OLKS") and the version of
// the schema below, kept in the table olkd_sim_schema.
constexpr uint32_t kApplicationId = 0x4F4C4B53u;
constexpr int64_t kSchemaVersion = 1;

constexpr const char kSchema[] = R"sql(
CREATE TABLE olkd_sim_schema(version INTEGER NOT NULL);
INSERT INTO olkd_sim_schema VALUES(1);
CREATE TABLE setting(key TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;
INSERT INTO setting VALUES('distribution', 0);
CREATE TABLE role(
  layer INTEGER NOT NULL, name TEXT NOT NULL, gone INTEGER NOT NULL DEFAULT 0,
  predefined INTEGER NOT NULL DEFAULT 0, descr TEXT NOT NULL DEFAULT '',
  restrict_vsan INTEGER NOT NULL DEFAULT 0, restrict_vlan INTEGER NOT NULL DEFAULT 0,
  restrict_intf INTEGER NOT NULL DEFAULT 0, restrict_vrf INTEGER NOT NULL DEFAULT 0,
  vsans BLOB, vlans BLOB, intf_size INTEGER, intf_mask INTEGER, intf_ranges BLOB, vrf TEXT,
  UNIQUE(layer, name));
CREATE TABLE rule(
  layer INTEGER NOT NULL, role TEXT NOT NULL, id INTEGER NOT NULL,
  gone INTEGER NOT NULL DEFAULT 0, perms INTEGER NOT NULL DEFAULT 0,
  access_type INTEGER NOT NULL DEFAULT 0, access_scope INTEGER NOT NULL DEFAULT 0,
  entity TEXT NOT NULL DEFAULT '',
  PRIMARY KEY(layer, role, id)) WITHOUT ROWID;
CREATE TABLE comp_group(
  layer INTEGER NOT NULL, name TEXT NOT NULL, gone INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(layer, name)) WITHOUT ROWID;
CREATE TABLE comp_member(
  layer INTEGER NOT NULL, grp TEXT NOT NULL, comp TEXT NOT NULL,
  gone INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(layer, grp, comp)) WITHOUT ROWID;
)sql";

// Commit of the pending rows, table by table: drop the running rows they override,
// drop the tombstones, and make the rest running.
constexpr const char kCommitPending[] = R"sql(
DELETE FROM role WHERE layer = 0 AND name IN (SELECT name FROM role WHERE layer = 1);
DELETE FROM role WHERE layer = 1 AND gone = 1;
UPDATE role SET layer = 0 WHERE layer = 1;
DELETE FROM rule WHERE layer = 0 AND (role, id) IN (SELECT role, id FROM rule WHERE layer = 1);
DELETE FROM rule WHERE layer = 1 AND gone = 1;
UPDATE rule SET layer = 0 WHERE layer = 1;
DELETE FROM comp_group WHERE layer = 0 AND name IN (SELECT name FROM comp_group WHERE layer = 1);
DELETE FROM comp_group WHERE layer = 1 AND gone = 1;
UPDATE comp_group SET layer = 0 WHERE layer = 1;
DELETE FROM comp_member WHERE layer = 0
  AND (grp, comp) IN (SELECT grp, comp FROM comp_member WHERE layer = 1);
DELETE FROM comp_member WHERE layer = 1 AND gone = 1;
UPDATE comp_member SET layer = 0 WHERE layer = 1;
)sql";

constexpr const char kDropPending[] = R"sql(
DELETE FROM role WHERE layer = 1;
DELETE FROM rule WHERE layer = 1;
DELETE FROM comp_group WHERE layer = 1;
DELETE FROM comp_member WHERE layer = 1;
)sql";

#define ROLE_COLUMNS                                                                               \
    "name, predefined, descr, restrict_vsan, restrict_vlan, restrict_intf, restrict_vrf, "         \
    "vsans, vlans, intf_size, intf_mask, intf_ranges, vrf"
#define RULE_COLUMNS "id, perms, access_type, access_scope, entity"

int layer_of(view v)
{
    return v == view::pending ? 1 : 0;
}

[[noreturn]] void fail(sqlite3 *db, const char *what)
{
    throw storage_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// One use of a prepared statement: binds in order, steps, reads columns, and resets
// the statement when it goes, so that no statement keeps a read open.
class use {
  public:
    use(sqlite3 *db, sqlite3_stmt *st) : db_(db), st_(st) {}
    ~use()
    {
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
    }
    use(const use &) = delete;
    use &operator=(const use &) = delete;

    use &bind(int64_t v) { return check(sqlite3_bind_int64(st_, ++n_, v)); }
    use &bind(const std::string &t)
    {
        return check(
            sqlite3_bind_text(st_, ++n_, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT));
    }
    // An empty blob is stored as null.
    use &bind_blob(const void *p, size_t len)
    {
        if (len == 0)
            return check(sqlite3_bind_null(st_, ++n_));
        return check(sqlite3_bind_blob(st_, ++n_, p, static_cast<int>(len), SQLITE_TRANSIENT));
    }
    bool row()
    {
        const int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        fail(db_, "database step");
    }
    void run()
    {
        while (row()) {
        }
    }
    int64_t integer(int c) { return sqlite3_column_int64(st_, c); }
    bool null(int c) { return sqlite3_column_type(st_, c) == SQLITE_NULL; }
    std::string text(int c)
    {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st_, c));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st_, c))) : "";
    }
    std::vector<unsigned char> blob(int c)
    {
        const auto *p = static_cast<const unsigned char *>(sqlite3_column_blob(st_, c));
        return p ? std::vector<unsigned char>(p, p + sqlite3_column_bytes(st_, c))
                 : std::vector<unsigned char>();
    }

  private:
    use &check(int rc)
    {
        if (rc != SQLITE_OK)
            fail(db_, "database bind");
        return *this;
    }
    sqlite3 *db_;
    sqlite3_stmt *st_;
    int n_ = 0;
};

// A row's state in one layer: absent, present, or a pending tombstone.
enum class probe { absent, present, gone };

// Looks a key up through the layers of a view: the pending row, when the view has one,
// decides; otherwise the running row.
template <typename Probe> bool present(view v, Probe probe_layer)
{
    if (v == view::pending) {
        const probe p = probe_layer(1);
        if (p != probe::absent)
            return p == probe::present;
    }
    return probe_layer(0) == probe::present;
}

role_row read_role(use &q)
{
    role_row r;
    r.name = q.text(0);
    r.predefined = q.integer(1) != 0;
    r.descr = q.text(2);
    r.restrict_vsan = q.integer(3) != 0;
    r.restrict_vlan = q.integer(4) != 0;
    r.restrict_intf = q.integer(5) != 0;
    r.restrict_vrf = q.integer(6) != 0;
    r.vsans = q.blob(7);
    r.vlans = q.blob(8);
    r.has_intf = !q.null(9);
    if (r.has_intf) {
        r.intf_size = static_cast<uint32>(q.integer(9));
        r.intf_mask = static_cast<int32>(q.integer(10));
        const auto ranges = q.blob(11);
        r.intf_ranges.resize(ranges.size() / sizeof(intf_mono_range_t));
        std::memcpy(r.intf_ranges.data(), ranges.data(),
                    r.intf_ranges.size() * sizeof(intf_mono_range_t));
    }
    r.vrf = q.text(12);
    return r;
}

rule_row read_rule(use &q)
{
    return {static_cast<uint32>(q.integer(0)), static_cast<uint32>(q.integer(1)),
            static_cast<uint32>(q.integer(2)), static_cast<uint32>(q.integer(3)), q.text(4)};
}

// The first 100 bytes of an SQLite database: its header.
bool read_header(const std::string &path, unsigned char (&header)[100], std::string &error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    const ssize_t n = ::read(fd, header, sizeof header);
    ::close(fd);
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
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Creates a new state file at `path`: built under a temporary name and linked into
// place once complete, so that the path never holds a half-made database.
bool create_database(const std::string &path, std::string &error)
{
    std::string tmp = path + ".new-XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open_v2(tmp.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    if (ok) {
        const std::string setup = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                                  "; PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"
                                  " BEGIN; " +
                                  kSchema + " COMMIT;";
        ok = sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!ok)
            error = std::string("cannot create ") + path + ": " + sqlite3_errmsg(db);
    } else {
        error = "cannot create " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    }
    // Closing the last connection checkpoints the write-ahead log into the file.
    ok = sqlite3_close(db) == SQLITE_OK && ok;
    if (ok && ::link(tmp.c_str(), path.c_str()) != 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        ok = false;
    }
    ::unlink(tmp.c_str());
    return ok && sync_directory_of(path);
}

} // namespace

std::unique_ptr<store> store::open(const std::string &path,
                                   const std::vector<std::string> &predefined, std::string &error)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            error = path + ": " + std::strerror(errno);
            return nullptr;
        }
        if (!create_database(path, error))
            return nullptr;
    } else if (!S_ISREG(st.st_mode)) {
        error = path + " is not a regular file; it was left as it is";
        return nullptr;
    }
    unsigned char header[100];
    if (!read_header(path, header, error))
        return nullptr;

    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        error = path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return nullptr;
    }
    // Until the file has passed its checks, closing must not write into it.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    std::unique_ptr<store> s(new store(db));
    try {
        std::string verdict;
        {
            use q(db, s->sql("PRAGMA integrity_check"));
            while (q.row())
                verdict += (verdict.empty() ? "" : "; ") + q.text(0);
        }
        if (verdict != "ok") {
            error = path + " fails the integrity check (" + verdict.substr(0, 200) +
                    "); it was left as it is";
            return nullptr;
        }
        int64_t version = -1;
        {
            use q(db, s->sql("SELECT version FROM olkd_sim_schema"));
            if (q.row())
                version = q.integer(0);
        }
        if (version != kSchemaVersion) {
            error = path + " holds schema version " + std::to_string(version) +
                    ", this olkd-sim reads version " + std::to_string(kSchemaVersion) +
                    "; it was left as it is";
            return nullptr;
        }
    } catch (const storage_error &e) {
        error = path + " cannot be read as a state file of olkd-sim (" + e.what() +
                "); it was left as it is";
        return nullptr;
    }
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    try {
        s->exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;");
        sqlite3_busy_timeout(db, 2000);
        transaction t(*s);
        for (const std::string &name : predefined) {
            use(db, s->sql("INSERT INTO role(layer, name, predefined) VALUES(0, ?, 1) "
                           "ON CONFLICT(layer, name) DO UPDATE SET predefined = 1 "
                           "WHERE predefined = 0"))
                .bind(name)
                .run();
        }
        t.commit();
    } catch (const storage_error &e) {
        error = path + ": " + e.what();
        return nullptr;
    }
    return s;
}

store::store(sqlite3 *db) : db_(db) {}

store::~store()
{
    for (auto &entry : cache_)
        sqlite3_finalize(entry.second);
    sqlite3_close(db_);
}

sqlite3_stmt *store::sql(const char *text)
{
    auto it = cache_.find(text);
    if (it != cache_.end())
        return it->second;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v3(db_, text, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
        fail(db_, "database prepare");
    cache_.emplace(text, st);
    return st;
}

void store::exec(const char *text)
{
    if (sqlite3_exec(db_, text, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(db_, "database");
}

store::transaction::transaction(store &s) : s_(s)
{
    s_.exec("BEGIN IMMEDIATE");
}

store::transaction::~transaction()
{
    if (!done_)
        sqlite3_exec(s_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void store::transaction::commit()
{
    s_.exec("COMMIT");
    done_ = true;
}

bool store::distribution()
{
    use q(db_, sql("SELECT value FROM setting WHERE key = 'distribution'"));
    return q.row() && q.integer(0) != 0;
}

void store::set_distribution(bool on)
{
    use(db_, sql("UPDATE setting SET value = ? WHERE key = 'distribution'")).bind(on ? 1 : 0).run();
}

bool store::has_pending()
{
    use q(db_, sql("SELECT EXISTS(SELECT 1 FROM role WHERE layer = 1) "
                   "OR EXISTS(SELECT 1 FROM rule WHERE layer = 1) "
                   "OR EXISTS(SELECT 1 FROM comp_group WHERE layer = 1) "
                   "OR EXISTS(SELECT 1 FROM comp_member WHERE layer = 1)"));
    return q.row() && q.integer(0) != 0;
}

void store::commit_pending()
{
    exec(kCommitPending);
}

void store::drop_pending()
{
    exec(kDropPending);
}

// ---- roles ----------------------------------------------------------------------------

std::optional<role_row> store::role(view v, const std::string &name)
{
    role_row row;
    const bool found = present(v, [&](int layer) {
        use q(db_, sql("SELECT " ROLE_COLUMNS ", gone FROM role WHERE layer = ? AND name = ?"));
        q.bind(layer).bind(name);
        if (!q.row())
            return probe::absent;
        if (q.integer(13) != 0)
            return probe::gone;
        row = read_role(q);
        return probe::present;
    });
    return found ? std::optional<role_row>(std::move(row)) : std::nullopt;
}

std::vector<role_row> store::roles(view v)
{
    use q(db_, v == view::pending
                   ? sql("SELECT " ROLE_COLUMNS " FROM role WHERE layer = 1 AND gone = 0 "
                         "UNION ALL SELECT " ROLE_COLUMNS " FROM role AS r WHERE layer = 0 "
                         "AND NOT EXISTS(SELECT 1 FROM role AS p WHERE p.layer = 1 "
                         "AND p.name = r.name) ORDER BY name")
                   : sql("SELECT " ROLE_COLUMNS " FROM role WHERE layer = 0 ORDER BY name"));
    std::vector<role_row> out;
    while (q.row())
        out.push_back(read_role(q));
    return out;
}

void store::put_role(view v, const role_row &r)
{
    use q(db_, sql("INSERT INTO role(layer, gone, " ROLE_COLUMNS ") "
                   "VALUES(?, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                   "ON CONFLICT(layer, name) DO UPDATE SET gone = 0, "
                   "predefined = excluded.predefined, descr = excluded.descr, "
                   "restrict_vsan = excluded.restrict_vsan, "
                   "restrict_vlan = excluded.restrict_vlan, "
                   "restrict_intf = excluded.restrict_intf, "
                   "restrict_vrf = excluded.restrict_vrf, vsans = excluded.vsans, "
                   "vlans = excluded.vlans, intf_size = excluded.intf_size, "
                   "intf_mask = excluded.intf_mask, intf_ranges = excluded.intf_ranges, "
                   "vrf = excluded.vrf"));
    q.bind(layer_of(v))
        .bind(r.name)
        .bind(r.predefined)
        .bind(r.descr)
        .bind(r.restrict_vsan)
        .bind(r.restrict_vlan)
        .bind(r.restrict_intf)
        .bind(r.restrict_vrf)
        .bind_blob(r.vsans.data(), r.vsans.size())
        .bind_blob(r.vlans.data(), r.vlans.size());
    if (r.has_intf) {
        q.bind(r.intf_size)
            .bind(r.intf_mask)
            .bind_blob(r.intf_ranges.data(), r.intf_ranges.size() * sizeof(intf_mono_range_t));
    } else {
        q.bind_blob(nullptr, 0).bind_blob(nullptr, 0).bind_blob(nullptr, 0);
    }
    q.bind(r.vrf).run();
}

void store::erase_role(view v, const std::string &name)
{
    if (v == view::running) {
        use(db_, sql("DELETE FROM role WHERE layer = 0 AND name = ?")).bind(name).run();
        use(db_, sql("DELETE FROM rule WHERE layer = 0 AND role = ?")).bind(name).run();
        return;
    }
    use(db_, sql("INSERT INTO role(layer, name, gone) VALUES(1, ?, 1) "
                 "ON CONFLICT(layer, name) DO UPDATE SET gone = 1"))
        .bind(name)
        .run();
    use(db_, sql("DELETE FROM rule WHERE layer = 1 AND role = ?")).bind(name).run();
    use(db_, sql("INSERT INTO rule(layer, role, id, gone) "
                 "SELECT 1, role, id, 1 FROM rule WHERE layer = 0 AND role = ?"))
        .bind(name)
        .run();
}

// ---- rules ----------------------------------------------------------------------------

std::optional<rule_row> store::rule(view v, const std::string &role, uint32 id)
{
    rule_row row;
    const bool found = present(v, [&](int layer) {
        use q(db_, sql("SELECT " RULE_COLUMNS ", gone FROM rule "
                       "WHERE layer = ? AND role = ? AND id = ?"));
        q.bind(layer).bind(role).bind(id);
        if (!q.row())
            return probe::absent;
        if (q.integer(5) != 0)
            return probe::gone;
        row = read_rule(q);
        return probe::present;
    });
    return found ? std::optional<rule_row>(std::move(row)) : std::nullopt;
}

std::vector<rule_row> store::rules(view v, const std::string &role)
{
    use q(db_, v == view::pending
                   ? sql("SELECT " RULE_COLUMNS " FROM rule WHERE layer = 1 AND role = ?1 "
                         "AND gone = 0 UNION ALL SELECT " RULE_COLUMNS " FROM rule AS r "
                         "WHERE layer = 0 AND role = ?1 AND NOT EXISTS(SELECT 1 FROM rule "
                         "AS p WHERE p.layer = 1 AND p.role = r.role AND p.id = r.id) "
                         "ORDER BY id")
                   : sql("SELECT " RULE_COLUMNS " FROM rule WHERE layer = 0 AND role = ? "
                         "ORDER BY id"));
    q.bind(role);
    std::vector<rule_row> out;
    while (q.row())
        out.push_back(read_rule(q));
    return out;
}

void store::put_rule(view v, const std::string &role, const rule_row &r)
{
    use(db_, sql("INSERT INTO rule(layer, role, gone, " RULE_COLUMNS ") "
                 "VALUES(?, ?, 0, ?, ?, ?, ?, ?) ON CONFLICT(layer, role, id) DO UPDATE "
                 "SET gone = 0, perms = excluded.perms, access_type = excluded.access_type, "
                 "access_scope = excluded.access_scope, entity = excluded.entity"))
        .bind(layer_of(v))
        .bind(role)
        .bind(r.id)
        .bind(r.perms)
        .bind(r.access_type)
        .bind(r.access_scope)
        .bind(r.entity)
        .run();
}

void store::erase_rule(view v, const std::string &role, uint32 id)
{
    use(db_, v == view::running ? sql("DELETE FROM rule WHERE layer = 0 AND role = ? AND id = ?")
                                : sql("INSERT INTO rule(layer, role, id, gone) VALUES(1, ?, ?, 1) "
                                      "ON CONFLICT(layer, role, id) DO UPDATE SET gone = 1"))
        .bind(role)
        .bind(id)
        .run();
}

// ---- component groups -----------------------------------------------------------------

bool store::group(view v, const std::string &name)
{
    return present(v, [&](int layer) {
        use q(db_, sql("SELECT gone FROM comp_group WHERE layer = ? AND name = ?"));
        q.bind(layer).bind(name);
        if (!q.row())
            return probe::absent;
        return q.integer(0) != 0 ? probe::gone : probe::present;
    });
}

std::vector<std::string> store::groups(view v)
{
    use q(db_, v == view::pending
                   ? sql("SELECT name FROM comp_group WHERE layer = 1 AND gone = 0 "
                         "UNION ALL SELECT name FROM comp_group AS r WHERE layer = 0 "
                         "AND NOT EXISTS(SELECT 1 FROM comp_group AS p WHERE p.layer = 1 "
                         "AND p.name = r.name) ORDER BY name")
                   : sql("SELECT name FROM comp_group WHERE layer = 0 ORDER BY name"));
    std::vector<std::string> out;
    while (q.row())
        out.push_back(q.text(0));
    return out;
}

void store::put_group(view v, const std::string &name)
{
    use(db_, sql("INSERT INTO comp_group(layer, name) VALUES(?, ?) "
                 "ON CONFLICT(layer, name) DO UPDATE SET gone = 0"))
        .bind(layer_of(v))
        .bind(name)
        .run();
}

void store::erase_group(view v, const std::string &name)
{
    if (v == view::running) {
        use(db_, sql("DELETE FROM comp_group WHERE layer = 0 AND name = ?")).bind(name).run();
        use(db_, sql("DELETE FROM comp_member WHERE layer = 0 AND grp = ?")).bind(name).run();
        return;
    }
    use(db_, sql("INSERT INTO comp_group(layer, name, gone) VALUES(1, ?, 1) "
                 "ON CONFLICT(layer, name) DO UPDATE SET gone = 1"))
        .bind(name)
        .run();
    use(db_, sql("DELETE FROM comp_member WHERE layer = 1 AND grp = ?")).bind(name).run();
    use(db_, sql("INSERT INTO comp_member(layer, grp, comp, gone) "
                 "SELECT 1, grp, comp, 1 FROM comp_member WHERE layer = 0 AND grp = ?"))
        .bind(name)
        .run();
}

bool store::member(view v, const std::string &group, const std::string &comp)
{
    return present(v, [&](int layer) {
        use q(db_, sql("SELECT gone FROM comp_member WHERE layer = ? AND grp = ? AND comp = ?"));
        q.bind(layer).bind(group).bind(comp);
        if (!q.row())
            return probe::absent;
        return q.integer(0) != 0 ? probe::gone : probe::present;
    });
}

std::vector<std::string> store::members(view v, const std::string &group)
{
    use q(db_, v == view::pending ? sql("SELECT comp FROM comp_member WHERE layer = 1 AND grp = ?1 "
                                        "AND gone = 0 UNION ALL SELECT comp FROM comp_member AS r "
                                        "WHERE layer = 0 AND grp = ?1 AND NOT EXISTS(SELECT 1 FROM "
                                        "comp_member AS p WHERE p.layer = 1 AND p.grp = r.grp "
                                        "AND p.comp = r.comp) ORDER BY comp")
                                  : sql("SELECT comp FROM comp_member WHERE layer = 0 AND grp = ? "
                                        "ORDER BY comp"));
    q.bind(group);
    std::vector<std::string> out;
    while (q.row())
        out.push_back(q.text(0));
    return out;
}

void store::put_member(view v, const std::string &group, const std::string &comp)
{
    use(db_, sql("INSERT INTO comp_member(layer, grp, comp) VALUES(?, ?, ?) "
                 "ON CONFLICT(layer, grp, comp) DO UPDATE SET gone = 0"))
        .bind(layer_of(v))
        .bind(group)
        .bind(comp)
        .run();
}

void store::erase_member(view v, const std::string &group, const std::string &comp)
{
    use(db_, v == view::running
                 ? sql("DELETE FROM comp_member WHERE layer = 0 AND grp = ? AND comp = ?")
                 : sql("INSERT INTO comp_member(layer, grp, comp, gone) VALUES(1, ?, ?, 1) "
                       "ON CONFLICT(layer, grp, comp) DO UPDATE SET gone = 1"))
        .bind(group)
        .bind(comp)
        .run();
}

} // namespace olkd_sim
