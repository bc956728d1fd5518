// The transport stand-in against a fake daemon on a private socket: the exact request
// frame, the answer and its data, every failure with its errno, and the connection kept
// per thread (reuse, replacement, fork, several threads).
#include "cmi.h"
#include "olkd_fake_daemon.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace olkd_test;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

reply answer_zero(const received &, size_t)
{
    return answer(0);
}

class transport : public fake_daemon_test {};

// ---- The exchange -----------------------------------------------------------------

TEST_F(transport, sends_the_exact_frame_once_and_hands_back_the_answer)
{
    // kMaxText is the longest text that is still accepted; the test of oversized requests uses
    // kMaxText + 1 and expects EMSGSIZE. The strings must outlive the requests, which hold only
    // their c_str() pointers.
    static const std::string longest_user(kMaxText, 'u');
    static const std::string longest_session(kMaxText, 's');
    struct frame_case {
        const char *name;
        request req;
    };
    request feature_query;
    feature_query.opcode = 0x1DE4;
    feature_query.msg_type = GET_REQ;
    feature_query.payload = {0x0F, 0, 0, 0};
    feature_query.user = "";
    feature_query.session = "";
    feature_query.service = 296;
    feature_query.q = 3;
    feature_query.options = 0;
    request commit;
    commit.opcode = 0x1DF2;
    commit.payload = {};
    // An empty payload and a null payload pointer are separate settings of the request; this case
    // covers the null pointer, which is accepted as long as there is no size to go with it.
    commit.null_payload = true;
    request null_texts;
    null_texts.user = nullptr;
    null_texts.session = nullptr;
    request largest;
    largest.user = longest_user.c_str();
    largest.session = longest_session.c_str();
    largest.payload = pattern(kMaxPayload, 7);
    request negative_values;
    negative_values.msg_type = DELETE_REQ;
    negative_values.service = -2;
    negative_values.q = -1;
    negative_values.options = INT32_MIN;
    const frame_case cases[] = {
        {"permission-group record", request{}},
        {"feature-name query", feature_query},
        {"no payload", commit},
        {"null texts sent empty", null_texts},
        {"largest texts and payload", largest},
        {"negative values", negative_values},
    };
    for (const frame_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Status 7 is neither success nor a transport failure: a positive status is the daemon's
        // own and comes back unchanged, with its data. Each case starts its own daemon, so the
        // request count below covers that case alone.
        fake_daemon &d = start([](const received &, size_t) { return answer(7, {'o', 'k'}); });
        const result r = call(c.req);
        EXPECT_EQ(r.status, 7);
        EXPECT_EQ(r.data_bytes(), (bytes{'o', 'k'}));
        EXPECT_EQ(r.size, 2);
        const auto got = d.requests();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].frame, frame_of(c.req));
    }
}

TEST_F(transport, receives_the_answer_data_whole_in_any_chunking)
{
    struct data_case {
        int32_t status;
        size_t size;
        size_t chunk;
    };
    // The sizes sit on the edges: nothing, one byte, exactly one chunk, one byte more, many chunks
    // and the largest answer allowed. With chunks of 1000, 200 * 1024 = 204800 bytes arrive as 204
    // full messages and a last one of 800. 0x7FFFFFFF is the largest status that is not negative.
    const data_case cases[] = {
        {0, 0, kChunk},          {7, 0, kChunk},
        {0x7FFFFFFF, 1, kChunk}, {0, kChunk, kChunk},
        {0, kChunk + 1, kChunk}, {3, 200 * 1024, kChunk},
        {0, 200 * 1024, 1000},   {0, kMaxResponse, kChunk},
    };
    for (const data_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes in chunks of " + std::to_string(c.chunk));
        const bytes data = pattern(c.size, 3);
        start([&](const received &, size_t) { return answer(c.status, data, c.chunk); });
        const result r = call(request{});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.size, static_cast<int32>(c.size));
        if (c.size == 0) {
            // An answer without data leaves the pointer null, whatever its status, so a caller has
            // to look at the size or the pointer before reading.
            EXPECT_EQ(r.data, nullptr);
        } else {
            EXPECT_TRUE(r.data_bytes() == data);
        }
    }
}

