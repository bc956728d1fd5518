#include "olkd_role_parse.h"

#include "olkd_role_words.h"

#include "cli_role_list_util.h"
#include "olk_defs.h"
#include "olkd.h"
#include "vsan_defs.h"

#include <algorithm>
#include <limits>

namespace olkd_role {

namespace {

// ---- help ---------------------------------------------------------------------------

struct help_entry {
    const char *object;
    const char *text;
};

constexpr const char kToolHelp[] =
    "usage: olkd-role [OPTIONS] COMMAND [ARGS...]\n"
    "       olkd-role [OPTIONS] -f FILE [--keep-going]\n"
    "\n"
    "Changes and shows the role configuration kept by the shell daemon.\n"
    "\n"
    "Commands:\n"
    "  role create|delete ROLE\n"
    "  description set ROLE TEXT...\n"
    "  description clear ROLE\n"
    "  rule add ROLE ID permit|deny ACCESS SCOPE [ENTITY]\n"
    "  rule remove ROLE ID\n"
    "  restriction on|off ROLE vsan|vlan|intf|vrf\n"
    "  vsans add|remove ROLE LIST\n"
    "  vlans add|remove ROLE LIST\n"
    "  interfaces set ROLE RANGES\n"
    "  interfaces clear ROLE\n"
    "  vrf set ROLE VRF\n"
    "  vrf clear ROLE\n"
    "  group create|delete GROUP\n"
    "  member add|remove GROUP COMPONENT\n"
    "  distribution on|off\n"
    "  commit\n"
    "  abort\n"
    "  show [--json] [--pending] [ROLE]\n"
    "  features list [MASK]\n"
    "  features check SCOPE ENTITY\n"
    "\n"
    "Options (before the command):\n"
    "  -f, --file FILE  run the commands of FILE, one per line ('-' reads standard input)\n"
    "  --keep-going     in a script, go on after a request that failed\n"
    "  --socket PATH    the daemon's socket (default: $OLKD_SOCKET, else /run/olkd/olkd.sock)\n"
    "  --debug          print role, rule, restriction and allowed-value records to\n"
    "                   standard error before they are sent\n"
    "  --version        print the version\n"
    "  -h, --help       this help; COMMAND --help explains one command\n"
    "\n"
    "Exit status: 0 success, 1 a request failed, 2 a usage error (nothing was sent).\n";

constexpr help_entry kHelp[] = {
    {"role",
     "usage: olkd-role role create ROLE\n"
     "       olkd-role role delete ROLE\n"
     "\n"
     "Creates a role, or deletes it with all its rules. ROLE has 1 to 32 characters.\n"
     "Predefined roles cannot be created, deleted or changed.\n"},
    {"description",
     "usage: olkd-role description set ROLE TEXT...\n"
     "       olkd-role description clear ROLE\n"
     "\n"
     "Sets or clears the description of a role. The words of TEXT are joined by one\n"
     "blank; quote them to keep other spacing. At most 127 characters.\n"},
    {"rule",
     "usage: olkd-role rule add ROLE ID permit|deny ACCESS SCOPE [ENTITY]\n"
     "       olkd-role rule remove ROLE ID\n"
     "\n"
     "Adds a rule to a role (a rule of the same ID is replaced), or removes the rule ID.\n"
     "  ID      the rule's number, a positive whole number\n"
     "  ACCESS  read, read-write, command or command-group\n"
     "  SCOPE   feature, component, component-group, command, show, config, clear,\n"
     "          debug, exec or all\n"
     "  ENTITY  what the scope selects, 1 to 192 characters, needed unless SCOPE is\n"
     "          all; for a command-group rule a feature of the scope (see\n"
     "          'features list') or \"*\"\n"},
    {"restriction",
     "usage: olkd-role restriction on ROLE vsan|vlan|intf|vrf\n"
     "       olkd-role restriction off ROLE vsan|vlan|intf|vrf\n"
     "\n"
     "Turns a role's restriction of VSANs, VLANs, interfaces or VRFs on or off. While\n"
     "it is on, the role's users may use only the allowed values.\n"},
    {"vsans",
     "usage: olkd-role vsans add ROLE LIST\n"
     "       olkd-role vsans remove ROLE LIST\n"
     "\n"
     "Adds VSANs to those a role allows, or removes them. LIST holds identifiers from\n"
     "1 to 4094 and ranges, separated by commas: 1-10,20.\n"},
    {"vlans",
     "usage: olkd-role vlans add ROLE LIST\n"
     "       olkd-role vlans remove ROLE LIST\n"
     "\n"
     "Adds VLANs to those a role allows, or removes them. LIST holds identifiers from\n"
     "1 to 4094 and ranges, separated by commas: 1-10,20.\n"},
    {"interfaces",
     "usage: olkd-role interfaces set ROLE RANGES\n"
     "       olkd-role interfaces clear ROLE\n"
     "\n"
     "Sets the interfaces a role allows, replacing the list it had, or clears it.\n"
     "RANGES holds interface indices and ranges of them, separated by commas, at most\n"
     "64: 1-8,16.\n"},
    {"vrf",
     "usage: olkd-role vrf set ROLE VRF\n"
     "       olkd-role vrf clear ROLE\n"
     "\n"
     "Sets the VRF a role allows (1 to 32 characters), or clears it.\n"},
    {"group",
     "usage: olkd-role group create GROUP\n"
     "       olkd-role group delete GROUP\n"
     "\n"
     "Creates a component group, or deletes it with its members. GROUP has 1 to 31\n"
     "characters. Rules name a group with the scope component-group.\n"},
    {"member",
     "usage: olkd-role member add GROUP COMPONENT\n"
     "       olkd-role member remove GROUP COMPONENT\n"
     "\n"
     "Adds a component to a component group, or removes it. COMPONENT has 1 to 31\n"
     "characters.\n"},
    {"distribution",
     "usage: olkd-role distribution on\n"
     "       olkd-role distribution off\n"
     "\n"
     "Turns fabric distribution of the role configuration on or off. While it is on,\n"
     "changes are kept pending until 'commit' applies them or 'abort' drops them.\n"},
    {"commit",
     "usage: olkd-role commit\n"
     "\n"
     "Applies the pending change of fabric distribution.\n"},
    {"abort",
     "usage: olkd-role abort\n"
     "\n"
     "Drops the pending change of fabric distribution.\n"},
    {"show",
     "usage: olkd-role show [--json] [--pending] [ROLE]\n"
     "\n"
     "Shows the whole role configuration (roles, component groups, fabric\n"
     "distribution), or one role, as the daemon keeps it.\n"
     "  --json     one JSON object instead of text\n"
     "  --pending  the pending configuration of distribution (the running one when\n"
     "             nothing is pending)\n"},
    {"features",
     "usage: olkd-role features list [MASK]\n"
     "       olkd-role features check SCOPE ENTITY\n"
     "\n"
     "Lists the features the daemon knows, with their command types, or checks that\n"
     "ENTITY names a feature of SCOPE (as a command-group rule needs); 'check' exits\n"
     "with 1 when it does not. MASK (decimal or 0x hexadecimal) is sent unchanged;\n"
     "0 asks for every feature.\n"},
};

const help_entry *find_help(std::string_view object)
{
    for (const help_entry &h : kHelp) {
        if (object == h.object)
            return &h;
    }
    return nullptr;
}

// A word of the user's in a message, in quotes.
std::string quoted(std::string_view word) { return "'" + printable(word) + "'"; }

// ---- numbers --------------------------------------------------------------------------

// A decimal number without sign, at most `max`.
std::optional<uint32> decimal(std::string_view text, uint32 max)
{
    const auto value = number_of<uint32>(text);
    return value && *value <= max ? value : std::nullopt;
}

// A mask, decimal or hexadecimal after "0x".
std::optional<uint32> mask_number(std::string_view text)
{
    if (text.starts_with("0x") || text.starts_with("0X"))
        return number_of<uint32>(text.substr(2), 16);
    return number_of<uint32>(text);
}

// ---- commands ---------------------------------------------------------------------------

// Reads the words of one command in order; the first problem found is kept.
class reader {
  public:
    reader(const std::vector<std::string> &words, std::string topic)
        : words_(words), topic_(std::move(topic))
    {
    }

