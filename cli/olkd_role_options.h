// The global options of olkd-role: one table, a row an option with its names, its value,
// the field of the invocation it sets and its help, which reads an invocation's options
// before its command, lists them in `--help` and the manual, and tells the completion
// what an option typed takes. Pure: no I/O.
#ifndef OLKD_ROLE_OPTIONS_H
#define OLKD_ROLE_OPTIONS_H

#include "olkd_role_text.h"

#include <span>
#include <string>
#include <variant>
#include <vector>

namespace olkd_role
{

// The global options of an invocation, and the command's words after them.
struct invocation {
    bool help = false;
    bool version = false;
    bool debug = false;
    bool keep_going = false;
    bool has_socket = false;
    std::string socket;
    bool has_script = false;
    std::string script;   // "-" for standard input
    bool check = false;   // a script's local checks only, nothing sent
    bool atomic = false;  // a script or an apply as one pending change
    bool dry_run = false; // each change printed instead of sent
    bool hex = false;     // with --dry-run or decode: a hex dump of each record
    bool verbose = false; // apply: the entries it leaves as they are named too
    bool quiet = false;   // no progress on standard error
    bool has_capture = false;
    std::string capture; // a directory for each change's record
    bool has_timeout = false;
    std::string timeout; // milliseconds, 1 to 2147483647
    std::vector<std::string> words;
    bool operator==(const invocation &) const = default;
};

using invocation_result = std::variant<invocation, usage_error>;

// Global options (the table of olkd_role_options.cpp, which `--help` lists) come before
// the command or among its words, but never after a "--" of the command's;
// "--socket=PATH" and "--file=FILE" work too. The first word that is not a global
// option starts the command.
invocation_result parse_invocation(const std::vector<std::string> &args);

// A global option: its names, the name of its value (none for a switch), the fields of
// the invocation it sets, and its help.
struct global_option {
    const char *short_name; // or null
    const char *name;
    const char *value; // or null: a switch
    bool invocation::*given;
    std::string invocation::*text; // where the value goes, or null
    const char *help;
};

// The rows of the table, in the order `--help` lists them.
std::span<const global_option> global_options();

// The option `arg` names: its row (null for none) and whether it came as "--name=VALUE".
struct option_match {
    const global_option *option = nullptr;
    bool inline_value = false;
};
option_match match_option(const std::string &arg);

// The options as `--help` lists them: a line each (more for a long help), names and
// value in a column of their own.
std::string listed_options();

} // namespace olkd_role

#endif // OLKD_ROLE_OPTIONS_H
