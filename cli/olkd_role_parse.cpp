#include "olkd_role_parse.h"

#include "olkd_role_words.h"

#include "cli_role_list_util.h"
#include "olk_defs.h"
#include "olkd.h"
#include "olkd_role_util.h"
#include "olkd_sim_status.h"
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
    "  rule add ROLE ID permit|deny ACCESS SCOPE ENTITY\n"
    "  rule add ROLE ID permit|deny ACCESS all\n"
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
    "  features list [TYPE...|MASK]\n"
    "  features check SCOPE ENTITY\n"
    "\n"
    "A command takes exactly the words shown; write '--' before a word that starts\n"
    "with '-'. ROLE has 1 to 32 characters: an ASCII letter first, then ASCII letters,\n"
    "digits, '-', '_' or '.'. Predefined roles cannot be created, deleted or changed.\n"
    "\n"
    "Options (before the command):\n"
    "  -f, --file FILE  run the commands of FILE, one per line ('-' reads standard input)\n"
    "  --keep-going     in a script, go on after a request that failed\n"
    "  --socket PATH    the daemon's socket (default: $OLKD_SOCKET, else /run/olkd/olkd.sock)\n"
    "  --debug          print role, rule, restriction and allowed-value records to\n"
    "                   standard error before they are sent, and the transport's own\n"
    "                   report of a failure\n"
    "  --version        print the version\n"
    "  -h, --help       this help; COMMAND --help explains one command\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  the daemon or the library refused a request\n"
    "  2  a usage error: nothing was sent\n"
    "  3  the daemon could not be reached, or did not answer: a change may or may not\n"
    "     have been made ('olkd-role show' tells)\n"
    "A script exits with the highest status of its commands.\n";

constexpr help_entry kHelp[] = {
    {"role",
     "usage: olkd-role role create ROLE\n"
     "       olkd-role role delete ROLE\n"
     "\n"
     "Creates a role, or deletes it with all its rules. ROLE has 1 to 32 characters:\n"
     "an ASCII letter first, then ASCII letters, digits, '-', '_' or '.'; 'delete'\n"
     "(and 'show') also take an existing role whose name breaks these rules.\n"
     "Predefined roles cannot be created, deleted or changed.\n"},
    {"description",
     "usage: olkd-role description set ROLE TEXT...\n"
     "       olkd-role description clear ROLE\n"
     "\n"
     "Sets or clears the description of a role. The words of TEXT are joined by one\n"
     "blank; quote them to keep other spacing. 1 to 127 characters.\n"},
    {"rule",
     "usage: olkd-role rule add ROLE ID permit|deny ACCESS SCOPE ENTITY\n"
     "       olkd-role rule add ROLE ID permit|deny ACCESS all\n"
     "       olkd-role rule remove ROLE ID\n"
     "\n"
     "Adds a rule to a role, or removes the rule ID. A rule added with an ID that the\n"
     "role has already replaces the rule it had, and says so: \"rule ID of ROLE\n"
     "replaced\".\n"
     "  ID      the rule's number, 1 to 256\n"
     "  ACCESS  read, read-write, command or command-group\n"
     "  SCOPE   feature, component, component-group, command, show, config, clear,\n"
     "          debug or exec, with an ENTITY; or all, without one\n"
     "  ENTITY  what the scope selects, 1 to 192 characters; for a command-group rule\n"
     "          a feature of the scope ('olkd-role features list' shows each as\n"
     "          SCOPE FEATURE) or \"*\"\n"},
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
     "RANGES holds interface indices from 1 to 4294967295 and ranges of them,\n"
     "separated by commas: 1-8,16. It has at most 64 items, each index or range\n"
     "counting as one.\n"},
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
     "usage: olkd-role features list [TYPE...|MASK]\n"
     "       olkd-role features check SCOPE ENTITY\n"
     "\n"
     "'list' shows the features the daemon knows, one a line as a command-group rule\n"
     "takes them: SCOPE FEATURE, for 'rule add ROLE ID permit command-group SCOPE\n"
     "FEATURE'; a feature of scope feature has its command type after it, (read) or\n"
     "(read-write). Each TYPE (clear, config, debug, show, exec, read, read-write or\n"
     "command) asks for the features of that command type; none asks for all. For\n"
     "scripts, MASK (decimal or 0x hexadecimal) is sent as the request's mask: bit\n"
     "1 << N asks for command type N (1 clear, 2 config, 3 debug, 4 show, 5 exec,\n"
     "6 read, 7 read-write, 8 command), 0 for all.\n"
     "'check' tells whether ENTITY names a feature of SCOPE, as a command-group rule\n"
     "needs; it exits with 1 when it does not.\n"},
};

