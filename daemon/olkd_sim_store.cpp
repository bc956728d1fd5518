// The SQLite store of olkd-sim. See olkd_sim_store.h for the layers.
#include "olkd_sim_store.h"

#include "olkd_sim_fs.h"
#ifdef OLKD_SIM_FAULTS
#include "olkd_sim_faults.h"
#endif

#include <sqlite3.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <new>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <utility>

namespace olkd_sim {

namespace {

// Marks a database as ours: the header's application id ("OLKS") and the version of
// the schema below, kept in the table olkd_sim_schema.
constexpr uint32_t kApplicationId = 0x4F4C4B53u;
constexpr int64_t kSchemaVersion = 1;

// A state file's schema must be this text exactly (each start compares the two): change
// it only together with kSchemaVersion.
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

// ---- the layering, made once for every table ------------------------------------------

// The layered tables: X(table, its key within a layer, one parameter per key column).
#define OLKD_SIM_LAYERED_TABLES(X)                                                                 \
    X(role, "name", "?")                                                                           \
    X(rule, "role, id", "?, ?")                                                                    \
    X(comp_group, "name", "?")                                                                     \
    X(comp_member, "grp, comp", "?, ?")

// The rows of a table as each configuration sees them: every column of the table, and
// `seen`: 0 for the running configuration, 1 for the pending one. The pending one is
// the pending rows that are not tombstones and the running rows whose key has no
// pending row (found by a join on the key, which looks each key up in the table's
// index; a NOT IN over the key would search the whole pending layer for each row).
#define OLKD_SIM_SEEN_VIEW(table, key, marks)                                                      \
    "CREATE TEMP VIEW " #table "_seen AS "                                                         \
    "SELECT *, 0 AS seen FROM " #table " WHERE layer = 0 "                                         \
    "UNION ALL SELECT *, 1 FROM " #table " WHERE layer = 1 AND gone = 0 "                          \
    "UNION ALL SELECT " #table ".*, 1 FROM " #table " LEFT JOIN (SELECT " key                      \
    ", 1 AS overridden FROM " #table " WHERE layer = 1) USING (" key ") "                          \
    "WHERE " #table ".layer = 0 AND overridden IS NULL;"

// Commit, table by table: the running rows that pending rows override go, the
// tombstones go, and the rest of the pending rows become running.
#define OLKD_SIM_COMMIT(table, key, marks)                                                         \
    "DELETE FROM " #table " WHERE layer = 0 "                                                      \
    "AND (" key ") IN (SELECT " key " FROM " #table " WHERE layer = 1);"                           \
    "DELETE FROM " #table " WHERE layer = 1 AND gone = 1;"                                         \
    "UPDATE " #table " SET layer = 0 WHERE layer = 1;"

#define OLKD_SIM_DROP(table, key, marks) "DELETE FROM " #table " WHERE layer = 1;"

#define OLKD_SIM_ANY_PENDING(table, key, marks)                                                    \
    " OR EXISTS(SELECT 1 FROM " #table " WHERE layer = 1)"

// Taking the row of a key out of a configuration: `erase` deletes it from the running
// one; `hide` writes the tombstone of the pending one.
struct key_removal {
    statement erase;
    statement hide;
};

#define OLKD_SIM_KEY_REMOVAL(table, key, marks)                                                    \
    constexpr key_removal table##_removal = {                                                      \
        "DELETE FROM " #table " WHERE layer = 0 AND (" key ") = (" marks ")",                      \
        "INSERT INTO " #table "(" key ", layer, gone) VALUES(" marks ", 1, 1) "                    \
        "ON CONFLICT(layer, " key ") DO UPDATE SET gone = 1"};

// Taking the rows that belong to a row of another table (by its `owner` column) out
// of a configuration: `erase` deletes those of the configuration's layer; `hide` writes
// pending tombstones over the running ones.
#define OLKD_SIM_OWNED_REMOVAL(name, table, key, owner)                                            \
    constexpr key_removal name = {"DELETE FROM " #table " WHERE layer = ? AND " owner " = ?",      \
                                  "INSERT INTO " #table "(" key ", layer, gone) SELECT " key       \
                                  ", 1, 1 FROM " #table " WHERE layer = 0 AND " owner " = ?"};

// The views live in the temporary schema of the connection, made on every open, so that
// the state file holds only the tables; nothing of them is written to disk.
constexpr const char kViews[] =
    "PRAGMA temp_store = MEMORY;" OLKD_SIM_LAYERED_TABLES(OLKD_SIM_SEEN_VIEW);
constexpr const char kCommitPending[] = OLKD_SIM_LAYERED_TABLES(OLKD_SIM_COMMIT);
constexpr const char kDropPending[] = OLKD_SIM_LAYERED_TABLES(OLKD_SIM_DROP);
constexpr const char kAnyPending[] = "SELECT 0" OLKD_SIM_LAYERED_TABLES(OLKD_SIM_ANY_PENDING);
OLKD_SIM_LAYERED_TABLES(OLKD_SIM_KEY_REMOVAL)
OLKD_SIM_OWNED_REMOVAL(role_rules_removal, rule, "role, id", "role")
OLKD_SIM_OWNED_REMOVAL(group_members_removal, comp_member, "grp, comp", "grp")

int layer_of(view v)
{
    return v == view::pending ? 1 : 0;
}

[[noreturn]] void fail(sqlite3 *db, const char *what)
{
    if (sqlite3_errcode(db) == SQLITE_NOMEM)
        throw std::bad_alloc();
    throw storage_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// One use of a prepared statement: binds parameters in order, steps, reads the columns
// of a row in order, and resets the statement when it goes, so that no statement keeps
// a read open.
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
    use &bind(const id_set &ids) { return bind_blob(ids.data(), ids.size()); }
    use &bind(const std::vector<intf_mono_range_t> &ranges)
    {
        return bind_blob(ranges.data(), ranges.size() * sizeof(intf_mono_range_t));
    }
    use &bind_null() { return check(sqlite3_bind_null(st_, ++n_)); }

    bool row()
    {
        // A change runs inside a transaction: a statement that writes never commits on
        // its own (BEGIN IMMEDIATE, which opens the transaction, counts as writing).
        assert(sqlite3_stmt_readonly(st_) || sqlite3_get_autocommit(db_) == 0 ||
               std::strncmp(sqlite3_sql(st_), "BEGIN", 5) == 0);
#ifdef OLKD_SIM_FAULTS
        faults::before_step(db_);
#endif
        const int rc = sqlite3_step(st_);
        column_ = 0;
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

    // A column by its position, for statements of one or two columns.
    int64_t integer(int c) { return sqlite3_column_int64(st_, c); }
    std::string text(int c)
    {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st_, c));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st_, c))) : "";
    }

    // The columns of a row, in order: whether the next one is null, and its value
    // (null reads as 0 or empty).
    bool next_is_null() { return sqlite3_column_type(st_, column_) == SQLITE_NULL; }
    // Passes over the next column (read by its position instead).
    void skip() { ++column_; }
    // A text column as a view, valid until the next step.
    std::string_view view_of(int c)
    {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st_, c));
        return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st_, c)))
                 : std::string_view();
    }
    void get(bool &out) { out = sqlite3_column_int64(st_, column_++) != 0; }
    void get(uint32 &out) { out = static_cast<uint32>(sqlite3_column_int64(st_, column_++)); }
    void get(int32 &out) { out = static_cast<int32>(sqlite3_column_int64(st_, column_++)); }
    void get(std::string &out) { out = text(column_++); }
    void get(id_set &out) { out = blob(column_++); }
    void get(std::vector<intf_mono_range_t> &out)
    {
        const std::vector<unsigned char> bytes = blob(column_++);
        out.resize(bytes.size() / sizeof(intf_mono_range_t));
        if (!out.empty())
            std::memcpy(out.data(), bytes.data(), out.size() * sizeof(intf_mono_range_t));
    }

  private:
    use &check(int rc)
    {
        if (rc != SQLITE_OK)
            fail(db_, "database bind");
        return *this;
    }
    // An empty blob is stored as null.
    use &bind_blob(const void *p, size_t len)
    {
        if (len == 0)
            return bind_null();
        return check(sqlite3_bind_blob(st_, ++n_, p, static_cast<int>(len), SQLITE_TRANSIENT));
    }
    std::vector<unsigned char> blob(int c)
    {
        const auto *p = static_cast<const unsigned char *>(sqlite3_column_blob(st_, c));
        return p ? std::vector<unsigned char>(p, p + sqlite3_column_bytes(st_, c))
                 : std::vector<unsigned char>();
    }

    sqlite3 *db_;
    sqlite3_stmt *st_;
    int n_ = 0;
    int column_ = 0;
};

