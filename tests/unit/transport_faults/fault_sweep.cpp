// The fault sweep: see fault_sweep.h.
#include "fault_sweep.h"

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

namespace olkd_test {
namespace {

using steady = std::chrono::steady_clock;

// How much longer than the time-out a request may take: scheduling, and the slower
// sanitizer builds.
constexpr std::chrono::milliseconds kMargin{750};

// The time-out of a request whose socket stays not ready: it can only end at the
// deadline, which comes sooner.
constexpr std::chrono::milliseconds kShortTimeout{40};

// Errnos injected at every call: some the transport waits out or retries (EINTR,
// EAGAIN), some that replace a kept connection found dead when sending (EPIPE,
// ECONNRESET, ENOTCONN), some it can only pass on, and one with bits above the low 12.
constexpr int kErrnos[] = {EINTR, EAGAIN, EPIPE, ECONNRESET, ENOTCONN, ENOMEM, EACCES, 0x1234};

struct fault {
    unsigned call;
    int err;             // 0: a short send or receive
    bool onward = false; // and every later call of the same kind
};

// The faults set on one request: one, or a sequence.
using setting = std::vector<fault>;

std::string setting_of(const setting &faults)
{
    std::string text;
    for (const fault &f : faults) {
        text += (text.empty() ? "call=" : ";call=") + std::to_string(f.call) +
                (f.onward ? "+" : "") +
                (f.err == 0 ? std::string(",short") : ",errno=" + std::to_string(f.err));
    }
    return text;
}

// The settings tried at the Nth call: each errno of the list and a short transfer there;
// then sequences on one request, each a fault the transport absorbs followed by another
// on the call it makes next (the wait after a send that found no room, interrupted; an
// interrupted transfer whose wait is interrupted too), and a socket that stays not ready
// until the deadline.
std::vector<setting> settings_at(unsigned n)
{
    std::vector<setting> out;
    for (const int err : kErrnos)
        out.push_back({{n, err}});
    out.push_back({{n, 0}});
    out.push_back({{n, EAGAIN}, {n + 1, EINTR}});
    out.push_back({{n, EINTR}, {n + 1, EINTR}});
    out.push_back({{n, EAGAIN, true}});
    return out;
}

const char *call_name(olkd_transport_call_t call)
{
    switch (call) {
    case OLKD_TRANSPORT_CALL_SOCKET:
        return "socket";
    case OLKD_TRANSPORT_CALL_CONNECT:
        return "connect";
    case OLKD_TRANSPORT_CALL_SEND:
        return "sendmsg";
    case OLKD_TRANSPORT_CALL_RECEIVE:
        return "recvmsg";
    case OLKD_TRANSPORT_CALL_POLL:
        return "poll";
    default:
        return "none";
    }
}

// A request frame whose lengths add up to the message (header layout in frame_of).
bool whole_frame(const bytes &f)
{
    return f.size() >= kRequestHeader && get32(f, 0) == kMagic && get32(f, 4) == kVersion &&
           kRequestHeader + uint64_t{get32(f, 28)} + get32(f, 32) + get32(f, 36) == f.size();
}

// An injected errno comes back unchanged. A short send leaves the daemon a broken
// request: a protocol error. A short receive is one too when it cuts the header, and
// otherwise leaves the data incomplete: the end of the connection (a message cut to
// nothing) or the time-out (the rest never comes). Without a fault nothing fails.
bool explains(const fault &f, olkd_transport_call_t where, int err)
{
    if (where == OLKD_TRANSPORT_CALL_NONE)
        return false;
    if (f.err != 0)
        return err == f.err;
    if (where == OLKD_TRANSPORT_CALL_SEND)
        return err == EPROTO;
    return err == EPROTO || err == ECONNRESET || err == ETIMEDOUT;
}

// The faults the request must come through, answered and seen once by the daemon:
//  - EINTR in a poll, send or receive: an interrupted wait or transfer is made again;
//  - EAGAIN in a connect, send or receive: the socket is not ready yet (the daemon's
//    listen queue is full, there is no room to send or nothing to read), which is
//    waited for until the deadline;
//  - EPIPE, ECONNRESET or ENOTCONN in the send on a kept connection: the connection
//    is dead, and the one permitted resend goes over a new connection.
bool absorbed(const fault &f, olkd_transport_call_t where, bool kept)
{
    switch (f.err) {
    case EINTR:
        return where == OLKD_TRANSPORT_CALL_POLL || where == OLKD_TRANSPORT_CALL_SEND ||
               where == OLKD_TRANSPORT_CALL_RECEIVE;
    case EAGAIN:
        return where == OLKD_TRANSPORT_CALL_CONNECT || where == OLKD_TRANSPORT_CALL_SEND ||
               where == OLKD_TRANSPORT_CALL_RECEIVE;
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
        return kept && where == OLKD_TRANSPORT_CALL_SEND;
    default:
        return false;
    }
}

// Where each fault of the setting took effect, as the trace says.
olkd_transport_call_t where_of(const olkd_transport_fault_trace_t &trace, size_t i)
{
    return i < OLKD_TRANSPORT_MAX_FAULTS ? trace.faulted[i] : OLKD_TRANSPORT_CALL_NONE;
}

// A request must come through when some fault of its setting took effect and each that
// did is one the transport absorbs; a fault on every later call of a kind is waited out
// only until the deadline.
bool must_be_answered(const setting &faults, const olkd_transport_fault_trace_t &trace, bool kept)
{
    bool any = false;
    for (size_t i = 0; i < faults.size(); ++i) {
        const olkd_transport_call_t where = where_of(trace, i);
        if (where == OLKD_TRANSPORT_CALL_NONE)
            continue;
        if (faults[i].onward || !absorbed(faults[i], where, kept))
            return false;
        any = true;
    }
    return any;
}

// A failure is explained by a fault that took effect; the deadline, by one on every later
// call of a kind.
::testing::AssertionResult explained(const setting &faults,
                                     const olkd_transport_fault_trace_t &trace, int err)
{
    std::string where;
    for (size_t i = 0; i < faults.size(); ++i) {
        const olkd_transport_call_t at = where_of(trace, i);
        if (explains(faults[i], at, err) ||
            (faults[i].onward && at != OLKD_TRANSPORT_CALL_NONE && err == ETIMEDOUT))
            return ::testing::AssertionSuccess();
        where += std::string(" ") + call_name(at);
    }
    return ::testing::AssertionFailure() << "failed with errno " << err << " ("
                                         << std::strerror(err) << ") after faults in" << where;
}

size_t open_descriptors()
{
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return 0;
    size_t n = 0;
    while (readdir(dir) != nullptr)
        ++n;
    closedir(dir);
    return n;
}

struct traced {
    attempt_result result{false, 0};
    olkd_transport_fault_trace_t trace{};
    steady::duration took{};
};

traced run(const std::function<attempt_result(int32)> &make, int32 seq)
{
    traced t;
    const auto begin = steady::now();
    t.result = make(seq);
    t.took = steady::now() - begin;
    t.trace = olkd_transport_fault_trace();
    return t;
}

traced run_on_new_thread(const std::function<attempt_result(int32)> &make, int32 seq)
{
    traced t;
    std::thread([&] { t = run(make, seq); }).join();
    return t;
}

} // namespace

void fault_sweep::SetUp()
{
    fake_daemon_test::SetUp();
    setenv("OLKD_TIMEOUT_MS", std::to_string(kSweepTimeout.count()).c_str(), 1);
    unsetenv(OLKD_TRANSPORT_FAULT_ENV);
}

void fault_sweep::start_answering(const reply &answer)
{
    // The daemon of an earlier sweep is stopped first: it holds a finished thread for
    // each of its connections, hundreds of them, and a 32-bit process has no room for
    // the stacks of several sweeps.
    daemons_.clear();
    {
        const std::lock_guard lock(mutex_);
        seen_.clear();
    }
    start([this, answer](const received &r, size_t) {
        if (!whole_frame(r.frame))
            return reply{{}, true};
        const std::lock_guard lock(mutex_);
        ++seen_[static_cast<int32>(get32(r.frame, 20))];
        return answer;
    });
}

size_t fault_sweep::seen(int32 seq)
{
    const std::lock_guard lock(mutex_);
    const auto it = seen_.find(seq);
    return it == seen_.end() ? 0 : it->second;
}

void fault_sweep::sweep(const std::string &name,
                        const std::function<attempt_result(int32 seq)> &make)
{
    fake_daemon &d = *daemons_.back();
    // A call for a socket that does not exist drops the test thread's kept connection.
    const auto drop_kept_connection = [&] {
        use_socket(dir_ + "/absent.sock");
        call(request{});
        use_socket(d.path());
    };
    drop_kept_connection();
    const size_t descriptors = open_descriptors();

    int32 seq = 1000;
    std::vector<int32> answered;
    unsigned requests = 0;
    unsigned syscalls = 0;
    unsigned failed = 0;
    unsigned affected = 0; // requests some fault took effect in
    std::map<std::string, unsigned> injected; // by system call
    for (const bool kept : {false, true}) {
        unsigned quiet = 0; // values of N in a row at which no fault took effect
        for (unsigned n = 1; quiet < 3; ++n) {
            bool took_effect = false;
            for (const setting &f : settings_at(n)) {
                SCOPED_TRACE(std::string(kept ? "kept" : "fresh") + " connection, " +
                             setting_of(f));
                if (kept) {
                    const int32 warm_up = seq++;
                    ASSERT_TRUE(run(make, warm_up).result.answered) << "without a fault";
                    answered.push_back(warm_up);
                }
                const int32 this_seq = seq++;
                const bool until_deadline = f.back().onward;
                const auto timeout = until_deadline ? kShortTimeout : kSweepTimeout;
                setenv("OLKD_TIMEOUT_MS", std::to_string(timeout.count()).c_str(), 1);
                setenv(OLKD_TRANSPORT_FAULT_ENV, setting_of(f).c_str(), 1);
                const traced t = kept ? run(make, this_seq) : run_on_new_thread(make, this_seq);
                unsetenv(OLKD_TRANSPORT_FAULT_ENV);
                setenv("OLKD_TIMEOUT_MS", std::to_string(kSweepTimeout.count()).c_str(), 1);

                ++requests;
                syscalls += t.trace.calls;
                bool here = false;
                for (size_t i = 0; i < f.size(); ++i) {
                    if (where_of(t.trace, i) != OLKD_TRANSPORT_CALL_NONE) {
                        here = true;
                        ++injected[call_name(where_of(t.trace, i))];
                    }
                }
                took_effect = took_effect || here;
                affected += here ? 1 : 0;
                EXPECT_LT(t.took, timeout + kMargin);
                if (must_be_answered(f, t.trace, kept)) {
                    EXPECT_TRUE(t.result.answered)
                        << "failed with errno " << t.result.err << " after a fault in "
                        << call_name(where_of(t.trace, 0));
                }
                if (t.result.answered) {
                    EXPECT_EQ(seen(this_seq), 1u);
                    answered.push_back(this_seq);
                } else {
                    ++failed;
                    EXPECT_TRUE(explained(f, t.trace, t.result.err));
                    EXPECT_LE(seen(this_seq), 1u);
                }
            }
            quiet = took_effect ? 0 : quiet + 1;
        }
    }

    // One last request on a fresh connection: the daemon accepts connections in order,
    // so once it is answered every earlier one has been accepted; then all are waited
    // for to end, whatever they still held having been read.
    drop_kept_connection();
    const int32 last = seq++;
    EXPECT_TRUE(run_on_new_thread(make, last).result.answered);
    answered.push_back(last);
    EXPECT_TRUE(d.wait_ended(d.connections()));

    {
        const std::lock_guard lock(mutex_);
        for (const auto &[s, count] : seen_)
            EXPECT_LE(count, 1u) << "request " << s << " reached the daemon " << count << " times";
    }
    for (const int32 s : answered)
        EXPECT_EQ(seen(s), 1u) << "answered request " << s;
    EXPECT_EQ(open_descriptors(), descriptors) << "descriptors left open";

    unsigned faults = 0;
    std::string where;
    for (const auto &[call_kind, count] : injected) {
        faults += count;
        where += " " + call_kind + " " + std::to_string(count);
    }
    std::printf("[ sweep    ] %s: %u requests with a fault set, %u system calls made, %u faults "
                "injected (%s ) in %u of them: %u failed as explained, %u answered all the same\n",
                name.c_str(), requests, syscalls, faults, where.c_str(), affected, failed,
                affected - failed);
}

} // namespace olkd_test
