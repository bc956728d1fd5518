// Role create and delete, and the role's description: the exact records sent, the
// refusals before anything is sent, the soft checks and what follows them.
#include "olkd_cmi_intf.h"
#include "olkd_test_support.h"

#include <optional>
#include <string>

using namespace olkd_test;

namespace {

const char kUser[] = "admin";
const char kSession[] = "pts-7";
constexpr mts_q_handle_t kQueue = 42;
constexpr uint32 kRoleNameOperation = 0x1001;
constexpr uint32 kDescrOperation = 0x1002;
constexpr size_t kDescrOffset = 41;

const std::string k32 = "abcdefghijklmnopqrstuvwxyz012345";
const std::string k40 = k32 + "6789ABCD";
const std::string k127(127, 'd');
const std::string k128(128, 'd');

olkd_cmi_role_modify_info_t role_info(const char *name, cmi_msg_t msg_type,
                                      olk_bool_t debug_flag = 0)
{
    // The restriction fields are not read by this operation: give them values.
    return {kQueue, name, 1, 1, 0x1083, msg_type, kUser, kSession, debug_flag};
}

olkd_cmi_role_descr_modify_info_t descr_info(const char *name, const char *description,
                                             cmi_msg_t msg_type, olk_bool_t debug_flag = 0)
{
    return {kQueue, name, description, msg_type, kUser, kSession, debug_flag};
}

bytes description_record(std::optional<uint32> no_flag, const std::string &name,
                         const std::string &description)
{
    bytes b = perm_group_record(kDescrOperation, no_flag, name);
    put_text(b, kDescrOffset, description);
    return b;
}

void expect_nothing_sent()
{
    EXPECT_EQ(olkd_tk_call_count(), 0u);
    EXPECT_EQ(olkd_tk_util_count(OLKD_TK_PERM_GROUP_INIT), 0u);
    EXPECT_EQ(olkd_tk_print_count(), 0u);
}

// ---- role create and delete ----------------------------------------------------------

struct name_case {
    const char *what;
    std::string name;
    cmi_msg_t msg_type;
    std::string sent_name;
    std::optional<uint32> no_flag; // absent: as initialised
};

const name_case kNameCases[] = {
    {"create", "ops", SET_REQ, "ops", 0},
    {"delete", "ops", DELETE_REQ, "ops", 1},
    {"capital letter is not server-admin", "Server-admin", SET_REQ, "Server-admin", 0},
    {"trailing blank is not server-admin", "server-admin ", DELETE_REQ, "server-admin ", 1},
    {"32 characters whole", k32, SET_REQ, k32, 0},
    {"40 characters cut to 32", k40, SET_REQ, k32, 0},
};

void PrintTo(const name_case &c, std::ostream *os) { *os << c.what; }

class role_name_sent : public library_test, public ::testing::WithParamInterface<name_case> {};

// The record goes with message type 1 for create and delete alike; only no_flag tells
// them apart. The name verification is never consulted, even when it would refuse.
TEST_P(role_name_sent, exact_record_with_message_type_1)
{
    const name_case &c = GetParam();
    for (const olk_bool_t debug_flag : {0u, 1u}) {
        olkd_tk_reset();
        olkd_tk_set_name_verify_result(-1);
        const auto info = role_info(c.name.c_str(), c.msg_type, debug_flag);
        EXPECT_EQ(olkd_cmi_role_name_modify(&info), 0u);
        ASSERT_EQ(olkd_tk_call_count(), 1u);
        const bytes expected = perm_group_record(kRoleNameOperation, c.no_flag, c.sent_name);
        EXPECT_TRUE(is_role_request(*olkd_tk_call(0), 0x397, GET_REQ, expected, kUser, kSession,
                                    kQueue));
        EXPECT_EQ(olkd_tk_util_count(OLKD_TK_NAME_VERIFY), 0u);
        ASSERT_EQ(olkd_tk_util_count(OLKD_TK_STATIC_ROLE), 1u);
        EXPECT_EQ(olkd_tk_util_call(0)->fn, OLKD_TK_STATIC_ROLE) << "tested before the record";
        EXPECT_EQ(olkd_tk_util_call(0)->name, info.role_name);
        EXPECT_EQ(olkd_tk_util_count(OLKD_TK_PERM_GROUP_INIT), 1u);
        ASSERT_EQ(olkd_tk_util_count(OLKD_TK_PERM_GROUP_SHOW), debug_flag);
        if (debug_flag != 0) {
            const olkd_tk_util_call_t &show = *olkd_tk_util_call(2);
            EXPECT_EQ(show.fn, OLKD_TK_PERM_GROUP_SHOW);
            EXPECT_TRUE(same_bytes(expected, bytes(show.shown, show.shown + kPermGroupSize)))
                << "the complete record is dumped";
        }
        EXPECT_TRUE(assert_records().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(cases, role_name_sent, ::testing::ValuesIn(kNameCases),
                         [](const auto &p) { return std::to_string(p.index); });

struct refusal_case {
    const char *name;
    int static_result;
    cmi_msg_t msg_type;
};

// Predefined roles, and "server-admin" even when the static test does not know it.
TEST_F(library_test, role_name_refuses_predefined_roles_before_building_a_record)
{
    const refusal_case kRefusals[] = {
        {"server-admin", 0, SET_REQ}, {"server-admin", 0, DELETE_REQ},
        {"server-admin", 1, SET_REQ}, {"platform-admin", 1, SET_REQ},
        {"platform-admin", 1, DELETE_REQ}, {"ops", -1, DELETE_REQ},
    };
    for (const auto &r : kRefusals) {
        olkd_tk_reset();
        olkd_tk_set_static_role_result(r.static_result);
        const auto info = role_info(r.name, r.msg_type, 1);
        EXPECT_EQ(olkd_cmi_role_name_modify(&info), OLKD_ERR_ROLE_NOT_MODIFIABLE) << r.name;
        expect_nothing_sent();
        EXPECT_EQ(olkd_tk_util_count(OLKD_TK_PERM_GROUP_SHOW), 0u);
        EXPECT_TRUE(assert_records().empty());
    }
}

// A missing name is recorded and refused: nothing else is called or sent.
TEST_F(library_test, role_name_missing_is_recorded_and_refused)
{
    const auto info = role_info(nullptr, SET_REQ, 1);
    // 0x40540020: the operation never judges a name, so never says it is invalid.
    EXPECT_EQ(olkd_cmi_role_name_modify(&info), 0x40540020u);
    EXPECT_TRUE(one_assertion_record("olkd_cmi_role_name_modify", "info->role_name != nullptr"));
    EXPECT_EQ(olkd_tk_util_call_count(), 0u);
    expect_nothing_sent();
}

// Any message type but set or delete is recorded; the request still goes out, with
// no_flag as initialised.
TEST_F(library_test, role_name_other_message_type_is_recorded_and_sent)
{
    for (const cmi_msg_t msg_type : {GETNEXT_REQ, GET_REQ, RYB_GET_REQ}) {
        start_over();
        const auto info = role_info("ops", msg_type);
        EXPECT_EQ(olkd_cmi_role_name_modify(&info), 0u);
        EXPECT_TRUE(
            one_assertion_record("olkd_cmi_role_name_modify", "set_no_flag(record.no_flag"));
        ASSERT_EQ(olkd_tk_call_count(), 1u);
        EXPECT_TRUE(is_role_request(*olkd_tk_call(0), 0x397, GET_REQ,
                                    perm_group_record(kRoleNameOperation, std::nullopt, "ops"),
                                    kUser, kSession, kQueue));
    }
}

// ---- description ---------------------------------------------------------------------

struct descr_case {
    const char *what;
    std::string name;
    const char *description;
    cmi_msg_t msg_type;
    std::string sent_name;
    std::string sent_description;
    std::optional<uint32> no_flag;
};

const descr_case kDescrCases[] = {
    {"set", "ops", "Operators of the core", SET_REQ, "ops", "Operators of the core", 0},
    {"set empty", "ops", "", SET_REQ, "ops", "", 0},
    {"set 127 characters", "ops", k127.c_str(), SET_REQ, "ops", k127, 0},
    {"40-character role cut to 32", k40, "x", SET_REQ, k32, "x", 0},
    {"clear without a description", "ops", nullptr, DELETE_REQ, "ops", "", 1},
    {"clear ignores the description", "ops", k128.c_str(), DELETE_REQ, "ops", "", 1},
    {"get-next copies nothing", "ops", "not read", GETNEXT_REQ, "ops", "", std::nullopt},
    {"get-next without a description", "ops", nullptr, GETNEXT_REQ, "ops", "", std::nullopt},
};

void PrintTo(const descr_case &c, std::ostream *os) { *os << c.what; }

class descr_sent : public library_test, public ::testing::WithParamInterface<descr_case> {};

// Message type 3 for every msg_type; no_flag tells set from clear; the description is
// read only for a set. The static-role test is never consulted.
TEST_P(descr_sent, exact_record_with_message_type_3)
{
    const descr_case &c = GetParam();
    for (const int verified : {0, 1}) {
        olkd_tk_reset();
        olkd_tk_set_name_verify_result(verified);
        olkd_tk_set_static_role_result(1);
        const auto info = descr_info(c.name.c_str(), c.description, c.msg_type);
        EXPECT_EQ(olkd_cmi_role_descr_modify(&info), 0u);
        ASSERT_EQ(olkd_tk_call_count(), 1u);
        EXPECT_TRUE(is_role_request(*olkd_tk_call(0), 0x391, SET_REQ,
                                    description_record(c.no_flag, c.sent_name, c.sent_description),
                                    kUser, kSession, kQueue));
        ASSERT_EQ(olkd_tk_util_count(OLKD_TK_NAME_VERIFY), 1u);
        const olkd_tk_util_call_t &verify = *olkd_tk_util_call(0);
        EXPECT_EQ(verify.fn, OLKD_TK_NAME_VERIFY);
        EXPECT_EQ(verify.q, kQueue);
        EXPECT_EQ(verify.name, info.role_name);
        EXPECT_EQ(verify.flags, 5);
        EXPECT_EQ(olkd_tk_util_count(OLKD_TK_STATIC_ROLE), 0u);
        EXPECT_EQ(olkd_tk_util_count(OLKD_TK_PERM_GROUP_INIT), 1u);
        EXPECT_EQ(olkd_tk_util_count(OLKD_TK_PERM_GROUP_SHOW), 0u);
        EXPECT_TRUE(assert_records().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(cases, descr_sent, ::testing::ValuesIn(kDescrCases),
                         [](const auto &p) { return std::to_string(p.index); });

// debug_flag is not read: the description record is never dumped, and the request is
// the same with the flag set or clear.
TEST_F(library_test, descr_debug_flag_changes_nothing)
{
    for (const cmi_msg_t msg_type : {SET_REQ, DELETE_REQ}) {
        olkd_tk_reset();
        const auto plain = descr_info("ops", "Operators", msg_type, 0);
        EXPECT_EQ(olkd_cmi_role_descr_modify(&plain), 0u);
        const auto debug = descr_info("ops", "Operators", msg_type, 1);
        EXPECT_EQ(olkd_cmi_role_descr_modify(&debug), 0u);
        EXPECT_EQ(olkd_tk_util_count(OLKD_TK_PERM_GROUP_SHOW), 0u);
        ASSERT_EQ(olkd_tk_call_count(), 2u);
        EXPECT_TRUE(same_bytes(payload_of(*olkd_tk_call(0)), payload_of(*olkd_tk_call(1))));
    }
}

struct descr_refusal {
    const char *what;
    const char *name;
    const char *description;
    int verify_result;
    syserr_t result;
    size_t verifications;
    size_t inits;
};

// Refusals send and print nothing and write no assertion record.
TEST_F(library_test, descr_refusals_send_nothing)
{
    const descr_refusal kRefusals[] = {
        {"missing role name", nullptr, "x", 0, OLKD_ERR_INVALID_ROLE, 0, 0},
        {"unverified role name", "ops", "x", -1, OLKD_ERR_INVALID_ROLE, 1, 0},
        {"128 characters", "ops", k128.c_str(), 0, OLKD_ERR_DESCR_TOO_LONG, 1, 1},
    };
    for (const auto &r : kRefusals) {
        olkd_tk_reset();
        olkd_tk_set_name_verify_result(r.verify_result);
        const auto info = descr_info(r.name, r.description, SET_REQ, 1);
        EXPECT_EQ(olkd_cmi_role_descr_modify(&info), r.result) << r.what;
        EXPECT_EQ(olkd_tk_util_count(OLKD_TK_NAME_VERIFY), r.verifications) << r.what;
        EXPECT_EQ(olkd_tk_util_count(OLKD_TK_PERM_GROUP_INIT), r.inits) << r.what;
        EXPECT_EQ(olkd_tk_util_count(OLKD_TK_PERM_GROUP_SHOW), 0u) << r.what;
        EXPECT_EQ(olkd_tk_call_count(), 0u) << r.what;
        EXPECT_EQ(olkd_tk_print_count(), 0u) << r.what;
        EXPECT_TRUE(assert_records().empty()) << r.what;
    }
}

// A set without a description is recorded and refused: sending the record would clear
// the stored description, which the caller did not ask for.
TEST_F(library_test, descr_set_without_description_is_recorded_and_refused)
{
    const auto info = descr_info("ops", nullptr, SET_REQ, 1);
    EXPECT_EQ(olkd_cmi_role_descr_modify(&info), 0x40540020u);
    EXPECT_TRUE(
        one_assertion_record("olkd_cmi_role_descr_modify", "info->description != nullptr"));
    EXPECT_EQ(olkd_tk_call_count(), 0u);
    EXPECT_EQ(olkd_tk_util_count(OLKD_TK_PERM_GROUP_SHOW), 0u);
}

// ---- what both pass on from the exchange ---------------------------------------------

TEST_F(library_test, role_operations_pass_on_the_daemon_status_and_transport_failures)
{
    const auto name = role_info("ops", DELETE_REQ);
    const auto descr = descr_info("ops", "x", SET_REQ);
    expect_exchange_results([&] { return olkd_cmi_role_name_modify(&name); });
    expect_exchange_results([&] { return olkd_cmi_role_descr_modify(&descr); });
}

} // namespace
