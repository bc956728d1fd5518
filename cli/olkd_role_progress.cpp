// The line of progress on standard error, and whether one is on the screen.
#include "olkd_role_progress.hpp"

#include <cstdio>
#include <unistd.h>

namespace olkd_role
{

namespace
{

bool g_allowed = false;
bool g_on_screen = false;

// Shown after this long, updated at most this often.
constexpr std::chrono::milliseconds kDelay{1000};
constexpr std::chrono::milliseconds kEvery{100};

void write_err(const std::string &text)
{
    // Progress is an aid: a short write loses nothing of the work.
    if (::write(STDERR_FILENO, text.data(), text.size()) < 0)
        g_allowed = false;
}

} // namespace

void allow_progress(bool allowed)
{
    g_allowed = allowed && isatty(STDERR_FILENO) == 1;
}

std::string progress_line(size_t done, size_t total, const char *unit, double seconds)
{
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    std::string line = std::to_string(done) + " of " + std::to_string(total) + " " + unit;
    if (rate >= 1) {
        const auto left = static_cast<unsigned long>(static_cast<double>(total - done) / rate);
        line += ", " + std::to_string(static_cast<unsigned long>(rate)) + "/s, " +
                std::to_string(left) + " s left";
    }
    return line;
}

progress::progress(size_t total, const char *unit) : total_(total), unit_(unit) {}

progress::~progress()
{
    clear_progress();
}

void progress::at(size_t done)
{
    if (!g_allowed)
        return;
    const clock::time_point now = clock::now();
    if (now - start_ < kDelay || now - shown_ < kEvery)
        return;
    shown_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    std::fflush(stdout);
    write_err("\r" + progress_line(done, total_, unit_, seconds) + "\x1b[K");
    g_on_screen = true;
}

void clear_progress()
{
    if (!g_on_screen)
        return;
    write_err("\r\x1b[K");
    g_on_screen = false;
}

} // namespace olkd_role
