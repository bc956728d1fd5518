// olkd-sim killed with SIGKILL at random moments while client threads change the
// configuration through the library and the real transport, and started again on the
// same state file. After every kill the file passes PRAGMA integrity_check, and after
// every restart each change is where its answer put it: every acknowledged change is
// present; no refused change, and nothing that never reached the daemon, appears. A
// change in flight at a kill may land either way, but once seen it stays as seen. The
// sweep runs twice: with distribution off, and on, every change going to one pending
// change that its holder, the clients' session, still holds after every restart.
//
// OLKD_CRASH_KILLS sets the number of kills (8 by default; scripts/crash_sweep.sh runs
// 100), OLKD_CRASH_CLIENTS the number of writing clients (4 by default; the script runs
// 8, whose changes olkd-sim applies in batches), OLKD_CRASH_SEED the random moments
// (printed with the figures).
#include "state_check.h"

#include "olkd_cmi_intf.h"
#include "olkd_e2e_calls.h"
#include "olkd_e2e_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace olkd_e2e;
using crash_test::config_seen;

namespace {

unsigned setting(const char *name, unsigned fallback)
{
    const char *text = std::getenv(name);
    return text && *text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : fallback;
}

const int kClients = static_cast<int>(std::max(1u, setting("OLKD_CRASH_CLIENTS", 4)));

enum class outcome {
    acknowledged, // status 0
    refused,      // a status of the daemon: nothing changed
    not_sent,     // no daemon to connect to: nothing reached it
    in_flight,    // the connection failed under the request: either way
};

outcome outcome_of(syserr_t result)
{
    if (result == 0)
        return outcome::acknowledged;
    if (!OLKD_ERR_IS_TRANSPORT(result))
        return outcome::refused;
    const int err = static_cast<int>(result & 0xFFFu);
    return err == ENOENT || err == ECONNREFUSED ? outcome::not_sent : outcome::in_flight;
}

// One change a client asked for, and how to see it in the configuration.
struct change {
    enum kind { role, descr, rule, group, member, descr_of_missing_role, member_of_missing_group };
    kind what;
    std::string name;  // the role or group
    std::string value; // the description or member
    unsigned rule_id;
    syserr_t result = 0;
    outcome out = outcome::refused;
    bool resolved = false; // an in-flight change whose landing has been seen
    bool landed = false;

    bool seen_in(const config_seen &c) const
    {
        const auto r = c.roles.find(name);
        const auto g = c.groups.find(name);
        switch (what) {
        case role:
        case descr_of_missing_role:
            return r != c.roles.end();
        case descr:
            return r != c.roles.end() && r->second.descr == value;
        case rule:
            return r != c.roles.end() && r->second.rules.count(rule_id) != 0;
        case group:
        case member_of_missing_group:
            return g != c.groups.end();
        case member:
            return g != c.groups.end() && g->second.count(value) != 0;
        }
        return false;
    }
    // The status a refusal must have: 4 no such role, 8 no such component group.
    syserr_t refusal() const
    {
        return what == descr_of_missing_role ? 4 : what == member_of_missing_group ? 8 : 0;
    }
    std::string text() const
    {
        static const char *const kNames[] = {"role",  "description", "rule", "group",
                                             "member", "description of a missing role",
                                             "member of a missing group"};
        char result_text[32];
        std::snprintf(result_text, sizeof result_text, " (result 0x%X)", result);
        return std::string(kNames[what]) + " " + name + (value.empty() ? "" : " " + value) +
               (what == rule ? " " + std::to_string(rule_id) : "") + result_text;
    }
};

// Holds the clients while the daemon is down for its check: each one waits at the gate
// before its next request.
class gate {
  public:
    void close()
    {
        std::lock_guard<std::mutex> lock(mu_);
        closed_ = true;
    }
    void wait_until_all_held()
    {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [this] { return held_ == kClients; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(mu_);
        closed_ = false;
        cv_.notify_all();
    }
    void pass()
    {
        std::unique_lock<std::mutex> lock(mu_);
        if (!closed_)
            return;
        ++held_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return !closed_; });
        --held_;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool closed_ = false;
    int held_ = 0;
};

syserr_t create_role(const char *name) { return role(name, SET_REQ); }

syserr_t set_descr(const char *name, const char *text) { return descr(name, text, SET_REQ); }

syserr_t add_rule(const char *name, int32 id)
{
    return rule(name, id, RULE_PERMISSION_PERMIT, RULE_ACCESS_TYPE_READ, RULE_ACCESS_SCOPE_FEATURE,
                "interface", SET_REQ);
}

// Creates the group, or adds the member to it.
syserr_t add_group(const char *grp, const char *member)
{
    return group(member ? OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP_COMP
                        : OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP,
                 grp, member, SET_REQ);
}

// A writing client: fresh roles with a description and two rules, component groups
// with a member, and requests the daemon must refuse, each change on a name of its own.
class client {
  public:
    client(int id, gate &g, const std::atomic<bool> &stop, std::atomic<unsigned> &acks)
        : id_(id), gate_(g), stop_(stop), acks_(acks)
    {
    }

