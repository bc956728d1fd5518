// The configuration read's text answer: what the encoder writes, what the decoder reads,
// a round trip of every kind of field, and the answers the decoder refuses.
#include "olkd_config_text.hpp"

#include "cli_role_list_util.h"
#include "olkd.h"
#include "olkd_test_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>

using namespace olkd_proto;
using olkd_test::same_bytes;

namespace {

constexpr uint32 kRoleList = OLKD_CONFIG_OPERATION_ROLE_ROLE_LIST_GET;
constexpr uint32 kGroupList = OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP_LIST_GET;

// A set of 4096 identifiers, bit n of byte n / 8 for identifier n.
id_set ids_of(std::initializer_list<uint32> ids)
{
    id_set set(512, 0);
    for (const uint32 n : ids)
        set[n / 8] = static_cast<unsigned char>(set[n / 8] | (1u << (n % 8)));
    return set;
}

id_set ids_from_to(uint32 lo, uint32 hi)
{
    id_set set(512, 0);
    for (uint32 n = lo; n <= hi; ++n)
        set[n / 8] = static_cast<unsigned char>(set[n / 8] | (1u << (n % 8)));
    return set;
}

// A role with every field set, each with something to encode.
role_row full_role()
{
    role_row r;
    r.name = "ops east";
    r.descr = "line one\nline%two \xC3\xA9";
    r.restrict_vlan = true;
    r.restrict_vrf = true;
    r.vsans = ids_of({1, 2, 3, 4094});
    r.vlans = ids_of({0, 2, 4095});
    r.has_intf = true;
    r.intf_size = 32;
    r.intf_mask = -5;
    r.intf_ranges = {{3, 3}, {10, 4000000000u}};
    r.vrf = "blue green";
    return r;
}

const std::vector<rule_row> kRules = {
    {1, RULE_PERMISSION_DENY, RULE_ACCESS_TYPE_READ_WRITE, RULE_ACCESS_SCOPE_CONFIG, "config t"},
    {7, RULE_PERMISSION_PERMIT, RULE_ACCESS_TYPE_READ, RULE_ACCESS_SCOPE_ALL, ""},
    {256, RULE_PERMISSION_PERMIT, RULE_ACCESS_TYPE_COMMAND_GROUP, RULE_ACCESS_SCOPE_COMPONENT_GROUP,
     "grp%"},
};

constexpr const char kFullRoleText[] = "role ops%20east user\n"
                                       "descr ops%20east line%20one%0Aline%25two%20%C3%A9\n"
                                       "restrict ops%20east vsan off\n"
                                       "restrict ops%20east vlan on\n"
                                       "restrict ops%20east intf off\n"
                                       "restrict ops%20east vrf on\n"
                                       "vsans ops%20east 1-3,4094\n"
                                       "vlans ops%20east 0,2,4095\n"
                                       "intf ops%20east 32 -5 3-3,10-4000000000\n"
                                       "vrf ops%20east blue%20green\n"
                                       "rule ops%20east 1 deny 2 12 config%20t\n"
                                       "rule ops%20east 7 permit 1 5 %\n"
                                       "rule ops%20east 256 permit 4 3 grp%25\n";

void expect_same_role(const role_row &expected, const role_row &actual)
{
    EXPECT_EQ(actual.name, expected.name);
    EXPECT_EQ(actual.predefined, expected.predefined);
    EXPECT_EQ(actual.descr, expected.descr);
    EXPECT_EQ(actual.restrict_vsan, expected.restrict_vsan);
    EXPECT_EQ(actual.restrict_vlan, expected.restrict_vlan);
    EXPECT_EQ(actual.restrict_intf, expected.restrict_intf);
    EXPECT_EQ(actual.restrict_vrf, expected.restrict_vrf);
    EXPECT_TRUE(same_bytes(expected.vsans, actual.vsans)) << "vsans";
    EXPECT_TRUE(same_bytes(expected.vlans, actual.vlans)) << "vlans";
    EXPECT_EQ(actual.has_intf, expected.has_intf);
    EXPECT_EQ(actual.intf_size, expected.intf_size);
    EXPECT_EQ(actual.intf_mask, expected.intf_mask);
    ASSERT_EQ(actual.intf_ranges.size(), expected.intf_ranges.size());
    for (size_t i = 0; i < expected.intf_ranges.size(); ++i) {
        EXPECT_EQ(actual.intf_ranges[i].lower_if_index, expected.intf_ranges[i].lower_if_index);
        EXPECT_EQ(actual.intf_ranges[i].upper_if_index, expected.intf_ranges[i].upper_if_index);
    }
    EXPECT_EQ(actual.vrf, expected.vrf);
}

void expect_same_rules(const std::vector<rule_row> &expected, const std::vector<rule_row> &actual)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].id, expected[i].id);
        EXPECT_EQ(actual[i].perms, expected[i].perms);
        EXPECT_EQ(actual[i].access_type, expected[i].access_type);
        EXPECT_EQ(actual[i].access_scope, expected[i].access_scope);
        EXPECT_EQ(actual[i].entity, expected[i].entity);
    }
}

} // namespace