// ---- the columns of a role and of a rule, each listed once ----------------------------

// How a column keeps its field: as it is, or as part of the interface list, which is
// null in all its columns while the role has none.
struct as_is {
    template <typename Row, typename Field> static void read(use &q, Row &, Field &field)
    {
        q.get(field);
    }
    template <typename Row, typename Field>
    static void bind(use &q, const Row &, const Field &field)
    {
        q.bind(field);
    }
};
struct intf_part {
    template <typename Field> static void read(use &q, role_row &row, Field &field)
    {
        row.has_intf = row.has_intf || !q.next_is_null();
        q.get(field);
    }
    template <typename Field> static void bind(use &q, const role_row &row, const Field &field)
    {
        if (row.has_intf)
            q.bind(field);
        else
            q.bind_null();
    }
};

// A column of the row's key within its layer, kept as it is: a row written over one of
// the same key leaves it as it was, and its index untouched.
struct key : as_is {};

// The columns of a role, after which its statements name the layering columns:
// X(column, which is also the field of role_row, how it keeps the field).
#define OLKD_SIM_ROLE_COLUMNS(X)                                                                   \
    X(name, key)                                                                                   \
    X(predefined, as_is)                                                                           \
    X(descr, as_is)                                                                                \
    X(restrict_vsan, as_is)                                                                        \
    X(restrict_vlan, as_is)                                                                        \
    X(restrict_intf, as_is)                                                                        \
    X(restrict_vrf, as_is)                                                                         \
    X(vsans, as_is)                                                                                \
    X(vlans, as_is)                                                                                \
    X(intf_size, intf_part)                                                                        \
    X(intf_mask, intf_part)                                                                        \
    X(intf_ranges, intf_part)                                                                      \
    X(vrf, as_is)