// The data may come with the header, all of it or a first part, or after it: the
// transport takes it whole either way (olkd-sim sends it with the header when it fits
// one message).
TEST_F(transport, takes_the_data_with_the_header_or_after_it)
{
    const bytes small = pattern(300, 5);
    const bytes large = pattern(kChunk + 10, 6);
    // Appends the bytes from `from` up to but not including `to` to a copy of the header, so both
    // travel as one message. part() cuts the same kind of range for the messages that follow.
    const auto with = [](bytes header, const bytes &data, size_t from, size_t to) {
        header.insert(header.end(), data.begin() + static_cast<std::ptrdiff_t>(from),
                      data.begin() + static_cast<std::ptrdiff_t>(to));
        return header;
    };
    const auto part = [](const bytes &data, size_t from, size_t to) {
        return bytes(data.begin() + static_cast<std::ptrdiff_t>(from),
                     data.begin() + static_cast<std::ptrdiff_t>(to));
    };
    // Each header announces the full length, however the data is split: 300 bytes may come as 0 +
    // 300, 100 + 200 or 300 + 0. The large data is 10 bytes over a chunk, so it needs at least two
    // messages.
    const struct {
        const char *name;
        bytes data;
        std::vector<bytes> messages;
    } cases[] = {
        {"all of it with the header", small, {with(answer_header(2, 300), small, 0, 300)}},
        {"the header alone, then all of it", small, {answer_header(2, 300), small}},
        {"a first part with the header", small,
         {with(answer_header(2, 300), small, 0, 100), part(small, 100, 300)}},
        {"a whole chunk with the header, then the rest", large,
         {with(answer_header(2, kChunk + 10), large, 0, kChunk), part(large, kChunk, kChunk + 10)}},
        {"one byte with the header, then the rest in a chunk", large,
         {with(answer_header(2, kChunk + 10), large, 0, 10), part(large, 10, kChunk + 10)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start([&](const received &, size_t) { return reply{c.messages}; });
        const result r = call(request{});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.size, static_cast<int32>(c.data.size()));
        EXPECT_TRUE(r.data_bytes() == c.data);
    }
}

// ---- Failures ---------------------------------------------------------------------

TEST_F(transport, refuses_a_malformed_answer_and_drops_the_connection)
{
    // A well-formed header is 16 bytes with no data. The short case keeps 12 of them and the long
    // one grows to 20 while still announcing no data, so only the length of the message is at
    // fault.
    const bytes good = answer_header(0, 0);
    const struct {
        const char *name;
        std::vector<bytes> messages;
    } cases[] = {
        {"bad magic", {answer_header(0, 0, 0x574B4C4F)}},
        {"bad version", {answer_header(0, 0, kMagic, 2)}},
        {"short header", {bytes(good.begin(), good.begin() + 12)}},
        {"header with extra bytes", {[&] {
             bytes h = good;
             h.resize(20);
             return h;
         }()}},
        {"negative status", {answer_header(-1, 0)}},
        {"more data than announced", {answer_header(0, 4), pattern(8, 0)}},
        {"data message over the chunk size",
         {answer_header(0, kChunk + 1), pattern(kChunk + 1, 0)}},
        {"more data with the header than announced", {[&] {
             bytes h = answer_header(0, 4);
             h.resize(16 + 5);
             return h;
         }()}},
        {"more than a chunk with the header", {[&] {
             // The header announces kChunk + 2 bytes and the message carries kChunk + 1, fewer
             // than announced. The chunk limit is therefore the only rule broken, unlike the case
             // above, where 5 bytes come for an announced 4.
             bytes h = answer_header(0, kChunk + 2);
             h.resize(16 + kChunk + 1);
             return h;
         }()}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake_daemon &d = start([&](const received &, size_t) { return reply{c.messages}; });
        const result r = call(request{});
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.err, EPROTO);
        EXPECT_EQ(r.data, nullptr);
        // After a malformed answer the position in the exchange is unknown, and anything still
        // queued could be taken for the answer to the next request. The connection therefore has
        // to end, not just the call.
        EXPECT_TRUE(d.wait_ended(1)) << "the connection was kept";
        EXPECT_EQ(d.requests().size(), 1u);
    }
}

// The transport reads no data: when it tried to, the daemon (which sends none) would
// leave it waiting until the time-out.
TEST_F(transport, refuses_an_oversized_answer_without_reading_it)
{
    // The first length is one over the limit. The second is the largest unsigned value, which read
    // as a signed 32-bit number would be -1 and pass a signed comparison with the limit.
    for (const uint32_t data_len : {kMaxResponse + 1, 0xFFFFFFFFu}) {
        SCOPED_TRACE(data_len);
        fake_daemon &d =
            start([&](const received &, size_t) { return reply{{answer_header(0, data_len)}}; });
        const auto begin = steady::now();
        const result r = call(request{});
        EXPECT_LT(steady::now() - begin, 1s);
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.err, EMSGSIZE);
        EXPECT_EQ(r.data, nullptr);
        EXPECT_TRUE(d.wait_ended(1));
    }
}