    void run()
    {
        for (unsigned n = 0; !stop_; ++n) {
            const std::string role = "c" + std::to_string(id_) + "n" + std::to_string(n);
            const std::string missing = "c" + std::to_string(id_) + "x" + std::to_string(n);
            if (ask({change::role, role, "", 0}, [&] { return create_role(role.c_str()); })) {
                const std::string text = "d-" + role;
                ask({change::descr, role, text, 0},
                    [&] { return set_descr(role.c_str(), text.c_str()); });
                for (const unsigned id : {1u, 2u}) {
                    ask({change::rule, role, "", id},
                        [&] { return add_rule(role.c_str(), static_cast<int32>(id)); });
                }
            }
            ask({change::descr_of_missing_role, missing, "", 0},
                [&] { return set_descr(missing.c_str(), "never"); });
            if (n % 4 != 0)
                continue;
            const std::string grp = "g" + role;
            if (ask({change::group, grp, "", 0}, [&] { return add_group(grp.c_str(), nullptr); }))
                ask({change::member, grp, "m1", 0}, [&] { return add_group(grp.c_str(), "m1"); });
            const std::string no_grp = "g" + missing;
            ask({change::member_of_missing_group, no_grp, "m1", 0},
                [&] { return add_group(no_grp.c_str(), "m1"); });
        }
    }

    // Read only while the client is held at the gate, or after it ended.
    std::vector<change> &changes() { return changes_; }

  private:
    // Passes the gate, makes the request and keeps the change; true when acknowledged.
    bool ask(change c, const std::function<syserr_t()> &call)
    {
        gate_.pass();
        c.result = call();
        c.out = outcome_of(c.result);
        changes_.push_back(c);
        if (c.out == outcome::acknowledged)
            ++acks_;
        else if (c.out != outcome::refused)
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // no daemon yet
        return c.out == outcome::acknowledged;
    }

    int id_;
    gate &gate_;
    const std::atomic<bool> &stop_;
    std::atomic<unsigned> &acks_;
    std::vector<change> changes_;
};

// The clients on their threads; they stop and are joined when this goes.
class writers {
  public:
    writers()
    {
        for (int i = 0; i < kClients; ++i) {
            clients_.push_back(std::make_unique<client>(i, gate_, stop_, acks_));
            threads_.emplace_back([c = clients_.back().get()] { c->run(); });
        }
    }
    ~writers() { finish(); }
    writers(const writers &) = delete;
    writers &operator=(const writers &) = delete;

    void finish()
    {
        stop_ = true;
        gate_.open();
        for (auto &t : threads_) {
            if (t.joinable())
                t.join();
        }
    }
    gate &held() { return gate_; }
    unsigned acks() const { return acks_; }
    std::vector<std::unique_ptr<client>> &clients() { return clients_; }

  private:
    gate gate_;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned> acks_{0};
    std::vector<std::unique_ptr<client>> clients_;
    std::vector<std::thread> threads_;
};

// Standard error sent to a file while this lives: the transport prints every failure,
// thousands of them in a sweep. (A sanitizer's report that ends the test stays there.)
class quiet_stderr {
  public:
    explicit quiet_stderr(const std::string &path) : saved_(::dup(2))
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 2);
            ::close(fd);
        }
    }
    ~quiet_stderr()
    {
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    quiet_stderr(const quiet_stderr &) = delete;
    quiet_stderr &operator=(const quiet_stderr &) = delete;

  private:
    int saved_;
};

struct figures {
    size_t acknowledged = 0, refused = 0, not_sent = 0, in_flight = 0, landed = 0, checks = 0;
};

// Every change against the configuration read after a restart. An in-flight change is
// settled by its first sight.
void check_changes(std::vector<change> &changes, const config_seen &seen, figures &f)
{
    for (change &c : changes) {
        const bool there = c.seen_in(seen);
        ++f.checks;
        switch (c.out) {
        case outcome::acknowledged:
            EXPECT_TRUE(there) << "acknowledged but missing: " << c.text();
            break;
        case outcome::refused:
            EXPECT_EQ(c.result, c.refusal()) << c.text();
            EXPECT_FALSE(there) << "refused but present: " << c.text();
            break;
        case outcome::not_sent:
            EXPECT_FALSE(there) << "never sent but present: " << c.text();
            break;
        case outcome::in_flight:
            if (!c.resolved) {
                c.resolved = true;
                c.landed = there;
            }
            EXPECT_EQ(there, c.landed) << "in flight at a kill, then changed: " << c.text();
            break;
        }
    }
}

