// The command language of olkd-role: good and bad command lines, global options,
// script lines and identifier lists.
#include "olkd_role_complete.h"
#include "olkd_role_manual.h"
#include "olkd_role_options.h"
#include "olkd_role_parse.h"

#include <gtest/gtest.h>

#include <span>
#include <sstream>

using namespace olkd_role;

namespace {

// Splits at white space only and knows no quotes, so a run of blanks counts as one and an empty
// word can never result. Cases that need an empty word, a blank inside a word or a zero byte write
// their vector out instead.
std::vector<std::string> words_of(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    // The stream itself is the loop condition: a read that finds no further word ends the loop
    // before anything is pushed, so an empty line gives an empty vector.
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// The expected commands, field by field; values are the record enumerations' numbers
// (cli_role_list_util.h), attribute types (olkd_cmi_intf.h) and operation codes
// (olkd.h), written out.
constexpr int kVsan = 0x83, kVlan = 0x84;

// One accepted command line. The words are those after the program name and the global options,
// already split.
struct good_case {
    std::vector<std::string> words;
    // The comparison covers the kind of command as well as its fields, so role_cmd and group_cmd
    // with equal contents still differ. Fields left out of the braces keep their defaults and are
    // compared too.
    command expected;
};

// Builds a word of an exact length for tests at a limit. The default letter makes a valid role
// name, so that length alone decides whether it is taken. The parentheses matter: braces would ask
// for a list of characters instead of a count and a letter.
std::string name_of(size_t n, char c = 'r') { return std::string(n, c); }

// In rule_add_cmd the numbers are id, permission, access type and scope. Permit is 1 and deny 2;
// read, read-write, command and command-group are 1 to 4; the scopes feature, component,
// component-group, command and all are 1 to 5, and show, config, clear, debug and exec are 11 to
// 15. For example "256 deny read-write component zone" gives 256, 2, 2, 2, "zone". Scope all has
// an empty entity.
TEST(ParseCommand, GoodCommandLines)
{
    // Free text is the remaining words joined by one blank each: "", "after", "", "an empty word"
    // becomes " after  an empty word". Lists keep the order and the items as typed, neither sorted
    // nor merged, and a single number n is the range {n, n}. Type words are combined by OR into a
    // mask: show is 1 << 4 and config 1 << 2, together 0x14. A numeric mask may stand among them,
    // and a mask of 0 equals giving none. Help asked for anywhere in a line turns it into help_cmd
    // for that command.
    const good_case cases[] = {
        {words_of("role create netops"), role_cmd{true, "netops"}},
        {words_of("role delete netops"), role_cmd{false, "netops"}},
        {{"role", "create", name_of(32)}, role_cmd{true, name_of(32)}},
        {words_of("role create A"), role_cmd{true, "A"}},
        {words_of("role create net.ops_2-east"), role_cmd{true, "net.ops_2-east"}},
        // A role kept from before under a name that breaks the rules can go, and be read.
        {words_of("role delete 1234"), role_cmd{false, "1234"}},
        {{"role", "delete", "bad name"}, role_cmd{false, "bad name"}},
        {{"role", "delete", "--", "-dash"}, role_cmd{false, "-dash"}},
        {{"show", "bad name"}, show_cmd{"bad name", false, false}},
        {{"show", "auditor"}, show_cmd{"auditor", false, false}},
        {words_of("description set netops Network   operators"),
         description_cmd{true, "netops", "Network operators"}},
        {{"description", "set", "netops", "two  blanks kept"},
         description_cmd{true, "netops", "two  blanks kept"}},
        {{"description", "set", "netops", name_of(127, 'd')},
         description_cmd{true, "netops", name_of(127, 'd')}},
        {words_of("description set netops -5 degrees"),
         description_cmd{true, "netops", "-5 degrees"}},
        {words_of("description set netops -- --json"), description_cmd{true, "netops", "--json"}},
        {{"description", "set", "netops", "", "after", "", "an empty word"},
         description_cmd{true, "netops", " after  an empty word"}},
        {words_of("description clear netops"), description_cmd{false, "netops", ""}},
        {words_of("rule add netops 10 permit read feature interface"),
         rule_add_cmd{"netops", 10, 1, 1, 1, "interface"}},
        {words_of("rule add netops 256 deny read-write component zone"),
         rule_add_cmd{"netops", 256, 2, 2, 2, "zone"}},
        {words_of("rule add netops 1 permit command command -"),
         rule_add_cmd{"netops", 1, 1, 3, 4, "-"}},
        {words_of("rule add netops 3 permit command component-group storage"),
         rule_add_cmd{"netops", 3, 1, 3, 3, "storage"}},
        {words_of("rule add netops 4 deny command-group command *"),
         rule_add_cmd{"netops", 4, 2, 4, 4, "*"}},
        {words_of("rule add netops 5 permit read all"), rule_add_cmd{"netops", 5, 1, 1, 5, ""}},
        {words_of("rule add netops 11 permit command-group show x"),
         rule_add_cmd{"netops", 11, 1, 4, 11, "x"}},
        {words_of("rule add netops 12 permit command-group config x"),
         rule_add_cmd{"netops", 12, 1, 4, 12, "x"}},
        {words_of("rule add netops 13 permit command-group clear x"),
         rule_add_cmd{"netops", 13, 1, 4, 13, "x"}},
        {words_of("rule add netops 14 permit command-group debug x"),
         rule_add_cmd{"netops", 14, 1, 4, 14, "x"}},
        {words_of("rule add netops 15 permit command-group exec x"),
         rule_add_cmd{"netops", 15, 1, 4, 15, "x"}},
        {{"rule", "add", "netops", "6", "permit", "command", "command", name_of(192, 'e')},
         rule_add_cmd{"netops", 6, 1, 3, 4, name_of(192, 'e')}},
        {words_of("rule remove netops 10"), rule_remove_cmd{"netops", 10}},
        {words_of("rule remove netops 007"), rule_remove_cmd{"netops", 7}},
        {words_of("restriction on netops vsan"), restriction_cmd{true, "netops", 0x1083}},
        {words_of("restriction off netops vlan"), restriction_cmd{false, "netops", 0x1084}},
        {words_of("restriction on netops intf"), restriction_cmd{true, "netops", 0x1085}},
        {words_of("restriction off netops vrf"), restriction_cmd{false, "netops", 0x1086}},
        {words_of("vsans add netops 1-10,20"),
         allowed_ids_cmd{kVsan, true, "netops", {{1, 10}, {20, 20}}}},
        {words_of("vsans remove netops 4094"),
         allowed_ids_cmd{kVsan, false, "netops", {{4094, 4094}}}},
        {words_of("vlans add netops 1-4094"), allowed_ids_cmd{kVlan, true, "netops", {{1, 4094}}}},
        {words_of("vlans remove netops 5,3-3,1-2"),
         allowed_ids_cmd{kVlan, false, "netops", {{5, 5}, {3, 3}, {1, 2}}}},
        {words_of("interfaces set netops 1-8,16,4294967295"),
         interfaces_cmd{true, "netops", {{1, 8}, {16, 16}, {4294967295u, 4294967295u}}}},
        {words_of("interfaces set netops 1,4095,4096,65535,2147483648,1-2147483648"),
         interfaces_cmd{true,
                        "netops",
                        {{1, 1},
                         {4095, 4095},
                         {4096, 4096},
                         {65535, 65535},
                         {2147483648u, 2147483648u},
                         {1, 2147483648u}}}},
        {words_of("interfaces clear netops"), interfaces_cmd{false, "netops", {}}},
        {words_of("vrf set netops red"), vrf_cmd{true, "netops", "red"}},
        {{"vrf", "set", "netops", name_of(32, 'v')}, vrf_cmd{true, "netops", name_of(32, 'v')}},
        {words_of("vrf clear netops"), vrf_cmd{false, "netops", ""}},
        {words_of("group create storage"), group_cmd{true, "storage"}},
        {words_of("group delete storage"), group_cmd{false, "storage"}},
        {{"group", "create", name_of(31, 'g')}, group_cmd{true, name_of(31, 'g')}},
        {words_of("member add storage fcns"), member_cmd{true, "storage", "fcns"}},
        {words_of("member remove storage fcns"), member_cmd{false, "storage", "fcns"}},
        {words_of("distribution on"), distribution_cmd{true}},
        {words_of("distribution off"), distribution_cmd{false}},
        {words_of("commit"), commit_cmd{}},
        {words_of("abort"), abort_cmd{}},
        {words_of("show"), show_cmd{}},
        {words_of("show netops"), show_cmd{"netops", false, false}},
        {words_of("show --json"), show_cmd{"", true, false}},
        {words_of("show --pending --json netops"), show_cmd{"netops", true, true}},
        {words_of("show netops --json"), show_cmd{"netops", true, false}},
        {words_of("features list"), features_list_cmd{}},
        {words_of("features list 16"), features_list_cmd{16}},
        {words_of("features list 0"), features_list_cmd{}},
        {words_of("features list 0x1FE"), features_list_cmd{0x1FE}},
        // Command types by word: bit 1 << type (common_role_intf.h: clear 1 ... command 8).
        {words_of("features list show config"), features_list_cmd{0x14}},
        {words_of("features list clear debug exec read"), features_list_cmd{0x6A}},
        {words_of("features list read-write command"), features_list_cmd{0x180}},
        {words_of("features list show 16"), features_list_cmd{0x10}},
        {words_of("features check show interface"), features_check_cmd{11, "interface"}},
        {words_of("help"), help_cmd{}},
        {words_of("help rule"), help_cmd{"rule"}},
        {words_of("rule --help"), help_cmd{"rule"}},
        {words_of("rule add -h"), help_cmd{"rule"}},
        {words_of("show --help"), help_cmd{"show"}},
        {words_of("--help"), help_cmd{}},
    };
    // All cases share one loop, so a new accepted form needs only a row in the table.
    for (const good_case &t : cases) {
        // Adds the words of the current case to a failure message; without it a failure in the
        // loop would not tell which row it came from.
        SCOPED_TRACE(testing::PrintToString(t.words));
        const parse_result r = parse_command(t.words);
        // Fatal because the std::get below would throw on the other alternative. It leaves the
        // whole test, so rows after the first refused one are not run. The message is fetched only
        // when the assertion fails, which is when r does hold a usage_error.
        ASSERT_TRUE(std::holds_alternative<command>(r)) << std::get<usage_error>(r).message;
        EXPECT_EQ(std::get<command>(r), t.expected);
    }
}

// One refused command line, with the exact error that the parser must give for it.
struct bad_case {
    std::vector<std::string> words;
    // Compared whole, so any change of wording in the parser has to be made here as well.
    std::string message;
    // The command whose help belongs to the mistake. It is empty where no command was recognised
    // and for mistakes in the help command itself.
    std::string topic;
};

// Shared by the tables of refused lines. It returns void because ASSERT_TRUE needs that; the
// assertion leaves only this function, so the calling test goes on after it, though it is marked
// as failed. The span lets callers pass arrays of different lengths without giving a count.
void expect_refused(std::span<const bad_case> cases)
{
    for (const bad_case &t : cases) {
        SCOPED_TRACE(testing::PrintToString(t.words));
        const parse_result r = parse_command(t.words);
        // Guards the two std::get calls below, which would throw if the line had been accepted.
        ASSERT_TRUE(std::holds_alternative<usage_error>(r));
        EXPECT_EQ(std::get<usage_error>(r).message, t.message);
        EXPECT_EQ(std::get<usage_error>(r).topic, t.topic);
    }
}

// The usage lines that messages about a missing or an unexpected word end with.
const std::string kRoleCreate = "(usage: olkd-role role create ROLE)";
// Rule add has two forms, with an entity and with scope all, so a missing or surplus word is
// answered with both.
const std::string kRuleAdd = "(usage: olkd-role rule add ROLE ID permit|deny ACCESS SCOPE ENTITY, "
                             "or olkd-role rule add ROLE ID permit|deny ACCESS all)";
// The tail of the message for an invalid role name. It follows the name as typed, and it states
// the full rule whichever part of it was broken.
const std::string kNameRules = "a role name has 1 to 32 characters: an ASCII letter first, then "
                               "ASCII letters, digits, '-', '_' or '.'";
// Only the tail: each case writes the opening parenthesis and the command word in front, as in
// "(role takes none; ...)". The closing parenthesis is part of this text.
const std::string kNoOption = "takes none; write '--' before a word that starts with '-')";
// The command type words in the order the messages list them, used both for an unknown type and
// for a mask with wrong bits.
const std::string kTypes = "clear, config, debug, show, exec, read, read-write or command";

TEST(ParseCommand, BadCommandLinesAreRefusedWithAClearMessage)
{
    const bad_case cases[] = {
        {{}, "no command given", ""},
        {words_of("frobnicate"), "unknown command 'frobnicate' (see olkd-role --help)", ""},
        {words_of("frobnicate --help"), "unknown command 'frobnicate'", ""},
        {words_of("help frobnicate"), "help: no command 'frobnicate'", ""},
        {words_of("help --json"), "help: unknown option '--json'", ""},
        {words_of("role"), "role: verb missing (expected create or delete)", "role"},
        {words_of("role make netops"), "role: unknown verb 'make' (expected create or delete)",
         "role"},
        {words_of("role create"), "role: role name missing " + kRoleCreate, "role"},
        {words_of("role create a b"), "role: unexpected 'b' " + kRoleCreate, "role"},
        {{"role", "create", ""}, "role: the role name is empty", "role"},
        {{"role", "create", name_of(33)},
         "role: the role name has 33 characters, more than 32",
         "role"},
        {words_of("role create netops --force"),
         "role: unknown option '--force' (role " + kNoOption, "role"},
        {{"description", "set", "netops", name_of(128, 'd')},
         "description: the description has 128 characters, more than 127",
         "description"},
        {words_of("description clear netops extra"),
         "description: unexpected 'extra' (usage: olkd-role description clear ROLE)",
         "description"},
        {words_of("rule add netops 10"), "rule: permission missing (expected permit or deny)",
         "rule"},
        {words_of("rule add netops 10 allow read all"),
         "rule: unknown permission 'allow' (expected permit or deny)", "rule"},
        {words_of("rule add netops 10 permit write all"),
         "rule: unknown access type 'write' (expected read, read-write, command or "
         "command-group)",
         "rule"},
        {words_of("rule add netops 10 permit read everything"),
         "rule: unknown scope 'everything' (expected feature, component, component-group, "
         "command, show, config, clear, debug, exec or all)",
         "rule"},
        {{"rule", "add", "netops", "6", "permit", "command", "command", name_of(193, 'e')},
         "rule: the entity has 193 characters, more than 192",
         "rule"},
        {words_of("rule add netops 10 permit read feature a b"), "rule: unexpected 'b' " + kRuleAdd,
         "rule"},
        {words_of("rule add netops 10 permit read feature"), "rule: entity missing " + kRuleAdd,
         "rule"},
        {{"rule", "add", "netops", "10", "permit", "read", "feature", ""},
         "rule: the entity is empty",
         "rule"},
        {words_of("rule remove netops 10 permit"),
         "rule: unexpected 'permit' (usage: olkd-role rule remove ROLE ID)", "rule"},
        {words_of("restriction on netops vsans"),
         "restriction: unknown restriction kind 'vsans' (expected vsan, vlan, intf or vrf); "
         "did you mean 'vsan'?",
         "restriction"},
        {words_of("restriction set netops vsan"),
         "restriction: unknown verb 'set' (expected on or off)", "restriction"},
        {words_of("vsans set netops 1"), "vsans: unknown verb 'set' (expected add or remove)",
         "vsans"},
        {words_of("vsans add netops"),
         "vsans: VSAN list missing (usage: olkd-role vsans add ROLE LIST)", "vsans"},
        {words_of("vsans add netops 0"), "vsans: VSAN 0 is out of range (1 to 4094)", "vsans"},
        {words_of("vsans add netops 4095"), "vsans: VSAN 4095 is out of range (1 to 4094)",
         "vsans"},
        {words_of("vlans add netops 10-1"),
         "vlans: the range 10-1 is out of order (write the lower bound first)", "vlans"},
        {words_of("vlans add netops 1,,2"),
         "vlans: '' is not a number or a range LO-HI (like 1-10,20)", "vlans"},
        {words_of("vlans add netops 1-2-3"),
         "vlans: '1-2-3' is not a number or a range LO-HI (like 1-10,20)", "vlans"},
        {words_of("vlans add netops 99999999999"),
         "vlans: VLAN 99999999999 is out of range (1 to 4094)", "vlans"},
        {words_of("vlans add netops 1 2"),
         "vlans: unexpected '2' (usage: olkd-role vlans add ROLE LIST)", "vlans"},
        {words_of("interfaces set netops 8-1"),
         "interfaces: the range 8-1 is out of order (write the lower bound first)", "interfaces"},
        {words_of("interfaces clear netops 1-2"),
         "interfaces: unexpected '1-2' (usage: olkd-role interfaces clear ROLE)", "interfaces"},
        {{"vrf", "set", "netops", name_of(33, 'v')},
         "vrf: the VRF name has 33 characters, more than 32",
         "vrf"},
        {words_of("vrf set netops"), "vrf: VRF name missing (usage: olkd-role vrf set ROLE VRF)",
         "vrf"},
        {{"group", "create", name_of(32, 'g')},
         "group: the group name has 32 characters, more than 31",
         "group"},
        {{"member", "add", "storage", name_of(32, 'c')},
         "member: the component name has 32 characters, more than 31",
         "member"},
        {words_of("member add storage"),
         "member: component name missing (usage: olkd-role member add GROUP COMPONENT)", "member"},
        {words_of("distribution maybe"), "distribution: unknown verb 'maybe' (expected on, off or status)",
         "distribution"},
        {words_of("commit now"), "commit: unexpected 'now' (usage: olkd-role commit)", "commit"},
        {words_of("show --yaml"),
         "show: unknown option '--yaml' (expected --json, --pending or --script)", "show"},
        {words_of("show a b"),
         "show: unexpected 'b' (usage: olkd-role show [--json|--script] [--pending] [ROLE])",
         "show"},
        {{"show", name_of(33)}, "show: the role name has 33 characters, more than 32", "show"},
        {words_of("features list 0x100000000"),
         "features: the mask '0x100000000' is not a 32-bit number", "features"},
        {words_of("features list 0x"), "features: the mask '0x' is not a 32-bit number",
         "features"},
        {words_of("features list -1"),
         "features: unknown command type '-1' (expected " + kTypes + ", or a mask)", "features"},
        {{"role", "make\x1b[2J", "r"},
         "role: unknown verb 'make\\x1B[2J' (expected create or delete)",
         "role"},
        {{"frob\n"}, "unknown command 'frob\\x0A' (see olkd-role --help)", ""},
        {words_of("features check show"),
         "features: entity missing (usage: olkd-role features check SCOPE ENTITY)", "features"},
    };
    expect_refused(cases);
}

// The mistakes a new user makes: each is refused before anything is sent, with a
// message that names the word and the form that is taken.
TEST(ParseCommand, MistakesNameTheWordAndTheFormTaken)
{
    // Follows the quoted role name. The rows below try the changing commands on auditor,
    // platform-admin or platform-operator, and the text after the command word must be the same
    // each time.
    const std::string predefined = " is predefined and cannot be changed";
    // Follows the id as typed. Zero, a sign, letters, a 0x prefix and numbers past 32 bits share
    // this one message; 4294967296 in particular must not wrap round to a small id.
    const std::string rule_id = " is not a whole number from 1 to 256";
    // The usable bits are 1 to 8, and together they make 2 + 4 + ... + 256 = 510 = 0x1FE. So 1
    // fails for bit 0, 3 fails for bit 0 although bit 1 is good, and 512 fails for bit 9. One
    // wrong bit refuses the whole mask; it is not cut down to the good ones.
    const std::string mask = " has bits that ask for no command type (bit 1 << N asks for "
                             "command type N, 1 to 8: a mask is even and at most 0x1FE); or "
                             "name the types: " +
                             kTypes;
    // In a range both bounds are checked: "0-4096" fails on its lower one and "1-100000000000" on
    // its upper one. After "--" the word "-dash" is no longer an option and is refused by the name
    // rule instead. The name with a zero byte is built with its length, 5, since a plain literal
    // would end at the zero; the message shows that byte as \x00, while the two bytes of the
    // accented letter are shown unchanged. A description of one empty word is refused with a
    // pointer to the clear form.
    const bad_case cases[] = {
        // Interface indices run from 1 to 4294967295.
        {words_of("interfaces set r 0"),
         "interfaces: interface index 0 is out of range (1 to 4294967295)", "interfaces"},
        {words_of("interfaces set r 0-4096"),
         "interfaces: interface index 0 is out of range (1 to 4294967295)", "interfaces"},
        {words_of("interfaces set r 4096,4294967296"),
         "interfaces: interface index 4294967296 is out of range (1 to 4294967295)", "interfaces"},
        {words_of("interfaces set r 1-100000000000"),
         "interfaces: interface index 100000000000 is out of range (1 to 4294967295)",
         "interfaces"},
        // Names a later change would refuse.
        {words_of("role create 1234"), "role: the role name '1234' is not valid: " + kNameRules,
         "role"},
        {{"role", "create", "bad name"},
         "role: the role name 'bad name' is not valid: " + kNameRules,
         "role"},
        {{"role", "create", "--", "-dash"},
         "role: the role name '-dash' is not valid: " + kNameRules,
         "role"},
        {{"role", "create", "r\xC3\xB4le"},
         "role: the role name 'r\xC3\xB4le' is not valid: " + kNameRules,
         "role"},
        {words_of("role create bad/name"),
         "role: the role name 'bad/name' is not valid: " + kNameRules, "role"},
        {{"role", "create", std::string("ab\0cd", 5)},
         "role: the role name 'ab\\x00cd' is not valid: " + kNameRules,
         "role"},
        {{"description", "set", "bad name", "x"},
         "description: the role name 'bad name' is not valid: " + kNameRules,
         "description"},
        {words_of("rule add 1234 10 permit read all"),
         "rule: the role name '1234' is not valid: " + kNameRules, "rule"},
        {words_of("vlans add 1234 5"), "vlans: the role name '1234' is not valid: " + kNameRules,
         "vlans"},
        {words_of("vrf set 1234 red"), "vrf: the role name '1234' is not valid: " + kNameRules,
         "vrf"},
        // Words missing, too many, or options no command takes.
        {words_of("role create -dash"), "role: unknown option '-dash' (role " + kNoOption, "role"},
        {words_of("description set netops"),
         "description: description missing (usage: olkd-role description set ROLE TEXT...)",
         "description"},
        {{"description", "set", "netops", ""},
         "description: the description is empty (to remove it: olkd-role description clear "
         "netops)",
         "description"},
        {words_of("rule add netops 10 permit read all extra"),
         "rule: unexpected 'extra' (a rule of scope all takes no entity)", "rule"},
        {words_of("show -j"), "show: unknown option '-j' (expected --json, --pending or --script)",
         "show"},
        {words_of("show netops -x"),
         "show: unknown option '-x' (expected --json, --pending or --script)", "show"},
        {words_of("vlans add netops 5 -q"), "vlans: unknown option '-q' (vlans " + kNoOption,
         "vlans"},
        // Rule ids run from 1 to 256.
        {words_of("rule add netops 257 permit read all"), "rule: the rule id '257'" + rule_id,
         "rule"},
        {words_of("rule add netops 4294967295 permit read all"),
         "rule: the rule id '4294967295'" + rule_id, "rule"},
        {words_of("rule add netops 4294967296 permit read all"),
         "rule: the rule id '4294967296'" + rule_id, "rule"},
        {words_of("rule remove netops 2147483648"), "rule: the rule id '2147483648'" + rule_id,
         "rule"},
        {words_of("rule add netops 0 permit read all"), "rule: the rule id '0'" + rule_id, "rule"},
        {words_of("rule add netops -1 permit read all"), "rule: the rule id '-1'" + rule_id,
         "rule"},
        {words_of("rule add netops x permit read all"), "rule: the rule id 'x'" + rule_id, "rule"},
        {words_of("rule add netops +5 permit read all"), "rule: the rule id '+5'" + rule_id,
         "rule"},
        {words_of("rule add netops 0x10 permit read all"), "rule: the rule id '0x10'" + rule_id,
         "rule"},
        // Every change of a predefined role, one message.
        {words_of("role delete auditor"), "role: the role 'auditor'" + predefined, "role"},
        {words_of("role create platform-admin"), "role: the role 'platform-admin'" + predefined,
         "role"},
        {words_of("description set auditor mine"), "description: the role 'auditor'" + predefined,
         "description"},
        {words_of("description clear auditor"), "description: the role 'auditor'" + predefined,
         "description"},
        {words_of("rule add auditor 1 permit read all"), "rule: the role 'auditor'" + predefined,
         "rule"},
        {words_of("rule remove platform-operator 1"),
         "rule: the role 'platform-operator'" + predefined, "rule"},
        {words_of("restriction on auditor vsan"), "restriction: the role 'auditor'" + predefined,
         "restriction"},
        {words_of("vsans remove auditor 1"), "vsans: the role 'auditor'" + predefined, "vsans"},
        {words_of("vlans add auditor 5"), "vlans: the role 'auditor'" + predefined, "vlans"},
        {words_of("interfaces clear auditor"), "interfaces: the role 'auditor'" + predefined,
         "interfaces"},
        {words_of("vrf set auditor red"), "vrf: the role 'auditor'" + predefined, "vrf"},
        // Feature masks: bit 1 << type of command types 1 to 8.
        {words_of("features list 1"), "features: the mask '1'" + mask, "features"},
        {words_of("features list 3"), "features: the mask '3'" + mask, "features"},
        {words_of("features list 512"), "features: the mask '512'" + mask, "features"},
        {words_of("features list 0xFFFFFFFF"), "features: the mask '0xFFFFFFFF'" + mask,
         "features"},
        {words_of("features list shows"),
         "features: unknown command type 'shows' (expected " + kTypes + ", or a mask)", "features"},
    };
    // Each row is checked for both the message and the topic, so a refusal given under the wrong
    // command fails too.
    expect_refused(cases);
}

// Tests both sides of the limit with lists that differ by one item.
TEST(ParseCommand, IntfLimitIsSixtyFourRanges)
{
    // Collects the 64 items as one word, since the parser takes the whole list as a single
    // argument.
    std::string list;
    // Gives the odd numbers 1, 3, 5 up to 127. No two are neighbours, so the items could not be
    // joined into fewer ranges and the count stays at 64. The comma goes in front of every item
    // but the first, because an empty item would be refused for another reason.
    for (int i = 0; i < 64; ++i)
        list += (i > 0 ? "," : "") + std::to_string(i * 2 + 1);
    const parse_result ok = parse_command({"interfaces", "set", "r", list});
    // Must hold before the nested std::get below, which takes out first the command and then its
    // interfaces_cmd.
    ASSERT_TRUE(std::holds_alternative<command>(ok));
    // All 64 must arrive; a parser that accepted the list but dropped the last item would fail
    // here.
    EXPECT_EQ(std::get<interfaces_cmd>(std::get<command>(ok)).ranges.size(), 64u);

    // Index 1000 is valid in itself and not yet in the list, so the count is the only reason left
    // to refuse.
    const parse_result bad = parse_command({"interfaces", "set", "r", list + ",1000"});
    ASSERT_TRUE(std::holds_alternative<usage_error>(bad));
    // The message gives the number of items found, 64 + 1 = 65, and says how they are counted,
    // because a range of many indices still takes one place.
    EXPECT_EQ(std::get<usage_error>(bad).message,
              "interfaces: 65 indices and ranges, more than 64 (each index or range counts as "
              "one)");
}

// The tool's help lists every command once, verbs of the same words joined, and every
// global option with its value; each command's help starts with its usage lines.
TEST(ParseCommand, HelpListsTheCommandsAndOptions)
{
    const std::string commands = "Commands:\n"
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
                                 "  distribution [status] [--json]\n"
                                 "  commit\n"
                                 "  abort [--force]\n"
                                 "  show [--json|--script] [--pending] [ROLE]\n"
                                 "  features list [--json] [TYPE...|MASK]\n"
                                 "  features check SCOPE ENTITY\n"
                                 "  fabric [--json]\n"
                                 "  roles [--pending] [--json]\n"
                                 "  groups [--pending] [--json]\n"
                                 "  apply [--prune [--force]] FILE\n"
                                 "  diff [--prune] [--json|--color=auto|always|never] [FILE]\n"
                                 "  decode FILE\n"
                                 "\n";
    const std::string options =
        "Options (before or after the command, never after --):\n"
        "  -f, --file FILE  run the commands of FILE, one per line ('-' reads standard input)\n"
        "  --keep-going     in a script, go on after a request that failed\n"
        "  --check          with -f or apply: read the whole script and check every\n"
        "                   line (names, values, features against the daemon's list,\n"
        "                   and what the daemon would answer, its configuration read\n"
        "                   once); send no change; name every line that fails\n"
        "  --atomic         with -f or apply: one pending change (distribution on, the\n"
        "                   changes, commit), aborted at the first failure: then\n"
        "                   nothing is applied\n"
        "  --dry-run        send no change: print each request the library builds,\n"
        "                   field by field, and take it as done; reads still go to\n"
        "                   the daemon\n"
        "  --hex            with --dry-run or decode: a hex dump of each record too, in\n"
        "                   the form 'xxd -r' reads back\n"
        "  --capture DIR    write each change's record to a file of DIR (made when\n"
        "                   missing), numbered in order, sent or not; 'decode' reads one\n"
        "  -v, --verbose    with apply: name the entries it leaves as they are too\n"
        "  -q, --quiet      no progress on standard error (a script, an apply or a show\n"
        "                   that takes over a second shows it there on a terminal)\n"
        "  --socket PATH    the daemon's socket (default: $OLKD_SOCKET, else "
        "/run/olkd/olkd.sock)\n"
        "  --timeout MS     how long a request waits for the daemon, in milliseconds\n"
        "                   (default: $OLKD_TIMEOUT_MS, else 5000)\n"
        "  --debug          print role, rule, restriction and allowed-value records to\n"
        "                   standard error before they are sent, and the transport's own\n"
        "                   report of a failure\n"
        "  --version        print the version\n"
        "  -h, --help       this help; COMMAND --help explains one command\n"
        "\n";
    const std::string tool = help_text("");
    EXPECT_NE(tool.find(commands), std::string::npos) << tool;
    EXPECT_NE(tool.find(options), std::string::npos) << tool;
    EXPECT_EQ(help_text("rule").rfind("usage: olkd-role rule add ROLE ID permit|deny ACCESS "
                                      "SCOPE ENTITY\n"
                                      "       olkd-role rule add ROLE ID permit|deny ACCESS all\n"
                                      "       olkd-role rule remove ROLE ID\n"
                                      "\n"
                                      "Adds a rule",
                                      0),
              0u);
    EXPECT_EQ(help_text("commit"),
              "usage: olkd-role commit\n\nApplies the pending change of fabric distribution.\n");
}

// Ties the two kinds of help together: a command word must have its own help and must also be
// listed in the help of the tool.
TEST(ParseCommand, EveryObjectHasHelp)
{
    EXPECT_NE(help_text("").find("usage: olkd-role"), std::string::npos);
    for (const char *object : {"role", "description", "rule", "restriction", "vsans", "vlans",
                               "interfaces", "vrf", "group", "member", "distribution", "commit",
                               "abort", "show", "features"}) {
        SCOPED_TRACE(object);
        // The help has to open with the usage of the same word; a text filed under the wrong
        // command would fail here.
        EXPECT_EQ(help_text(object).rfind(std::string("usage: olkd-role ") + object, 0), 0u);
        // The two blanks in front are the indentation of the command list. A word that only occurs
        // inside a sentence after a single blank does not count.
        EXPECT_NE(help_text("").find(std::string("  ") + object), std::string::npos);
    }
    // An unknown topic gives an empty text. This is not the same as an empty topic, which gives
    // the help of the tool.
    EXPECT_EQ(help_text("frobnicate"), "");
}

// What the help says a command takes is what the parser takes: the edges of each stated
// range are taken, the values just past them refused.
TEST(ParseCommand, HelpStatesTheRangesTaken)
{
    const struct {
        const char *topic;
        const char *stated;
        std::vector<std::string> taken;
        std::vector<std::string> refused;
    } cases[] = {
        {"rule", "1 to 256", words_of("rule remove r 256"), words_of("rule remove r 257")},
        {"rule", "1 to 256", words_of("rule remove r 1"), words_of("rule remove r 0")},
        {"interfaces", "indices from 1 to 4294967295", words_of("interfaces set r 1-4294967295"),
         words_of("interfaces set r 0-4294967295")},
        {"interfaces", "indices from 1 to 4294967295", words_of("interfaces set r 4294967295"),
         words_of("interfaces set r 4294967296")},
        {"vlans", "1 to 4094", words_of("vlans add r 1-4094"), words_of("vlans add r 1-4095")},
        {"description", "1 to 127 characters", {"description", "set", "r", name_of(127, 'd')},
         {"description", "set", "r", ""}},
        {"role", "1 to 32 characters", {"role", "create", name_of(32)},
         {"role", "create", name_of(33)}},
        {"role", "an ASCII letter first", words_of("role create r1"), words_of("role create 1r")},
        {"rule", "or all, without one", words_of("rule add r 1 permit read all"),
         words_of("rule add r 1 permit read all x")},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.stated);
        EXPECT_NE(help_text(t.topic).find(t.stated), std::string::npos) << help_text(t.topic);
        EXPECT_TRUE(std::holds_alternative<command>(parse_command(t.taken)));
        EXPECT_TRUE(std::holds_alternative<usage_error>(parse_command(t.refused)));
    }
    // "At most 64" counts the items of the list, each index or range one.
    EXPECT_NE(
        help_text("interfaces").find("at most 64 items, each index or range\ncounting as one"),
        std::string::npos);
    // The exit status that tells a missing daemon from a refusal.
    EXPECT_NE(help_text("").find("  3  the daemon could not be reached (nothing was sent), or "
                                 "did not answer"),
              std::string::npos);
    EXPECT_NE(help_text("").find("  2  the words of a command or script line are wrong"),
              std::string::npos);
}

// One accepted argument list, given without the program name.
struct invocation_case {
    std::vector<std::string> args;
    // Compared as a whole, so a flag that was set without being asked for is noticed as well as
    // one that is missing.
    invocation expected;
};

// An invocation with its default options and the given command words, the starting point for the
// expected values below. The words are taken by value and moved, so callers can pass a braced
// list.
invocation inv_with(std::vector<std::string> words)
{
    invocation i;
    i.words = std::move(words);
    return i;
}

TEST(ParseInvocation, GlobalOptionsComeBeforeTheCommand)
{
    invocation socket = inv_with({"show"});
    socket.has_socket = true;
    socket.socket = "/tmp/s";
    invocation script;
    script.has_script = true;
    script.script = "conf";
    invocation keep = script;
    keep.keep_going = true;
    keep.script = "-";
    invocation debug = inv_with({"role", "create", "r"});
    debug.debug = true;
    invocation help = inv_with({"rule"});
    help.help = true;
    invocation version;
    version.version = true;
    invocation dashdash = inv_with({"--x"});
    invocation check;
    check.has_script = true;
    check.script = "f";
    check.check = true;
    invocation atomic = inv_with({"apply", "f"});
    atomic.atomic = true;
    invocation dry = inv_with({"role", "create", "r"});
    dry.dry_run = true;
    dry.hex = true;
    invocation decode = inv_with({"decode", "-"});
    decode.hex = true;
    invocation debug_show = inv_with({"show"});
    debug_show.debug = true;
    invocation timeout = inv_with({"show"});
    timeout.has_timeout = true;
    timeout.timeout = "250";

    const invocation_case cases[] = {
        {{"show"}, inv_with({"show"})},
        {{"--socket", "/tmp/s", "show"}, socket},
        {{"--socket=/tmp/s", "show"}, socket},
        {{"-f", "conf"}, script},
        {{"--file=conf"}, script},
        {{"--keep-going", "-f", "-"}, keep},
        {{"--debug", "role", "create", "r"}, debug},
        {{"--help", "rule"}, help},
        {{"--version"}, version},
        {{"--", "--x"}, dashdash},
        {{"show", "--debug"}, debug_show},
        {{"show", "--", "--debug"}, inv_with({"show", "--", "--debug"})},
        {{"-f", "f", "--check"}, check},
        {{"--atomic", "apply", "f"}, atomic},
        {{"--dry-run", "--hex", "role", "create", "r"}, dry},
        {{"--hex", "decode", "-"}, decode},
        {{"--timeout", "250", "show"}, timeout},
        {{"--timeout=250", "show"}, timeout},
    };
    for (const invocation_case &t : cases) {
        SCOPED_TRACE(testing::PrintToString(t.args));
        const invocation_result r = parse_invocation(t.args);
        ASSERT_TRUE(std::holds_alternative<invocation>(r)) << std::get<usage_error>(r).message;
        EXPECT_EQ(std::get<invocation>(r), t.expected);
    }
}

TEST(ParseInvocation, BadInvocations)
{
    const std::string ms = "--timeout takes a whole number of milliseconds from 1 to 2147483647";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "no command given (see olkd-role --help)"},
        {{"--debug"}, "no command given (see olkd-role --help)"},
        {{"--socket"}, "--socket needs a value"},
        {{"--socket="}, "--socket needs a value"},
        {{"-f"}, "-f needs a value"},
        {{"-f", "conf", "show"}, "a script (-f) and a command cannot be given together"},
        {{"--keep-going", "show"}, "--keep-going applies to a script (-f FILE) only"},
        {{"--json", "show"}, "unknown option '--json' (see olkd-role --help)"},
        {{"-x"}, "unknown option '-x' (see olkd-role --help)"},
        {{"--check", "show"}, "--check applies to a script (-f FILE) or to apply only"},
        {{"--check", "--dry-run", "-f", "f"},
         "--check sends no change: it goes with neither --atomic nor --dry-run"},
        {{"--atomic", "show"}, "--atomic applies to a script (-f FILE) or to apply only"},
        {{"--atomic", "--keep-going", "-f", "f"},
         "--atomic stops at the first failure: it cannot go with --keep-going"},
        {{"--hex", "show"}, "--hex goes with --dry-run or decode"},
        {{"--timeout", "0", "show"}, ms + ", not '0'"},
        {{"--timeout", "2147483648", "show"}, ms + ", not '2147483648'"},
        {{"--timeout", "1s", "show"}, ms + ", not '1s'"},
        {{"--timeout"}, "--timeout needs a value"},
    };
    for (const auto &[args, message] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const invocation_result r = parse_invocation(args);
        ASSERT_TRUE(std::holds_alternative<usage_error>(r));
        EXPECT_EQ(std::get<usage_error>(r).message, message);
    }
}