    bool failed() const { return !error_.empty(); }
    usage_error error() const { return {error_, topic_}; }
    size_t left() const { return pos_ < words_.size() ? words_.size() - pos_ : 0; }

    void fail(std::string message)
    {
        if (error_.empty())
            error_ = std::move(message);
    }

    // The next word, which must be there: `what` names it in the message.
    std::string next(std::string_view what)
    {
        if (failed())
            return {};
        if (pos_ >= words_.size()) {
            fail(topic_ + ": " + std::string(what) + " missing");
            return {};
        }
        return words_[pos_++];
    }

    // A name of 1 to `max` characters.
    std::string name(std::string_view what, size_t max)
    {
        std::string word = next(what);
        if (!failed())
            check_text(word, what, 1, max);
        return word;
    }

    void check_text(const std::string &text, std::string_view what, size_t min, size_t max)
    {
        if (text.size() < min)
            fail(topic_ + ": the " + std::string(what) + " is empty");
        else if (text.size() > max)
            fail(topic_ + ": the " + std::string(what) + " has " + std::to_string(text.size()) +
                 " characters, more than " + std::to_string(max));
    }

    // One of the words of `table`.
    uint32 choice(std::span<const word_value> table, std::string_view what)
    {
        const std::string word = next(what);
        if (failed())
            return 0;
        const auto value = value_of(table, word);
        if (!value)
            fail(topic_ + ": unknown " + std::string(what) + " " + quoted(word) + " (expected " +
                 word_choices(table) + ")");
        return value.value_or(0);
    }

