// The plan of changes between two configurations: what makes the daemon's configuration
// the one desired, entry by entry, each change with the script lines it takes away and adds.
#include "olkd_role_script.h"

#include "olkd_role_attributes.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

namespace olkd_role
{

using olkd_proto::attribute_kind;
using olkd_proto::config_answer;
using olkd_proto::group_entry;
using olkd_proto::id_set;
using olkd_proto::intf_ranges;
using olkd_proto::role_entry;
using olkd_proto::role_row;
using olkd_proto::rule_row;

namespace
{

// The identifiers of `a` that `b` does not hold, as ranges.
std::vector<id_range> only_in(const id_set &a, const id_set &b)
{
    id_set rest = a;
    olkd_proto::remove_ids(rest, olkd_proto::id_ranges(b));
    return olkd_proto::id_ranges(rest);
}

class planner
{
  public:
    explicit planner(std::vector<change> &out) : out_(out) {}

    // The changes that make the role `now` (null: none) what `want` is.
    void role(const role_entry *now, const role_entry &want)
    {
        static const role_entry kNone;
        const std::string &name = want.role.name;
        entity_ = "role " + name;
        if (now == nullptr)
            add(role_cmd{true, name});
        const role_entry &was = now != nullptr ? *now : kNone;
        for (const attribute &a : kAttributes)
            attribute_changes(a, was.role, want.role);
        rules(was.rules, want.rules, name);
    }

    void group(const group_entry *now, const group_entry &want)
    {
        entity_ = "group " + want.name;
        if (now == nullptr)
            add(group_cmd{true, want.name});
        static const std::vector<std::string> kNone;
        const std::vector<std::string> &was = now != nullptr ? now->members : kNone;
        for (const std::string &m : was) {
            if (std::find(want.members.begin(), want.members.end(), m) == want.members.end())
                take(member_cmd{false, want.name, m}, {member_cmd{true, want.name, m}});
        }
        for (const std::string &m : want.members) {
            if (std::find(was.begin(), was.end(), m) == was.end())
                add(member_cmd{true, want.name, m});
        }
    }

    // A deletion takes away every line of the role or group.
    void remove_role(const role_entry &now)
    {
        std::vector<change> lines;
        planner(lines).role(nullptr, now);
        entity_ = "role " + now.role.name;
        take(role_cmd{false, now.role.name}, added_of(lines));
    }

    void remove_group(const group_entry &now)
    {
        std::vector<change> lines;
        planner(lines).group(nullptr, now);
        entity_ = "group " + now.name;
        take(group_cmd{false, now.name}, added_of(lines));
    }

    void distribution(bool now, bool want)
    {
        entity_ = "distribution";
        if (now == want)
            return;
        change c{entity_, distribution_cmd{want}, {}, {}};
        (want ? c.added : c.removed).push_back(distribution_cmd{true});
        out_.push_back(std::move(c));
    }

  private:
    static std::vector<command> added_of(const std::vector<change> &changes)
    {
        std::vector<command> out;
        for (const change &c : changes)
            out.insert(out.end(), c.added.begin(), c.added.end());
        return out;
    }

    void add(const command &c) { out_.push_back({entity_, c, {}, {c}}); }
    void take(const command &c, std::vector<command> removed)
    {
        out_.push_back({entity_, c, std::move(removed), {}});
    }
    void replace(const command &c, std::vector<command> removed)
    {
        out_.push_back({entity_, c, std::move(removed), {c}});
    }

    // The changes of one attribute from `was` to `want`.
    void attribute_changes(const attribute &a, const role_row &was, const role_row &want)
    {
        const std::string &name = want.name;
        const olkd_proto::role_attribute &of = a.of;
        switch (of.kind) {
        case attribute_kind::text:
            text(was.*of.text, want.*of.text,
                 [&](bool set, const std::string &t) { return a.text_change(set, name, t); });
            return;
        case attribute_kind::switches:
            for (const olkd_proto::restriction &f : olkd_proto::kRestrictions)
                restriction(was.*f.field, want.*f.field, name, f.operation);
            return;
        case attribute_kind::allowed_set:
            ids(was.*of.ids, want.*of.ids, name, a.attr_type);
            return;
        case attribute_kind::interfaces:
            interfaces(was, want);
            return;
        }
    }

    // A text value (description, VRF): set, replaced or cleared.
    template <typename Make>
    void text(const std::string &was, const std::string &want, const Make &make)
    {
        if (was == want)
            return;
        if (want.empty())
            take(make(false, std::string()), {make(true, was)});
        else if (was.empty())
            add(make(true, want));
        else
            replace(make(true, want), {make(true, was)});
    }

