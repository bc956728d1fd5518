// The fabric's figures, measured in one run on a three-member etcd cluster on loopback
// and olkd-sim switches on it. Not a test: it prints, and exits 0 once every figure was
// taken (whether a ratio meets its bound or not).
//
//   commit of one change   a commit of one pending change on a switch, over a raw etcd
//                          transaction of the same keys (the lock's lease compared, the
//                          configuration put, the lock deleted) plus a local SQLite
//                          commit of one role; medians of the rounds; bound 1.3
//   propagation N          from a commit's answer on one switch to the change seen by a
//                          read on another, with N switches (3, 8 and 32): p50 and p99
//   1,000 changes to 8     a commit of 1,000 pending changes on one of 8 switches, until
//                          every switch shows the last; and over a raw etcd transaction
//                          of the same value
//   read under commits     the running role list read on one switch while another
//                          commits in a loop, over the same read alone; bound 1.2
//
//   bench_fabric [--rounds N] [--quick]
//
// --quick: a few rounds, and 3 and 8 switches only (ctest's smoke run).
#include "etcd_cluster.h"
#include "olkd_e2e_support.h"
#include "olkd_sim_etcd.h"
#include "olkd_sim_store.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace etcd = olkd_sim::etcd;
using namespace olkd_e2e;
using steady = std::chrono::steady_clock;

double seconds_since(steady::time_point t)
{
    return std::chrono::duration<double>(steady::now() - t).count();
}

// The q-quantile (0.5 the median) of the figures.
double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// N switches on the cluster under a prefix of their own.
class fabric {
  public:
    fabric(olkd_fabric_test::etcd_cluster &cluster, size_t n, const std::string &prefix)
    {
        std::string urls;
        for (const std::string &u : cluster.client_urls())
            urls += (urls.empty() ? "" : ",") + u;
        for (size_t i = 0; i < n; ++i) {
            const std::string name = "s" + std::to_string(i);
            switches_.push_back(std::make_unique<daemon_process>(
                dir_.path() + "/" + name + ".sock", dir_.path() + "/" + name + ".db",
                dir_.path() + "/" + name + ".log",
                std::vector<std::string>{"--fabric", urls, "--switch", name, "--fabric-prefix",
                                         prefix, "--fabric-keep", "100"}));
        }
        for (auto &s : switches_) {
            if (!s->start()) {
                std::fprintf(stderr, "a switch did not start:\n%s\n", s->log_text().c_str());
                std::exit(1);
            }
        }
    }
    const std::string &sock(size_t i) const { return switches_[i]->socket(); }
    size_t size() const { return switches_.size(); }
    int32_t create(size_t i, const std::string &role)
    {
        return ask(sock(i), request(kOpcRoleName, perm_group(kOpRoleName, 0, role)));
    }
    int32_t commit(size_t i) { return ask(sock(i), request(kOpcCommit, {})); }
    bool shows(size_t i, const std::string &role) const
    {
        return roles_text(sock(i)).find("role " + role + " user\n") != std::string::npos;
    }
    void must(int32_t status, const char *what) const
    {
        if (status != 0) {
            std::fprintf(stderr, "%s: status %d\n%s\n", what, status,
                         switches_[0]->log_text().c_str());
            std::exit(1);
        }
    }

  private:
    temp_dir dir_;
    std::vector<std::unique_ptr<daemon_process>> switches_;
};

