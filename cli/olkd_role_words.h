// The words of olkd-role: the names of rule permissions, access types, access scopes,
// restriction kinds and command types, every result code in words, and the numbers of
// messages (the text of words and lines is olkd_role_text.h's). Pure: no I/O.
#ifndef OLKD_ROLE_WORDS_H
#define OLKD_ROLE_WORDS_H

#include "olkd_role_text.h"

#include "olkd_config_text.hpp"
#include "syserr_defs.h"
#include "types.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace olkd_role {

struct word_value {
    const char *word;
    uint32 value;
};

// role_rule_permission_t: permit, deny.
extern const std::span<const word_value> kPermissions;
// role_rule_access_type_t: read, read-write, command, command-group.
extern const std::span<const word_value> kAccessTypes;
// role_rule_access_scope_t: feature, component, ..., all.
extern const std::span<const word_value> kAccessScopes;
// The four restriction kinds (vsan, vlan, intf, vrf) to their restriction operation
// codes (OLKD_CONFIG_OPERATION_ROLE_*_RESTRICTION).
extern const std::span<const word_value> kRestrictionKinds;
// olkd_perm_group_command_type_t of a feature-list entry: clear, config, ..., command.
extern const std::span<const word_value> kCommandTypes;

std::optional<uint32> value_of(std::span<const word_value> table, std::string_view word);
// The word of `value`, or null when the table has none.
const char *word_of(std::span<const word_value> table, uint32 value);
// The table's words as "a, b or c", for messages.
std::string word_choices(std::span<const word_value> table);

// Numbers are read as the configuration read's answer reads them.
using olkd_proto::number_of;

// A number in hexadecimal for messages: "0x" and at least `digits` upper-case digits.
std::string hex_of(uint32 value, int digits = 1);

// A result of the library (or of the configuration read) in words, with its code:
// success, a local refusal of the library, a transport failure with the text of its
// system error number, or a status of the daemon.
std::string describe_result(syserr_t code);

// Who holds the pending change, for the terminal: USER (uid N, session DIGITS).
std::string holder_text(const olkd_proto::holder_row &h);

// The daemon's socket that requests go to, and what chose it ("given by --socket"...).
struct socket_choice {
    std::string path;
    std::string origin;
};

// A failure in words that say what to do next: describe_result, with the socket and
// what chose it when the daemon could not be reached (nothing was sent), and, when the
// request may have reached the daemon without an answer coming back and `check` is not
// empty, that the outcome is unknown and the command that shows it.
std::string describe_failure(syserr_t code, const socket_choice &socket, std::string_view check);

} // namespace olkd_role

#endif // OLKD_ROLE_WORDS_H