TEST(ConfigText, EncoderWritesTheGrammarsLines)
{
    std::string out;
    append_distribution(out, true, false);
    append_role(out, full_role(), kRules);
    role_row bare;
    bare.name = "auditor";
    bare.predefined = true;
    append_role(out, bare, {});
    EXPECT_EQ(out, std::string("distribution on pending no\n") + kFullRoleText +
                       "role auditor predefined\n"
                       "restrict auditor vsan off\n"
                       "restrict auditor vlan off\n"
                       "restrict auditor intf off\n"
                       "restrict auditor vrf off\n");

    std::string groups;
    append_group(groups, "storage area", {"fcns", "z%1"});
    append_group(groups, "empty", {});
    EXPECT_EQ(groups, "group storage%20area\n"
                      "member storage%20area fcns\n"
                      "member storage%20area z%251\n"
                      "group empty\n");
}

TEST(ConfigText, DecoderReadsTheGrammarsLines)
{
    config_answer a;
    ASSERT_EQ(
        decode_answer(kRoleList, std::string("distribution off pending yes\n") + kFullRoleText, a),
        "");
    EXPECT_FALSE(a.distribution);
    EXPECT_TRUE(a.pending);
    ASSERT_EQ(a.roles.size(), 1u);
    expect_same_role(full_role(), a.roles[0].role);
    expect_same_rules(kRules, a.roles[0].rules);
    EXPECT_FALSE(a.has_groups);

    // Fields written with more %XX than the encoder writes, lower-case digits, and
    // single identifiers in an interface list read the same.
    ASSERT_EQ(decode_answer(kGroupList, "group st%6Fr%61ge\nmember storage %7a\n", a), "");
    EXPECT_TRUE(a.has_groups);
    ASSERT_EQ(a.groups.size(), 1u);
    EXPECT_EQ(a.groups[0].name, "storage");
    EXPECT_EQ(a.groups[0].members, std::vector<std::string>{"z"});
    config_answer b;
    ASSERT_EQ(
        decode_answer(kRoleList, "distribution on pending no\nrole r user\nintf r 0 0 7,9-9\n", b),
        "");
    ASSERT_EQ(b.roles.size(), 1u);
    const auto &ranges = b.roles[0].role.intf_ranges;
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].lower_if_index, 7u);
    EXPECT_EQ(ranges[0].upper_if_index, 7u);
    EXPECT_EQ(ranges[1].lower_if_index, 9u);
    EXPECT_EQ(ranges[1].upper_if_index, 9u);
}

// Roles of names 1 to 20 characters long one after another, so that their line ends,
// blanks and '%' fall at every place the decoder looks at in its blocks of bytes; every
// other role has a description, a restriction and rules, and the ones between have
// none of them, which they must not take from the role before. The same answer cut
// anywhere short of its end is refused at its last line.
TEST(ConfigText, LinesAndFieldsAreReadWhereverTheyFall)
{
    std::string text = "distribution on pending no\n";
    for (size_t len = 1; len <= 20; ++len) {
        const std::string name(len, static_cast<char>('a' + len));
        text += "role " + name + " user\n";
        if (len % 2 == 1) {
            text += "descr " + name + " a%20b%25\n";
            text += "restrict " + name + " vlan on\n";
            text += "rule " + name + " 7 deny 2 12 x\n";
            text += "rule " + name + " 8 permit 1 5 %\n";
        }
    }
    config_answer a;
    ASSERT_EQ(decode_answer(kRoleList, text, a), "");
    ASSERT_EQ(a.roles.size(), 20u);
    for (size_t len = 1; len <= 20; ++len) {
        SCOPED_TRACE(len);
        const role_entry &r = a.roles[len - 1];
        EXPECT_EQ(r.role.name, std::string(len, static_cast<char>('a' + len)));
        role_row expected;
        expected.name = r.role.name;
        std::vector<rule_row> rules;
        if (len % 2 == 1) {
            expected.descr = "a b%";
            expected.restrict_vlan = true;
            rules = {{7, RULE_PERMISSION_DENY, 2, 12, "x"}, {8, RULE_PERMISSION_PERMIT, 1, 5, ""}};
        }
        expect_same_role(expected, r.role);
        expect_same_rules(rules, r.rules);
    }

    for (size_t cut = 1; cut < text.size(); ++cut) {
        if (text[cut - 1] == '\n')
            continue;
        const auto line = std::count(text.begin(), text.begin() + cut, '\n') + 1;
        config_answer c;
        EXPECT_EQ(decode_answer(kRoleList, text.substr(0, cut), c),
                  "line " + std::to_string(line) + ": no line end")
            << cut;
    }
}

