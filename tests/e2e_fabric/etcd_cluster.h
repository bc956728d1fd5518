// A test cluster of etcd members on loopback: free ports, a temporary folder, plain http
// or TLS (a CA and certificates made with openssl in the folder). Members are killed
// with the cluster, and also when the test process dies (each member is told to die
// with it), so that no test leaves one running.
#ifndef OLKD_ETCD_CLUSTER_H
#define OLKD_ETCD_CLUSTER_H

#include "olkd_e2e_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace olkd_fabric_test {

struct cluster_options {
    size_t members = 3;
    bool tls = false;           // https with client certificates (--client-cert-auth)
    int max_txn_ops = 0;        // --max-txn-ops; 0: etcd's own (128)
    long max_request_bytes = 0; // --max-request-bytes; 0: etcd's own (1.5 MiB)
};

class etcd_cluster {
  public:
    // Starts every member and waits until each is healthy (a few tries on fresh ports
    // should another program take one meanwhile): nullptr with `error`, the members'
    // logs included, when it could not.
    static std::unique_ptr<etcd_cluster> start(const cluster_options &options, std::string &error);
    ~etcd_cluster(); // kills every member and removes the folder
    etcd_cluster(const etcd_cluster &) = delete;
    etcd_cluster &operator=(const etcd_cluster &) = delete;

    size_t size() const { return members_.size(); }
    const std::string &client_url(size_t member) const { return members_[member].client_url; }
    std::vector<std::string> client_urls() const;
    // A member's peer URL: HTTP that is not etcd's client API.
    const std::string &peer_url(size_t member) const { return members_[member].peer_url; }

    // kill -9 of one member, waited for.
    void kill(size_t member);
    // Starts a killed member again on its data; true once it is healthy.
    bool restart(size_t member, std::string &error);
    bool running(size_t member) const { return members_[member].pid > 0; }
    // Waits until every running member is healthy (has a leader again after a kill).
    bool wait_healthy(std::string &error);

    // With TLS: the CA that signed the members' and the client's certificates, the
    // client's certificate and key, and a CA that signed neither.
    std::string ca_file() const { return dir_.path() + "/ca.crt"; }
    std::string cert_file() const { return dir_.path() + "/client.crt"; }
    std::string key_file() const { return dir_.path() + "/client.key"; }
    std::string other_ca_file() const { return dir_.path() + "/other-ca.crt"; }
    const std::string &folder() const { return dir_.path(); }
    std::string logs() const;

  private:
    struct member_process {
        std::string name, client_url, peer_url, log;
        std::vector<std::string> args;
        pid_t pid = -1;
    };
    explicit etcd_cluster(const cluster_options &options) : options_(options) {}
    bool launch(size_t m, std::string &error);
    bool wait_healthy(const std::vector<size_t> &members, std::chrono::milliseconds limit,
                      std::string &error);
    bool healthy(size_t m) const;
    void stop_all();

    cluster_options options_;
    olkd_e2e::temp_dir dir_;
    std::vector<member_process> members_;
};

// A test suite whose tests share one cluster, started before its first test and
// stopped after its last.
template <const cluster_options &Options> class shared_cluster_test : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        std::string error;
        cluster_ = etcd_cluster::start(Options, error).release();
        ASSERT_NE(cluster_, nullptr) << error;
    }
    static void TearDownTestSuite()
    {
        delete cluster_;
        cluster_ = nullptr;
    }
    void SetUp() override { ASSERT_NE(cluster_, nullptr); }

    static inline etcd_cluster *cluster_ = nullptr;
};

} // namespace olkd_fabric_test

#endif // OLKD_ETCD_CLUSTER_H
