// Scripts as configurations: the script line of each kind of change, the configuration
// a script describes, the changes between two configurations shown as a diff, and the
// export of a configuration that a script can make, or the problems of one it cannot.
#include "olkd_role_script.h"

#include <gtest/gtest.h>

using namespace olkd_role;
using olkd_proto::config_answer;

namespace {

// Attribute types (olkd_cmi_intf.h) and restriction operations (olkd.h), as numbers.
constexpr int kVsan = 0x83, kVlan = 0x84;
// The restriction numbers are separate from the attribute types above: restriction_cmd takes
// 0x1083 for the word vsan, while allowed_ids_cmd takes 0x83 for vsans. Swapping them would still
// compile, since both are plain integers.
constexpr uint32 kVsanRestriction = 0x1083, kIntfRestriction = 0x1085;

// Turns a problem reported by script_line_of into a test failure and still returns the line.
// EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
// function that returns a string. problems.front() is evaluated only when the check fails, so the
// empty vector is never read.
std::string line_of(const command &c)
{
    std::vector<std::string> problems;
    const std::string line = script_line_of(c, problems);
    EXPECT_TRUE(problems.empty()) << problems.front();
    return line;
}

// Checks both directions for each case: the command gives the line, and the line split and parsed
// gives an equal command. The second half catches quoting that looks right but reads back as
// something else.
TEST(ScriptForm, EachChangeAsTheLineThatMakesIt)
{
    // The rule cases pin the number-to-word mapping: after the rule number come 1 permit or 2
    // deny, then the access type, then the scope. So {"r", 256, 2, 4, 11, "*"} is deny,
    // command-group, show. A value with blanks, tabs, quotes or a backslash is quoted; --json and
    // -x have no blank and get a -- before them, while "-5 degrees" is quoted without one. Ranges
    // keep the order given (16,1-8), and a range of one id is written as a single number.
    const std::pair<command, std::string> cases[] = {
        {role_cmd{true, "netops"}, "role create netops"},
        {role_cmd{false, "old name"}, "role delete \"old name\""},
        {description_cmd{true, "r", "say \"hi\" \\ # now"},
         "description set r \"say \\\"hi\\\" \\\\ # now\""},
        {description_cmd{true, "r", "two  blanks"}, "description set r \"two  blanks\""},
        {description_cmd{true, "r", "tab\there"}, "description set r \"tab\there\""},
        {description_cmd{true, "r", "-5 degrees"}, "description set r \"-5 degrees\""},
        {description_cmd{true, "r", "--json"}, "description set r -- --json"},
        {description_cmd{false, "r", ""}, "description clear r"},
        {rule_add_cmd{"r", 10, 1, 1, 1, "interface"}, "rule add r 10 permit read feature interface"},
        {rule_add_cmd{"r", 256, 2, 4, 11, "*"}, "rule add r 256 deny command-group show *"},
        {rule_add_cmd{"r", 5, 1, 2, 5, ""}, "rule add r 5 permit read-write all"},
        {rule_add_cmd{"r", 6, 1, 3, 4, "-x"}, "rule add r 6 permit command command -- -x"},
        {rule_add_cmd{"r", 7, 1, 3, 4, "show 'a'"}, "rule add r 7 permit command command \"show 'a'\""},
        {rule_remove_cmd{"r", 10}, "rule remove r 10"},
        {restriction_cmd{true, "r", kVsanRestriction}, "restriction on r vsan"},
        {restriction_cmd{false, "r", kIntfRestriction}, "restriction off r intf"},
        {allowed_ids_cmd{kVsan, true, "r", {{1, 10}, {20, 20}}}, "vsans add r 1-10,20"},
        {allowed_ids_cmd{kVlan, false, "r", {{4094, 4094}}}, "vlans remove r 4094"},
        {interfaces_cmd{true, "r", {{16, 16}, {1, 8}}}, "interfaces set r 16,1-8"},
        {interfaces_cmd{false, "r", {}}, "interfaces clear r"},
        {vrf_cmd{true, "r", "red"}, "vrf set r red"},
        {vrf_cmd{false, "r", ""}, "vrf clear r"},
        {group_cmd{true, "storage"}, "group create storage"},
        {member_cmd{false, "storage", "fcns"}, "member remove storage fcns"},
        {distribution_cmd{true}, "distribution on"},
    };
    for (const auto &[c, line] : cases) {
        // Names the case in the output of a failed check, since the cases share the same source
        // lines.
        SCOPED_TRACE(line);
        EXPECT_EQ(line_of(c), line);
        // And the line reads back as the command.
        const auto words = split_line(line);
        // std::get throws on the wrong alternative, so the kind is asserted before the words are
        // taken out. A failed ASSERT returns from the test, and the cases after it do not run.
        ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(words));
        const auto back = parse_command(std::get<std::vector<std::string>>(words));
        ASSERT_TRUE(std::holds_alternative<command>(back)) << std::get<usage_error>(back).message;
        EXPECT_EQ(std::get<command>(back), c);
    }
}