// A script for a request on a kept connection: the first request and any resent one
// are answered with status 0, the second as the case says.
fake_daemon::script second_request(const reply &second)
{
    // The reply is copied into the lambda because the script runs later, after this function has
    // returned. Index 1 is the second request the daemon receives; a resend would be index 2 and
    // get status 0.
    return [second](const received &, size_t i) { return i == 1 ? second : answer(0); };
}

// The second call goes out on the kept connection; a resent request would succeed.
TEST_F(transport, reports_a_daemon_gone_mid_request_and_never_sends_again)
{
    const struct {
        const char *name;
        reply second;
    } cases[] = {
        {"closed before answering", {{}, true}},
        {"closed after the header", {{answer_header(0, 10)}, true}},
        {"closed in the data", {{answer_header(0, 100), pattern(40, 0)}, true}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake_daemon &d = start(second_request(c.second));
        ASSERT_EQ(call(request{}).status, 0);
        const result r = call(request{});
        EXPECT_EQ(r.status, -1);
        // Both errors are accepted because the close can show up while sending, as EPIPE, or while
        // waiting for the answer, as ECONNRESET.
        EXPECT_TRUE(r.err == ECONNRESET || r.err == EPIPE) << std::strerror(r.err);
        EXPECT_EQ(r.data, nullptr);
        // One request from each call. A third would be a resend, which could carry out a change
        // twice, since the daemon may have acted on the request before it went away.
        EXPECT_EQ(d.requests().size(), 2u);
    }
}

TEST_F(transport, reports_no_daemon_as_connect_does)
{
    use_socket(dir_ + "/absent.sock");
    result r = call(request{});
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.err, ENOENT);

    // A socket that is bound but does not listen: a daemon that went away.
    const std::string path = dir_ + "/stale.sock";
    const sockaddr_un addr = address_of(path);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr), 0);
    extra_files_.push_back(path);
    use_socket(path);
    r = call(request{});
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.err, ECONNREFUSED);
    close(fd);
}

TEST_F(transport, gives_up_at_the_time_out_and_never_sends_again)
{
    setenv("OLKD_TIMEOUT_MS", "200", 1);
    const struct {
        const char *name;
        reply second;
    } cases[] = {
        {"no answer", {}},
        {"header but no data", {{answer_header(0, 10)}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake_daemon &d = start(second_request(c.second));
        ASSERT_EQ(call(request{}).status, 0);
        const auto begin = steady::now();
        const result r = call(request{});
        const auto took = steady::now() - begin;
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.err, ETIMEDOUT);
        // The lower bound leaves 5 ms below the 200 ms setting for clock rounding; the upper one
        // is wide enough for a busy machine yet still catches a wait that ignores the setting.
        EXPECT_GE(took, 195ms);
        EXPECT_LT(took, 1500ms);
        // The late answer could still arrive on this connection and would then be read as the
        // answer to the next request, so a time-out has to drop it.
        EXPECT_TRUE(d.wait_ended(1)) << "the connection was kept";
        EXPECT_EQ(d.requests().size(), 2u);
    }
}

// Descriptors of the test's own, closed at the end of the scope.
struct descriptors {
    std::vector<int> fds;
    descriptors() = default;
    // A copy would close the same numbers a second time, by when they may belong to other files.
    // The destructor also does the closing when an ASSERT leaves the test early.
    descriptors(const descriptors &) = delete;
    descriptors &operator=(const descriptors &) = delete;
    ~descriptors()
    {
        for (const int fd : fds)
            close(fd);
    }
};

// A daemon that listens but never accepts, its listen queue full of connections: each
// connect fails with EAGAIN, which lasts until the deadline and is then the time-out.
TEST_F(transport, a_listen_queue_full_until_the_deadline_is_a_time_out)
{
    setenv("OLKD_TIMEOUT_MS", "200", 1);
    const std::string path = dir_ + "/full.sock";
    const sockaddr_un addr = address_of(path);
    const auto *const to = reinterpret_cast<const sockaddr *>(&addr);
    descriptors held;
    const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    held.fds.push_back(listener);
    ASSERT_EQ(bind(listener, to, sizeof addr), 0);
    extra_files_.push_back(path);
    ASSERT_EQ(listen(listener, 0), 0);
    // A backlog of 0 still lets some connections queue, and how many is up to the kernel, so the
    // loop connects until one is refused instead of counting on a number.
    for (;;) {
        // A blocking connect would wait here for room in the queue; the non-blocking one fails at
        // once with EAGAIN. The sockets stay open in `held`, since they are what keeps the queue
        // full during the call.
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        held.fds.push_back(fd);
        if (connect(fd, to, sizeof addr) != 0) {
            ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
            break;
        }
        ASSERT_LT(held.fds.size(), 100u) << "the listen queue never filled";
    }

    use_socket(path);
    const auto begin = steady::now();
    const result r = call(request{});
    const auto took = steady::now() - begin;
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.err, ETIMEDOUT) << std::strerror(r.err);
    EXPECT_GE(took, 195ms);
    EXPECT_LT(took, 1500ms);
}