const help_entry *find_help(std::string_view object)
{
    for (const help_entry &h : kHelp) {
        if (object == h.object)
            return &h;
    }
    return nullptr;
}

// The usage lines of `object` and `verb` in its help ("olkd-role rule add ROLE ..."),
// joined by ", or "; every usage line of the object when `verb` is empty.
std::string usage_of(std::string_view object, std::string_view verb)
{
    const help_entry *h = find_help(object);
    if (h == nullptr)
        return {};
    const std::string start = "olkd-role " + std::string(object) + (verb.empty() ? "" : " ");
    const std::string_view text = h->text;
    std::string out;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty())
            break; // the usage lines end at the first empty line
        line.remove_prefix(std::min(line.find("olkd-role"), line.size()));
        if (line.starts_with(start) && line.substr(start.size()).starts_with(verb))
            out += (out.empty() ? "" : ", or ") + std::string(line);
    }
    return out;
}

constexpr const char kRoleNameRules[] =
    "a role name has 1 to 32 characters: an ASCII letter first, then ASCII letters, "
    "digits, '-', '_' or '.'";

// ---- numbers --------------------------------------------------------------------------

// A decimal number without sign, at most `max`.
std::optional<uint32> decimal(std::string_view text, uint32 max)
{
    const auto value = number_of<uint32>(text);
    return value && *value <= max ? value : std::nullopt;
}

bool all_digits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A mask, decimal or hexadecimal after "0x".
std::optional<uint32> mask_number(std::string_view text)
{
    if (text.starts_with("0x") || text.starts_with("0X"))
        return number_of<uint32>(text.substr(2), 16);
    return number_of<uint32>(text);
}

// The mask bits of the command types of the words table: bit 1 << type.
uint32 command_type_bits()
{
    uint32 bits = 0;
    for (const word_value &w : kCommandTypes)
        bits |= 1u << w.value;
    return bits;
}

std::string hex_of(uint32 value)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string digits;
    do {
        digits.insert(digits.begin(), kHex[value & 0xFu]);
        value >>= 4;
    } while (value != 0);
    return "0x" + digits;
}

// ---- commands ---------------------------------------------------------------------------

