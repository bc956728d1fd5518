// olkd-role: the command-line front end of the role configuration. Parses a command
// line or a script (olkd_role_parse.h), turns each command into one call of the
// library, or into configuration reads for `show`, and tells the result in words.
//
// Exit status: 0 success, 1 a request was refused (by the daemon or the library), 2 a
// usage error (then nothing was sent), 3 the daemon could not be reached or did not
// answer (a change may then have been made or not).
#include "olkd_role_config.h"
#include "olkd_role_parse.h"
#include "olkd_role_words.h"

#include "olkd_cmi_intf.h"
#include "olkd_config_read.h"
#include "olkd_config_text.hpp"
#include "olkd_role_util.h"
#include "olkd_wire.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <iostream>
#include <pwd.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>
#include <variant>

using namespace olkd_role;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoAnswer = 3;

// The queue handed to the transport: a command-line tool has no message queue of its own.
constexpr mts_q_handle_t kQueue = 0;

// Who runs the requests: the process's user, and a session id new in every run; and
// where they go.
struct session {
    std::string user;
    std::string id;
    olk_bool_t debug = 0;
    socket_choice socket;
};

// What a command came to: its exit status, and the message of a failure.
struct result {
    int status = kExitOk;
    std::string message;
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

// The socket the transport will use (--socket has been put into its setting).
socket_choice socket_of(const invocation &inv)
{
    if (inv.has_socket)
        return {inv.socket, "given by --socket"};
    const char *env = std::getenv(OLKD_SOCKET_ENV);
    if (env != nullptr && env[0] != '\0')
        return {env, "from $" OLKD_SOCKET_ENV};
    return {OLKD_SOCKET_DEFAULT,
            "the default; choose another with --socket PATH or $" OLKD_SOCKET_ENV};
}

// While it lives, what the platform's libraries print on the C library's standard
// error stream (the transport's error printer) goes nowhere unless `keep`: every
// failure is then told once, in olkd-role's own words, the same way for every command.
// Only that stream is redirected: olkd-role's messages and any report written to the
// file descriptor itself still reach standard error.
class platform_printer {
  public:
    explicit platform_printer(bool keep)
    {
        if (keep || (null_ = std::fopen("/dev/null", "w")) == nullptr)
            return;
        std::fflush(stderr);
        saved_ = stderr;
        stderr = null_;
    }
    ~platform_printer()
    {
        if (null_ == nullptr)
            return;
        stderr = saved_;
        std::fclose(null_);
    }
    platform_printer(const platform_printer &) = delete;
    platform_printer &operator=(const platform_printer &) = delete;