// A value with a line end or another control character is written in $'...' with
// escapes, and reads back as itself; a value with no word olkd-role reads is a problem.
TEST(ScriptForm, ControlCharactersAreEscapedAndValuesWithoutAWordAreProblems)
{
    const std::pair<std::string, std::string> cases[] = {
        {"line\nend", "description set r $'line\\nend'"},
        {"escape \x1B[2J", "description set r $'escape \\x1B[2J'"},
        {"del\x7F", "description set r $'del\\x7F'"},
        {"tab\tand\x01 'q' \\", "description set r $'tab\\tand\\x01 \\'q\\' \\\\'"},
        {"tab\tonly", "description set r \"tab\tonly\""},
    };
    for (const auto &[text, line] : cases) {
        std::vector<std::string> none;
        const description_cmd c{true, "r", text};
        EXPECT_EQ(script_line_of(c, none), line);
        EXPECT_TRUE(none.empty()) << text;
        const auto words = split_line(line);
        ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(words)) << line;
        EXPECT_EQ(parse_command(std::get<std::vector<std::string>>(words)), parse_result(c));
    }
    std::vector<std::string> problems;
    EXPECT_EQ(script_line_of(rule_add_cmd{"r", 1, 1, 9, 99, "x"}, problems),
              "rule add r 1 permit 9 99 x");
    EXPECT_EQ(problems, (std::vector<std::string>{
                            "rule add r: the access type 9 has no word that olkd-role reads",
                            "rule add r: the scope 99 has no word that olkd-role reads"}));
}

// Parses a script that the test expects to be free of syntax errors. The name "f" is what later
// messages and the diff header show as the file.
std::vector<script_line> lines_of(const std::string &text)
{
    const parsed_script s = parse_script("f", text);
    EXPECT_TRUE(s.errors.empty()) << s.errors.front();
    return s.lines;
}

// Goes from script text to the configuration it describes. If desired_of returns its list of
// errors instead, the EXPECT prints the first one, and the std::get below then throws and ends the
// test.
desired_config desired(const std::string &text)
{
    auto d = desired_of("f", lines_of(text));
    EXPECT_TRUE(std::holds_alternative<desired_config>(d))
        << std::get<std::vector<std::string>>(d).front();
    return std::get<desired_config>(std::move(d));
}

// The errors are gathered over the whole script instead of stopping at the first. These lines pass
// parse_script without error, so the refusals come from desired_of, which looks at what earlier
// lines have created.
TEST(DesiredConfig, LinesThatHaveNoPlaceInAConfigurationAreNamed)
{
    const auto d = desired_of("f", lines_of("role create a\n"
                                            "role create a\n"
                                            "vsans add b 1\n"
                                            "role delete a\n"
                                            "member add g c\n"
                                            "group delete g\n"
                                            "commit\n"
                                            "show a\n"));
    ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(d));
    EXPECT_EQ(std::get<std::vector<std::string>>(d),
              (std::vector<std::string>{
                  "f:2: role create a: the role 'a' is created a second time",
                  "f:3: vsans add b: the role 'b' is not created before this line",
                  "f:4: role delete a: a configuration holds no deletion (--prune deletes the "
                  "roles that the file does not create)",
                  "f:5: member add g: the group 'g' is not created before this line",
                  "f:6: group delete g: a configuration holds no deletion (--prune deletes the "
                  "groups that the file does not create)",
                  "f:7: commit: this command has no place in a configuration",
                  "f:8: show a: this command has no place in a configuration",
              }));
}

