// Scripts of olkd-role as configurations: a script's lines parsed, the script form of
// a change (one writer, which `show --script`, `diff` and the messages of `apply` all
// use), the configuration that a script in that form describes, and the changes that
// make the daemon's configuration what it describes. Pure: no I/O.
//
// The script form of a configuration is the list of changes that make it on a daemon
// holding only its predefined roles: each component group (group create, member add),
// then each role that is not predefined (role create, description set, restriction
// on, vsans add, vlans add, interfaces set, vrf set, rule add), then `distribution on`
// when it is on. Applied to such a daemon it gives the same configuration.
#ifndef OLKD_ROLE_SCRIPT_H
#define OLKD_ROLE_SCRIPT_H

#include "olkd_config_text.hpp"
#include "olkd_role_parse.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace olkd_role
{

// A command of a script, with its line number and the first words that name it in
// messages.
struct script_line {
    size_t number = 0;
    command cmd;
    std::string label;
};

// The commands of a script's text, every line parsed: `lines` holds the good ones,
// `errors` "NAME:N: message" for each bad one.
struct parsed_script {
    std::vector<script_line> lines;
    std::vector<std::string> errors;
    // Whether an error is in the words of a line (exit 2), not only a refusal of what
    // they name (exit 1).
    bool bad_words = false;
};
parsed_script parse_script(std::string_view name, std::string_view text);

// The script line of a change command, read back by split_line and parse_command as the
// same command (a value with a line end or another control character in $'...' with
// escapes). `problems` gets what cannot be written: a value with no word olkd-role reads.
std::string script_line_of(const command &c, std::vector<std::string> &problems);

// The configuration a script in the script form describes: the roles and groups it
// creates, as its lines make them, and the distribution switch when it has a line for
// it.
struct desired_config {
    olkd_proto::config_answer config;
    std::optional<bool> distribution;
    // Where the script says it: the line of each change by its script line (the last
    // such line), and the line that creates each role or group ("role NAME", "group
    // NAME") or sets distribution ("distribution").
    std::unordered_map<std::string, size_t> line_of_text;
    std::unordered_map<std::string, size_t> line_of_entity;
};


// The rules of a role as `c` leaves them: its rule added in the order of the ids, or
// replacing the one of its id, as the daemon keeps them; and the members of a group as
// a member add or remove leaves them (in order, each once).
void add_rule(std::vector<olkd_proto::rule_row> &rules, const rule_add_cmd &c);
void change_members(std::vector<std::string> &members, const member_cmd &c);

// The configuration the script's lines describe, or "NAME:N: message" for each line that
// has no place in one (a deletion, commit, abort, a read) or changes a role or group the
// script has not created before it.
std::variant<desired_config, std::vector<std::string>>
desired_of(std::string_view name, const std::vector<script_line> &lines);

// The configuration itself as desired: its groups and roles that are not predefined, and
// its distribution switch when `with_distribution`.
desired_config desired_from(const olkd_proto::config_answer &config, bool with_distribution);

// One change toward a desired configuration: the command that makes it, and the
// commands of the script form whose lines it takes away and adds ("rule remove r 10"
// takes away "rule add r 10 ..."). `entity` names the role or group it changes.
struct change {
    std::string entity;
    command cmd;
    std::vector<command> removed;
    std::vector<command> added;
};

// The plan (olkd_role_plan.cpp): the changes that make `current` hold the groups and
// roles of `desired` as it describes them, and its distribution switch: groups first,
// then roles, in the order of `desired`; with `prune`, then the deletions of the roles
// (never a predefined one) and groups of `current` that `desired` does not hold.
// Nothing for what already is.
std::vector<change> plan_changes(const olkd_proto::config_answer &current,
                                 const desired_config &desired, bool prune);

// The line of `desired` that asks for change `c`: the line of its command, else the
// line that creates its entry; 0 for a change no line asks for (a deletion of --prune).
size_t line_of(const desired_config &desired, const change &c);

// A configuration in the script form; the problems of every value that cannot be
// written, or of a line that would not read back (a name no role can be created under),
// go to `problems`, and then the text is empty.
std::string export_script(const olkd_proto::config_answer &config, bool with_distribution,
                          std::vector<std::string> &problems);

// The changes as a diff of the script form: "--- FROM" and "+++ TO", then for each role
// or group an "@@ ENTITY @@" line and the lines its changes take away (-) and add (+),
// printable. Empty when there is no change.
// How a diff is shown: in the terminal's colours (the headers bold, "@@" lines cyan,
// lines taken away red, lines added green), and for each change (by its index) why
// apply would refuse it, said after its last line as a comment ("  # refused: ...").
struct diff_marks {
    bool color = false;
    std::vector<std::string> refused; // empty, or one a change ("" for none)
};
std::string render_diff(const std::vector<change> &changes, std::string_view from,
                        std::string_view to, const diff_marks &marks = {});

// The same as one JSON object: {"from": FROM, "to": TO, "changes": [{"entry": ENTITY,
// "removed": [LINE...], "added": [LINE...], "refused": WHY or ""}...]}, every list there
// even when empty; ends with a line end.
std::string render_diff_json(const std::vector<change> &changes, std::string_view from,
                             std::string_view to, const diff_marks &marks);

} // namespace olkd_role

#endif // OLKD_ROLE_SCRIPT_H