    // A list of identifiers or indices and ranges of them (parse_ranges).
    std::vector<id_range> ranges(std::string_view what, uint32 min, uint32 max)
    {
        const std::string list = next(std::string(what) + " list");
        if (failed())
            return {};
        auto parsed = parse_ranges(list, min, max, what);
        if (auto *e = std::get_if<usage_error>(&parsed)) {
            fail(topic_ + ": " + e->message);
            return {};
        }
        return std::get<std::vector<id_range>>(std::move(parsed));
    }

    // The rest of the words joined by one blank (possibly none).
    std::string rest()
    {
        std::string out;
        for (const size_t first = pos_; pos_ < words_.size(); ++pos_) {
            if (pos_ > first)
                out += ' ';
            out += words_[pos_];
        }
        return out;
    }

    void end()
    {
        if (!failed() && pos_ < words_.size())
            fail(topic_ + ": unexpected " + quoted(words_[pos_]));
    }

  private:
    const std::vector<std::string> &words_;
    std::string topic_;
    size_t pos_ = 0;
    std::string error_;
};

constexpr word_value kCreateDelete[] = {{"create", 1}, {"delete", 0}};
constexpr word_value kAddRemove[] = {{"add", 1}, {"remove", 0}};
constexpr word_value kSetClear[] = {{"set", 1}, {"clear", 0}};
constexpr word_value kOnOff[] = {{"on", 1}, {"off", 0}};
constexpr word_value kListCheck[] = {{"list", 1}, {"check", 0}};

// The verb of a command whose object has two, picking one of two actions.
action pick(reader &r, std::span<const word_value> verbs, action first, action second)
{
    return r.choice(verbs, "verb") == 1 ? first : second;
}

void parse_role(reader &r, command &c)
{
    c.act = pick(r, kCreateDelete, action::role_create, action::role_delete);
    c.name = r.name("role name", OLKD_ROLE_NAME_MAX_LEN);
}

void parse_description(reader &r, command &c)
{
    c.act = pick(r, kSetClear, action::descr_set, action::descr_clear);
    c.name = r.name("role name", OLKD_ROLE_NAME_MAX_LEN);
    if (c.act == action::descr_set && !r.failed()) {
        c.text = r.rest();
        r.check_text(c.text, "description", 0, OLKD_ROLE_DESCR_MAX_LEN);
    }
}

void parse_rule(reader &r, command &c)
{
    c.act = pick(r, kAddRemove, action::rule_add, action::rule_remove);
    c.name = r.name("role name", OLKD_ROLE_NAME_MAX_LEN);
    const std::string id = r.next("rule id");
    if (!r.failed()) {
        const auto value = decimal(id, static_cast<uint32>(std::numeric_limits<int32>::max()));
        if (!value || *value == 0)
            r.fail("rule: the rule id " + quoted(id) + " is not a positive whole number");
        c.rule_id = static_cast<int32>(value.value_or(0));
    }
    if (c.act == action::rule_remove)
        return;
    c.perm = r.choice(kPermissions, "permission");
    c.access_type = r.choice(kAccessTypes, "access type");
    c.access_scope = r.choice(kAccessScopes, "scope");
    // Only a rule of every scope needs no entity.
    if (c.access_scope == RULE_ACCESS_SCOPE_ALL && r.left() == 0)
        return;
    c.text = r.next("entity");
    if (!r.failed())
        r.check_text(c.text, "entity", 1, ROLE_RULE_ACCESS_ENTITY_MAX_LEN);
}

void parse_restriction(reader &r, command &c)
{
    c.act = pick(r, kOnOff, action::restriction_on, action::restriction_off);
    c.name = r.name("role name", OLKD_ROLE_NAME_MAX_LEN);
    c.restriction = r.choice(kRestrictionKinds, "restriction kind");
}

void parse_ids(reader &r, command &c, action add, action remove, std::string_view what)
{
    c.act = pick(r, kAddRemove, add, remove);
    c.name = r.name("role name", OLKD_ROLE_NAME_MAX_LEN);
    c.ranges = r.ranges(what, 1, VSAN_MAX_ID);
}

void parse_interfaces(reader &r, command &c)
{
    c.act = pick(r, kSetClear, action::intf_set, action::intf_clear);
    c.name = r.name("role name", OLKD_ROLE_NAME_MAX_LEN);
    if (c.act == action::intf_clear)
        return;
    c.ranges = r.ranges("interface index", 0, std::numeric_limits<uint32>::max());
    if (c.ranges.size() > OLK_INTF_RANGE_MAX)
        r.fail("interfaces: " + std::to_string(c.ranges.size()) + " ranges, more than " +
               std::to_string(OLK_INTF_RANGE_MAX));
}

void parse_vrf(reader &r, command &c)
{
    c.act = pick(r, kSetClear, action::vrf_set, action::vrf_clear);
    c.name = r.name("role name", OLKD_ROLE_NAME_MAX_LEN);
    if (c.act == action::vrf_set)
        c.text = r.name("VRF name", OLKD_VRF_NAME_MAX_LEN);
}

void parse_group(reader &r, command &c)
{
    c.act = pick(r, kCreateDelete, action::group_create, action::group_delete);
    c.name = r.name("group name", OLKD_COMP_NAME_MAX_LEN);
}

void parse_member(reader &r, command &c)
{
    c.act = pick(r, kAddRemove, action::member_add, action::member_remove);
    c.name = r.name("group name", OLKD_COMP_NAME_MAX_LEN);
    c.text = r.name("component name", OLKD_COMP_NAME_MAX_LEN);
}

void parse_distribution(reader &r, command &c)
{
    c.act = pick(r, kOnOff, action::distribution_on, action::distribution_off);
}

void parse_show(reader &r, command &c, const std::vector<std::string> &options)
{
    c.act = action::show;
    for (const std::string &o : options) {
        if (o == "--json")
            c.json = true;
        else if (o == "--pending")
            c.pending = true;
        else
            r.fail("show: unknown option " + quoted(o));
    }
    if (r.left() > 0)
        c.name = r.name("role name", OLKD_ROLE_NAME_MAX_LEN);
}

void parse_features(reader &r, command &c)
{
    c.act = pick(r, kListCheck, action::features_list, action::features_check);
    if (c.act == action::features_list) {
        if (r.left() == 0)
            return;
        const std::string mask = r.next("mask");
        const auto value = mask_number(mask);
        if (!value)
            r.fail("features: the mask " + quoted(mask) + " is not a 32-bit number");
        c.mask = value.value_or(0);
        return;
    }
    c.access_scope = r.choice(kAccessScopes, "scope");
    c.text = r.next("entity");
    if (!r.failed())
        r.check_text(c.text, "entity", 0, ROLE_RULE_ACCESS_ENTITY_MAX_LEN);
}

struct object_parser {
    const char *object;
    void (*parse)(reader &, command &);
};

constexpr object_parser kObjects[] = {
    {"role", parse_role},
    {"description", parse_description},
    {"rule", parse_rule},
    {"restriction", parse_restriction},
    {"vsans",
     [](reader &r, command &c) { parse_ids(r, c, action::vsans_add, action::vsans_remove, "VSAN"); }},
    {"vlans",
     [](reader &r, command &c) { parse_ids(r, c, action::vlans_add, action::vlans_remove, "VLAN"); }},
    {"interfaces", parse_interfaces},
    {"vrf", parse_vrf},
    {"group", parse_group},
    {"member", parse_member},
    {"distribution", parse_distribution},
    {"commit", [](reader &, command &c) { c.act = action::commit; }},
    {"abort", [](reader &, command &c) { c.act = action::abort; }},
    {"features", parse_features},
};

// Options of a command are "--NAME" and "-h"; any other word starting with '-' is a
// value ("-5 degrees" in a description).
bool is_command_option(const std::string &word)
{
    return (word.size() > 2 && word.compare(0, 2, "--") == 0) || word == "-h";
}

// Before the command every word starting with '-' is a global option.
bool is_global_option(const std::string &word) { return word.size() > 1 && word[0] == '-'; }

} // namespace

std::variant<std::vector<id_range>, usage_error> parse_ranges(std::string_view text, uint32 min,
                                                              uint32 max, std::string_view what)
{
    const std::string name(what);
    std::vector<id_range> out;
    if (text.empty())
        return usage_error{"the list is empty", {}};
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string_view item =
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                : comma - start);
        const size_t dash = item.find('-');
        const std::string_view lo_text = item.substr(0, dash);
        const std::string_view hi_text =
            dash == std::string_view::npos ? item : item.substr(dash + 1);
        const auto lo = number_of<uint32>(lo_text);
        const auto hi = number_of<uint32>(hi_text);
        if (!lo || !hi)
            return usage_error{quoted(item) +
                                   " is not a number or a range LO-HI (like 1-10,20)",
                               {}};
        for (const uint32 v : {*lo, *hi}) {
            if (v < min || v > max)
                return usage_error{name + " " + std::to_string(v) + " is out of range (" +
                                       std::to_string(min) + " to " + std::to_string(max) + ")",
                                   {}};
        }
        if (*lo > *hi)
            return usage_error{"the range " + printable(item) +
                                   " is out of order (write the lower bound first)",
                               {}};
        out.push_back({*lo, *hi});
        if (comma == std::string_view::npos)
            return out;
        start = comma + 1;
    }
}

