// The library over the transport's fault-injection build: every transport failure of
// each kind of request comes back as 0x80540000 | (errno & 0xFFF), printed once at the
// request's level, and every fault the transport absorbs leaves the result unchanged.
#include "fault_sweep.h"
#include "olkd_cmi_intf.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace olkd_test;

class library_faults : public fault_sweep {};

// The line the transport's printer writes for a failure.
std::string printed_line(const char *level_name, int level, int err)
{
    return std::string("olkd transport: ") + level_name + " (level " + std::to_string(level) +
           "): " + std::strerror(err) + "\n";
}

// Runs one library call with stderr captured; a result of 0 is the answer, anything else
// must be the failure code of errno, printed once at `level`.
attempt_result judged(const std::function<uint32_t()> &operation, int level)
{
    ::testing::internal::CaptureStderr();
    errno = 0;
    const uint32_t code = operation();
    const int err = errno;
    const std::string printed = ::testing::internal::GetCapturedStderr();
    if (code == 0 && printed.empty())
        return {true, 0};
    EXPECT_EQ(code, 0x80540000u | (static_cast<uint32_t>(err) & 0xFFFu)) << std::hex << code;
    EXPECT_EQ(printed, printed_line(level == 1 ? "detail" : "error", level, err));
    return {false, err};
}

TEST_F(library_faults, a_description_set_sends_its_record_once_or_fails_with_the_errno)
{
    start_answering(answer(0, {'d', 'o', 'n', 'e'})); // data the library releases
    sweep("description set (2376-byte record)", [](int32 seq) {
        return judged(
            [seq] {
                const olkd_cmi_role_descr_modify_info_t info{
                    seq, "night-ops", "on call at night", SET_REQ, "admin", "pts-7", 0};
                return olkd_cmi_role_descr_modify(&info);
            },
            2);
    });
}

TEST_F(library_faults, distribution_commit_and_abort_fail_with_the_errno_or_are_sent_once)
{
    const struct {
        const char *name;
        syserr_t (*operation)(const olkd_cmi_role_ryb_modify_info_t *);
    } cases[] = {
        {"distribution on (4-byte payload)", olkd_cmi_role_fabric_distribute_modify},
        {"commit (no payload)", olkd_cmi_role_commit},
        {"abort (no payload)", olkd_cmi_role_abort},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start_answering(answer(0));
        sweep(c.name, [&](int32 seq) {
            return judged(
                [&] {
                    const olkd_cmi_role_ryb_modify_info_t info{seq,     1,       SET_REQ,
                                                               "admin", "pts-7", 0};
                    return c.operation(&info);
                },
                2);
        });
    }
}

// 5000 entries of 36 bytes: the answer's data comes in three messages.
TEST_F(library_faults, the_feature_list_comes_whole_or_the_query_fails_with_the_errno)
{
    const bytes list = pattern(5000 * 36, 9);
    start_answering(answer(0, list));
    sweep("feature-name query (answer in three messages)", [&](int32 seq) {
        olkd_role_feature_name_entry_t *entries = nullptr;
        int32 count = -1;
        const attempt_result r = judged(
            [&] { return olkd_cmi_role_feature_names_get(seq, &entries, &count, 0); }, 1);
        if (r.answered) {
            EXPECT_EQ(count, 5000);
            EXPECT_EQ(std::memcmp(entries, list.data(), list.size()), 0);
        } else {
            EXPECT_EQ(entries, nullptr);
            EXPECT_EQ(count, -1);
        }
        std::free(entries);
        return r;
    });
}

} // namespace