TEST(ConfigText, EveryRowReadsBackAsItWasWritten)
{
    std::string every_byte;
    for (int c = 1; c < 256; ++c)
        every_byte += static_cast<char>(c);
    role_row edges;
    edges.name = "%% %";
    edges.predefined = true;
    edges.descr = every_byte;
    edges.restrict_vlan = true;
    edges.restrict_vrf = true;
    edges.vsans = ids_of({0, 4095});
    edges.vlans = ids_from_to(0, 4095);
    edges.has_intf = true;
    edges.intf_size = UINT32_MAX;
    edges.intf_mask = INT32_MIN;
    edges.intf_ranges = {{0, UINT32_MAX}, {5, 5}};
    edges.vrf = "v\x7F";
    role_row no_ranges;
    no_ranges.name = "n";
    no_ranges.has_intf = true; // a list was set, none of its ranges in use
    const std::vector<rule_row> odd_rules = {
        {1, RULE_PERMISSION_DENY, 9, 99, every_byte},
        {UINT32_MAX, RULE_PERMISSION_PERMIT, 0, UINT32_MAX, " "},
    };
    const std::pair<role_row, std::vector<rule_row>> cases[] = {
        {full_role(), kRules},
        {edges, odd_rules},
        {no_ranges, {}},
    };
    for (const auto &[role, rules] : cases) {
        SCOPED_TRACE(role.name);
        std::string text;
        append_distribution(text, false, false);
        append_role(text, role, rules);
        config_answer a;
        ASSERT_EQ(decode_answer(kRoleList, text, a), "") << text;
        ASSERT_EQ(a.roles.size(), 1u);
        expect_same_role(role, a.roles[0].role);
        expect_same_rules(rules, a.roles[0].rules);
        std::string again;
        append_distribution(again, a.distribution, a.pending);
        append_role(again, a.roles[0].role, a.roles[0].rules);
        EXPECT_EQ(again, text);
    }

    // The distribution line with and without its holder, whatever the user name holds.
    const std::optional<holder_row> holders[] = {
        std::nullopt,
        holder_row{every_byte, 0, "0123456789ab"},
        holder_row{"x", UINT32_MAX, "fedcba987654"},
    };
    for (const bool on : {false, true}) {
        for (const auto &holder : holders) {
            std::string text;
            append_distribution(text, on, holder.has_value(), holder);
            config_answer a;
            ASSERT_EQ(decode_answer(kRoleList, text, a), "") << text;
            EXPECT_EQ(a.distribution, on);
            EXPECT_EQ(a.pending, holder.has_value());
            EXPECT_EQ(a.holder, holder);
            std::string again;
            append_distribution(again, a.distribution, a.pending, a.holder);
            EXPECT_EQ(again, text);
        }
    }
    EXPECT_EQ(
        [] {
            std::string text;
            append_distribution(text, true, true, holder_row{"ann b", 1000, "0123456789ab"});
            return text;
        }(),
        "distribution on pending yes held ann%20b 1000 0123456789ab\n");

    // A group name is at most 32 characters: every byte in names of 32 (the last shorter).
    std::string groups;
    std::vector<std::string> names;
    for (size_t at = 0; at < every_byte.size(); at += 32)
        names.push_back(every_byte.substr(at, 32));
    for (const std::string &name : names)
        append_group(groups, name, {every_byte, "", "x"});
    config_answer g;
    ASSERT_EQ(decode_answer(kGroupList, groups, g), "");
    ASSERT_EQ(g.groups.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(g.groups[i].name, names[i]);
        EXPECT_EQ(g.groups[i].members, (std::vector<std::string>{every_byte, "", "x"}));
    }
}