// A daemon answering after 300 ms: in time unless the setting is a valid 200.
TEST_F(transport, reads_the_time_out_setting_and_falls_back_on_a_bad_one)
{
    // One daemon serves all the cases, and the time-out is read again for each call. The late
    // answer of the first case belongs to a connection already given up, so it cannot reach the
    // next case.
    start([](const received &, size_t) {
        reply r = answer(0);
        r.delay = 300ms;
        return r;
    });
    const struct {
        const char *value; // null: unset
        bool times_out;
    } cases[] = {
        {"200", true}, {nullptr, false}, {"", false},      {"abc", false},
        {"0", false},  {"-200", false},  {"200ms", false}, {"99999999999", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "unset");
        if (c.value != nullptr)
            setenv("OLKD_TIMEOUT_MS", c.value, 1);
        else
            unsetenv("OLKD_TIMEOUT_MS");
        const result r = call(request{});
        EXPECT_EQ(r.status, c.times_out ? -1 : 0);
        if (c.times_out) {
            EXPECT_EQ(r.err, ETIMEDOUT);
        }
    }
}

TEST_F(transport, refuses_bad_arguments_and_oversized_requests_without_sending)
{
    // This daemon would answer any request with success, so a request that slipped through would
    // show up in the status as well as in the counts at the end.
    fake_daemon &d = start(answer_zero);
    const std::string too_long(kMaxText + 1, 'x');
    request long_user;
    long_user.user = too_long.c_str();
    request long_session;
    long_session.session = too_long.c_str();
    request big_payload;
    big_payload.payload = pattern(kMaxPayload + 1, 0);
    for (const request *r : {&long_user, &long_session, &big_payload}) {
        const result out = call(*r);
        EXPECT_EQ(out.status, -1);
        EXPECT_EQ(out.err, EMSGSIZE);
    }

    const unsigned char payload[4] = {};
    void *data = nullptr;
    // On entry the size is that of the payload, hence 4 here. The cases share the variable, and
    // the last one depends on the earlier refusals having left it non-zero: a null payload is only
    // wrong together with a size.
    int32 size = 4;
    int32 negative = -1;
    const struct {
        const char *name;
        const void *payload;
        void **recv_data;
        int32 *data_size;
    } cases[] = {
        {"null recv_data", payload, nullptr, &size},
        {"null data_size", payload, &data, nullptr},
        {"negative size", payload, &data, &negative},
        {"null payload with a size", nullptr, &data, &size},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that an EINVAL left over from the one before cannot pass for
        // this one's.
        errno = 0;
        EXPECT_EQ(cmi_req_resp(0x391, SET_REQ, c.payload, c.recv_data, c.data_size, "admin",
                               "pts-7", 37, 42, 15),
                  -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(data, nullptr);
    }
    // The arguments are checked before connecting, so a refused call does not even open a
    // connection.
    EXPECT_EQ(d.connections(), 0);
    EXPECT_TRUE(d.requests().empty());
}

// ---- The kept connection ----------------------------------------------------------

TEST_F(transport, keeps_one_connection_for_the_calls_of_a_thread)
{
    fake_daemon &d = start(answer_zero);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(call(request{}).status, 0);
    EXPECT_EQ(d.connections(), 1);
    EXPECT_EQ(d.requests().size(), 3u);

    // A new socket setting is followed at once.
    fake_daemon &other = start(answer_zero);
    EXPECT_EQ(call(request{}).status, 0);
    EXPECT_EQ(other.requests().size(), 1u);
    // The first daemon's count stays at 3, which shows that its connection, though still open, was
    // not used once the setting named another socket.
    EXPECT_EQ(d.requests().size(), 3u);
}

TEST_F(transport, replaces_a_kept_connection_found_dead_and_sends_once)
{
    const struct {
        const char *name;
        reply first;
    } cases[] = {
        {"closed by the daemon", {answer(0).messages, true}},
        {"no longer read by the daemon", {answer(0).messages, false, 0ms, true}},
        {"with a stray message", {{answer_header(0, 0), answer_header(9, 0)}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake_daemon &d = start([&](const received &, size_t i) {
            return i == 0 ? c.first : answer(5, {'n', 'e', 'w'});
        });
        EXPECT_EQ(call(request{}).status, 0);
        // The whole first reply, stray message included, must be out before the second call looks
        // at the connection, and a close must have happened too. Otherwise the call could find the
        // connection still in order and use it.
        ASSERT_TRUE(d.wait_answered(1));
        if (c.first.close) {
            ASSERT_TRUE(d.wait_ended(1));
        }

        const result r = call(request{});
        EXPECT_EQ(r.status, 5);
        EXPECT_EQ(r.data_bytes(), (bytes{'n', 'e', 'w'}));
        const auto got = d.requests();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].connection, 0);
        EXPECT_EQ(got[1].connection, 1);
        EXPECT_EQ(got[1].frame, frame_of(request{}));
    }
}

// The daemon answers with the number of the connection a request came on.
TEST_F(transport, child_after_fork_connects_anew_and_leaves_the_parents_connection)
{
    fake_daemon &d = start([](const received &r, size_t) { return answer(r.connection); });
    ASSERT_EQ(call(request{}).status, 0);

    // The child inherits the descriptor of connection 0. If both processes used it, either could
    // receive the answer meant for the other.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const result r = call(request{});
        // The child's connection is the daemon's second, number 1, so status 1 means success.
        // _exit ends the child without running the fixture's clean-up or the rest of the tests a
        // second time.
        _exit(r.status == 1 ? 0 : 1);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << "the child's call failed";

    // Status 0 is the number of the parent's first connection, so the parent still uses it after
    // the child has come and gone.
    EXPECT_EQ(call(request{}).status, 0);
    EXPECT_EQ(d.connections(), 2);
    EXPECT_EQ(d.requests().size(), 3u);
}

// The descriptor of this process's connection to the daemon at `path`: the socket whose
// peer is bound to that path (the daemon's own ends are bound to it themselves).
int connection_to(const std::string &path)
{
    // getpeername fails on numbers that are closed, not sockets or not connected, so the scan
    // simply passes over them. The zeroed address keeps the path terminated for the comparison.
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_un peer{};
        socklen_t len = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) == 0 &&
            peer.sun_family == AF_UNIX && path == peer.sun_path)
            return fd;
    }
    return -1;
}

