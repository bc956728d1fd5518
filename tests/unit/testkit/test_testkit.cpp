// The role utility double on its own: a call handed a null record, entry or set is
// recorded like any other and touches nothing, as the stand-in does; a rule entry is
// filled as the stand-in fills it.
#include "olkd_rule_entry_cases.h"
#include "olkd_testkit.h"

#include <gtest/gtest.h>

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

// The double fills a rule entry as the stand-in does.
TEST(testkit_role_util, fills_a_rule_entry_as_the_stand_in_does)
{
    olkd_tk_reset();
    olkd_test::check_rule_entry_filler();
}

} // namespace
