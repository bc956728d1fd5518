// Inside olkd-role: what the daemon would answer to a run of changes, without sending
// them. The configuration is read once (the running one, and the pending one while a
// change is pending); each change is then checked as olkd-sim checks it and, when it
// would be taken, made on that copy, so that a line is judged after the lines before it.
// The check of a script (--check) and the check before an apply judge their changes
// here; what another client changes meanwhile is not seen.
#ifndef OLKD_ROLE_REPLAY_HPP
#define OLKD_ROLE_REPLAY_HPP

#include "olkd_role_parse.h"

#include "olkd_config_text.hpp"
#include "syserr_defs.h"

#include <optional>
#include <string>

namespace olkd_role
{

// What the daemon would answer to one change: its status (0: taken), and a warning for
// a change it takes that leaves a name no entry has (a rule naming a component group
// that does not exist, a group deleted while a rule names it).
struct verdict {
    syserr_t status = 0;
    std::string warning;
};

class replay
{
  public:
    // `running` and, while a change is pending, `pending` as the daemon holds them;
    // without a pending change `pending` is the running configuration again.
    replay(olkd_proto::config_answer running, olkd_proto::config_answer pending);

    // The daemon's answer to `c` after the changes taken before it; a query, which
    // changes nothing, is always taken.
    verdict take(const command &c);

    // The configuration changes go to, as the changes taken left it.
    const olkd_proto::config_answer &current() const { return current_; }

    // Whether `role` has rule `id` in the configuration changes go to.
    bool has_rule(const std::string &role, uint32 id) const;

  private:
    olkd_proto::config_answer current_; // where changes go: the pending one while one is
    std::optional<olkd_proto::config_answer> running_; // while a change is pending
};

} // namespace olkd_role

#endif // OLKD_ROLE_REPLAY_HPP