// The child closes the socket it inherited and opens a file that gets the same number.
// Its call connects anew and leaves that file open: the descriptor is no longer the
// connection the child inherited, whatever its number.
TEST_F(transport, child_after_fork_leaves_open_a_file_that_took_the_inherited_number)
{
    fake_daemon &d = start(answer_zero);
    ASSERT_EQ(call(request{}).status, 0);
    const int inherited = connection_to(d.path());
    ASSERT_GE(inherited, 0);
    const std::string file = dir_ + "/child.txt";
    {
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    extra_files_.push_back(file);

    enum { kAnswered = 0, kCallFailed = 1, kFileClosed = 2, kNoFile = 3 };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(inherited);
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        // open takes the lowest free number, which need not be the one just closed; in that case
        // dup2 puts the file there, so the test does not depend on which numbers are free.
        if (fd < 0 || (fd != inherited && dup2(fd, inherited) != inherited))
            _exit(kNoFile);
        struct stat before = {};
        fstat(inherited, &before);
        const result r = call(request{});
        struct stat after = {};
        // Three ways to lose the file are told apart from keeping it: the number is closed and
        // fstat fails, it now names a socket and not a regular file, or it names another file with
        // a different inode.
        if (fstat(inherited, &after) != 0 || !S_ISREG(after.st_mode) ||
            after.st_ino != before.st_ino)
            _exit(kFileClosed);
        _exit(r.status == 0 ? kAnswered : kCallFailed);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_NE(WEXITSTATUS(wstatus), kFileClosed) << "the child's call closed its file";
    EXPECT_EQ(WEXITSTATUS(wstatus), kAnswered);

    EXPECT_EQ(call(request{}).status, 0) << "the parent's connection is still open";
    EXPECT_EQ(d.connections(), 2);
    EXPECT_EQ(d.requests().size(), 3u);
}

// The daemon echoes each payload with its first word as status.
TEST_F(transport, serves_threads_at_once_each_on_its_own_connection)
{
    constexpr int kThreads = 8;
    constexpr int kCalls = 200;
    fake_daemon &d = start([](const received &r, size_t) {
        // The payload is the last 8 bytes of the frame. Its first word, t * 1000 + i, is unique to
        // one call as long as kCalls stays at or below 1000, so thread 3's call 5 must get back
        // 3005.
        const bytes payload(r.frame.begin() + static_cast<std::ptrdiff_t>(r.frame.size() - 8),
                            r.frame.end());
        return answer(static_cast<int32_t>(get32(payload, 0)), payload);
    });

    std::atomic<int> ready{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread waits until all have started, so that the calls overlap. Without this,
            // early threads could finish before later ones begin and sharing would go unnoticed.
            ++ready;
            while (ready < kThreads)
                std::this_thread::yield();
            for (int i = 0; i < kCalls; ++i) {
                request req;
                req.payload = bytes(8);
                put_u32(req.payload, 0, static_cast<uint32_t>(t * 1000 + i));
                put_u32(req.payload, 4, static_cast<uint32_t>(t));
                const result r = call(req);
                if (r.status != t * 1000 + i || r.data_bytes() != req.payload)
                    ++wrong;
            }
        });
    for (std::thread &t : threads)
        t.join();

    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(d.connections(), kThreads);
    EXPECT_TRUE(d.wait_ended(kThreads)) << "a thread's connection outlived it";
    std::vector<int> thread_of(kThreads, -1);
    for (const received &r : d.requests()) {
        // The last 4 bytes of a frame are the second payload word, the thread number. The first
        // request seen on a connection sets its owner, and each later one must name the same
        // thread.
        const auto t = static_cast<int>(get32(r.frame, r.frame.size() - 4));
        int &owner = thread_of[static_cast<size_t>(r.connection)];
        if (owner < 0)
            owner = t;
        EXPECT_EQ(owner, t) << "connection " << r.connection << " shared by threads";
    }
}

// ---- The printer ------------------------------------------------------------------

TEST(transport_printer, writes_one_line_with_the_level_and_the_error_text)
{
    const struct {
        int32 level;
        int32 err;
        const char *line;
    } cases[] = {
        {2, ECONNREFUSED, "olkd transport: error (level 2): Connection refused\n"},
        {1, ETIMEDOUT, "olkd transport: detail (level 1): Connection timed out\n"},
        {2, EPROTO, "olkd transport: error (level 2): Protocol error\n"},
        {9, 0x1234, "olkd transport: report (level 9): Unknown error 4660\n"},
    };
    for (const auto &c : cases) {
        ::testing::internal::CaptureStderr();
        // ENOTSUP is not among the errors printed here, so a printer that left its own argument in
        // errno would be noticed. The check comes before the captured text is fetched, as that may
        // change errno too.
        errno = ENOTSUP;
        EXPECT_EQ(olk_print_mts_error_message(c.level, c.err), 0);
        EXPECT_EQ(errno, ENOTSUP) << "the caller reads errno after printing";
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    }
}

} // namespace
