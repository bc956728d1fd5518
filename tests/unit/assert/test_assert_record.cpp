// The bytes of the assertion record, its size cap, its silent failures and its
// system-log line.
#include "olkd_cmi_impl.h"
#include "olkd_test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

using namespace olkd_test;
namespace fs = std::filesystem;

// A function that holds a check: the trace must start here. Exported (the test is
// linked with its symbols in the dynamic table) so the frame line names it.
extern "C" [[gnu::noinline, gnu::visibility("default")]] void olkd_test_check_holder(const char *function, int line)
{
    log_assert_backtrace("feature/olk/olkd/cmi/olkd_cmi_comp_grp.cpp", function,
                                        line);
    asm volatile(""); // keeps the call from becoming a tail call
}

namespace {

const std::string kSeparator =
    "\n\n---------------------------------------------------------------\n";

class assert_record : public library_test {};

TEST_F(assert_record, first_record_creates_the_log_with_the_exact_pieces)
{
    ASSERT_FALSE(fs::exists(assert_log_path()));
    const mode_t old_mask = umask(022);
    olkd_test_check_holder("olkd_cmi_comp_grp_modify", 41);
    umask(old_mask);

    const std::string log = read_assert_log();
    ASSERT_EQ(kSeparator.size(), 66u);
    ASSERT_GT(log.size(), 66u);
    EXPECT_EQ(log.substr(0, 66), kSeparator);
    EXPECT_EQ(log[66], '\0');
    EXPECT_EQ(log[67], 'A');

    // Piece 2: "ASSERT: <time>: file <path>, function <name>, line <n>, pid: <pid> \n\0".
    const size_t line_end = log.find('\0', 67);
    ASSERT_NE(line_end, std::string::npos);
    const std::string assert_line = log.substr(67, line_end - 67);
    const std::string tail = ": file feature/olk/olkd/cmi/olkd_cmi_comp_grp.cpp, function "
                             "olkd_cmi_comp_grp_modify, line 41, pid: " +
                             std::to_string(getpid()) + " \n";
    ASSERT_EQ(assert_line.substr(0, 8), "ASSERT: ");
    // The time is "%F %T": 19 characters, YYYY-MM-DD HH:MM:SS.
    const std::string time = assert_line.substr(8, 19);
    EXPECT_EQ(time.size(), 19u);
    EXPECT_EQ(time[4], '-');
    EXPECT_EQ(time[7], '-');
    EXPECT_EQ(time[10], ' ');
    EXPECT_EQ(time[13], ':');
    EXPECT_EQ(time[16], ':');
    EXPECT_EQ(assert_line.substr(27), tail);

    // Piece 3: the 13-byte backtrace header, then the first frame line directly.
    const std::string header("\nBacktrace:\n\0", 13);
    EXPECT_EQ(log.substr(line_end + 1, 13), header);
    const std::string frames = log.substr(line_end + 1 + 13);
    ASSERT_FALSE(frames.empty());
    const std::string first_frame = frames.substr(0, frames.find('\n'));
    EXPECT_NE(first_frame.find("olkd_test_check_holder"), std::string::npos) << first_frame;
    EXPECT_EQ(frames.find('\0'), std::string::npos) << "frame lines carry no zero byte";

    struct stat st{};
    ASSERT_EQ(stat(assert_log_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    ASSERT_EQ(syslog_lines().size(), 1u);
    EXPECT_EQ(syslog_lines()[0].priority, 7);
    EXPECT_EQ(syslog_lines()[0].text, "Exception at: olkd_cmi_comp_grp_modify/41");
}

TEST_F(assert_record, records_are_appended_never_rewritten)
{
    olkd_test_check_holder("first", 1);
    const std::string once = read_assert_log();
    olkd_test_check_holder("second", 2);
    const std::string twice = read_assert_log();
    EXPECT_EQ(twice.substr(0, once.size()), once);
    ASSERT_EQ(assert_records().size(), 2u);
    EXPECT_EQ(assert_records()[1].function, "second");
    EXPECT_EQ(assert_records()[1].line, 2);
}

// The cap is on the full size: exactly 1 MiB still gets a record; one byte more, or a
// file past 4 GiB whose low 32 bits look small, gets none and no system-log line.
TEST_F(assert_record, size_cap)
{
    const struct {
        off_t size;
        bool written;
    } kCases[] = {
        {1048576, true},
        {1048577, false},
        {(off_t{1} << 32) + 10, false},
    };
    for (const auto &c : kCases) {
        syslog_lines().clear();
        const int fd = open(assert_log_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, c.size), 0); // sparse: costs no disk
        close(fd);
        olkd_test_check_holder("olkd_cmi_comp_grp_modify", 7);
        const off_t after = static_cast<off_t>(fs::file_size(assert_log_path()));
        EXPECT_EQ(after > c.size, c.written) << "size " << c.size;
        EXPECT_EQ(syslog_lines().size(), c.written ? 1u : 0u) << "size " << c.size;
    }
}

TEST_F(assert_record, missing_folder_writes_nothing_and_logs_nothing)
{
    fs::remove_all("log");
    olkd_test_check_holder("olkd_cmi_comp_grp_modify", 7);
    EXPECT_FALSE(fs::exists("log"));
    EXPECT_TRUE(syslog_lines().empty());
}

// A FIFO in the log's place with nobody reading it must not stop the caller: the record
// is dropped (the alarm ends the test if the call blocks).
TEST_F(assert_record, fifo_in_place_of_the_log_does_not_block)
{
    ASSERT_EQ(mkfifo(assert_log_path().c_str(), 0640), 0);
    alarm(5);
    olkd_test_check_holder("olkd_cmi_comp_grp_modify", 8);
    alarm(0);
    EXPECT_TRUE(syslog_lines().empty());
}

// With standard input closed the log may open as descriptor 0: the record is still
// written, and the descriptor is closed again.
TEST_F(assert_record, descriptor_zero_is_a_good_descriptor_and_is_closed)
{
    const int saved = dup(0);
    ASSERT_GE(saved, 0);
    close(0);
    olkd_test_check_holder("olkd_cmi_comp_grp_modify", 9);
    const bool zero_still_open = fcntl(0, F_GETFD) != -1;
    dup2(saved, 0);
    close(saved);
    EXPECT_FALSE(zero_still_open) << "the log descriptor leaked";
    EXPECT_EQ(assert_records().size(), 1u);
    EXPECT_EQ(syslog_lines().size(), 1u);
}

// The system-log text is sent as a message, never used as a format; long pieces are cut
// to 499 characters and still followed by their zero byte.
TEST_F(assert_record, texts_are_bounded_and_never_formats)
{
    olkd_test_check_holder("f%s%n%x", 3);
    ASSERT_EQ(syslog_lines().size(), 1u);
    EXPECT_EQ(syslog_lines()[0].text, "Exception at: f%s%n%x/3");

    fs::remove("log/assert-backtrace");
    const std::string long_name(600, 'n');
    olkd_test_check_holder(long_name.c_str(), 4);
    const std::string log = read_assert_log();
    const size_t line_end = log.find('\0', 67);
    EXPECT_EQ(line_end - 67, 499u);
    EXPECT_EQ(syslog_lines().back().text.size(), 499u);
}

} // namespace
