// The soft-assertion record: a stack trace with a time stamp and the place of a failed
// internal check, appended to the assertion log, and one line in the system log.
#include "olkd_cmi_impl.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

// The shipped library writes to the fixed log; a test build of this same source names
// a log of its own (a relative path, so each test process writes in its own folder).
#ifndef OLKD_CMI_ASSERT_LOG_PATH
#define OLKD_CMI_ASSERT_LOG_PATH "/log/assert-backtrace"
#endif

namespace {

constexpr int kMaxFrames = 50;
// A larger log gets no more records. The whole off_t size is compared: cut to 32
// signed bits, a log past 2 GiB would wrap and take records again.
constexpr off_t kMaxLogSize = 0x100000;
constexpr mode_t kLogMode = 0640;
constexpr int kSyslogPriority = 7; // debug, with the process's default facility

// Writes the formatted piece with its terminating zero byte; a short or failed write
// only shortens the record.
void write_piece(int fd, const char *buffer)
{
    const ssize_t ignored = write(fd, buffer, std::strlen(buffer) + 1);
    (void)ignored;
}

} // namespace

[[gnu::noinline]] void log_assert_backtrace(const char *file, const char *function,
                                            int line) noexcept
{
    // The trace starts in the function that holds the check: frames up to the return
    // into it (this function, and any frame a sanitizer runtime adds) are dropped.
    void *_array[kMaxFrames + 2];
    const int collected = backtrace(_array, kMaxFrames + 2);
    int first = 0;
    while (first < collected && _array[first] != __builtin_return_address(0))
        ++first;
    if (first == collected)
        first = 0;
    const int _size = collected - first < kMaxFrames ? collected - first : kMaxFrames;

    // Non-blocking: a FIFO put in the log's place must not stop the calling operation
    // (it then opens only while something reads it); a regular file is not affected.
    const int _fd = open(OLKD_CMI_ASSERT_LOG_PATH,
                         O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, kLogMode);
    // Descriptor 0 is a log opened like any other (standard input was closed): it is
    // written and closed, never left open in the caller's process.
    if (_fd < 0)
        return;
    struct stat _stat_buf;
    if (fstat(_fd, &_stat_buf) != 0 || _stat_buf.st_size > kMaxLogSize) {
        close(_fd);
        return;
    }

    struct timeval _tval;
    gettimeofday(&_tval, nullptr);
    struct tm _tm;
    const time_t seconds = _tval.tv_sec;
    char _time_buf[100] = "";
    if (localtime_r(&seconds, &_tm) != nullptr)
        std::strftime(_time_buf, sizeof _time_buf, "%F %T", &_tm);

    char _buffer[500];
    std::snprintf(_buffer, sizeof _buffer,
                  "\n\n---------------------------------------------------------------\n");
    write_piece(_fd, _buffer);
    std::snprintf(_buffer, sizeof _buffer, "ASSERT: %s: file %s, function %s, line %d, pid: %d \n",
                  _time_buf, file, function, line, static_cast<int>(getpid()));
    write_piece(_fd, _buffer);
    std::snprintf(_buffer, sizeof _buffer, "\nBacktrace:\n");
    write_piece(_fd, _buffer);
    backtrace_symbols_fd(_array + first, _size, _fd);
    close(_fd);

    std::snprintf(_buffer, sizeof _buffer, "Exception at: %s/%d", function, line);
    syslog(kSyslogPriority, "%s", _buffer);
}