parse_result parse_command(const std::vector<std::string> &all)
{
    // Options are the words before "--" that start with '-'; the rest are positional.
    std::vector<std::string> words;
    std::vector<std::string> options;
    bool literal = false;
    for (const std::string &w : all) {
        if (!literal && w == "--")
            literal = true;
        else if (!literal && is_command_option(w))
            options.push_back(w);
        else
            words.push_back(w);
    }
    const std::string object = words.empty() ? std::string() : words.front();
    if (std::any_of(options.begin(), options.end(),
                    [](const std::string &o) { return o == "--help" || o == "-h"; })) {
        if (!object.empty() && !find_help(object))
            return usage_error{"unknown command " + quoted(object), {}};
        command c;
        c.topic = object;
        return c;
    }
    if (words.empty())
        return usage_error{"no command given", {}};
    if (object == "help") {
        command c;
        c.topic = words.size() > 1 ? words[1] : std::string();
        if (words.size() > 2 || (!c.topic.empty() && !find_help(c.topic)))
            return usage_error{"help: no command " + quoted(c.topic), {}};
        return c;
    }

    const std::vector<std::string> args(words.begin() + 1, words.end());
    reader r(args, object);
    command c;
    if (object == "show") {
        parse_show(r, c, options);
    } else {
        const auto *found = std::find_if(std::begin(kObjects), std::end(kObjects),
                                         [&](const object_parser &p) { return object == p.object; });
        if (found == std::end(kObjects))
            return usage_error{"unknown command " + quoted(object) + " (see olkd-role --help)", {}};
        if (!options.empty())
            return usage_error{object + ": unknown option " + quoted(options.front()), object};
        found->parse(r, c);
    }
    r.end();
    if (r.failed())
        return r.error();
    return c;
}

