// The transport's fault-injection build against the fake daemon: the setting itself, and
// the sweep of every system call of each kind of request (fault_sweep.h).
#include "fault_sweep.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace {

using namespace olkd_test;

class transport_faults : public fault_sweep {};

TEST_F(transport_faults, the_setting_names_one_call_and_what_it_does)
{
    start_answering(answer(0));
    const struct {
        const char *setting;
        int err; // 0: answered
        olkd_transport_call_t faulted;
        bool complains; // a line on stderr
    } cases[] = {
        // A fresh connection: socket, connect, then the request.
        {"call=1,errno=24", 24, OLKD_TRANSPORT_CALL_SOCKET, false},
        {"call=2,errno=0x6F", 0x6F, OLKD_TRANSPORT_CALL_CONNECT, false},
        {"call=3,errno=12", 12, OLKD_TRANSPORT_CALL_SEND, false},
        {"call=3,short", EPROTO, OLKD_TRANSPORT_CALL_SEND, false},
        {"call=1,short", 0, OLKD_TRANSPORT_CALL_NONE, false}, // socket cannot be short
        {"call=999,errno=5", 0, OLKD_TRANSPORT_CALL_NONE, false},
        {"", 0, OLKD_TRANSPORT_CALL_NONE, false},
        {"call=0,errno=5", 0, OLKD_TRANSPORT_CALL_NONE, true},
        {"call=1,errno=0", 0, OLKD_TRANSPORT_CALL_NONE, true},
        {"call=1,errno=5x", 0, OLKD_TRANSPORT_CALL_NONE, true},
        {"call=-1,errno=5", 0, OLKD_TRANSPORT_CALL_NONE, true},
        {"call=1,shorter", 0, OLKD_TRANSPORT_CALL_NONE, true},
        {"errno=5", 0, OLKD_TRANSPORT_CALL_NONE, true},
        {"call=1,errno=5;", 0, OLKD_TRANSPORT_CALL_NONE, true},
        {"call=1+errno=5", 0, OLKD_TRANSPORT_CALL_NONE, true},
        {"call=1,errno=5;call=2,errno=5;call=3,errno=5;call=4,errno=5;call=5,errno=5", 0,
         OLKD_TRANSPORT_CALL_NONE, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting);
        use_socket(dir_ + "/absent.sock");
        call(request{}); // leaves no kept connection
        use_socket(daemons_.back()->path());
        setenv(OLKD_TRANSPORT_FAULT_ENV, c.setting, 1);
        ::testing::internal::CaptureStderr();
        const result r = call(request{});
        const std::string printed = ::testing::internal::GetCapturedStderr();
        unsetenv(OLKD_TRANSPORT_FAULT_ENV);
        const olkd_transport_fault_trace_t trace = olkd_transport_fault_trace();
        EXPECT_EQ(trace.faulted[0], c.faulted);
        if (c.err == 0) {
            EXPECT_EQ(r.status, 0);
            EXPECT_GE(trace.calls, 4u); // socket, connect, sendmsg, recvmsg at least
        } else {
            EXPECT_EQ(r.status, -1);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(trace.calls, std::strtoul(c.setting + 5, nullptr, 10));
        }
        EXPECT_EQ(!printed.empty(), c.complains) << printed;
    }
}

