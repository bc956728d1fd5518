// What the store's rooms share of SQL: the layering, written once for every table; one
// use of a prepared statement; the columns of a role and of a rule, each listed once,
// with their reader and writer. Included by olkd_sim_rows.cpp and olkd_sim_store.cpp
// only.
#ifndef OLKD_SIM_SQL_HPP
#define OLKD_SIM_SQL_HPP

#include "olkd_sim_rows.h"

#ifdef OLKD_SIM_FAULTS
#include "olkd_sim_faults.h"
#endif
#include <sqlite3.h>

#include <cassert>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace olkd_sim::sql {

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
    inline constexpr key_removal table##_removal = {                                                      \
        "DELETE FROM " #table " WHERE layer = 0 AND (" key ") = (" marks ")",                      \
        "INSERT INTO " #table "(" key ", layer, gone) VALUES(" marks ", 1, 1) "                    \
        "ON CONFLICT(layer, " key ") DO UPDATE SET gone = 1"};

// Taking the rows that belong to a row of another table (by its `owner` column) out
// of a configuration: `erase` deletes those of the configuration's layer; `hide` writes
// pending tombstones over the running ones.
#define OLKD_SIM_OWNED_REMOVAL(name, table, key, owner)                                            \
    inline constexpr key_removal name = {"DELETE FROM " #table " WHERE layer = ? AND " owner " = ?",      \
                                  "INSERT INTO " #table "(" key ", layer, gone) SELECT " key       \
                                  ", 1, 1 FROM " #table " WHERE layer = 0 AND " owner " = ?"};

// The views live in the temporary schema of the connection, made on every open, so that
// the state file holds only the tables; nothing of them is written to disk.
inline constexpr const char kViews[] =
    "PRAGMA temp_store = MEMORY;" OLKD_SIM_LAYERED_TABLES(OLKD_SIM_SEEN_VIEW);
inline constexpr const char kCommitPending[] = OLKD_SIM_LAYERED_TABLES(OLKD_SIM_COMMIT);
inline constexpr const char kDropPending[] = OLKD_SIM_LAYERED_TABLES(OLKD_SIM_DROP);
inline constexpr const char kAnyPending[] = "SELECT 0" OLKD_SIM_LAYERED_TABLES(OLKD_SIM_ANY_PENDING);
OLKD_SIM_LAYERED_TABLES(OLKD_SIM_KEY_REMOVAL)
OLKD_SIM_OWNED_REMOVAL(role_rules_removal, rule, "role, id", "role")
OLKD_SIM_OWNED_REMOVAL(group_members_removal, comp_member, "grp, comp", "grp")

inline int layer_of(view v)
{
    return v == view::pending ? 1 : 0;
}

[[noreturn]] inline void fail(sqlite3 *db, const char *what)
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

} // namespace olkd_sim::sql

#endif // OLKD_SIM_SQL_HPP
