// The shipped path "/log/assert-backtrace". Run only as root (as CI runs): the folder is
// created for the test when it is missing and removed again afterwards when it is empty.
// Other runs of this test on the same machine (other build trees) may run at the same
// time: each holds an exclusive lock on the /log folder itself while it looks at the log,
// so one never removes the log or the folder while another is using them.
#include "olkd_cmi_impl.h"
#include "olkd_test_support.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

constexpr const char *kDir = "/log";

// The /log folder, made when it is missing and locked for this process. A run that
// made the folder removes it when it is done, if it is empty, before it lets go of the
// lock; a run that was waiting then holds a lock on a folder that no longer has the
// name, sees that, and starts over on the folder that has it (or makes it anew).
class locked_log_dir {
  public:
    locked_log_dir()
    {
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            made_ = mkdir(kDir, 0755) == 0;
            if (!made_ && errno != EEXIST)
                return;
            const int fd = open(kDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0)
                continue; // removed by the run that made it: make it again
            struct stat held = {};
            struct stat named = {};
            if (flock(fd, LOCK_EX) == 0 && fstat(fd, &held) == 0 && stat(kDir, &named) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
                fd_ = fd;
                return;
            }
            close(fd);
        }
    }
    ~locked_log_dir()
    {
        if (fd_ < 0)
            return;
        if (made_)
            rmdir(kDir); // only when empty: never what another program put there
        close(fd_);      // lets go of the lock
    }
    locked_log_dir(const locked_log_dir &) = delete;
    locked_log_dir &operator=(const locked_log_dir &) = delete;

    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
    bool made_ = false;
};

} // namespace

extern "C" [[gnu::noinline, gnu::visibility("default")]] void olkd_test_fixed_path_holder()
{
    log_assert_backtrace("olkd_cmi_fixed.cpp", "olkd_cmi_role_name_modify", 77);
    asm volatile("");
}

TEST(assert_fixed_path, appends_one_record_to_the_fixed_log)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to write /log/assert-backtrace";
    const locked_log_dir dir;
    ASSERT_TRUE(dir.held()) << "cannot make and lock " << kDir << ": " << std::strerror(errno);
    const fs::path log = fs::path(kDir) / "assert-backtrace";
    const bool had_log = fs::exists(log);
    const auto before = had_log ? fs::file_size(log) : 0;
    if (before > 0x100000) {
        GTEST_SKIP() << "the machine's assertion log is over its cap";
    }

    olkd_test_fixed_path_holder();

    ASSERT_TRUE(fs::exists(log));
    std::ifstream in(log, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    const std::string added = s.str().substr(static_cast<size_t>(before));
    const std::string expected_line = "function olkd_cmi_role_name_modify, line 77, pid: " +
                                      std::to_string(getpid()) + " \n";
    EXPECT_EQ(added.substr(0, 2), "\n\n");
    EXPECT_NE(added.find(expected_line), std::string::npos);
    ASSERT_FALSE(olkd_test::syslog_lines().empty());
    EXPECT_EQ(olkd_test::syslog_lines().back().text, "Exception at: olkd_cmi_role_name_modify/77");

    if (!had_log)
        fs::remove(log);
}
