// The library keeps no state: calls on several threads at once each send their own
// request and get their own answer. Run under the thread sanitizer in CI.
#include "olkd_cmi_intf.h"
#include "olkd_test_support.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace olkd_test;

namespace {

constexpr int kThreads = 8;
// Request numbers are t * 1000 + round, so rounds must not exceed 1000 if threads are to keep
// apart: thread 1 uses 1000 to 1199 and thread 2 starts at 2000.
constexpr int kRounds = 200;

// One thread's work: a description set, a component-group change, a fabric enable and
// a command-group rule (two exchanges), each checked against what this thread sent.
bool run_thread(int t)
{
    olkd_tk_reset();
    olkd_tk_set_access_scope(OLKD_PERM_GROUP_COMMAND_TYPE_CONFIG, RULE_ACCESS_SCOPE_CONFIG);
    const std::string role = "role-" + std::to_string(t);
    const std::string feature = "feature-" + std::to_string(t);
    // The data of the scripted answer: a 4-byte command type, then the feature name. Only the
    // name's characters are copied, and the zero fill terminates it.
    unsigned char list[36] = {};
    const uint32_t config = OLKD_PERM_GROUP_COMMAND_TYPE_CONFIG;
    std::memcpy(list, &config, 4);
    std::memcpy(list + 4, feature.data(), feature.size());

    for (int round = 0; round < kRounds; ++round) {
        const int32 q = t * 1000 + round;
        const std::string descr = "descr " + std::to_string(q);
        // The statuses run from 1 to 8, different for each thread and never 0, so another thread's
        // answer or a plain success fails the comparison.
        olkd_tk_script_status(t + 1);
        const olkd_cmi_role_descr_modify_info_t d{q, role.c_str(), descr.c_str(), SET_REQ,
                                                  "user", "session", 0};
        if (olkd_cmi_role_descr_modify(&d) != static_cast<syserr_t>(t + 1))
            return false;

        const olkd_cmi_role_comp_group_info_t g{q, OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP,
                                                role.c_str(), nullptr, DELETE_REQ,
                                                "user", "session", 0};
        if (olkd_cmi_comp_grp_modify(&g) != 0)
            return false;

        const olkd_tk_answer_t answer{0, 0, list, sizeof list, sizeof list};
        olkd_tk_script_answer(&answer);
        const olkd_cmi_role_rule_modify_info_t r{
            q, role.c_str(), round, OLKD_PERM_GROUP_RULE_PERMIT,
            OLKD_PERM_GROUP_COMMAND_TYPE_CONFIG, nullptr, RULE_PERMISSION_PERMIT,
            RULE_ACCESS_TYPE_COMMAND_GROUP, RULE_ACCESS_SCOPE_CONFIG, feature.c_str(),
            SET_REQ, "user", "session", 0, 0};
        if (olkd_cmi_role_rule_modify(&r) != 0)
            return false;

        // 110 is 0x6E, which comes back in the low byte of the expected 0x8054006E. It is the
        // round's only scripted failure, and the final print count allows one per round.
        olkd_tk_script_failure(110);
        const olkd_cmi_role_ryb_modify_info_t e{q, static_cast<olk_bool_t>(t), SET_REQ,
                                                "user", "session", 0};
        if (olkd_cmi_role_fabric_distribute_modify(&e) != 0x8054006Eu)
            return false;
    }

    // Every request this thread recorded is its own, in order.
    if (olkd_tk_call_count() != static_cast<size_t>(kRounds) * 5)
        return false;
    for (int round = 0; round < kRounds; ++round) {
        const int32 q = t * 1000 + round;
        // A round records five requests: the description at 0, the component group at 1, the
        // rule's two exchanges at 2 and 3, the fabric at 4. Round 2 thus starts at index 10 and
        // its second rule exchange is at 13.
        const olkd_tk_call_t &descr = *olkd_tk_call(static_cast<size_t>(round) * 5);
        const std::string expected = "descr " + std::to_string(q);
        // Comparing size() + 1 bytes takes in the terminator, so a longer text that merely begins
        // the same fails.
        if (descr.q != q || descr.opcode != 0x391 ||
            std::memcmp(descr.payload_copy + 41, expected.c_str(), expected.size() + 1) != 0 ||
            std::memcmp(descr.payload_copy + 8, role.c_str(), role.size() + 1) != 0)
            return false;
        const olkd_tk_call_t &rule = *olkd_tk_call(static_cast<size_t>(round) * 5 + 3);
        if (rule.q != q || rule.opcode != 0x38F)
            return false;
    }
    return olkd_tk_print_count() == static_cast<size_t>(kRounds);
}

TEST(threads, concurrent_calls_each_send_and_receive_their_own)
{
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    // Each lambda copies t, which the loop goes on changing, but shares the counter by reference,
    // so the threads must be joined before it is read or goes out of scope.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &good] {
            if (run_thread(t))
                ++good;
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(good.load(), kThreads);
}

} // namespace
