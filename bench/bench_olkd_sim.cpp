// The cost of a request end to end (library, transport, olkd-sim), each beside the floor
// it cannot go below, measured in the same run:
//
//   feature_query       the feature-name query, which changes nothing
//   pingpong_feature    a raw SOCK_SEQPACKET round trip between two processes with the
//                       same messages: a 44-byte request, a 16-byte header and 504 bytes
//   descr_set/N         a description change, with N roles in the configuration
//   pingpong_append     the same round trip for a description change (2426 bytes, then
//                       16), the answering side first appending 4 KiB to a file and
//                       calling fdatasync, on the file system of the state file
//
// Files go to $OLKD_BENCH_DIR, or the system's temporary folder.
#include "bench_state.hpp"
#include "olkd_cmi_intf.h"
#include "olkd_e2e_support.h"
#include "olkd_sim_store.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace olkd_e2e;

namespace {

const char kUser[] = "admin";
const char kSession[] = "pts-1";

// A peer process on the other end of a socket pair: for every message it receives it
// optionally appends 4 KiB to a file and syncs it, then sends messages of the given
// sizes.
class pingpong_peer {
  public:
    pingpong_peer(std::vector<size_t> answers, const std::string &append_to)
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0)
            std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            serve(fds[1], answers, append_to);
            ::_exit(0);
        }
        ::close(fds[1]);
        fd_ = fds[0];
    }
    ~pingpong_peer()
    {
        ::close(fd_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    pingpong_peer(const pingpong_peer &) = delete;
    pingpong_peer &operator=(const pingpong_peer &) = delete;

    // One round trip: the request, then every answer message.
    bool round_trip(const std::vector<unsigned char> &request, size_t answers)
    {
        if (::send(fd_, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size()))
            return false;
        for (size_t i = 0; i < answers; ++i) {
            if (::recv(fd_, buf_, sizeof buf_, 0) <= 0)
                return false;
        }
        return true;
    }

  private:
    static void serve(int fd, const std::vector<size_t> &answers, const std::string &append_to)
    {
        static unsigned char buf[1 << 17];
        const int file =
            append_to.empty() ? -1 : ::open(append_to.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        std::vector<unsigned char> block(4096, 0x5A);
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
            if (file >= 0 &&
                (::write(file, block.data(), block.size()) != 4096 || ::fdatasync(file) != 0))
                return;
            for (const size_t n : answers) {
                if (::send(fd, buf, n, 0) != static_cast<ssize_t>(n))
                    return;
            }
        }
    }

    int fd_ = -1;
    pid_t pid_ = -1;
    unsigned char buf_[1 << 17];
};

// The daemons of the run: one with 10 roles, one with 10,000.
struct bench_setup {
    explicit bench_setup(const std::string &base) : base_(base) {}
    std::string path(const std::string &name) const { return base_ + "/" + name; }
    std::string base_;
    std::unique_ptr<daemon_process> small, large;
};
bench_setup *setup = nullptr;



void feature_query(benchmark::State &state)
{
    ::setenv("OLKD_SOCKET", setup->small->socket().c_str(), 1);
    for (auto _ : state) {
        olkd_role_feature_name_entry_t *list = nullptr;
        int32 count = 0;
        if (olkd_cmi_role_feature_names_get(1, &list, &count, 0) != 0 || count != 14) {
            state.SkipWithError("the feature-name query failed");
            break;
        }
        std::free(list);
    }
}

void pingpong_feature(benchmark::State &state)
{
    pingpong_peer peer({16, 14 * 36}, "");
    const std::vector<unsigned char> request(44, 1);
    for (auto _ : state) {
        if (!peer.round_trip(request, 2)) {
            state.SkipWithError("the round trip failed");
            break;
        }
    }
}

void descr_set(benchmark::State &state)
{
    const daemon_process &sim = state.range(0) <= 10 ? *setup->small : *setup->large;
    ::setenv("OLKD_SOCKET", sim.socket().c_str(), 1);
    const std::string role = role_name(static_cast<int>(state.range(0) / 2));
    int i = 0;
    for (auto _ : state) {
        const olkd_cmi_role_descr_modify_info_t info = {
            1,       role.c_str(), ++i % 2 ? "described once" : "described again",
            SET_REQ, kUser,        kSession,
            0};
        if (olkd_cmi_role_descr_modify(&info) != 0) {
            state.SkipWithError("the description change failed");
            break;
        }
    }
}

void pingpong_append(benchmark::State &state)
{
    pingpong_peer peer({16}, setup->path("append.bin"));
    const std::vector<unsigned char> request(40 + sizeof kUser - 1 + sizeof kSession - 1 + 2376, 1);
    for (auto _ : state) {
        if (!peer.round_trip(request, 1)) {
            state.SkipWithError("the round trip failed");
            break;
        }
    }
}

BENCHMARK(feature_query)->UseRealTime();
BENCHMARK(pingpong_feature)->UseRealTime();
BENCHMARK(descr_set)->Arg(10)->Arg(10000)->UseRealTime();
BENCHMARK(pingpong_append)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    const char *base = std::getenv("OLKD_BENCH_DIR");
    std::unique_ptr<temp_dir> dir;
    if (base == nullptr) {
        dir = std::make_unique<temp_dir>();
        base = dir->path().c_str();
    }
    bench_setup s(base);
    setup = &s;
    if (!make_state(s.path("small.db"), 10, 0, 16) ||
        !make_state(s.path("large.db"), 10000, 0, 16))
        return 1;
    s.small = std::make_unique<daemon_process>(s.path("small.sock"), s.path("small.db"),
                                               s.path("small.log"));
    s.large = std::make_unique<daemon_process>(s.path("large.sock"), s.path("large.db"),
                                               s.path("large.log"));
    if (!s.small->start() || !s.large->start())
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    const int code = s.small->stop() == 0 && s.large->stop() == 0 ? 0 : 1;
    benchmark::Shutdown();
    return code;
}
