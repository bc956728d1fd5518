// The rules of the fabric's endpoints and TLS files, checked before any connection.
#include "olkd_e2e_support.h"
#include "olkd_sim_etcd.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace etcd = olkd_sim::etcd;

namespace {

struct endpoint_case {
    const char *url;
    bool taken;
    bool plain;
    const char *error_part; // a part of the error when not taken
};

const endpoint_case kEndpointCases[] = {
    {"http://127.0.0.1:2379", true, true, ""},
    {"http://127.44.5.6:2379", true, true, ""},
    {"http://localhost:2379", true, true, ""},
    {"http://[::1]:2379", true, true, ""},
    {"http://127.0.0.1:2379/", true, true, ""},
    {"https://etcd-1.example:2379", true, false, ""},
    {"https://192.0.2.10:2379", true, false, ""},
    {"http://192.0.2.10:2379", false, false, "plain http is taken only on this host"},
    {"http://etcd-1.example:2379", false, false, "plain http is taken only on this host"},
    {"http://[2001:db8::1]:2379", false, false, "plain http is taken only on this host"},
    {"ftp://127.0.0.1:2379", false, false, "are http:// or https:// URLs"},
    {"unix:///run/etcd.sock", false, false, "are http:// or https:// URLs"},
    {"127.0.0.1:2379", false, false, "is not a URL"},
    {"http://127.0.0.1:2379/v3", false, false, "has a path"},
    {"http://127.0.0.1:2379?x=1", false, false, "has a query or a fragment"},
    {"http://127.0.0.1:2379#top", false, false, "has a query or a fragment"},
    {"http://root@127.0.0.1:2379", false, false, "carries credentials"},
};

TEST(EtcdSettings, EndpointRules)
{
    for (const endpoint_case &c : kEndpointCases) {
        SCOPED_TRACE(c.url);
        bool plain = false;
        std::string error;
        EXPECT_EQ(etcd::check_endpoint(c.url, plain, error), c.taken) << error;
        if (c.taken)
            EXPECT_EQ(plain, c.plain);
        else
            EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    }
}

TEST(EtcdSettings, CredentialsInAnEndpointAreNotRepeated)
{
    bool plain = false;
    std::string error;
    EXPECT_FALSE(etcd::check_endpoint("https://fabric:s3cret-word@192.0.2.10:2379", plain, error));
    EXPECT_EQ(error.find("s3cret-word"), std::string::npos) << error;
    EXPECT_NE(error.find("carries credentials"), std::string::npos) << error;
}

TEST(EtcdSettings, EndpointListsAreSplitAtCommas)
{
    std::vector<std::string> list;
    std::string error;
    ASSERT_TRUE(etcd::split_endpoints("http://127.0.0.1:1,http://127.0.0.1:2", list, error));
    EXPECT_EQ(list, (std::vector<std::string>{"http://127.0.0.1:1", "http://127.0.0.1:2"}));
    for (const char *bad : {"", "http://127.0.0.1:1,", ",http://127.0.0.1:1",
                            "http://127.0.0.1:1,,http://127.0.0.1:2"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(etcd::split_endpoints(bad, list, error));
        EXPECT_NE(error.find("an empty endpoint"), std::string::npos) << error;
    }
}

TEST(EtcdSettings, PlainHttpIsTakenWithAWarning)
{
    etcd::settings s;
    s.endpoints = {"http://127.0.0.1:2379"};
    std::string error, warning;
    EXPECT_NE(etcd::client::open(s, error, warning), nullptr) << error;
    EXPECT_EQ(warning, "etcd is reached over plain http: any user of this host can change the "
                       "fabric's configuration");
    s.endpoints = {"https://192.0.2.10:2379"};
    EXPECT_NE(etcd::client::open(s, error, warning), nullptr) << error;
    EXPECT_EQ(warning, "");
}

// TLS files: one written as given, then the client opened with it in its place.
struct file_case {
    const char *name;
    const char *which; // "ca", "cert" or "key"
    mode_t mode;
    uid_t owner; // 0: the test's own
    bool taken;
    const char *error_part;
};

const file_case kFileCases[] = {
    {"a private key", "key", 0600, 0, true, ""},
    {"a key others may read", "key", 0644, 0, true, ""},
    {"a key its group may write", "key", 0620, 0, false,
     "can be written by other users (mode 0620)"},
    {"a key anyone may write", "key", 0606, 0, false, "can be written by other users (mode 0606)"},
    {"a key of another user", "key", 0600, 65534, false, "belongs to uid 65534"},
    {"a certificate anyone may write", "cert", 0666, 0, false, "can be written by other users"},
    {"a CA of another user", "ca", 0644, 65534, false, "belongs to uid 65534"},
};

TEST(EtcdSettings, TlsFilesMustBeTheDaemonsAndWrittenByNoOneElse)
{
    ASSERT_EQ(::geteuid(), 0u) << "these cases give files to another user";
    for (const file_case &c : kFileCases) {
        SCOPED_TRACE(c.name);
        olkd_e2e::temp_dir dir;
        etcd::settings s;
        s.endpoints = {"https://192.0.2.10:2379"};
        s.ca_file = dir.path() + "/ca.crt";
        s.cert_file = dir.path() + "/client.crt";
        s.key_file = dir.path() + "/client.key";
        for (const std::string &f : {s.ca_file, s.cert_file, s.key_file}) {
            olkd_e2e::write_file(f, "-----BEGIN TEST-----\n");
            ASSERT_EQ(::chmod(f.c_str(), 0600), 0);
        }
        const std::string &file = std::string(c.which) == "ca"     ? s.ca_file
                                  : std::string(c.which) == "cert" ? s.cert_file
                                                                   : s.key_file;
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        if (c.owner != 0) {
            ASSERT_EQ(::chown(file.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        }
        std::string error, warning;
        const auto client = etcd::client::open(s, error, warning);
        EXPECT_EQ(client != nullptr, c.taken) << error;
        if (!c.taken) {
            EXPECT_NE(error.find(file), std::string::npos) << error;
            EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
        }
    }
}

TEST(EtcdSettings, TlsFilesOnAWayOthersMayChangeAreRefused)
{
    olkd_e2e::temp_dir dir;
    const std::string open_dir = dir.path() + "/open";
    ASSERT_EQ(::mkdir(open_dir.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(open_dir.c_str(), 0777), 0);
    etcd::settings s;
    s.endpoints = {"https://192.0.2.10:2379"};
    s.ca_file = open_dir + "/ca.crt";
    olkd_e2e::write_file(s.ca_file, "-----BEGIN TEST-----\n");
    ASSERT_EQ(::chmod(s.ca_file.c_str(), 0600), 0);
    std::string error, warning;
    EXPECT_EQ(etcd::client::open(s, error, warning), nullptr);
    EXPECT_NE(error.find(open_dir + " can be written by other users"), std::string::npos) << error;
}

struct open_case {
    const char *name;
    std::vector<std::string> endpoints;
    bool cert, key, ca;
    const char *error;
};

TEST(EtcdSettings, SettingsThatCannotBeUsedAreRefused)
{
    const open_case cases[] = {
        {"no endpoint", {}, false, false, false, "no etcd endpoint given"},
        {"a certificate without its key",
         {"https://192.0.2.10:2379"},
         true,
         false,
         false,
         "the client certificate and its key go together: give both, or neither"},
        {"a key without its certificate",
         {"https://192.0.2.10:2379"},
         false,
         true,
         false,
         "the client certificate and its key go together: give both, or neither"},
        {"a CA for plain http",
         {"http://127.0.0.1:2379"},
         false,
         false,
         true,
         "a CA, certificate or key file is given, but no endpoint is https://"},
    };
    olkd_e2e::temp_dir dir;
    const std::string file = dir.path() + "/file.pem";
    olkd_e2e::write_file(file, "-----BEGIN TEST-----\n");
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    for (const open_case &c : cases) {
        SCOPED_TRACE(c.name);
        etcd::settings s;
        s.endpoints = c.endpoints;
        s.cert_file = c.cert ? file : "";
        s.key_file = c.key ? file : "";
        s.ca_file = c.ca ? file : "";
        std::string error, warning;
        EXPECT_EQ(etcd::client::open(s, error, warning), nullptr);
        EXPECT_EQ(error, c.error);
    }
}

TEST(EtcdSettings, ErrorKindsHaveNames)
{
    EXPECT_STREQ(etcd::kind_name(etcd::error_kind::unreachable), "unreachable");
    EXPECT_STREQ(etcd::kind_name(etcd::error_kind::refused), "refused");
    EXPECT_STREQ(etcd::kind_name(etcd::error_kind::compacted), "compacted");
    EXPECT_STREQ(etcd::kind_name(etcd::error_kind::bad_answer), "bad answer");
}

} // namespace
