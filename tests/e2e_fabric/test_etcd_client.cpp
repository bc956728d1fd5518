// The etcd client's calls against one three-member cluster, shared by the tests of this
// binary (each under its own key prefix). The cluster takes at most 8 operations in a
// transaction and 64 KiB in a request.
#include "etcd_cluster.h"
#include "olkd_sim_etcd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace etcd = olkd_sim::etcd;

namespace {

const etcd::library curl_library;

constexpr olkd_fabric_test::cluster_options kCluster{3, false, 8, 64 * 1024};

class EtcdClient : public olkd_fabric_test::shared_cluster_test<kCluster> {
  protected:
    void SetUp() override
    {
        ASSERT_NE(cluster_, nullptr);
        prefix_ = std::string("/olkd-test/") +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        client_ = open_client(cluster_->client_urls());
        ASSERT_NE(client_, nullptr);
    }

    static std::unique_ptr<etcd::client> open_client(const std::vector<std::string> &urls)
    {
        etcd::settings s;
        s.endpoints = urls;
        std::string error, warning;
        auto c = etcd::client::open(s, error, warning);
        EXPECT_NE(c, nullptr) << error;
        return c;
    }

    std::int64_t put(const std::string &key, const std::string &value, std::int64_t lease = 0)
    {
        etcd::put_response r;
        const etcd::status s = client_->put({prefix_ + key, value, lease}, r);
        EXPECT_TRUE(s.ok()) << s.message;
        return r.revision;
    }

    // The keys under the prefix, with their values: "a=1 b=2".
    std::string listing()
    {
        etcd::range_response r;
        const etcd::status s = client_->range(etcd::range_request::prefix(prefix_), r);
        EXPECT_TRUE(s.ok()) << s.message;
        std::string text;
        for (const etcd::key_value &kv : r.kvs)
            text += (text.empty() ? "" : " ") + kv.key.substr(prefix_.size()) + "=" + kv.value;
        return text;
    }

