// The configuration read's text answer, read and shown as text and as JSON.
#include "olkd_role_config.h"

#include <gtest/gtest.h>

using namespace olkd_role;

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

constexpr const char kGroups[] =
    "group storage\n"
    "member storage fcns\n"
    "member storage zone\n"
    "group empty\n";

config_view read(std::initializer_list<const char *> answers)
{
    config_view config;
    for (const char *a : answers) {
        const std::string e = parse_answer(a, config);
        EXPECT_EQ(e, "") << a;
    }
    return config;
}

TEST(ConfigAnswer, ShownAsText)
{
    EXPECT_EQ(render_text(read({kRoles, kGroups})),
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
    EXPECT_EQ(render_json(read({kRoles, kGroups})),
              "{\n"
              "  \"distribution\": true,\n"
              "  \"pending\": true,\n"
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
    const config_view c = read({"distribution off pending no\n"
                                "role r user\n"});
    EXPECT_EQ(render_text(c), "distribution: off (nothing pending)\n"
                              "\n"
                              "role r\n"
                              "  restrictions: vsan off, vlan off, intf off, vrf off\n");
    EXPECT_EQ(render_json(c), "{\n"
                              "  \"distribution\": false,\n"
                              "  \"pending\": false,\n"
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
    const config_view empty = read({"distribution off pending no\n", ""});
    EXPECT_EQ(render_json(empty),
              "{\n  \"distribution\": false,\n  \"pending\": false,\n  \"roles\": []\n}\n");
}

TEST(ConfigAnswer, MalformedAnswersAreRefused)
{
    const std::pair<const char *, std::string> cases[] = {
        {"role a user", "line 1: no line end"},
        {"distribution maybe pending no\n", "line 1: malformed 'distribution' line"},
        {"distribution on pending\n", "line 1: malformed 'distribution' line"},
        {"role a admin\n", "line 1: malformed 'role' line"},
        {"role % user\n", "line 1: malformed 'role' line"},
        {"role a%2 user\n", "line 1: field 2 is not percent-encoded"},
        {"role a%ZZ user\n", "line 1: field 2 is not percent-encoded"},
        {"descr a x\n", "line 1: 'descr' line of 'a' outside its role"},
        {"role a user\ndescr b x\n", "line 2: 'descr' line of 'b' outside its role"},
        {"role a user\nrestrict a vsans on\n", "line 2: malformed 'restrict' line"},
        {"role a user\nrestrict a vsan yes\n", "line 2: malformed 'restrict' line"},
        {"role a user\nvsans a 10-1\n", "line 2: malformed 'vsans' line"},
        {"role a user\nintf a 64 0\n", "line 2: unknown line 'intf' or wrong number of fields"},
        {"role a user\nintf a x 0 1-2\n", "line 2: malformed 'intf' line"},
        {"role a user\nrule a x permit 1 1 e\n", "line 2: malformed 'rule' line"},
        {"role a user\nrule a 1 allow 1 1 e\n", "line 2: malformed 'rule' line"},
        {"role a user\nfrob a\n", "line 2: unknown line 'frob' or wrong number of fields"},
        {"member g c\n", "line 1: member of 'g' outside its group"},
        {"group g\nmember h c\n", "line 2: member of 'h' outside its group"},
        {"\n", "line 1: malformed '' line"},
        {"role a user\n%1B[2J a\n", "line 2: unknown line '\\x1B[2J' or wrong number of fields"},
    };
    for (const auto &[answer, message] : cases) {
        SCOPED_TRACE(answer);
        config_view c;
        EXPECT_EQ(parse_answer(answer, c), message);
    }
}

TEST(QuoteWord, WordsReadBackByTheCommandLanguage)
{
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
    };
    for (const auto &[word, quoted] : cases)
        EXPECT_EQ(quote_word(word), quoted) << word;
}

} // namespace
