// The ratios of olkd-sim's performance against the floors they are held to, measured in
// one run: each measurement and its floor are timed in turns, round after round, and
// the medians of the rounds make the ratio; a change alone and the small reads are
// also taken in turns within a round, in ten slices each. Not a test: it prints, and
// exits 0 once every figure was taken (whether a ratio meets its bound or not).
//
//   changes 8/1, 16/1     description sets per second with 8 (16) client threads, each
//                         on a role of its own, over those of one thread
//   change alone          one description set over a raw round trip of the same sizes
//                         whose answering side first overwrites 4 KiB of a file in place
//                         and calls fdatasync, on the file system of the state file
//   configuration read    the role list of 10,000 roles with 4 rules each through the
//                         transport, over the raw transfer of an answer of its size; and
//                         the same read right after a change (the list read anew)
//   show                  `olkd-role show` of the same (a process started, two reads,
//                         the text written to /dev/null) over the same raw transfer; and
//                         its peak resident memory over the answer's size
//   script                `olkd-role -f` of a script of 10,000 rule replacements (100
//                         roles of 100 rules each, every rule given the other
//                         permission) per line, over the same changes through the
//                         library per change
//   feature query         the feature list of 10,000 features through the library over
//                         the raw transfer of its 360 KB; and olkd-sim's processor time
//                         per query (its threads' schedstat)
//   reads 8, 16           feature queries (14 features) per second through the library
//                         with 8 (16) client threads, each on a connection of its own,
//                         over the same queries answered by a raw server process that
//                         sends the same answer, header and data in one message, a
//                         thread per connection (the clients alike, the servers
//                         compared); beside it, for reference, a raw client's round
//                         trips on socket pairs
//   change under reads    one description set's latency while 80 clients read a
//                         configuration of 7.6 MB in a loop, over its latency alone
//
//   bench_ratios [--rounds N] [--seconds S] [--quick] [--only GROUP]
//
// GROUP (one group of rows alone): changes, alone, read (with show), script, features,
// reads, under-reads. The absolute figures of every round go to standard error.
//
// Files go to $OLKD_BENCH_DIR, or the system's temporary folder. $OLKD_BENCH_ROLE names
// another olkd-role to measure (another build's) instead of this build's.
#include "bench_state.hpp"
#include "olkd_cmi_intf.h"
#include "olkd_config_read.h"
#include "olkd_e2e_support.h"
#include "olkd_sim_store.h"
#include "olkd_wire.h"

#include "cmi.h"
#include "olkd.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace olkd_e2e;
using steady = std::chrono::steady_clock;

