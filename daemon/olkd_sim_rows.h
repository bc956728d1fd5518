// The rows of olkd-sim's configuration as one SQLite connection reads them: every row
// lives in a layer (0 the running configuration, 1 the pending change), read through
// one view of each table (`role_seen`, ...) that shows the running configuration and
// the pending one seen through it. Failures of the database throw storage_error;
// running out of memory throws std::bad_alloc.
#ifndef OLKD_SIM_ROWS_H
#define OLKD_SIM_ROWS_H

#include "olkd_config_text.hpp"
#include "olkd_sim_owner.h"
#include "olkd_sim_state_file.h"

#include "types.h"

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace olkd_sim {

// Which configuration a read or write addresses.
enum class view { running, pending };

// The two lists of the configuration: the roles with their rules, the component groups
// with their members.
enum class list_kind { roles, groups };

// An entry the pending change sets or removes: a role (with its rules) or a component
// group (with its members), by name.
struct pending_entry {
    list_kind list = list_kind::roles;
    std::string name;
    bool removed = false; // the pending change removes it, else sets it or a part of it

    bool operator==(const pending_entry &) const = default;
};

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
    // Who holds the pending change (olkd_sim_owner.h); none when nobody does.
    std::optional<pending_holder> holder();
    // What a switch of a fabric keeps of it: the revision of the fabric's store applied
    // last, and the lease it registered with (0: none).
    int64_t fabric_applied_revision();
    int64_t fabric_lease();
    // What the pending change holds, entry by entry: the roles, then the groups, each by
    // name in binary order.
    std::vector<pending_entry> pending_entries();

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

} // namespace olkd_sim

#endif // OLKD_SIM_ROWS_H