// What a command does with the role it names: the checks its name must pass.
enum class role_use {
    read,   // show: any name of 1 to 32 characters
    remove, // role delete: not a predefined role; an existing role of any name goes
    change, // create or change: the name rules of the role utility library, and not
            // a predefined role
};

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

    // `what` is missing: the message names it and the usage of the command.
    void missing(std::string_view what)
    {
        fail(topic_ + ": " + std::string(what) + " missing (usage: " + usage_of(topic_, verb_) +
             ")");
    }

    // The next word, which must be there: `what` names it in the message.
    std::string next(std::string_view what)
    {
        if (failed())
            return {};
        if (pos_ >= words_.size()) {
            missing(what);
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

    // A role name, checked for what the command does with the role.
    std::string role(role_use use)
    {
        std::string word = name("role name", OLKD_ROLE_NAME_MAX_LEN);
        if (failed() || use == role_use::read)
            return word;
        // The library reads the name up to its first zero byte: one inside is no name.
        const bool whole = word.find('\0') == std::string::npos;
        if (use == role_use::change &&
            (!whole || olkd_perm_group_role_name_verify2(0, word.c_str(),
                                                         OLKD_ROLE_VERIFY_SYNTAX) < 0))
            fail(topic_ + ": the role name " + quoted(word) + " is not valid: " +
                 kRoleNameRules);
        else if (whole && role_is_static_role(word.c_str()) != 0)
            fail(topic_ + ": the role " + quoted(word) + " is predefined and cannot be changed");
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
        if (!failed() && left() == 0)
            fail(topic_ + ": " + std::string(what) + " missing (expected " +
                 word_choices(table) + ")");
        const std::string word = next(what);
        if (failed())
            return 0;
        const auto value = value_of(table, word);
        if (!value)
            fail(topic_ + ": unknown " + std::string(what) + " " + quoted(word) + " (expected " +
                 word_choices(table) + ")");
        return value.value_or(0);
    }

    // The verb of a command whose object has two, picking one of two actions; the
    // usage in messages is then the verb's.
    action verb(std::span<const word_value> verbs, action first, action second)
    {
        const bool is_first = choice(verbs, "verb") == 1;
        if (!failed())
            verb_ = words_[pos_ - 1];
        return is_first ? first : second;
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

    // The rest of the words joined by one blank.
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

    // No word may be left; `why` says why one is too many, else the usage does.
    void end(std::string_view why = {})
    {
        if (failed() || pos_ >= words_.size())
            return;
        fail(topic_ + ": unexpected " + quoted(words_[pos_]) + " (" +
             (why.empty() ? "usage: " + usage_of(topic_, verb_) : std::string(why)) + ")");
    }

  private:
    const std::vector<std::string> &words_;
    std::string topic_;
    std::string verb_;
    size_t pos_ = 0;
    std::string error_;
};

constexpr word_value kCreateDelete[] = {{"create", 1}, {"delete", 0}};
constexpr word_value kAddRemove[] = {{"add", 1}, {"remove", 0}};
constexpr word_value kSetClear[] = {{"set", 1}, {"clear", 0}};
constexpr word_value kOnOff[] = {{"on", 1}, {"off", 0}};
constexpr word_value kListCheck[] = {{"list", 1}, {"check", 0}};

void parse_role(reader &r, command &c)
{
    c.act = r.verb(kCreateDelete, action::role_create, action::role_delete);
    c.name = r.role(c.act == action::role_create ? role_use::change : role_use::remove);
}

void parse_description(reader &r, command &c)
{
    c.act = r.verb(kSetClear, action::descr_set, action::descr_clear);
    c.name = r.role(role_use::change);
    if (c.act != action::descr_set || r.failed())
        return;
    if (r.left() == 0)
        return r.missing("description");
    c.text = r.rest();
    if (c.text.empty())
        r.fail("description: the description is empty (to remove it: olkd-role description "
               "clear " +
               printable(c.name) + ")");
    r.check_text(c.text, "description", 1, OLKD_ROLE_DESCR_MAX_LEN);
}

void parse_rule(reader &r, command &c)
{
    c.act = r.verb(kAddRemove, action::rule_add, action::rule_remove);
    c.name = r.role(role_use::change);
    const std::string id = r.next("rule id");
    if (!r.failed()) {
        const auto value = decimal(id, OLKD_SIM_RULE_ID_MAX);
        if (!value || *value < kRuleIdMin)
            r.fail("rule: the rule id " + quoted(id) + " is not a whole number from " +
                   std::to_string(kRuleIdMin) + " to " + std::to_string(OLKD_SIM_RULE_ID_MAX));
        c.rule_id = static_cast<int32>(value.value_or(0));
    }
    if (c.act == action::rule_remove)
        return;
    c.perm = r.choice(kPermissions, "permission");
    c.access_type = r.choice(kAccessTypes, "access type");
    c.access_scope = r.choice(kAccessScopes, "scope");
    // A rule of every scope has no entity.
    if (c.access_scope == RULE_ACCESS_SCOPE_ALL)
        return r.end("a rule of scope all takes no entity");
    c.text = r.next("entity");
    if (!r.failed())
        r.check_text(c.text, "entity", 1, ROLE_RULE_ACCESS_ENTITY_MAX_LEN);
}

void parse_restriction(reader &r, command &c)
{
    c.act = r.verb(kOnOff, action::restriction_on, action::restriction_off);
    c.name = r.role(role_use::change);
    c.restriction = r.choice(kRestrictionKinds, "restriction kind");
}

void parse_ids(reader &r, command &c, action add, action remove, std::string_view what)
{
    c.act = r.verb(kAddRemove, add, remove);
    c.name = r.role(role_use::change);
    c.ranges = r.ranges(what, 1, VSAN_MAX_ID);
}

void parse_interfaces(reader &r, command &c)
{
    c.act = r.verb(kSetClear, action::intf_set, action::intf_clear);
    c.name = r.role(role_use::change);
    if (c.act == action::intf_clear)
        return;
    c.ranges = r.ranges("interface index", kIntfIndexMin, kIntfIndexMax);
    if (c.ranges.size() > OLK_INTF_RANGE_MAX)
        r.fail("interfaces: " + std::to_string(c.ranges.size()) +
               " indices and ranges, more than " + std::to_string(OLK_INTF_RANGE_MAX) +
               " (each index or range counts as one)");
}

void parse_vrf(reader &r, command &c)
{
    c.act = r.verb(kSetClear, action::vrf_set, action::vrf_clear);
    c.name = r.role(role_use::change);
    if (c.act == action::vrf_set)
        c.text = r.name("VRF name", OLKD_VRF_NAME_MAX_LEN);
}

void parse_group(reader &r, command &c)
{
    c.act = r.verb(kCreateDelete, action::group_create, action::group_delete);
    c.name = r.name("group name", OLKD_COMP_NAME_MAX_LEN);
}

void parse_member(reader &r, command &c)
{
    c.act = r.verb(kAddRemove, action::member_add, action::member_remove);
    c.name = r.name("group name", OLKD_COMP_NAME_MAX_LEN);
    c.text = r.name("component name", OLKD_COMP_NAME_MAX_LEN);
}

void parse_distribution(reader &r, command &c)
{
    c.act = r.verb(kOnOff, action::distribution_on, action::distribution_off);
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
            r.fail("show: unknown option " + quoted(o) + " (expected --json or --pending)");
    }
    if (r.left() > 0)
        c.name = r.role(role_use::read);
}

// The command types of `features list`: words, or masks as numbers.
void parse_feature_types(reader &r, command &c)
{
    const uint32 known = command_type_bits();
    while (r.left() > 0 && !r.failed()) {
        const std::string word = r.next("command type");
        if (const auto type = value_of(kCommandTypes, word)) {
            c.mask |= 1u << *type;
            continue;
        }
        const auto mask = mask_number(word);
        if (!mask && !all_digits(word) && !word.starts_with("0x") && !word.starts_with("0X"))
            r.fail("features: unknown command type " + quoted(word) + " (expected " +
                   word_choices(kCommandTypes) + ", or a mask)");
        else if (!mask)
            r.fail("features: the mask " + quoted(word) + " is not a 32-bit number");
        else if ((*mask & ~known) != 0)
            r.fail("features: the mask " + quoted(word) +
                   " has bits that ask for no command type (bit 1 << N asks for command "
                   "type N, 1 to 8: a mask is even and at most " +
                   hex_of(known) + "); or name the types: " + word_choices(kCommandTypes));
        else
            c.mask |= *mask;
    }
}

void parse_features(reader &r, command &c)
{
    c.act = r.verb(kListCheck, action::features_list, action::features_check);
    if (c.act == action::features_list)
        return parse_feature_types(r, c);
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

// An option of a command is a word that starts with "--" and more, or with '-' and a
// letter ("-h", "-j"); any other word starting with '-' is a value ("-5 degrees" in a
// description).
bool is_command_option(const std::string &word)
{
    if (word.size() < 2 || word[0] != '-')
        return false;
    const char second = word[1];
    return (second == '-' && word.size() > 2) || (second >= 'a' && second <= 'z') ||
           (second >= 'A' && second <= 'Z');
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
        const auto out_of_range = [&](std::string_view value) {
            return usage_error{name + " " + std::string(value) + " is out of range (" +
                                   std::to_string(min) + " to " + std::to_string(max) + ")",
                               {}};
        };
        // Digits that make no 32-bit number are a number out of range all the same.
        for (const std::string_view t : {lo_text, hi_text}) {
            if (all_digits(t) && !number_of<uint32>(t))
                return out_of_range(t);
        }
        if (!lo || !hi)
            return usage_error{quoted(item) +
                                   " is not a number or a range LO-HI (like 1-10,20)",
                               {}};
        for (const uint32 v : {*lo, *hi}) {
            if (v < min || v > max)
                return out_of_range(std::to_string(v));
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
        if (!options.empty())
            return usage_error{"help: unknown option " + quoted(options.front()), {}};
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
            return usage_error{object + ": unknown option " + quoted(options.front()) + " (" +
                                   object +
                                   " takes none; write '--' before a word that starts with '-')",
                               object};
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
