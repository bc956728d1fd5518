// The daemon's checks of a change, made on a copy of its configuration: for each change
// the status olkd-sim answers it with, in the order olkd-sim checks (the entry, then
// what the change needs of it), and the change itself when it is taken.
#include "olkd_role_replay.hpp"

#include "olkd_role_script.h"
#include "olkd_role_text.h"

#include "cli_role_list_util.h"
#include "olkd_cmi_intf.h"
#include "olkd_sim_status.h"

#include <algorithm>

namespace olkd_role
{

using olkd_proto::config_answer;
using olkd_proto::group_entry;
using olkd_proto::role_entry;
using olkd_proto::rule_row;

namespace
{

role_entry *role_in(config_answer &config, const std::string &name)
{
    const auto at = std::find_if(config.roles.begin(), config.roles.end(),
                                 [&](const role_entry &r) { return r.role.name == name; });
    return at != config.roles.end() ? &*at : nullptr;
}

group_entry *group_in(config_answer &config, const std::string &name)
{
    const auto at = std::find_if(config.groups.begin(), config.groups.end(),
                                 [&](const group_entry &g) { return g.name == name; });
    return at != config.groups.end() ? &*at : nullptr;
}

bool names_group(const rule_row &r, const std::string &group)
{
    return r.access_scope == RULE_ACCESS_SCOPE_COMPONENT_GROUP && r.entity == group;
}

// The changes of one configuration, each checked as olkd-sim checks it.
class judge
{
  public:
    explicit judge(config_answer &config) : config_(config) {}

    verdict operator()(const role_cmd &c)
    {
        role_entry *r = role_in(config_, c.role);
        if (c.create) {
            if (r != nullptr)
                return status(r->role.predefined ? OLKD_SIM_ERR_ROLE_PREDEFINED
                                                 : OLKD_SIM_ERR_ROLE_EXISTS);
            role_entry made;
            made.role.name = c.role;
            config_.roles.push_back(std::move(made));
            return {};
        }
        if (const verdict v = changeable(r); v.status != 0)
            return v;
        std::erase_if(config_.roles, [&](const role_entry &e) { return e.role.name == c.role; });
        return {};
    }

    verdict operator()(const rule_add_cmd &c)
    {
        role_entry *r = role_in(config_, c.role);
        if (const verdict v = changeable(r); v.status != 0)
            return v;
        add_rule(r->rules, c);
        if (c.access_scope == RULE_ACCESS_SCOPE_COMPONENT_GROUP && c.entity != "*" &&
            group_in(config_, c.entity) == nullptr)
            return {0, "no component group " + quoted(c.entity) +
                           " exists: the rule names none until it is created"};
        return {};
    }

    verdict operator()(const rule_remove_cmd &c)
    {
        role_entry *r = role_in(config_, c.role);
        if (const verdict v = changeable(r); v.status != 0)
            return v;
        const auto gone = std::erase_if(
            r->rules, [&](const rule_row &x) { return x.id == static_cast<uint32>(c.id); });
        return gone == 0 ? status(OLKD_SIM_ERR_UNKNOWN_RULE) : verdict{};
    }

    // A change of one of a role's values: the role must be changeable; the value's own
    // checks are the library's, made before.
    template <typename Cmd>
        requires requires(Cmd c) { c.role; }
    verdict operator()(const Cmd &c)
    {
        return changeable(role_in(config_, c.role));
    }

    verdict operator()(const group_cmd &c)
    {
        const bool exists = group_in(config_, c.group) != nullptr;
        if (c.create) {
            if (exists)
                return status(OLKD_SIM_ERR_GROUP_EXISTS);
            config_.groups.push_back({c.group, {}});
            return {};
        }
        if (!exists)
            return status(OLKD_SIM_ERR_UNKNOWN_GROUP);
        std::erase_if(config_.groups, [&](const group_entry &g) { return g.name == c.group; });
        for (const role_entry &r : config_.roles) {
            for (const rule_row &rule : r.rules) {
                if (names_group(rule, c.group))
                    return {0, "rule " + std::to_string(rule.id) + " of " + quoted(r.role.name) +
                                   " still names the component group " + quoted(c.group)};
            }
        }
        return {};
    }

    verdict operator()(const member_cmd &c)
    {
        group_entry *g = group_in(config_, c.group);
        if (g == nullptr)
            return status(OLKD_SIM_ERR_UNKNOWN_GROUP);
        const auto &m = g->members;
        const bool in = std::binary_search(m.begin(), m.end(), c.component);
        if (c.add && in)
            return status(OLKD_SIM_ERR_MEMBER_EXISTS);
        if (!c.add && !in)
            return status(OLKD_SIM_ERR_UNKNOWN_MEMBER);
        change_members(g->members, c);
        return {};
    }

    template <typename Cmd> verdict operator()(const Cmd &) { return {}; }

  private:
    static verdict status(int s) { return {static_cast<syserr_t>(s), {}}; }

    static verdict changeable(const role_entry *r)
    {
        if (r == nullptr)
            return status(OLKD_SIM_ERR_UNKNOWN_ROLE);
        if (r->role.predefined)
            return status(OLKD_SIM_ERR_ROLE_PREDEFINED);
        return {};
    }

    config_answer &config_;
};

} // namespace

replay::replay(config_answer running, config_answer pending) : current_(std::move(pending))
{
    if (current_.pending)
        running_ = std::move(running);
}

verdict replay::take(const command &c)
{
    if (const auto *d = std::get_if<distribution_cmd>(&c)) {
        if (!d->on && current_.pending)
            return {OLKD_SIM_ERR_PENDING, {}};
        current_.distribution = d->on;
        return {};
    }
    if (std::holds_alternative<commit_cmd>(c) || std::holds_alternative<abort_cmd>(c)) {
        if (!current_.pending)
            return {OLKD_SIM_ERR_NOTHING_PENDING, {}};
        if (std::holds_alternative<abort_cmd>(c)) {
            running_->distribution = current_.distribution;
            current_ = std::move(*running_);
        }
        running_.reset();
        current_.pending = false;
        return {};
    }
    if (kind_of(c) != command_kind::change)
        return {};
    // The first change while distribution is on begins a pending change: the running
    // configuration is what an abort goes back to.
    std::optional<config_answer> before;
    if (current_.distribution && !current_.pending)
        before = current_;
    const verdict v = std::visit(judge(current_), c);
    if (v.status == 0 && before) {
        running_ = std::move(before);
        current_.pending = true;
    }
    return v;
}

bool replay::has_rule(const std::string &role, uint32 id) const
{
    for (const role_entry &r : current_.roles) {
        if (r.role.name == role)
            return std::any_of(r.rules.begin(), r.rules.end(),
                               [&](const rule_row &x) { return x.id == id; });
    }
    return false;
}

} // namespace olkd_role
