// Shared pieces of the transport's tests: the request frame built from the wire layout,
// cmi_req_resp called with its outputs kept, and a fake daemon in the test process that
// records every request on a private socket and answers as a script says. Links no
// transport: each test links the one it tests.
#ifndef OLKD_FAKE_DAEMON_H
#define OLKD_FAKE_DAEMON_H

#include "cmi.h"
#include "olkd_test_bytes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/un.h>

namespace olkd_test {

// The wire values, written out as the format defines them.
constexpr uint32_t kMagic = 0x4F4C4B57; // "OLKW"
constexpr uint32_t kVersion = 1;
constexpr size_t kRequestHeader = 40;
constexpr size_t kChunk = 65536;
constexpr size_t kMaxText = 256;
constexpr size_t kMaxPayload = 65536;
constexpr uint32_t kMaxResponse = 8u << 20;

uint32_t get32(const bytes &b, size_t offset);
// `size` bytes of a pattern that differs with the seed.
bytes pattern(size_t size, unsigned seed);
// Throws with the errno text unless ok.
void check(bool ok, const char *what);
sockaddr_un address_of(const std::string &path);

// ---- The request side -------------------------------------------------------------

struct request {
    uint32 opcode = 0x391;
    cmi_msg_t msg_type = SET_REQ;
    bytes payload = pattern(2376, 1);
    bool null_payload = false;
    const char *user = "admin";
    const char *session = "pts-7";
    int32 service = 37;
    int32 q = 42;
    int32 options = 15;
};

// The frame the daemon must receive: the 40-byte header (magic 0, version 4, opcode 8,
// message type 12, 8th value 16, queue 20, 10th value 24, user name length 28, session
// id length 32, payload length 36), then user name, session id and payload.
bytes frame_of(const request &r);

struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};

struct result {
    int32 status = 0;
    int err = 0;
    std::unique_ptr<void, free_deleter> data;
    int32 size = 0;

    bytes data_bytes() const;
};

// cmi_req_resp with the request's values; errno as it was right after the call.
result call(const request &r);

// ---- The fake daemon --------------------------------------------------------------

// An answer header: magic 0, version 4, status 8, data length 12.
bytes answer_header(int32_t status, uint32_t data_len, uint32_t magic = kMagic,
                    uint32_t version = kVersion);

// What the fake daemon does with one request: after a pause, sends these messages,
// then keeps the connection or closes it.
struct reply {
    std::vector<bytes> messages;
    bool close = false;
    std::chrono::milliseconds delay{0};
    // Shut down only the daemon's receiving side and hold the connection open until the
    // daemon stops: the client's next send fails while its poll still shows nothing.
    bool stop_reading = false;
};

// A good answer as olkd-sim sends it: the header with the data in one message when the
// data fits one (kChunk bytes), else the header alone, then the data in messages of at
// most `chunk` bytes.
reply answer(int32_t status, const bytes &data = {}, size_t chunk = kChunk);

struct received {
    int connection; // in the order the daemon accepted them, from 0
    bytes frame;
};

// A daemon thread on a socket path that records every request and answers as its
// script says; each connection is served by a thread of its own.
class fake_daemon {
  public:
    using script = std::function<reply(const received &request, size_t index)>;

    fake_daemon(std::string path, script s);
    fake_daemon(const fake_daemon &) = delete;
    fake_daemon &operator=(const fake_daemon &) = delete;
    ~fake_daemon();

    const std::string &path() const { return path_; }
    std::vector<received> requests() const;
    int connections() const;
    // Waits until `count` connections have ended, closed by either side.
    bool wait_ended(int count);
    // Waits until every message of `count` replies is in the client's receive queue.
    bool wait_answered(int count);

  private:
    void accept_loop();
    void serve(int fd, int id);

    std::string path_;
    script script_;
    int listen_fd_ = -1;
    int stop_[2] = {-1, -1};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> fds_; // by connection; -1 once ended
    std::vector<std::thread> servers_;
    std::vector<received> received_;
    int answered_ = 0;
    int ended_ = 0;
};

// Each test has its own folder; each daemon it starts gets a new socket path there,
// which becomes the transport's socket setting (time-out 2000 ms).
class fake_daemon_test : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    void use_socket(const std::string &path);
    fake_daemon &start(fake_daemon::script s);

    std::string dir_;
    std::vector<std::unique_ptr<fake_daemon>> daemons_;
    std::vector<std::string> extra_files_;
};

} // namespace olkd_test

#endif // OLKD_FAKE_DAEMON_H
