// The log thread of olkd-sim.
#include "olkd_sim_log.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace olkd_sim {

namespace {

using clock = std::chrono::steady_clock;
constexpr auto kPollStep = std::chrono::milliseconds(100); // to notice the finish

// A regular file always takes a write at once (poll says so of every file): a log
// written to one needs no poll before each line.
bool always_takes(int fd)
{
    struct statx st {};
    return ::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE, &st) == 0 && S_ISREG(st.stx_mode);
}

} // namespace

log_writer::log_writer(int fd) : fd_(fd), file_(always_takes(fd)), thread_([this] { run(); }) {}

log_writer::~log_writer()
{
    finish(std::chrono::seconds(1));
}

void log_writer::write(const std::string &text)
{
    std::string line = "olkd-sim: " + text + "\n";
    std::unique_lock<std::mutex> lock(mu_);
    if (finishing_) {
        ++dropped_;
        return;
    }
    if (!writing_ && queue_.empty() && dropped_ == 0) {
        writing_ = true;
        lock.unlock();
        const size_t taken = put_now(line);
        lock.lock();
        writing_ = false;
        line.erase(0, taken);
        if (!line.empty()) { // the rest first, before any line queued meanwhile
            const size_t size = line.size();
            queue_.push_front(std::move(line));
            queued_ += size; // counted once queued: out of memory, neither happens
        }
        if (!queue_.empty()) // the log thread waited for this write to end
            wake_.notify_one();
        return;
    }
    if (queued_ + line.size() > kLogQueueBytes) {
        ++dropped_;
        return;
    }
    const size_t size = line.size();
    queue_.push_back(std::move(line));
    queued_ += size;
    wake_.notify_one();
}

log_sink log_writer::sink()
{
    return [this](const std::string &text) { write(text); };
}

void log_writer::finish(std::chrono::milliseconds bound)
{
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (finishing_)
            return;
        finishing_ = true;
        until_ = clock::now() + bound;
        wake_.notify_one();
    }
    thread_.join();
}

void log_writer::run()
{
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        wake_.wait(lock, [this] { return !writing_ && (finishing_ || !queue_.empty()); });
        if (queue_.empty())
            return; // finishing, nothing left
        std::string line = std::move(queue_.front());
        queue_.pop_front();
        queued_ -= line.size();
        const size_t dropped = std::exchange(dropped_, 0);
        writing_ = true;
        lock.unlock();
        const bool written =
            (dropped == 0 || put("olkd-sim: " + std::to_string(dropped) +
                                 " log line(s) dropped: the log did not take them in time\n")) &&
            put(line);
        lock.lock();
        writing_ = false;
        if (!written) {
            dropped_ += dropped + 1;
            if (finishing_ && clock::now() >= until_)
                return;
        }
    }
}

// How much of the bytes the log takes at once: pieces of at most PIPE_BUF, each while
// poll says it takes more (a regular file always does).
size_t log_writer::put_now(const std::string &bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        if (!file_) {
            pollfd p = {fd_, POLLOUT, 0};
            if (::poll(&p, 1, 0) != 1 || (p.revents & (POLLERR | POLLNVAL)) != 0)
                break;
        }
        const ssize_t n =
            ::write(fd_, bytes.data() + at, std::min<size_t>(PIPE_BUF, bytes.size() - at));
        if (n <= 0)
            break;
        at += static_cast<size_t>(n);
    }
    return at;
}

// Writes the bytes in pieces the log takes without blocking: at most PIPE_BUF each,
// once poll says it takes more. Gives up when finishing and the bound has passed.
bool log_writer::put(const std::string &bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        pollfd p = {fd_, POLLOUT, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(kPollStep.count()));
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0) {
            std::lock_guard<std::mutex> lock(mu_);
            if (finishing_ && clock::now() >= until_)
                return false;
            continue;
        }
        if ((p.revents & (POLLERR | POLLNVAL)) != 0)
            return false;
        const ssize_t n =
            ::write(fd_, bytes.data() + at, std::min<size_t>(PIPE_BUF, bytes.size() - at));
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            return false;
        if (n > 0)
            at += static_cast<size_t>(n);
    }
    return true;
}

} // namespace olkd_sim
