// Inside olkd-role: the progress of long work on standard error. A run of many steps
// (a script, an apply, a show read entry by entry) that has gone on for about a second
// shows how far it is on one line, updated in place: done of total, the rate, the time
// left; the line is cleared when the work ends, and before any message. Only when
// standard error is a terminal and --quiet is not given.
#ifndef OLKD_ROLE_PROGRESS_HPP
#define OLKD_ROLE_PROGRESS_HPP

#include <chrono>
#include <cstddef>
#include <string>

namespace olkd_role
{

// Whether progress may be shown at all: set once from the invocation.
void allow_progress(bool allowed);

class progress
{
  public:
    // `total` steps of work, each one `unit` ("lines", "changes", "entries").
    progress(size_t total, const char *unit);
    ~progress();
    progress(const progress &) = delete;
    progress &operator=(const progress &) = delete;

    // `done` steps are done.
    void at(size_t done);

  private:
    using clock = std::chrono::steady_clock;
    size_t total_;
    const char *unit_;
    clock::time_point start_ = clock::now();
    clock::time_point shown_{};
};

// Clears the line of the progress shown, if any, so that a message can be written.
void clear_progress();

// The line of progress: "  1200 of 100000 lines, 3700/s, 27 s left".
std::string progress_line(size_t done, size_t total, const char *unit, double seconds);

} // namespace olkd_role

#endif // OLKD_ROLE_PROGRESS_HPP
