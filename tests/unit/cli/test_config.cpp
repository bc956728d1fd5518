// The configuration read's text answer, read and shown as text and as JSON.
#include "olkd_role_config.h"

#include "olkd.h"

#include <gtest/gtest.h>

using namespace olkd_role;
using olkd_proto::config_answer;

namespace {

// Answers as the daemon writes them: lines of blank-separated, percent-encoded fields.
constexpr const char kRoles[] =
    "distribution on pending yes\n"
    "role auditor predefined\n"
    "restrict auditor vsan off\n"
    "restrict auditor vlan off\n"
    "restrict auditor intf off\n"
    "restrict auditor vrf off\n"
    "role net.ops user\n"
    "descr net.ops East%20site%0Aops%25%22%5C%C3%A9%FF%1B\n"
    "restrict net.ops vsan on\n"
    "restrict net.ops vlan off\n"
    "restrict net.ops intf on\n"
    "restrict net.ops vrf off\n"
    "vsans net.ops 1-10,20\n"
    "vlans net.ops 100\n"
    "intf net.ops 64 -1 1-8,16-16\n"
    "vrf net.ops red\n"
    "rule net.ops 10 permit 1 1 interface\n"
    "rule net.ops 20 deny 4 11 *\n"
    "rule net.ops 30 permit 3 4 show%20running-config\n"
    "rule net.ops 40 permit 2 5 %\n"
    "rule net.ops 50 deny 9 99 a#b\n";

// Members are tied to their group by name. The second group has no member line, which must come
// out as "none" in text and as an empty array in JSON.
constexpr const char kGroups[] =
    "group storage\n"
    "member storage fcns\n"
    "member storage zone\n"
    "group empty\n";

// The operation number tells decode_answer which kind of list the lines belong to, as the text
// itself carries no such mark.
constexpr uint32 kRoleList = OLKD_CONFIG_OPERATION_ROLE_ROLE_LIST_GET;
constexpr uint32 kGroupList = OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP_LIST_GET;

// The answers of a role list and, where given, of a component-group list, decoded as
// `show` decodes them.
config_answer read(const char *roles, const char *groups = nullptr)
{
    // Both answers are decoded into this one object. The group list must add to what the role list
    // left there and not replace it, since the tests show roles and groups together.
    config_answer config;
    // decode_answer reports trouble as text, which the comparison prints along with the input.
    // EXPECT is used because googletest's ASSERT macros return without a value and would not
    // compile in a function that returns one.
    EXPECT_EQ(olkd_proto::decode_answer(kRoleList, roles, config), "") << roles;
    // Null means the group list was never asked for, which is not the same as asking and getting a
    // list without lines.
    if (groups != nullptr) {
        EXPECT_EQ(olkd_proto::decode_answer(kGroupList, groups, config), "") << groups;
    }
    return config;
}

TEST(ConfigAnswer, ShownAsText)
{
    // In the description %20 becomes a blank, while the control bytes 0A and 1B are shown as \x0A
    // and \x1B so that they cannot break the line. The byte FF goes out as it is. The range 16-16
    // shrinks to 16. Rule 40 has a lone % as its entity, which stands for no entity, so nothing
    // follows "all". Rule 50 has codes without a name, 9 and 99, and they are shown as numbers.
    EXPECT_EQ(render_text(read(kRoles, kGroups)),
              "distribution: on (a change is pending)\n"
              "\n"
              "role auditor (predefined)\n"
              "  restrictions: vsan off, vlan off, intf off, vrf off\n"
              "\n"
              "role net.ops\n"
              "  description: East site\\x0Aops%\"\\\xC3\xA9\xFF\\x1B\n"
              "  restrictions: vsan on, vlan off, intf on, vrf off\n"
              "  allowed vsans: 1-10,20\n"
              "  allowed vlans: 100\n"
              "  allowed interfaces: 1-8,16 (size 64, mask -1)\n"
              "  allowed vrf: red\n"
              "  rule 10: permit read feature interface\n"
              "  rule 20: deny command-group show *\n"
              "  rule 30: permit command command \"show running-config\"\n"
              "  rule 40: permit read-write all\n"
              "  rule 50: deny 9 99 \"a#b\"\n"
              "\n"
              "group storage\n"
              "  members: fcns, zone\n"
              "\n"
              "group empty\n"
              "  members: none\n");
}

TEST(ConfigAnswer, ShownAsOneJsonObject)
{
    EXPECT_EQ(render_json(read(kRoles, kGroups)),
              "{\n"
              "  \"distribution\": true,\n"
              "  \"pending\": true,\n"
              "  \"holder\": null,\n"
              "  \"roles\": [\n"
              "    {\n"
              "      \"name\": \"auditor\",\n"
              "      \"predefined\": true,\n"
              "      \"description\": \"\",\n"
              "      \"restrictions\": {\"vsan\": false, \"vlan\": false, \"intf\": false, "
              "\"vrf\": false},\n"
              "      \"vsans\": [],\n"
              "      \"vlans\": [],\n"
              "      \"interfaces\": null,\n"
              "      \"vrf\": \"\",\n"
              "      \"rules\": []\n"
              "    },\n"
              "    {\n"
              "      \"name\": \"net.ops\",\n"
              "      \"predefined\": false,\n"
              "      \"description\": \"East site\\u000Aops%\\\"\\\\\xC3\xA9\\uFFFD\\u001B\",\n"
              "      \"restrictions\": {\"vsan\": true, \"vlan\": false, \"intf\": true, "
              "\"vrf\": false},\n"
              "      \"vsans\": [[1, 10], [20, 20]],\n"
              "      \"vlans\": [[100, 100]],\n"
              "      \"interfaces\": {\"size\": 64, \"mask\": -1, \"ranges\": [[1, 8], [16, 16]]},\n"
              "      \"vrf\": \"red\",\n"
              "      \"rules\": [\n"
              "        {\"id\": 10, \"permission\": \"permit\", \"access\": \"read\", \"scope\": "
              "\"feature\", \"entity\": \"interface\"},\n"
              "        {\"id\": 20, \"permission\": \"deny\", \"access\": \"command-group\", "
              "\"scope\": \"show\", \"entity\": \"*\"},\n"
              "        {\"id\": 30, \"permission\": \"permit\", \"access\": \"command\", "
              "\"scope\": \"command\", \"entity\": \"show running-config\"},\n"
              "        {\"id\": 40, \"permission\": \"permit\", \"access\": \"read-write\", "
              "\"scope\": \"all\", \"entity\": \"\"},\n"
              "        {\"id\": 50, \"permission\": \"deny\", \"access\": 9, \"scope\": 99, "
              "\"entity\": \"a#b\"}\n"
              "      ]\n"
              "    }\n"
              "  ],\n"
              "  \"component_groups\": [\n"
              "    {\"name\": \"storage\", \"members\": [\"fcns\", \"zone\"]},\n"
              "    {\"name\": \"empty\", \"members\": []}\n"
              "  ]\n"
              "}\n");
}

TEST(ConfigAnswer, OneRoleWithoutGroups)
{
    const config_answer c = read("distribution off pending no\n"
                                 "role r user\n");
    EXPECT_EQ(render_text(c), "distribution: off (nothing pending)\n"
                              "\n"
                              "role r\n"
                              "  restrictions: vsan off, vlan off, intf off, vrf off\n");
    EXPECT_EQ(render_json(c), "{\n"
                              "  \"distribution\": false,\n"
                              "  \"pending\": false,\n"
                              "  \"holder\": null,\n"
                              "  \"roles\": [\n"
                              "    {\n"
                              "      \"name\": \"r\",\n"
                              "      \"predefined\": false,\n"
                              "      \"description\": \"\",\n"
                              "      \"restrictions\": {\"vsan\": false, \"vlan\": false, "
                              "\"intf\": false, \"vrf\": false},\n"
                              "      \"vsans\": [],\n"
                              "      \"vlans\": [],\n"
                              "      \"interfaces\": null,\n"
                              "      \"vrf\": \"\",\n"
                              "      \"rules\": []\n"
                              "    }\n"
                              "  ]\n"
                              "}\n");
    const config_answer empty = read("distribution off pending no\n", "");
    EXPECT_EQ(render_json(empty),
              "{\n  \"distribution\": false,\n  \"pending\": false,\n  \"holder\": null,\n"
              "  \"roles\": []\n}\n");
}

TEST(ConfigAnswer, TheHolderOfThePendingChangeIsNamed)
{
    const struct {
        const char *line, *text, *json;
    } kCases[] = {
        {"distribution on pending yes held ann 1000 0123456789ab\n",
         "distribution: on (a change is pending, held by ann (uid 1000, session 0123456789ab))\n",
         "  \"holder\": {\"user\": \"ann\", \"uid\": 1000, \"session\": \"0123456789ab\"},\n"},
        // Held by distribution on alone; a user name sent with a blank and a line end.
        {"distribution on pending no held a%20b%0A 0 ffffffffffff\n",
         "distribution: on (nothing pending, held by a b\\x0A (uid 0, session ffffffffffff))\n",
         "  \"holder\": {\"user\": \"a b\\u000A\", \"uid\": 0, \"session\": \"ffffffffffff\"},\n"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.line);
        const config_answer config = read(c.line, "");
        EXPECT_EQ(render_text(config), c.text);
        const std::string json = render_json(config);
        EXPECT_NE(json.find(c.json), std::string::npos) << json;
    }
}

TEST(QuoteWord, WordsReadBackByTheCommandLanguage)
{
    // Quotes are added for a blank, a quote of either kind, a backslash, a # or a carriage return,
    // and for a word without characters, which would otherwise vanish from the line. Inside them a
    // double quote and a backslash get a backslash in front. An escape byte turns into \x1B but
    // needs no quotes by itself.
    const std::pair<std::string, std::string> cases[] = {
        {"interface", "interface"},
        {"*", "*"},
        {"", "\"\""},
        {"show running-config", "\"show running-config\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"#x", "\"#x\""},
        {"it's", "\"it's\""},
        {"esc\x1b", "esc\\x1B"},
        // split_line parts words at a carriage return too.
        {"cr\rhere", "\"cr\\x0Dhere\""},
    };
    // The word is printed on failure because the loop reports the same source line for every pair.
    for (const auto &[word, quoted] : cases)
        EXPECT_EQ(quote_word(word), quoted) << word;
}

} // namespace