  private:
    FILE *null_ = nullptr;
    FILE *saved_ = nullptr;
};

// A result code as the command's result: 3 for a transport failure, 1 for any other
// failure. `check` is the command that shows whether a change was made.
result result_of(syserr_t code, const session &s, std::string_view check)
{
    if (code == 0)
        return {};
    return {OLKD_ERR_IS_TRANSPORT(code) ? kExitNoAnswer : kExitFailed,
            describe_failure(code, s.socket, check)};
}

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
    return result_of(code, s, check_of(c));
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

static_assert(VSAN_MAX_ID < BMP_TEMPLATE_BITS, "every identifier has its bit");

// A VSAN or VLAN set of the bit-set facility's layout, from identifiers 1 to
// VSAN_MAX_ID (the parser's limits); never written past its last bit.
template <typename Set> Set id_set_of(const std::vector<id_range> &ranges)
{
    Set set{};
    set.size = BMP_TEMPLATE_BITS;
    for (const id_range &r : ranges) {
        const uint32 hi = std::min<uint32>(r.hi, BMP_TEMPLATE_BITS - 1);
        for (uint32 n = r.lo; n <= hi; ++n)
            set.bits[n / 8] = static_cast<unsigned char>(set.bits[n / 8] | (1u << (n % 8)));
    }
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

// One configuration read (olkd_config_read.h) of one role or group (or all, for an empty
// name) added to `out`. A transport failure is printed as the library's requests print
// theirs.
result read_config(uint32 operation, const std::string &name, bool pending, const session &s,
                   olkd_proto::config_answer &out)
{
    olkd_config_get_req_t req{};
    req.operation = operation;
    req.pending = pending;
    std::memcpy(req.entry_name, name.data(), name.size()); // at most 32, checked
    void *data = nullptr;
    int32 size = sizeof req;
    const int32 status = cmi_req_resp(OLKD_OPC_CONFIG_GET, GET_REQ, &req, &data, &size,
                                      s.user.c_str(), s.id.c_str(), OLKD_CMI_SERVICE_ROLE, kQueue,
                                      OLKD_CMI_OPTIONS_ROLE);
    if (status < 0) {
        const int err = errno;
        olk_print_mts_error_message(2, err);
        return result_of(OLKD_ERR_TRANSPORT(static_cast<unsigned>(err)), s, {});
    }
    std::string text;
    if (data != nullptr) {
        text.assign(static_cast<const char *>(data), size > 0 ? static_cast<size_t>(size) : 0);
        std::free(data);
    }
    if (status != 0)
        return result_of(static_cast<syserr_t>(status), s, {});
    if (std::string e = olkd_proto::decode_answer(operation, text, out); !e.empty())
        return {kExitFailed, "the daemon's answer could not be read: " + e};
    return {};
}

result run_action(const show_cmd &c, const session &s)
{
    olkd_proto::config_answer config;
    result r = read_config(OLKD_CONFIG_OPERATION_ROLE_ROLE_LIST_GET, c.role, c.pending, s, config);
    if (r.status == kExitOk && c.role.empty())
        r = read_config(OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP_LIST_GET, c.role, c.pending, s,
                        config);
    if (r.status == kExitOk)
        std::cout << (c.json ? render_json(config) : render_text(config));
    return r;
}

// The feature list of the daemon (olkd_cmi_role_feature_names_get), released with it.
struct feature_list {
    olkd_role_feature_name_entry_t *entries = nullptr;
    int32 count = 0;
    syserr_t code = 0;

    explicit feature_list(uint32 mask)
        : code(olkd_cmi_role_feature_names_get(kQueue, &entries, &count, mask))
    {
    }
    ~feature_list() { std::free(entries); }
    feature_list(const feature_list &) = delete;
    feature_list &operator=(const feature_list &) = delete;

    std::span<const olkd_role_feature_name_entry_t> items() const
    {
        return {entries, entries != nullptr && count > 0 ? static_cast<size_t>(count) : 0};
    }
};

std::string name_of(const olkd_role_feature_name_entry_t &e)
{
    return {e.feature_name, strnlen(e.feature_name, sizeof e.feature_name)};
}

// The scope of rules on a feature, as the library's feature validation finds it.
uint32 scope_of(const olkd_role_feature_name_entry_t &e)
{
    return static_cast<uint32>(role_get_wk7_access_scope(e.command_type));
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
    if (list.code != 0) {
        result r = result_of(list.code, s, {});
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

// Whether the role has rule `id` in the configuration read.
bool has_rule(const olkd_proto::config_answer &config, const std::string &role, uint32 id)
{
    for (const olkd_proto::role_entry &r : config.roles) {
        if (r.role.name != role)
            continue;
        return std::any_of(r.rules.begin(), r.rules.end(),
                           [id](const olkd_proto::rule_row &rule) { return rule.id == id; });
    }
    return false;
}

// A rule added over one of the same id replaces it, and says so. Whether the role has
// the rule is read first, from the configuration the change goes to (the pending one
// while there is one); when the daemon cannot be asked, the rule is not sent either.
result run_action(const rule_add_cmd &c, const session &s)
{
    olkd_proto::config_answer before;
    const result read =
        read_config(OLKD_CONFIG_OPERATION_ROLE_ROLE_LIST_GET, c.role, true, s, before);
    if (read.status == kExitNoAnswer)
        return read;
    const bool replaces =
        read.status == kExitOk && has_rule(before, c.role, static_cast<uint32>(c.id));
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
    if (code == 0 && replaces)
        std::cout << "rule " << c.id << " of " << printable(c.role) << " replaced\n";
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
    if (list.code != 0)
        return result_of(list.code, s, {});
    for (const auto &e : list.items()) {
        const std::string scope = scope_word(scope_of(e));
        const char *type = word_of(kCommandTypes, static_cast<uint32>(e.command_type));
        const std::string type_word = type != nullptr ? type : std::to_string(e.command_type);
        std::cout << scope << ' ' << quote_word(name_of(e))
                  << (type_word == scope ? "" : " (" + type_word + ")") << '\n';
    }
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
    auto info = info_for<olkd_cmi_role_ryb_modify_info_t>(s, SET_REQ);
    return changed(olkd_cmi_role_abort(&info), c, s);
}

// Runs one command: the run_action of its kind.
result run(const command &c, const session &s)
{
    return std::visit([&s](const auto &a) { return run_action(a, s); }, c);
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
    const result r = [&] {
        const platform_printer printer(s.debug != 0);
        return run(c, s);
    }();
    if (r.status != kExitOk)
        say_error(where, r.message);
    return r.status;
}

struct script_line {
    size_t number;
    command cmd;
    std::string label;
};

// The text of FILE, or of standard input for "-"; false, told, when it cannot be read.
bool read_input(const std::string &path, const std::string &name, std::string &text)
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
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        say_error("", "cannot read " + name);
        return false;
    }
    return true;
}

// The commands of a script's lines, every line parsed; each bad line is told, and then
// there are none.
std::optional<std::vector<script_line>> parse_script(const std::string &name, std::string_view text)
{
    std::vector<script_line> lines;
    bool bad = false;
    size_t number = 0;
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        const std::string where = name + ":" + std::to_string(++number);
        auto words = split_line(line);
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
    if (bad)
        return std::nullopt;
    return lines;
}

// Runs the lines in order; the highest status of them. The first that fails stops the
// rest unless `keep_going`.
int run_lines(const std::string &name, const std::vector<script_line> &lines, bool keep_going,
              const session &s)
{
    int status = kExitOk;
    for (const script_line &l : lines) {
        const std::string where = name + ":" + std::to_string(l.number) + ": " + l.label;
        const int line_status = run_one(l.cmd, s, where);
        if (line_status == kExitOk)
            continue;
        status = std::max(status, line_status);
        if (!keep_going) {
            say_error(name, "stopped at line " + std::to_string(l.number) +
                                "; the lines after it were not run");
            break;
        }
    }
    return status;
}

// A script is read and parsed whole first: a usage error on any line stops it before
// anything is sent.
int run_script(const invocation &inv, const session &s)
{
    const std::string name = inv.script == "-" ? "<stdin>" : printable(inv.script);
    std::string text;
    if (!read_input(inv.script, name, text))
        return kExitUsage;
    const auto lines = parse_script(name, text);
    if (!lines) {
        say_error(name, "nothing was run");
        return kExitUsage;
    }
    return run_lines(name, *lines, inv.keep_going, s);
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
    const session s{user_name(), new_session_id(), inv.debug ? 1u : 0u, socket_of(inv)};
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
