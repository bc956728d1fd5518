// The etcd test cluster: its members as child processes, its certificates, its health.
#include "etcd_cluster.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace olkd_fabric_test {

namespace {

constexpr int kStartTries = 3;
constexpr auto kHealthyWithin = std::chrono::seconds(15);

// `count` distinct free TCP ports on 127.0.0.1 (all held open until every one is found).
std::vector<int> free_ports(size_t count)
{
    std::vector<int> fds, ports;
    for (size_t i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            std::abort();
        fds.push_back(fd);
        ports.push_back(ntohs(a.sin_port));
    }
    for (const int fd : fds)
        ::close(fd);
    return ports;
}

// Runs a program to its end, its output into `log`: its exit status, -1 when it could not.
int run(const std::vector<std::string> &args, const std::string &log)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (out >= 0)
        ::close(out);
    int st = 0;
    if (pid < 0 || ::waitpid(pid, &st, 0) != pid || !WIFEXITED(st))
        return -1;
    return WEXITSTATUS(st);
}

// A CA, the members' certificate (for 127.0.0.1 and localhost, good for both ends of a
// connection: etcd's gateway dials its own member with it) and the client's, in `dir`.
bool make_certificates(const std::string &dir, std::string &error)
{
    const std::string log = dir + "/openssl.log";
    const std::string ec = "ec_paramgen_curve:prime256v1";
    olkd_e2e::write_file(dir + "/server.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                              "extendedKeyUsage=serverAuth,clientAuth\n");
    olkd_e2e::write_file(dir + "/client.ext", "extendedKeyUsage=clientAuth\n");
    auto ca = [&](const std::string &name) {
        return run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout",
                    dir + "/" + name + ".key", "-out", dir + "/" + name + ".crt", "-days", "2",
                    "-subj", "/CN=olkd test " + name},
                   log) == 0;
    };
    auto signed_by_ca = [&](const std::string &name) {
        return run({"openssl", "req", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout",
                    dir + "/" + name + ".key", "-out", dir + "/" + name + ".csr", "-subj",
                    "/CN=olkd test " + name},
                   log) == 0 &&
               run({"openssl", "x509", "-req", "-in", dir + "/" + name + ".csr", "-CA",
                    dir + "/ca.crt", "-CAkey", dir + "/ca.key", "-CAcreateserial", "-days", "2",
                    "-extfile", dir + "/" + name + ".ext", "-out", dir + "/" + name + ".crt"},
                   log) == 0;
    };
    if (ca("ca") && ca("other-ca") && signed_by_ca("server") && signed_by_ca("client"))
        return true;
    error = "openssl could not make the certificates:\n" + olkd_e2e::read_file(log);
    return false;
}

size_t keep(char *data, size_t size, size_t count, void *to)
{
    static_cast<std::string *>(to)->append(data, size * count);
    return size * count;
}

} // namespace

std::unique_ptr<etcd_cluster> etcd_cluster::start(const cluster_options &options,
                                                  std::string &error)
{
    std::unique_ptr<etcd_cluster> c(new etcd_cluster(options));
    const std::string dir = c->dir_.path();
    if (options.tls && !make_certificates(dir, error))
        return nullptr;
    const std::string scheme = options.tls ? "https" : "http";
    for (int attempt = 1; attempt <= kStartTries; ++attempt) {
        c->stop_all();
        c->members_.assign(options.members, member_process{});
        const std::vector<int> ports = free_ports(2 * options.members);
        std::string initial;
        for (size_t m = 0; m < options.members; ++m) {
            member_process &mb = c->members_[m];
            mb.name = "m" + std::to_string(m);
            mb.client_url = scheme + "://127.0.0.1:" + std::to_string(ports[2 * m]);
            mb.peer_url = "http://127.0.0.1:" + std::to_string(ports[2 * m + 1]);
            initial += (m ? "," : "") + mb.name + "=" + mb.peer_url;
        }
        const std::string token =
            "olkd-test-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        for (size_t m = 0; m < options.members; ++m) {
            member_process &mb = c->members_[m];
            const std::string data = dir + "/" + mb.name + "-" + std::to_string(attempt);
            mb.log = data + ".log";
            mb.args = {"etcd", "--name", mb.name, "--data-dir", data, "--listen-client-urls",
                       mb.client_url, "--advertise-client-urls", mb.client_url,
                       "--listen-peer-urls", mb.peer_url, "--initial-advertise-peer-urls",
                       mb.peer_url, "--initial-cluster", initial, "--initial-cluster-state", "new",
                       "--initial-cluster-token", token,
                       // Elections within a second: a new leader after a kill, a
                       // return to quorum after a restart. (A first start takes one
                       // to two seconds more: each member waits up to a second for
                       // its peers to tell whether the cluster exists already.)
                       "--heartbeat-interval", "100", "--election-timeout", "500", "--logger",
                       "zap", "--log-outputs", "stderr", "--log-level", "warn"};
            if (options.max_txn_ops > 0)
                mb.args.insert(mb.args.end(),
                               {"--max-txn-ops", std::to_string(options.max_txn_ops)});
            if (options.max_request_bytes > 0)
                mb.args.insert(mb.args.end(),
                               {"--max-request-bytes", std::to_string(options.max_request_bytes)});
            if (options.tls)
                mb.args.insert(mb.args.end(), {"--cert-file", dir + "/server.crt", "--key-file",
                                               dir + "/server.key", "--trusted-ca-file",
                                               dir + "/ca.crt", "--client-cert-auth"});
        }
        bool launched = true;
        for (size_t m = 0; m < options.members && launched; ++m)
            launched = c->launch(m, error);
        if (!launched)
            return nullptr;
        std::vector<size_t> all;
        for (size_t m = 0; m < options.members; ++m)
            all.push_back(m);
        if (c->wait_healthy(all, kHealthyWithin, error))
            return c;
        // A member that exited found its port taken: try again on others.
        bool exited = false;
        for (const member_process &mb : c->members_)
            exited = exited || mb.pid <= 0;
        if (!exited)
            break;
    }
    error += "\n" + c->logs();
    return nullptr;
}

