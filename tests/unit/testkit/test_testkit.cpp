// The role utility double on its own: a call handed a null record, entry or set is
// recorded like any other and touches nothing, as the stand-in does; the access-scope
// mapping answers the system's mapping until a test sets another; a rule entry is
// filled as the stand-in fills it.
#include "olkd_rule_entry_cases.h"
#include "olkd_testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

TEST(testkit_role_util, null_records_are_recorded_and_left_alone)
{
    olkd_tk_reset();
    olkd_perm_group_conf_cli_wrapper_init(nullptr);
    olkd_role_comp_group_conf_cli_wrapper_init(nullptr);
    olkd_role_rule_entry_msg_populate(nullptr, 9, RULE_PERMISSION_DENY, RULE_ACCESS_TYPE_READ,
                                      RULE_ACCESS_SCOPE_FEATURE, "bgp", 0x55u);
    olkd_perm_group_conf_cli_wrapper_show(nullptr);
    vsan_bitset_t set;
    std::memset(&set, 0x3C, sizeof set);
    bitset_copy(nullptr, &set);

    const olkd_tk_util_fn_t kCalls[] = {OLKD_TK_PERM_GROUP_INIT, OLKD_TK_COMP_GROUP_INIT,
                                        OLKD_TK_RULE_POPULATE, OLKD_TK_PERM_GROUP_SHOW,
                                        OLKD_TK_BITSET_COPY};
    ASSERT_EQ(olkd_tk_util_call_count(), std::size(kCalls));
    for (size_t i = 0; i < std::size(kCalls); ++i) {
        const olkd_tk_util_call_t &call = *olkd_tk_util_call(i);
        EXPECT_EQ(call.fn, kCalls[i]) << i;
        EXPECT_EQ(call.record, nullptr) << i;
    }
    const olkd_tk_util_call_t &populate = *olkd_tk_util_call(2);
    EXPECT_EQ(populate.rule_id, 9);
    EXPECT_EQ(populate.perm, RULE_PERMISSION_DENY);
    EXPECT_EQ(populate.rule_info_bitset, 0x55u);
    EXPECT_EQ(olkd_tk_util_call(4)->source, &set);
}

// The system's mapping of each command type to the scope of rules on its features, as
// the role utility stand-in gives it; a type outside the table has no scope.
struct scope_case {
    int command_type;
    int scope;
};
const scope_case kSystemScopes[] = {
    {1, 13}, // CLEAR -> CLEAR
    {2, 12}, // CONFIG -> CONFIG
    {3, 14}, // DEBUG -> DEBUG
    {4, 11}, // SHOW -> SHOW
    {5, 15}, // EXEC -> EXEC
    {6, 1},  // READ -> FEATURE
    {7, 1},  // READ_WRITE -> FEATURE
    {8, 4},  // COMMAND -> COMMAND
    {0, 0},  {9, 0}, {15, 0}, {-1, 0},
};

void expect_scopes(const scope_case (&cases)[std::size(kSystemScopes)])
{
    for (const scope_case &c : cases) {
        const auto type = static_cast<olkd_perm_group_command_type_t>(c.command_type);
        EXPECT_EQ(role_get_wk7_access_scope(type), c.scope) << c.command_type;
    }
}

TEST(testkit_role_util, the_access_scope_mapping_is_the_systems_by_default)
{
    expect_scopes(kSystemScopes); // a thread's first call, before any reset
    olkd_tk_reset();
    expect_scopes(kSystemScopes);
    EXPECT_EQ(olkd_tk_util_count(OLKD_TK_ACCESS_SCOPE), std::size(kSystemScopes));
}

// A test's own mapping holds until the next reset, which gives the system's back.
TEST(testkit_role_util, a_mapping_set_holds_until_the_reset)
{
    olkd_tk_reset();
    olkd_tk_set_access_scope(OLKD_PERM_GROUP_COMMAND_TYPE_SHOW, RULE_ACCESS_SCOPE_CONFIG);
    olkd_tk_set_access_scope(static_cast<olkd_perm_group_command_type_t>(0),
                             RULE_ACCESS_SCOPE_ALL);
    olkd_tk_set_access_scope(static_cast<olkd_perm_group_command_type_t>(9),
                             RULE_ACCESS_SCOPE_ALL); // outside the table: ignored
    scope_case changed[std::size(kSystemScopes)];
    std::copy(std::begin(kSystemScopes), std::end(kSystemScopes), changed);
    changed[3].scope = 12; // SHOW -> CONFIG
    changed[8].scope = 5;  // 0 -> ALL
    expect_scopes(changed);
    olkd_tk_reset();
    expect_scopes(kSystemScopes);
}

// The double fills a rule entry as the stand-in does.
TEST(testkit_role_util, fills_a_rule_entry_as_the_stand_in_does)
{
    olkd_tk_reset();
    olkd_test::check_rule_entry_filler();
}

} // namespace
