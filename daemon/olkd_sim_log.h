// olkd-sim's log on standard error, so that a log that nobody reads never holds up a
// request or the stop: a line is written at once only as far as the log takes it
// without waiting; the rest, and the lines after it, wait in memory (up to
// kLogQueueBytes) for a thread of the log's own. Past that lines are dropped, and the
// number dropped is logged as soon as the log takes lines again.
#ifndef OLKD_SIM_LOG_H
#define OLKD_SIM_LOG_H

#include "olkd_sim_handler.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace olkd_sim {

constexpr size_t kLogQueueBytes = size_t{256} << 10;

class log_writer {
  public:
    explicit log_writer(int fd = 2);
    ~log_writer(); // finishes within a second
    log_writer(const log_writer &) = delete;
    log_writer &operator=(const log_writer &) = delete;

    // Queues the line "olkd-sim: TEXT"; never waits for the log.
    void write(const std::string &text);
    log_sink sink();
    // Writes what waits for at most `bound`, then ends the thread; the rest is dropped.
    void finish(std::chrono::milliseconds bound);

  private:
    void run();
    size_t put_now(const std::string &bytes);
    bool put(const std::string &bytes);

    int fd_;
    const bool file_; // the log is a regular file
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
