// Inside olkd-role: what a run of several commands (a script) knows of the daemon's
// configuration. A role's rules are read from the daemon once, the first time a command
// asks about them, and then kept current from the run's own changes, so that a script
// of many rule additions makes one read a role, not one a line. What another client
// changes at the same time is not seen: a "replaced" said from this view can be stale.
#ifndef OLKD_ROLE_KEPT_HPP
#define OLKD_ROLE_KEPT_HPP

#include "olkd_role_parse.h"
#include "olkd_role_session.hpp"

#include "types.h"

#include <set>
#include <string>
#include <unordered_map>

namespace olkd_role
{

class kept_roles
{
  public:
    // Whether the run's changes reach the daemon: in a dry run or a check they do not,
    // and what is kept stays what the daemon holds.
    enum class changes { reach_daemon, kept_back };

    explicit kept_roles(changes how) : how_(how) {}

    // Whether `role` has rule `id` in the configuration its changes go to (the pending
    // one while there is one), into `found`; the read's result, when one was needed.
    result has_rule(const std::string &role, uint32 id, const session &s, bool &found);

    // What a command that came to `r` did to what is kept: a rule added or removed is
    // noted, a role created or deleted read again, and after a step of the pending
    // change itself (distribution, commit, abort, apply) every role. A change whose
    // outcome is unknown (no answer) has its role read again.
    void note(const command &c, const result &r);

  private:
    void note_rule(const std::string &role, uint32 id, bool added, const result &r);

    changes how_;
    // The rule ids of each role read, as the run's changes left them.
    std::unordered_map<std::string, std::set<uint32>> rules_;
};

// Whether `role` has rule `id`, as has_rule says: through the session's kept roles when
// it has them, else read from the daemon now.
result find_rule(const std::string &role, uint32 id, const session &s, bool &found);

} // namespace olkd_role

#endif // OLKD_ROLE_KEPT_HPP
