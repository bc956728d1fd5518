// Component groups: the exact record sent, the name copies of at most 31 characters,
// the soft checks and what follows them, and the exchange's results.
#include "olkd_cmi_intf.h"
#include "olkd_test_support.h"

#include <dlfcn.h>

#include <optional>
#include <ostream>
#include <string>
#include <tuple>

using namespace olkd_test;

// The testkit initialiser zeroes the name fields whole, so a field's last byte written
// with zero would not show. Interposed here, it marks the last byte of both fields
// (record bytes 40 and 73) after the testkit's own initialiser has run; a request that
// still carries the marks was never written there. Exported, so that the library's
// call resolves here first.
constexpr unsigned char kLastByteMark = 0xE5;

extern "C" __attribute__((visibility("default"))) void
olkd_role_comp_group_conf_cli_wrapper_init(olkd_role_comp_group_conf_cli_wrapper_t *w)
{
    using init_function = void (*)(olkd_role_comp_group_conf_cli_wrapper_t *);
    static const auto testkit_init = reinterpret_cast<init_function>(
        dlsym(RTLD_NEXT, "olkd_role_comp_group_conf_cli_wrapper_init"));
    testkit_init(w);
    w->comp_grp_name[sizeof w->comp_grp_name - 1] = static_cast<char>(kLastByteMark);
    w->comp_name[sizeof w->comp_name - 1] = static_cast<char>(kLastByteMark);
}

namespace {

const char kUser[] = "operator";
const char kSession[] = "vty-2";
constexpr mts_q_handle_t kQueue = 23;
constexpr uint32 kCompGroupOpcode = 0x1E01;
constexpr uint32 kGroup = 0x2001;
constexpr uint32 kGroupComp = 0x2002;
constexpr syserr_t kValueMissing = 0x40540020u;

const std::string k31 = "abcdefghijklmnopqrstuvwxyz01234";
const std::string k32 = k31 + "5";
const std::string k40 = k32 + "6789ABCD";

olkd_cmi_role_comp_group_info_t comp_info(uint32 op_type, cmi_msg_t msg_type, const char *group,
                                          const char *comp, olk_bool_t debug_flag = 0)
{
    return {kQueue, static_cast<olkd_config_operation_t>(op_type), group, comp, msg_type,
            kUser,  kSession,                                      debug_flag};
}

// The record as sent: initialised (with the marks), then the written fields at their
// offsets: operation 0, no_flag 4, comp_grp_name 8, comp_name 41.
bytes comp_group_record(uint32 operation, std::optional<uint32> no_flag, const std::string &group,
                        const std::string &comp)
{
    bytes b = initialised_comp_group();
    b[40] = kLastByteMark;
    b[73] = kLastByteMark;
    put_u32(b, 0, operation);
    if (no_flag)
        put_u32(b, 4, *no_flag);
    put_text(b, 8, group);
    put_text(b, 41, comp);
    return b;
}

// The one assertion record of a failed check of the operation, at the line of `check`.
::testing::AssertionResult one_assertion_at(const std::string &check)
{
    return one_assertion_record("olkd_cmi_comp_grp_modify", check);
}

struct comp_case {
    const char *what;
    uint32 op_type;
    cmi_msg_t msg_type;
    const char *group;
    const char *comp;
    std::string sent_group;
    std::string sent_comp;
    std::optional<uint32> no_flag; // absent: as initialised, after an assertion record
};

void PrintTo(const comp_case &c, std::ostream *os) { *os << c.what; }

const comp_case kCases[] = {
    {"delete group", kGroup, DELETE_REQ, "ops-group", nullptr, "ops-group", "", 1},
    {"create group", kGroup, SET_REQ, "ops-group", nullptr, "ops-group", "", 0},
    {"group ignores a component name", kGroup, SET_REQ, "ops-group", "bgp", "ops-group", "", 0},
    {"add component", kGroupComp, SET_REQ, "ops-group", "bgp", "ops-group", "bgp", 0},
    {"remove component", kGroupComp, DELETE_REQ, "ops-group", "bgp", "ops-group", "bgp", 1},
    {"unknown op_type unchanged", 0x1234, SET_REQ, "ops-group", "bgp", "ops-group", "", 0},
    {"unknown op_type, no component", 0x2003, DELETE_REQ, "g", nullptr, "g", "", 1},
    {"group name 31 whole", kGroup, SET_REQ, k31.c_str(), nullptr, k31, "", 0},
    {"group name 32 loses one", kGroup, SET_REQ, k32.c_str(), nullptr, k31, "", 0},
    {"group name 40 keeps 31", kGroup, DELETE_REQ, k40.c_str(), nullptr, k31, "", 1},
    {"group name empty", kGroup, SET_REQ, "", nullptr, "", "", 0},
    {"component name 31 whole", kGroupComp, SET_REQ, "g", k31.c_str(), "g", k31, 0},
    {"component name 32 loses one", kGroupComp, SET_REQ, "g", k32.c_str(), "g", k31, 0},
    {"both names 40", kGroupComp, DELETE_REQ, k40.c_str(), k40.c_str(), k31, k31, 1},
    {"component name empty", kGroupComp, SET_REQ, "g", "", "g", "", 0},
    {"get", kGroup, GET_REQ, "ops-group", nullptr, "ops-group", "", std::nullopt},
    {"get-next component", kGroupComp, GETNEXT_REQ, "g", "bgp", "g", "bgp", std::nullopt},
};

class comp_group_sent
    : public library_test,
      public ::testing::WithParamInterface<std::tuple<comp_case, olk_bool_t>> {};

// Message type 3 for every msg_type; the choice travels in no_flag. Nothing is verified
// or dumped, whatever debug_flag holds.
TEST_P(comp_group_sent, exact_record_with_message_type_3)
{
    const auto &[c, debug_flag] = GetParam();
    olkd_tk_set_name_verify_result(-1);
    const auto info = comp_info(c.op_type, c.msg_type, c.group, c.comp, debug_flag);
    EXPECT_EQ(olkd_cmi_comp_grp_modify(&info), 0u);
    ASSERT_EQ(olkd_tk_call_count(), 1u);
    EXPECT_TRUE(is_role_request(*olkd_tk_call(0), kCompGroupOpcode, SET_REQ,
                                comp_group_record(c.op_type, c.no_flag, c.sent_group, c.sent_comp),
                                kUser, kSession, kQueue));
    ASSERT_EQ(olkd_tk_util_call_count(), 1u) << "the initialiser only";
    EXPECT_EQ(olkd_tk_util_call(0)->fn, OLKD_TK_COMP_GROUP_INIT);
    if (c.no_flag) {
        EXPECT_TRUE(read_assert_log().empty());
        EXPECT_TRUE(syslog_lines().empty());
    } else {
        EXPECT_TRUE(one_assertion_at("set_no_flag("));
    }
}

INSTANTIATE_TEST_SUITE_P(cases, comp_group_sent,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(0u, 1u)),
                         [](const auto &p) { return std::to_string(p.index); });

