// The transport tests' shared pieces: see olkd_fake_daemon.h.
#include "olkd_fake_daemon.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace olkd_test {

using namespace std::chrono_literals;

// Reads in the host's byte order, as put_u32 writes, and memcpy allows any alignment. The range is
// not checked: offset + 4 must not pass the end of b.
uint32_t get32(const bytes &b, size_t offset)
{
    uint32_t value = 0;
    std::memcpy(&value, &b[offset], sizeof value);
    return value;
}

// Byte i is i * 31 + seed cut to 8 bits: seed 1 gives 1, 32, 63 and so on, repeating after 256
// bytes.
bytes pattern(size_t size, unsigned seed)
{
    bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<unsigned char>(i * 31 + seed);
    return b;
}

void check(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

sockaddr_un address_of(const std::string &path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The strict comparison leaves room for the terminating zero, which the copy below includes.
    check(path.size() < sizeof addr.sun_path, "socket path length");
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

bytes frame_of(const request &r)
{
    // A null name is framed as empty text with length 0. The default request makes 40 + 5 + 5 +
    // 2376 = 2426 bytes.
    const std::string user = r.user != nullptr ? r.user : "";
    const std::string session = r.session != nullptr ? r.session : "";
    bytes f(kRequestHeader);
    put_u32(f, 0, kMagic);
    put_u32(f, 4, kVersion);
    put_u32(f, 8, r.opcode);
    put_u32(f, 12, static_cast<uint32_t>(r.msg_type));
    put_u32(f, 16, static_cast<uint32_t>(r.service));
    put_u32(f, 20, static_cast<uint32_t>(r.q));
    put_u32(f, 24, static_cast<uint32_t>(r.options));
    put_u32(f, 28, static_cast<uint32_t>(user.size()));
    put_u32(f, 32, static_cast<uint32_t>(session.size()));
    put_u32(f, 36, static_cast<uint32_t>(r.payload.size()));
    f.insert(f.end(), user.begin(), user.end());
    f.insert(f.end(), session.begin(), session.end());
    f.insert(f.end(), r.payload.begin(), r.payload.end());
    return f;
}

bytes result::data_bytes() const
{
    const auto *p = static_cast<const unsigned char *>(data.get());
    return p == nullptr ? bytes{} : bytes(p, p + size);
}

result call(const request &r)
{
    void *recv_data = nullptr;
    int32 size = static_cast<int32>(r.payload.size());
    result out;
    // Cleared first because a successful call need not touch errno, then saved before later steps
    // can change it. size goes in as the payload's length even when null_payload is set.
    errno = 0;
    out.status = cmi_req_resp(r.opcode, r.msg_type, r.null_payload ? nullptr : r.payload.data(),
                              &recv_data, &size, r.user, r.session, r.service, r.q, r.options);
    out.err = errno;
    out.data.reset(recv_data);
    out.size = size;
    return out;
}

bytes answer_header(int32_t status, uint32_t data_len, uint32_t magic,
                    uint32_t version)
{
    // A negative status keeps its bits: -1 is written as 0xFFFFFFFF.
    bytes h(16);
    put_u32(h, 0, magic);
    put_u32(h, 4, version);
    put_u32(h, 8, static_cast<uint32_t>(status));
    put_u32(h, 12, data_len);
    return h;
}

reply answer(int32_t status, const bytes &data, size_t chunk)
{
    reply r;
    r.messages.push_back(answer_header(status, static_cast<uint32_t>(data.size())));
    // The limit here is kChunk, not chunk, so a smaller chunk has no effect on data of up to 65536
    // bytes.
    if (data.size() <= kChunk) {
        r.messages[0].insert(r.messages[0].end(), data.begin(), data.end());
        return r;
    }
    // With the default chunk, 150000 bytes follow the header as 65536, 65536 and 18928. chunk must
    // not be 0, or the loop would never advance.
    for (size_t at = 0; at < data.size(); at += chunk) {
        const auto from = data.begin() + static_cast<std::ptrdiff_t>(at);
        r.messages.emplace_back(
            from, from + static_cast<std::ptrdiff_t>(std::min(chunk, data.size() - at)));
    }
    return r;
}

fake_daemon::fake_daemon(std::string path, script s)
    : path_(std::move(path)), script_(std::move(s))
{
    const sockaddr_un addr = address_of(path_);
    // SOCK_SEQPACKET keeps message boundaries, so one recv in serve takes one request frame.
    listen_fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    check(listen_fd_ >= 0, "socket");
    check(bind(listen_fd_, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0,
          "bind");
    check(listen(listen_fd_, 64) == 0, "listen");
    check(pipe2(stop_, O_CLOEXEC) == 0, "pipe");
    // Started last, because the thread polls both listen_fd_ and stop_.
    acceptor_ = std::thread([this] { accept_loop(); });
}

fake_daemon::~fake_daemon()
{
    // Nobody reads this byte, so the pipe stays readable and wakes the acceptor as well as every
    // serve thread held by stop_reading.
    check(write(stop_[1], "x", 1) == 1, "write");
    // Joined before the rest: after this no connection or server thread can be added.
    acceptor_.join();
    {
        // Ends any recv still waiting. The lock keeps serve from closing a descriptor meanwhile,
        // and must be released before the joins, since serve needs it to finish.
        const std::lock_guard lock(mutex_);
        for (const int fd : fds_)
            if (fd >= 0)
                shutdown(fd, SHUT_RDWR);
    }
    for (std::thread &t : servers_)
        t.join();
    close(listen_fd_);
    close(stop_[0]);
    close(stop_[1]);
    unlink(path_.c_str());
}

std::vector<received> fake_daemon::requests() const
{
    const std::lock_guard lock(mutex_);
    return received_;
}

// Counts ended connections too: their slots stay in fds_ as -1.
int fake_daemon::connections() const
{
    const std::lock_guard lock(mutex_);
    return static_cast<int>(fds_.size());
}

// count is a total since the daemon started, not a number of further endings. Returns false after
// 5 seconds.
bool fake_daemon::wait_ended(int count)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return ended_ >= count; });
}

