// olkd-sim's start and stop, and its state file while it runs: a listener that never
// accepts holds no start up, one daemon per socket and per state file, a journal removed
// or cut while it runs, the signals, and the start's smaller checks (feature file,
// socket path, leftovers, schema, read-only file system, options).
#include "service_fixture.h"

#include "olkd_sim_schema.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <set>
#include <sys/mount.h>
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

double seconds_since(steady::time_point t)
{
    return std::chrono::duration<double>(steady::now() - t).count();
}

// ---- who holds the socket and the state file ------------------------------------------

// Another program listens on the socket path and never accepts; its queue is full.
TEST_F(service, a_listener_that_never_accepts_holds_the_start_up_for_no_time)
{
    ASSERT_EQ(::mkdir((dir_.path() + "/run").c_str(), 0700), 0);
    const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket_.c_str(), socket_.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    std::vector<int> queued;
    for (int i = 0; i < 64; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const bool in = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        queued.push_back(fd);
        if (!in)
            break;
    }
    ASSERT_EQ(errno, EAGAIN) << "the queue is full";

    const auto started = steady::now();
    daemon_process second(socket_, state_, log_);
    EXPECT_EQ(second.run_to_exit(), 1);
    EXPECT_LT(seconds_since(started), 5.0);
    EXPECT_NE(second.log_text().find("another daemon already serves " + socket_), std::string::npos)
        << second.log_text();
    for (const int fd : queued)
        ::close(fd);
    ::close(listener);
}

// Started with standard descriptors closed, olkd-sim opens nothing of its own on them: a
// file opened on descriptor 2 takes the log's lines (the state file over its header,
// and every change is lost at the next start). The changes made are found by the next
// start, and the lock beside the socket holds nothing.
TEST_F(service, a_start_with_standard_descriptors_closed_keeps_every_change)
{
    const std::vector<int> kClosed[] = {{0}, {1}, {2}, {0, 1, 2}};
    for (const auto &closed : kClosed) {
        std::string n;
        for (const int fd : closed)
            n += std::to_string(fd);
        SCOPED_TRACE("closed: " + n);
        const std::string state = dir_.path() + "/closed" + n + ".db";
        const std::string socket = dir_.path() + "/closed" + n + ".sock";
        {
            daemon_process sim(socket, state, log_);
            sim.close_at_start(closed);
            ASSERT_TRUE(sim.start()) << sim.log_text();
            for (const char *role : {"r1", "r2", "r3"})
                EXPECT_EQ(ask(socket, request(kOpcRoleName, perm_group(kOpRoleName, 0, role))), 0);
            // A failure logged as well.
            EXPECT_EQ(ask(socket, request(kOpcRoleName, perm_group(kOpRoleName, 0, "r1"))), 5);
            EXPECT_EQ(sim.stop(), 0);
        }
        EXPECT_EQ(read_file(socket + ".lock"), "");
        daemon_process again(socket, state, log_);
        ASSERT_TRUE(again.start()) << again.log_text();
        const std::string roles = roles_text(socket);
        for (const char *role : {"r1", "r2", "r3"})
            EXPECT_NE(roles.find(std::string("role ") + role + " user\n"), std::string::npos)
                << roles;
        EXPECT_EQ(again.stop(), 0);
    }
}

// Ten times two daemons start at the same moment on one socket: one serves, the other
// stops and names the first one's pid.
TEST_F(service, of_two_daemons_started_at_once_on_one_socket_one_serves)
{
    for (int trial = 0; trial < 10; ++trial) {
        SCOPED_TRACE(trial);
        const std::string n = std::to_string(trial);
        daemon_process a(socket_, dir_.path() + "/a" + n + ".db", dir_.path() + "/a" + n + ".log");
        daemon_process b(socket_, dir_.path() + "/b" + n + ".db", dir_.path() + "/b" + n + ".log");
        std::thread first([&] { a.start(); });
        std::thread second([&] { b.start(); });
        first.join();
        second.join();
        // start() returns once the socket accepts, whichever daemon it is: the other one
        // stops by itself, after making its own state file, whose syncs can take seconds
        // in a sanitizer build beside other tests that sync.
        const auto settled = steady::now() + 30s;
        while (a.running() && b.running() && steady::now() < settled) {
            for (daemon_process *d : {&a, &b}) {
                if (d->running())
                    d->wait_exit(10);
            }
        }
        ASSERT_NE(a.running(), b.running()) << a.log_text() << b.log_text();
        daemon_process &serving = a.running() ? a : b;
        daemon_process &refused = a.running() ? b : a;
        EXPECT_NE(refused.log_text().find("another olkd-sim (pid " + std::to_string(serving.pid()) +
                                          ") serves " + socket_),
                  std::string::npos)
            << refused.log_text();
        EXPECT_EQ(create_role("r" + n), 0);
        EXPECT_EQ(serving.stop(), 0) << serving.log_text();
    }
}