// The daemon's configuration as its answers hold it (olkd_config_read.h).
config_answer answer(const std::string &roles, const std::string &groups)
{
    // Both answers are decoded into the same object, roles under 0x2003 and groups under 0x2004.
    // decode_answer returns its error text, so an empty string means success.
    config_answer c;
    EXPECT_EQ(olkd_proto::decode_answer(0x2003, roles, c), "");
    EXPECT_EQ(olkd_proto::decode_answer(0x2004, groups, c), "");
    return c;
}

// Each role here has a part to play: auditor is predefined, gone is a user role that kWanted
// lacks, and netops is in both but differs. The % in the rule of gone stands for an empty value,
// so that rule is written as "permit read all" with nothing after it.
const std::string kRunningRoles = "distribution off pending no\n"
                                  "role auditor predefined\n"
                                  "role gone user\n"
                                  "rule gone 1 permit 1 5 %\n"
                                  "role netops user\n"
                                  "descr netops Old\n"
                                  "restrict netops vsan on\n"
                                  "restrict netops vlan off\n"
                                  "restrict netops intf off\n"
                                  "restrict netops vrf off\n"
                                  "vsans netops 1-10,20\n"
                                  "intf netops 64 0 1-8\n"
                                  "vrf netops red\n"
                                  "rule netops 10 permit 1 1 interface\n"
                                  "rule netops 20 deny 3 4 reload\n"
                                  "rule netops 30 permit 4 11 *\n";
const std::string kRunningGroups = "group old\nmember old x\n"
                                   "group storage\nmember storage fcns\nmember storage zone\n";

// Compared with the running configuration, this keeps the member fcns, the vrf red and rule 30,
// which must therefore be absent from the diff. It changes rule 10, leaves out the description and
// rule 20, and adds the role fresh.
const std::string kWanted = "group create storage\n"
                            "member add storage fcns\n"
                            "member add storage nvme\n"
                            "role create netops\n"
                            "restriction on netops intf\n"
                            "vsans add netops 1-5,20,30\n"
                            "interfaces set netops 1-4\n"
                            "vrf set netops red\n"
                            "rule add netops 10 permit read feature vlan\n"
                            "rule add netops 30 permit command-group show *\n"
                            "role create fresh\n"
                            "description set fresh \"a \\\"new\\\" one\"\n"
                            "distribution on\n";

TEST(PlanChanges, TheDiffShowsWhatEachChangeTakesAwayAndAdds)
{
    const config_answer current = answer(kRunningRoles, kRunningGroups);
    // The last argument is the prune switch: true here, so the role gone and the group old are
    // deleted.
    const std::vector<change> changes = plan_changes(current, desired(kWanted), true);
    // Id lists are compared id by id: 1-10,20 against 1-5,20,30 takes away 6-10 and adds 30, and
    // 20 is not shown. The interface list is replaced as a whole, so 1-8 goes and 1-4 comes. A
    // deleted role or group is shown with its contents, so the reader sees what is lost with it.
    EXPECT_EQ(render_diff(changes, "running", "f"),
              "--- running\n"
              "+++ f\n"
              "@@ group storage @@\n"
              "-member add storage zone\n"
              "+member add storage nvme\n"
              "@@ role netops @@\n"
              "-description set netops Old\n"
              "-restriction on netops vsan\n"
              "+restriction on netops intf\n"
              "-vsans add netops 6-10\n"
              "+vsans add netops 30\n"
              "-interfaces set netops 1-8\n"
              "+interfaces set netops 1-4\n"
              "-rule add netops 10 permit read feature interface\n"
              "+rule add netops 10 permit read feature vlan\n"
              "-rule add netops 20 deny command command reload\n"
              "@@ role fresh @@\n"
              "+role create fresh\n"
              "+description set fresh \"a \\\"new\\\" one\"\n"
              "@@ role gone @@\n"
              "-role create gone\n"
              "-rule add gone 1 permit read all\n"
              "@@ group old @@\n"
              "-group create old\n"
              "-member add old x\n"
              "@@ distribution @@\n"
              "+distribution on\n");
    // The commands sent, in order: one a change.
    std::vector<std::string> sent;
    for (const change &c : changes)
        sent.push_back(line_of(c.cmd));
    // The 19 diff lines come from 15 commands. Setting interfaces or adding a rule under an
    // existing number replaces the old value, so no clear or "rule remove 10" is sent first, and
    // deleting gone or old needs no separate command for its rule or member.
    EXPECT_EQ(sent, (std::vector<std::string>{
                        "member remove storage zone", "member add storage nvme",
                        "description clear netops", "restriction off netops vsan",
                        "restriction on netops intf", "vsans remove netops 6-10",
                        "vsans add netops 30", "interfaces set netops 1-4",
                        "rule add netops 10 permit read feature vlan", "rule remove netops 20",
                        "role create fresh", "description set fresh \"a \\\"new\\\" one\"",
                        "role delete gone", "group delete old", "distribution on"}));
    // Without --prune, what the file does not create is left alone; never a predefined
    // role, with it.
    for (const change &c : plan_changes(current, desired(kWanted), false))
        EXPECT_EQ(c.entity.find("gone"), std::string::npos) << line_of(c.cmd);
    for (const change &c : changes)
        EXPECT_EQ(c.entity.find("auditor"), std::string::npos) << line_of(c.cmd);
}

