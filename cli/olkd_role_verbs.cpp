// The verb table of olkd-role: one row a command object, with its usage lines, its
// help, the options it takes and its parser. Everything said about a command is said
// here once; the tool's help, each command's help and usage and the completion are
// made from these rows.
#include "olkd_role_parse.h"
#include "olkd_role_reader.hpp"

#include "cli_role_list_util.h"
#include "olk_defs.h"
#include "olkd.h"
#include "olkd_cmi_intf.h"
#include "olkd_sim_status.h"
#include "vsan_defs.h"

namespace olkd_role
{

namespace
{

// In these tables the word that makes, adds or turns on has the value 1 and its opposite 0,
// because the parsers store the result of r.verb in a flag or branch on it. Swapping the two
// numbers would reverse the command without a compile error.
constexpr word_value kCreateDelete[] = {{"create", 1}, {"delete", 0}};
constexpr word_value kAddRemove[] = {{"add", 1}, {"remove", 0}};
constexpr word_value kSetClear[] = {{"set", 1}, {"clear", 0}};
// Both words come from olkd_proto::on_off, so the command line accepts the same spelling that
// function gives.
constexpr word_value kOnOff[] = {{olkd_proto::on_off(true), 1}, {olkd_proto::on_off(false), 0}};
// Here the 1 selects a parser: parse_features hands "list" to parse_feature_types and reads
// "check" itself.
constexpr word_value kListCheck[] = {{"list", 1}, {"check", 0}};

// The verb must be read before the role, because it decides which rule the role name is held to: a
// role to be created is read for change, while a role to be deleted is read for removal, which per
// the help also accepts an existing name that breaks the naming rules.
command parse_role(reader &r)
{
    role_cmd c;
    c.create = r.verb(kCreateDelete);
    c.role = r.role(c.create ? role_use::change : role_use::remove);
    return c;
}

command parse_description(reader &r)
{
    description_cmd c;
    c.set = r.verb(kSetClear);
    c.role = r.role(role_use::change);
    if (!c.set || r.failed())
        return c;
    if (r.left() == 0) {
        r.missing("description");
        return c;
    }
    c.text = r.rest();
    if (c.text.empty())
        r.fail("description: the description is empty (to remove it: olkd-role description "
               "clear " +
               printable(c.role) + ")");
    r.check_text(c.text, "description", 1, OLKD_ROLE_DESCR_MAX_LEN);
    r.check_value(c.text, "description");
    return c;
}

// The rule id of `rule add` and `rule remove`.
int32 rule_id(reader &r)
{
    const std::string id = r.next("rule id");
    if (r.failed())
        return 0;
    // decimal() is given the upper limit alone, so the lower one is tested here: "0" can be read
    // as a number and is then refused by the second test.
    const auto value = decimal(id, OLKD_SIM_RULE_ID_MAX);
    if (!value || *value < kRuleIdMin)
        r.fail("rule: the rule id " + quoted(id) + " is not a whole number from " +
               std::to_string(kRuleIdMin) + " to " + std::to_string(OLKD_SIM_RULE_ID_MAX));
    // r.fail does not leave the function, so value may be empty here; value_or(0) avoids reading
    // an empty optional and gives the caller a harmless number beside the recorded failure.
    return static_cast<int32>(value.value_or(0));
}

command parse_rule(reader &r)
{
    if (!r.verb(kAddRemove)) {
        rule_remove_cmd c;
        c.role = r.role(role_use::change);
        c.id = rule_id(r);
        return c;
    }
    rule_add_cmd c;
    c.role = r.role(role_use::change);
    c.id = rule_id(r);
    c.perm = r.choice(kPermissions, "permission");
    c.access_type = r.choice(kAccessTypes, "access type");
    c.access_scope = r.choice(kAccessScopes, "scope");
    // A rule of every scope has no entity.
    if (c.access_scope == RULE_ACCESS_SCOPE_ALL) {
        r.end("a rule of scope all takes no entity");
        return c;
    }
    c.entity = r.next("entity");
    if (!r.failed())
        r.check_text(c.entity, "entity", 1, ROLE_RULE_ACCESS_ENTITY_MAX_LEN);
    r.check_value(c.entity, "entity");
    return c;
}

// The table behind kRestrictionKinds maps each word straight to a restriction operation code, so
// c.operation needs no further translation.
command parse_restriction(reader &r)
{
    restriction_cmd c;
    c.on = r.verb(kOnOff);
    c.role = r.role(role_use::change);
    c.operation = r.choice(kRestrictionKinds, "restriction kind");
    return c;
}

// VSAN and VLAN lists differ here in two things: attr_type, which records the kind in the command,
// and the noun in what, which is passed on to the reader of the list.
command parse_ids(reader &r, int attr_type, std::string_view what)
{
    allowed_ids_cmd c;
    c.attr_type = attr_type;
    c.add = r.verb(kAddRemove);
    c.role = r.role(role_use::change);
    // VSAN_MAX_ID bounds VLAN identifiers too; the help gives 1 to 4094 for both, so changing this
    // limit changes both commands.
    c.ids = r.ranges(what, 1, VSAN_MAX_ID);
    return c;
}

// The wrappers exist because a row of kVerbs holds a parser that takes the reader alone; they
// supply the two extra arguments of parse_ids.
command parse_vsans(reader &r)
{
    return parse_ids(r, OLKD_CMI_ATTR_TYPE_VSAN, "VSAN");
}
command parse_vlans(reader &r)
{
    return parse_ids(r, OLKD_CMI_ATTR_TYPE_VLAN, "VLAN");
}

// "set" carries the complete new list, since the daemon's old one is replaced, and "clear" carries
// none.
command parse_interfaces(reader &r)
{
    interfaces_cmd c;
    c.set = r.verb(kSetClear);
    c.role = r.role(role_use::change);
    if (!c.set)
        return c;
    c.ranges = r.ranges("interface index", kIntfIndexMin, kIntfIndexMax);
    // The limit is on items, not on the interfaces they cover: "1-8,16" counts as two although it
    // covers nine indices. The VSAN and VLAN lists have no such limit here.
    if (c.ranges.size() > OLK_INTF_RANGE_MAX)
        r.fail("interfaces: " + std::to_string(c.ranges.size()) +
               " indices and ranges, more than " + std::to_string(OLK_INTF_RANGE_MAX) +
               " (each index or range counts as one)");
    return c;
}

command parse_vrf(reader &r)
{
    vrf_cmd c;
    c.set = r.verb(kSetClear);
    c.role = r.role(role_use::change);
    if (c.set)
        c.vrf = r.name("VRF name", OLKD_VRF_NAME_MAX_LEN);
    r.check_value(c.vrf, "VRF name");
    return c;
}

command parse_group(reader &r)
{
    group_cmd c;
    c.create = r.verb(kCreateDelete);
    c.group = r.name("group name", OLKD_COMP_NAME_MAX_LEN);
    if (c.create)
        r.check_value(c.group, "group name");
    return c;
}

command parse_member(reader &r)
{
    member_cmd c;
    c.add = r.verb(kAddRemove);
    c.group = r.name("group name", OLKD_COMP_NAME_MAX_LEN);
    c.component = r.name("component name", OLKD_COMP_NAME_MAX_LEN);
    if (c.add)
        r.check_value(c.component, "component name");
    return c;
}

constexpr uint32 kStatus = 2;
constexpr word_value kDistributionVerbs[] = {
    {olkd_proto::on_off(true), 1}, {olkd_proto::on_off(false), 0}, {"status", kStatus}};

command parse_distribution(reader &r)
{
    const bool json = r.option("--json");
    const uint32 v = r.left() == 0 ? kStatus : r.choice(kDistributionVerbs, "verb");
    if (v == kStatus)
        return distribution_status_cmd{json};
    if (json)
        r.fail("distribution: --json goes with status");
    return distribution_cmd{v == 1};
}
command parse_commit(reader &)
{
    return commit_cmd{};
}
command parse_abort(reader &r)
{
    return abort_cmd{r.option("--force")};
}

// ROLE is optional and read only when a word is left; without it the command stands for the whole
// configuration.
command parse_show(reader &r)
{
    show_cmd c;
    c.json = r.option("--json");
    c.pending = r.option("--pending");
    c.script = r.option("--script");
    // Both options choose the output form, so they exclude each other. --pending chooses which
    // configuration is read and goes with either.
    if (c.json && c.script)
        r.fail("show: --json and --script cannot be given together");
    if (r.left() > 0)
        c.role = r.role(role_use::read);
    return c;
}

command parse_fabric(reader &r)
{
    return fabric_cmd{r.option("--json")};
}

template <typename Names> command parse_names(reader &r)
{
    return Names{r.option("--pending"), r.option("--json")};
}

// A file to read, "-" for standard input.
std::string file(reader &r)
{
    // The name is only read here, not opened: "-" passes through as an ordinary name and gets its
    // meaning where the command is run. The limit on its length is 4096.
    return r.name("file name", 4096);
}

command parse_apply(reader &r)
{
    apply_cmd c;
    c.prune = r.option("--prune");
    c.force = r.option("--force");
    if (c.force && !c.prune)
        r.fail("apply: --force goes with --prune");
    c.file = file(r);
    return c;
}

command parse_diff(reader &r)
{
    diff_cmd c;
    c.prune = r.option("--prune");
    if (r.option("--color=always"))
        c.color = color_use::always;
    if (r.option("--color=never"))
        c.color = color_use::never;
    c.json = r.option("--json");
    if (c.json && c.color != color_use::automatic)
        r.fail("diff: --json is never in colour");
    if (r.left() > 0)
        c.file = file(r);
    else if (c.prune)
        r.fail("diff: --prune goes with a FILE (the pending change is shown whole)");
    return c;
}

command parse_decode(reader &r)
{
    return decode_cmd{file(r)};
}

// The command types of `features list`: words, or masks as numbers.
command parse_feature_types(reader &r)
{
    // The masks of the words are joined with OR, so their order and repetition do not matter.
    // Without words the mask keeps its initial value, which the help describes as a request for
    // the features of every type.
    features_list_cmd c;
    const uint32 known = command_type_bits();
    while (r.left() > 0 && !r.failed()) {
        const std::string word = r.next("command type");
        // Names are tried before numbers. With show as type 4 and exec as type 5, "show exec" sets
        // 0x10 and 0x20, which makes 0x30.
        if (const auto type = value_of(kCommandTypes, word)) {
            c.mask |= 1u << *type;
            continue;
        }
        // The failures are split by what the word looks like: "shw" is an unknown type, while
        // "4294967296" or "0xZZ" was meant as a number and is reported as no 32-bit mask. A
        // readable mask must still stay within the known bits: 3 is refused because bit 0 stands
        // for no type. A mask of 0 passes and adds nothing to the types named beside it.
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
    return c;
}

command parse_features(reader &r)
{
    if (r.verb(kListCheck)) {
        command c = parse_feature_types(r);
        std::get<features_list_cmd>(c).json = r.option("--json");
        return c;
    }
    if (r.option("--json"))
        r.fail("features: --json goes with list");
    features_check_cmd c;
    c.scope = r.choice(kAccessScopes, "scope");
    c.entity = r.next("entity");
    if (!r.failed())
        r.check_text(c.entity, "entity", 0, ROLE_RULE_ACCESS_ENTITY_MAX_LEN);
    return c;
}

constexpr const char *kShowOptions[] = {"--json", "--pending", "--script"};
constexpr const char *kNamesOptions[] = {"--pending", "--json"};
constexpr const char *kJsonOption[] = {"--json"};
constexpr const char *kApplyOptions[] = {"--prune", "--force"};
constexpr const char *kDiffOptions[] = {"--prune", "--json", "--color=auto", "--color=always",
                                        "--color=never"};
constexpr const char *kForceOption[] = {"--force"};

constexpr verb kVerbs[] = {
    {"role",
     "create ROLE\ndelete ROLE",
     "Creates a role, or deletes it with all its rules. ROLE has 1 to 32 characters:\n"
     "an ASCII letter first, then ASCII letters, digits, '-', '_' or '.'; 'delete'\n"
     "(and 'show') also take an existing role whose name breaks these rules.\n"
     "Predefined roles cannot be created, deleted or changed.\n",
     {},
     parse_role},
    {"description",
     "set ROLE TEXT...\nclear ROLE",
     "Sets or clears the description of a role. The words of TEXT are joined by one\n"
     "blank; quote them to keep other spacing. 1 to 127 characters.\n",
     {},
     parse_description},
    {"rule",
     "add ROLE ID permit|deny ACCESS SCOPE ENTITY\nadd ROLE ID permit|deny ACCESS all\n"
     "remove ROLE ID",
     "Adds a rule to a role, or removes the rule ID. A rule added with an ID that the\n"
     "role has already replaces the rule it had, and says so: \"rule ID of ROLE\n"
     "replaced\". A script reads a role's rules once, at its first such line, and\n"
     "then follows its own changes: another client's change of the role at the same\n"
     "time can make what it says stale.\n"
     "  ID      the rule's number, 1 to 256\n"
     "  ACCESS  read, read-write, command or command-group\n"
     "  SCOPE   feature, component, component-group, command, show, config, clear,\n"
     "          debug or exec, with an ENTITY; or all, without one\n"
     "  ENTITY  what the scope selects, 1 to 192 characters; for a command-group rule\n"
     "          a feature of the scope ('olkd-role features list' shows each as\n"
     "          SCOPE FEATURE) or \"*\"\n",
     {},
     parse_rule},
    {"restriction",
     "on ROLE vsan|vlan|intf|vrf\noff ROLE vsan|vlan|intf|vrf",
     "Turns a role's restriction of VSANs, VLANs, interfaces or VRFs on or off. While\n"
     "it is on, the role's users may use only the allowed values.\n",
     {},
     parse_restriction},
    {"vsans",
     "add ROLE LIST\nremove ROLE LIST",
     "Adds VSANs to those a role allows, or removes them. LIST holds identifiers from\n"
     "1 to 4094 and ranges, separated by commas: 1-10,20.\n",
     {},
     parse_vsans},
    {"vlans",
     "add ROLE LIST\nremove ROLE LIST",
     "Adds VLANs to those a role allows, or removes them. LIST holds identifiers from\n"
     "1 to 4094 and ranges, separated by commas: 1-10,20.\n",
     {},
     parse_vlans},
    {"interfaces",
     "set ROLE RANGES\nclear ROLE",
     "Sets the interfaces a role allows, replacing the list it had, or clears it.\n"
     "RANGES holds interface indices from 1 to 4294967295 and ranges of them,\n"
     "separated by commas: 1-8,16. It has at most 64 items, each index or range\n"
     "counting as one.\n"
     "'show' prints a list's two other words after it, \"(size 64, mask 0)\":\n"
     "the size word is the number of ranges the list has room for, which 'set'\n"
     "sends as 64, and the mask word is sent as 0; the daemon keeps both as they\n"
     "come, so a list another program set may show others. 'show --script' cannot\n"
     "write such a list, which 'set' would send otherwise.\n",
     {},
     parse_interfaces},
    {"vrf",
     "set ROLE VRF\nclear ROLE",
     "Sets the VRF a role allows (1 to 32 characters), or clears it.\n",
     {},
     parse_vrf},
    {"group",
     "create GROUP\ndelete GROUP",
     "Creates a component group, or deletes it with its members. GROUP has 1 to 31\n"
     "characters. Rules name a group with the scope component-group.\n",
     {},
     parse_group},
    {"member",
     "add GROUP COMPONENT\nremove GROUP COMPONENT",
     "Adds a component to a component group, or removes it. COMPONENT has 1 to 31\n"
     "characters.\n",
     {},
     parse_member},
    {"distribution",
     "on\noff\n[status] [--json]",
     "Turns fabric distribution of the role configuration on or off. While it is on,\n"
     "changes are kept pending until 'commit' applies them or 'abort' drops them.\n"
     "Alone or with 'status', shows the setting and whether a change is pending;\n"
     "--json as {\"distribution\": BOOL, \"pending\": BOOL}.\n",
     kJsonOption,
     parse_distribution},
    {"commit", "", "Applies the pending change of fabric distribution.\n", {}, parse_commit},
    {"abort", "[--force]",
     "Drops the pending change of fabric distribution. It belongs to the session that\n"
     "made its first change; another session is refused while it is pending.\n"
     "  --force  drop it whichever session holds it: for root or the holder's uid\n",
     kForceOption, parse_abort},
    {"show", "[--json|--script] [--pending] [ROLE]",
     "Shows the whole role configuration (roles, component groups, fabric\n"
     "distribution), or one role, as the daemon keeps it. A configuration too large\n"
     "for one answer of the daemon is read entry by entry.\n"
     "  --json     one JSON object instead of text\n"
     "  --script   the olkd-role script that makes it on a daemon that holds only\n"
     "             its predefined roles, for 'olkd-role apply' or 'olkd-role -f'\n"
     "  --pending  the pending configuration of distribution (the running one when\n"
     "             nothing is pending)\n",
     kShowOptions, parse_show},
    {"features",
     "list [--json] [TYPE...|MASK]\ncheck SCOPE ENTITY",
     "'list' shows the features the daemon knows, one a line as a command-group rule\n"
     "takes them: SCOPE FEATURE, for 'rule add ROLE ID permit command-group SCOPE\n"
     "FEATURE'; a feature of scope feature has its command type after it, (read) or\n"
     "(read-write). Each TYPE (clear, config, debug, show, exec, read, read-write or\n"
     "command) asks for the features of that command type; none asks for all. For\n"
     "scripts, MASK (decimal or 0x hexadecimal) is sent as the request's mask: bit\n"
     "1 << N asks for command type N (1 clear, 2 config, 3 debug, 4 show, 5 exec,\n"
     "6 read, 7 read-write, 8 command), 0 for all.\n"
     "--json lists them as {\"features\": [{\"scope\": ..., \"feature\": ...,\n"
     "\"command_type\": ...}]}.\n"
     "'check' tells whether ENTITY names a feature of SCOPE, as a command-group rule\n"
     "needs; it exits with 1 when it does not.\n",
     kJsonOption,
     parse_features},
    {"fabric", "[--json]",
     "Shows the fabric of switches the daemon is one of (olkd-sim --fabric), as etcd\n"
     "holds it: the distribution setting, the revision of the last commit, who holds\n"
     "the lock, and each switch with the revision it has applied and how many\n"
     "revisions that is behind the last commit (0: it has it).\n"
     "  --json  one JSON object instead of text\n",
     kJsonOption, parse_fabric},
    {"roles", "[--pending] [--json]",
     "Lists the names of the roles, predefined ones included, one a line; with\n"
     "--pending, those of the pending configuration; with --json, as\n"
     "{\"roles\": [NAME...]}. One short answer of the daemon, whatever the size of\n"
     "the configuration.\n",
     kNamesOptions, parse_names<roles_cmd>},
    {"groups", "[--pending] [--json]",
     "Lists the names of the component groups, one a line; with --pending, those\n"
     "of the pending configuration; with --json, as {\"component_groups\": [NAME...]}.\n",
     kNamesOptions, parse_names<groups_cmd>},
    {"apply", "[--prune [--force]] FILE",
     "Makes the roles and component groups that FILE creates what FILE says they\n"
     "are, sending only the changes that make them so: nothing for what already\n"
     "is, so a second apply sends nothing. FILE is a script as 'show --script'\n"
     "writes it ('-' reads standard input): role create, description, rule,\n"
     "restriction, vsans, vlans, interfaces and vrf lines for roles, group create\n"
     "and member lines for groups, and distribution on|off; each role and group is\n"
     "created in it before its other lines. Roles and groups that FILE does not\n"
     "create are left as they are; --prune deletes them (never a predefined role),\n"
     "and refuses a FILE that creates no role and no group unless --force is given.\n"
     "Every change is checked first, as --check checks a script: when one would\n"
     "fail, its line is named and nothing is sent. Each entry made is told on a line:\n"
     "'role netops created', 'role ops configured', 'group lab deleted'; with -v,\n"
     "'role auditor unchanged' too. The changes go where changes go, to the pending\n"
     "configuration while distribution is on; with --atomic they are one pending\n"
     "change.\n",
     kApplyOptions, parse_apply},
    {"diff", "[--prune] [--json|--color=auto|always|never] [FILE]",
     "Prints, sending nothing, the changes that 'olkd-role apply FILE' would send,\n"
     "as the lines of the configuration they take away (-) and add (+), under\n"
     "one @@ line for each role or group; a change apply would refuse ends with\n"
     "\"# refused: WHY\". Without FILE, the pending change of distribution against\n"
     "the running configuration. In colour on a terminal unless $NO_COLOR is set\n"
     "(--color=auto), or --color=always or never. --json: {\"from\": ..., \"to\": ...,\n"
     "\"changes\": [{\"entry\": ..., \"removed\": [LINE...], \"added\": [LINE...],\n"
     "\"refused\": WHY or \"\"}]}.\n"
     "Exit status: 0 no difference, 1 differences (in a script, not a failure),\n"
     "2 a usage error, 3 the daemon could not be reached, 4 it refused the read.\n",
     kDiffOptions, parse_diff},
    {"decode",
     "FILE",
     "Prints the fields of a request record captured from the transport, each at\n"
     "its offset, as --dry-run prints them; the size tells the record: 2376 bytes\n"
     "a permission-group record, 76 a component-group record, 4 a 32-bit value.\n"
     "'-' reads standard input; --hex adds a hex dump. 'olkd-role --capture DIR'\n"
     "writes each record a command builds to a file of DIR that it reads.\n",
     {},
     parse_decode},

};

} // namespace

// The span views a constant with static storage, so it stays valid for the whole run and callers
// need no copy.
std::span<const verb> verbs()
{
    return kVerbs;
}

// The whole word must match, so "role" and "roles" find different rows and an abbreviation finds
// none. The result points into kVerbs and must not be freed; null means that there is no such
// command object.
const verb *find_verb(std::string_view object)
{
    for (const verb &v : kVerbs) {
        if (object == v.object)
            return &v;
    }
    return nullptr;
}

} // namespace olkd_role
