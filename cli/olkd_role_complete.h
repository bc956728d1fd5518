// The completion of a command line, for the shell: the words that may follow what was
// typed, from the verb table's usage lines and the global options' table. Pure: no I/O;
// olkd-role's `__complete` adds the daemon's names where they fit.
#ifndef OLKD_ROLE_COMPLETE_H
#define OLKD_ROLE_COMPLETE_H

#include "olkd_role_options.h"

#include "types.h"

#include <optional>
#include <string>
#include <vector>

namespace olkd_role
{

// The completion of a command line: the words that may follow `words` (the program
// name and the word being completed not among them), whether the daemon's role names,
// group names or features of a scope fit there too, or a file name, and the global
// options given before the command (their socket and time-out reach the daemon for the
// names).
struct completion {
    std::vector<std::string> words;
    bool roles = false;      // role names fit here
    bool predefined = false; // predefined ones too (the command only reads)
    bool groups = false;
    bool files = false;
    // The scope whose features the daemon lists fit here (a command-group rule's
    // entity, that of features check): a role_rule_access_scope_t.
    std::optional<uint32> feature_scope;
    invocation options;
};
completion complete(const std::vector<std::string> &words);

} // namespace olkd_role

#endif // OLKD_ROLE_COMPLETE_H
