// Inside olkd-role: running commands. Each kind of command has its run_action, which
// turns it into calls of the library or into configuration reads; steps of a script or
// of an apply run in order, or as one pending change; every failure is told once, in
// olkd-role's own words.
#ifndef OLKD_ROLE_RUN_HPP
#define OLKD_ROLE_RUN_HPP

#include "olkd_role_parse.h"
#include "olkd_role_replay.hpp"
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

// The whole configuration (olkd_role_workflow.cpp): apply runs the plan from the
// configuration changes go to, to the one FILE describes, checked first; diff prints it.
result run_action(const apply_cmd &c, const session &s);
result run_action(const diff_cmd &c, const session &s);

// The steps of scripts and applies, and the input they are read from
// (olkd_role_steps.cpp): the rest of this header.

// Runs one command and, in a check, judges it as the daemon would: its result, and the
// warning of a dangling name it leaves into `warning` when given.
result judged_run(const command &c, const session &s, std::string *warning = nullptr);

// Runs one command (judged, in a check), telling a failure at `where`; its result.
result run_one(const command &c, const session &s, const std::string &where);

// One step of a script or of an apply: its command, what a message names it by, where
// it stopped when it fails ("line 4", "roles.conf:4"; empty: its number among the
// steps), and, for the last change of an apply's entry, what is said once it is made
// ("role netops created").
struct step {
    command cmd;
    std::string where;
    std::string at;
    std::string done;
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

// What an apply says of an entry it made, " (dry run)" after it in a dry run, on
// standard output.
void say_done(const std::string &line, const session &s);

// The configuration changes go to as a replay (the running one too while a change is
// pending), read once; the read's result.
result read_replay(const session &s, std::optional<replay> &out);

// While it lives, the changes of `s` are judged on `judged` and taken, not sent (nor
// kept among a script's roles: the replay knows what the steps before made); then they
// go where they went before.
struct kept_back {
    kept_back(session &s, replay &judged) : was(s.changes), hex(s.hex)
    {
        s.replayed = &judged;
        s.changes = capture::take;
        s.kept = nullptr;
        capture_changes(capture::take, hex);
    }
    ~kept_back() { capture_changes(was, hex); }
    kept_back(const kept_back &) = delete;
    kept_back &operator=(const kept_back &) = delete;

    capture was;
    bool hex;
};

// Each step judged as the daemon would answer it, with the changes kept back, every one
// that would fail told at its place; the highest status. Then the changes are handled
// as they were before.
result check_steps(const std::vector<step> &steps, const session &s, replay &judged,
                   const std::string &name);

// How much of an input is read: `bytes` at the most, `what` saying why in a refusal.
struct input_limit {
    size_t bytes;
    const char *what;
};

// A script or a file to apply is read whole before anything is sent, up to 64 MiB
// (a script of 100,000 lines of 300 characters each takes 30 MB).
inline constexpr input_limit kScriptLimit = {size_t{64} << 20, "the most a script may hold"};

// What a message names FILE by: "<stdin>" for "-".
std::string input_name(const std::string &file);

// The text of FILE, or of standard input for "-", reading at most one byte past the
// limit; false, told, when it cannot be read or holds more.
bool read_input(const std::string &path, const std::string &name, std::string &text,
                const input_limit &limit = kScriptLimit);

} // namespace olkd_role

#endif // OLKD_ROLE_RUN_HPP