etcd_cluster::~etcd_cluster()
{
    stop_all();
}

void etcd_cluster::stop_all()
{
    for (size_t m = 0; m < members_.size(); ++m)
        kill(m);
}

std::vector<std::string> etcd_cluster::client_urls() const
{
    std::vector<std::string> urls;
    for (const member_process &mb : members_)
        urls.push_back(mb.client_url);
    return urls;
}

bool etcd_cluster::launch(size_t m, std::string &error)
{
    member_process &mb = members_[m];
    std::vector<char *> argv;
    for (const std::string &a : mb.args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const int out = ::open(mb.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out < 0) {
        error = "cannot open " + mb.log + ": " + std::strerror(errno);
        return false;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Its own process group, and its end with the test's.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(1);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out);
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    ::setpgid(pid, pid);
    mb.pid = pid;
    return true;
}

void etcd_cluster::kill(size_t m)
{
    member_process &mb = members_[m];
    if (mb.pid <= 0)
        return;
    ::kill(-mb.pid, SIGKILL);
    ::kill(mb.pid, SIGKILL);
    ::waitpid(mb.pid, nullptr, 0);
    mb.pid = -1;
}

bool etcd_cluster::restart(size_t m, std::string &error)
{
    kill(m);
    return launch(m, error) && wait_healthy({m}, kHealthyWithin, error);
}

bool etcd_cluster::wait_healthy(std::string &error)
{
    std::vector<size_t> live;
    for (size_t m = 0; m < members_.size(); ++m)
        if (running(m))
            live.push_back(m);
    return wait_healthy(live, kHealthyWithin, error);
}

bool etcd_cluster::healthy(size_t m) const
{
    CURL *h = curl_easy_init();
    if (h == nullptr)
        return false;
    std::string body;
    const std::string url = members_[m].client_url + "/health";
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 1000L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    const std::string ca = ca_file(), cert = cert_file(), key = key_file();
    if (options_.tls) {
        curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
        curl_easy_setopt(h, CURLOPT_SSLCERT, cert.c_str());
        curl_easy_setopt(h, CURLOPT_SSLKEY, key.c_str());
    }
    const bool ok =
        curl_easy_perform(h) == CURLE_OK && body.find("\"health\":\"true\"") != std::string::npos;
    curl_easy_cleanup(h);
    return ok;
}

bool etcd_cluster::wait_healthy(const std::vector<size_t> &members, std::chrono::milliseconds limit,
                                std::string &error)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<size_t> waiting = members;
    while (!waiting.empty()) {
        for (size_t i = 0; i < waiting.size();) {
            member_process &mb = members_[waiting[i]];
            int st = 0;
            if (::waitpid(mb.pid, &st, WNOHANG) == mb.pid) {
                mb.pid = -1;
                error = "etcd member " + mb.name + " exited at its start";
                return false;
            }
            if (healthy(waiting[i]))
                waiting.erase(waiting.begin() + static_cast<long>(i));
            else
                ++i;
        }
        if (waiting.empty())
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            error = "etcd member " + members_[waiting.front()].name + " is not healthy after " +
                    std::to_string(limit.count()) + " ms";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string etcd_cluster::logs() const
{
    std::string text;
    for (const member_process &mb : members_)
        text += "---- " + mb.name + " (" + mb.log + ")\n" + olkd_e2e::read_file(mb.log);
    return text;
}

} // namespace olkd_fabric_test