// The columns of a rule after its role: X(column and field of rule_row, how).
#define OLKD_SIM_RULE_COLUMNS(X)                                                                   \
    X(id, key)                                                                                     \
    X(perms, as_is)                                                                                \
    X(access_type, as_is)                                                                          \
    X(access_scope, as_is)                                                                         \
    X(entity, as_is)

// What a statement says of each column: its name, its parameter, its update.
#define OLKD_SIM_NAME(column, kind) #column ", "
#define OLKD_SIM_MARK(column, kind) "?, "
#define OLKD_SIM_UPDATE(column, kind) OLKD_SIM_UPDATE_##kind(column)
#define OLKD_SIM_UPDATE_key(column)
#define OLKD_SIM_UPDATE_as_is(column) #column " = excluded." #column ", "
#define OLKD_SIM_UPDATE_intf_part(column) OLKD_SIM_UPDATE_as_is(column)

// Hands each column of a role or a rule to `f`, in the order of its table, with how the
// column keeps its field: f(kind, field).
#define OLKD_SIM_VISIT(column, kind) f(kind{}, row.column);
template <typename Row, typename F> void each_column(Row &row, F &&f)
{
    if constexpr (std::is_same_v<std::remove_const_t<Row>, role_row>) {
        OLKD_SIM_ROLE_COLUMNS(OLKD_SIM_VISIT)
    } else {
        static_assert(std::is_same_v<std::remove_const_t<Row>, rule_row>);
        OLKD_SIM_RULE_COLUMNS(OLKD_SIM_VISIT)
    }
}

// The reader and the writer of a row: its columns read or bound in order.
template <typename Row> Row read_row(use &q)
{
    Row row;
    each_column(row, [&](auto kind, auto &field) { decltype(kind)::read(q, row, field); });
    return row;
}

template <typename Row> use &bind_row(use &q, const Row &row)
{
    each_column(row, [&](auto kind, const auto &field) { decltype(kind)::bind(q, row, field); });
    return q;
}

// The columns of each row and the view's `seen` after them (which the reader leaves).
#define OLKD_SIM_ROLE_SEEN "SELECT " OLKD_SIM_ROLE_COLUMNS(OLKD_SIM_NAME) "seen FROM role_seen "
#define OLKD_SIM_RULE_SEEN "SELECT " OLKD_SIM_RULE_COLUMNS(OLKD_SIM_NAME) "seen FROM rule_seen "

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
bool build_database(const std::string &path, std::string &error)
{
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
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
    return sqlite3_close(db) == SQLITE_OK && ok;
}