    // Runs a watch on this thread until `wanted` events came (or 5 s passed: then it is
    // cancelled); the events as "put a=1 @7 del a @8". `started` is set once it is in
    // place.
    std::string watch_events(etcd::watch_request &request, size_t wanted, etcd::status &end,
                             std::atomic<bool> *started = nullptr)
    {
        etcd::watch_stop stop;
        std::string text;
        size_t seen = 0;
        std::thread watchdog([&stop] {
            for (int i = 0; i < 500 && !stop.cancelled(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            stop.cancel();
        });
        end = client_->watch(
            request,
            [&](const etcd::watch_batch &batch) {
                if (started != nullptr)
                    *started = true;
                for (const etcd::watch_event &e : batch.events) {
                    text += (text.empty() ? "" : " ") +
                            std::string(e.what == etcd::watch_event::type::put ? "put " : "del ") +
                            e.kv.key.substr(prefix_.size()) +
                            (e.what == etcd::watch_event::type::put ? "=" + e.kv.value : "") +
                            " @" + std::to_string(e.kv.mod_revision);
                    ++seen;
                }
                return seen < wanted;
            },
            stop);
        stop.cancel();
        watchdog.join();
        return text;
    }

    static void wait_for(const std::atomic<bool> &flag)
    {
        for (int i = 0; i < 500 && !flag; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(flag) << "the watch did not start";
    }

    etcd::watch_request watch_prefix(std::int64_t from) const
    {
        etcd::watch_request w;
        w.key = prefix_;
        w.range_end = etcd::prefix_end(prefix_);
        w.start_revision = from;
        return w;
    }

    std::string prefix_;
    std::unique_ptr<etcd::client> client_;
};

TEST_F(EtcdClient, PutRangeAndDelete)
{
    const std::int64_t first = put("a", "1");
    const std::int64_t second = put("b", "2");
    const std::int64_t third = put("a", "3");
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(third, first + 2);

    etcd::range_response r;
    ASSERT_TRUE(client_->range({prefix_ + "a"}, r).ok());
    ASSERT_EQ(r.kvs.size(), 1u);
    EXPECT_EQ(r.kvs[0].key, prefix_ + "a");
    EXPECT_EQ(r.kvs[0].value, "3");
    EXPECT_EQ(r.kvs[0].create_revision, first);
    EXPECT_EQ(r.kvs[0].mod_revision, third);
    EXPECT_EQ(r.kvs[0].version, 2);
    EXPECT_EQ(r.count, 1);
    EXPECT_GE(r.revision, third);

    EXPECT_EQ(listing(), "a=3 b=2");

    etcd::range_request count = etcd::range_request::prefix(prefix_);
    count.count_only = true;
    ASSERT_TRUE(client_->range(count, r).ok());
    EXPECT_EQ(r.count, 2);
    EXPECT_TRUE(r.kvs.empty());

    etcd::range_request keys = etcd::range_request::prefix(prefix_);
    keys.keys_only = true;
    ASSERT_TRUE(client_->range(keys, r).ok());
    ASSERT_EQ(r.kvs.size(), 2u);
    EXPECT_EQ(r.kvs[1].key, prefix_ + "b");
    EXPECT_EQ(r.kvs[1].value, "");

    etcd::range_request old{prefix_ + "a"};
    old.revision = first;
    ASSERT_TRUE(client_->range(old, r).ok());
    ASSERT_EQ(r.kvs.size(), 1u);
    EXPECT_EQ(r.kvs[0].value, "1");
    EXPECT_EQ(r.kvs[0].version, 1);

    etcd::range_request limited = etcd::range_request::prefix(prefix_);
    limited.limit = 1;
    ASSERT_TRUE(client_->range(limited, r).ok());
    EXPECT_EQ(r.kvs.size(), 1u);
    EXPECT_TRUE(r.more);

    etcd::delete_response d;
    ASSERT_TRUE(client_->remove(etcd::delete_request::prefix(prefix_), d).ok());
    EXPECT_EQ(d.deleted, 2);
    EXPECT_EQ(d.revision, third + 1);
    EXPECT_EQ(listing(), "");
}

TEST_F(EtcdClient, KeysAndValuesKeepEveryByte)
{
    std::string every;
    for (int b = 0; b < 256; ++b)
        every += static_cast<char>(b);
    put(every, every);
    etcd::range_response r;
    ASSERT_TRUE(client_->range({prefix_ + every}, r).ok());
    ASSERT_EQ(r.kvs.size(), 1u);
    EXPECT_EQ(r.kvs[0].value, every);
}

// A key "k" put twice (first "v1", then "v2", no lease) and a key that is absent; each
// transaction takes its branch by one comparison.
struct compare_case {
    const char *name;
    etcd::compare::target what;
    etcd::compare::result op;
    const char *key;
    int put_number; // 1 or 2: the revision of that put; 0: `number`
    std::int64_t number;
    const char *value;
    bool holds;
};

using target = etcd::compare::target;
using result = etcd::compare::result;

const compare_case kCompareCases[] = {
    {"created by the first put", target::create_revision, result::equal, "k", 1, 0, "", true},
    {"created by the second put", target::create_revision, result::equal, "k", 2, 0, "", false},
    {"changed by the second put", target::mod_revision, result::equal, "k", 2, 0, "", true},
    {"changed before the second put", target::mod_revision, result::less, "k", 2, 0, "", false},
    {"version 2", target::version, result::equal, "k", 0, 2, "", true},
    {"version above 2", target::version, result::greater, "k", 0, 2, "", false},
    {"value v2", target::value, result::equal, "k", 0, 0, "v2", true},
    {"value other than v2", target::value, result::not_equal, "k", 0, 0, "v2", false},
    {"no lease", target::lease, result::equal, "k", 0, 0, "", true},
    {"absent key not created", target::create_revision, result::equal, "absent", 0, 0, "", true},
    {"present key not created", target::create_revision, result::equal, "k", 0, 0, "", false},
};

TEST_F(EtcdClient, TransactionTakesTheBranchOfItsComparison)
{
    const std::int64_t first = put("k", "v1");
    const std::int64_t second = put("k", "v2");
    for (const compare_case &c : kCompareCases) {
        SCOPED_TRACE(c.name);
        etcd::compare cmp;
        cmp.what = c.what;
        cmp.op = c.op;
        cmp.key = prefix_ + c.key;
        cmp.number = c.put_number == 1 ? first : c.put_number == 2 ? second : c.number;
        cmp.value = c.value;
        etcd::txn_request t;
        t.compares = {cmp};
        t.success = {etcd::put_request{prefix_ + "branch", "then"},
                     etcd::range_request{prefix_ + "k"}};
        t.failure = {etcd::put_request{prefix_ + "branch", "else"},
                     etcd::range_request{prefix_ + "k"}};
        etcd::txn_response r;
        const etcd::status s = client_->txn(t, r);
        ASSERT_TRUE(s.ok()) << s.message;
        EXPECT_EQ(r.succeeded, c.holds);
        ASSERT_EQ(r.responses.size(), 2u);
        const auto *p = std::get_if<etcd::put_response>(&r.responses[0]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->revision, r.revision);
        const auto *k = std::get_if<etcd::range_response>(&r.responses[1]);
        ASSERT_NE(k, nullptr);
        ASSERT_EQ(k->kvs.size(), 1u);
        EXPECT_EQ(k->kvs[0].value, "v2");
        EXPECT_EQ(listing(), std::string("branch=") + (c.holds ? "then" : "else") + " k=v2");
    }
}

TEST_F(EtcdClient, TransactionDeletesAndComparesARange)
{
    put("a", "1");
    put("b", "2");
    etcd::compare all_there;
    all_there.what = target::version;
    all_there.op = result::greater;
    all_there.key = prefix_;
    all_there.range_end = etcd::prefix_end(prefix_);
    all_there.number = 0;
    etcd::txn_request t;
    t.compares = {all_there};
    t.success = {etcd::delete_request::prefix(prefix_)};
    etcd::txn_response r;
    ASSERT_TRUE(client_->txn(t, r).ok());
    EXPECT_TRUE(r.succeeded);
    ASSERT_EQ(r.responses.size(), 1u);
    const auto *d = std::get_if<etcd::delete_response>(&r.responses[0]);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->deleted, 2);
    EXPECT_EQ(listing(), "");
}

TEST_F(EtcdClient, RequestsBeyondTheClustersLimitsAreRefusedWithItsReason)
{
    struct limit_case {
        const char *name;
        size_t puts;
        size_t value_bytes;
        const char *reason;
    };
    const limit_case cases[] = {
        {"nine operations", 9, 1, "etcdserver: too many operations in txn request"},
        {"a 100 KiB value", 1, 100 * 1024, "etcdserver: request is too large"},
    };
    for (const limit_case &c : cases) {
        SCOPED_TRACE(c.name);
        etcd::txn_request t;
        for (size_t i = 0; i < c.puts; ++i)
            t.success.emplace_back(
                etcd::put_request{prefix_ + std::to_string(i), std::string(c.value_bytes, 'x')});
        etcd::txn_response r;
        const etcd::status s = client_->txn(t, r);
        EXPECT_EQ(s.kind, etcd::error_kind::refused);
        EXPECT_EQ(s.message, c.reason);
        EXPECT_FALSE(s.outcome_unknown);
        EXPECT_EQ(listing(), "");
    }
}

TEST_F(EtcdClient, RevokedLeaseTakesItsKeys)
{
    etcd::lease_grant_response g;
    ASSERT_TRUE(client_->lease_grant(60, g).ok());
    EXPECT_EQ(g.ttl, 60);
    put("held", "x", g.id);
    put("free", "y");

    etcd::lease_ttl_response t;
    ASSERT_TRUE(client_->lease_time_to_live(g.id, true, t).ok());
    EXPECT_EQ(t.granted_ttl, 60);
    EXPECT_GT(t.ttl, 0);
    EXPECT_LE(t.ttl, 60);
    EXPECT_EQ(t.keys, std::vector<std::string>{prefix_ + "held"});
    std::int64_t ttl = 0;
    ASSERT_TRUE(client_->lease_keepalive(g.id, ttl).ok());
    EXPECT_EQ(ttl, 60);

    etcd::range_response r;
    ASSERT_TRUE(client_->range({prefix_ + "held"}, r).ok());
    ASSERT_EQ(r.kvs.size(), 1u);
    EXPECT_EQ(r.kvs[0].lease, g.id);

    ASSERT_TRUE(client_->lease_revoke(g.id).ok());
    EXPECT_EQ(listing(), "free=y");
    ASSERT_TRUE(client_->lease_time_to_live(g.id, false, t).ok());
    EXPECT_EQ(t.ttl, -1);
    ASSERT_TRUE(client_->lease_keepalive(g.id, ttl).ok());
    EXPECT_EQ(ttl, 0);
    const etcd::status again = client_->lease_revoke(g.id);
    EXPECT_EQ(again.kind, etcd::error_kind::refused);
    EXPECT_EQ(again.message, "etcdserver: requested lease not found");
}

TEST_F(EtcdClient, ExpiredLeaseTakesItsKeys)
{
    etcd::lease_grant_response g;
    ASSERT_TRUE(client_->lease_grant(1, g).ok());
    EXPECT_EQ(g.ttl, 1);
    put("held", "x", g.id);
    EXPECT_EQ(listing(), "held=x");
    // etcd's lessor looks for expired leases every half second.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (listing() != "" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(listing(), "");
    std::int64_t ttl = -1;
    ASSERT_TRUE(client_->lease_keepalive(g.id, ttl).ok());
    EXPECT_EQ(ttl, 0);
}

TEST_F(EtcdClient, RangeAtACompactedRevisionIsToldApart)
{
    const std::int64_t first = put("a", "1");
    const std::int64_t second = put("a", "2");
    ASSERT_TRUE(client_->compact(second).ok());
    etcd::range_request old{prefix_ + "a"};
    old.revision = first;
    etcd::range_response r;
    const etcd::status s = client_->range(old, r);
    EXPECT_EQ(s.kind, etcd::error_kind::compacted);
    EXPECT_EQ(s.message, "etcdserver: mvcc: required revision has been compacted");
    const etcd::status twice = client_->compact(first);
    EXPECT_EQ(twice.kind, etcd::error_kind::compacted);
}

TEST_F(EtcdClient, WatchDeliversChangesInOrderFromItsStartAndResumes)
{
    const std::int64_t first = put("a", "1");
    put("b", "2");
    etcd::delete_response d;
    ASSERT_TRUE(client_->remove({prefix_ + "a"}, d).ok());
    put("c", "3");
    const auto at = [first](int k) { return " @" + std::to_string(first + k); };

    etcd::watch_request w = watch_prefix(first);
    etcd::status end;
    EXPECT_EQ(watch_events(w, 4, end),
              "put a=1" + at(0) + " put b=2" + at(1) + " del a" + at(2) + " put c=3" + at(3));
    EXPECT_TRUE(end.ok()) << end.message;
    EXPECT_EQ(w.start_revision, first + 4);

    put("d", "4");
    EXPECT_EQ(watch_events(w, 1, end), "put d=4" + at(4));
    EXPECT_EQ(w.start_revision, first + 5);
}

TEST_F(EtcdClient, WatchFromNowSeesLaterChangesOnly)
{
    put("before", "x");
    etcd::watch_request w = watch_prefix(0);
    std::atomic<bool> started{false};
    std::string seen;
    etcd::status end;
    std::thread watcher([&] { seen = watch_events(w, 2, end, &started); });
    wait_for(started);
    const std::int64_t after = put("after", "1");
    put("after", "2");
    watcher.join();
    EXPECT_EQ(seen, "put after=1 @" + std::to_string(after) + " put after=2 @" +
                        std::to_string(after + 1));
    EXPECT_TRUE(end.ok()) << end.message;
    EXPECT_EQ(w.start_revision, after + 2);
}

TEST_F(EtcdClient, WatchIsCancelledPromptlyFromAnotherThread)
{
    etcd::watch_stop stop;
    etcd::watch_request w = watch_prefix(0);
    std::atomic<bool> started{false};
    etcd::status end{etcd::error_kind::bad_answer, "not returned", false, 0};
    std::chrono::steady_clock::time_point returned;
    std::thread watcher([&] {
        end = client_->watch(
            w,
            [&](const etcd::watch_batch &) {
                started = true;
                return true;
            },
            stop);
        returned = std::chrono::steady_clock::now();
    });
    wait_for(started);
    const auto cancelled = std::chrono::steady_clock::now();
    stop.cancel();
    watcher.join();
    EXPECT_TRUE(end.ok()) << end.message;
    EXPECT_LT(returned - cancelled, std::chrono::milliseconds(100));

    // Cancelled before it starts, a watch returns at once; reset, it may run again.
    EXPECT_TRUE(client_
                    ->watch(
                        w, [](const etcd::watch_batch &) { return true; }, stop)
                    .ok());
    stop.reset();
    EXPECT_FALSE(stop.cancelled());
}

TEST_F(EtcdClient, WatchFromACompactedRevisionIsToldApart)
{
    const std::int64_t first = put("a", "1");
    const std::int64_t second = put("a", "2");
    ASSERT_TRUE(client_->compact(second).ok());
    etcd::watch_request w = watch_prefix(first);
    etcd::status end;
    EXPECT_EQ(watch_events(w, 1, end), "");
    EXPECT_EQ(end.kind, etcd::error_kind::compacted) << end.message;
    EXPECT_EQ(end.compact_revision, second);
    EXPECT_EQ(w.start_revision, first);
}

TEST_F(EtcdClient, AClosedPortIsUnreachableAndAPeerPortIsNotEtcd)
{
    // Nothing listens on port 1 of loopback.
    const std::string closed = "http://127.0.0.1:1";
    auto c = open_client({closed});
    ASSERT_NE(c, nullptr);
    etcd::put_response p;
    const etcd::status down = c->put({prefix_ + "a", "1"}, p);
    EXPECT_EQ(down.kind, etcd::error_kind::unreachable);
    EXPECT_FALSE(down.outcome_unknown);
    EXPECT_NE(down.message.find(closed), std::string::npos) << down.message;

    auto peer = open_client({cluster_->peer_url(0)});
    ASSERT_NE(peer, nullptr);
    etcd::range_response r;
    EXPECT_EQ(peer->range({prefix_ + "a"}, r).kind, etcd::error_kind::bad_answer);
}

TEST_F(EtcdClient, ConcurrentCallsFromSeveralThreads)
{
    constexpr int kThreads = 4, kPuts = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < kPuts; ++i) {
                etcd::put_response r;
                EXPECT_TRUE(
                    client_->put({prefix_ + std::to_string(t) + "/" + std::to_string(i), "x"}, r)
                        .ok());
            }
        });
    for (std::thread &t : threads)
        t.join();
    etcd::range_request count = etcd::range_request::prefix(prefix_);
    count.count_only = true;
    etcd::range_response r;
    ASSERT_TRUE(client_->range(count, r).ok());
    EXPECT_EQ(r.count, kThreads * kPuts);
}

} // namespace