invocation_result parse_invocation(const std::vector<std::string> &args)
{
    invocation inv;
    size_t i = 0;
    // The value of an option: "--opt=VALUE" or the next argument.
    auto value = [&](const std::string &arg, std::string_view opt,
                     std::string &out) -> std::optional<usage_error> {
        if (arg.size() > opt.size() && arg[opt.size()] == '=') {
            out = arg.substr(opt.size() + 1);
        } else if (i + 1 < args.size()) {
            out = args[++i];
        } else {
            return usage_error{std::string(opt) + " needs a value", {}};
        }
        if (out.empty())
            return usage_error{std::string(opt) + " needs a value", {}};
        return std::nullopt;
    };
    auto is = [](const std::string &arg, std::string_view opt) {
        return arg == opt || (arg.size() > opt.size() && arg.compare(0, opt.size(), opt) == 0 &&
                              arg[opt.size()] == '=');
    };
    for (; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (!is_global_option(arg))
            break;
        if (arg == "--") {
            ++i;
            break;
        }
        std::optional<usage_error> e;
        if (arg == "-h" || arg == "--help") {
            inv.help = true;
        } else if (arg == "--version") {
            inv.version = true;
        } else if (arg == "--debug") {
            inv.debug = true;
        } else if (arg == "--keep-going") {
            inv.keep_going = true;
        } else if (is(arg, "--socket")) {
            inv.has_socket = true;
            e = value(arg, "--socket", inv.socket);
        } else if (arg == "-f" || is(arg, "--file")) {
            inv.has_script = true;
            e = value(arg, arg == "-f" ? "-f" : "--file", inv.script);
        } else {
            // A command option given first ("--json show") belongs after the command.
            return usage_error{"unknown option " + quoted(arg) + " (see olkd-role --help)", {}};
        }
        if (e)
            return *e;
    }
    inv.words.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    if (inv.help || inv.version)
        return inv;
    if (inv.has_script && !inv.words.empty())
        return usage_error{"a script (-f) and a command cannot be given together", {}};
    if (inv.keep_going && !inv.has_script)
        return usage_error{"--keep-going applies to a script (-f FILE) only", {}};
    if (!inv.has_script && inv.words.empty())
        return usage_error{"no command given (see olkd-role --help)", {}};
    return inv;
}

