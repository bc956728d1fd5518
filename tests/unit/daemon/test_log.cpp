// olkd-sim's log writer on a pipe that a slow reader drains: lines written by several
// threads at once, while others wait in its queue or half of one is in the pipe, come out
// whole and in the order each thread wrote them; the lines of changes, in the order of
// their commits.
#include "sim_fixture.h"

#include "olkd_sim_log.h"
#include "olkd_sim_status.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace sim_test;
using namespace std::chrono_literals;

// A pipe whose reader takes 4096 bytes every 200 microseconds (about 20 MB a second,
// slower than the writers), and holds back while paused.
class slow_pipe {
  public:
    slow_pipe()
    {
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        read_fd_ = fds[0];
        write_fd_ = fds[1];
        reader_ = std::thread([this] {
            char buf[4096];
            for (;;) {
                while (paused_)
                    std::this_thread::sleep_for(100us);
                const ssize_t n = ::read(read_fd_, buf, sizeof buf);
                if (n <= 0)
                    return;
                {
                    std::lock_guard<std::mutex> lock(mu_);
                    text_.append(buf, static_cast<size_t>(n));
                }
                std::this_thread::sleep_for(200us);
            }
        });
    }
    ~slow_pipe()
    {
        paused_ = false;
        close_writing();
        if (reader_.joinable())
            reader_.join();
        ::close(read_fd_);
    }
    slow_pipe(const slow_pipe &) = delete;
    slow_pipe &operator=(const slow_pipe &) = delete;

    void pause(bool on) { paused_ = on; }
    // Bytes waiting in the pipe.
    int waiting() const
    {
        int n = 0;
        return ioctl(read_fd_, FIONREAD, &n) == 0 ? n : -1;
    }
    size_t taken()
    {
        std::lock_guard<std::mutex> lock(mu_);
        return text_.size();
    }

    int fd() const { return write_fd_; }

    // Everything written, once the writing end is closed.
    std::vector<std::string> lines()
    {
        paused_ = false;
        close_writing();
        reader_.join();
        std::vector<std::string> out;
        std::istringstream in(text_);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        EXPECT_TRUE(text_.empty() || text_.back() == '\n') << "the last line is cut";
        return out;
    }

  private:
    void close_writing()
    {
        if (write_fd_ >= 0)
            ::close(write_fd_);
        write_fd_ = -1;
    }

    int read_fd_ = -1;
    int write_fd_ = -1;
    std::atomic<bool> paused_{false};
    std::mutex mu_;
    std::string text_;
    std::thread reader_;
};

// The text of line `i` of thread `t`: its numbers, then a run of one letter, of a
// length that changes from line to line; thread 0's every other line is longer than the
// pipe holds.
std::string line_text(int t, int i)
{
    constexpr size_t kLengths[] = {20, 300, 6000, 80, 1500};
    const size_t length = t == 0 && i % 2 == 0 ? 100000 : kLengths[(i + t) % std::size(kLengths)];
    return "t" + std::to_string(t) + " " + std::to_string(i) + " " +
           std::string(length, static_cast<char>('a' + t));
}

