// Fabric distribution, commit and abort, and through them the request exchange that
// every operation shares: the exact transport call, the failure path and the release
// of the response.
#include "olkd_cmi_intf.h"
#include "olkd_test_support.h"

#include <cerrno>
#include <cstring>

using namespace olkd_test;

namespace {

const char kUser[] = "admin";
const char kSession[] = "pts-7";

olkd_cmi_role_ryb_modify_info_t info_with(uint32 enable, cmi_msg_t msg_type = SET_REQ,
                                          olk_bool_t debug_flag = 0)
{
    return {42, enable, msg_type, kUser, kSession, debug_flag};
}

using operation = syserr_t (*)(const olkd_cmi_role_ryb_modify_info_t *);

struct fabric_case {
    const char *name;
    operation op;
    uint32 opcode;
    bool has_payload;
};

const fabric_case kOperations[] = {
    {"distribute", olkd_cmi_role_fabric_distribute_modify, 0x1DF1, true},
    {"commit", olkd_cmi_role_commit, 0x1DF2, false},
    {"abort", olkd_cmi_role_abort, 0x1DF3, false},
};

class fabric : public library_test, public ::testing::WithParamInterface<fabric_case> {};

// The exact call: opcode, message type 3, payload and size, the caller's user name and
// session id pointers, 37, q, 15; nothing else of the role utility library is touched.
TEST_P(fabric, sends_one_exact_request_for_any_message_type_and_debug_flag)
{
    const fabric_case &c = GetParam();
    for (const cmi_msg_t msg_type : {SET_REQ, DELETE_REQ, GET_REQ, RYB_GET_REQ}) {
        olkd_tk_reset();
        const auto info = info_with(1, msg_type, 1);
        EXPECT_EQ(c.op(&info), 0u);
        ASSERT_EQ(olkd_tk_call_count(), 1u);
        const olkd_tk_call_t &call = *olkd_tk_call(0);
        EXPECT_EQ(call.opcode, c.opcode);
        EXPECT_EQ(call.msg_type, 3);
        EXPECT_EQ(call.username, kUser);
        EXPECT_EQ(call.session_id, kSession);
        EXPECT_EQ(call.service, 37);
        EXPECT_EQ(call.q, 42);
        EXPECT_EQ(call.options, 15);
        if (c.has_payload) {
            EXPECT_NE(call.payload, nullptr);
            EXPECT_EQ(call.size_in, 4);
            bytes one(4);
            put_u32(one, 0, 1);
            EXPECT_EQ(payload_of(call), one);
        } else {
            EXPECT_EQ(call.payload, nullptr);
            EXPECT_EQ(call.size_in, 0);
        }
        EXPECT_EQ(olkd_tk_util_call_count(), 0u) << "no record is built or dumped";
        EXPECT_EQ(olkd_tk_print_count(), 0u);
    }
}

TEST_P(fabric, transport_failure_returns_the_low_12_bits_of_errno_after_one_print)
{
    const struct {
        int err;
        syserr_t expected;
    } kFailures[] = {{110, 0x8054006Eu}, {0x1234, 0x80540234u}, {0x1000, 0x80540000u}};
    for (const auto &f : kFailures) {
        olkd_tk_reset();
        // The double hands back a pointer that must not be released after a failure:
        // freeing it would abort the test.
        olkd_tk_script_failure(f.err);
        const auto info = info_with(1);
        EXPECT_EQ(GetParam().op(&info), f.expected) << "errno " << f.err;
        EXPECT_EQ(olkd_tk_release_count(), 0u);
        ASSERT_EQ(olkd_tk_print_count(), 1u);
        EXPECT_EQ(olkd_tk_print(0)->level, 2);
        EXPECT_EQ(olkd_tk_print(0)->err, f.err);
    }
}

// A printer that changes errno must not change the code: it is the one printed.
TEST_P(fabric, transport_failure_code_is_the_printed_errno)
{
    olkd_tk_script_failure(ECONNREFUSED);
    olkd_tk_print_clobbers_errno(EINTR);
    const auto info = info_with(1);
    EXPECT_EQ(GetParam().op(&info), 0x80540000u | ECONNREFUSED);
    EXPECT_EQ(olkd_tk_print(0)->err, ECONNREFUSED);
}

// The response of a non-negative status is released, once; the status is passed on
// unchanged.
TEST_P(fabric, daemon_status_is_returned_unchanged_and_the_response_released)
{
    const unsigned char response[] = {1, 2, 3, 4, 5, 6, 7, 8};
    const struct {
        int32 status;
        bool with_response;
    } kAnswers[] = {{5, true}, {7, true}, {0, true}, {0, false}, {0x7FFFFFFF, true}};
    for (const auto &a : kAnswers) {
        olkd_tk_reset();
        const olkd_tk_answer_t answer{a.status, 0, a.with_response ? response : nullptr,
                                      sizeof response, sizeof response};
        olkd_tk_script_answer(&answer);
        const auto info = info_with(0);
        EXPECT_EQ(GetParam().op(&info), static_cast<syserr_t>(a.status));
        EXPECT_EQ(olkd_tk_print_count(), 0u);
        EXPECT_EQ(olkd_tk_response_count(), a.with_response ? 1u : 0u);
        EXPECT_EQ(olkd_tk_release_count(), a.with_response ? 1u : 0u) << "status " << a.status;
    }
}

INSTANTIATE_TEST_SUITE_P(all, fabric, ::testing::ValuesIn(kOperations),
                         [](const auto &p) { return std::string(p.param.name); });

// enable travels as the caller's 32-bit value, in host order, not reduced to 0 or 1.
TEST_F(library_test, distribute_sends_enable_unchanged)
{
    for (const uint32 enable : {0u, 1u, 2u, 5u, 0xFFFFFFFFu}) {
        olkd_tk_reset();
        const auto info = info_with(enable, DELETE_REQ);
        EXPECT_EQ(olkd_cmi_role_fabric_distribute_modify(&info), 0u);
        ASSERT_EQ(olkd_tk_call_count(), 1u);
        bytes expected(4);
        put_u32(expected, 0, enable);
        EXPECT_EQ(payload_of(*olkd_tk_call(0)), expected) << "enable " << enable;
        EXPECT_EQ(olkd_tk_call(0)->msg_type, 3);
    }
}

} // namespace