namespace {

const char kUser[] = "admin";
const char kSession[] = "pts-1";

double seconds_since(steady::time_point t)
{
    return std::chrono::duration<double>(steady::now() - t).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2]
                                        : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct settings {
    int rounds = 5;
    double seconds = 1.0;
    bool quick = false;
    std::string only; // one group of measurements, or all
};
settings opts;

// Takes each measurement in turns, ten slices of a tenth of the round's time each, so
// that all of them see the machine alike (it drifts by tens of percent within seconds);
// each one's mean over its slices.
std::vector<double> in_turns(const std::vector<std::function<double()>> &measures)
{
    constexpr int kSlices = 10;
    std::vector<double> means(measures.size(), 0);
    const settings whole = opts;
    opts.seconds = whole.seconds / kSlices;
    for (int slice = 0; slice < kSlices; ++slice) {
        for (size_t m = 0; m < measures.size(); ++m)
            means[m] += measures[m]() / kSlices;
    }
    opts = whole;
    return means;
}

// ---- raw floors -------------------------------------------------------------------------

// A process at the other end of socket pairs, a thread per pair: for every message it
// receives it optionally overwrites 4 KiB at the start of a file and calls fdatasync,
// then sends messages of the given sizes.
class raw_peer {
  public:
    raw_peer(size_t connections, std::vector<size_t> answers, const std::string &file = "")
    {
        std::vector<int> theirs;
        for (size_t i = 0; i < connections; ++i) {
            int fds[2];
            if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0)
                std::abort();
            ours_.push_back(fds[0]);
            theirs.push_back(fds[1]);
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            for (const int fd : ours_)
                ::close(fd);
            const int out = file.empty() ? -1 : ::open(file.c_str(), O_RDWR | O_CREAT, 0600);
            std::vector<std::thread> threads;
            for (const int fd : theirs)
                threads.emplace_back([fd, out, &answers] { serve(fd, out, answers); });
            for (auto &t : threads)
                t.join();
            ::_exit(0);
        }
        for (const int fd : theirs)
            ::close(fd);
    }
    ~raw_peer()
    {
        for (const int fd : ours_)
            ::close(fd);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    raw_peer(const raw_peer &) = delete;
    raw_peer &operator=(const raw_peer &) = delete;
    pid_t pid() const { return pid_; }

    // One round trip on connection `i`: the request, then every answer message, into
    // memory allocated for the answer and freed after it (as the transport hands its
    // caller the answer in memory of its own).
    bool round_trip(size_t i, const std::vector<unsigned char> &request, size_t answers,
                    size_t len)
    {
        if (::send(ours_[i], request.data(), request.size(), 0) !=
            static_cast<ssize_t>(request.size()))
            return false;
        auto *buf = static_cast<unsigned char *>(std::malloc(len));
        size_t at = 0;
        bool ok = buf != nullptr;
        for (size_t k = 0; ok && k < answers; ++k) {
            const ssize_t n = ::recv(ours_[i], buf + at, len - at, 0);
            ok = n > 0;
            at += ok ? static_cast<size_t>(n) : 0;
        }
        std::free(buf);
        return ok;
    }

  private:
    static void serve(int fd, int out, const std::vector<size_t> &answers)
    {
        std::vector<unsigned char> in(1 << 17), msg(OLKD_WIRE_CHUNK + 16, 0x5A);
        const std::vector<unsigned char> block(4096, 0x5A);
        while (::recv(fd, in.data(), in.size(), 0) > 0) {
            if (out >= 0 && (::pwrite(out, block.data(), block.size(), 0) != 4096 ||
                             ::fdatasync(out) != 0))
                return;
            for (const size_t n : answers) {
                if (::send(fd, msg.data(), n, 0) != static_cast<ssize_t>(n))
                    return;
            }
        }
    }

    std::vector<int> ours_;
    pid_t pid_ = -1;
};

// A process answering the transport's requests on a socket of its own, a thread per
// connection: every request gets status 0 and the same data, header and data in one
// message. What a server costs that does nothing but answer.
class wire_server {
  public:
    wire_server(const std::string &path, const std::string &data) : path_(path)
    {
        olkd_wire_answer_t head{OLKD_WIRE_MAGIC, OLKD_WIRE_VERSION, 0,
                                static_cast<uint32>(data.size())};
        std::string message(reinterpret_cast<const char *>(&head), sizeof head);
        message += data;
        const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (listener < 0 || path.size() >= sizeof addr.sun_path)
            std::abort();
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ::unlink(path.c_str());
        if (::bind(listener, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
            ::listen(listener, 128) != 0)
            std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            for (;;) {
                const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    continue;
                std::thread([fd, &message] {
                    std::vector<char> in(1 << 17);
                    while (::recv(fd, in.data(), in.size(), 0) > 0) {
                        if (::send(fd, message.data(), message.size(), MSG_NOSIGNAL) !=
                            static_cast<ssize_t>(message.size()))
                            break;
                    }
                    ::close(fd);
                }).detach();
            }
        }
        ::close(listener);
    }
    ~wire_server()
    {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::unlink(path_.c_str());
    }
    wire_server(const wire_server &) = delete;
    wire_server &operator=(const wire_server &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string path_;
    pid_t pid_ = -1;
};

// The messages of an answer of `len` bytes as olkd-sim sends it.
std::vector<size_t> answer_messages(size_t len)
{
    if (len <= OLKD_WIRE_CHUNK)
        return {16 + len};
    std::vector<size_t> out{16};
    for (size_t at = 0; at < len; at += OLKD_WIRE_CHUNK)
        out.push_back(std::min<size_t>(OLKD_WIRE_CHUNK, len - at));
    return out;
}

// Seconds per round trip on one connection of a raw peer answering `len` bytes.
double raw_transfer(raw_peer &peer, size_t request_len, size_t len)
{
    const std::vector<unsigned char> request(request_len, 1);
    const size_t messages = answer_messages(len).size();
    size_t n = 0;
    const auto t = steady::now();
    while (seconds_since(t) < opts.seconds) {
        if (!peer.round_trip(0, request, messages, len + 16))
            std::abort();
        ++n;
    }
    return seconds_since(t) / static_cast<double>(n);
}

// ---- through the library and olkd-sim -----------------------------------------------------


syserr_t set_descr(const std::string &role, int i)
{
    const olkd_cmi_role_descr_modify_info_t info = {
        1, role.c_str(), i % 2 ? "described once" : "described again", SET_REQ, kUser, kSession,
        0};
    return olkd_cmi_role_descr_modify(&info);
}

// Calls per second of `call` on `threads` threads. Each thread's first call (which
// opens its connection) is made before the time starts, and not counted.
double calls_per_second(int threads, const std::function<bool(int)> &call)
{
    std::atomic<bool> go{false}, stop{false};
    std::atomic<int> ready{0};
    std::atomic<long> done{0};
    std::vector<std::thread> ts;
    for (int k = 0; k < threads; ++k) {
        ts.emplace_back([&, k] {
            if (!call(k))
                std::abort();
            ++ready;
            while (!go)
                std::this_thread::yield();
            long n = 0;
            while (!stop) {
                if (!call(k))
                    std::abort();
                ++n;
            }
            done += n;
        });
    }
    while (ready < threads)
        std::this_thread::yield();
    go = true;
    const auto t = steady::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(opts.seconds));
    stop = true;
    for (auto &th : ts)
        th.join();
    return static_cast<double>(done) / seconds_since(t);
}

// Description sets per second with `threads` threads, each on a role of its own.
double changes_per_second(int threads)
{
    std::vector<int> sets(static_cast<size_t>(threads), 0);
    return calls_per_second(threads, [&](int k) {
        return set_descr(role_name(k), ++sets[static_cast<size_t>(k)]) == 0;
    });
}

// The configuration read of every role, through the transport: its answer's length.
size_t read_roles()
{
    olkd_config_get_req_t req{};
    req.operation = OLKD_CONFIG_OPERATION_ROLE_ROLE_LIST_GET;
    void *data = nullptr;
    int32 size = sizeof req;
    const int32 status = cmi_req_resp(OLKD_OPC_CONFIG_GET, GET_REQ, &req, &data, &size, kUser,
                                      kSession, OLKD_CMI_SERVICE_ROLE, 1, 0);
    std::free(data);
    return status == 0 ? static_cast<size_t>(size) : 0;
}

double per_call(const std::function<bool()> &call)
{
    size_t n = 0;
    const auto t = steady::now();
    while (seconds_since(t) < opts.seconds) {
        if (!call())
            std::abort();
        ++n;
    }
    return seconds_since(t) / static_cast<double>(n);
}

// The data of the feature list's answer (mask 0), through the transport.
std::string feature_answer()
{
    uint32 mask = 0;
    void *data = nullptr;
    int32 size = sizeof mask;
    const int32 status = cmi_req_resp(OLKD_OPC_FEATURE_NAMES_GET, GET_REQ, &mask, &data, &size,
                                      kUser, kSession, OLKD_CMI_SERVICE_FEATURE, 1, 0);
    std::string out = status == 0 && data != nullptr
                          ? std::string(static_cast<char *>(data), static_cast<size_t>(size))
                          : std::string();
    std::free(data);
    return out;
}

bool feature_query(int32 expected)
{
    olkd_role_feature_name_entry_t *list = nullptr;
    int32 count = 0;
    const bool ok = olkd_cmi_role_feature_names_get(1, &list, &count, 0) == 0 && count == expected;
    std::free(list);
    return ok;
}


// Starts olkd-role when asked (`show`, or a script), from a process of its own made while
// the bench is still small: a program started from a copy of a large process would have
// that copy's memory counted as its own peak.
class role_runner {
  public:
    role_runner()
    {
        int ask[2], tell[2];
        if (::pipe2(ask, O_CLOEXEC) != 0 || ::pipe2(tell, O_CLOEXEC) != 0)
            std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ask[1]);
            ::close(tell[0]);
            serve(ask[0], tell[1]);
            ::_exit(0);
        }
        ::close(ask[0]);
        ::close(tell[1]);
        ask_ = ask[1];
        tell_ = tell[0];
    }
    ~role_runner()
    {
        ::close(ask_);
        ::close(tell_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    role_runner(const role_runner &) = delete;
    role_runner &operator=(const role_runner &) = delete;

    // olkd-role with `args` on the socket, its output to /dev/null: seconds, and its peak
    // resident memory in bytes.
    std::pair<double, long> run(const std::string &socket, const std::vector<std::string> &args)
    {
        std::string words = socket;
        for (const std::string &a : args)
            words += '\0' + a;
        const uint32_t len = static_cast<uint32_t>(words.size());
        std::pair<double, long> out{};
        if (::write(ask_, &len, sizeof len) != sizeof len ||
            ::write(ask_, words.data(), len) != static_cast<ssize_t>(len) ||
            ::read(tell_, &out, sizeof out) != sizeof out || out.second < 0)
            std::abort();
        return out;
    }

  private:
    static void serve(int ask, int tell)
    {
        const char *other = std::getenv("OLKD_BENCH_ROLE");
        const std::string program = other != nullptr ? other : OLKD_ROLE_EXECUTABLE;
        uint32_t len = 0;
        while (::read(ask, &len, sizeof len) == sizeof len) {
            std::string words(len, '\0');
            if (::read(ask, words.data(), len) != static_cast<ssize_t>(len))
                return;
            std::vector<std::string> args;
            olkd_proto::each_piece(words, '\0',
                                   [&args](std::string_view w) { args.emplace_back(w); });
            const auto t = steady::now();
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::setenv("OLKD_SOCKET", args[0].c_str(), 1);
                const int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, 1);
                std::vector<char *> argv{const_cast<char *>("olkd-role")};
                for (size_t i = 1; i < args.size(); ++i)
                    argv.push_back(args[i].data());
                argv.push_back(nullptr);
                ::execv(program.c_str(), argv.data());
                ::_exit(127);
            }
            int status = 0;
            rusage use{};
            ::wait4(pid, &status, 0, &use);
            const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            const std::pair<double, long> out{seconds_since(t), ok ? use.ru_maxrss * 1024L : -1};
            if (::write(tell, &out, sizeof out) != sizeof out)
                return;
        }
    }

    pid_t pid_ = -1;
    int ask_ = -1, tell_ = -1;
};