// The quoting rules of script lines, for lines that split without an error.
TEST(SplitLine, WordsCommentsAndQuotes)
{
    using words = std::vector<std::string>;
    // A '#' opens a comment only where a word would begin, so "a#b" stays whole. Quoted pieces
    // that touch are joined: 'it''s' gives its. Inside double quotes a backslash escapes only a
    // quote or another backslash, so \n stays two characters; inside single quotes it is an
    // ordinary character; outside quotes it can protect a blank or a '#'. A pair of empty quotes
    // is a word of its own, and a carriage return at the end of a line is dropped as white space.
    const std::pair<std::string, words> cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"# a comment", {}},
        {"   # indented comment", {}},
        {"role create netops", {"role", "create", "netops"}},
        {"role\tcreate  netops\r", {"role", "create", "netops"}},
        {"role create netops # trailing", {"role", "create", "netops"}},
        {"rule add r 1 permit command command a#b", {"rule", "add", "r", "1", "permit",
                                                     "command", "command", "a#b"}},
        {"description set r \"two  blanks\"", {"description", "set", "r", "two  blanks"}},
        {"description set r 'it''s'", {"description", "set", "r", "its"}},
        {"x \"say \\\"hi\\\" \\\\ \\n\"", {"x", "say \"hi\" \\ \\n"}},
        {"x 'a \\ b'", {"x", "a \\ b"}},
        {"x a\\ b \\#c", {"x", "a b", "#c"}},
        {"x \"\"", {"x", ""}},
        {"x \"#not a comment\"", {"x", "#not a comment"}},
    };
    for (const auto &[line, expected] : cases) {
        SCOPED_TRACE(line);
        const auto r = split_line(line);
        ASSERT_TRUE(std::holds_alternative<words>(r)) << std::get<usage_error>(r).message;
        // Number, order and text of the words must all agree, so a lost empty word is noticed.
        EXPECT_EQ(std::get<words>(r), expected);
    }
}