void row(const char *what, double value, const char *unit, const std::string &bound = "")
{
    std::printf("%-46s %12.4f %-3s %s\n", what, value, unit, bound.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 30;
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
    }
    if (quick)
        rounds = 3;
    const etcd::library curl;
    std::string error;
    auto cluster = olkd_fabric_test::etcd_cluster::start({}, error);
    if (!cluster) {
        std::fprintf(stderr, "no etcd cluster: %s\n", error.c_str());
        return 1;
    }
    etcd::settings link;
    link.endpoints = cluster->client_urls();
    std::string warning;
    auto raw = etcd::client::open(link, error, warning);
    if (!raw) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("%-46s %12s %-3s %s\n", "what", "figure", "", "bound");

    // A commit of one change over a raw transaction of the same keys and a local commit.
    {
        fabric f(*cluster, 3, "/bench/one/");
        f.must(ask(f.sock(0), request(kOpcDistribute, u32_payload(1))), "distribution on");
        temp_dir local;
        std::string e;
        auto db = olkd_sim::store::open(local.path() + "/local.db", {}, e);
        etcd::lease_grant_response lease;
        raw->lease_grant(60, lease);
        std::vector<double> commits, floors, txns;
        for (int r = 0; r < rounds; ++r) {
            const std::string role = "one-" + std::to_string(r);
            f.must(f.create(0, role), "create");
            auto t = steady::now();
            f.must(f.commit(0), "commit");
            commits.push_back(seconds_since(t));
            // The same keys raw: the value of that size, the lock taken then freed.
            std::string value(roles_text(f.sock(0)).size() + groups_text(f.sock(0)).size(), 'x');
            etcd::put_response put;
            raw->put({"/bench/raw/lock", "held", lease.id}, put);
            etcd::txn_request txn;
            txn.compares.push_back({etcd::compare::target::lease, etcd::compare::result::equal,
                                    "/bench/raw/lock", {}, lease.id, {}});
            txn.success.emplace_back(etcd::put_request("/bench/raw/config", value));
            txn.success.emplace_back(etcd::delete_request("/bench/raw/lock"));
            etcd::txn_response done;
            t = steady::now();
            raw->txn(txn, done);
            txns.push_back(seconds_since(t));
            {
                olkd_sim::store::transaction tx(*db);
                olkd_sim::role_row row;
                row.name = role;
                db->put_role(olkd_sim::view::running, row);
                tx.commit();
            }
            floors.push_back(seconds_since(t));
        }
        row("commit of one change / (raw txn + SQLite commit)",
            quantile(commits, 0.5) / quantile(floors, 0.5), "", "<= 1.3");
        row("  commit of one change, median", quantile(commits, 0.5) * 1e3, "ms");
        row("  raw txn + SQLite commit, median", quantile(floors, 0.5) * 1e3, "ms");
        row("  raw txn alone, median", quantile(txns, 0.5) * 1e3, "ms");

        // A read under commits streaming from another switch, over the read alone.
        const auto read_time = [&] {
            const auto t = steady::now();
            roles_text(f.sock(1));
            return seconds_since(t);
        };
        std::vector<double> alone, under;
        for (int r = 0; r < rounds * 10; ++r)
            alone.push_back(read_time());
        std::atomic<bool> stop{false};
        std::thread committer([&] {
            for (int r = 0; !stop; ++r) {
                f.create(0, "stream-" + std::to_string(r));
                f.commit(0);
            }
        });
        for (int r = 0; r < rounds * 10; ++r)
            under.push_back(read_time());
        stop = true;
        committer.join();
        row("read under commits / read alone", quantile(under, 0.5) / quantile(alone, 0.5), "",
            "<= 1.2");
    }

    // Propagation, from a commit's answer to a read on another switch.
    std::vector<size_t> sizes = {3, 8, 32};
    if (quick)
        sizes = {3, 8};
    for (const size_t n : sizes) {
        fabric f(*cluster, n, "/bench/spread-" + std::to_string(n) + "/");
        f.must(ask(f.sock(0), request(kOpcDistribute, u32_payload(1))), "distribution on");
        std::vector<double> seen;
        for (int r = 0; r < rounds; ++r) {
            const std::string role = "p-" + std::to_string(r);
            f.must(f.create(0, role), "create");
            f.must(f.commit(0), "commit");
            const auto t = steady::now();
            while (!f.shows(n - 1, role))
                std::this_thread::yield();
            seen.push_back(seconds_since(t));
        }
        const std::string what = "propagation, " + std::to_string(n) + " switches";
        row((what + ", p50").c_str(), quantile(seen, 0.5) * 1e3, "ms");
        row((what + ", p99").c_str(), quantile(seen, 0.99) * 1e3, "ms");
    }

    // 1,000 pending changes committed on one of 8 switches, until every one shows them.
    {
        fabric f(*cluster, 8, "/bench/bulk/");
        f.must(ask(f.sock(0), request(kOpcDistribute, u32_payload(1))), "distribution on");
        raw_client c(f.sock(0));
        for (int i = 0; i < 1000; ++i)
            f.must(c.ask(request(kOpcRoleName, perm_group(kOpRoleName, 0, "bulk-" + std::to_string(i)))),
                   "create");
        const std::string value(roles_text(f.sock(0), 1).size() + groups_text(f.sock(0), 1).size(),
                                'x');
        const auto t = steady::now();
        f.must(f.commit(0), "commit");
        for (size_t i = 0; i < f.size(); ++i) {
            while (!f.shows(i, "bulk-999"))
                std::this_thread::yield();
        }
        const double all = seconds_since(t);
        etcd::txn_request txn;
        txn.success.emplace_back(etcd::put_request("/bench/raw/bulk", value));
        etcd::txn_response done;
        const auto r = steady::now();
        raw->txn(txn, done);
        const double raw_txn = seconds_since(r);
        row("1,000 changes reaching 8 switches", all * 1e3, "ms");
        row("  over a raw txn of the same value", all / raw_txn, "");
    }
    return 0;
}
