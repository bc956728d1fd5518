// The rows of the configuration as one SQLite connection reads them (olkd_sim_rows.h).
#include "olkd_sim_rows.h"

#include "olkd_sim_sql.hpp"

#include <sqlite3.h>

namespace olkd_sim {

using namespace sql;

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

int64_t rows_reader::fabric_applied_revision()
{
    use q(db_, sql("SELECT value FROM fabric_state WHERE key = 'applied_revision'"));
    return q.row() ? q.integer(0) : 0;
}

int64_t rows_reader::fabric_lease()
{
    use q(db_, sql("SELECT value FROM fabric_state WHERE key = 'lease'"));
    return q.row() ? q.integer(0) : 0;
}

bool rows_reader::has_pending()
{
    use q(db_, sql(kAnyPending));
    return q.row() && q.integer(0) != 0;
}

std::optional<pending_holder> rows_reader::holder()
{
    use q(db_, sql("SELECT uid, user, session_digest FROM pending_holder"));
    if (!q.row())
        return std::nullopt;
    return pending_holder{static_cast<uid_t>(q.integer(0)), q.text(1), q.text(2)};
}

std::vector<pending_entry> rows_reader::pending_entries()
{
    // A role's pending rows are its own and its rules'; a group's, its own and its
    // members'. Only the entry's own row can be a tombstone of the entry.
    use q(db_, sql("SELECT kind, name, max(gone) FROM ("
                   "SELECT 0 AS kind, name, gone FROM role WHERE layer = 1 "
                   "UNION ALL SELECT 0, role, 0 FROM rule WHERE layer = 1 "
                   "UNION ALL SELECT 1, name, gone FROM comp_group WHERE layer = 1 "
                   "UNION ALL SELECT 1, grp, 0 FROM comp_member WHERE layer = 1) "
                   "GROUP BY kind, name ORDER BY kind, name"));
    std::vector<pending_entry> out;
    while (q.row()) {
        out.push_back(
            {q.integer(0) == 0 ? list_kind::roles : list_kind::groups, q.text(1), q.integer(2) != 0});
    }
    return out;
}

// ---- roles, rules, component groups -----------------------------------------------------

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

} // namespace olkd_sim
