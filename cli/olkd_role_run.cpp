// Running the commands of olkd-role: each kind of command through its run_action, the
// configuration reads (entry by entry when the whole would be too large for one answer),
// and the steps of scripts and applies, in order or as one pending change.
#include "olkd_role_run.hpp"

#include "olkd_role_capture.hpp"
#include "olkd_role_client.hpp"

#include "olkd_role_config.h"
#include "olkd_role_kept.hpp"
#include "olkd_role_decode.h"
#include "olkd_role_fabric.hpp"
#include "olkd_role_manual.h"
#include "olkd_role_progress.hpp"
#include "olkd_role_script.h"
#include "olkd_role_text.h"

#include "olkd_cmi_intf.h"
#include "olkd_pending_force.h"
#include "olkd_role_util.h"
#include "olkd_sim_status.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <unistd.h>
#include <utility>
#include <variant>

namespace olkd_role
{

using olkd_proto::config_answer;

namespace
{

// The role a command changes, or empty for one that changes no role.
template <typename Cmd> std::string role_of(const Cmd &c)
{
    if constexpr (requires { c.role; })
        return c.role;
    else
        return {};
}

// The command that shows what a change did: the role's own configuration when it names
// one, else all of it.
template <typename Cmd> std::string check_of(const Cmd &c)
{
    const std::string role = role_of(c);
    return role.empty() ? "olkd-role show" : "olkd-role show " + quote_word(role);
}

// The result of a change: its code, and the command that shows what it did.
template <typename Cmd> result changed(syserr_t code, const Cmd &c, const session &s)
{
    result r = result_of(code, s, check_of(c));
    r.changes = code == 0 && Cmd::kind == command_kind::change ? 1 : 0;
    return r;
}

// The common tail of every info record.
template <typename Info> Info info_for(const session &s, cmi_msg_t type)
{
    Info info{};
    info.q = kQueue;
    info.msg_type = type;
    info.username = s.user.c_str();
    info.session_id = s.id.c_str();
    info.debug_flag = s.debug;
    return info;
}

cmi_msg_t set_or_delete(bool set)
{
    return set ? SET_REQ : DELETE_REQ;
}

static_assert(VSAN_MAX_ID < BMP_TEMPLATE_BITS, "every identifier has its bit");

// A VSAN or VLAN set of the bit-set facility's layout, from identifiers 1 to
// VSAN_MAX_ID (the parser's limits); never written past its last bit.
template <typename Set> Set id_set_of(const std::vector<id_range> &ranges)
{
    olkd_proto::id_set ids; // empty, or the bytes of all the bits
    olkd_proto::add_ids(ids, ranges);
    Set set{};
    static_assert(sizeof set.bits == BMP_TEMPLATE_BYTES);
    set.size = BMP_TEMPLATE_BITS;
    std::copy(ids.begin(), ids.end(), set.bits);
    return set;
}

// The interface list in the order given, at most OLK_INTF_RANGE_MAX ranges (the
// parser's limit). Its size word holds the list's capacity in ranges and its mask word
// 0; the daemon keeps both as they come.
olk_intf_range_t intf_list_of(const std::vector<id_range> &ranges)
{
    olk_intf_range_t list{};
    list.size = OLK_INTF_RANGE_MAX;
    list.range_count = static_cast<uint32>(std::min<size_t>(ranges.size(), OLK_INTF_RANGE_MAX));
    for (size_t i = 0; i < list.range_count; ++i)
        list.range[i] = {ranges[i].lo, ranges[i].hi};
    return list;
}

// The configuration in the script form, or each problem that keeps it from one.
result print_script(const config_answer &config, const std::string &role)
{
    std::vector<std::string> problems;
    const std::string text = export_script(config, role.empty(), problems);
    for (const std::string &p : problems)
        say_error("show --script", p);
    if (!problems.empty())
        return {kExitFailed, "nothing was written: a script cannot make this configuration"};
    if (text.empty() && !role.empty())
        std::cout << "# " << quote_word(role) << " is predefined: every daemon has it\n";
    std::cout << text;
    return {};
}

// `show` as text or JSON, made as each answer is read, each read once: the roles, and
// for all of them the groups too. The text is held until both answers have read well,
// and only then written: an answer that does not read prints nothing. Each answer is
// released once read, so memory stays about the answer's size and the text's. False,
// with nothing written, when the whole list is too large for one answer (the caller
// reads it entry by entry).
bool show_streamed(const show_cmd &c, const session &s, result &r)
{
    const struct {
        list_kind list;
        bool wanted;
    } reads[] = {{list_kind::roles, true}, {list_kind::groups, c.role.empty()}};
    show_writer out(c.json, c.role.empty());
    for (const auto &one : reads) {
        if (!one.wanted)
            continue;
        answer text;
        r = fetch({one.list, c.pending, c.role}, s, text);
        if (r.code == OLKD_SIM_ERR_TOO_LARGE && c.role.empty())
            return false;
        if (r.status != kExitOk)
            return true;
        // The text of a role is about as long as its lines in the answer.
        out.reserve(text.size);
        if (std::string e = olkd_proto::decode_answer(operation_of(one.list), text.text(), out);
            !e.empty()) {
            r = unreadable(e);
            return true;
        }
    }
    out.finish();
    std::cout.write(out.text().data(), static_cast<std::streamsize>(out.text().size()));
    r = {};
    return true;
}

result run_action(const show_cmd &c, const session &s)
{
    if (result r; !c.script && show_streamed(c, s, r))
        return r;
    config_answer config;
    const result r = read_configuration(c.role, c.pending, s, config);
    if (r.status != kExitOk)
        return r;
    if (c.script)
        return print_script(config, c.role);
    std::cout << (c.json ? render_json(config, c.role.empty()) : render_text(config));
    return r;
}

// The names of the roles or groups, one a line, or as one JSON object.
result print_names(list_kind list, bool pending, bool json, const session &s)
{
    config_answer names;
    const result r = read({list, pending, "", true}, s, names);
    if (r.status != kExitOk)
        return r;
    const std::vector<std::string> listed = names_in(list, names);
    if (json) {
        std::cout << "{\"" << (list == list_kind::roles ? "roles" : "component_groups")
                  << "\": " << json_strings(listed) << "}\n";
        return r;
    }
    for (const std::string &name : listed)
        std::cout << quote_word(name) << '\n';
    return r;
}

result run_action(const fabric_cmd &c, const session &s)
{
    olkd_proto::fabric_state state;
    const result r = read_fabric(s, state);
    if (r.status != kExitOk)
        return r;
    std::cout << (c.json ? fabric_json(state) : fabric_words(state));
    return r;
}

result run_action(const roles_cmd &c, const session &s)
{
    return print_names(list_kind::roles, c.pending, c.json, s);
}

result run_action(const groups_cmd &c, const session &s)
{
    return print_names(list_kind::groups, c.pending, c.json, s);
}

// The distribution switch and whether a change is pending, as show's first line says
// them, or as JSON.
result run_action(const distribution_status_cmd &c, const session &s)
{
    const names_answer state = read_names(list_kind::roles, s);
    if (state.read.status != kExitOk)
        return state.read;
    const bool on = state.names.distribution, pending = state.names.pending;
    if (c.json)
        std::cout << "{\"distribution\": " << (on ? "true" : "false")
                  << ", \"pending\": " << (pending ? "true" : "false") << "}\n";
    else
        std::cout << "distribution: " << olkd_proto::on_off(on)
                  << (pending ? " (a change is pending)\n" : " (nothing pending)\n");
    return {};
}

std::string input_name(const std::string &file)
{
    return file == "-" ? "<stdin>" : printable(file);
}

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

result run_action(const decode_cmd &c, const session &s)
{
    const std::string name = input_name(c.file);
    std::string bytes;
    if (!read_input(c.file, name, bytes, {largest_record_size(), "the size of the largest record"}))
        return {kExitUsage, ""};
    std::string error;
    const std::string text = decode_record(
        {reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()}, s.hex, error);
    if (!error.empty())
        return {kExitFailed, name + ": " + error};
    std::cout << text;
    return {};
}

std::string scope_word(uint32 scope)
{
    const char *word = word_of(kAccessScopes, scope);
    return word != nullptr ? word : "unknown";
}

// Why `entity` is no feature of `scope`: the scopes it is a feature of, or why the
// feature list could not be read.
result unknown_feature(uint32 scope, const std::string &entity, const session &s)
{
    const std::string what = quoted(entity) + " for scope " + scope_word(scope);
    const feature_list list(0);
    if (list.code() != 0) {
        result r = result_of(list.code(), s, {});
        r.message = "the feature list could not be read to check " + what + ": " + r.message;
        return r;
    }
    std::vector<std::string> others;
    for (const auto &e : list.items()) {
        if (name_of(e) != entity)
            continue;
        if (scope_of(e) == scope)
            return {kExitFailed, "the feature list could not be read to check " + what +
                                     "; it can now: run the command again"};
        const std::string word = scope_word(scope_of(e));
        if (std::find(others.begin(), others.end(), word) == others.end())
            others.push_back(word);
    }
    std::string message = quoted(entity) + " is not a feature of scope " + scope_word(scope);
    if (others.empty())
        message += ", nor of any other scope";
    for (size_t i = 0; i < others.size(); ++i)
        message += (i == 0 ? ", only of scope " : " and ") + others[i];
    return {kExitFailed, message + " (see 'olkd-role features list')"};
}

// A rule added over one of the same id replaces it, and says so. Whether the role has
// the rule is looked for first, in the configuration the change goes to (the pending one
// while there is one), as a script's kept roles hold it or else read now; when the daemon
// cannot be asked, the rule is not sent either.
result run_action(const rule_add_cmd &c, const session &s)
{
    bool replaces = false;
    if (s.planned) {
        // an apply's plan says itself what it replaces
    } else if (s.replayed != nullptr) {
        replaces = s.replayed->has_rule(c.role, static_cast<uint32>(c.id));
    } else {
        const result looked = find_rule(c.role, static_cast<uint32>(c.id), s, replaces);
        if (looked.status == kExitNoAnswer)
            return looked;
    }
    auto info = info_for<olkd_cmi_role_rule_modify_info_t>(s, SET_REQ);
    info.role_name = c.role.c_str();
    info.rule_id = c.id;
    info.rule_perm = static_cast<role_rule_permission_t>(c.perm);
    info.rule_access_type = static_cast<role_rule_access_type_t>(c.access_type);
    info.rule_access_scope = static_cast<role_rule_access_scope_t>(c.access_scope);
    info.rule_access_entity = c.entity.c_str();
    const syserr_t code = olkd_cmi_role_rule_modify(&info);
    if (code == OLKD_ERR_INVALID_FEATURE)
        return unknown_feature(c.access_scope, c.entity, s);
    if (code == 0 && replaces) {
        clear_progress();
        std::cout << "rule " << c.id << " of " << printable(c.role)
                  << (s.changes == capture::none ? " replaced\n" : " would be replaced\n");
    }
    return changed(code, c, s);
}

result run_action(const rule_remove_cmd &c, const session &s)
{
    auto info = info_for<olkd_cmi_role_rule_modify_info_t>(s, DELETE_REQ);
    info.role_name = c.role.c_str();
    info.rule_id = c.id;
    info.rule_access_entity = "";
    return changed(olkd_cmi_role_rule_modify(&info), c, s);
}

// One line a feature: its scope and name as a command-group rule takes them, and its
// command type where that is not the scope's own word (read, read-write).
result run_action(const features_list_cmd &c, const session &s)
{
    const feature_list list(c.mask);
    if (list.code() != 0)
        return result_of(list.code(), s, {});
    std::string json;
    for (const auto &e : list.items()) {
        const std::string scope = scope_word(scope_of(e));
        const char *type = word_of(kCommandTypes, static_cast<uint32>(e.command_type));
        const std::string type_word = type != nullptr ? type : std::to_string(e.command_type);
        if (c.json)
            json += std::string(json.empty() ? "\n  " : ",\n  ") +
                    "{\"scope\": " + json_string(scope) + ", \"feature\": " +
                    json_string(name_of(e)) + ", \"command_type\": " + json_string(type_word) + "}";
        else
            std::cout << scope << ' ' << quote_word(name_of(e))
                      << (type_word == scope ? "" : " (" + type_word + ")") << '\n';
    }
    if (c.json)
        std::cout << "{\"features\": [" << json << (json.empty() ? "]}\n" : "\n]}\n");
    return {};
}

result run_action(const features_check_cmd &c, const session &s)
{
    if (olkd_cmi_is_valid_gef_feature(kQueue, static_cast<role_rule_access_scope_t>(c.scope),
                                      c.entity.c_str()) != 1)
        return unknown_feature(c.scope, c.entity, s);
    std::cout << quote_word(c.entity) << " is valid for scope " << scope_word(c.scope) << '\n';
    return {};
}

result run_action(const help_cmd &c, const session &)
{
    std::cout << help_text(c.topic);
    return {};
}

result run_action(const role_cmd &c, const session &s)
{
    auto info = info_for<olkd_cmi_role_modify_info_t>(s, set_or_delete(c.create));
    info.role_name = c.role.c_str();
    return changed(olkd_cmi_role_name_modify(&info), c, s);
}

result run_action(const description_cmd &c, const session &s)
{
    auto info = info_for<olkd_cmi_role_descr_modify_info_t>(s, set_or_delete(c.set));
    info.role_name = c.role.c_str();
    info.description = c.text.c_str();
    return changed(olkd_cmi_role_descr_modify(&info), c, s);
}

result run_action(const restriction_cmd &c, const session &s)
{
    auto info = info_for<olkd_cmi_role_modify_info_t>(s, SET_REQ);
    info.role_name = c.role.c_str();
    info.attr_type = static_cast<int>(c.operation);
    info.attr_restricted = c.on;
    return changed(olkd_cmi_role_attr_restriction_modify(&info), c, s);
}

// The allowed-attribute changes build only the value they change: an interface list
// never touches the VSAN and VLAN sets.
olkd_cmi_role_allowed_attr_modify_info_t allowed_info(const std::string &role, int attr_type,
                                                      bool set, const session &s)
{
    auto info = info_for<olkd_cmi_role_allowed_attr_modify_info_t>(s, set_or_delete(set));
    info.role_name = role.c_str();
    info.attr_type = attr_type;
    return info;
}

result run_action(const allowed_ids_cmd &c, const session &s)
{
    auto info = allowed_info(c.role, c.attr_type, c.add, s);
    vsan_bitset vsans{};
    vlan_bitset vlans{};
    if (c.attr_type == OLKD_CMI_ATTR_TYPE_VSAN) {
        vsans = id_set_of<vsan_bitset>(c.ids);
        info.vsan_mask = &vsans;
    } else {
        vlans = id_set_of<vlan_bitset>(c.ids);
        info.vlan_mask = &vlans;
    }
    return changed(olkd_cmi_role_allowed_attr_modify(&info), c, s);
}

result run_action(const interfaces_cmd &c, const session &s)
{
    auto info = allowed_info(c.role, OLKD_CMI_ATTR_TYPE_INTF, c.set, s);
    olk_intf_range_t intf = intf_list_of(c.ranges);
    info.intf_mrange = &intf;
    return changed(olkd_cmi_role_allowed_attr_modify(&info), c, s);
}

result run_action(const vrf_cmd &c, const session &s)
{
    auto info = allowed_info(c.role, OLKD_CMI_ATTR_TYPE_VRF, c.set, s);
    info.vrf_entry = c.vrf.c_str();
    return changed(olkd_cmi_role_allowed_attr_modify(&info), c, s);
}

result run_action(const group_cmd &c, const session &s)
{
    auto info = info_for<olkd_cmi_role_comp_group_info_t>(s, set_or_delete(c.create));
    info.op_type = OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP;
    info.comp_grp_name = c.group.c_str();
    return changed(olkd_cmi_comp_grp_modify(&info), c, s);
}

result run_action(const member_cmd &c, const session &s)
{
    auto info = info_for<olkd_cmi_role_comp_group_info_t>(s, set_or_delete(c.add));
    info.op_type = OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP_COMP;
    info.comp_grp_name = c.group.c_str();
    info.comp_name = c.component.c_str();
    return changed(olkd_cmi_comp_grp_modify(&info), c, s);
}

result run_action(const distribution_cmd &c, const session &s)
{
    auto info = info_for<olkd_cmi_role_ryb_modify_info_t>(s, SET_REQ);
    info.enable = c.on;
    return changed(olkd_cmi_role_fabric_distribute_modify(&info), c, s);
}

result run_action(const commit_cmd &c, const session &s)
{
    auto info = info_for<olkd_cmi_role_ryb_modify_info_t>(s, SET_REQ);
    return changed(olkd_cmi_role_commit(&info), c, s);
}

result run_action(const abort_cmd &c, const session &s)
{
    if (c.force) {
        // olkd-sim's own request, which the library does not send.
        answer none;
        return changed(exchange({OLKD_OPC_PENDING_FORCE_ABORT, SET_REQ, nullptr, 0,
                                 OLKD_CMI_SERVICE_ROLE, OLKD_CMI_OPTIONS_ROLE},
                                s, none),
                       c, s);
    }
    auto info = info_for<olkd_cmi_role_ryb_modify_info_t>(s, SET_REQ);
    return changed(olkd_cmi_role_abort(&info), c, s);
}

} // namespace

// Runs one command: the run_action of its kind.
result run(const command &c, const session &s)
{
    const result r = std::visit([&s](const auto &a) { return run_action(a, s); }, c);
    if (s.kept != nullptr)
        s.kept->note(c, r);
    return r;
}

result judged_run(const command &c, const session &s, std::string *warning)
{
    result r = run(c, s);
    if (s.replayed == nullptr || r.status != kExitOk)
        return r;
    // What the library took, the daemon would still judge.
    const verdict v = s.replayed->take(c);
    if (v.status != 0)
        r = result_of(v.status, s, {});
    if (warning != nullptr)
        *warning = v.warning;
    return r;
}

void say_done(const std::string &line, const session &s)
{
    std::cout << line << (s.changes == capture::print ? " (dry run)\n" : "\n");
}

void say_error(const std::string &where, const std::string &message)
{
    clear_progress();
    std::cout.flush();
    std::cerr << "olkd-role: " << (where.empty() ? "" : where + ": ") << message << '\n';
}

result run_one(const command &c, const session &s, const std::string &where)
{
    std::string warning;
    capture_source(where);
    const result r = [&] {
        const platform_printer printer(s.debug != 0);
        return judged_run(c, s, &warning);
    }();
    if (!warning.empty() && s.warnings)
        say_error(where, "warning: " + warning);
    if (r.status != kExitOk && !r.message.empty())
        say_error(where, r.message);
    return r;
}

result read_replay(const session &s, std::optional<replay> &out)
{
    const platform_printer printer(s.debug != 0);
    config_answer running, current;
    result r = read_configuration("", true, s, current);
    if (r.status == kExitOk && current.pending)
        r = read_configuration("", false, s, running);
    if (r.status == kExitOk)
        out.emplace(std::move(running), std::move(current));
    return r;
}

result check_steps(const std::vector<step> &steps, const session &s, replay &judged,
                   const std::string &name)
{
    session checked = s;
    const kept_back check(checked, judged);
    const result r = run_steps(steps, checked, true, name);
    if (r.status != kExitOk)
        say_error(name, "the check failed; nothing was sent");
    return {r.status, "", r.code, 0};
}

namespace
{

// Runs the steps from `from` on until one fails; its index (the size when none failed).
size_t run_until_failure(const std::vector<step> &steps, size_t from, const session &s,
                         result &total, progress &shown)
{
    for (size_t i = from; i < steps.size(); ++i) {
        shown.at(i);
        const result r = run_one(steps[i].cmd, s, steps[i].where);
        total.changes += r.changes;
        if (r.status != kExitOk) {
            total.status = std::max(total.status, r.status);
            total.code = r.code;
            return i;
        }
        // Under --atomic an entry is made only by the commit.
        if (!steps[i].done.empty() && !s.atomic && s.replayed == nullptr) {
            clear_progress();
            say_done(steps[i].done, s);
        }
    }
    return steps.size();
}

std::string position_of(const std::vector<step> &steps, size_t i)
{
    if (!steps[i].at.empty())
        return steps[i].at;
    return "change " + std::to_string(i + 1) + " of " + std::to_string(steps.size());
}

// A request that the pending change needs, told when it fails; its result, with the
// changes made before it, and its message left out as told.
result pending_step(const command &c, const session &s, const std::string &where,
                    size_t changes = 0)
{
    const result r = run_one(c, s, where);
    return {r.status, "", r.code, changes};
}

// The steps of one pending change: begun, its steps run (run_until_failure), then
// aborted at the first failure or finished.
struct atomic_change {
    const session &s;
    const std::string &name;
    bool was_on = false; // the distribution switch before it began