// Creates a new state file at `path`: built under a temporary name, locked, and linked
// into place once complete, so that the path never holds a half-made database nor one
// another daemon could take. The locked descriptor, or -1; `taken` when another daemon
// linked its own file into place first.
int create_database(const std::string &path, std::string &error, bool &taken)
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
    std::string tmp = path + ".new-XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return -1;
    }
    // SQLite closing its own descriptor of the file releases the lock: it is taken
    // again before the file gets its name.
    bool ok = lock_state_file(fd, tmp, error) && build_database(tmp, error) &&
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
int claim_state_file(const std::string &path, std::string &error)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = open_state_file(path, error);
        if (fd >= 0 || !error.empty())
            return fd;
        bool taken = false;
        const int made = create_database(path, error, taken);
        if (made >= 0 || !taken)
            return made;
        error.clear(); // another daemon made it meanwhile: open that one
    }
    error = "cannot create " + path + ": other programs keep making and removing it";
    return -1;
}

// Every table and index with its SQL, by kind and name.
bool schema_of(sqlite3 *db, std::map<std::string, std::string> &out)
{
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT type || ' ' || name, ifnull(sql, '') FROM sqlite_schema", -1,
                           &st, nullptr) != SQLITE_OK)
        return false;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        out[reinterpret_cast<const char *>(sqlite3_column_text(st, 0))] =
            reinterpret_cast<const char *>(sqlite3_column_text(st, 1));
    }
    sqlite3_finalize(st);
    return rc == SQLITE_DONE;
}

// Whether the file's schema is the one a new state file of this version gets: empty,
// or what differs.
std::string schema_difference(sqlite3 *db)
{
    sqlite3 *fresh = nullptr;
    std::map<std::string, std::string> want, have;
    const bool read = sqlite3_open(":memory:", &fresh) == SQLITE_OK &&
                      sqlite3_exec(fresh, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK &&
                      schema_of(fresh, want) && schema_of(db, have);
    sqlite3_close(fresh);
    if (!read)
        return "its schema cannot be read";
    for (const auto &[what, text] : want) {
        const auto it = have.find(what);
        if (it == have.end())
            return "it lacks the " + what;
        if (it->second != text)
            return "its " + what + " is defined otherwise";
    }
    for (const auto &entry : have) {
        if (want.count(entry.first) == 0)
            return "it has a " + entry.first + " of no olkd-sim";
    }
    return {};
}

} // namespace