// A word written for a script line, next to another, reads back as itself alone: the
// written form as the command language spells it.
TEST(LineWord, WordsReadBackBySplitLine)
{
    // Each pair is a word and its written form. The empty word needs quotes or it would vanish
    // from the line, and a carriage return needs them because it would otherwise be white space.
    // Double quotes are the one form used, with only '"' and '\' escaped inside, so "it's" needs
    // no escape. "a#b" is quoted although split_line would also read it bare.
    const std::pair<std::string, std::string> cases[] = {
        {"netops", "netops"},
        {"a-b_c.d*", "a-b_c.d*"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"cr\rhere", "\"cr\rhere\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"it's", "\"it's\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"#x", "\"#x\""},
        {"a#b", "\"a#b\""},
        {"--", "--"},
    };
    for (const auto &[word, written] : cases) {
        SCOPED_TRACE(word);
        EXPECT_EQ(line_word(word), written);
        // plain_word has to agree with line_word: it is true exactly where the written form is the
        // word itself.
        EXPECT_EQ(plain_word(word), word == written);
        // The neighbours x and y show that the written form neither runs into the next word nor
        // swallows it, as an open quote or a '#' would.
        const auto r = split_line("x " + written + " y");
        ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(r));
        EXPECT_EQ(std::get<std::vector<std::string>>(r),
                  (std::vector<std::string>{"x", word, "y"}));
    }
}