TEST(PlanChanges, NothingForWhatAlreadyIs)
{
    const config_answer current = answer(kRunningRoles, kRunningGroups);
    // Pruning is on, so a user role or group that desired_from lost would show up here as a
    // deletion. The predefined auditor causes no change either.
    EXPECT_TRUE(plan_changes(current, desired_from(current, true), true).empty());
    // A configuration exported and read back describes the same configuration.
    std::vector<std::string> problems;
    const std::string script = export_script(current, true, problems);
    // Stops here on a problem, because export_script then returns an empty string, and comparing
    // against that would only produce misleading differences.
    ASSERT_TRUE(problems.empty()) << problems.front();
    EXPECT_TRUE(plan_changes(current, desired(script), true).empty()) << script;
}

TEST(ExportScript, TheScriptThatMakesTheConfiguration)
{
    std::vector<std::string> problems;
    // Groups come first, and each role or group is created before the lines that fill it, which
    // desired_of requires when the script is read back. What is off gets no line: neither the
    // distribution nor the vlan, intf and vrf restrictions. The predefined auditor is left out
    // too.
    EXPECT_EQ(export_script(answer(kRunningRoles, kRunningGroups), true, problems),
              "group create old\n"
              "member add old x\n"
              "group create storage\n"
              "member add storage fcns\n"
              "member add storage zone\n"
              "role create gone\n"
              "rule add gone 1 permit read all\n"
              "role create netops\n"
              "description set netops Old\n"
              "restriction on netops vsan\n"
              "vsans add netops 1-10,20\n"
              "interfaces set netops 1-8\n"
              "vrf set netops red\n"
              "rule add netops 10 permit read feature interface\n"
              "rule add netops 20 deny command command reload\n"
              "rule add netops 30 permit command-group show *\n");
    EXPECT_TRUE(problems.empty());
}

// What a script cannot make is said, and nothing is written.
TEST(ExportScript, AConfigurationNoScriptCanMakeIsRefused)
{
    const std::string roles = "distribution off pending no\n"
                              "role old%20name user\n"
                              "role r user\n"
                              "descr r two%0Alines\n"
                              "intf r 32 -1 1-8\n";
    std::vector<std::string> problems;
    EXPECT_EQ(export_script(answer(roles, ""), true, problems), "");
    ASSERT_EQ(problems.size(), 2u) << testing::PrintToString(problems);
    EXPECT_EQ(problems[0], "the interface list of 'r' has the size word 32 and the mask word "
                           "-1, which 'interfaces set' does not send");
    EXPECT_EQ(problems[1].rfind("role create \"old name\": role: the role name 'old name' is "
                                "not valid",
                                0),
              0u)
        << problems[1];
}

} // namespace
