// How far clients can push olkd-sim without locking others out or holding it up: idle
// connections, a flood of refused peers, more connections than the cap, clients that
// never read a large answer or read it slowly, a log nobody reads, descriptors run out.
#include "service_fixture.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace service_test;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

namespace {

// The sanitizer builds keep freed memory aside for a while and add their own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

double seconds_since(steady::time_point t)
{
    return std::chrono::duration<double>(steady::now() - t).count();
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A child under the uid 65534 that connects and closes as fast as it can for `run`;
// its count of connections comes through `out`. Only system calls after the fork.
pid_t start_flood(const std::string &socket, std::chrono::milliseconds run, int out)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket.c_str(), socket.size() + 1);
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    const gid_t groups[] = {kNobody};
    if (::setgroups(1, groups) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0)
        ::_exit(100);
    timespec start{}, now{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    long count = 0;
    do {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
            ++count;
        ::close(fd);
        ::clock_gettime(CLOCK_MONOTONIC, &now);
    } while ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 <
             run.count());
    const bool written = ::write(out, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
    ::_exit(written ? 0 : 101);
}

TEST_F(service_as_root, idle_connections_and_a_flood_of_refused_peers_leave_others_served)
{
    start();
    // The way to the socket open to all, so that only the peer check keeps others out.
    ASSERT_EQ(::chmod((dir_.path() + "/run").c_str(), 0711), 0);
    ASSERT_EQ(::chmod(socket_.c_str(), 0666), 0);
    std::vector<std::unique_ptr<raw_client>> idle;
    for (int i = 0; i < 600; ++i) {
        idle.push_back(std::make_unique<raw_client>(socket_));
        ASSERT_TRUE(idle.back()->connected()) << i;
    }
    int counted[2];
    ASSERT_EQ(::pipe(counted), 0);
    const pid_t flood = start_flood(socket_, 2500ms, counted[1]);
    std::this_thread::sleep_for(300ms);

    const auto asked = steady::now();
    const outcome shown = olkd_role(socket_, {"show"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out.rfind("distribution: off", 0), 0u) << shown.out;
    EXPECT_LT(seconds_since(asked), 5.0) << "within olkd-role's time-out";
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(ask(socket_, request(kOpcFeatureNames, u32_payload(0))), 0) << i;
    EXPECT_LE(status_kb(sim_->pid(), "Threads"), 512 + 16 + 8) << "one thread per connection";

    int status = 0;
    ASSERT_EQ(::waitpid(flood, &status, 0), flood);
    long connections = 0;
    ASSERT_EQ(::read(counted[0], &connections, sizeof connections),
              static_cast<ssize_t>(sizeof connections));
    ::close(counted[0]);
    ::close(counted[1]);
    EXPECT_GT(connections, 1000) << "the flood flooded";
    const std::string log = log_text();
    EXPECT_LE(count_of(log, "refusing the peer uid 65534"), 4u) << "once a second at most";
    EXPECT_LT(log.size(), 16u << 10);
}

TEST_F(service, connections_idle_for_the_idle_time_out_are_closed)
{
    start({"--idle-timeout", "1"});
    std::vector<std::unique_ptr<raw_client>> idle;
    for (int i = 0; i < 20; ++i) {
        idle.push_back(std::make_unique<raw_client>(socket_));
        ASSERT_EQ(idle.back()->ask(request(kOpcFeatureNames, u32_payload(0))), 0);
    }
    const auto since = steady::now();
    for (auto &c : idle)
        EXPECT_TRUE(c->closed_by_peer(5000));
    EXPECT_LT(seconds_since(since), 3.0);
    EXPECT_EQ(ask(socket_, request(kOpcFeatureNames, u32_payload(0))), 0) << "a new one is served";
}

// Another program holds the state file's write lock: every change waits for it in turn,
// so that no connection is idle, and one more past the cap is answered busy at once.
TEST_F(service, past_the_cap_with_no_connection_idle_a_new_client_is_answered_busy)
{
    start();
    ASSERT_EQ(create_role("r1"), 0);
    sqlite3 *holder = nullptr;
    ASSERT_EQ(sqlite3_open(state_.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::vector<std::unique_ptr<raw_client>> waiting;
    for (int i = 0; i < 512; ++i) {
        bytes descr = perm_group(kOpRoleDesc, 0, "r1");
        put_text(descr, kDescr, "value " + std::to_string(i));
        waiting.push_back(std::make_unique<raw_client>(socket_));
        ASSERT_TRUE(waiting.back()->send(request(kOpcRoleDescr, descr))) << i;
    }
    std::this_thread::sleep_for(300ms);

    raw_client late(socket_);
    EXPECT_EQ(late.ask(request(kOpcFeatureNames, u32_payload(0))), kBusy);
    EXPECT_TRUE(late.closed_by_peer());
    EXPECT_NE(log_text().find("512 connections are busy; a new one was answered busy"),
              std::string::npos)
        << log_text();

    ASSERT_EQ(sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(holder);
    size_t stored = 0;
    for (auto &c : waiting) {
        int32_t status = -1;
        std::string data;
        ASSERT_TRUE(c->receive(status, data, 20000));
        EXPECT_TRUE(status == 0 || status == kStorage) << status;
        stored += status == 0 ? 1 : 0;
    }
    EXPECT_GT(stored, 500u);
}

class large_answers : public service {
  protected:
    void SetUp() override
    {
        fill_roles(state_, 27500);
        read_ = request(kOpcConfigGet, config_get(kOpRoleListGet));
    }
    bytes read_;
};

// 64 clients ask for a 7.6 MB answer and never read it: the memory the daemon holds for
// them stays within its budget of answers (64 MiB) and one answer being made, the rest
// are answered busy, and the memory goes back once they are gone.
TEST_F(large_answers, clients_that_never_read_hold_bounded_memory_given_back_after)
{
    if (kSanitized)
        ::setenv("ASAN_OPTIONS", "quarantine_size_mb=1:detect_leaks=1", 1);
    start();
    std::string all;
    ASSERT_EQ(ask(socket_, read_, &all), 0);
    ASSERT_GT(all.size(), 7500000u);
    std::this_thread::sleep_for(200ms);
    const long before = status_kb(sim_->pid(), "VmRSS");

    std::vector<std::unique_ptr<raw_client>> stuck;
    for (int i = 0; i < 64; ++i) {
        stuck.push_back(std::make_unique<raw_client>(socket_));
        ASSERT_TRUE(stuck.back()->send(read_)) << i;
    }
    for (auto &c : stuck)
        ASSERT_TRUE(c->readable(30000)) << "every one is answered or told busy";
    std::this_thread::sleep_for(200ms);
    const long held = status_kb(sim_->pid(), "VmRSS") - before;
    const long bound_kb = (64 + 40) << 10;
    EXPECT_LT(held, kSanitized ? 3 * bound_kb : bound_kb) << "kB held";

    size_t answered = 0, busy = 0;
    for (auto &c : stuck) {
        std::string header;
        ASSERT_EQ(c->next_message(header), 16);
        uint32_t status = 0;
        std::memcpy(&status, header.data() + 8, 4);
        answered += status == 0 ? 1 : 0;
        busy += status == static_cast<uint32_t>(kBusy) ? 1 : 0;
    }
    // 8 answers of 7.6 MB fill the budget; more are answered only once an answer has
    // missed its deadline and given its room back.
    EXPECT_GE(answered, 1u);
    EXPECT_GE(busy, 1u);
    EXPECT_EQ(answered + busy, stuck.size());

    stuck.clear();
    std::this_thread::sleep_for(1s);
    if (!kSanitized) {
        EXPECT_LT(status_kb(sim_->pid(), "VmRSS") - before, 16 << 10) << "kB kept after";
    }
    EXPECT_EQ(ask(socket_, read_, &all), 0);
}

// A client that takes a message every half second: waiting for it to read the
// answer's 117 messages would take a minute.
class slow_reader {
  public:
    slow_reader(const std::string &socket, const bytes &read) : c_(socket)
    {
        EXPECT_TRUE(c_.send(read));
        thread_ = std::thread([this] {
            std::string message;
            while (c_.next_message(message, 15000) > 0) {
                ++taken_;
                std::this_thread::sleep_for(500ms);
            }
        });
    }
    ~slow_reader() { wait(); }
    // Until the daemon has closed the connection: how many messages came.
    int wait()
    {
        if (thread_.joinable())
            thread_.join();
        return taken_;
    }

  private:
    raw_client c_;
    std::atomic<int> taken_{0};
    std::thread thread_;
};

TEST_F(large_answers, an_answer_read_too_slowly_is_cut_off_at_its_deadline)
{
    start();
    const auto asked = steady::now();
    slow_reader reader(socket_, read_);
    EXPECT_LT(reader.wait(), 60) << "far from the 117 messages of the answer";
    const double took = seconds_since(asked);
    EXPECT_GT(took, 9.0);
    EXPECT_LT(took, 14.0) << "the whole answer's deadline is 10 s";
    EXPECT_NE(log_text().find("did not take its answer within 10 s"), std::string::npos)
        << log_text();
}

// A stop while a client still reads slowly: the connection is closed after the drain
// bound (5 s, then 1 s as set), and the daemon ends.
TEST_F(large_answers, a_stop_with_an_answer_still_being_read_ends_within_the_drain_bound)
{
    const struct {
        std::vector<std::string> options;
        int bound;
    } kBounds[] = {{{}, 5}, {{"--drain-timeout", "1"}, 1}};
    for (const auto &b : kBounds) {
        SCOPED_TRACE(b.bound);
        start(b.options);
        slow_reader reader(socket_, read_);
        std::this_thread::sleep_for(1s);
        const auto stopping = steady::now();
        EXPECT_EQ(sim_->stop(), 0);
        EXPECT_LT(seconds_since(stopping), b.bound + 2.0) << "the drain bound and the log's second";
        reader.wait();
        EXPECT_NE(log_text().find("closed 1 connection(s) still busy after " +
                                  std::to_string(b.bound) + " s"),
                  std::string::npos)
            << log_text();
    }
}

// Standard error on a FIFO that nobody reads: no change waits for the log, nor does the
// stop; once the log takes lines again, the number dropped is logged.
TEST_F(service, a_log_nobody_reads_holds_up_no_answer_and_no_stop)
{
    const std::string fifo = dir_.path() + "/log.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    sim_ = std::make_unique<daemon_process>(socket_, state_, fifo);
    ASSERT_TRUE(sim_->start());
    const auto changes = [this](const std::string &prefix) {
        raw_client c(socket_);
        double worst = 0;
        // More lines than the log's queue and its FIFO hold.
        for (int i = 0; i < 6000; ++i) {
            const auto asked = steady::now();
            const int32_t status = c.ask(
                request(kOpcRoleName, perm_group(kOpRoleName, 0, prefix + std::to_string(i))));
            worst = std::max(worst, seconds_since(asked));
            if (status != 0)
                return "change " + std::to_string(i) + ": status " + std::to_string(status);
        }
        return worst < 1.0 ? std::string() : "an answer took " + std::to_string(worst) + " s";
    };
    EXPECT_EQ(changes("a-"), "");

    const auto drain = [reader] {
        std::string text;
        char buf[65536];
        for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<size_t>(n));
        return text;
    };
    std::string taken = drain();
    EXPECT_EQ(taken.rfind("olkd-sim: state ", 0), 0u) << taken.substr(0, 200);
    // The log's thread writes what waits in its queue as the log takes it again: read
    // until nothing more comes for a while, so that the next line finds room instead of
    // being dropped with the others while the queue is still full.
    for (auto quiet = steady::now(); seconds_since(quiet) < 0.3;) {
        const std::string more = drain();
        if (!more.empty()) {
            taken += more;
            quiet = steady::now();
        }
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(create_role("after"), 0);
    for (int i = 0; i < 500 && taken.find("role after created") == std::string::npos; ++i) {
        std::this_thread::sleep_for(20ms);
        taken += drain();
    }
    EXPECT_NE(taken.find("role after created"), std::string::npos);
    EXPECT_NE(taken.find(" log line(s) dropped: the log did not take them in time\n"),
              std::string::npos);

    EXPECT_EQ(changes("b-"), "");
    const auto stopping = steady::now();
    EXPECT_EQ(sim_->stop(), 0);
    EXPECT_LT(seconds_since(stopping), 3.0);
    ::close(reader);
}

// With no descriptor left for a new connection, accepting pauses instead of spinning,
// and goes on once descriptors are free again.
TEST_F(service, out_of_descriptors_it_pauses_accepting_instead_of_spinning)
{
    start();
    const pid_t pid = sim_->pid();
    std::this_thread::sleep_for(200ms); // the connection start() made is gone
    const long threads = status_kb(pid, "Threads");
    rlimit old{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &old), 0);
    // No descriptor left at all: one more open fails (a sanitizer's own checks, which
    // need a pipe, are never run short in a thread started meanwhile).
    const rlimit tight = {static_cast<rlim_t>(lowest_free_descriptor(pid)), old.rlim_max};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &tight, nullptr), 0);
    std::vector<std::unique_ptr<raw_client>> waiting;
    for (int i = 0; i < 20; ++i)
        waiting.push_back(std::make_unique<raw_client>(socket_));
    std::this_thread::sleep_for(300ms);
    const long ticks = cpu_ticks(pid);
    std::this_thread::sleep_for(1s);
    EXPECT_LT(cpu_ticks(pid) - ticks, ::sysconf(_SC_CLK_TCK) / 5) << "under 0.2 s of 1 s";
    EXPECT_EQ(status_kb(pid, "Threads"), threads) << "no connection was taken";
    EXPECT_NE(log_text().find("cannot accept a connection: Too many open files; accepting "
                              "again in 100 ms"),
              std::string::npos)
        << log_text();

    waiting.clear();
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &old, nullptr), 0);
    EXPECT_EQ(ask(socket_, request(kOpcFeatureNames, u32_payload(0))), 0);
}