TEST_F(service, a_second_daemon_on_the_same_state_file_is_refused_with_the_first_ones_pid)
{
    start();
    const std::string other_socket = dir_.path() + "/other/olkd.sock";
    daemon_process second(other_socket, state_, dir_.path() + "/second.log");
    EXPECT_EQ(second.run_to_exit(), 1);
    EXPECT_NE(second.log_text().find(state_ + " is in use by another olkd-sim (pid " +
                                     std::to_string(sim_->pid()) + ")"),
              std::string::npos)
        << second.log_text();
    EXPECT_FALSE(exists(other_socket));
    EXPECT_EQ(create_role("r1"), 0) << "the first one still serves";
}

// ---- a start that fails leaves nothing behind --------------------------------------------

// Every file and folder below `dir`, by its path from there.
std::set<std::string> listing(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
        names.insert(std::filesystem::relative(e.path(), dir).string());
    return names;
}

// Each refusal of the start ends it with status 1, saying why, and leaves no state file
// or journal that the start made: all it may leave is the socket's directory with the
// lock file beside the socket, when it got as far as the socket. In "in use" cases a
// first daemon serves the state file and the socket.
TEST_F(service, a_start_that_is_refused_leaves_no_state_file_or_journal_behind)
{
    const std::string open_dir = dir_.path() + "/open", second_state = dir_.path() + "/second.db";
    const std::string features = dir_.path() + "/features", other_run = dir_.path() + "/run2";
    ASSERT_EQ(::mkdir(open_dir.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(open_dir.c_str(), 0777), 0);
    write_file(features, "show alpha\nbogus beta\n");
    temp_dir logs; // apart, so that they are not in the listing
    const struct {
        const char *name;
        bool first_daemon;
        std::string socket, state;
        std::vector<std::string> options;
        std::string says;              // what the log says
        std::vector<std::string> left; // what the start left, in listing()'s words
    } kCases[] = {
        {"the way to the socket", false, open_dir + "/olkd.sock", state_, {},
         open_dir + " can be written by other users (mode 0777, not sticky)", {}},
        {"the way to the state file", false, socket_, open_dir + "/state.db", {},
         open_dir + " can be written by other users (mode 0777, not sticky)",
         {"run", "run/olkd.sock.lock"}},
        {"the socket in use", true, socket_, second_state, {}, "another olkd-sim (pid ", {}},
        {"the state file in use", true, other_run + "/olkd.sock", state_, {},
         state_ + " is in use by another olkd-sim (pid ", {"run2", "run2/olkd.sock.lock"}},
        {"a bad feature file", false, socket_, state_, {"--features", features},
         features + ":2: unknown command type \"bogus\"", {}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.first_daemon)
            start();
        std::set<std::string> expected = listing(dir_.path());
        expected.insert(c.left.begin(), c.left.end());
        const std::string log = logs.path() + "/refused-" + std::to_string(&c - kCases);
        daemon_process refused(c.socket, c.state, log, c.options);
        EXPECT_EQ(refused.run_to_exit(), 1);
        EXPECT_NE(refused.log_text().find(c.says), std::string::npos) << refused.log_text();
        EXPECT_EQ(listing(dir_.path()), expected);
        if (c.first_daemon) {
            EXPECT_EQ(sim_->stop(), 0);
            std::filesystem::remove_all(socket_.substr(0, socket_.rfind('/')));
            std::filesystem::remove_all(other_run);
            for (const char *suffix : {"", "-wal", "-shm"})
                ::unlink((state_ + suffix).c_str());
        }
    }
}

// ---- the journal while the daemon runs --------------------------------------------------

class journal : public service {
  protected:
    void SetUp() override
    {
        start();
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(create_role("before-" + std::to_string(i)), 0);
    }
    // After a kill -9 and a restart, every role that was acknowledged is there.
    void expect_kept_after_kill(const std::vector<std::string> &acknowledged)
    {
        sim_->kill9();
        start();
        const std::string roles = roles_text(socket_);
        for (const std::string &name : acknowledged)
            EXPECT_NE(roles.find("role " + name + " user\n"), std::string::npos) << name;
    }
    std::vector<std::string> acknowledged_before() const
    {
        std::vector<std::string> names;
        for (int i = 0; i < 200; ++i)
            names.push_back("before-" + std::to_string(i));
        return names;
    }
};

// The log removed, or replaced by an old copy of itself, while the daemon runs: what it
// holds is copied into the state file and a new log is started, so that changes go on
// and no acknowledged one is lost to a kill -9.
TEST_F(journal, a_removed_or_replaced_log_is_mended_and_no_acknowledged_change_is_lost)
{
    const std::string wal = state_ + "-wal", copy = state_ + "-wal.copy";
    std::vector<std::string> acknowledged = acknowledged_before();
    const auto create_more = [&](const std::string &prefix) {
        for (int i = 0; i < 100; ++i) {
            const std::string name = prefix + std::to_string(i);
            ASSERT_EQ(create_role(name), 0) << name << "\n" << log_text();
            acknowledged.push_back(name);
        }
    };
    ASSERT_EQ(::unlink(wal.c_str()), 0);
    create_more("after-removal-");
    const std::string mended = "the write-ahead log " + wal +
                               " was removed or replaced while olkd-sim had it open; every "
                               "change acknowledged so far was copied into " +
                               state_ + " and a new log was started";
    EXPECT_NE(log_text().find(mended), std::string::npos) << log_text();

    write_file(copy, read_file(wal));
    create_more("between-");
    ASSERT_EQ(::rename(copy.c_str(), wal.c_str()), 0);
    create_more("after-replacing-");
    expect_kept_after_kill(acknowledged);
}

TEST_F(journal, a_log_removed_while_no_change_comes_is_saved_within_a_second)
{
    ASSERT_EQ(::unlink((state_ + "-wal").c_str()), 0);
    std::this_thread::sleep_for(1500ms);
    expect_kept_after_kill(acknowledged_before());
}

// Another program reads the state file meanwhile: no new log can be started, and changes
// are refused; what was acknowledged is in the state file.
TEST_F(journal, a_removed_log_that_cannot_be_replaced_leads_to_refusals_and_loses_nothing)
{
    sqlite3 *reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(state_.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM role;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    const std::string wal = state_ + "-wal";
    ASSERT_EQ(::unlink(wal.c_str()), 0);
    EXPECT_EQ(create_role("refused-1"), kStorage);
    EXPECT_EQ(create_role("refused-2"), kStorage);
    EXPECT_NE(log_text().find("the write-ahead log " + wal +
                              " was removed or replaced while olkd-sim had it open, and every "
                              "change acknowledged so far was copied into " +
                              state_ + ", but no new log could be started"),
              std::string::npos)
        << log_text();
    EXPECT_NE(log_text().find("changes are refused until olkd-sim is restarted"),
              std::string::npos);
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    expect_kept_after_kill(acknowledged_before());
    EXPECT_EQ(roles_text(socket_, 0, "refused-1"), "status 4");
}

// A log made anew is checked as at the start. Here the state file was made writable by
// its group while the daemon ran, and SQLite gives a new log and its index the file's
// mode: changes are refused, naming the log and the fix, and nothing acknowledged is
// lost.
TEST_F(journal, a_new_log_that_others_may_write_leads_to_refusals)
{
    const std::string wal = state_ + "-wal", shm = state_ + "-shm";
    ASSERT_EQ(::chmod(state_.c_str(), 0620), 0);
    ASSERT_EQ(::unlink(wal.c_str()), 0);
    EXPECT_EQ(create_role("refused-1"), kStorage);
    EXPECT_EQ(create_role("refused-2"), kStorage);
    const std::string log = log_text();
    EXPECT_NE(log.find("every change acknowledged so far was copied into " + state_ + ", but " +
                       wal + " can be written by other users (mode 0620)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("(chmod go-w " + wal + ")"), std::string::npos) << log;
    EXPECT_NE(log.find("changes are refused until olkd-sim is restarted"), std::string::npos);
    for (const std::string &file : {state_, wal, shm})
        ASSERT_EQ(::chmod(file.c_str(), 0600), 0) << file;
    expect_kept_after_kill(acknowledged_before());
    EXPECT_EQ(roles_text(socket_, 0, "refused-1"), "status 4");
}

TEST_F(journal, a_log_cut_shorter_or_a_removed_state_file_leads_to_refusals)
{
    const std::string wal = state_ + "-wal";
    struct stat st {};
    ASSERT_EQ(::stat(wal.c_str(), &st), 0);
    ASSERT_EQ(::truncate(wal.c_str(), 0), 0);
    EXPECT_EQ(create_role("after-cut"), kStorage);
    EXPECT_NE(log_text().find("the write-ahead log " + wal + " was cut from " +
                              std::to_string(st.st_size) +
                              " to 0 bytes while olkd-sim had it "
                              "open: changes acknowledged since its last checkpoint may be lost"),
              std::string::npos)
        << log_text();
    // Every batch fails alike from now on: said once, not for every change refused.
    for (const char *role : {"after-cut-2", "after-cut-3"})
        EXPECT_EQ(create_role(role), kStorage);
    const std::string log = log_text();
    const size_t said = log.find("change(s) failed: ");
    ASSERT_NE(said, std::string::npos) << log;
    EXPECT_EQ(log.find("change(s) failed: ", said + 1), std::string::npos) << log;
    EXPECT_EQ(sim_->stop(), 0);

    start();
    const std::string moved = state_ + ".moved";
    ASSERT_EQ(::rename(state_.c_str(), moved.c_str()), 0);
    EXPECT_EQ(create_role("after-move"), kStorage);
    EXPECT_NE(log_text().find("the state file " + state_ +
                              " was removed or replaced while olkd-sim had it open"),
              std::string::npos)
        << log_text();
}

// ---- signals ------------------------------------------------------------------------------

// SIGHUP no longer stops it: it opens the log anew and reads the feature file again
// (test_service_manager.cpp); with neither, it goes on serving as before.
TEST_F(service, sigint_and_sigterm_stop_it_and_sighup_and_other_signals_do_not)
{
    start();
    for (const int sig : {SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGVTALRM}) {
        sim_->signal(sig);
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(create_role("after-" + std::to_string(sig)), 0) << sig;
    }
    size_t stops = 0;
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        EXPECT_EQ(sim_->stop(sig), 0);
        EXPECT_FALSE(exists(socket_)) << "the socket is removed";
        const std::string log = log_text();
        size_t seen = 0;
        for (size_t at = log.find("olkd-sim: stopped\n"); at != std::string::npos;
             at = log.find("olkd-sim: stopped\n", at + 1))
            ++seen;
        EXPECT_EQ(seen, ++stops) << "stopped in order";
        start();
    }
}

// The accepting loop's wait fails (poll refuses more descriptors than the limit the
// test sets, one): the daemon stops as at a signal, answering the request it received,
// and exits 1 with the reason in the log. That request waits for the state file, held
// here, so that the limit is back before the daemon ends (a sanitizer's checks at the
// exit need descriptors).
TEST_F(service, a_failure_that_stops_serving_exits_1_with_the_reason_logged)
{
    start();
    sqlite3 *holder = nullptr;
    ASSERT_EQ(sqlite3_open(state_.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    raw_client waiting(socket_);
    ASSERT_TRUE(waiting.send(request(kOpcRoleName, perm_group(kOpRoleName, 0, "received"))));
    std::this_thread::sleep_for(200ms);

    const pid_t pid = sim_->pid();
    rlimit old{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &old), 0);
    const rlimit one = {1, old.rlim_max};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &one, nullptr), 0);
    raw_client wake(socket_); // the loop's wait returns, and the next one fails
    const std::string reason = "olkd-sim: cannot wait for connections and stop signals (poll: "
                               "Invalid argument): olkd-sim stops serving\n";
    for (int i = 0; i < 500 && log_text().find(reason) == std::string::npos; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(::prlimit(pid, RLIMIT_NOFILE, &old, nullptr), 0);
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);

    int32_t status = -1;
    std::string data;
    EXPECT_TRUE(waiting.receive(status, data));
    EXPECT_EQ(status, 0) << "the request received is answered";
    EXPECT_EQ(sim_->wait_exit(20000), 1) << log_text();
    const std::string log = log_text();
    EXPECT_NE(log.find(reason), std::string::npos) << log;
    EXPECT_NE(log.find("olkd-sim: stopped after a failure\n"), std::string::npos) << log;
    EXPECT_FALSE(exists(socket_)) << "the socket is removed";
}

// ---- smaller checks at the start --------------------------------------------------------

TEST_F(service, a_feature_file_whose_whole_list_would_not_fit_an_answer_is_refused)
{
    const size_t fits = (8u << 20) / 36; // answer limit / bytes per feature
    const std::string file = dir_.path() + "/features";
    std::string lines;
    for (size_t i = 0; i <= fits; ++i)
        lines += "show f" + std::to_string(i) + "\n";
    write_file(file, lines);
    daemon_process refused(socket_, state_, log_, {"--features", file});
    EXPECT_EQ(refused.run_to_exit(), 1);
    EXPECT_NE(refused.log_text().find("the feature file " + file + " lists " +
                                      std::to_string(fits + 1) +
                                      " features; an answer holds at "
                                      "most " +
                                      std::to_string(fits)),
              std::string::npos)
        << refused.log_text();

    write_file(file, lines.substr(0, lines.rfind("show f")));
    start({"--features", file});
    std::string data;
    ASSERT_EQ(ask(socket_, request(kOpcFeatureNames, u32_payload(0)), &data), 0);
    EXPECT_EQ(data.size(), fits * 36);
}

TEST_F(service, the_longest_socket_path_that_fits_is_served)
{
    for (const std::string base : {"olkd.sock", "s"}) {
        SCOPED_TRACE(base);
        // 107 characters and the terminating zero fill sun_path.
        std::string dir = dir_.path() + "/" + base.substr(0, 1) + "-";
        dir += std::string(107 - dir.size() - 1 - base.size(), 'd');
        const std::string path = dir + "/" + base;
        ASSERT_EQ(path.size(), sizeof(sockaddr_un::sun_path) - 1);
        daemon_process sim(path, state_, log_);
        ASSERT_TRUE(sim.start()) << sim.log_text();
        EXPECT_EQ(ask(path, request(kOpcFeatureNames, u32_payload(0))), 0);
        EXPECT_EQ(sim.stop(), 0);
        EXPECT_FALSE(exists(path));
    }
}

// Only what the daemon can tell is its own: a file under the name it makes a new state
// file under, with its journal files. A person's backup of the state file beside it,
// under any other name, stays.
TEST_F(service, what_a_start_killed_midway_left_is_removed_at_the_next_start)
{
    start();
    ASSERT_EQ(sim_->stop(), 0);
    const std::string left = state_ + ".olkd-sim-unfinished-Ab3xYz";
    write_file(left, "half a database");
    for (const char *suffix : {"-wal", "-shm", "-journal"})
        write_file(left + suffix, "its journal");
    const std::string kept[] = {state_ + ".olkd-sim-unfinished-keep-me", state_ + ".new-backup",
                                state_ + ".new-Ab3xYz", state_ + ".new-backup-wal"};
    for (const std::string &k : kept)
        write_file(k, read_file(state_));
    // A second name of the state file, left by a start killed right after linking it.
    const std::string linked = state_ + ".olkd-sim-unfinished-Qw9Rt2";
    ASSERT_EQ(::link(state_.c_str(), linked.c_str()), 0);
    start();
    EXPECT_FALSE(exists(left));
    for (const char *suffix : {"-wal", "-shm", "-journal"})
        EXPECT_FALSE(exists(left + suffix)) << suffix;
    EXPECT_FALSE(exists(linked));
    for (const std::string &k : kept)
        EXPECT_TRUE(exists(k)) << k;
    EXPECT_EQ(create_role("r1"), 0) << "the state file is still locked and served";
    daemon_process second(dir_.path() + "/second.sock", state_, dir_.path() + "/second.log");
    EXPECT_EQ(second.run_to_exit(), 1) << "still locked";
}

TEST_F(service, a_state_file_whose_schema_is_not_this_versions_is_refused_and_left_as_it_is)
{
    start();
    ASSERT_EQ(sim_->stop(), 0);
    const struct {
        const char *change;
        const char *says;
    } kCases[] = {
        {"DROP TABLE comp_member", "it lacks the table comp_member"},
        {"CREATE TABLE extra(x)", "it has a table extra of no olkd-sim"},
        {"DROP TABLE rule; CREATE TABLE rule(x)", "its table rule is defined otherwise"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.change);
        const std::string copy = dir_.path() + "/copy.db";
        write_file(copy, read_file(state_));
        ASSERT_EQ(::chmod(copy.c_str(), 0600), 0);
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(copy.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, c.change, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        const std::string before = read_file(copy);
        write_file(log_, "");
        daemon_process refused(socket_, copy, log_);
        EXPECT_EQ(refused.run_to_exit(), 1);
        const std::string line =
            copy + " holds schema version " +
            std::to_string(olkd_sim::schema_version(olkd_sim::program_schema_steps())) + " but " +
            c.says + "; it was left as it is";
        EXPECT_NE(refused.log_text().find(line), std::string::npos) << refused.log_text();
        EXPECT_EQ(read_file(copy), before);
        ::unlink(copy.c_str());
    }
}

// In a mount namespace of its own, the state file's folder becomes a read-only file
// system; the start says so.
TEST_F(service, a_state_file_on_a_read_only_file_system_is_refused_as_such)
{
    if (!is_root())
        GTEST_SKIP() << "needs root to mount";
    start();
    ASSERT_EQ(sim_->stop(), 0);
    const std::string ro = dir_.path() + "/ro";
    ASSERT_EQ(::mkdir(ro.c_str(), 0700), 0);
    const std::string content = read_file(state_);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", ro.c_str(), "tmpfs", 0, "size=4m,mode=0700") != 0)
            ::_exit(77);
        write_file(ro + "/state.db", content);
        if (::chmod((ro + "/state.db").c_str(), 0600) != 0 ||
            ::mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            ::_exit(77);
        daemon_process sim(socket_, ro + "/state.db", log_);
        const int code = sim.run_to_exit();
        daemon_process fresh(socket_, ro + "/new.db", log_);
        ::_exit(code == 1 && fresh.run_to_exit() == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log_text();
    const std::string log = log_text();
    EXPECT_NE(log.find(ro + "/state.db is on a read-only file system"), std::string::npos) << log;
    EXPECT_NE(log.find("cannot create " + ro + "/new.db: Read-only file system"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("cannot be read as a state file"), std::string::npos) << log;
}

TEST_F(service, options_out_of_range_are_refused_and_help_lists_every_setting)
{
    const struct {
        std::vector<std::string> options;
        const char *says;
    } kBad[] = {
        {{"--socket-mode", "0400"}, "not a socket mode"},
        {{"--socket-mode", "0644x"}, "not a socket mode"},
        {{"--socket-mode", "01600"}, "not a socket mode"},
        {{"--socket-group", "no-such-group-here"}, "no such group"},
        {{"--idle-timeout", "0"}, "not a number of seconds"},
        {{"--drain-timeout", "-1"}, "not a number of seconds"},
        {{"--allow-uid", "x"}, "not a uid"},
        {{"--ready-fd", "x"}, "not a descriptor open for writing: x"},
        {{"--ready-fd", "999"}, "not a descriptor open for writing: 999"},
        {{"--log-format", "xml"}, "not a log format (plain, journal or iso): xml"},
        // Usage errors: the word is named, and where to read more; getopt_long's own
        // messages name the program as every other message does, not by its path.
        {{"--bogus", "x"}, "olkd-sim: unrecognized option '--bogus'\nTry 'olkd-sim --help'."},
        {{"-x"}, "olkd-sim: invalid option -- 'x'\nTry 'olkd-sim --help'."},
        {{"--features"},
         "olkd-sim: option '--features' requires an argument\nTry 'olkd-sim --help'."},
        {{"stray"}, "not an option: stray\nTry 'olkd-sim --help'."},
    };
    for (const auto &bad : kBad) {
        SCOPED_TRACE(bad.options[0]);
        const std::string log = dir_.path() + "/refused" + std::to_string(&bad - kBad) + ".log";
        daemon_process refused(socket_, state_, log, bad.options);
        EXPECT_EQ(refused.run_to_exit(), 2);
        const std::string said = refused.log_text();
        EXPECT_EQ(said.rfind("olkd-sim: ", 0), 0u) << said;
        EXPECT_NE(said.find(bad.says), std::string::npos) << said;
        EXPECT_FALSE(exists(state_)) << "nothing was made";
    }
    const outcome no_state = run_program({OLKD_SIM_EXECUTABLE, "--socket", socket_});
    EXPECT_EQ(no_state.status, 2);
    EXPECT_NE(no_state.err.find("--state FILE is needed"), std::string::npos) << no_state.err;
    const outcome help = run_program({OLKD_SIM_EXECUTABLE, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: olkd-sim [OPTIONS] --state FILE\n", 0), 0u) << help.out;
    for (const char *option : {"--state FILE", "--socket PATH", "--features FILE",
                               "--allow-uid UID", "--socket-group GROUP", "--socket-mode MODE",
                               "--idle-timeout SECONDS", "--drain-timeout SECONDS",
                               "--log FILE", "--log-format FORMAT", "--ready-fd FD",
                               "-h, --help", "--version"})
        EXPECT_NE(help.out.find("\n  " + std::string(option) + " "), std::string::npos) << option;
    const outcome short_help = run_program({OLKD_SIM_EXECUTABLE, "-h"});
    EXPECT_EQ(short_help.status, 0);
    EXPECT_EQ(short_help.out, help.out);
    const outcome version = run_program({OLKD_SIM_EXECUTABLE, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "olkd-sim " OLKD_VERSION "\n");
    EXPECT_EQ(version.err, "");
}

// ---- messages the daemon answers ------------------------------------------------------

TEST_F(service, an_empty_message_is_answered_malformed)
{
    start();
    raw_client c(socket_);
    ASSERT_TRUE(c.send({}));
    int32_t status = -1;
    std::string data;
    ASSERT_TRUE(c.receive(status, data));
    EXPECT_EQ(status, kMalformed);
    EXPECT_TRUE(c.closed_by_peer()) << "like any frame of no wire format";
}

// The library sends at most 31 characters of a component group's or a component's name:
// a longer one is never made, so that every name stored can be deleted through it.
// Deletions take any name, for what a state file written before holds.
TEST_F(service, component_groups_and_components_are_made_with_at_most_31_characters)
{
    start();
    const std::string n31(31, 'g'), n32(32, 'g');
    const auto group = [this](uint32_t op, uint32_t no_flag, const std::string &g,
                              const std::string &c = "") {
        return ask(socket_, request(kOpcCompGroup, comp_group(op, no_flag, g, c)));
    };
    EXPECT_EQ(group(kOpCompGroup, 0, n32), kBadName);
    EXPECT_EQ(group(kOpCompGroup, 0, n31), 0);
    EXPECT_EQ(group(kOpCompGroupComp, 0, n31, n32), kBadName);
    EXPECT_EQ(group(kOpCompGroupComp, 0, n31, n31), 0);
    EXPECT_EQ(groups_text(socket_), "group " + n31 + "\nmember " + n31 + " " + n31 + "\n");
    EXPECT_EQ(group(kOpCompGroupComp, 1, n31, n32), 10) << "no such component";
    EXPECT_EQ(group(kOpCompGroup, 1, n32), 8) << "no such group";
}

} // namespace
