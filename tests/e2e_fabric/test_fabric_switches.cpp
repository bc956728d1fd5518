// A fabric of three switches (olkd-sim daemons) on one three-member etcd cluster, each
// test under a key prefix of its own; the quorum tests have a cluster of their own.
// After every test, each switch without a change of its own holds the same
// configuration as the others.
#include "etcd_cluster.h"
#include "olkd_e2e_support.h"
#include "tcp_proxy.h"
#include "olkd_sim_etcd.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <sys/wait.h>
#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <thread>

namespace {

namespace etcd = olkd_sim::etcd;
using namespace olkd_e2e;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The statuses as olkd-sim's table gives them, stated here on their own.
constexpr int32_t kOk = 0, kNothingPending = 12, kPending = 16, kFabricLocked = 20,
                  kUnreachable = 21, kTooLarge = 23;

const etcd::library curl_library;

constexpr olkd_fabric_test::cluster_options kCluster{3, false, 0, 0};
constexpr olkd_fabric_test::cluster_options kQuorumCluster{3, false, 0, 0};
constexpr olkd_fabric_test::cluster_options kTlsCluster{3, true, 0, 0};
// Requests of at most 16 KiB.
constexpr olkd_fabric_test::cluster_options kSmallCluster{3, false, 0, 16 * 1024};

// Waits up to `limit` for `done`.
bool eventually(const std::function<bool()> &done, milliseconds limit = milliseconds(10000))
{
    const auto end = steady_clock::now() + limit;
    while (!done()) {
        if (steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
}

template <const olkd_fabric_test::cluster_options &Options>
class fabric_test : public olkd_fabric_test::shared_cluster_test<Options>
{
  protected:
    using base = olkd_fabric_test::shared_cluster_test<Options>;
    static constexpr size_t kSwitches = 3;

    void SetUp() override
    {
        base::SetUp();
        prefix_ = std::string("/olkd-fabric-test/") +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        for (size_t i = 0; i < kSwitches; ++i) {
            switches_[i] = make(i);
            ASSERT_TRUE(switches_[i]->start()) << switches_[i]->log_text();
        }
    }

    void TearDown() override
    {
        // Every switch without a change of its own holds what the others hold.
        std::vector<size_t> alike;
        for (size_t i = 0; i < kSwitches; ++i) {
            if (switches_[i] && switches_[i]->running() && !own_[i])
                alike.push_back(i);
        }
        if (alike.size() > 1) {
            const bool same = eventually([&] {
                for (size_t i : alike) {
                    if (config(i) != config(alike[0]))
                        return false;
                }
                return true;
            });
            EXPECT_TRUE(same) << config(alike[0]) << "\n--- and ---\n" << config(alike[1]);
        }
        for (auto &s : switches_) {
            if (s && s->running()) {
                EXPECT_EQ(s->stop(), 0) << s->log_text();
            }
        }
    }

    // Switch i (named sI), in files named `stem` (default: its name), on the cluster's
    // members (else on `urls`).
    std::unique_ptr<daemon_process> make(size_t i, std::string stem = {}, std::string urls = {})
    {
        const std::string name = "s" + std::to_string(i);
        if (stem.empty())
            stem = name;
        for (const std::string &u : urls.empty() ? base::cluster_->client_urls()
                                                 : std::vector<std::string>{})
            urls += (urls.empty() ? "" : ",") + u;
        std::vector<std::string> args = {"--fabric", urls, "--switch", name, "--fabric-prefix",
                                         prefix_, "--fabric-lease", "2", "--fabric-timeout", "1",
                                         "--fabric-keep", "20"};
        if (Options.tls) {
            args.insert(args.end(), {"--fabric-ca", base::cluster_->ca_file(), "--fabric-cert",
                                     base::cluster_->cert_file(), "--fabric-key",
                                     base::cluster_->key_file()});
        }
        return std::make_unique<daemon_process>(dir_.path() + "/" + stem + ".sock",
                                                dir_.path() + "/" + stem + ".db",
                                                dir_.path() + "/" + stem + ".log", args);
    }

    // Switch i started again with a proxy in front of member 0 as its only way to etcd.
    void through_proxy(size_t i)
    {
        std::string error;
        proxy_ = olkd_fabric_test::tcp_proxy::start(base::cluster_->client_url(0), error);
        ASSERT_NE(proxy_, nullptr) << error;
        ASSERT_EQ(switches_[i]->stop(), 0);
        switches_[i] = make(i, {}, proxy_->url());
        ASSERT_TRUE(switches_[i]->start()) << switches_[i]->log_text();
    }

    const std::string &sock(size_t i) const { return switches_[i]->socket(); }
    int32_t send(size_t i, uint32_t opcode, const bytes &payload, const std::string &user = "admin")
    {
        return ask(sock(i), request(opcode, payload, user));
    }
    int32_t create(size_t i, const std::string &role, const std::string &user = "admin")
    {
        return send(i, kOpcRoleName, perm_group(kOpRoleName, 0, role), user);
    }
    int32_t distribute(size_t i, bool on) { return send(i, kOpcDistribute, u32_payload(on ? 1 : 0)); }
    int32_t commit(size_t i) { return send(i, kOpcCommit, {}); }
    int32_t abort_change(size_t i) { return send(i, kOpcAbort, {}); }
    std::string config(size_t i) const { return roles_text(sock(i)) + groups_text(sock(i)); }
    std::string first_line(size_t i) const
    {
        const std::string t = roles_text(sock(i));
        return t.substr(0, t.find('\n'));
    }
    // olkd-role with `args` against switch i, in the session `session`: its exit status
    // and what it wrote on both outputs.
    std::pair<int, std::string> role_cli(size_t i, const std::string &args,
                                         const std::string &session = "fabric-test")
    {
        const std::string command = "OLKD_SOCKET=" + sock(i) + " OLKD_SESSION=" + session + " " +
                                    OLKD_ROLE_EXECUTABLE + " " + args + " 2>&1";
        FILE *p = ::popen(command.c_str(), "r");
        std::string out;
        char buf[4096];
        for (size_t n; p != nullptr && (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        const int status = p != nullptr ? ::pclose(p) : -1;
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
    }
    bool has_role(size_t i, const std::string &role, uint32_t pending = 0) const
    {
        return roles_text(sock(i), pending).find("role " + role + " user\n") != std::string::npos;
    }
    bool all_show(const std::string &line)
    {
        return eventually([&] {
            for (size_t i = 0; i < kSwitches; ++i) {
                if (first_line(i) != line)
                    return false;
            }
            return true;
        });
    }

    std::string prefix_;
    temp_dir dir_;
    std::unique_ptr<olkd_fabric_test::tcp_proxy> proxy_; // outlives the switches behind it
    std::array<std::unique_ptr<daemon_process>, kSwitches> switches_;
    std::array<bool, kSwitches> own_{}; // a switch with a change of its own
};

using Fabric = fabric_test<kCluster>;
using FabricQuorum = fabric_test<kQuorumCluster>;
using FabricSmallRequests = fabric_test<kSmallCluster>;
using FabricTls = fabric_test<kTlsCluster>;

TEST_F(Fabric, distribution_on_and_off_reaches_every_switch)
{
    ASSERT_TRUE(all_show("distribution off pending no"));
    ASSERT_EQ(distribute(1, true), kOk);
    EXPECT_TRUE(all_show("distribution on pending no"));
    ASSERT_EQ(distribute(2, false), kOk);
    EXPECT_TRUE(all_show("distribution off pending no"));
}

TEST_F(Fabric, the_lock_refuses_the_other_switches_and_names_its_holder_and_a_commit_reaches_all)
{
    ASSERT_EQ(distribute(0, true), kOk);
    ASSERT_TRUE(all_show("distribution on pending no"));
    ASSERT_EQ(create(0, "r-one", "alice"), kOk);
    EXPECT_EQ(first_line(0).rfind("distribution on pending yes held alice ", 0), 0u) << first_line(0);
    EXPECT_EQ(create(1, "r-two", "bob"), kFabricLocked);
    EXPECT_EQ(commit(2), kFabricLocked);
    EXPECT_NE(switches_[1]->log_text().find("locked by alice on s0"), std::string::npos)
        << switches_[1]->log_text();
    EXPECT_EQ(distribute(1, false), kPending) << "off while the lock is held";
    EXPECT_FALSE(has_role(1, "r-one", 1));

    ASSERT_EQ(commit(0), kOk);
    EXPECT_TRUE(has_role(0, "r-one")) << "applied before it is answered";
    EXPECT_EQ(first_line(0), "distribution on pending no");
    EXPECT_TRUE(eventually([&] { return has_role(1, "r-one") && has_role(2, "r-one"); }));
    // The lock is free again: the next change takes it elsewhere.
    ASSERT_EQ(create(2, "r-two", "bob"), kOk);
    EXPECT_EQ(create(0, "r-three"), kFabricLocked);
    ASSERT_EQ(commit(2), kOk);
    EXPECT_TRUE(eventually([&] { return has_role(0, "r-two") && has_role(1, "r-two"); }));
}

TEST_F(Fabric, an_abort_reaches_no_switch_and_frees_the_lock)
{
    ASSERT_EQ(distribute(0, true), kOk);
    ASSERT_TRUE(all_show("distribution on pending no"));
    ASSERT_EQ(create(1, "r-aborted"), kOk);
    ASSERT_EQ(abort_change(1), kOk);
    EXPECT_FALSE(has_role(1, "r-aborted", 1));
    ASSERT_EQ(create(2, "r-kept"), kOk) << "the lock is free";
    ASSERT_EQ(commit(2), kOk);
    EXPECT_TRUE(eventually([&] { return has_role(0, "r-kept") && has_role(1, "r-kept"); }));
    for (size_t i = 0; i < kSwitches; ++i)
        EXPECT_FALSE(has_role(i, "r-aborted")) << i;
    EXPECT_EQ(commit(0), kNothingPending);
}

TEST_F(Fabric, the_fabric_read_names_the_setting_the_lock_and_every_member_with_its_lag)
{
    const auto state = [&](size_t i) {
        std::string text;
        EXPECT_EQ(ask(sock(i), frame(0x1E12, kGet, 37, {}), &text), kOk);
        return text;
    };
    const std::string members = "member s0 [0-9]+ 0\nmember s1 [0-9]+ 0\nmember s2 [0-9]+ 0\n";
    ASSERT_EQ(distribute(0, true), kOk);
    ASSERT_TRUE(all_show("distribution on pending no"));
    ASSERT_EQ(create(1, "r-read", "carol"), kOk);
    const std::string locked = state(2);
    EXPECT_TRUE(std::regex_match(locked, std::regex("switch s2 " + prefix_ +
                                                    "\ndistribution on\nrevision 0\n"
                                                    "lock s1 carol 0 [0-9a-f]{12}\n" +
                                                    members)))
        << locked;
    ASSERT_EQ(commit(1), kOk);
    // Every member has the commit once its lag is 0.
    std::string committed;
    EXPECT_TRUE(eventually([&] {
        committed = state(0);
        return std::regex_match(committed,
                                std::regex("switch s0 " + prefix_ +
                                           "\ndistribution on\nrevision [1-9][0-9]*\n" + members));
    })) << committed;
}

#ifdef OLKD_ROLE_EXECUTABLE
TEST_F(Fabric, olkd_role_names_the_holder_of_another_switch_and_shows_the_fabric)
{
    ASSERT_EQ(role_cli(0, "distribution on").first, 0);
    ASSERT_TRUE(all_show("distribution on pending no"));
    ASSERT_EQ(role_cli(0, "role create r-cli", "one").first, 0);
    const auto [status, said] = role_cli(1, "role create r-other", "two");
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(std::regex_search(
        said, std::regex("the fabric configuration is locked by a session on another switch "
                         "\\(daemon status 20\\); it is held by [^ ]+ \\(uid 0, session "
                         "[0-9a-f]{12}\\) on s0\n")))
        << said;
    const auto [shown, json] = role_cli(2, "fabric --json");
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(std::regex_match(
        json, std::regex("\\{\"switch\": \"s2\", \"prefix\": \"" + prefix_ +
                         "\", \"distribution\": true, \"revision\": 0, \"lock\": "
                         "\\{\"switch\": \"s0\", \"user\": \"[^\"]+\", \"uid\": 0, "
                         "\"session\": \"[0-9a-f]{12}\"\\}, \"members\": \\[(\\{\"name\": "
                         "\"s[012]\", \"applied\": [0-9]+, \"lag\": 0\\}(, )?){3}\\]\\}\n")))
        << json;
    ASSERT_EQ(role_cli(0, "commit", "one").first, 0);
}

TEST_F(Fabric, an_atomic_script_is_a_fabric_commit_refused_while_distribution_is_off)
{
    const std::string script = dir_.path() + "/atomic.conf";
    write_file(script, "role create r-atomic\ndescription set r-atomic made at once\n");
    const auto [refused, said] = role_cli(1, "--atomic -f " + script);
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(said, "olkd-role: " + script +
                        ": an atomic change is a fabric commit: turn distribution on first "
                        "(nothing was sent)\n");
    EXPECT_FALSE(has_role(1, "r-atomic"));
    ASSERT_EQ(distribute(0, true), kOk);
    ASSERT_TRUE(all_show("distribution on pending no"));
    const auto [done, out] = role_cli(1, "--atomic -f " + script);
    EXPECT_EQ(done, 0) << out;
    EXPECT_TRUE(eventually([&] { return has_role(0, "r-atomic") && has_role(2, "r-atomic"); }));
}
#endif

// The tests run as root: the forced abort of root breaks another switch's lock.
TEST_F(Fabric, a_forced_abort_of_root_breaks_another_switchs_lock_and_its_change_goes)
{
    ASSERT_EQ(distribute(0, true), kOk);
    ASSERT_TRUE(all_show("distribution on pending no"));
    ASSERT_EQ(create(1, "r-broken"), kOk);
    ASSERT_EQ(send(2, kOpcForceAbort, {}), kOk);
    EXPECT_TRUE(eventually([&] {
        return switches_[2]->log_text().find("the lock of admin on s1 (uid 0) broken by force") !=
               std::string::npos;
    })) << switches_[2]->log_text();
    EXPECT_TRUE(eventually([&] { return !has_role(1, "r-broken", 1); }));
    EXPECT_TRUE(eventually(
        [&] { return switches_[1]->log_text().find("lock was broken") != std::string::npos; }));
    ASSERT_EQ(create(2, "r-after"), kOk);
    ASSERT_EQ(commit(2), kOk);
    EXPECT_TRUE(eventually([&] { return has_role(1, "r-after") && !has_role(1, "r-broken"); }));
}

TEST_F(Fabric, with_distribution_off_a_change_stays_local_and_the_next_commit_replaces_it)
{
    ASSERT_EQ(distribute(0, true), kOk);
    ASSERT_TRUE(all_show("distribution on pending no"));
    ASSERT_EQ(create(0, "r-base"), kOk);
    ASSERT_EQ(commit(0), kOk);
    ASSERT_EQ(distribute(0, false), kOk);
    ASSERT_TRUE(all_show("distribution off pending no"));
    ASSERT_EQ(create(1, "r-local"), kOk);
    EXPECT_TRUE(has_role(1, "r-local"));
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_FALSE(has_role(0, "r-local"));
    EXPECT_FALSE(has_role(2, "r-local"));

    ASSERT_EQ(distribute(2, true), kOk);
    ASSERT_EQ(create(2, "r-next"), kOk);
    ASSERT_EQ(commit(2), kOk);
    EXPECT_TRUE(eventually([&] { return has_role(1, "r-next") && !has_role(1, "r-local"); }));
    EXPECT_TRUE(has_role(1, "r-base"));
}

TEST_F(Fabric, two_switches_racing_for_the_lock_exactly_one_wins)
{
    ASSERT_EQ(distribute(0, true), kOk);
    ASSERT_TRUE(all_show("distribution on pending no"));
    std::atomic<int32_t> a{-1}, b{-1};
    std::thread ta([&] { a = create(1, "r-of-1"); });
    std::thread tb([&] { b = create(2, "r-of-2"); });
    ta.join();
    tb.join();
    ASSERT_TRUE((a == kOk && b == kFabricLocked) || (a == kFabricLocked && b == kOk))
        << a << " " << b;
    const size_t winner = a == kOk ? 1 : 2;
    ASSERT_EQ(commit(winner), kOk);
    const std::string role = winner == 1 ? "r-of-1" : "r-of-2";
    const std::string lost = winner == 1 ? "r-of-2" : "r-of-1";
    EXPECT_TRUE(eventually([&] { return has_role(0, role) && has_role(3 - winner, role); }));
    EXPECT_FALSE(has_role(0, lost));
}

TEST_F(Fabric, a_commit_reaches_another_switch_whole_never_in_part)
{
    constexpr int kChanges = 1000;
    ASSERT_EQ(distribute(0, true), kOk);
    ASSERT_TRUE(all_show("distribution on pending no"));
    raw_client c(sock(0));
    ASSERT_TRUE(c.connected());
    for (int i = 0; i < kChanges; ++i)
        ASSERT_EQ(c.ask(request(kOpcRoleName, perm_group(kOpRoleName, 0, "bulk-" + std::to_string(i)))),
                  kOk);
    std::atomic<bool> stop{false};
    std::atomic<int> partial{0}, whole{0};
    std::thread reader([&] {
        while (!stop) {
            const std::string t = roles_text(sock(1));
            const bool first = t.find("role bulk-0 user\n") != std::string::npos;
            const bool last = t.find("role bulk-999 user\n") != std::string::npos;
            if (first != last)
                ++partial;
            if (first && last)
                ++whole;
        }
    });
    ASSERT_EQ(commit(0), kOk);
    EXPECT_TRUE(eventually([&] { return whole > 0; }));
    stop = true;
    reader.join();
    EXPECT_EQ(partial, 0);
    EXPECT_EQ(roles_text(sock(1)), roles_text(sock(0)));
}

TEST_F(Fabric, a_holder_killed_loses_the_lock_with_its_lease_and_its_pending_change_is_gone)
{
    ASSERT_EQ(distribute(0, true), kOk);
    ASSERT_TRUE(all_show("distribution on pending no"));
    ASSERT_EQ(create(0, "r-lost"), kOk);
    switches_[0]->kill9();
    EXPECT_EQ(create(1, "r-after"), kFabricLocked);
    // The lease (2 s) runs out: the lock goes with it.
    EXPECT_TRUE(eventually([&] { return create(1, "r-after") == kOk; }));
    ASSERT_EQ(commit(1), kOk);
    switches_[0] = make(0);
    ASSERT_TRUE(switches_[0]->start()) << switches_[0]->log_text();
    EXPECT_FALSE(has_role(0, "r-lost", 1));
    EXPECT_NE(switches_[0]->log_text().find("pending change dropped"), std::string::npos)
        << switches_[0]->log_text();
    for (size_t i = 0; i < kSwitches; ++i)
        EXPECT_TRUE(eventually([&] { return has_role(i, "r-after") && !has_role(i, "r-lost"); }))
            << i;
}

TEST_F(Fabric, a_restart_within_its_lease_frees_its_lock_and_a_live_name_is_refused)
{
    ASSERT_EQ(distribute(0, true), kOk);
    ASSERT_TRUE(all_show("distribution on pending no"));
    auto twin = make(0, "twin");
    EXPECT_EQ(twin->run_to_exit(), 1) << "s0 is live";
    EXPECT_NE(twin->log_text().find("is live in the fabric"), std::string::npos) << twin->log_text();
    ASSERT_EQ(create(0, "r-pending"), kOk);
    switches_[0]->kill9();
    switches_[0] = make(0);
    ASSERT_TRUE(switches_[0]->start()) << switches_[0]->log_text();
    EXPECT_EQ(create(1, "r-free"), kOk) << "the old lease was revoked, its lock with it";
    EXPECT_EQ(commit(1), kOk);
    EXPECT_FALSE(has_role(0, "r-pending", 1));
}

TEST_F(Fabric, a_switch_down_through_commits_catches_up_also_past_a_compaction)
{
    ASSERT_EQ(distribute(0, true), kOk);
    ASSERT_TRUE(all_show("distribution on pending no"));
    EXPECT_EQ(switches_[2]->stop(), 0);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(create(0, "c-" + std::to_string(i)), kOk);
        ASSERT_EQ(commit(0), kOk);
    }
    // The committing switch has compacted what is older than the last 20 revisions.
    etcd::settings link;
    link.endpoints = cluster_->client_urls();
    std::string error, warning;
    auto client = etcd::client::open(link, error, warning);
    ASSERT_NE(client, nullptr) << error;
    EXPECT_TRUE(eventually([&] {
        etcd::range_request early(prefix_ + "config");
        early.revision = 50;
        etcd::range_response r;
        return client->range(early, r).kind == etcd::error_kind::compacted;
    }));
    switches_[2] = make(2);
    ASSERT_TRUE(switches_[2]->start()) << switches_[2]->log_text();
    EXPECT_TRUE(has_role(2, "c-99")) << "taken before it serves";
    EXPECT_EQ(config(2), config(0));
    // A new, empty switch takes the fabric's configuration too.
    EXPECT_EQ(switches_[1]->stop(), 0);
    std::remove((dir_.path() + "/s1.db").c_str());
    switches_[1] = make(1);
    ASSERT_TRUE(switches_[1]->start()) << switches_[1]->log_text();
    EXPECT_EQ(config(1), config(0));
}

// The answer to the commit's transaction is lost on its way back: etcd has the commit.
TEST_F(Fabric, a_commit_whose_answer_is_lost_is_found_committed_and_reaches_every_switch)
{
    ASSERT_NO_FATAL_FAILURE(through_proxy(0));
    ASSERT_EQ(distribute(0, true), kOk);
    ASSERT_TRUE(all_show("distribution on pending no"));
    ASSERT_EQ(create(0, "r-answer-lost"), kOk);
    proxy_->lose_answers("POST /v3/kv/txn", 1);
    EXPECT_EQ(commit(0), kOk);
    EXPECT_TRUE(has_role(0, "r-answer-lost")) << "applied before it is answered";
    EXPECT_EQ(first_line(0), "distribution on pending no");
    EXPECT_TRUE(eventually([&] { return has_role(1, "r-answer-lost") && has_role(2, "r-answer-lost"); }))
        << "the other switches follow";
}

// The commit's transaction is lost before it reaches etcd: the lock is still this
// switch's, so nothing was committed.
TEST_F(Fabric, a_commit_lost_on_its_way_is_refused_and_applies_nothing)
{
    ASSERT_NO_FATAL_FAILURE(through_proxy(0));
    ASSERT_EQ(distribute(0, true), kOk);
    ASSERT_TRUE(all_show("distribution on pending no"));
    ASSERT_EQ(create(0, "r-request-lost"), kOk);
    proxy_->lose_requests("POST /v3/kv/txn", 1);
    EXPECT_EQ(commit(0), kUnreachable);
    EXPECT_TRUE(has_role(0, "r-request-lost", 1)) << "still pending";
    EXPECT_FALSE(has_role(0, "r-request-lost"));
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_FALSE(has_role(1, "r-request-lost"));
    EXPECT_FALSE(has_role(2, "r-request-lost"));
    EXPECT_EQ(create(1, "r-other"), kFabricLocked) << "the lock is kept";
    ASSERT_EQ(commit(0), kOk);
    EXPECT_TRUE(eventually([&] { return has_role(1, "r-request-lost") && has_role(2, "r-request-lost"); }))
        << "the other switches follow";
}

#ifdef OLKD_ROLE_EXECUTABLE
// The commit reaches etcd, and the answers of both it and the read that would tell are
// lost: the switch cannot know, and says so.
TEST_F(Fabric, a_commit_whose_outcome_cannot_be_found_is_answered_unknown)
{
    ASSERT_NO_FATAL_FAILURE(through_proxy(0));
    ASSERT_EQ(distribute(0, true), kOk);
    ASSERT_TRUE(all_show("distribution on pending no"));
    ASSERT_EQ(role_cli(0, "role create r-unknown", "u").first, 0);
    proxy_->lose_answers("POST /v3/kv/txn", 2);
    const auto [status, said] = role_cli(0, "commit", "u");
    EXPECT_EQ(status, 3) << said;
    EXPECT_NE(said.find("the outcome is unknown (daemon status 22); whether the change was made "
                        "is unknown: check with '"),
              std::string::npos)
        << said;
    // etcd has it: every switch follows through its watch.
    for (size_t i = 0; i < kSwitches; ++i)
        EXPECT_TRUE(eventually([&] { return has_role(i, "r-unknown"); })) << i;
}
#endif

// The link of a switch is cut while the others commit and compact; once it is back, its
// watch starts from a revision compacted away, and the switch takes the configuration
// whole without a restart.
TEST_F(Fabric, a_watch_that_falls_behind_a_compaction_takes_the_configuration_whole)
{
    ASSERT_NO_FATAL_FAILURE(through_proxy(2));
    ASSERT_EQ(distribute(0, true), kOk);
    ASSERT_TRUE(all_show("distribution on pending no"));
    etcd::settings link;
    link.endpoints = cluster_->client_urls();
    std::string error, warning;
    auto client = etcd::client::open(link, error, warning);
    ASSERT_NE(client, nullptr) << error;
    etcd::range_response before; // its revision: at least what the cut switch applied
    ASSERT_TRUE(client->range(etcd::range_request(prefix_ + "config"), before).ok());
    const size_t logged = switches_[2]->log_text().size();
    proxy_->cut();
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(create(0, "w-" + std::to_string(i)), kOk);
        ASSERT_EQ(commit(0), kOk);
    }
    // Compacted past the revision the cut switch would watch from.
    EXPECT_TRUE(eventually([&] {
        etcd::range_request early(prefix_ + "config");
        early.revision = before.revision + 1;
        etcd::range_response r;
        return client->range(early, r).kind == etcd::error_kind::compacted;
    }));
    EXPECT_FALSE(has_role(2, "w-0"));
    proxy_->mend();
    EXPECT_TRUE(eventually([&] { return has_role(2, "w-9"); }));
    EXPECT_EQ(config(2), config(0));
    EXPECT_NE(switches_[2]->log_text().find("taken whole", logged), std::string::npos)
        << switches_[2]->log_text();
}

TEST_F(FabricQuorum, one_member_lost_changes_nothing_two_lost_refuse_what_needs_etcd_in_time)
{
    ASSERT_EQ(distribute(0, true), kOk);
    ASSERT_TRUE(all_show("distribution on pending no"));
    cluster_->kill(2);
    std::string error;
    ASSERT_TRUE(cluster_->wait_healthy(error)) << error;
    ASSERT_EQ(create(1, "r-one-down"), kOk);
    ASSERT_EQ(commit(1), kOk);
    EXPECT_TRUE(eventually([&] { return has_role(0, "r-one-down") && has_role(2, "r-one-down"); }));

    cluster_->kill(1);
    const auto asked = steady_clock::now();
    EXPECT_EQ(create(0, "r-no-quorum"), kUnreachable);
    EXPECT_LT(steady_clock::now() - asked, milliseconds(1500)) << "--fabric-timeout 1";
    EXPECT_EQ(distribute(2, false), kUnreachable);
    EXPECT_TRUE(has_role(0, "r-one-down")) << "reads go on";
    EXPECT_EQ(first_line(1), "distribution on pending no");

    ASSERT_TRUE(cluster_->restart(1, error)) << error;
    ASSERT_TRUE(cluster_->restart(2, error)) << error;
    ASSERT_TRUE(cluster_->wait_healthy(error)) << error;
    EXPECT_TRUE(eventually([&] { return create(2, "r-back") == kOk; }));
    ASSERT_EQ(commit(2), kOk);
    for (size_t i = 0; i < kSwitches; ++i)
        EXPECT_TRUE(eventually([&] { return has_role(i, "r-back"); })) << i;
}

TEST_F(FabricTls, switches_with_client_certificates_share_a_commit)
{
    ASSERT_EQ(distribute(0, true), kOk);
    ASSERT_TRUE(all_show("distribution on pending no"));
    ASSERT_EQ(create(1, "r-tls"), kOk);
    EXPECT_EQ(create(2, "r-not"), kFabricLocked);
    ASSERT_EQ(commit(1), kOk);
    EXPECT_TRUE(eventually([&] { return has_role(0, "r-tls") && has_role(2, "r-tls"); }));
    EXPECT_EQ(switches_[0]->log_text().find("plain http"), std::string::npos);
}

TEST_F(FabricSmallRequests, a_commit_over_the_request_limit_is_refused_and_changes_nothing)
{
    ASSERT_EQ(distribute(0, true), kOk);
    ASSERT_TRUE(all_show("distribution on pending no"));
    raw_client c(sock(0));
    ASSERT_TRUE(c.connected());
    for (int i = 0; i < 400; ++i)
        ASSERT_EQ(c.ask(request(kOpcRoleName, perm_group(kOpRoleName, 0, "big-" + std::to_string(i)))),
                  kOk);
    const std::string pending = roles_text(sock(0), 1);
    EXPECT_EQ(commit(0), kTooLarge);
    EXPECT_EQ(roles_text(sock(0), 1), pending) << "still pending";
    EXPECT_EQ(create(1, "r-other"), kFabricLocked) << "still locked";
    EXPECT_FALSE(has_role(1, "big-0"));
    ASSERT_EQ(abort_change(0), kOk);
    EXPECT_EQ(create(1, "r-other"), kOk);
    ASSERT_EQ(commit(1), kOk);
}

} // namespace
