// olkd-sim as a process, through its socket: how it starts and stops, what it refuses to
// start on, what survives a kill -9, peers it refuses, and frames it cannot use.
#include "olkd_e2e_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <memory>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace olkd_e2e;

namespace {

// Each test gets its own temporary directory and a freshly started daemon on it, so no state
// passes between tests. Most tests talk to the daemon over the socket path, and some stop, kill or
// replace it themselves.
class daemon_test : public ::testing::Test {
  protected:
    daemon_test()
        : socket_(dir_.path() + "/run/olkd.sock"), state_(dir_.path() + "/state.db"),
          log_(dir_.path() + "/olkd-sim.log"), sim_(socket_, state_, log_)
    {
    }
    // A failed ASSERT here makes gtest skip the test body but still run TearDown, which is why
    // TearDown asks whether the daemon is running.
    void SetUp() override { ASSERT_TRUE(sim_.start()) << sim_.log_text(); }
    // A daemon that is still running must stop cleanly (no sanitizer report, no leak).
    void TearDown() override
    {
        // Tests that end with the daemon stopped or killed skip this check, so they have to check
        // the exit status themselves where it matters.
        if (sim_.running()) {
            EXPECT_EQ(sim_.stop(), 0) << sim_.log_text();
        }
    }

    int32_t ask(const bytes &message, std::string *data = nullptr)
    {
        // The namespace must be spelled out: inside the class the plain name finds this
        // two-argument member and hides the function it forwards to.
        return olkd_e2e::ask(socket_, message, data);
    }
    int32_t create_role(const std::string &name)
    {
        return ask(request(kOpcRoleName, perm_group(kOpRoleName, 0, name)));
    }

