// The etcd client over https to a cluster that asks for client certificates.
#include "etcd_cluster.h"
#include "olkd_sim_etcd.h"

#include <gtest/gtest.h>

namespace etcd = olkd_sim::etcd;

namespace {

const etcd::library curl_library;

constexpr olkd_fabric_test::cluster_options kCluster{1, true, 0, 0};

class EtcdTls : public olkd_fabric_test::shared_cluster_test<kCluster> {
  protected:
    static etcd::settings tls_settings()
    {
        etcd::settings s;
        s.endpoints = cluster_->client_urls();
        s.ca_file = cluster_->ca_file();
        s.cert_file = cluster_->cert_file();
        s.key_file = cluster_->key_file();
        return s;
    }
};

TEST_F(EtcdTls, ClientCertificateIsTaken)
{
    std::string error, warning;
    const auto client = etcd::client::open(tls_settings(), error, warning);
    ASSERT_NE(client, nullptr) << error;
    EXPECT_EQ(warning, "");
    etcd::put_response p;
    ASSERT_TRUE(client->put({"/olkd-test/tls/a", "1"}, p).ok());
    etcd::range_response r;
    const etcd::status s = client->range({"/olkd-test/tls/a"}, r);
    ASSERT_TRUE(s.ok()) << s.message;
    ASSERT_EQ(r.kvs.size(), 1u);
    EXPECT_EQ(r.kvs[0].value, "1");

    etcd::watch_request w{"/olkd-test/tls/", etcd::prefix_end("/olkd-test/tls/"), p.revision};
    etcd::watch_stop stop;
    std::string seen;
    const etcd::status end = client->watch(
        w,
        [&seen](const etcd::watch_batch &b) {
            for (const etcd::watch_event &e : b.events)
                seen += e.kv.key + "=" + e.kv.value;
            return seen.empty();
        },
        stop);
    EXPECT_TRUE(end.ok()) << end.message;
    EXPECT_EQ(seen, "/olkd-test/tls/a=1");
}

TEST_F(EtcdTls, HandshakesThatFailAreUnreachable)
{
    struct handshake_case {
        const char *name;
        bool other_ca;
        bool no_certificate;
        const char *error_part; // empty: OpenSSL's words vary with the moment it fails
    };
    const handshake_case cases[] = {
        {"members signed by a CA not trusted", true, false, "SSL certificate problem"},
        {"no client certificate", false, true, ""},
    };
    for (const handshake_case &c : cases) {
        SCOPED_TRACE(c.name);
        etcd::settings s = tls_settings();
        if (c.other_ca)
            s.ca_file = cluster_->other_ca_file();
        if (c.no_certificate)
            s.cert_file = s.key_file = "";
        std::string error, warning;
        const auto client = etcd::client::open(s, error, warning);
        ASSERT_NE(client, nullptr) << error;
        etcd::range_response r;
        const etcd::status st = client->range({"/olkd-test/tls/a"}, r);
        EXPECT_EQ(st.kind, etcd::error_kind::unreachable);
        EXPECT_NE(st.message.find(c.error_part), std::string::npos) << st.message;
        EXPECT_NE(st.message.find(cluster_->client_url(0)), std::string::npos) << st.message;
    }
}

} // namespace
