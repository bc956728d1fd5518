// The roles' rules a run has read, kept current from its own changes.
#include "olkd_role_kept.hpp"

#include "olkd_role_client.hpp"

#include <variant>

namespace olkd_role
{

namespace
{

// The rule ids of `role` in the configuration its changes go to, into `ids`.
result read_rule_ids(const std::string &role, const session &s, std::set<uint32> &ids)
{
    olkd_proto::config_answer config;
    const result r = read({list_kind::roles, true, role}, s, config);
    for (const olkd_proto::role_entry &e : config.roles) {
        if (e.role.name != role)
            continue;
        for (const olkd_proto::rule_row &rule : e.rules)
            ids.insert(rule.id);
    }
    return r;
}

} // namespace

result kept_roles::has_rule(const std::string &role, uint32 id, const session &s, bool &found)
{
    auto at = rules_.find(role);
    if (at == rules_.end()) {
        std::set<uint32> ids;
        const result r = read_rule_ids(role, s, ids);
        found = ids.contains(id);
        // Only what was read is kept: a role that could not be read is read again.
        if (r.status == kExitOk)
            rules_.emplace(role, std::move(ids));
        return r;
    }
    found = at->second.contains(id);
    return {};
}

void kept_roles::note_rule(const std::string &role, uint32 id, bool added, const result &r)
{
    const auto at = rules_.find(role);
    if (at == rules_.end())
        return;
    if (r.status == kExitNoAnswer)
        rules_.erase(at);
    else if (r.status == kExitOk && added)
        at->second.insert(id);
    else if (r.status == kExitOk)
        at->second.erase(id);
}

void kept_roles::note(const command &c, const result &r)
{
    if (how_ == changes::kept_back)
        return;
    std::visit(
        [&](const auto &cmd) {
            using Cmd = std::decay_t<decltype(cmd)>;
            if constexpr (Cmd::kind == command_kind::control)
                rules_.clear();
            else if constexpr (std::is_same_v<Cmd, rule_add_cmd>)
                note_rule(cmd.role, static_cast<uint32>(cmd.id), true, r);
            else if constexpr (std::is_same_v<Cmd, rule_remove_cmd>)
                note_rule(cmd.role, static_cast<uint32>(cmd.id), false, r);
            else if constexpr (std::is_same_v<Cmd, role_cmd>)
                rules_.erase(cmd.role);
            // Every other command leaves the roles' rules as they are.
        },
        c);
}

result find_rule(const std::string &role, uint32 id, const session &s, bool &found)
{
    if (s.kept != nullptr)
        return s.kept->has_rule(role, id, s, found);
    kept_roles once(kept_roles::changes::kept_back);
    return once.has_rule(role, id, s, found);
}

} // namespace olkd_role