// The processor time of the process's threads alive now, in ns (their schedstat).
double cpu_ns(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double ns = 0;
    if (DIR *d = ::opendir(tasks.c_str())) {
        while (const dirent *e = ::readdir(d)) {
            std::ifstream in(tasks + "/" + e->d_name + "/schedstat");
            double on_cpu = 0;
            if (e->d_name[0] != '.' && in >> on_cpu)
                ns += on_cpu;
        }
        ::closedir(d);
    }
    return ns;
}

struct row {
    std::string what;
    std::vector<double> rounds;
    std::string bound;
    bool (*meets)(double);
};

void print(const std::vector<row> &rows)
{
    std::printf("\n%-62s %10s   %-9s %s\n", "what", "median", "bound", "rounds");
    for (const row &r : rows) {
        if (r.rounds.empty())
            continue;
        std::string all;
        for (const double v : r.rounds) {
            char b[32];
            std::snprintf(b, sizeof b, "%s%.3g", all.empty() ? "" : " ", v);
            all += b;
        }
        const double m = median(r.rounds);
        std::printf("%-62s %10.3g   %-9s %s  %s\n", r.what.c_str(), m, r.bound.c_str(),
                    r.meets(m) ? "meets" : "MISSES", all.c_str());
    }
}

} // namespace

