// The whole configuration through olkd-role: apply, the plan from the configuration the
// daemon holds to the one a file describes, checked first and then run as steps; diff,
// the same plan printed, each change marked with why apply would refuse it.
#include "olkd_role_run.hpp"

#include "olkd_role_client.hpp"
#include "olkd_role_script.h"
#include "olkd_role_text.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <unistd.h>
#include <utility>
#include <variant>

namespace olkd_role
{

using olkd_proto::config_answer;

namespace
{

// The configuration a file describes; none, with every bad line told, when it
// describes none, and `unreadable` when it could not be read.
std::optional<desired_config> read_desired(const std::string &file, bool &unreadable)
{
    const std::string name = input_name(file);
    std::string text;
    unreadable = !read_input(file, name, text);
    if (unreadable)
        return std::nullopt;
    const parsed_script script = parse_script(name, text);
    for (const std::string &e : script.errors)
        say_error("", e);
    if (!script.errors.empty())
        return std::nullopt;
    auto desired = desired_of(name, script.lines);
    if (auto *errors = std::get_if<std::vector<std::string>>(&desired)) {
        for (const std::string &e : *errors)
            say_error("", e);
        return std::nullopt;
    }
    return std::get<desired_config>(std::move(desired));
}

// What an apply says of an entry once its changes are made, from its first change.
std::string done_of(const change &first)
{
    const std::string what = std::visit(
        [](const auto &c) -> std::string {
            if constexpr (requires { c.create; })
                return c.create ? "created" : "deleted";
            else
                return "configured";
        },
        first.cmd);
    return printable(first.entity) + " " + what;
}

// The steps of a plan, each named by the line of FILE that asks for it (a deletion of
// --prune by its own words), the last of each entry with what is said once it is made.
// Under --atomic the distribution switch is set after the commit, not among the steps.
std::vector<step> steps_of(const std::vector<change> &changes, const desired_config &desired,
                           const std::string &file, const std::string &name, bool atomic)
{
    std::vector<step> out;
    std::vector<std::string> ignored; // every value of a plan came from a script or the daemon
    const change *first = nullptr;
    for (const change &c : changes) {
        if (first == nullptr || first->entity != c.entity)
            first = &c;
        if (atomic && std::holds_alternative<distribution_cmd>(c.cmd))
            continue;
        const auto words = split_line(script_line_of(c.cmd, ignored));
        const auto *w = std::get_if<std::vector<std::string>>(&words);
        const std::string label = w != nullptr ? label_of(*w) : std::string();
        const size_t line = line_of(desired, c);
        const std::string at =
            line > 0 ? file + ":" + std::to_string(line) : "the deletion of " + printable(c.entity);
        if (!out.empty() && &c != first)
            out.back().done.clear();
        out.push_back({c.cmd, (line > 0 ? at : name) + ": " + label, at, done_of(*first)});
    }
    return out;
}

// The entries of FILE that an apply leaves as they are, as it names them with -v.
std::vector<std::string> unchanged_of(const desired_config &desired,
                                      const std::vector<change> &changes)
{
    std::vector<std::string> out;
    const auto changed = [&](const std::string &entity) {
        return std::any_of(changes.begin(), changes.end(),
                           [&](const change &c) { return c.entity == entity; });
    };
    for (const auto &g : desired.config.groups) {
        if (!changed("group " + g.name))
            out.push_back("group " + printable(g.name) + " unchanged");
    }
    for (const auto &r : desired.config.roles) {
        if (!changed("role " + r.role.name))
            out.push_back("role " + printable(r.role.name) + " unchanged");
    }
    return out;
}

// A prune to a file that creates no role and no group would delete every one.
bool prunes_everything(const apply_cmd &c, const desired_config &desired)
{
    return c.prune && !c.force && desired.config.roles.empty() && desired.config.groups.empty();
}
} // namespace

result run_action(const apply_cmd &c, const session &s)
{
    const std::string file = input_name(c.file);
    const std::string name = "apply " + file;
    bool unreadable = false;
    const auto desired = read_desired(c.file, unreadable);
    if (!desired)
        return {kExitUsage, "nothing was sent"};
    if (prunes_everything(c, *desired))
        return {kExitUsage, file + " creates no role and no group: --prune would delete every "
                                   "role and group; give --force to do so (nothing was sent)"};
    std::optional<replay> judged;
    if (const result r = read_replay(s, judged); r.status != kExitOk)
        return r;
    const std::vector<change> changes = plan_changes(judged->current(), *desired, c.prune);
    const std::vector<step> steps = steps_of(changes, *desired, file, name, s.atomic);
    session planned = s;
    planned.planned = true;
    // The dangling names a file leaves are its own: told when it is only checked.
    planned.warnings = s.changes == capture::take;
    if (const result r = check_steps(steps, planned, *judged, name);
        r.status != kExitOk || s.changes == capture::take)
        return r;
    const result r = s.atomic ? run_atomic(steps, planned, name, desired->distribution)
                              : run_steps(steps, planned, false, name);
    if (r.status == kExitOk && s.verbose) {
        for (const std::string &line : unchanged_of(*desired, changes))
            say_done(line, s);
    }
    return r;
}

namespace
{

// Whether a diff is in colour: on a terminal unless $NO_COLOR is set and not empty.
bool in_color(color_use use)
{
    if (use != color_use::automatic)
        return use == color_use::always;
    const char *no_color = std::getenv("NO_COLOR");
    return isatty(STDOUT_FILENO) == 1 && (no_color == nullptr || no_color[0] == '\0');
}

// A diff's result: 1 for differences, which in a script is no failure; 4 for a read the
// daemon refused.
result diff_result(const result &read, bool differs)
{
    result r = read;
    if (r.status == kExitFailed)
        r.status = kExitReadRefused;
    r.differs = r.status == kExitOk && differs;
    return r;
}

// The pending change of distribution against the running configuration.
result print_pending_change(const diff_cmd &c, const session &s)
{
    config_answer running, pending;
    result r = read_configuration("", false, s, running);
    if (r.status == kExitOk)
        r = read_configuration("", true, s, pending);
    if (r.status == kExitOk && !pending.pending && c.json)
        std::cout << render_diff_json({}, "running", "pending", {});
    if (r.status != kExitOk || !pending.pending)
        return diff_result(r, false);
    const std::vector<change> changes = plan_changes(running, desired_from(pending, false), true);
    std::cout << (c.json ? render_diff_json(changes, "running", "pending", {})
                         : render_diff(changes, "running", "pending", {in_color(c.color), {}}));
    return diff_result(r, !changes.empty());
}

// Why apply would refuse each change (empty for none): the library's checks and the
// daemon's, as the check before an apply makes them, told nowhere.
std::vector<std::string> refusals_of(const std::vector<change> &changes, replay &judged,
                                     const session &s)
{
    session checked = s;
    checked.planned = true;
    checked.warnings = false;
    const kept_back check(checked, judged);
    std::vector<std::string> out;
    for (const change &c : changes)
        out.push_back(judged_run(c.cmd, checked).message);
    return out;
}
} // namespace

result run_action(const diff_cmd &c, const session &s)
{
    if (c.file.empty())
        return print_pending_change(c, s);
    bool unreadable = false;
    const auto desired = read_desired(c.file, unreadable);
    if (!desired)
        return {kExitUsage, unreadable ? "" : "nothing to compare"};
    std::optional<replay> judged;
    if (const result r = read_replay(s, judged); r.status != kExitOk)
        return diff_result(r, false);
    const config_answer &current = judged->current();
    const std::string from = current.pending ? "pending" : "running";
    const std::vector<change> changes = plan_changes(current, *desired, c.prune);
    const diff_marks marks{!c.json && in_color(c.color), refusals_of(changes, *judged, s)};
    std::cout << (c.json ? render_diff_json(changes, from, input_name(c.file), marks)
                         : render_diff(changes, from, input_name(c.file), marks));
    return diff_result({}, !changes.empty());
}

} // namespace olkd_role
