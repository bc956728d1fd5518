// Running the commands of olkd-role: each kind of command through its run_action (apply
// and diff in olkd_role_workflow.cpp) and the configuration reads (entry by entry when the
// whole would be too large for one answer); the steps of scripts and applies are
// olkd_role_steps.cpp's.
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
#include <iostream>
#include <iterator>
#include <memory>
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

} // namespace olkd_role
