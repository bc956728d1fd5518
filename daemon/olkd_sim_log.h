// olkd-sim's log, on standard error or in a file, so that a log that nobody reads never
// holds up a request or the stop: a line is written at once only as far as the log
// takes it without waiting; the rest, and the lines after it, wait in memory (up to
// kLogQueueBytes) for a thread of the log's own. Past that lines are dropped, and the
// number dropped is logged as soon as the log takes lines again.
//
// Each line is written in the log's format, with its level (olkd_sim_log_level.h):
//   plain    "olkd-sim: TEXT", no level
//   journal  "<N>TEXT", N the syslog priority, as the journal reads a service's stream
//   iso      "2026-01-02T03:04:05.678Z LEVEL TEXT", the time in UTC, LEVEL a word
//            (error, warning, notice, info)
#ifndef OLKD_SIM_LOG_H
#define OLKD_SIM_LOG_H

#include "olkd_sim_handler.h"
#include "olkd_sim_log_level.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace olkd_sim {

constexpr size_t kLogQueueBytes = size_t{256} << 10;

enum class log_format { plain, journal, iso };

// "plain", "journal" or "iso"; false for any other word.
bool parse_log_format(const std::string &word, log_format &format);
// The format when none is asked for: iso for a log file (`to_file`); journal when
// standard error is the stream that JOURNAL_STREAM names (DEVICE:INODE, set by the
// service manager that reads it); else plain.
log_format default_log_format(bool to_file);

// Opens the log file for appending, made with mode 0600 when missing. Whoever could
// change the way to it could have olkd-sim write into another file, and whoever could
// write it could forge lines: the way is held to the socket's rule (check_way,
// olkd_sim_fs.h), and the file must be a regular file of the daemon's uid that no one
// else may write. -1 with `error` saying why.
int open_log_file(const std::string &path, std::string &error);

class log_writer {
  public:
    explicit log_writer(int fd = 2, log_format format = log_format::plain);
    ~log_writer(); // finishes within a second
    log_writer(const log_writer &) = delete;
    log_writer &operator=(const log_writer &) = delete;

    // Queues the line TEXT (which may begin with its level) in the log's format; never
    // waits for the log.
    void write(const std::string &text);
    log_sink sink();
    // Writes to the file at `path` from now on (opened as by open_log_file), in the
    // place of the file it wrote to: for a log file that was renamed to be rotated.
    // False with `error` set, the log left as it was.
    bool reopen(const std::string &path, std::string &error);
    // Writes what waits for at most `bound`, then ends the thread; the rest is dropped.
    void finish(std::chrono::milliseconds bound);

  private:
    std::string line_of(const std::string &text) const;
    void run();
    size_t put_now(const std::string &bytes);
    bool put(const std::string &bytes);

    int fd_;
    const bool file_; // the log is a regular file
    const log_format format_;
    std::mutex mu_;
    std::condition_variable wake_;
    std::deque<std::string> queue_;
    size_t queued_ = 0;
    size_t dropped_ = 0;
    bool writing_ = false; // a line is being written, by a caller or the thread
    bool finishing_ = false;
    std::chrono::steady_clock::time_point until_{};
    std::thread thread_;
};

} // namespace olkd_sim

#endif // OLKD_SIM_LOG_H