TEST(ConfigText, IdentifierSetsAsRanges)
{
    EXPECT_EQ(id_list(ids_of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20})), "1-10,20");
    EXPECT_EQ(id_list(ids_of({0, 4095})), "0,4095");
    EXPECT_EQ(id_list(ids_from_to(0, 4095)), "0-4095");
    EXPECT_EQ(id_list(ids_of({})), "");
    EXPECT_EQ(id_list({}), ""); // no set
    EXPECT_EQ(range_list({{1, 8}, {16, 16}}), "1-8,16");
}

TEST(ConfigText, TextsInPiecesBetweenTheirSeparators)
{
    using pieces = std::vector<std::string_view>;
    const std::pair<std::string_view, pieces> cases[] = {
        {"a|bc|d", {"a", "bc", "d"}},  {"abc", {"abc"}}, {"", {""}}, {"|", {"", ""}},
        {"a||b|", {"a", "", "b", ""}},
    };
    for (const auto &[text, expected] : cases) {
        pieces got;
        EXPECT_TRUE(each_piece(text, '|', [&](std::string_view p) { got.push_back(p); }));
        EXPECT_EQ(got, expected) << text;
    }
    // An f of bool stops at its first false.
    pieces got;
    EXPECT_FALSE(each_piece("a|stop|c", '|', [&](std::string_view p) {
        got.push_back(p);
        return p != "stop";
    }));
    EXPECT_EQ(got, (pieces{"a", "stop"}));
    EXPECT_TRUE(each_piece("a|b", '|', [](std::string_view) { return true; }));
}

TEST(ConfigText, RangeListsInItemsAndBounds)
{
    using item = std::array<std::string_view, 3>; // the item, its lower and upper bound
    const std::pair<std::string_view, std::vector<item>> cases[] = {
        {"1-10,20", {{"1-10", "1", "10"}, {"20", "20", "20"}}},
        {"7", {{"7", "7", "7"}}},
        {"", {{"", "", ""}}},
        {"1-2-3,", {{"1-2-3", "1", "2-3"}, {"", "", ""}}},
        {"-5,6-", {{"-5", "", "5"}, {"6-", "6", ""}}},
    };
    for (const auto &[list, expected] : cases) {
        std::vector<item> got;
        EXPECT_TRUE(each_range_text(
            list, [&](std::string_view i, std::string_view lo, std::string_view hi) {
                got.push_back({i, lo, hi});
                return true;
            }));
        EXPECT_EQ(got, expected) << list;
    }
}

// Identifiers added, removed and walked, against sets built bit by bit.
TEST(ConfigText, IdentifiersAddedRemovedAndWalked)
{
    id_set set;
    add_ids(set, {{1, 3}});
    EXPECT_TRUE(same_bytes(set, ids_from_to(1, 3)));
    add_ids(set, {{4090, 9000}}); // the bits past 4095 are none of a set
    EXPECT_TRUE(same_bytes(set, ids_of({1, 2, 3, 4090, 4091, 4092, 4093, 4094, 4095})));
    remove_ids(set, {{2, 2}, {4091, 70000}});
    EXPECT_TRUE(same_bytes(set, ids_of({1, 3, 4090})));
    EXPECT_TRUE(has_id(set, 1) && has_id(set, 4090));
    EXPECT_FALSE(has_id(set, 2) || has_id(set, 0) || has_id(set, 4096) || has_id(set, 70000));
    remove_ids(set, {{0, 4095}});
    EXPECT_TRUE(set.empty()); // none left: no set

    id_set none;
    add_ids(none, {{4096, 5000}, {9, 8}}); // past the last, upside down: no range
    remove_ids(none, {{1, 10}});
    add_ids(none, {});
    EXPECT_TRUE(none.empty());

    std::vector<uint32> walked;
    each_id(ids_of({0, 7, 8, 100, 4095}), [&](uint32 n) { walked.push_back(n); });
    EXPECT_EQ(walked, (std::vector<uint32>{0, 7, 8, 100, 4095}));
    // A set of another length holds nothing.
    const id_set odd(10, 0xFF);
    each_id(odd, [&](uint32 n) { ADD_FAILURE() << n; });
    EXPECT_FALSE(has_id(odd, 0));
    EXPECT_TRUE(id_ranges(odd).empty());
}

