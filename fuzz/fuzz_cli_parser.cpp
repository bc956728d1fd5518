// olkd-role's command language fed arbitrary text: every input is read twice, as a
// script (lines split into words, each line a command) and as a command line (the
// arguments separated by zero bytes). Whatever the words, the parser must give a
// command or a usage error, never crash or hang, and:
//  - a usage error says something, and the help it points to exists;
//  - a command keeps every value within the limits of the request it becomes, and
//    names no predefined role in a change, nor a role it creates or changes whose
//    name fails the role utility library's name verification;
//  - a word written back as the command language reads it (quote_word, used by
//    `show`) reads back as the same word, unless it holds control bytes;
//  - a change written in the script form (show --script, diff) reads back as the same
//    command, control bytes in its values too (escaped in $'...').
#include "olkd_role_config.h"
#include "olkd_role_manual.h"
#include "olkd_role_options.h"
#include "olkd_role_parse.h"
#include "olkd_role_script.h"

#include "cli_role_list_util.h"
#include "olk_defs.h"
#include "olkd.h"
#include "olkd_role_util.h"
#include "olkd_sim_status.h"
#include "vsan_defs.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace olkd_role;

namespace {

[[noreturn]] void fault(const char *what, std::string_view detail)
{
    std::fprintf(stderr, "fuzz_cli_parser: %s: %.*s\n", what, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

void check(bool ok, const char *what, std::string_view detail)
{
    if (!ok)
        fault(what, detail);
}

void check_error(const usage_error &e)
{
    check(!e.message.empty(), "a usage error without a message", e.topic);
    check(e.topic.empty() || !help_text(e.topic).empty(), "a usage error names no help",
          e.topic);
}

bool within(const std::string &text, size_t min, size_t max)
{
    return text.size() >= min && text.size() <= max;
}

bool ranges_within(const std::vector<id_range> &ranges, uint32 min, uint32 max)
{
    for (const id_range &r : ranges) {
        if (r.lo < min || r.lo > r.hi || r.hi > max)
            return false;
    }
    return !ranges.empty();
}

// The scopes are numbered 1 to 5 and 11 to 15.
bool known_scope(uint32 scope)
{
    return (scope >= RULE_ACCESS_SCOPE_FEATURE && scope <= RULE_ACCESS_SCOPE_ALL) ||
           (scope >= RULE_ACCESS_SCOPE_SHOW && scope <= RULE_ACCESS_SCOPE_EXEC);
}

// A role that a command changes: not predefined; one it creates or changes (any
// change but a deletion) also well formed.
bool changeable(const std::string &role, bool deleted = false)
{
    if (!within(role, 1, OLKD_ROLE_NAME_MAX_LEN) || role_is_static_role(role.c_str()) != 0)
        return false;
    return deleted ||
           olkd_perm_group_role_name_verify2(0, role.c_str(), OLKD_ROLE_VERIFY_SYNTAX) >= 0;
}

bool group_name(const std::string &name)
{
    return within(name, 1, OLKD_COMP_NAME_MAX_LEN);
}

bool rule_id(int32 id)
{
    return id > 0 && id <= OLKD_SIM_RULE_ID_MAX;
}

// Whether a command keeps within the limits of the request it becomes: one check per
// kind of command.
bool within_limits(const help_cmd &c)
{
    return !help_text(c.topic).empty();
}
bool within_limits(const role_cmd &c)
{
    return changeable(c.role, !c.create);
}
bool within_limits(const description_cmd &c)
{
    return changeable(c.role) &&
           (c.set ? within(c.text, 1, OLKD_ROLE_DESCR_MAX_LEN) : c.text.empty());
}
bool within_limits(const rule_add_cmd &c)
{
    return changeable(c.role) && rule_id(c.id) &&
           (c.perm == RULE_PERMISSION_PERMIT || c.perm == RULE_PERMISSION_DENY) &&
           c.access_type >= RULE_ACCESS_TYPE_READ &&
           c.access_type <= RULE_ACCESS_TYPE_COMMAND_GROUP && known_scope(c.access_scope) &&
           (c.access_scope == RULE_ACCESS_SCOPE_ALL
                ? c.entity.empty()
                : within(c.entity, 1, ROLE_RULE_ACCESS_ENTITY_MAX_LEN));
}
bool within_limits(const rule_remove_cmd &c)
{
    return changeable(c.role) && rule_id(c.id);
}
bool within_limits(const restriction_cmd &c)
{
    return changeable(c.role);
}
bool within_limits(const allowed_ids_cmd &c)
{
    return changeable(c.role) && ranges_within(c.ids, 1, VSAN_MAX_ID);
}
bool within_limits(const interfaces_cmd &c)
{
    return changeable(c.role) &&
           (c.set ? ranges_within(c.ranges, 1, UINT32_MAX) && c.ranges.size() <= OLK_INTF_RANGE_MAX
                  : c.ranges.empty());
}
bool within_limits(const vrf_cmd &c)
{
    return changeable(c.role) && (c.set ? within(c.vrf, 1, OLKD_VRF_NAME_MAX_LEN) : c.vrf.empty());
}
bool within_limits(const group_cmd &c)
{
    return group_name(c.group);
}
bool within_limits(const member_cmd &c)
{
    return group_name(c.group) && group_name(c.component);
}
bool within_limits(const distribution_cmd &)
{
    return true;
}
bool within_limits(const distribution_status_cmd &)
{
    return true;
}
bool within_limits(const commit_cmd &)
{
    return true;
}
bool within_limits(const abort_cmd &)
{
    return true;
}
bool within_limits(const show_cmd &c)
{
    return c.role.empty() || within(c.role, 1, OLKD_ROLE_NAME_MAX_LEN);
}
bool within_limits(const features_check_cmd &c)
{
    return known_scope(c.scope) && c.entity.size() <= ROLE_RULE_ACCESS_ENTITY_MAX_LEN;
}
bool within_limits(const features_list_cmd &c)
{
    return (c.mask & ~0x1FEu) == 0; // bit 1 << N of command types 1 to 8
}

bool within_limits(const roles_cmd &)
{
    return true;
}
bool within_limits(const fabric_cmd &)
{
    return true;
}
bool within_limits(const groups_cmd &)
{
    return true;
}
bool file_name(const std::string &file)
{
    return within(file, 1, 4096);
}
bool within_limits(const apply_cmd &c)
{
    return file_name(c.file);
}
bool within_limits(const diff_cmd &c)
{
    return c.file.empty() ? !c.prune : file_name(c.file);
}
bool within_limits(const decode_cmd &c)
{
    return file_name(c.file);
}

// A change written in the script form (show --script, diff) reads back as itself; the
// commands that no configuration holds have no script form (an empty line).
void check_script_form(const command &c)
{
    std::vector<std::string> problems;
    const std::string line = script_line_of(c, problems);
    if (!problems.empty() || line.empty())
        return;
    const auto words = split_line(line);
    const auto *w = std::get_if<std::vector<std::string>>(&words);
    check(w != nullptr, "a script line written does not split", line);
    const parse_result back = parse_command(*w);
    check(std::holds_alternative<command>(back) && std::get<command>(back) == c,
          "a script line written reads back as another command", line);
}

void check_command(const command &c)
{
    const bool ok = std::visit([](const auto &a) { return within_limits(a); }, c);
    check(ok, "a command outside the limits of its request", "");
    check_script_form(c);
}

void parse_words(const std::vector<std::string> &words)
{
    const parse_result r = parse_command(words);
    if (const auto *e = std::get_if<usage_error>(&r))
        check_error(*e);
    else
        check_command(std::get<command>(r));
}

bool has_control_byte(std::string_view word)
{
    for (const char ch : word) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

void check_round_trip(const std::string &word)
{
    if (has_control_byte(word))
        return;
    const std::string written = quote_word(word);
    const auto back = split_line(written);
    const auto *words = std::get_if<std::vector<std::string>>(&back);
    check(words != nullptr && words->size() == 1 && words->front() == word,
          "a word written back reads differently", written);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);

    // A script: one command per line, as olkd-role -f reads it.
    for (size_t start = 0; start <= input.size();) {
        size_t end = input.find('\n', start);
        if (end == std::string_view::npos)
            end = input.size();
        const auto words = split_line(input.substr(start, end - start));
        if (const auto *e = std::get_if<usage_error>(&words)) {
            check_error(*e);
        } else {
            const auto &w = std::get<std::vector<std::string>>(words);
            for (const std::string &word : w)
                check_round_trip(word);
            if (!w.empty())
                parse_words(w);
        }
        start = end + 1;
    }

    // A command line: the arguments after the program name.
    std::vector<std::string> args;
    for (size_t start = 0; start < input.size();) {
        size_t end = input.find('\0', start);
        if (end == std::string_view::npos)
            end = input.size();
        args.emplace_back(input.substr(start, end - start));
        start = end + 1;
    }
    const invocation_result inv = parse_invocation(args);
    if (const auto *e = std::get_if<usage_error>(&inv)) {
        check_error(*e);
    } else {
        const invocation &i = std::get<invocation>(inv);
        check(!i.has_socket || !i.socket.empty(), "a socket option without a path", "");
        check(!i.has_script || !i.script.empty(), "a script option without a file", "");
        if (!i.help && !i.version && !i.has_script)
            parse_words(i.words);
    }
    return 0;
}