// Four threads write 60 lines each into the slow pipe. Every other line, the log is let
// empty first and its reader paused: thread 0 writes a line longer than the pipe, of
// which the log writes at once what the pipe takes, and the others write theirs as soon
// as the first of it is in the pipe, behind the rest. Between those, all write at once
// with short pauses. The lines read are lines written, each whole, each thread's in its
// order; any missing were dropped from the full queue, and counted as such.
TEST(log_writer, lines_from_several_threads_come_whole_and_in_each_threads_order)
{
    constexpr int kThreads = 4, kEach = 60;
    slow_pipe log;
    {
        olkd_sim::log_writer writer(log.fd());
        std::atomic<size_t> written{0}; // bytes of the lines written, once the log is idle
        std::atomic<int> round{-1};     // the line all threads are to write next
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    while (round < i)
                        std::this_thread::yield();
                    if (i % 2 == 0 && t != 0) {
                        while (log.waiting() == 0)
                            std::this_thread::yield();
                    }
                    const std::string text = line_text(t, i);
                    writer.write(text);
                    written += text.size() + 11; // "olkd-sim: " and the line end
                    ++ready;
                    std::this_thread::sleep_for(std::chrono::microseconds(100 * ((i + t) % 4)));
                }
            });
        }
        for (int i = 0; i < kEach; ++i) {
            if (i % 2 == 0) {
                // The log is idle once all it was given is read, or, when lines were
                // dropped, once nothing more comes for a while.
                size_t taken = log.taken();
                auto quiet_since = std::chrono::steady_clock::now();
                while (taken < written &&
                       std::chrono::steady_clock::now() - quiet_since < 200ms) {
                    std::this_thread::sleep_for(100us);
                    if (log.taken() != taken) {
                        taken = log.taken();
                        quiet_since = std::chrono::steady_clock::now();
                    }
                }
                log.pause(true);
            }
            ready = 0;
            round = i;
            if (i % 2 == 0) {
                while (log.waiting() == 0)
                    std::this_thread::yield();
                while (ready < kThreads)
                    std::this_thread::yield();
                log.pause(false);
            }
        }
        for (auto &t : threads)
            t.join();
        writer.finish(60s);
    }
    std::map<int, int> next; // of each thread, the first line it may show next
    int shown = 0, dropped = 0;
    for (const std::string &line : log.lines()) {
        int t = -1, i = -1, n = 0;
        char tail[64] = {};
        if (std::sscanf(line.c_str(), "olkd-sim: %d log line(s) dropped: %63[^\n]", &n, tail) == 2) {
            EXPECT_EQ(line, "olkd-sim: " + std::to_string(n) +
                                " log line(s) dropped: the log did not take them in time");
            dropped += n;
            continue;
        }
        ASSERT_EQ(std::sscanf(line.c_str(), "olkd-sim: t%d %d ", &t, &i), 2) << line.substr(0, 60);
        ASSERT_TRUE(t >= 0 && t < kThreads && i >= next[t]) << line.substr(0, 60);
        ASSERT_EQ(line, "olkd-sim: " + line_text(t, i));
        next[t] = i + 1;
        ++shown;
    }
    EXPECT_EQ(shown + dropped, kThreads * kEach);
}

// Eight threads at once create (four of them) and delete (the others) two roles, the
// service's lines going to the log writer on the slow pipe: of each role the changes
// that succeed alternate, created, deleted, created..., in the order of their commits,
// and so must its lines in the log.
TEST_F(handler_test, the_lines_of_changes_reach_a_slow_log_in_the_order_of_their_commits)
{
    constexpr int kThreads = 8, kEach = 40;
    slow_pipe log;
    std::vector<int> done(2, 0); // of roles x and y, the changes that succeeded
    {
        olkd_sim::log_writer writer(log.fd());
        olkd_sim::service svc(*db_, olkd_sim::default_features(), writer.sink());
        std::mutex done_mu;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    const int which = i % 2;
                    const bytes f = request(kOpcRoleName,
                                            perm_group(kOpRoleName, t % 2, which == 0 ? "x" : "y"));
                    const int32_t status = svc.handle_frame(f.data(), f.size(), {1000, 4242}).status;
                    std::lock_guard<std::mutex> lock(done_mu);
                    done[which] += status == OLKD_SIM_OK ? 1 : 0;
                }
            });
        }
        for (auto &t : threads)
            t.join();
        writer.finish(60s);
    }
    const std::vector<std::string> lines = log.lines();
    for (const int which : {0, 1}) {
        const std::string role = which == 0 ? "x" : "y";
        SCOPED_TRACE(role);
        // The session "pts-7" is logged as the first 12 digits of its SHA-256.
        const std::string head = "olkd-sim: change by admin (peer uid 1000) [session 35bbca694a91]: "
                                 "role " + role + " ";
        std::string seen; // 'c' for each line of a creation, 'd' of a deletion
        for (const std::string &line : lines) {
            if (line == head + "created")
                seen += 'c';
            else if (line == head + "deleted")
                seen += 'd';
        }
        EXPECT_EQ(seen.size(), static_cast<size_t>(done[which])) << "one line per change";
        EXPECT_GE(seen.size(), 4u) << "the threads took turns";
        std::string alternating;
        for (size_t i = 0; i < seen.size(); ++i)
            alternating += i % 2 == 0 ? 'c' : 'd';
        EXPECT_EQ(seen, alternating);
    }
}

} // namespace
