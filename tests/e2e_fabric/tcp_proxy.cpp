#include "tcp_proxy.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace olkd_fabric_test
{

namespace
{

bool write_all(int fd, const char *data, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

} // namespace

std::unique_ptr<tcp_proxy> tcp_proxy::start(const std::string &target_url, std::string &error)
{
    const std::string scheme = "http://";
    const size_t colon = target_url.rfind(':');
    if (target_url.rfind(scheme, 0) != 0 || colon == std::string::npos || colon < scheme.size()) {
        error = "not http://HOST:PORT: " + target_url;
        return nullptr;
    }
    std::unique_ptr<tcp_proxy> p(new tcp_proxy());
    p->host_ = target_url.substr(scheme.size(), colon - scheme.size());
    p->port_ = std::stoi(target_url.substr(colon + 1));
    p->listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (p->listener_ < 0 || ::bind(p->listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(p->listener_, 64) != 0 ||
        ::getsockname(p->listener_, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        error = "cannot listen on loopback: errno " + std::to_string(errno);
        return nullptr;
    }
    p->url_ = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    p->acceptor_ = std::thread([q = p.get()] { q->accept_loop(); });
    return p;
}

tcp_proxy::~tcp_proxy()
{
    stopping_ = true;
    if (acceptor_.joinable())
        acceptor_.join();
    for (std::thread &t : relays_)
        t.join();
    if (listener_ >= 0)
        ::close(listener_);
}

void tcp_proxy::lose_answers(const std::string &request_line, int n)
{
    std::lock_guard<std::mutex> lock(mu_);
    answers_line_ = request_line;
    answers_left_ = n;
}

void tcp_proxy::lose_requests(const std::string &request_line, int n)
{
    std::lock_guard<std::mutex> lock(mu_);
    requests_line_ = request_line;
    requests_left_ = n;
}

void tcp_proxy::cut()
{
    cut_ = true;
    ++epoch_;
}

void tcp_proxy::mend()
{
    cut_ = false;
}

int tcp_proxy::verdict(const std::string &seen)
{
    std::lock_guard<std::mutex> lock(mu_);
    if (answers_left_ > 0 && seen.rfind(answers_line_, 0) == 0) {
        --answers_left_;
        return 1;
    }
    if (requests_left_ > 0 && seen.rfind(requests_line_, 0) == 0) {
        --requests_left_;
        return 2;
    }
    return 0;
}

void tcp_proxy::accept_loop()
{
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        if (cut_) {
            ::close(client);
            continue;
        }
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        if (server < 0 || ::inet_pton(AF_INET, host_.c_str(), &a.sin_addr) != 1 ||
            ::connect(server, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            ::close(client);
            if (server >= 0)
                ::close(server);
            continue;
        }
        relays_.emplace_back([this, client, server] { relay(client, server); });
    }
}

void tcp_proxy::relay(int client, int server)
{
    const unsigned epoch = epoch_;
    bool lose_answers = false, lose_requests = false;
    char buf[65536];
    while (!stopping_ && epoch_ == epoch) {
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(p, 2, 50) <= 0)
            continue;
        if (p[0].revents != 0) {
            const ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            if (!lose_answers && !lose_requests) {
                const int v = verdict(std::string(buf, static_cast<size_t>(n)));
                lose_answers = v == 1;
                lose_requests = v == 2;
            }
            if (!lose_requests && !write_all(server, buf, static_cast<size_t>(n)))
                break;
        }
        if (p[1].revents != 0) {
            const ssize_t n = ::recv(server, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            if (!lose_answers && !write_all(client, buf, static_cast<size_t>(n)))
                break;
        }
    }
    ::close(client);
    ::close(server);
}

} // namespace olkd_fabric_test