// A missing name is recorded and nothing is sent: the request would otherwise carry a
// name the caller did not give.
TEST_F(library_test, comp_grp_missing_name_is_recorded_and_nothing_sent)
{
    const struct {
        uint32 op_type;
        cmi_msg_t msg_type;
        const char *group;
        const char *comp;
        const char *check;
    } kMissing[] = {
        {kGroup, SET_REQ, nullptr, "bgp", "info->comp_grp_name != nullptr"},
        {kGroup, DELETE_REQ, nullptr, nullptr, "info->comp_grp_name != nullptr"},
        {kGroupComp, SET_REQ, nullptr, "bgp", "info->comp_grp_name != nullptr"},
        {kGroupComp, SET_REQ, "ops-group", nullptr, "info->comp_name != nullptr"},
        {kGroupComp, DELETE_REQ, "ops-group", nullptr, "info->comp_name != nullptr"},
    };
    for (const auto &m : kMissing) {
        start_over();
        const auto info = comp_info(m.op_type, m.msg_type, m.group, m.comp);
        EXPECT_EQ(olkd_cmi_comp_grp_modify(&info), kValueMissing) << m.check;
        EXPECT_TRUE(one_assertion_at(m.check));
        EXPECT_EQ(olkd_tk_call_count(), 0u);
        EXPECT_EQ(olkd_tk_print_count(), 0u);
    }
}

TEST_F(library_test, comp_grp_passes_on_the_daemon_status_and_transport_failures)
{
    const auto info = comp_info(kGroupComp, DELETE_REQ, "ops-group", "bgp");
    expect_exchange_results([&] { return olkd_cmi_comp_grp_modify(&info); });
}

} // namespace