namespace {

// An answer the decoder refuses, with the reason it gives.
struct refusal {
    uint32 operation;
    std::string answer;
    std::string message;
};

// Each answer is refused, and nothing of the other kind of list is taken from it.
void expect_refused(std::initializer_list<refusal> cases)
{
    for (const refusal &r : cases) {
        SCOPED_TRACE(r.answer);
        config_answer c;
        EXPECT_EQ(decode_answer(r.operation, r.answer, c), r.message);
        EXPECT_TRUE(r.operation == kRoleList ? c.groups.empty() : c.roles.empty());
    }
}

const std::string kHead = "distribution on pending no\n";

} // namespace

TEST(ConfigText, MalformedAnswersAreRefused)
{
    expect_refused({
        {kRoleList, "distribution on pending no", "line 1: no line end"},
        {kRoleList, kHead + "role a user", "line 2: no line end"},
        {kRoleList, "distribution maybe pending no\n", "line 1: malformed 'distribution' line"},
        {kRoleList, "distribution on pending\n", "line 1: malformed 'distribution' line"},
        // The holder: a user, a decimal uid and lower-case hexadecimal digits.
        {kRoleList, "distribution on pending no held a 1 abc extra\n",
         "line 1: malformed 'distribution' line"},
        {kRoleList, "distribution on pending no holder a 1 abc\n",
         "line 1: malformed 'distribution' line"},
        {kRoleList, "distribution on pending no held a -1 abc\n",
         "line 1: malformed 'distribution' line"},
        {kRoleList, "distribution on pending no held a 4294967296 abc\n",
         "line 1: malformed 'distribution' line"},
        {kRoleList, "distribution on pending no held a 1 ABC\n",
         "line 1: malformed 'distribution' line"},
        {kRoleList, "distribution on pending no held a 1 %\n",
         "line 1: malformed 'distribution' line"},
        {kRoleList, kHead + "role a admin\n", "line 2: malformed 'role' line"},
        {kRoleList, kHead + "role % user\n", "line 2: malformed 'role' line"},
        {kRoleList, kHead + "role a%2 user\n", "line 2: field 2 is not percent-encoded"},
        {kRoleList, kHead + "role a%ZZ user\n", "line 2: field 2 is not percent-encoded"},
        {kRoleList, kHead + "descr a x\n", "line 2: 'descr' line of 'a' outside its role"},
        {kRoleList, kHead + "role a user\ndescr b x\n",
         "line 3: 'descr' line of 'b' outside its role"},
        {kRoleList, kHead + "role a user\nrestrict a vsans on\n",
         "line 3: malformed 'restrict' line"},
        {kRoleList, kHead + "role a user\nrestrict a vsan yes\n",
         "line 3: malformed 'restrict' line"},
        {kRoleList, kHead + "role a user\nvsans a 10-1\n", "line 3: malformed 'vsans' line"},
        {kRoleList, kHead + "role a user\nvlans a 4096\n", "line 3: malformed 'vlans' line"},
        {kRoleList, kHead + "role a user\nintf a 64 0\n",
         "line 3: unknown line 'intf' or wrong number of fields"},
        {kRoleList, kHead + "role a user\nintf a x 0 1-2\n", "line 3: malformed 'intf' line"},
        {kRoleList, kHead + "role a user\nintf a 1 0 2-1\n", "line 3: malformed 'intf' line"},
        {kRoleList, kHead + "role a user\nrule a x permit 1 1 e\n",
         "line 3: malformed 'rule' line"},
        {kRoleList, kHead + "role a user\nrule a 1 allow 1 1 e\n", "line 3: malformed 'rule' line"},
        {kRoleList, kHead + "role a user\nfrob a\n",
         "line 3: unknown line 'frob' or wrong number of fields"},
        {kRoleList, kHead + "\n", "line 2: malformed '%' line"},
        // A field of the answer is shown encoded, so the message cannot drive the terminal.
        {kRoleList, kHead + "role a user\n%1B[2J a\n",
         "line 3: unknown line '%1B[2J' or wrong number of fields"},
        {kGroupList, "group g", "line 1: no line end"},
        {kGroupList, "group\n", "line 1: malformed 'group' line"},
        {kGroupList, "group %\n", "line 1: malformed 'group' line"},
        {kGroupList, "member g c\n", "line 1: member of 'g' outside its group"},
        {kGroupList, "group g\nmember h c\n", "line 2: member of 'h' outside its group"},
        {kGroupList, "group g\nmember g\n", "line 2: malformed 'member' line"},
    });
}