    // The order of these members matters. The paths are built from dir_, and sim_ from the paths;
    // destruction runs the other way, so the daemon object goes before the directory it works in.
    temp_dir dir_;
    std::string socket_, state_, log_;
    daemon_process sim_;
};

// Uses lstat, so a symbolic link at the path would be reported as a link and not as its target. A
// missing path gives 0, which no existing file can give because st_mode also carries the file
// type; the tests use 0 to mean "gone".
mode_t mode_of(const std::string &path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST_F(daemon_test, listens_in_a_private_directory_and_stops_cleanly_on_sigterm_and_sigint)
{
    EXPECT_EQ(mode_of(dir_.path() + "/run") & 07777, 0700u);
    EXPECT_TRUE(S_ISSOCK(mode_of(socket_)));
    EXPECT_EQ(mode_of(socket_) & 07777, 0600u);
    raw_client idle(socket_); // a kept connection does not hold the stop up
    ASSERT_TRUE(idle.connected());
    EXPECT_EQ(sim_.stop(), 0);
    EXPECT_EQ(mode_of(socket_), 0u) << "the socket is removed";
    EXPECT_TRUE(idle.closed_by_peer());

    // Starting again on the same paths also shows that the first stop left nothing behind that
    // blocks a start.
    ASSERT_TRUE(sim_.start()) << sim_.log_text();
    EXPECT_EQ(sim_.stop(SIGINT), 0);
    EXPECT_EQ(mode_of(socket_), 0u);
}

TEST_F(daemon_test, a_request_received_before_sigterm_is_answered)
{
    raw_client c(socket_);
    // The answer to this first request proves that the daemon has accepted the connection, so the
    // next frame goes to a connection it already serves and not to one still waiting in the
    // backlog when the signal comes.
    ASSERT_EQ(c.ask(request(kOpcFeatureNames, u32_payload(0))), 0);
    ASSERT_TRUE(c.send(request(kOpcRoleName, perm_group(kOpRoleName, 0, "late"))));
    // Sends the signal without waiting for the exit, so that the answer can be read from the
    // connection before stop() collects the exit status.
    sim_.signal(SIGTERM);
    int32_t status = -1;
    std::string data;
    EXPECT_TRUE(c.receive(status, data));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(sim_.stop(), 0);
    // A status of 0 alone would not show that the change was stored; the restart reads it back
    // from the state file.
    ASSERT_TRUE(sim_.start());
    EXPECT_NE(roles_text(socket_).find("role late user"), std::string::npos);
}

TEST_F(daemon_test, a_second_daemon_on_the_same_socket_does_not_start)
{
    // The second daemon has its own state file and log, so the shared socket path is the one thing
    // it can be refused for.
    daemon_process second(socket_, dir_.path() + "/other.db", dir_.path() + "/second.log");
    EXPECT_EQ(second.run_to_exit(), 1);
    EXPECT_NE(second.log_text().find("another olkd-sim (pid " + std::to_string(sim_.pid()) +
                                     ") serves " + socket_),
              std::string::npos)
        << second.log_text();
    EXPECT_EQ(create_role("r1"), 0) << "the first one still serves";
}

TEST_F(daemon_test, a_stale_socket_left_by_a_kill_is_replaced)
{
    sim_.kill9();
    // Checks the premise of the test: after a kill -9 the socket file is still there, and the next
    // start has to deal with it.
    EXPECT_TRUE(S_ISSOCK(mode_of(socket_)));
    ASSERT_TRUE(sim_.start()) << sim_.log_text();
    EXPECT_EQ(create_role("r1"), 0);
}

TEST(daemon_start, refuses_a_socket_path_that_holds_something_else_or_a_foreign_state_file)
{
    temp_dir dir;
    const std::string file = dir.path() + "/not-a-socket";
    write_file(file, "keep me");
    daemon_process on_file(file, dir.path() + "/state.db", dir.path() + "/a.log");
    EXPECT_EQ(on_file.run_to_exit(), 1);
    // The same content after the refusal shows that the file was neither unlinked to make room for
    // the socket nor written to.
    EXPECT_EQ(read_file(file), "keep me");

    const std::string state = dir.path() + "/foreign.db";
    write_file(state, std::string(4096, 'z'));
    daemon_process on_foreign(dir.path() + "/s.sock", state, dir.path() + "/b.log");
    EXPECT_EQ(on_foreign.run_to_exit(), 1);
    EXPECT_NE(on_foreign.log_text().find(state), std::string::npos) << on_foreign.log_text();
    EXPECT_EQ(read_file(state), std::string(4096, 'z'));
    struct stat st {};
    // A failing lstat means that the path does not exist, so a bad state file leaves no socket
    // that clients could find.
    EXPECT_NE(::lstat((dir.path() + "/s.sock").c_str(), &st), 0) << "no socket was made";
}

TEST(daemon_start, refuses_bad_arguments_and_feature_files)
{
    temp_dir dir;
    const std::string features = dir.path() + "/features";
    // The first line is well formed and the second is not, so the message must carry the file name
    // followed by ":2:".
    write_file(features, "show vlan\nbogus line\n");
    daemon_process bad_features(dir.path() + "/s.sock", dir.path() + "/state.db",
                                dir.path() + "/a.log", {"--features", features});
    EXPECT_EQ(bad_features.run_to_exit(), 1);
    EXPECT_NE(bad_features.log_text().find(features + ":2:"), std::string::npos)
        << bad_features.log_text();
    daemon_process bad_uid(dir.path() + "/s.sock", dir.path() + "/state.db", dir.path() + "/b.log",
                           {"--allow-uid", "-5"});
    // Bad arguments end with 2, while a file or socket the daemon cannot use ends with 1, as in
    // the feature file case above.
    EXPECT_EQ(bad_uid.run_to_exit(), 2);
    daemon_process unknown(dir.path() + "/s.sock", dir.path() + "/state.db", dir.path() + "/c.log",
                           {"--verbose", "yes"});
    EXPECT_EQ(unknown.run_to_exit(), 2);
}

TEST_F(daemon_test, serves_the_features_of_a_feature_file)
{
    const std::string features = dir_.path() + "/features";
    write_file(features, "show alpha\nconfig beta\n");
    // Frees the socket and the state file for the second daemon. TearDown then finds sim_ stopped
    // and checks nothing, so with_file has to be stopped and checked at the end of this test.
    sim_.stop();
    daemon_process with_file(socket_, state_, log_, {"--features", features});
    ASSERT_TRUE(with_file.start()) << with_file.log_text();
    std::string data;
    ASSERT_EQ(ask(request(kOpcFeatureNames, u32_payload(0)), &data), 0);
    // Two entries of 36 bytes each. A name starts 4 bytes into its entry, so the first is at
    // offset 4 and the second at 36 + 4 = 40.
    ASSERT_EQ(data.size(), 72u);
    // The explicit length of 6 keeps the terminating NUL in the comparison, so a longer name that
    // merely starts with "alpha" would fail.
    EXPECT_EQ(data.substr(4, 6), std::string("alpha\0", 6));
    EXPECT_EQ(data.substr(40, 5), std::string("beta\0", 5));
    EXPECT_EQ(with_file.stop(), 0) << with_file.log_text();
}

// Everything acknowledged before a kill -9 is there after the restart.
TEST_F(daemon_test, a_kill_9_loses_nothing_acknowledged)
{
    ASSERT_EQ(create_role("r1"), 0);
    bytes descr = perm_group(kOpRoleDesc, 0, "r1");
    put_text(descr, kDescr, "kept");
    ASSERT_EQ(ask(request(kOpcRoleDescr, descr)), 0);
    ASSERT_EQ(ask(request(kOpcRoleConfig, rule_record(0, "r1", 4, 1, 4, 11, "vlan"))), 0);
    ASSERT_EQ(ask(request(kOpcCompGroup, comp_group(kOpCompGroup, 0, "g1"))), 0);
    // Distribution is switched on after the changes above, so those are already running and the
    // role created next is held as pending. The kill then has both kinds of state to lose.
    ASSERT_EQ(ask(request(kOpcDistribute, u32_payload(1))), 0);
    ASSERT_EQ(create_role("pending-role"), 0);
    const std::string roles = roles_text(socket_, 1) + roles_text(socket_, 0);
    const std::string groups = groups_text(socket_);
    // Makes sure that the snapshot holds real content; two equal error texts would otherwise pass
    // the comparison after the restart.
    ASSERT_NE(roles.find("descr r1 kept"), std::string::npos);
    sim_.kill9();
    ASSERT_TRUE(sim_.start()) << sim_.log_text();
    EXPECT_EQ(roles_text(socket_, 1) + roles_text(socket_, 0), roles);
    EXPECT_EQ(groups_text(socket_), groups);
}

// A stream of changes is cut by kill -9 at some moment: afterwards the file opens, and
// the state is the last acknowledged change or the one in flight, never anything else.
TEST_F(daemon_test, a_kill_9_in_a_stream_of_changes_leaves_no_half_written_change)
{
    ASSERT_EQ(create_role("r1"), 0);
    // The rounds share one state file, so a later round starts from whatever value the round
    // before it left.
    for (const int cut_ms : {5, 40, 120}) {
        std::atomic<int> acknowledged{-1};
        std::thread writer([&] {
            raw_client c(socket_);
            for (int i = 0;; ++i) {
                bytes descr = perm_group(kOpRoleDesc, 0, "r1");
                put_text(descr, kDescr, "value " + std::to_string(i));
                // The daemon's death makes this request fail, which is the way out of the endless
                // loop; join() below depends on it.
                if (c.ask(request(kOpcRoleDescr, descr)) != 0)
                    return;
                // Stored after the answer has arrived, so the daemon may be one change ahead of
                // it. With 7 stored here, the file may hold value 7 or value 8.
                acknowledged = i;
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(cut_ms));
        sim_.kill9();
        // The writer may still be storing the last answer it received, so it must have ended
        // before acknowledged is read.
        writer.join();
        ASSERT_TRUE(sim_.start()) << sim_.log_text();
        const std::string text = roles_text(socket_, 0, "r1");
        const int last = acknowledged;
        // With nothing acknowledged in this round there is no value to look for, and this part
        // holds by itself. The newline in the search text keeps "value 1" from matching "value
        // 12".
        const bool as_acknowledged =
            last < 0 ||
            text.find("descr r1 value%20" + std::to_string(last) + "\n") != std::string::npos;
        const bool in_flight =
            text.find("descr r1 value%20" + std::to_string(last + 1) + "\n") != std::string::npos;
        EXPECT_TRUE(as_acknowledged || in_flight) << "acknowledged " << last << "\n" << text;
    }
}

// ---- frames the daemon cannot use -------------------------------------------------------

TEST_F(daemon_test, malformed_frames_are_answered_or_closed_and_others_are_still_served)
{
    // Connected before the bad frames and asked again after them, to show that they do not disturb
    // a connection that is already open.
    raw_client bystander(socket_);
    ASSERT_EQ(bystander.ask(request(kOpcFeatureNames, u32_payload(0))), 0);
    ASSERT_EQ(create_role("r1"), 0);
    const std::string before = roles_text(socket_) + groups_text(socket_);

    const bytes good = request(kOpcRoleName, perm_group(kOpRoleName, 0, "r2"));
    struct garbage {
        const char *name;
        bytes message;
        // True if the daemon must close the connection after the frame, in which case an answer
        // before the close is optional. False if it must answer with an error and keep serving the
        // same connection.
        bool closes;
    };
    bytes wrong_magic = good;
    wrong_magic[0] ^= 0xFF;
    bytes truncated(good.begin(), good.begin() + 100);
    bytes oversized = good;
    // Comes to 66188 bytes and still begins with a valid request, so its length is what must get
    // it refused.
    oversized.resize(40 + 2 * 256 + 65536 + 100, 'x');
    const garbage kGarbage[] = {
        {"one byte", bytes{0x42}, true},
        {"a header only", bytes(good.begin(), good.begin() + 40), false},
        {"truncated record", truncated, false},
        {"wrong magic", wrong_magic, true},
        {"longer than any request", oversized, false},
        {"payload one short", request(kOpcRoleName, bytes(2375, 0)), false},
        {"payload one over", request(kOpcRoleName, bytes(2377, 0)), false},
        {"component group of 75", request(kOpcCompGroup, bytes(75, 0)), false},
        {"distribution of 3", request(kOpcDistribute, bytes(3, 0)), false},
        {"commit with a payload", request(kOpcCommit, bytes(4, 0)), false},
        {"unknown opcode", frame(0x1234, kSet, 37, bytes(8, 0)), false},
    };
    for (const auto &g : kGarbage) {
        raw_client c(socket_);
        ASSERT_TRUE(c.send(g.message)) << g.name;
        int32_t status = -1;
        std::string data;
        if (c.receive(status, data)) {
            EXPECT_GT(status, 0) << g.name;
            EXPECT_TRUE(data.empty()) << g.name;
        } else {
            EXPECT_TRUE(g.closes) << g.name << ": no answer";
        }
        if (g.closes) {
            EXPECT_TRUE(c.closed_by_peer()) << g.name;
        } else {
            // A good request on the same connection shows that nothing of the bad frame is left
            // over to be taken for the start of the next one.
            EXPECT_EQ(c.ask(request(kOpcFeatureNames, u32_payload(0))), 0)
                << g.name << ": the connection still serves";
        }
    }
    EXPECT_EQ(bystander.ask(request(kOpcFeatureNames, u32_payload(0))), 0);
    // Several of the frames begin as a valid creation of r2, so this also shows that none of them
    // was applied in part.
    EXPECT_EQ(roles_text(socket_) + groups_text(socket_), before);
}

TEST_F(daemon_test, survives_a_storm_of_random_frames)
{
    // A fixed seed makes the same random choices on each run, so a frame number in a failure
    // message can be reproduced.
    std::mt19937 rng(20240607);
    const bytes seeds[] = {
        request(kOpcRoleName, perm_group(kOpRoleName, 0, "r1")),
        request(kOpcRoleConfig, rule_record(0, "r1", 3, 1, 4, 11, "vlan")),
        request(kOpcRoleConfig, id_set_record(kOpPermitVsan, 0, "r1", {1, 2})),
        request(kOpcCompGroup, comp_group(kOpCompGroupComp, 0, "g", "c")),
        request(kOpcConfigGet, config_get(kOpRoleListGet)),
        request(kOpcDistribute, u32_payload(1)),
        request(kOpcCommit, {}),
    };
    auto c = std::make_unique<raw_client>(socket_);
    for (int i = 0; i < 3000; ++i) {
        // Starting from valid requests lets many frames get past the first checks, which purely
        // random bytes would rarely do.
        bytes m = seeds[rng() % std::size(seeds)];
        const unsigned flips = 1 + rng() % 8;
        for (unsigned k = 0; k < flips; ++k) {
            // Mostly the header and the record's leading words, sometimes anywhere.
            const size_t at =
                rng() % 4 == 0 ? rng() % m.size() : rng() % std::min<size_t>(m.size(), 60);
            m[at] = static_cast<unsigned char>(rng());
        }
        // About one frame in ten is cut to a length from 0 up to its full size; it is never made
        // longer.
        if (rng() % 10 == 0)
            m.resize(rng() % (m.size() + 1));
        int32_t status;
        std::string data;
        // Any status counts as an answer here. What the test asks is that the daemon stays alive,
        // which a failed reconnect would disprove.
        if (!c->send(m) || !c->receive(status, data)) {
            c = std::make_unique<raw_client>(socket_); // the daemon closed it
            ASSERT_TRUE(c->connected()) << "after frame " << i << "\n" << sim_.log_text();
        }
    }
    EXPECT_EQ(olkd_e2e::ask(socket_, request(kOpcFeatureNames, u32_payload(0))), 0);
    EXPECT_EQ(sim_.stop(), 0) << sim_.log_text();
}

// ---- peers ------------------------------------------------------------------------------

// Runs `body` in a child with the uid 65534 and returns its exit status.
int as_nobody(const std::function<int()> &body)
{
    return run_as(65534, 65534, {65534}, body);
}

class peers : public daemon_test {
  protected:
    void SetUp() override
    {
        // The skip returns before the base SetUp, so no daemon is started and TearDown has nothing
        // to stop.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to run a peer under another uid";
        daemon_test::SetUp();
    }
    // Opens the way to the socket for everybody, so that only the daemon's own check
    // stands between another uid and the configuration.
    void open_the_socket()
    {
        ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod((dir_.path() + "/run").c_str(), 0755), 0);
        ASSERT_EQ(::chmod(socket_.c_str(), 0666), 0);
    }
    // 0 answered with NOT_PERMITTED, no data, and closed, 1 answered 0, 2 could not
    // connect, 3 other.
    int try_as_nobody(const bytes &frame)
    {
        const std::string path = socket_;
        // The body runs in a child process, where a failed EXPECT would not reach the parent's
        // test result, so the outcome is passed back as a number.
        return as_nobody([&] {
            raw_client c(path);
            if (!c.connected())
                return 2;
            std::string data;
            const int32_t status = c.ask(frame, &data);
            if (status == 13 && data.empty() && c.closed_by_peer())
                return 0;
            return status == 0 ? 1 : 3;
        });
    }
    // Returns the code of try_as_nobody and not the daemon's status: 0 means that the role was
    // refused, 1 that it was created.
    int try_create_as_nobody(const std::string &role)
    {
        return try_as_nobody(request(kOpcRoleName, perm_group(kOpRoleName, 0, role)));
    }
};

TEST_F(peers, the_socket_mode_keeps_other_users_out)
{
    // The modes are left as the daemon set them, so the attempt ends at connect (2) and never gets
    // to the uid check.
    EXPECT_EQ(try_create_as_nobody("r1"), 2);
}

TEST_F(peers, a_peer_whose_uid_is_not_allowed_is_refused_and_closed)
{
    open_the_socket();
    EXPECT_EQ(try_create_as_nobody("r1"), 0);
    // Read by the permitted uid: status 4 means that there is no such role, so the refused request
    // was not applied either.
    EXPECT_EQ(roles_text(socket_, 0, "r1"), "status 4");
    EXPECT_EQ(try_as_nobody(request(kOpcFeatureNames, u32_payload(0))), 0) << "a read as well";
    EXPECT_EQ(create_role("r2"), 0) << "the owner is still served";
}

TEST_F(peers, an_allowed_uid_is_served)
{
    sim_.stop();
    daemon_process allowing(socket_, state_, log_, {"--allow-uid", "65534"});
    ASSERT_TRUE(allowing.start()) << allowing.log_text();
    // Has to follow the start of the second daemon, because the socket whose mode it changes is a
    // new one.
    open_the_socket();
    EXPECT_EQ(try_create_as_nobody("r1"), 1);
    EXPECT_NE(roles_text(socket_, 0, "r1").find("role r1 user"), std::string::npos);
    EXPECT_EQ(allowing.stop(), 0) << allowing.log_text();
}

} // namespace
