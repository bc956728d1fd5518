// The state file's schema: version 1, the table of steps after it, and the comparison
// with what a new file holds.
#include "olkd_sim_schema.h"

#include <sqlite3.h>

#include <array>
#include <map>

namespace olkd_sim {

namespace {

// Version 1 of the schema, as every state file began: never changed (a change is a
// step below).
constexpr const char kVersion1[] = R"sql(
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

// The steps after version 1, one row each, in order: a step, once released, is never
// changed; the next change of the schema is a new row.
constexpr std::array<schema_step, 2> kSteps{{
    // 2: the holder of the pending change (olkd_sim_owner.h), at most one row: the
    // peer's uid, the user name sent, the SHA-256 of the session id (never the id).
    {"CREATE TABLE pending_holder(one INTEGER PRIMARY KEY CHECK(one = 1), "
     "uid INTEGER NOT NULL, user TEXT NOT NULL, session_digest TEXT NOT NULL)"},
    // 3: what a switch of a fabric keeps of it (olkd_sim_fabric.h): the revision of the
    // fabric's store it has applied, and the lease it registered with.
    {"CREATE TABLE fabric_state(key TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;\n"
     "INSERT INTO fabric_state VALUES('applied_revision', 0), ('lease', 0)"},
}};

// The statements of one step, with the version it reaches.
std::string step_statements(const schema_step &step, int64_t reached)
{
    return std::string(step.sql) + ";\nUPDATE olkd_sim_schema SET version = " +
           std::to_string(reached) + ";\n";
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

} // namespace

schema_steps program_schema_steps()
{
    return kSteps;
}

int64_t schema_version(schema_steps steps)
{
    return 1 + static_cast<int64_t>(steps.size());
}

std::string new_schema(schema_steps steps)
{
    std::string text = kVersion1;
    for (size_t i = 0; i < steps.size(); ++i)
        text += step_statements(steps[i], static_cast<int64_t>(i) + 2);
    return text;
}

int64_t stored_schema_version(sqlite3 *db)
{
    sqlite3_stmt *st = nullptr;
    int64_t version = -1;
    if (sqlite3_prepare_v2(db, "SELECT version FROM olkd_sim_schema", -1, &st, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        version = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return version;
}

bool migrate(sqlite3 *db, int64_t from, schema_steps steps, std::string &error)
{
    if (sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        return false;
    }
    for (int64_t v = from; v < schema_version(steps); ++v) {
        const std::string step = "BEGIN IMMEDIATE;\n" +
                                 step_statements(steps[static_cast<size_t>(v - 1)], v + 1) +
                                 "COMMIT;";
        if (sqlite3_exec(db, step.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            error = "the step from schema version " + std::to_string(v) + " to " +
                    std::to_string(v + 1) + " failed (" + sqlite3_errmsg(db) + "); it holds version " +
                    std::to_string(v);
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
    }
    return true;
}

std::string schema_difference(sqlite3 *db, schema_steps steps, int64_t version)
{
    sqlite3 *fresh = nullptr;
    std::map<std::string, std::string> want, have;
    const std::string text = new_schema(steps.first(static_cast<size_t>(version - 1)));
    const bool read = sqlite3_open(":memory:", &fresh) == SQLITE_OK &&
                      sqlite3_exec(fresh, text.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
                      schema_of(fresh, want) && schema_of(db, have);
    sqlite3_close(fresh);
    if (!read)
        return "its schema cannot be read";
    for (const auto &[what, sql] : want) {
        const auto it = have.find(what);
        if (it == have.end())
            return "it lacks the " + what;
        if (it->second != sql)
            return "its " + what + " is defined otherwise";
    }
    for (const auto &entry : have) {
        if (want.count(entry.first) == 0)
            return "it has a " + entry.first + " of no olkd-sim";
    }
    return {};
}

} // namespace olkd_sim