// A role or group name longer than a read's entry_name field (32 characters) is
// refused: olkd-role reads such a list entry by entry, by the names it was given.
TEST(ConfigText, NamesLongerThanAReadCanNameAreRefused)
{
    const std::string n32(32, 'n');
    const std::string n33(33, 'n');
    config_answer a;
    ASSERT_EQ(decode_answer(kRoleList, kHead + "role " + n32 + " user\n", a), "");
    ASSERT_EQ(a.roles.size(), 1u);
    EXPECT_EQ(a.roles[0].role.name, n32);
    ASSERT_EQ(decode_answer(kGroupList, "group " + n32 + "\nmember " + n32 + " c\n", a), "");
    ASSERT_EQ(a.groups.size(), 1u);
    EXPECT_EQ(a.groups[0].name, n32);
    expect_refused({
        {kRoleList, kHead + "role " + n33 + " user\n", "line 2: malformed 'role' line"},
        {kRoleList, kHead + "role " + std::string(200, 'r') + " predefined\n",
         "line 2: malformed 'role' line"},
        // Counted once decoded: 29 letters and 4 blanks.
        {kRoleList, kHead + "role " + std::string(29, 'r') + "%20%20%20%20 user\n",
         "line 2: malformed 'role' line"},
        {kGroupList, "group " + n33 + "\n", "line 1: malformed 'group' line"},
    });
}

TEST(ConfigText, EachListHoldsOnlyItsOwnLines)
{
    // A component-group list carries groups and members only: a role, its details or the
    // distribution switch inside one would be shown as part of the role configuration.
    // A role list starts with the distribution switch, once, and holds no groups.
    expect_refused({
        {kGroupList, "role a user\n", "line 1: 'role' line in a component-group list"},
        {kGroupList, "group g\nrole a user\nrestrict a vsan on\n",
         "line 2: 'role' line in a component-group list"},
        {kGroupList, "group g\ndescr g x\n", "line 2: 'descr' line in a component-group list"},
        {kGroupList, kHead, "line 1: 'distribution' line in a component-group list"},
        {kGroupList, "group g\nrule g 1 permit 1 1 e\n",
         "line 2: 'rule' line in a component-group list"},
        {kGroupList, "frob\n", "line 1: 'frob' line in a component-group list"},
        {kRoleList, "", "line 1: the role list does not start with its 'distribution' line"},
        {kRoleList, "role a user\n",
         "line 1: the role list does not start with its 'distribution' line"},
        {kRoleList, kHead + "distribution off pending no\n",
         "line 2: a second 'distribution' line"},
        {kRoleList, kHead + "group g\n", "line 2: 'group' line in a role list"},
        {kRoleList, kHead + "role a user\nmember a c\n", "line 3: 'member' line in a role list"},
        {OLKD_CONFIG_OPERATION_ROLE_NAME, "group g\n",
         "operation 4097 reads no configuration list"},
    });
}

// Each restriction is turned on or off by its own operation code and named by its own
// word; no other code is a restriction's.
TEST(ConfigText, EachRestrictionHasItsOperationCodeFieldAndWord)
{
    const struct {
        uint32 operation;
        bool role_row::*field;
        const char *word;
    } kExpected[] = {
        {0x1083, &role_row::restrict_vsan, "vsan"},
        {0x1084, &role_row::restrict_vlan, "vlan"},
        {0x1085, &role_row::restrict_intf, "intf"},
        {0x1086, &role_row::restrict_vrf, "vrf"},
    };
    for (const auto &e : kExpected) {
        const restriction *k = restriction_of(e.operation);
        ASSERT_NE(k, nullptr) << e.word;
        EXPECT_EQ(k->field, e.field) << e.word;
        EXPECT_STREQ(k->word, e.word);
    }
    for (const uint32 other : {0u, 0x1001u, 0x1003u, 0x100Bu, 0x100Eu, 0x1082u, 0x1087u, 0x2001u})
        EXPECT_EQ(restriction_of(other), nullptr) << other;
}
