// What the client sends to etcd's JSON gateway and reads back, without a cluster: the
// gateway's base64 form of bytes, a transaction's compares and operations, an answer's
// fields at their defaults, and the errors of a call and of a stream.
#include "olkd_sim_etcd_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace gateway = olkd_sim::etcd::gateway;
namespace etcd = olkd_sim::etcd;
using gateway::json;

namespace
{

TEST(etcd_gateway, bytes_go_as_base64_and_back)
{
    // The test vectors of base64 (RFC 4648, section 10), and bytes of every high bit.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const auto &[bytes, text] : cases) {
        EXPECT_EQ(gateway::encode64(bytes), text) << text;
        EXPECT_EQ(gateway::decode64(text), bytes) << text;
    }
    EXPECT_THROW(gateway::decode64("Zm9v*A=="), gateway::bad_shape);
}

TEST(etcd_gateway, a_transaction_is_written_as_the_gateway_takes_it)
{
    etcd::compare lease_held;
    lease_held.what = etcd::compare::target::lease;
    lease_held.op = etcd::compare::result::equal;
    lease_held.key = "/p/lock";
    lease_held.number = 7587861231285799685;
    EXPECT_EQ(gateway::compare_json(lease_held),
              json::parse(R"({"target": "LEASE", "result": "EQUAL", "key": "L3AvbG9jaw==",
                              "lease": "7587861231285799685"})"));
    etcd::put_request put;
    put.key = "/p/config";
    put.value = "role a\n";
    etcd::delete_request del;
    del.key = "/p/lock";
    EXPECT_EQ(gateway::ops_json({put, del}),
              json::parse(R"([{"request_put": {"key": "L3AvY29uZmln", "value": "cm9sZSBhCg=="}},
                              {"request_delete_range": {"key": "L3AvbG9jaw=="}}])"));
}

TEST(etcd_gateway, an_answer_leaves_out_its_defaults_and_holds_numbers_as_strings)
{
    const json answer = gateway::parse(R"({"header": {"revision": "42"},
        "kvs": [{"key": "L3AvYQ==", "create_revision": "40", "mod_revision": "41",
                 "version": "2"}], "count": "1"})");
    const etcd::range_response r = gateway::read_range(answer);
    EXPECT_EQ(r.revision, 42);
    ASSERT_EQ(r.kvs.size(), 1u);
    EXPECT_EQ(r.kvs[0].key, "/p/a");
    EXPECT_EQ(r.kvs[0].value, ""); // an empty value is left out
    EXPECT_EQ(r.kvs[0].create_revision, 40);
    EXPECT_EQ(r.kvs[0].mod_revision, 41);
    EXPECT_EQ(r.kvs[0].version, 2);
    EXPECT_EQ(r.kvs[0].lease, 0);
    EXPECT_EQ(r.count, 1);
    EXPECT_FALSE(r.more);
    // Not etcd's shape: a number that is no number, a list that is no list, no object.
    for (const char *text : {R"({"header": {"revision": "4x"}})", R"({"kvs": {}})", "[1]"})
        EXPECT_THROW(gateway::read_range(gateway::parse(text)), gateway::bad_shape) << text;
}

TEST(etcd_gateway, the_errors_of_a_call_and_of_a_stream_are_told_apart)
{
    const struct {
        const char *answer;
        int code;
        const char *message;
        etcd::error_kind kind;
    } cases[] = {
        {R"({"error": "etcdserver: too many operations in txn request", "code": 3,
            "message": "etcdserver: too many operations in txn request"})",
         3, "etcdserver: too many operations in txn request", etcd::error_kind::refused},
        {R"({"error": "etcdserver: request timed out", "code": 14,
            "message": "etcdserver: request timed out"})",
         14, "etcdserver: request timed out", etcd::error_kind::unreachable},
        {R"({"error": {"grpc_code": 11, "http_code": 400,
            "message": "etcdserver: mvcc: required revision has been compacted"}})",
         11, "etcdserver: mvcc: required revision has been compacted", etcd::error_kind::compacted},
        {R"({"error": "context deadline exceeded", "code": 2})", 2, "context deadline exceeded",
         etcd::error_kind::unreachable},
    };
    for (const auto &c : cases) {
        int code = 0;
        std::string message;
        ASSERT_TRUE(gateway::read_error(gateway::parse(c.answer), code, message)) << c.answer;
        EXPECT_EQ(code, c.code) << c.answer;
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(gateway::kind_of(code, message), c.kind) << c.answer;
    }
    int code = 0;
    std::string message;
    EXPECT_FALSE(gateway::read_error(gateway::parse(R"({"header": {}})"), code, message));
}

} // namespace