TEST(SplitLine, BadLines)
{
    // In the third row the last quote is escaped, so the string is still open at the end. The rows
    // with a zero byte give their lengths, 5 and 7, because a plain literal would be cut at the
    // zero and the line would then hold no fault of that kind. The byte is refused both outside
    // and inside quotes.
    const std::pair<std::string, std::string> cases[] = {
        {"x \"open", "unterminated \" quote"},
        {"x 'open", "unterminated ' quote"},
        {"x \"a\\\"", "unterminated \" quote"},
        {"x \\", "a backslash ends the line"},
        {std::string("x a\0b", 5), "the line holds a zero byte"},
        {std::string("x \"a\0b\"", 7), "the line holds a zero byte"},
    };
    for (const auto &[line, message] : cases) {
        SCOPED_TRACE(line);
        const auto r = split_line(line);
        ASSERT_TRUE(std::holds_alternative<usage_error>(r));
        // The message has no command word in front, since a line that cannot be split has no
        // command yet.
        EXPECT_EQ(std::get<usage_error>(r).message, message);
    }
}

} // namespace

namespace {

TEST(ParseCommand, ExportApplyDiffDecodeAndNames)
{
    const good_case good[] = {
        {words_of("show --script"), show_cmd{"", false, false, true}},
        {words_of("show --script --pending netops"), show_cmd{"netops", false, true, true}},
        {words_of("roles"), roles_cmd{false}},
        {words_of("roles --json --pending"), roles_cmd{true, true}},
        {words_of("groups --json"), groups_cmd{false, true}},
        {words_of("distribution"), distribution_status_cmd{false}},
        {words_of("distribution status --json"), distribution_status_cmd{true}},
        {words_of("groups --pending"), groups_cmd{true}},
        {words_of("apply roles.conf"), apply_cmd{"roles.conf", false}},
        {words_of("apply --prune -"), apply_cmd{"-", true}},
        {words_of("apply -- --odd"), apply_cmd{"--odd", false}},
        {words_of("diff"), diff_cmd{"", false}},
        {words_of("diff --prune roles.conf"), diff_cmd{"roles.conf", true}},
        {words_of("decode record.bin"), decode_cmd{"record.bin"}},
        {words_of("fabric"), fabric_cmd{false}},
        {words_of("fabric --json"), fabric_cmd{true}},
    };
    for (const good_case &t : good) {
        SCOPED_TRACE(testing::PrintToString(t.words));
        const parse_result r = parse_command(t.words);
        ASSERT_TRUE(std::holds_alternative<command>(r)) << std::get<usage_error>(r).message;
        EXPECT_EQ(std::get<command>(r), t.expected);
    }
    const bad_case bad[] = {
        {words_of("show --json --script"), "show: --json and --script cannot be given together",
         "show"},
        {words_of("apply"), "apply: file name missing (usage: olkd-role apply [--prune [--force]] FILE)",
         "apply"},
        {words_of("apply a b"), "apply: unexpected 'b' (usage: olkd-role apply [--prune [--force]] FILE)",
         "apply"},
        {words_of("diff --prune"),
         "diff: --prune goes with a FILE (the pending change is shown whole)", "diff"},
        {words_of("roles --script"),
         "roles: unknown option '--script' (expected --pending or --json)", "roles"},
        {words_of("decode"), "decode: file name missing (usage: olkd-role decode FILE)",
         "decode"},
    };
    expect_refused(bad);
}

// A near miss of a command is named with the command it is nearest to.
TEST(ParseCommand, ANearMissOfACommandSaysWhichItMeant)
{
    // The slips are a letter left out (rol), two letters swapped (shwo, distributoin) and one too
    // many (rules). "rules" is one letter away from both rule and roles, and the answer expected
    // is rule, so a change in how the nearest word is found must keep that choice. Words that are
    // near nothing get no suggestion. When help was asked for, the pointer to --help is left out.
    const bad_case cases[] = {
        {words_of("rol create r"), "unknown command 'rol'; did you mean 'role'? (see olkd-role "
                                   "--help)",
         ""},
        {words_of("shwo"), "unknown command 'shwo'; did you mean 'show'? (see olkd-role --help)",
         ""},
        {words_of("distributoin on"),
         "unknown command 'distributoin'; did you mean 'distribution'? (see olkd-role --help)",
         ""},
        {words_of("rules --help"), "unknown command 'rules'; did you mean 'rule'?", ""},
        {words_of("frobnicate"), "unknown command 'frobnicate' (see olkd-role --help)", ""},
        {words_of("xyz"), "unknown command 'xyz' (see olkd-role --help)", ""},
    };
    expect_refused(cases);
}

// What may follow a command line so far, made from the usage lines of the verb table.
TEST(Complete, TheWordsThatMayFollow)
{
    using words = std::vector<std::string>;
    const struct {
        words typed;
        words expected;
        bool roles, groups, files;
    } cases[] = {
        {{"role"}, {"create", "delete"}, false, false, false},
        {{"role", "create"}, {}, true, false, false},
        {{"--socket", "/s", "rule", "add"}, {}, true, false, false},
        {{"rule", "add", "r", "10"}, {"permit", "deny"}, false, false, false},
        {{"rule", "add", "r", "10", "deny"}, {"read", "read-write", "command", "command-group"},
         false, false, false},
        {{"rule", "add", "r", "10", "deny", "read"},
         {"feature", "component", "component-group", "command", "show", "config", "clear",
          "debug", "exec", "all"},
         false, false, false},
        {{"rule", "add", "r", "10", "deny", "read", "all"}, {}, false, false, false},
        {{"restriction", "on", "r"}, {"vsan", "vlan", "intf", "vrf"}, false, false, false},
        {{"member", "add"}, {}, false, true, false},
        {{"show"}, {"--json", "--pending", "--script"}, true, false, false},
        {{"show", "--json", "r"}, {"--json", "--pending", "--script"}, false, false, false},
        {{"apply"}, {"--prune", "--force"}, false, false, true},
        {{"features", "list", "show"},
         {"--json", "clear", "config", "debug", "show", "exec", "read", "read-write", "command"},
         false,
         false, false},
        {{"description", "set", "r", "some"}, {}, false, false, false},
        {{"-f"}, {}, false, false, true},
        {{"--timeout"}, {}, false, false, false},
        {{"frob"}, {}, false, false, false},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(testing::PrintToString(t.typed));
        const completion c = complete(t.typed);
        EXPECT_EQ(c.words, t.expected);
        EXPECT_EQ(c.roles, t.roles);
        EXPECT_EQ(c.groups, t.groups);
        EXPECT_EQ(c.files, t.files);
    }
    // At the start: the global options and every command.
    const completion start = complete({"--debug"});
    for (const char *w : {"-f", "--file", "--dry-run", "--timeout", "role", "decode", "help"})
        EXPECT_NE(std::find(start.words.begin(), start.words.end(), w), start.words.end()) << w;
    EXPECT_TRUE(start.options.debug);
    EXPECT_EQ(complete({"--socket=/run/x.sock", "roles"}).options.socket, "/run/x.sock");
    EXPECT_TRUE(complete({"show", "--pending"}).predefined);
    EXPECT_FALSE(complete({"role", "delete"}).predefined);
}

} // namespace