    void restriction(bool was, bool want, const std::string &name, uint32 operation)
    {
        if (was == want)
            return;
        const restriction_cmd on{true, name, operation};
        if (want)
            add(on);
        else
            take(restriction_cmd{false, name, operation}, {on});
    }

    void ids(const id_set &was, const id_set &want, const std::string &name, int attr_type)
    {
        const std::vector<id_range> gone = only_in(was, want);
        const std::vector<id_range> added = only_in(want, was);
        if (!gone.empty())
            take(allowed_ids_cmd{attr_type, false, name, gone},
                 {allowed_ids_cmd{attr_type, true, name, gone}});
        if (!added.empty())
            add(allowed_ids_cmd{attr_type, true, name, added});
    }

    void interfaces(const role_row &was, const role_row &want)
    {
        const interfaces_cmd before{true, want.name, intf_ranges(was)};
        const interfaces_cmd after{true, want.name, intf_ranges(want)};
        const bool same =
            was.has_intf == want.has_intf &&
            (!want.has_intf || (before.ranges == after.ranges && was.intf_size == want.intf_size &&
                                was.intf_mask == want.intf_mask));
        if (same)
            return;
        if (!want.has_intf)
            take(interfaces_cmd{false, want.name, {}}, {before});
        else if (!was.has_intf)
            add(after);
        else
            replace(after, {before});
    }

    static rule_add_cmd rule_of(const std::string &name, const rule_row &r)
    {
        return {name, static_cast<int32>(r.id), r.perms, r.access_type, r.access_scope, r.entity};
    }

    // Rules by id: each added, replaced or removed.
    void rules(const std::vector<rule_row> &was, const std::vector<rule_row> &want,
               const std::string &name)
    {
        std::map<uint32, std::pair<const rule_row *, const rule_row *>> by_id;
        for (const rule_row &r : was)
            by_id[r.id].first = &r;
        for (const rule_row &r : want)
            by_id[r.id].second = &r;
        for (const auto &[id, rows] : by_id) {
            const auto &[before, after] = rows;
            if (after == nullptr)
                take(rule_remove_cmd{name, static_cast<int32>(id)}, {rule_of(name, *before)});
            else if (before == nullptr)
                add(rule_of(name, *after));
            else if (!(rule_of(name, *before) == rule_of(name, *after)))
                replace(rule_of(name, *after), {rule_of(name, *before)});
        }
    }

    std::vector<change> &out_;
    std::string entity_;
};

// Entries by their names (the first of a name), each found in one step.
template <typename Entry> class by_name
{
  public:
    template <typename Name> by_name(const std::vector<Entry> &entries, const Name &name_of)
    {
        index_.reserve(entries.size());
        for (const Entry &e : entries)
            index_.emplace(name_of(e), &e);
    }

    // The entry of that name, or null.
    const Entry *find(std::string_view name) const
    {
        const auto at = index_.find(name);
        return at != index_.end() ? at->second : nullptr;
    }

  private:
    std::unordered_map<std::string_view, const Entry *> index_;
};

const std::string &name_of_role(const role_entry &r)
{
    return r.role.name;
}
const std::string &name_of_group(const group_entry &g)
{
    return g.name;
}

} // namespace

std::vector<change> plan_changes(const config_answer &current, const desired_config &desired,
                                 bool prune)
{
    std::vector<change> out;
    planner p(out);
    const by_name<group_entry> groups_now(current.groups, name_of_group);
    const by_name<role_entry> roles_now(current.roles, name_of_role);
    for (const group_entry &g : desired.config.groups)
        p.group(groups_now.find(g.name), g);
    for (const role_entry &r : desired.config.roles)
        p.role(roles_now.find(r.role.name), r);
    if (prune) {
        const by_name<role_entry> roles_wanted(desired.config.roles, name_of_role);
        const by_name<group_entry> groups_wanted(desired.config.groups, name_of_group);
        for (const role_entry &r : current.roles) {
            if (!r.role.predefined && roles_wanted.find(r.role.name) == nullptr)
                p.remove_role(r);
        }
        for (const group_entry &g : current.groups) {
            if (groups_wanted.find(g.name) == nullptr)
                p.remove_group(g);
        }
    }
    if (desired.distribution)
        p.distribution(current.distribution, *desired.distribution);
    return out;
}

} // namespace olkd_role