int main(int argc, char **argv)
{
    role_runner roles; // first: while this process is small
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            opts.rounds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            opts.seconds = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--quick") == 0)
            opts = {1, 0.05, true, opts.only};
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            opts.only = argv[++i];
        else {
            std::fprintf(stderr, "usage: bench_ratios [--rounds N] [--seconds S] [--quick] "
                                 "[--only changes|alone|read|script|features|reads|under-reads]\n");
            return 2;
        }
    }
    const char *base = std::getenv("OLKD_BENCH_DIR");
    std::unique_ptr<temp_dir> dir;
    if (base == nullptr) {
        dir = std::make_unique<temp_dir>();
        base = dir->path().c_str();
    }
    const std::string b = base;
    const int large_roles = opts.quick ? 500 : 10000;
    const int huge_roles = opts.quick ? 500 : 25000;
    const int features = 10000;
    {
        std::ofstream f(b + "/features.txt");
        for (int i = 0; i < features; ++i)
            f << (1 + i % 8) << " feature-" << i << "\n";
    }
    const int script_roles = opts.quick ? 5 : 100, script_rules = opts.quick ? 20 : 100;
    if (!make_state(b + "/small.db", 32, 0, 16) || !make_state(b + "/large.db", large_roles, 4, 16) ||
        !make_state(b + "/huge.db", huge_roles, 0, 127) ||
        !make_state(b + "/script.db", script_roles, script_rules, 16))
        return 1;
    daemon_process small(b + "/small.sock", b + "/small.db", b + "/small.log");
    daemon_process large(b + "/large.sock", b + "/large.db", b + "/large.log");
    daemon_process huge(b + "/huge.sock", b + "/huge.db", b + "/huge.log");
    daemon_process many(b + "/many.sock", b + "/small2.db", b + "/many.log",
                        {"--features", b + "/features.txt"});
    daemon_process scripted(b + "/script.sock", b + "/script.db", b + "/script.log");
    if (!small.start() || !large.start() || !huge.start() || !many.start() || !scripted.start())
        return 1;

    ::setenv("OLKD_TIMEOUT_MS", "30000", 1);
    // The changes are measured as a running daemon makes them: a new state's log first
    // grows with every commit (the file's length changes, and each sync writes its
    // inode too) until its first checkpoint, after which commits overwrite it in place.
    for (const daemon_process *d : {&small, &huge}) {
        ::setenv("OLKD_SOCKET", d->socket().c_str(), 1);
        for (int i = 0; i < 1500; ++i) {
            if (set_descr(role_name(0), i) != 0)
                return 1;
        }
    }
    ::setenv("OLKD_SOCKET", large.socket().c_str(), 1);
    const size_t config_len = read_roles();
    ::setenv("OLKD_SOCKET", huge.socket().c_str(), 1);
    const size_t huge_len = read_roles();
    std::printf("configuration answers: %zu bytes (%d roles x 4 rules), %zu bytes (%d roles)\n",
                config_len, large_roles, huge_len, huge_roles);

    std::vector<row> rows = {
        {"changes/s, 8 threads / 1 thread", {}, ">= 4", [](double v) { return v >= 4; }},
        {"changes/s, 16 threads / 1 thread", {}, ">= 6", [](double v) { return v >= 6; }},
        {"one change alone / (round trip + 4 KiB overwrite + fdatasync)", {}, "<= 1.2",
         [](double v) { return v <= 1.2; }},
        {"configuration read (10,000 roles x 4 rules) / raw transfer", {}, "<= 8",
         [](double v) { return v <= 8; }},
        {"the same read right after a change / raw transfer", {}, "<= 8",
         [](double v) { return v <= 8; }},
        {"olkd-role show of the same / raw transfer", {}, "<= 15", [](double v) { return v <= 15; }},
        {"olkd-role show: peak RSS / answer", {}, "<= 3", [](double v) { return v <= 3; }},
        {"olkd-role script (10,000 rule replacements) per line / library", {}, "<= 1.15",
         [](double v) { return v <= 1.15; }},
        {"feature query (10,000 features) / raw 360 KB transfer", {}, "<= 1.0",
         [](double v) { return v <= 1.0; }},
        {"feature query: olkd-sim CPU per query (us)", {}, "<= 25", [](double v) { return v <= 25; }},
        {"read queries/s, 8 threads / raw one-message server", {}, ">= 1.0",
         [](double v) { return v >= 1.0; }},
        {"read queries/s, 16 threads / raw one-message server", {}, ">= 1.0",
         [](double v) { return v >= 1.0; }},
        {"one change's latency, 80 clients reading 7.6 MB / alone", {}, "<= 2",
         [](double v) { return v <= 2; }},
    };
    const size_t change_request = 40 + sizeof kUser - 1 + sizeof kSession - 1 + 2376;
    const size_t feature_len = static_cast<size_t>(features) * 36;

    for (int round = 0; round < opts.rounds; ++round) {
        std::fprintf(stderr, "round %d of %d\n", round + 1, opts.rounds);
        const auto wanted = [](const char *group) {
            return opts.only.empty() || opts.only == group;
        };
        // Group commit.
        if (wanted("changes")) {
            ::setenv("OLKD_SOCKET", small.socket().c_str(), 1);
            // Each for the round's whole time: threads and connections made anew for
            // short slices do not reach the pace they keep.
            const double one = changes_per_second(1);
            const double eight = changes_per_second(8);
            const double sixteen = changes_per_second(16);
            rows[0].rounds.push_back(eight / one);
            rows[1].rounds.push_back(sixteen / one);
            std::fprintf(stderr, "  changes/s: %.0f at 1 thread, %.0f at 8, %.0f at 16\n", one,
                         eight, sixteen);
        }

        // One change alone against its floor.
        if (wanted("alone")) {
            ::setenv("OLKD_SOCKET", small.socket().c_str(), 1);
            int i = 0;
            raw_peer peer(1, {16}, b + "/overwrite.bin");
            const std::vector<double> took = in_turns(
                {[&] { return per_call([&] { return set_descr(role_name(0), ++i) == 0; }); },
                 [&] { return raw_transfer(peer, change_request, 0); }});
            const double change = took[0], floor = took[1];
            rows[2].rounds.push_back(change / floor);
            std::fprintf(stderr, "  one change %.0f us, its floor %.0f us\n", 1e6 * change,
                         1e6 * floor);
        }

        // The configuration read and show.
        if (wanted("read")) {
            ::setenv("OLKD_SOCKET", large.socket().c_str(), 1);
            const double read = per_call([&] { return read_roles() == config_len; });
            // Each read made anew: the read of the whole list kept for a state is of no
            // use after a change.
            std::vector<double> cold;
            for (const auto t = steady::now(); seconds_since(t) < opts.seconds || cold.empty();) {
                if (set_descr(role_name(1), static_cast<int>(cold.size())) != 0)
                    std::abort();
                const auto asked = steady::now();
                if (read_roles() == 0)
                    std::abort();
                cold.push_back(seconds_since(asked));
            }
            // Role 1's description as make_state wrote it: the answer as long as before.
            const std::string role = role_name(1), as_made(16, 'b');
            const olkd_cmi_role_descr_modify_info_t info = {
                1, role.c_str(), as_made.c_str(), SET_REQ, kUser, kSession, 0};
            if (olkd_cmi_role_descr_modify(&info) != 0 || read_roles() != config_len)
                std::abort();
            raw_peer peer(1, answer_messages(config_len));
            const double floor = raw_transfer(peer, 40 + 10 + 44, config_len);
            rows[3].rounds.push_back(read / floor);
            rows[4].rounds.push_back(median(cold) / floor);
            std::vector<double> took;
            long rss = 0;
            const auto t = steady::now();
            while (seconds_since(t) < opts.seconds || took.empty()) {
                const auto [s, peak] = roles.run(large.socket(), {"show"});
                took.push_back(s);
                rss = std::max(rss, peak);
            }
            rows[5].rounds.push_back(median(took) / floor);
            rows[6].rounds.push_back(static_cast<double>(rss) / static_cast<double>(config_len));
            std::fprintf(stderr,
                         "  read %.2f ms, after a change %.2f ms, show %.2f ms (peak %ld kB), raw "
                         "transfer %.2f ms\n",
                         1e3 * read, 1e3 * median(cold), 1e3 * median(took), rss / 1024,
                         1e3 * floor);
        }

        // A script of rule replacements against the library's own calls for the same
        // changes, in turns; each gives every rule the other permission.
        if (wanted("script")) {
            ::setenv("OLKD_SOCKET", scripted.socket().c_str(), 1);
            const size_t lines = static_cast<size_t>(script_roles * script_rules);
            const auto script = [&](bool deny) {
                std::ofstream f(b + "/replace.conf");
                for (int i = 0; i < script_roles; ++i) {
                    for (int r = 1; r <= script_rules; ++r)
                        f << "rule add " << role_name(i) << ' ' << r << (deny ? " deny" : " permit")
                          << " read feature interface\n";
                }
                f.close();
                return roles.run(scripted.socket(), {"-f", b + "/replace.conf"}).first /
                       static_cast<double>(lines);
            };
            const auto library = [&](bool deny) {
                const auto t = steady::now();
                for (int i = 0; i < script_roles; ++i) {
                    const std::string role = role_name(i);
                    for (int r = 1; r <= script_rules; ++r) {
                        olkd_cmi_role_rule_modify_info_t info{};
                        info.q = 1;
                        info.role_name = role.c_str();
                        info.rule_id = r;
                        info.rule_perm = deny ? RULE_PERMISSION_DENY : RULE_PERMISSION_PERMIT;
                        info.rule_access_type = RULE_ACCESS_TYPE_READ;
                        info.rule_access_scope = RULE_ACCESS_SCOPE_FEATURE;
                        info.rule_access_entity = "interface";
                        info.msg_type = SET_REQ;
                        info.username = kUser;
                        info.session_id = kSession;
                        if (olkd_cmi_role_rule_modify(&info) != 0)
                            std::abort();
                    }
                }
                return seconds_since(t) / static_cast<double>(lines);
            };
            // The order of the two alternates from round to round.
            const bool script_first = round % 2 == 0;
            const double first = script_first ? script(true) : library(true);
            const double second = script_first ? library(false) : script(false);
            const double by_script = script_first ? first : second;
            const double by_library = script_first ? second : first;
            rows[7].rounds.push_back(by_script / by_library);
            std::fprintf(stderr, "  script %.0f us a line, library %.0f us a change\n",
                         1e6 * by_script, 1e6 * by_library);
        }

        // The feature query of 10,000 features, and olkd-sim's processor time for it.
        if (wanted("features")) {
            ::setenv("OLKD_SOCKET", many.socket().c_str(), 1);
            feature_query(features); // the connection, and its thread, are there from now
            const double before = cpu_ns(many.pid());
            size_t n = 0;
            const double query = per_call([&] {
                ++n;
                return feature_query(features);
            });
            const double used = cpu_ns(many.pid()) - before;
            raw_peer peer(1, answer_messages(feature_len));
            raw_transfer(peer, 44, feature_len); // its thread is there from now
            const double raw_before = cpu_ns(peer.pid());
            const double floor = raw_transfer(peer, 44, feature_len);
            const double raw_used = (cpu_ns(peer.pid()) - raw_before) * floor / opts.seconds;
            rows[8].rounds.push_back(query / floor);
            rows[9].rounds.push_back(used / 1e3 / static_cast<double>(n));
            std::fprintf(stderr,
                         "  feature query %.1f us, raw transfer %.1f us; processor time per "
                         "answer: olkd-sim %.1f us, the raw server %.1f us\n",
                         1e6 * query, 1e6 * floor, used / 1e3 / static_cast<double>(n),
                         raw_used / 1e3);
        }

        // Small reads on many threads against a raw server of one message per answer.
        for (const int threads : {8, 16}) {
            if (!wanted("reads"))
                break;
            ::setenv("OLKD_SOCKET", small.socket().c_str(), 1);
            wire_server server(b + "/raw.sock", feature_answer());
            const auto reads_at = [threads](const std::string &socket) {
                return [threads, socket] {
                    ::setenv("OLKD_SOCKET", socket.c_str(), 1);
                    return calls_per_second(threads, [](int) { return feature_query(14); });
                };
            };
            const std::vector<double> rates =
                in_turns({reads_at(small.socket()), reads_at(server.path())});
            const double ours = rates[0], raw = rates[1];
            raw_peer peer(static_cast<size_t>(threads), {16 + 14 * 36});
            const std::vector<unsigned char> request(44, 1);
            const double bare = calls_per_second(threads, [&](int k) {
                return peer.round_trip(static_cast<size_t>(k), request, 1, 16 + 14 * 36);
            });
            rows[threads == 8 ? 10 : 11].rounds.push_back(ours / raw);
            std::fprintf(stderr,
                         "  reads/s at %d threads: %.0f, raw server %.0f (%.3f); raw client on "
                         "socket pairs %.0f (%.3f)\n",
                         threads, ours, raw, ours / raw, bare, ours / bare);
        }

        // A change while 80 clients read 7.6 MB in a loop, against the change alone.
        if (wanted("under-reads")) {
            ::setenv("OLKD_SOCKET", huge.socket().c_str(), 1);
            int i = 0;
            // The latency of each description set made for a while.
            const auto latencies = [&i] {
                std::vector<double> took;
                for (const auto t = steady::now(); seconds_since(t) < opts.seconds;) {
                    const auto asked = steady::now();
                    if (set_descr(role_name(0), ++i) != 0)
                        std::abort();
                    took.push_back(seconds_since(asked));
                }
                return took;
            };
            const std::vector<double> alone = latencies();
            std::atomic<bool> stop{false};
            std::vector<std::thread> readers;
            for (int k = 0; k < 80; ++k) {
                readers.emplace_back([&] {
                    while (!stop)
                        read_roles(); // answered, or busy
                });
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::vector<double> loaded = latencies();
            stop = true;
            for (auto &r : readers)
                r.join();
            rows[12].rounds.push_back(median(loaded) / median(alone));
            std::sort(loaded.begin(), loaded.end());
            std::fprintf(stderr,
                         "  change alone %.0f us, under reads median %.0f us, worst %.0f us\n",
                         1e6 * median(alone), 1e6 * median(loaded), 1e6 * loaded.back());
        }
    }
    print(rows);
    const bool stopped = small.stop() == 0 && large.stop() == 0 && huge.stop() == 0 &&
                         many.stop() == 0 && scripted.stop() == 0;
    return stopped ? 0 : 1;
}