std::unique_ptr<store> store::open(const std::string &path,
                                   const std::vector<std::string> &predefined, std::string &error)
{
    // No count of SQLite's memory, which takes a lock of the whole process on every
    // allocation (taken only before SQLite's first use; later calls change nothing).
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    if (!check_state_way(path, error))
        return nullptr;
    const int fd = claim_state_file(path, error);
    if (fd < 0)
        return nullptr;
    std::unique_ptr<store> s(new store(fd)); // the lock goes with the store
    if (!check_private(fd, path, error) || !read_header(fd, path, error))
        return nullptr;
    remove_leftovers(fd, path);
    if (!s->connect(path, error) || !s->verify(path, error) ||
        !s->configure(path, predefined, error))
        return nullptr;
    const char *main = sqlite3_db_filename(s->db_, "main");
    s->watch_.start(main, sqlite3_filename_wal(main));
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

// The integrity check, the schema's version and the schema itself.
bool store::verify(const std::string &path, std::string &error)
{
    try {
        std::string verdict;
        {
            use q(db_, sql("PRAGMA integrity_check"));
            while (q.row())
                verdict += (verdict.empty() ? "" : "; ") + q.text(0);
        }
        if (verdict != "ok") {
            error = path + " fails the integrity check (" + verdict.substr(0, 200) +
                    "); it was left as it is";
            return false;
        }
        int64_t version = -1;
        {
            use q(db_, sql("SELECT version FROM olkd_sim_schema"));
            if (q.row())
                version = q.integer(0);
        }
        if (version != kSchemaVersion) {
            error = path + " holds schema version " + std::to_string(version) +
                    ", this olkd-sim reads version " + std::to_string(kSchemaVersion) +
                    "; it was left as it is";
            return false;
        }
    } catch (const std::exception &e) {
        error = path + " cannot be read as a state file of olkd-sim (" + e.what() +
                "); it was left as it is";
        return false;
    }
    const std::string difference = schema_difference(db_);
    if (!difference.empty()) {
        error = path + " holds schema version " + std::to_string(kSchemaVersion) + " but " +
                difference + "; it was left as it is";
        return false;
    }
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

store::store(int lock_fd) : lock_fd_(lock_fd) {}

store::~store()
{
    close_readers();
    disconnect();
    ::close(lock_fd_); // after SQLite's own descriptors: see olkd_sim_state_file.h
}

rows_reader::~rows_reader()
{
    disconnect();
}

void rows_reader::disconnect()
{
    for (auto &entry : cache_)
        sqlite3_finalize(entry.second);
    cache_.clear();
    sqlite3_close(db_);
    db_ = nullptr;
}

void rows_reader::make_views()
{
    exec(kViews);
}

sqlite3_stmt *rows_reader::sql(statement text)
{
    auto it = cache_.find(text.text());
    if (it != cache_.end())
        return it->second;
    sqlite3_stmt *st = nullptr;
    const char *rest = nullptr;
    if (sqlite3_prepare_v3(db_, text.text(), -1, SQLITE_PREPARE_PERSISTENT, &st, &rest) !=
        SQLITE_OK)
        fail(db_, "database prepare");
    // One statement: whatever followed it would never run.
    assert(rest != nullptr && *rest == '\0');
    cache_.emplace(text.text(), st);
    return st;
}

void rows_reader::exec(statement text)
{
    if (sqlite3_exec(db_, text.text(), nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(db_, "database");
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
    if (!r->connect(watch_.state_path()))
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

// ---- the journal ------------------------------------------------------------------------

void store::keep_journal()
{
    if (lost_.empty())
        recover(watch_.check());
    if (!lost_.empty())
        throw storage_error(lost_);
}

void store::journal_committed()
{
    const auto f = watch_.check();
    if (f == journal_watch::fault::none) {
        watch_.committed();
        return;
    }
    if (!recover(f))
        throw storage_error(lost_ + "; the change just made may be lost");
}

std::optional<std::string> store::watch_journal()
{
    if (lost_.empty() && !recover(watch_.check()))
        return lost_;
    return take_journal_news();
}

std::optional<std::string> store::take_journal_news()
{
    return std::exchange(news_, std::nullopt);
}

bool store::recover(journal_watch::fault f)
{
    const std::string &state = watch_.state_path();
    const std::string &log = watch_.log_path();
    const std::string refused = "; changes are refused until olkd-sim is restarted";
    std::string why;
    if (f == journal_watch::fault::none)
        return true;
    // Readers would read through files the store no longer holds, and keep the log
    // open that is to be replaced: reads go through the store until it is mended.
    close_readers();
    switch (f) {
    case journal_watch::fault::none:
        return true;
    case journal_watch::fault::log_gone:
        if (copy_log_into_state(why) && start_new_log(why)) {
            allow_readers();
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
bool store::copy_log_into_state(std::string &why)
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
bool store::start_new_log(std::string &why)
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

store::transaction::transaction(store &s) : s_(s)
{
    s_.keep_journal();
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
    s_.journal_committed();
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

rows_reader::read_transaction::read_transaction(rows_reader &r) : r_(r)
{
    // On the store's own connection inside its write transaction, the reads see it.
    if (sqlite3_get_autocommit(r_.db_) == 0)
        return;
    use(r_.db_, r_.sql("BEGIN")).run();
    open_ = true;
}

rows_reader::read_transaction::~read_transaction()
{
    if (open_)
        sqlite3_exec(r_.db_, "COMMIT", nullptr, nullptr, nullptr);
}

bool rows_reader::distribution()
{
    use q(db_, sql("SELECT value FROM setting WHERE key = 'distribution'"));
    return q.row() && q.integer(0) != 0;
}

void store::set_distribution(bool on)
{
    use(db_, sql("UPDATE setting SET value = ? WHERE key = 'distribution'")).bind(on ? 1 : 0).run();
}

bool rows_reader::has_pending()
{
    use q(db_, sql(kAnyPending));
    return q.row() && q.integer(0) != 0;
}

void store::commit_pending()
{
    assert(in_transaction());
    exec(kCommitPending);
}

void store::drop_pending()
{
    assert(in_transaction());
    exec(kDropPending);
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

std::optional<role_row> rows_reader::role(view v, const std::string &name)
{
    use q(db_, sql(OLKD_SIM_ROLE_SEEN "WHERE seen = ? AND name = ?"));
    q.bind(layer_of(v)).bind(name);
    return q.row() ? std::optional<role_row>(read_row<role_row>(q)) : std::nullopt;
}

std::vector<role_row> rows_reader::roles(view v)
{
    use q(db_, sql(OLKD_SIM_ROLE_SEEN "WHERE seen = ? ORDER BY name"));
    q.bind(layer_of(v));
    std::vector<role_row> out;
    while (q.row())
        out.push_back(read_row<role_row>(q));
    return out;
}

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

std::optional<rule_row> rows_reader::rule(view v, const std::string &role, uint32 id)
{
    use q(db_, sql(OLKD_SIM_RULE_SEEN "WHERE seen = ? AND role = ? AND id = ?"));
    q.bind(layer_of(v)).bind(role).bind(id);
    return q.row() ? std::optional<rule_row>(read_row<rule_row>(q)) : std::nullopt;
}

std::vector<rule_row> rows_reader::rules(view v, const std::string &role)
{
    use q(db_, sql(OLKD_SIM_RULE_SEEN "WHERE seen = ? AND role = ? ORDER BY id"));
    q.bind(layer_of(v)).bind(role);
    std::vector<rule_row> out;
    while (q.row())
        out.push_back(read_row<rule_row>(q));
    return out;
}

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

bool rows_reader::group(view v, const std::string &name)
{
    use q(db_, sql("SELECT 1 FROM comp_group_seen WHERE seen = ? AND name = ?"));
    q.bind(layer_of(v)).bind(name);
    return q.row();
}

std::vector<std::string> rows_reader::groups(view v)
{
    use q(db_, sql("SELECT name FROM comp_group_seen WHERE seen = ? ORDER BY name"));
    q.bind(layer_of(v));
    std::vector<std::string> out;
    while (q.row())
        out.push_back(q.text(0));
    return out;
}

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

bool rows_reader::member(view v, const std::string &group, const std::string &comp)
{
    use q(db_, sql("SELECT 1 FROM comp_member_seen WHERE seen = ? AND grp = ? AND comp = ?"));
    q.bind(layer_of(v)).bind(group).bind(comp);
    return q.row();
}

std::vector<std::string> rows_reader::members(view v, const std::string &group)
{
    use q(db_, sql("SELECT comp FROM comp_member_seen WHERE seen = ? AND grp = ? ORDER BY comp"));
    q.bind(layer_of(v)).bind(group);
    std::vector<std::string> out;
    while (q.row())
        out.push_back(q.text(0));
    return out;
}

// The running configuration is the running layer as it is: read from the tables
// straight, in the order of their keys, rather than through the views, whose three
// parts would pass every row on through a merge.
void rows_reader::each_role(view v, const role_visitor &visit)
{
    const bool running = v == view::running;
    use roles(db_, running ? sql("SELECT " OLKD_SIM_ROLE_COLUMNS(
                                 OLKD_SIM_NAME) "0 FROM role WHERE layer = 0 ORDER BY name")
                           : sql(OLKD_SIM_ROLE_SEEN "WHERE seen = 1 ORDER BY name"));
    use rules(db_, running ? sql("SELECT role, " OLKD_SIM_RULE_COLUMNS(
                                 OLKD_SIM_NAME) "0 FROM rule WHERE layer = 0 ORDER BY role, id")
                           : sql("SELECT role, " OLKD_SIM_RULE_COLUMNS(
                                 OLKD_SIM_NAME) "seen FROM rule_seen WHERE seen = 1 "
                                                "ORDER BY role, id"));
    bool rule = rules.row();
    std::vector<rule_row> list;
    while (roles.row()) {
        const role_row row = read_row<role_row>(roles);
        list.clear();
        // Both come by name, in the same (binary) order: the rules of a role follow
        // those of the roles before it. A rule of no role of the view is passed over.
        for (; rule; rule = rules.row()) {
            const int order = rules.view_of(0).compare(row.name);
            if (order > 0)
                break;
            if (order == 0) {
                rules.skip();
                list.push_back(read_row<rule_row>(rules));
            }
        }
        if (!visit(row, list))
            return;
    }
}

void rows_reader::each_group(view v, const group_visitor &visit)
{
    const bool running = v == view::running;
    use groups(db_, running ? sql("SELECT name FROM comp_group WHERE layer = 0 ORDER BY name")
                            : sql("SELECT name FROM comp_group_seen WHERE seen = 1 ORDER BY name"));
    use members(db_, running ? sql("SELECT grp, comp FROM comp_member WHERE layer = 0 "
                                   "ORDER BY grp, comp")
                             : sql("SELECT grp, comp FROM comp_member_seen WHERE seen = 1 "
                                   "ORDER BY grp, comp"));
    bool member = members.row();
    std::vector<std::string> list;
    while (groups.row()) {
        const std::string name = groups.text(0);
        list.clear();
        for (; member; member = members.row()) {
            const int order = members.view_of(0).compare(name);
            if (order > 0)
                break;
            if (order == 0)
                list.push_back(members.text(1));
        }
        if (!visit(name, list))
            return;
    }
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
