// The shipped path "/log/assert-backtrace". Run only as root (as CI runs): the folder is
// created for the test when it is missing and removed again afterwards.
#include "olkd_cmi_impl.h"
#include "olkd_test_support.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

extern "C" [[gnu::noinline, gnu::visibility("default")]] void olkd_test_fixed_path_holder()
{
    log_assert_backtrace("olkd_cmi_fixed.cpp", "olkd_cmi_role_name_modify", 77);
    asm volatile("");
}

TEST(assert_fixed_path, appends_one_record_to_the_fixed_log)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to write /log/assert-backtrace";
    const fs::path dir = "/log";
    const fs::path log = dir / "assert-backtrace";
    const bool made_dir = !fs::exists(dir);
    if (made_dir)
        fs::create_directory(dir);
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

    if (made_dir)
        fs::remove_all(dir);
    else if (!had_log)
        fs::remove(log);
}
