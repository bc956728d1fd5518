// Inside olkd-role: running commands. Each kind of command has its run_action, which
// turns it into calls of the library or into configuration reads; steps of a script or
// of an apply run in order, or as one pending change; every failure is told once, in
// olkd-role's own words.
#ifndef OLKD_ROLE_RUN_HPP
#define OLKD_ROLE_RUN_HPP

#include "olkd_role_parse.h"
#include "olkd_role_session.hpp"

#include "olkd_config_text.hpp"
#include "syserr_defs.h"
#include "types.h"

#include <optional>
#include <string>
#include <vector>

namespace olkd_role
{

// Runs one command: the run_action of its kind.
result run(const command &c, const session &s);

// Runs one command, telling a failure at `where`; its result.
result run_one(const command &c, const session &s, const std::string &where);

// One step of a script or of an apply: its command and what a message names it by.
struct step {
    command cmd;
    std::string where;
    size_t line = 0; // its line in a script; 0 for a change of an apply
};

// Runs the steps in order, each told at its failure; the highest status, and the
// changes made. The first failure stops the rest unless `keep_going`; then `name` says
// where it stopped.
result run_steps(const std::vector<step> &steps, const session &s, bool keep_going,
                 const std::string &name);

// The steps as one pending change: refused, before anything is sent, while another
// change is pending; else distribution on (when it is off), the steps, and commit, or
// at the first failure abort, so that nothing is applied; distribution is then as it
// was, or `final_distribution` when given. A request of its own that fails gives its
// status: 3 when it got no answer.
result run_atomic(const std::vector<step> &steps, const session &s, const std::string &name,
                  std::optional<bool> final_distribution);

// "olkd-role: WHERE: MESSAGE" on standard error.
void say_error(const std::string &where, const std::string &message);

// How much of an input is read: `bytes` at the most, `what` saying why in a refusal.
struct input_limit {
    size_t bytes;
    const char *what;
};

// A script or a file to apply is read whole before anything is sent, up to 64 MiB
// (a script of 100,000 lines of 300 characters each takes 30 MB).
inline constexpr input_limit kScriptLimit = {size_t{64} << 20, "the most a script may hold"};

// The text of FILE, or of standard input for "-", reading at most one byte past the
// limit; false, told, when it cannot be read or holds more.
bool read_input(const std::string &path, const std::string &name, std::string &text,
                const input_limit &limit = kScriptLimit);

} // namespace olkd_role

#endif // OLKD_ROLE_RUN_HPP
