// The log thread of olkd-sim.
#include "olkd_sim_log.h"

#include "olkd_sim_fs.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string_view>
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

// The words of the syslog priorities 0 to 7, for the iso format.
constexpr const char *kLevelWords[] = {"emergency", "alert", "critical", "error",
                                       "warning",   "notice", "info",    "debug"};

// The level a line begins with ("<N>"), which it then loses; info when it has none.
int take_level(std::string_view &text)
{
    if (text.size() < 3 || text[0] != '<' || text[1] < '0' || text[1] > '7' || text[2] != '>')
        return static_cast<int>(log_level::info) - '0';
    const int level = text[1] - '0';
    text.remove_prefix(3);
    return level;
}

// The time in UTC to the millisecond: "2026-01-02T03:04:05.678Z".
std::string iso_time()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    ::gmtime_r(&now.tv_sec, &utc);
    char text[40];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%03ldZ", now.tv_nsec / 1000000);
    return text;
}

bool private_log(const std::string &path, const struct stat &st, std::string &error)
{
    const std::string uid = std::to_string(::geteuid());
    if (!S_ISREG(st.st_mode))
        error = "the log " + path + " is not a regular file";
    else if (st.st_uid != ::geteuid())
        error = "the log " + path + " belongs to uid " + std::to_string(st.st_uid) +
                ", not to uid " + uid + " that olkd-sim runs as: its owner could forge lines";
    else if ((st.st_mode & 022) != 0)
        error = "the log " + path + " can be written by other users (mode " + octal(st.st_mode) +
                "): they could forge lines. Make it private (chmod go-w " + path + ")";
    return error.empty();
}

} // namespace

bool parse_log_format(const std::string &word, log_format &format)
{
    static constexpr std::pair<const char *, log_format> kWords[] = {
        {"plain", log_format::plain}, {"journal", log_format::journal}, {"iso", log_format::iso}};
    for (const auto &[name, value] : kWords) {
        if (word == name) {
            format = value;
            return true;
        }
    }
    return false;
}

log_format default_log_format(bool to_file)
{
    if (to_file)
        return log_format::iso;
    const char *stream = std::getenv("JOURNAL_STREAM");
    unsigned long long dev = 0, ino = 0;
    char end = 0;
    struct stat st {};
    if (stream != nullptr && std::sscanf(stream, "%llu:%llu%c", &dev, &ino, &end) == 2 &&
        ::fstat(2, &st) == 0 && st.st_dev == dev && st.st_ino == ino)
        return log_format::journal;
    return log_format::plain;
}

int open_log_file(const std::string &path, std::string &error)
{
    static constexpr way_end kLogWay = {"the log", "have olkd-sim write into another file", ""};
    if (!check_way(path, false, kLogWay, error))
        return -1;
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        error = "cannot open the log " + path + ": " + errno_text();
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        error = "cannot open the log " + path + ": " + errno_text();
    if (!error.empty() || !private_log(path, st, error)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

log_writer::log_writer(int fd, log_format format)
    : fd_(fd), file_(always_takes(fd)), format_(format), thread_([this] { run(); })
{
}

log_writer::~log_writer()
{
    finish(std::chrono::seconds(1));
}

std::string log_writer::line_of(const std::string &text) const
{
    std::string_view rest = text;
    const int level = take_level(rest);
    switch (format_) {
    case log_format::journal:
        return "<" + std::to_string(level) + ">" + std::string(rest) + "\n";
    case log_format::iso:
        return iso_time() + " " + kLevelWords[level] + " " + std::string(rest) + "\n";
    case log_format::plain:
        break;
    }
    return "olkd-sim: " + std::string(rest) + "\n";
}

void log_writer::write(const std::string &text)
{
    std::string line = line_of(text);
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

bool log_writer::reopen(const std::string &path, std::string &error)
{
    const int fd = open_log_file(path, error);
    if (fd < 0)
        return false;
    // In one step: a line being written meanwhile goes whole to the one file or the other.
    const bool done = ::dup3(fd, fd_, O_CLOEXEC) >= 0;
    if (!done)
        error = "cannot reopen the log " + path + ": " + errno_text();
    ::close(fd);
    return done;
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
            (dropped == 0 ||
             put(line_of(at_level(log_level::warning,
                                  std::to_string(dropped) +
                                      " log line(s) dropped: the log did not take them in time")))) &&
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
