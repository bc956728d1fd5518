// The command language of olkd-role: words in, a parsed command or a usage error out.
// No I/O, no global state, nothing sent; every limit a request field has is checked
// here, so bad input is refused before anything reaches the library. Role names are
// checked with the role utility library's own calls: the name verification for a role
// that is created or changed, the static-role test for every change.
//
//   role create|delete ROLE
//   description set ROLE TEXT...
//   description clear ROLE
//   rule add ROLE ID permit|deny ACCESS SCOPE ENTITY
//   rule add ROLE ID permit|deny ACCESS all
//   rule remove ROLE ID
//   restriction on|off ROLE vsan|vlan|intf|vrf
//   vsans add|remove ROLE LIST
//   vlans add|remove ROLE LIST
//   interfaces set ROLE RANGES
//   interfaces clear ROLE
//   vrf set ROLE VRF
//   vrf clear ROLE
//   group create|delete GROUP
//   member add|remove GROUP COMPONENT
//   distribution on|off
//   commit
//   abort
//   show [--json] [--pending] [ROLE]
//   features list [TYPE...|MASK]
//   features check SCOPE ENTITY
//
// A command takes exactly the words its usage names. Any command with --help (or -h)
// asks for the help of its object. An option is a word that starts with '-' and a
// letter, or with "--"; words after "--" are never options.
#ifndef OLKD_ROLE_PARSE_H
#define OLKD_ROLE_PARSE_H

#include "types.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace olkd_role {

enum class action {
    help, // the help of `topic` (empty: the whole tool)
    role_create,
    role_delete,
    descr_set,
    descr_clear,
    rule_add,
    rule_remove,
    restriction_on,
    restriction_off,
    vsans_add,
    vsans_remove,
    vlans_add,
    vlans_remove,
    intf_set,
    intf_clear,
    vrf_set,
    vrf_clear,
    group_create,
    group_delete,
    member_add,
    member_remove,
    distribution_on,
    distribution_off,
    commit,
    abort,
    show,
    features_list,
    features_check,
};

// An inclusive range of identifiers or interface indices.
struct id_range {
    uint32 lo = 0;
    uint32 hi = 0;
    bool operator==(const id_range &) const = default;
};

struct command {
    action act = action::help;
    std::string topic;  // help: the object whose help is asked for
    std::string name;   // the role, or the component group for group and member
    std::string text;   // description, rule entity, VRF, component, feature entity
    int32 rule_id = 0;
    uint32 perm = 0;         // role_rule_permission_t
    uint32 access_type = 0;  // role_rule_access_type_t
    uint32 access_scope = 0; // role_rule_access_scope_t
    uint32 restriction = 0;  // OLKD_CONFIG_OPERATION_ROLE_*_RESTRICTION
    std::vector<id_range> ranges; // VSANs, VLANs, or interface indices in the given order
    uint32 mask = 0;         // features list: the request's type mask (0: every type)
    bool json = false;       // show
    bool pending = false;    // show the pending configuration
    bool operator==(const command &) const = default;
};

struct usage_error {
    std::string message;
    std::string topic; // the object whose help would help, or empty
    bool operator==(const usage_error &) const = default;
};

using parse_result = std::variant<command, usage_error>;

// One command from its words (the program name and global options removed).
parse_result parse_command(const std::vector<std::string> &words);

// The global options of an invocation, and the command's words after them.
struct invocation {
    bool help = false;
    bool version = false;
    bool debug = false;
    bool keep_going = false;
    bool has_socket = false;
    std::string socket;
    bool has_script = false;
    std::string script; // "-" for standard input
    std::vector<std::string> words;
    bool operator==(const invocation &) const = default;
};

using invocation_result = std::variant<invocation, usage_error>;

// Global options come first: -f/--file FILE, --keep-going, --socket PATH, --debug,
// --version, -h/--help; "--socket=PATH" and "--file=FILE" work too. The first word
// that is not a global option starts the command.
invocation_result parse_invocation(const std::vector<std::string> &args);

// The words of one script line: blanks and tabs separate words, '#' at the start of
// a word comments out the rest of the line, '...' quotes literally, "..." quotes with
// \" and \\ escapes, a backslash outside quotes takes the next character literally.
// An empty or comment line gives no words.
std::variant<std::vector<std::string>, usage_error> split_line(std::string_view line);

// Rule ids, VSAN and VLAN identifiers, and interface indices that a command takes.
constexpr uint32 kRuleIdMin = 1;
constexpr uint32 kIntfIndexMin = 1;
constexpr uint32 kIntfIndexMax = 0xFFFFFFFFu;

// A list of identifiers and ranges, "1-10,20", each within [min, max].
std::variant<std::vector<id_range>, usage_error> parse_ranges(std::string_view text, uint32 min,
                                                              uint32 max, std::string_view what);

// The help text of an object (a command's first word), or of the whole tool for an
// empty topic; empty when there is no such object.
std::string help_text(std::string_view topic);

} // namespace olkd_role

#endif // OLKD_ROLE_PARSE_H
