// Inside olkd-role: who runs the requests and what a command came to, which running a
// command (olkd_role_run.hpp) and asking the daemon (olkd_role_client.hpp) share: the
// session, the result of a command and its exit status.
#ifndef OLKD_ROLE_SESSION_HPP
#define OLKD_ROLE_SESSION_HPP

#include "olkd_role_capture.hpp"
#include "olkd_role_words.h"

#include "syserr_defs.h"
#include "types.h"

#include <string>
#include <string_view>

namespace olkd_role
{

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitDiffers = 1; // diff: differences found
constexpr int kExitUsage = 2;
constexpr int kExitNoAnswer = 3;
constexpr int kExitReadRefused = 4; // diff: the daemon refused the read

class kept_roles;
class replay;

// Who runs the requests: the process's user, and a session id new in every run; where
// they go; and how commands that print records print them.
struct session {
    std::string user;
    std::string id;
    olk_bool_t debug = 0;
    socket_choice socket;
    bool hex = false;     // decode and the dry run: a hex dump of each record too
    bool atomic = false;  // apply: its changes as one pending change
    bool planned = false; // the changes were planned against the configuration read, so
                          // a rule added is not looked for first
    bool verbose = false; // apply: an entry it leaves as it is is named too
    // What becomes of the changes: sent, or kept back (a dry run prints them, a check
    // takes them); kept back, what is said of a change says it would be made.
    capture changes = capture::none;
    // What a run of several commands has read of the daemon's roles, kept current from
    // its own changes (olkd_role_kept.hpp); none: each command reads what it needs.
    kept_roles *kept = nullptr;
    // A check: what the daemon would answer to each change, judged on a copy of its
    // configuration (olkd_role_replay.hpp); none: the daemon is not second-guessed.
    replay *replayed = nullptr;
    bool warnings = true; // a check tells the dangling names a change leaves
};

// What a command came to: its exit status, the message of a failure (none when it was
// told already), the result code it came from, how many changes it made, and for a diff
// whether it found differences (exit 1 for a command, no failure in a script).
struct result {
    int status = kExitOk;
    std::string message;
    syserr_t code = 0;
    size_t changes = 0;
    bool differs = false;
};

// A result code as the command's result: 3 for a transport failure or a fabric commit
// whose outcome is unknown, 1 for any other failure. `check` is the command that shows whether a change was made.
result result_of(syserr_t code, const session &s, std::string_view check);

} // namespace olkd_role

#endif // OLKD_ROLE_SESSION_HPP