// Out of descriptors, the connection idle longest is retired for the new one, as at the
// cap of connections: a client that asks is served while others only hold connections
// open (it waited for their idle time-out, and gave up first).
TEST_F(service, out_of_descriptors_an_idle_connection_is_retired_for_a_new_one)
{
    if (kSanitized)
        GTEST_SKIP() << "the sanitizers' runtime takes a descriptor of its own when the new "
                        "connection's thread starts, and this test leaves none";
    start();
    const pid_t pid = sim_->pid();
    std::vector<std::unique_ptr<raw_client>> idle;
    for (int i = 0; i < 8; ++i)
        idle.push_back(std::make_unique<raw_client>(socket_));
    std::this_thread::sleep_for(300ms); // all accepted, each waiting for a request
    rlimit old{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &old), 0);
    const rlimit tight = {static_cast<rlim_t>(lowest_free_descriptor(pid)), old.rlim_max};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &tight, nullptr), 0);
    const auto asked = steady::now();
    EXPECT_EQ(ask(socket_, request(kOpcRoleName, perm_group(kOpRoleName, 0, "fresh"))), 0);
    EXPECT_LT(seconds_since(asked), 2.0);
    EXPECT_NE(log_text().find("cannot accept a connection: Too many open files; the connection "
                              "idle longest retired, accepting again in 10 ms"),
              std::string::npos)
        << log_text();
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &old, nullptr), 0);
    EXPECT_TRUE(idle.front()->closed_by_peer(2000)) << "the one idle longest";
}

} // namespace
