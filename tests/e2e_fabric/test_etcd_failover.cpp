// The etcd client while members of its three-member cluster are killed and restarted:
// one down, every call goes on through the others; two down (no quorum), every call
// fails within the time-out as unreachable, and goes on once they are back.
#include "etcd_cluster.h"
#include "olkd_sim_etcd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace etcd = olkd_sim::etcd;
using olkd_fabric_test::etcd_cluster;
using std::chrono::milliseconds;
using steady = std::chrono::steady_clock;

namespace {

const etcd::library curl_library;
constexpr milliseconds kTimeout{1000};
// What a call may take beyond its time-out: the last attempt's own end.
constexpr milliseconds kSlack{300};

struct call_case {
    const char *name;
    bool write;
    std::function<etcd::status(etcd::client &, const std::string &prefix)> run;
};

const call_case kCalls[] = {
    {"put", true,
     [](etcd::client &c, const std::string &p) {
         etcd::put_response r;
         return c.put({p + "k", "v"}, r);
     }},
    {"range", false,
     [](etcd::client &c, const std::string &p) {
         etcd::range_response r;
         return c.range(etcd::range_request::prefix(p), r);
     }},
    {"txn", true,
     [](etcd::client &c, const std::string &p) {
         etcd::txn_request t;
         t.success = {etcd::put_request{p + "t", "v"}};
         etcd::txn_response r;
         return c.txn(t, r);
     }},
    {"delete", true,
     [](etcd::client &c, const std::string &p) {
         etcd::delete_response r;
         return c.remove({p + "gone"}, r);
     }},
    {"lease grant", true,
     [](etcd::client &c, const std::string &) {
         etcd::lease_grant_response r;
         return c.lease_grant(30, r);
     }},
};

class EtcdFailover : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::string error;
        cluster_ = etcd_cluster::start({}, error);
        ASSERT_NE(cluster_, nullptr) << error;
        etcd::settings s;
        s.endpoints = cluster_->client_urls();
        s.timeout = kTimeout;
        std::string warning;
        client_ = etcd::client::open(s, error, warning);
        ASSERT_NE(client_, nullptr) << error;
        prefix_ = std::string("/olkd-test/") +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    }

    void expect_every_call_works()
    {
        for (const call_case &c : kCalls) {
            SCOPED_TRACE(c.name);
            const etcd::status s = c.run(*client_, prefix_);
            EXPECT_TRUE(s.ok()) << etcd::kind_name(s.kind) << ": " << s.message;
        }
    }

    std::unique_ptr<etcd_cluster> cluster_;
    std::unique_ptr<etcd::client> client_;
    std::string prefix_;
};

TEST_F(EtcdFailover, OneMemberDownTheOthersServe)
{
    expect_every_call_works(); // the first member has answered: it is tried first
    cluster_->kill(0);
    // Should it have led, the others elect a leader first.
    std::string error;
    ASSERT_TRUE(cluster_->wait_healthy(error)) << error;
    expect_every_call_works();
}

TEST_F(EtcdFailover, TwoMembersDownCallsFailInTimeThenRecover)
{
    cluster_->kill(0);
    cluster_->kill(1);
    for (const call_case &c : kCalls) {
        SCOPED_TRACE(c.name);
        const auto start = steady::now();
        const etcd::status s = c.run(*client_, prefix_);
        const auto took = std::chrono::duration_cast<milliseconds>(steady::now() - start);
        EXPECT_EQ(s.kind, etcd::error_kind::unreachable) << s.message;
        // The survivor took the write and could not commit it: whether it will is
        // not known. A read was never carried out.
        EXPECT_EQ(s.outcome_unknown, c.write) << s.message;
        EXPECT_LE(took, kTimeout + kSlack);
    }
    // A watch finds no member with a leader.
    etcd::watch_request w{prefix_, etcd::prefix_end(prefix_), 0};
    etcd::watch_stop stop;
    const auto start = steady::now();
    const etcd::status s = client_->watch(
        w, [](const etcd::watch_batch &) { return true; }, stop);
    EXPECT_EQ(s.kind, etcd::error_kind::unreachable) << s.message;
    EXPECT_LE(std::chrono::duration_cast<milliseconds>(steady::now() - start), kTimeout + kSlack);

    std::string error;
    ASSERT_TRUE(cluster_->restart(0, error)) << error << cluster_->logs();
    ASSERT_TRUE(cluster_->restart(1, error)) << error << cluster_->logs();
    expect_every_call_works();
}

TEST_F(EtcdFailover, WatchResumesOnAnotherMemberWhenItsMemberDies)
{
    etcd::put_response p;
    ASSERT_TRUE(client_->put({prefix_ + "a", "1"}, p).ok()); // the first member answers
    etcd::watch_request w{prefix_, etcd::prefix_end(prefix_), p.revision + 1};
    std::vector<std::string> seen; // read once the watch has returned
    std::atomic<size_t> count{0};
    const auto deliver = [&](const etcd::watch_batch &b) {
        for (const etcd::watch_event &e : b.events)
            seen.push_back(e.kv.value + "@" + std::to_string(e.kv.mod_revision));
        count = seen.size();
        return true;
    };
    etcd::watch_stop stop;
    etcd::status end;
    std::thread watcher([&] { end = client_->watch(w, deliver, stop); });
    etcd::put_response second;
    ASSERT_TRUE(client_->put({prefix_ + "a", "2"}, second).ok());
    for (int i = 0; i < 500 && count == 0; ++i)
        std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(count, 1u);
    cluster_->kill(0); // the watched member: its stream breaks
    watcher.join();
    EXPECT_EQ(end.kind, etcd::error_kind::unreachable) << end.message;
    EXPECT_EQ(w.start_revision, second.revision + 1);

    std::string error;
    ASSERT_TRUE(cluster_->wait_healthy(error)) << error;
    etcd::put_response third;
    ASSERT_TRUE(client_->put({prefix_ + "a", "3"}, third).ok());
    std::thread resumed([&] {
        end = client_->watch(
            w,
            [&](const etcd::watch_batch &b) {
                deliver(b);
                return b.events.empty();
            },
            stop);
    });
    resumed.join();
    EXPECT_TRUE(end.ok()) << end.message;
    EXPECT_EQ(seen, (std::vector<std::string>{"2@" + std::to_string(second.revision),
                                              "3@" + std::to_string(third.revision)}));
}

} // namespace