bool fake_daemon::wait_answered(int count)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return answered_ >= count; });
}

void fake_daemon::accept_loop()
{
    for (;;) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        // Stop is tested before accepting, so a client still queued at that moment is not served.
        if (poll(p, 2, -1) < 0 || p[1].revents != 0)
            return;
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Held over both additions, so the slot number matches the connection's place in fds_.
        const std::lock_guard lock(mutex_);
        const size_t slot = fds_.size();
        fds_.push_back(fd);
        servers_.emplace_back([this, fd, slot] { serve(fd, static_cast<int>(slot)); });
    }
}

void fake_daemon::serve(int fd, int id)
{
    bytes buf(256 * 1024);
    for (;;) {
        const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0)
            break;
        received r{id, bytes(buf.begin(), buf.begin() + n)};
        size_t index = 0;
        {
            // Taking the index and storing the request under one lock keeps index equal to the
            // position in requests(), even with several connections.
            const std::lock_guard lock(mutex_);
            index = received_.size();
            received_.push_back(r);
        }
        // Runs without the lock, so a script may call requests(), but scripts for different
        // connections can run at the same time.
        const reply rep = script_(r, index);
        std::this_thread::sleep_for(rep.delay);
        // MSG_NOSIGNAL keeps a client that has already gone from ending the test process with
        // SIGPIPE.
        for (const bytes &m : rep.messages)
            send(fd, m.data(), m.size(), MSG_NOSIGNAL);
        // Done before answered_ rises, so a test returning from wait_answered finds the receiving
        // side already shut down.
        if (rep.stop_reading)
            shutdown(fd, SHUT_RD);
        {
            const std::lock_guard lock(mutex_);
            ++answered_;
            changed_.notify_all();
        }
        if (rep.stop_reading) {
            pollfd p{stop_[0], POLLIN, 0};
            poll(&p, 1, -1);
            break;
        }
        if (rep.close)
            break;
    }
    const std::lock_guard lock(mutex_);
    // Closed and marked -1 under one lock, so the destructor cannot shut down a reused descriptor
    // number.
    close(fd);
    fds_[static_cast<size_t>(id)] = -1;
    ++ended_;
    changed_.notify_all();
}

void fake_daemon_test::SetUp()
{
    char dir[] = "/tmp/olkd-transport-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    setenv("OLKD_TIMEOUT_MS", "2000", 1);
    // No daemon listens at this path; until start is called, the setting leads nowhere.
    use_socket(dir_ + "/none.sock");
}

void fake_daemon_test::TearDown()
{
    // Daemons go first: each removes its socket file, and rmdir needs an empty folder. Other files
    // a test makes there belong in extra_files_.
    daemons_.clear();
    for (const std::string &path : extra_files_)
        unlink(path.c_str());
    rmdir(dir_.c_str());
}

void fake_daemon_test::use_socket(const std::string &path)
{
    setenv("OLKD_SOCKET", path.c_str(), 1);
}

fake_daemon &fake_daemon_test::start(fake_daemon::script s)
{
    // The vector only grows during a test, so names do not repeat. Earlier daemons keep running,
    // but the setting points at the newest.
    const std::string path = dir_ + "/olkd-" + std::to_string(daemons_.size()) + ".sock";
    daemons_.push_back(std::make_unique<fake_daemon>(path, std::move(s)));
    use_socket(path);
    return *daemons_.back();
}

} // namespace olkd_test