    // A step whose failure the caller tells.
    result untold(const command &c) const
    {
        const platform_printer printer(s.debug != 0);
        return run(c, s);
    }

    // Refused, before anything is sent, while another change is pending; else
    // distribution on, which makes the pending change this run's own (it runs in a
    // session of its own): from then on no other session can change, commit, abort or
    // switch off what it holds.
    result begin()
    {
        const names_answer state = read_names(list_kind::roles, s);
        if (state.read.status != kExitOk)
            return state.read;
        if (state.names.pending || state.names.holder)
            return {kExitFailed,
                    "another change is pending" +
                        (state.names.holder ? " (held by " + holder_text(*state.names.holder) + ")"
                                            : std::string()) +
                        ": commit or abort it first (nothing was sent)"};
        was_on = state.names.distribution;
        // In a fabric, its commit gives every switch this one's configuration: that is
        // distribution's to allow.
        if (olkd_proto::fabric_state fabric;
            !was_on && read_fabric(s, fabric).status == kExitOk && !fabric.switch_name.empty())
            return {kExitFailed, "an atomic change is a fabric commit: turn distribution on "
                                 "first (nothing was sent)"};
        result r = pending_step(distribution_cmd{true}, s, name + ": distribution on");
        if (r.code == OLKD_SIM_ERR_LOCKED)
            r.message = "nothing was applied";
        return r;
    }

