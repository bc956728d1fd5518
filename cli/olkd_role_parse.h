// The command language of olkd-role: words in, a parsed command or a usage error out.
// No I/O, no global state, nothing sent; every limit a request field has is checked
// here, so bad input is refused before anything reaches the library. Role names are
// checked with the role utility library's own calls: the name verification for a role
// that is created or changed, the static-role test for every change.
//
// The commands are the rows of one verb table (olkd_role_verbs.cpp): each row has the
// object (a command's first word), its usage lines, its help, the options it takes and
// its parser; the tool's help, every command's help and usage, and the completion are
// made from the rows. `olkd-role --help` lists them.
//
// A command takes exactly the words its usage names. Any command with --help (or -h)
// asks for the help of its object. An option is a word that starts with '-' and a
// letter, or with "--"; words after "--" are never options.
#ifndef OLKD_ROLE_PARSE_H
#define OLKD_ROLE_PARSE_H

#include "olkd_role_reader.hpp"
#include "olkd_role_text.h"

#include "olkd_config_text.hpp"
#include "types.h"

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace olkd_role
{

// What a kind of command does to the daemon's configuration, which its struct states
// once, as `kind`.
enum class command_kind {
    query,   // changes nothing: help, show, roles, groups, diff, decode, features, fabric
    change,  // changes one role or group: counted as a change made
    control, // the pending change's own steps (distribution on or off, commit, abort), or
             // apply, which takes them: none has a place in a script made one pending change
};

// What each command asks for: one struct per kind of command, holding only its own
// values. A flag `create`, `add`, `set` or `on` tells the first verb of the pair from
// the second (delete, remove, clear, off).
struct help_cmd {
    static constexpr command_kind kind = command_kind::query;
    std::string topic; // the object whose help is asked for; empty: the whole tool
    bool operator==(const help_cmd &) const = default;
};

struct role_cmd {
    static constexpr command_kind kind = command_kind::change;
    bool create = false;
    std::string role;
    bool operator==(const role_cmd &) const = default;
};

struct description_cmd {
    static constexpr command_kind kind = command_kind::change;
    bool set = false;
    std::string role;
    std::string text; // set: 1 to 127 characters
    bool operator==(const description_cmd &) const = default;
};

struct rule_add_cmd {
    static constexpr command_kind kind = command_kind::change;
    std::string role;
    int32 id = 0;
    uint32 perm = 0;         // role_rule_permission_t
    uint32 access_type = 0;  // role_rule_access_type_t
    uint32 access_scope = 0; // role_rule_access_scope_t
    std::string entity;      // empty for scope all
    bool operator==(const rule_add_cmd &) const = default;
};

struct rule_remove_cmd {
    static constexpr command_kind kind = command_kind::change;
    std::string role;
    int32 id = 0;
    bool operator==(const rule_remove_cmd &) const = default;
};

struct restriction_cmd {
    static constexpr command_kind kind = command_kind::change;
    bool on = false;
    std::string role;
    uint32 operation = 0; // OLKD_CONFIG_OPERATION_ROLE_*_RESTRICTION
    bool operator==(const restriction_cmd &) const = default;
};

// vsans add|remove, vlans add|remove.
struct allowed_ids_cmd {
    static constexpr command_kind kind = command_kind::change;
    int attr_type = 0; // OLKD_CMI_ATTR_TYPE_VSAN or OLKD_CMI_ATTR_TYPE_VLAN
    bool add = false;
    std::string role;
    std::vector<id_range> ids;
    bool operator==(const allowed_ids_cmd &) const = default;
};

struct interfaces_cmd {
    static constexpr command_kind kind = command_kind::change;
    bool set = false;
    std::string role;
    std::vector<id_range> ranges; // set: 1 to 64, in the order given
    bool operator==(const interfaces_cmd &) const = default;
};

struct vrf_cmd {
    static constexpr command_kind kind = command_kind::change;
    bool set = false;
    std::string role;
    std::string vrf; // set: 1 to 32 characters
    bool operator==(const vrf_cmd &) const = default;
};

struct group_cmd {
    static constexpr command_kind kind = command_kind::change;
    bool create = false;
    std::string group;
    bool operator==(const group_cmd &) const = default;
};

struct member_cmd {
    static constexpr command_kind kind = command_kind::change;
    bool add = false;
    std::string group;
    std::string component;
    bool operator==(const member_cmd &) const = default;
};

struct distribution_cmd {
    static constexpr command_kind kind = command_kind::control;
    bool on = false;
    bool operator==(const distribution_cmd &) const = default;
};

// `distribution` alone or `distribution status`: the setting, and whether a change is
// pending.
struct distribution_status_cmd {
    static constexpr command_kind kind = command_kind::query;
    bool json = false;
    bool operator==(const distribution_status_cmd &) const = default;
};

struct commit_cmd {
    static constexpr command_kind kind = command_kind::control;
    bool operator==(const commit_cmd &) const = default;
};

struct abort_cmd {
    static constexpr command_kind kind = command_kind::control;
    bool force = false; // whichever session holds the pending change (root or its uid)
    bool operator==(const abort_cmd &) const = default;
};

struct show_cmd {
    static constexpr command_kind kind = command_kind::query;
    std::string role; // empty: the whole configuration
    bool json = false;
    bool pending = false; // the pending configuration of distribution
    bool script = false;  // as the olkd-role script that makes it
    bool operator==(const show_cmd &) const = default;
};

// `roles` and `groups`: the names alone.
struct roles_cmd {
    static constexpr command_kind kind = command_kind::query;
    bool pending = false;
    bool json = false;
    bool operator==(const roles_cmd &) const = default;
};

struct groups_cmd {
    static constexpr command_kind kind = command_kind::query;
    bool pending = false;
    bool json = false;
    bool operator==(const groups_cmd &) const = default;
};

// `apply FILE`: the configuration of the roles and groups FILE names.
struct apply_cmd {
    static constexpr command_kind kind = command_kind::control;
    std::string file; // "-" for standard input
    bool prune = false;
    bool force = false; // --prune even to a file that creates no role and no group
    bool operator==(const apply_cmd &) const = default;
};

// When a diff is in colour: on a terminal unless $NO_COLOR is set (automatic), always,
// or never.
enum class color_use { automatic, always, never };

// `diff [FILE]`: what `apply FILE` would change; without FILE, the pending change.
struct diff_cmd {
    static constexpr command_kind kind = command_kind::query;
    std::string file;
    bool prune = false;
    color_use color = color_use::automatic;
    bool json = false;
    bool operator==(const diff_cmd &) const = default;
};

// `decode FILE`: the fields of a captured request record.
struct decode_cmd {
    static constexpr command_kind kind = command_kind::query;
    std::string file;
    bool operator==(const decode_cmd &) const = default;
};

struct features_list_cmd {
    static constexpr command_kind kind = command_kind::query;
    uint32 mask = 0; // the request's type mask (0: every type)
    bool json = false;
    bool operator==(const features_list_cmd &) const = default;
};

struct features_check_cmd {
    static constexpr command_kind kind = command_kind::query;
    uint32 scope = 0; // role_rule_access_scope_t
    std::string entity;
    bool operator==(const features_check_cmd &) const = default;
};

// `fabric`: the fabric's state, as the daemon reads it from etcd.
struct fabric_cmd {
    static constexpr command_kind kind = command_kind::query;
    bool json = false;
    bool operator==(const fabric_cmd &) const = default;
};

using command =
    std::variant<help_cmd, role_cmd, description_cmd, rule_add_cmd, rule_remove_cmd,
                 restriction_cmd, allowed_ids_cmd, interfaces_cmd, vrf_cmd, group_cmd, member_cmd,
                 distribution_cmd, distribution_status_cmd, commit_cmd, abort_cmd, show_cmd, features_list_cmd,
                 features_check_cmd, roles_cmd, groups_cmd, apply_cmd, diff_cmd, decode_cmd,
                 fabric_cmd>;

// The kind of a command.
inline command_kind kind_of(const command &c)
{
    return std::visit([](const auto &cmd) { return cmd.kind; }, c);
}

using parse_result = std::variant<command, usage_error>;

// Where a command's words come from: a script line, or the command line, where a value
// a change sets may hold no control character.
enum class word_source { script_line, command_line };

// One command from its words (the program name and global options removed).
parse_result parse_command(const std::vector<std::string> &words,
                           word_source from = word_source::script_line);

// The verb table: one row a command object. The usage lines are the words after
// "olkd-role OBJECT", one a line; the help is what `OBJECT --help` says after them.
struct verb {
    const char *object;
    const char *usage;
    const char *help;
    std::span<const char *const> options; // the options it takes, like "--json"
    command (*parse)(reader &);
};
std::span<const verb> verbs();
const verb *find_verb(std::string_view object);

// The usage of a row, which its messages quote.
inline usage usage_of(const verb &v)
{
    return {v.object, v.usage};
}

} // namespace olkd_role

#endif // OLKD_ROLE_PARSE_H
