// olkd-role: the command-line front end of the role configuration. Parses a command
// line or a script (olkd_role_parse.h), turns each command into one call of the
// library, or into configuration reads for `show`, and tells the result in words.
//
// Exit status: 0 success, 1 a request failed, 2 a usage error (then nothing was sent).
#include "olkd_role_config.h"
#include "olkd_role_parse.h"
#include "olkd_role_words.h"

#include "olkd_cmi_intf.h"
#include "olkd_config_read.h"
#include "olkd_config_text.hpp"
#include "olkd_wire.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <pwd.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

using namespace olkd_role;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The queue handed to the transport: a command-line tool has no message queue of its own.
constexpr mts_q_handle_t kQueue = 0;

// Who runs the requests: the process's user, and a session id new in every run.
struct session {
    std::string user;
    std::string id;
    olk_bool_t debug = 0;
};

std::string user_name()
{
    const passwd *pw = getpwuid(geteuid());
    return pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : std::to_string(geteuid());
}

std::string new_session_id()
{
    unsigned char bytes[8];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // No random source: the process and the time still tell runs apart.
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        const uint64_t mix = static_cast<uint64_t>(now.tv_nsec) ^
                             (static_cast<uint64_t>(now.tv_sec) << 20) ^
                             (static_cast<uint64_t>(getpid()) << 44);
        std::memcpy(bytes, &mix, sizeof bytes);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (const unsigned char b : bytes) {
        id += kHex[b >> 4];
        id += kHex[b & 0xF];
    }
    return id;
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

cmi_msg_t set_or_delete(bool set) { return set ? SET_REQ : DELETE_REQ; }

// A VSAN or VLAN set of the bit-set facility's layout.
template <typename Set> Set id_set_of(const std::vector<id_range> &ranges)
{
    Set set{};
    set.size = BMP_TEMPLATE_BITS;
    for (const id_range &r : ranges) {
        for (uint32 n = r.lo; n <= r.hi; ++n)
            set.bits[n / 8] = static_cast<unsigned char>(set.bits[n / 8] | (1u << (n % 8)));
    }
    return set;
}

// The interface list in the order given. Its size word holds the list's capacity in
// ranges and its mask word 0; the daemon keeps both as they come.
olk_intf_range_t intf_list_of(const std::vector<id_range> &ranges)
{
    olk_intf_range_t list{};
    list.size = OLK_INTF_RANGE_MAX;
    list.range_count = static_cast<uint32>(ranges.size());
    for (size_t i = 0; i < ranges.size(); ++i)
        list.range[i] = {ranges[i].lo, ranges[i].hi};
    return list;
}

syserr_t change_role(const command &c, const session &s)
{
    auto info = info_for<olkd_cmi_role_modify_info_t>(s, set_or_delete(c.act == action::role_create));
    info.role_name = c.name.c_str();
    return olkd_cmi_role_name_modify(&info);
}

syserr_t change_description(const command &c, const session &s)
{
    auto info = info_for<olkd_cmi_role_descr_modify_info_t>(
        s, set_or_delete(c.act == action::descr_set));
    info.role_name = c.name.c_str();
    info.description = c.text.c_str();
    return olkd_cmi_role_descr_modify(&info);
}

syserr_t change_rule(const command &c, const session &s)
{
    auto info =
        info_for<olkd_cmi_role_rule_modify_info_t>(s, set_or_delete(c.act == action::rule_add));
    info.role_name = c.name.c_str();
    info.rule_id = c.rule_id;
    info.rule_perm = static_cast<role_rule_permission_t>(c.perm);
    info.rule_access_type = static_cast<role_rule_access_type_t>(c.access_type);
    info.rule_access_scope = static_cast<role_rule_access_scope_t>(c.access_scope);
    info.rule_access_entity = c.text.c_str();
    return olkd_cmi_role_rule_modify(&info);
}

syserr_t change_restriction(const command &c, const session &s)
{
    auto info = info_for<olkd_cmi_role_modify_info_t>(s, SET_REQ);
    info.role_name = c.name.c_str();
    info.attr_type = static_cast<int>(c.restriction);
    info.attr_restricted = c.act == action::restriction_on;
    return olkd_cmi_role_attr_restriction_modify(&info);
}

syserr_t change_allowed(const command &c, const session &s)
{
    const bool set = c.act == action::vsans_add || c.act == action::vlans_add ||
                     c.act == action::intf_set || c.act == action::vrf_set;
    auto info = info_for<olkd_cmi_role_allowed_attr_modify_info_t>(s, set_or_delete(set));
    info.role_name = c.name.c_str();
    const vsan_bitset vsans = id_set_of<vsan_bitset>(c.ranges);
    const vlan_bitset vlans = id_set_of<vlan_bitset>(c.ranges);
    const olk_intf_range_t intf = intf_list_of(c.ranges);
    switch (c.act) {
    case action::vsans_add:
    case action::vsans_remove:
        info.attr_type = OLKD_CMI_ATTR_TYPE_VSAN;
        info.vsan_mask = &vsans;
        break;
    case action::vlans_add:
    case action::vlans_remove:
        info.attr_type = OLKD_CMI_ATTR_TYPE_VLAN;
        info.vlan_mask = &vlans;
        break;
    case action::intf_set:
    case action::intf_clear:
        info.attr_type = OLKD_CMI_ATTR_TYPE_INTF;
        info.intf_mrange = &intf;
        break;
    default:
        info.attr_type = OLKD_CMI_ATTR_TYPE_VRF;
        info.vrf_entry = c.text.c_str();
        break;
    }
    return olkd_cmi_role_allowed_attr_modify(&info);
}

syserr_t change_group(const command &c, const session &s)
{
    const bool member = c.act == action::member_add || c.act == action::member_remove;
    auto info = info_for<olkd_cmi_role_comp_group_info_t>(
        s, set_or_delete(c.act == action::group_create || c.act == action::member_add));
    info.op_type = member ? OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP_COMP
                          : OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP;
    info.comp_grp_name = c.name.c_str();
    info.comp_name = member ? c.text.c_str() : nullptr;
    return olkd_cmi_comp_grp_modify(&info);
}

syserr_t change_distribution(const command &c, const session &s)
{
    auto info = info_for<olkd_cmi_role_ryb_modify_info_t>(s, SET_REQ);
    switch (c.act) {
    case action::commit:
        return olkd_cmi_role_commit(&info);
    case action::abort:
        return olkd_cmi_role_abort(&info);
    default:
        info.enable = c.act == action::distribution_on;
        return olkd_cmi_role_fabric_distribute_modify(&info);
    }
}

// One configuration read (olkd_config_read.h) added to `out`; empty, or what failed.
std::string read_config(uint32 operation, const command &c, const session &s,
                        olkd_proto::config_answer &out)
{
    olkd_config_get_req_t req{};
    req.operation = operation;
    req.pending = c.pending;
    std::memcpy(req.entry_name, c.name.data(), c.name.size()); // at most 32, checked
    void *data = nullptr;
    int32 size = sizeof req;
    const int32 status = cmi_req_resp(OLKD_OPC_CONFIG_GET, GET_REQ, &req, &data, &size,
                                      s.user.c_str(), s.id.c_str(), OLKD_CMI_SERVICE_ROLE, kQueue,
                                      OLKD_CMI_OPTIONS_ROLE);
    if (status < 0)
        return describe_result(OLKD_ERR_TRANSPORT(static_cast<unsigned>(errno)));
    std::string text;
    if (data != nullptr) {
        text.assign(static_cast<const char *>(data), size > 0 ? static_cast<size_t>(size) : 0);
        std::free(data);
    }
    if (status != 0)
        return describe_result(static_cast<syserr_t>(status));
    if (std::string e = olkd_proto::decode_answer(operation, text, out); !e.empty())
        return "the daemon's answer could not be read: " + e;
    return {};
}

std::string show(const command &c, const session &s)
{
    olkd_proto::config_answer config;
    std::string e = read_config(OLKD_CONFIG_OPERATION_ROLE_ROLE_LIST_GET, c, s, config);
    if (e.empty() && c.name.empty())
        e = read_config(OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP_LIST_GET, c, s, config);
    if (!e.empty())
        return e;
    std::cout << (c.json ? render_json(config) : render_text(config));
    return {};
}

std::string list_features(const command &c)
{
    olkd_role_feature_name_entry_t *list = nullptr;
    int32 count = 0;
    const syserr_t r = olkd_cmi_role_feature_names_get(kQueue, &list, &count, c.mask);
    if (r != 0)
        return describe_result(r);
    for (int32 i = 0; i < count; ++i) {
        const olkd_role_feature_name_entry_t &e = list[i];
        const char *type = word_of(kCommandTypes, e.command_type);
        const std::string name(e.feature_name, strnlen(e.feature_name, sizeof e.feature_name));
        std::cout << (type != nullptr ? type : std::to_string(e.command_type)) << ' '
                  << name << '\n';
    }
    std::free(list);
    return {};
}

std::string check_feature(const command &c)
{
    const char *scope = word_of(kAccessScopes, c.access_scope);
    if (olkd_cmi_is_valid_gef_feature(kQueue, static_cast<role_rule_access_scope_t>(c.access_scope),
                                      c.text.c_str()) == 1) {
        std::cout << quote_word(c.text) << " is valid for scope " << scope << '\n';
        return {};
    }
    return quote_word(c.text) + " is not a feature of scope " + scope +
           " (or the feature list could not be read)";
}

// Runs one command; empty on success, else what failed.
std::string run(const command &c, const session &s)
{
    syserr_t r = 0;
    switch (c.act) {
    case action::help:
        std::cout << help_text(c.topic);
        return {};
    case action::role_create:
    case action::role_delete:
        r = change_role(c, s);
        break;
    case action::descr_set:
    case action::descr_clear:
        r = change_description(c, s);
        break;
    case action::rule_add:
    case action::rule_remove:
        r = change_rule(c, s);
        break;
    case action::restriction_on:
    case action::restriction_off:
        r = change_restriction(c, s);
        break;
    case action::vsans_add:
    case action::vsans_remove:
    case action::vlans_add:
    case action::vlans_remove:
    case action::intf_set:
    case action::intf_clear:
    case action::vrf_set:
    case action::vrf_clear:
        r = change_allowed(c, s);
        break;
    case action::group_create:
    case action::group_delete:
    case action::member_add:
    case action::member_remove:
        r = change_group(c, s);
        break;
    case action::distribution_on:
    case action::distribution_off:
    case action::commit:
    case action::abort:
        r = change_distribution(c, s);
        break;
    case action::show:
        return show(c, s);
    case action::features_list:
        return list_features(c);
    case action::features_check:
        return check_feature(c);
    }
    return r == 0 ? std::string() : describe_result(r);
}

// What a message names a command by: its first words.
std::string label_of(const std::vector<std::string> &words)
{
    std::string out;
    for (size_t i = 0; i < words.size() && i < 3; ++i)
        out += (i > 0 ? " " : "") + printable(words[i]);
    return out;
}

void say_error(const std::string &where, const std::string &message)
{
    std::cout.flush();
    std::cerr << "olkd-role: " << (where.empty() ? "" : where + ": ") << message << '\n';
}

int usage(const std::string &where, const usage_error &e)
{
    say_error(where, e.message);
    std::cerr << "Try 'olkd-role " << (e.topic.empty() ? "" : e.topic + " ") << "--help'.\n";
    return kExitUsage;
}

// Runs one command, telling a failure; the exit status.
int run_one(const command &c, const session &s, const std::string &where)
{
    const std::string failure = run(c, s);
    if (failure.empty())
        return kExitOk;
    say_error(where, failure);
    return kExitFailed;
}

struct script_line {
    size_t number;
    command cmd;
    std::string label;
};

// A script is read and parsed whole first: a usage error on any line stops it before
// anything is sent.
int run_script(const invocation &inv, const session &s)
{
    const bool from_stdin = inv.script == "-";
    const std::string name = from_stdin ? "<stdin>" : printable(inv.script);
    std::ifstream file;
    if (!from_stdin) {
        file.open(inv.script, std::ios::binary);
        if (!file) {
            say_error("", "cannot read " + name + ": " + std::strerror(errno));
            return kExitUsage;
        }
    }
    std::istream &in = from_stdin ? std::cin : file;

    std::vector<script_line> lines;
    bool bad = false;
    std::string text;
    for (size_t number = 1; std::getline(in, text); ++number) {
        const std::string where = name + ":" + std::to_string(number);
        auto words = split_line(text);
        if (auto *e = std::get_if<usage_error>(&words)) {
            bad = true;
            say_error(where, e->message);
            continue;
        }
        const auto &w = std::get<std::vector<std::string>>(words);
        if (w.empty())
            continue;
        auto parsed = parse_command(w);
        if (auto *e = std::get_if<usage_error>(&parsed)) {
            bad = true;
            say_error(where, e->message);
            continue;
        }
        lines.push_back({number, std::get<command>(std::move(parsed)), label_of(w)});
    }
    if (in.bad()) {
        say_error("", "cannot read " + name);
        return kExitUsage;
    }
    if (bad) {
        say_error(name, "nothing was run");
        return kExitUsage;
    }

    int status = kExitOk;
    for (const script_line &l : lines) {
        const std::string where = name + ":" + std::to_string(l.number) + ": " + l.label;
        if (run_one(l.cmd, s, where) == kExitOk)
            continue;
        status = kExitFailed;
        if (!inv.keep_going) {
            say_error(name, "stopped at line " + std::to_string(l.number) +
                                           "; the lines after it were not run");
            break;
        }
    }
    return status;
}

int main_of(const std::vector<std::string> &args)
{
    auto parsed = parse_invocation(args);
    if (auto *e = std::get_if<usage_error>(&parsed))
        return usage("", *e);
    const invocation &inv = std::get<invocation>(parsed);
    if (inv.help) {
        const std::string topic = inv.words.empty() ? std::string() : inv.words.front();
        const std::string text = help_text(topic);
        if (text.empty())
            return usage("", {"unknown command '" + printable(topic) + "'", {}});
        std::cout << text;
        return kExitOk;
    }
    if (inv.version) {
        std::cout << "olkd-role " OLKD_ROLE_VERSION "\n";
        return kExitOk;
    }
    if (inv.has_socket && setenv(OLKD_SOCKET_ENV, inv.socket.c_str(), 1) != 0) {
        say_error("", std::string("cannot use the socket path: ") + std::strerror(errno));
        return kExitUsage;
    }
    const session s{user_name(), new_session_id(), inv.debug ? 1u : 0u};
    if (inv.has_script)
        return run_script(inv, s);
    auto cmd = parse_command(inv.words);
    if (auto *e = std::get_if<usage_error>(&cmd))
        return usage("", *e);
    return run_one(std::get<command>(cmd), s, label_of(inv.words));
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    int status = main_of(args);
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "olkd-role: cannot write the output\n";
        status = kExitFailed;
    }
    return status;
}