// The sweep; with `distribution` on, every change goes to one pending change, held by the
// clients' one session: after every restart it is pending still, held by that session,
// and at the end it is committed whole.
void sweep(bool distribution)
{
    const unsigned kills = setting("OLKD_CRASH_KILLS", 8);
    const unsigned seed = setting("OLKD_CRASH_SEED", std::random_device{}());
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> moment_us(0, 50000);

    temp_dir dir;
    const std::string socket = dir.path() + "/run/olkd.sock";
    const std::string state = dir.path() + "/state.db";
    daemon_process sim(socket, state, dir.path() + "/olkd-sim.log");
    ASSERT_TRUE(sim.start()) << sim.log_text();
    ::setenv("OLKD_SOCKET", socket.c_str(), 1);
    ::setenv("OLKD_TIMEOUT_MS", "5000", 1);
    // The clients' user and session as the holder: the first 12 hexadecimal digits of
    // the SHA-256 of "e2e-session".
    const std::string held = "distribution on pending yes held admin " +
                             std::to_string(::geteuid()) + " 8f6d1f62529b";
    // Before the first change is acknowledged, distribution on alone holds it.
    const std::string held_empty = "distribution on pending no held admin " +
                                   std::to_string(::geteuid()) + " 8f6d1f62529b";
    const uint32_t view = distribution ? 1 : 0;
    if (distribution) {
        ASSERT_EQ(ask(socket, request(kOpcDistribute, u32_payload(1), kUser, kSession)), 0);
    }

    const auto started = std::chrono::steady_clock::now();
    figures f;
    unsigned survived = 0;
    writers w;
    {
        const quiet_stderr quiet(dir.path() + "/clients.err");
        for (unsigned k = 0; k < kills; ++k) {
            // Kill at a random moment once the clients are writing.
            const unsigned floor = w.acks() + static_cast<unsigned>(kClients);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (w.acks() < floor && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            ASSERT_GE(w.acks(), floor) << "the clients stopped getting answers";
            std::this_thread::sleep_for(std::chrono::microseconds(moment_us(rng)));
            sim.kill9();

            w.held().close();
            w.held().wait_until_all_held();
            ASSERT_EQ(crash_test::integrity_of(state), "ok") << "after kill " << k + 1;
            ASSERT_TRUE(sim.start()) << sim.log_text();
            ++survived;
            const config_seen seen = crash_test::read_config(socket, view);
            ASSERT_EQ(seen.error, "");
            if (distribution) {
                ASSERT_TRUE(seen.distribution == held || seen.distribution == held_empty)
                    << seen.distribution;
            }
            for (auto &c : w.clients())
                check_changes(c->changes(), seen, f);
            if (::testing::Test::HasFailure())
                return;
            w.held().open();
        }
        w.finish();
    }

    // A last orderly stop and start: the changes made since the last kill are there too
    // (committed first, when pending).
    EXPECT_EQ(sim.stop(), 0) << sim.log_text();
    ASSERT_EQ(crash_test::integrity_of(state), "ok");
    ASSERT_TRUE(sim.start()) << sim.log_text();
    if (distribution) {
        EXPECT_EQ(ask(socket, request(kOpcDistribute, u32_payload(0), kUser, kSession)), 16)
            << "commit or abort the pending change first";
        EXPECT_EQ(ask(socket, request(kOpcCommit, {}, "someone", "another session")), 19)
            << "locked by another session";
        ASSERT_EQ(ask(socket, request(kOpcCommit, {}, kUser, kSession)), 0);
        EXPECT_EQ(crash_test::read_config(socket).distribution, "distribution on pending no");
    }
    const config_seen seen = crash_test::read_config(socket);
    ASSERT_EQ(seen.error, "");
    figures last;
    for (auto &c : w.clients()) {
        check_changes(c->changes(), seen, last);
        for (const change &ch : c->changes()) {
            f.acknowledged += ch.out == outcome::acknowledged;
            f.refused += ch.out == outcome::refused;
            f.not_sent += ch.out == outcome::not_sent;
            f.in_flight += ch.out == outcome::in_flight;
            f.landed += ch.out == outcome::in_flight && ch.landed;
        }
    }
    EXPECT_EQ(sim.stop(), 0) << sim.log_text();

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("crash sweep: %u of %u kills survived in %.1f s (seed %u); %zu changes checked "
                "%zu times after restarts: %zu acknowledged, %zu refused, %zu never sent, %zu in "
                "flight at a kill (%zu of them landed)\n",
                survived, kills, seconds, seed,
                f.acknowledged + f.refused + f.not_sent + f.in_flight, f.checks + last.checks,
                f.acknowledged, f.refused, f.not_sent, f.in_flight, f.landed);
    EXPECT_EQ(survived, kills);
}

TEST(crash_sweep, every_acknowledged_change_survives_sigkill_and_nothing_refused_appears)
{
    sweep(false);
}

TEST(crash_sweep, a_pending_change_survives_sigkill_whole_with_its_holder)
{
    sweep(true);
}

} // namespace
