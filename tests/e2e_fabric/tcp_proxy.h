// A TCP proxy on loopback in front of one etcd member, for the faults a network makes:
// a request that reaches etcd while its answer is lost, a request lost on its way, and
// a link cut for a while. Each connection is relayed by a thread of its own; what a
// connection loses is decided by the first request line seen on it once armed.
#ifndef OLKD_TCP_PROXY_H
#define OLKD_TCP_PROXY_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace olkd_fabric_test
{

class tcp_proxy
{
  public:
    // Listens on a free loopback port and relays to `target_url` (http://HOST:PORT).
    static std::unique_ptr<tcp_proxy> start(const std::string &target_url, std::string &error);
    ~tcp_proxy();
    tcp_proxy(const tcp_proxy &) = delete;
    tcp_proxy &operator=(const tcp_proxy &) = delete;

    const std::string &url() const { return url_; }

    // The next `n` requests whose first line starts with `request_line` (for instance
    // "POST /v3/kv/txn") reach etcd, and everything etcd answers on their connections
    // from then on is dropped.
    void lose_answers(const std::string &request_line, int n);
    // The next `n` such requests, and everything after them on their connections, are
    // dropped before they reach etcd.
    void lose_requests(const std::string &request_line, int n);
    // Cut: every open connection is closed and new ones are closed at once, until
    // mend().
    void cut();
    void mend();

  private:
    tcp_proxy() = default;
    void accept_loop();
    void relay(int client, int server);
    // What a connection loses from the request it carries now (text seen from the
    // client): 0 nothing, 1 its answers, 2 its requests.
    int verdict(const std::string &seen);

    int listener_ = -1;
    std::string host_, url_;
    int port_ = 0;
    std::mutex mu_;
    std::string answers_line_, requests_line_;
    int answers_left_ = 0, requests_left_ = 0;
    std::atomic<bool> cut_{false}, stopping_{false};
    std::atomic<unsigned> epoch_{0}; // moved by each cut: connections of older epochs end
    std::thread acceptor_;
    std::vector<std::thread> relays_;
};

} // namespace olkd_fabric_test

#endif // OLKD_TCP_PROXY_H