std::variant<std::vector<std::string>, usage_error> split_line(std::string_view line)
{
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\0')
            return usage_error{"the line holds a zero byte", {}};
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (in_word)
                words.push_back(std::move(word));
            word.clear();
            in_word = false;
        } else if (c == '#' && !in_word) {
            break;
        } else if (c == '\'' || c == '"') {
            const size_t close = [&] {
                for (size_t j = i + 1; j < line.size(); ++j) {
                    if (line[j] == c)
                        return j;
                    if (c == '"' && line[j] == '\\' && j + 1 < line.size())
                        ++j;
                }
                return std::string_view::npos;
            }();
            if (close == std::string_view::npos)
                return usage_error{std::string("unterminated ") + c + " quote", {}};
            for (size_t j = i + 1; j < close; ++j) {
                if (line[j] == '\0')
                    return usage_error{"the line holds a zero byte", {}};
                if (c == '"' && line[j] == '\\' && (line[j + 1] == '"' || line[j + 1] == '\\'))
                    ++j;
                word += line[j];
            }
            in_word = true;
            i = close;
        } else if (c == '\\') {
            if (i + 1 >= line.size())
                return usage_error{"a backslash ends the line", {}};
            if (line[i + 1] == '\0')
                return usage_error{"the line holds a zero byte", {}};
            word += line[++i];
            in_word = true;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word)
        words.push_back(std::move(word));
    return words;
}

std::string help_text(std::string_view topic)
{
    if (topic.empty())
        return kToolHelp;
    const help_entry *h = find_help(topic);
    return h != nullptr ? h->text : std::string();
}

} // namespace olkd_role