// Several faults on one request, each on the call it names, on a fresh connection:
// socket (1), connect (2), sendmsg (3), then a send that found no room waits in poll
// before it is made again.
TEST_F(transport_faults, a_setting_of_several_faults_sets_each_on_its_call)
{
    start_answering(answer(0));
    const struct {
        const char *setting;
        int err; // 0: answered
        olkd_transport_call_t faulted[2];
        uint32 calls; // 0: not counted
    } cases[] = {
        // No room to send, then the wait for room interrupted: waited for again.
        {"call=3,errno=11;call=4,errno=4", 0,
         {OLKD_TRANSPORT_CALL_SEND, OLKD_TRANSPORT_CALL_POLL}, 7},
        // The send interrupted, and its wait too.
        {"call=3,errno=4;call=4,errno=4", 0,
         {OLKD_TRANSPORT_CALL_SEND, OLKD_TRANSPORT_CALL_POLL}, 7},
        // The first fault takes a call that two name.
        {"call=4,errno=11;call=4,errno=4", 0,
         {OLKD_TRANSPORT_CALL_RECEIVE, OLKD_TRANSPORT_CALL_NONE}, 5},
        // No room to send until the deadline: every send fails, the polls between them
        // do not.
        {"call=3+,errno=11", ETIMEDOUT, {OLKD_TRANSPORT_CALL_SEND, OLKD_TRANSPORT_CALL_NONE},
         0},
        {"call=1+,errno=24;call=3,errno=5", 24,
         {OLKD_TRANSPORT_CALL_SOCKET, OLKD_TRANSPORT_CALL_NONE}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting);
        use_socket(dir_ + "/absent.sock");
        call(request{}); // leaves no kept connection
        use_socket(daemons_.back()->path());
        setenv(OLKD_TRANSPORT_FAULT_ENV, c.setting, 1);
        const auto begin = std::chrono::steady_clock::now();
        const result r = call(request{});
        const auto took = std::chrono::steady_clock::now() - begin;
        unsetenv(OLKD_TRANSPORT_FAULT_ENV);
        const olkd_transport_fault_trace_t trace = olkd_transport_fault_trace();
        EXPECT_EQ(trace.faulted[0], c.faulted[0]);
        EXPECT_EQ(trace.faulted[1], c.faulted[1]);
        EXPECT_EQ(r.status, c.err == 0 ? 0 : -1);
        if (c.err != 0) {
            EXPECT_EQ(r.err, c.err);
        }
        if (c.calls != 0) {
            EXPECT_EQ(trace.calls, c.calls);
        }
        if (c.err == ETIMEDOUT) {
            EXPECT_GE(took, kSweepTimeout);
        }
    }
}

// The kinds of request: the frame sent and the answer that comes back, after a pause.
struct request_kind {
    const char *name;
    request req;
    int32_t status;
    bytes data;
    size_t chunk;
    std::chrono::milliseconds delay{0};
};

std::vector<request_kind> request_kinds()
{
    request small;
    small.opcode = 0x1DF1;
    small.payload = {2, 0, 0, 0};
    request record; // a permission-group record, 2376 bytes
    request commit;
    commit.opcode = 0x1DF2;
    commit.payload = {};
    commit.null_payload = true;
    request query;
    query.opcode = 0x1DE4;
    query.msg_type = GET_REQ;
    query.payload = {0x0F, 0, 0, 0};
    return {
        {"small payload", small, 0, {}, kChunk},
        {"2376-byte record", record, 7, {'o', 'k'}, kChunk},
        {"commit without payload", commit, 0, {}, kChunk},
        {"answer in four messages", query, 0, pattern(3 * kChunk + 1000, 5), kChunk},
        // The first receive finds nothing yet: the transport then waits in poll.
        {"answer after 10 ms", small, 0, {}, kChunk, std::chrono::milliseconds(10)},
    };
}

TEST_F(transport_faults, every_fault_of_every_request_fails_it_cleanly_or_changes_nothing)
{
    for (const request_kind &k : request_kinds()) {
        SCOPED_TRACE(k.name);
        reply slow = answer(k.status, k.data, k.chunk);
        slow.delay = k.delay;
        start_answering(slow);
        sweep(k.name, [&](int32 seq) {
            request r = k.req;
            r.q = seq;
            const result out = call(r);
            if (out.status == k.status && out.data_bytes() == k.data &&
                out.size == static_cast<int32>(k.data.size()))
                return attempt_result{true, 0};
            EXPECT_EQ(out.status, -1);
            EXPECT_EQ(out.data, nullptr);
            return attempt_result{false, out.err};
        });
    }
}

} // namespace