    // After the step `failed` failed: the abort, and distribution off again when it was;
    // `total` as the steps left it.
    result abort(const std::vector<step> &steps, size_t failed, const result &total)
    {
        const result aborted = untold(abort_cmd{});
        // Locked: the pending change is another session's, so none of this run's changes
        // is in it (they were dropped with the change they were in).
        const bool none_pending = aborted.status == kExitOk ||
                                  aborted.code == OLKD_SIM_ERR_NOTHING_PENDING ||
                                  aborted.code == OLKD_SIM_ERR_LOCKED;
        if (!none_pending)
            say_error(name + ": abort", aborted.message);
        if (!was_on)
            pending_step(distribution_cmd{false}, s, name + ": distribution off");
        say_error(name,
                  "stopped at " + position_of(steps, failed) +
                      (none_pending ? ": aborted, nothing was applied"
                                    : ": the abort failed, the changes before it may be pending"));
        return total;
    }

    // Every step made its change: commit (which lets the pending change go, even with
    // nothing in it), then distribution `on`. Distribution stays on when another session
    // holds a pending change by then: that is not this run's failure.
    result finish(const result &total, bool on)
    {
        if (result r = pending_step(commit_cmd{}, s, name + ": commit", total.changes);
            r.status != kExitOk) {
            if (r.code == OLKD_SIM_ERR_NOTHING_PENDING || r.code == OLKD_SIM_ERR_LOCKED)
                r.message = "the pending change was dropped by another session: nothing "
                            "was applied";
            return r;
        }
        if (on)
            return total;
        const result off = untold(distribution_cmd{false});
        if (off.code == OLKD_SIM_ERR_LOCKED || off.code == OLKD_SIM_ERR_PENDING) {
            say_error(name, "distribution stays on: another session's change is pending");
            return total;
        }
        if (off.status != kExitOk)
            say_error(name + ": distribution off", off.message);
        return {off.status, "", off.code, total.changes};
    }
};

} // namespace

result run_steps(const std::vector<step> &steps, const session &s, bool keep_going,
                 const std::string &name)
{
    result total;
    progress shown(steps.size(), s.planned ? "changes" : "lines");
    for (size_t from = 0; from < steps.size();) {
        const size_t failed = run_until_failure(steps, from, s, total, shown);
        if (failed == steps.size())
            break;
        if (!keep_going) {
            say_error(name, "stopped at " + position_of(steps, failed) +
                                (s.planned ? "; the changes before it were made, those after it "
                                             "not sent (with --atomic an apply is all or nothing)"
                                           : "; the lines after it were not run"));
            break;
        }
        from = failed + 1;
    }
    return total;
}

result run_atomic(const std::vector<step> &steps, const session &s, const std::string &name,
                  std::optional<bool> final_distribution)
{
    atomic_change change{s, name};
    if (result r = change.begin(); r.status != kExitOk)
        return r;
    result total;
    progress shown(steps.size(), s.planned ? "changes" : "lines");
    const size_t failed = run_until_failure(steps, 0, s, total, shown);
    clear_progress();
    if (failed < steps.size())
        return change.abort(steps, failed, total);
    const result r = change.finish(total, final_distribution.value_or(change.was_on));
    for (const step &one : steps) {
        if (r.status == kExitOk && !one.done.empty())
            say_done(one.done, s);
    }
    return r;
}

bool read_input(const std::string &path, const std::string &name, std::string &text,
                const input_limit &limit)
{
    std::ifstream file;
    if (path != "-") {
        file.open(path, std::ios::binary);
        if (!file) {
            say_error("", "cannot read " + name + ": " + std::strerror(errno));
            return false;
        }
    }
    std::istream &in = path == "-" ? std::cin : file;
    // One byte past the limit at the most: enough to tell that there is more.
    text.clear();
    char chunk[65536];
    while (text.size() <= limit.bytes && in) {
        in.read(chunk, static_cast<std::streamsize>(
                           std::min(sizeof chunk, limit.bytes + 1 - text.size())));
        text.append(chunk, static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) {
        say_error("", "cannot read " + name);
        return false;
    }
    if (text.size() > limit.bytes) {
        say_error("", name + " holds more than " + std::to_string(limit.bytes) + " bytes, " +
                          limit.what + "; it was not read");
        return false;
    }
    return true;
}

} // namespace olkd_role
