// Every result code in words: the library's refusals, transport failures by their
// system error number, and the daemon's statuses.
#include "olkd_role_words.h"

#include "olkd_cmi_intf.h"
#include "olkd_sim_status.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace olkd_role;

namespace {

TEST(DescribeResult, CodesInWords)
{
    const std::pair<syserr_t, std::string> cases[] = {
        {0, "done"},
        {0x40540009u, "the role name is missing or not valid (0x40540009)"},
        {0x4054000Cu, "the role is predefined and cannot be changed (0x4054000C)"},
        {0x40540013u, "the description is longer than 127 characters (0x40540013)"},
        {0x4054FFFFu, "the library refused the request (0x4054FFFF)"},
        // Transport failures: 0x80540000 | errno, with the system's text of the errno.
        {0x8054006Fu, "cannot reach the daemon: connection refused (0x8054006F)"},
        {0x80540002u, "cannot reach the daemon: no such file or directory (0x80540002)"},
        {0x8054006Eu, "the daemon did not answer in time: connection timed out (0x8054006E)"},
        {0x80540068u,
         "the daemon went away during the request: connection reset by peer (0x80540068)"},
        {0x80540020u, "the daemon went away during the request: broken pipe (0x80540020)"},
        {0x80540047u, "the daemon's answer could not be used: protocol error (0x80540047)"},
        {0x8054005Au, "the daemon's answer could not be used: message too long (0x8054005A)"},
        {0x8054000Du, "may not use the daemon's socket: permission denied (0x8054000D)"},
        {0x8054000Cu, "the request could not be delivered: cannot allocate memory (0x8054000C)"},
        {0x80540FFFu, "the request could not be delivered: error 4095 (0x80540FFF)"},
        // Daemon statuses.
        {4, "no such role (daemon status 4)"},
        {12, "there is no pending change to commit or abort (daemon status 12)"},
        {999, "the daemon refused the request (daemon status 999)"},
        {0x7FFFFFFFu, "the daemon refused the request (daemon status 2147483647)"},
        {0x90000000u, "unknown result 0x90000000"},
    };
    for (const auto &[code, words] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(describe_result(code), words);
    }
}

// Every code of the two tables has words of its own, never the fallback.
TEST(DescribeResult, EveryTabledCodeHasItsWords)
{
    struct tabled {
        uint32 code;
        const char *words;
    };
#define OLKD_TEST_ROW(name, value, words) {value, words},
    const tabled library[] = {OLKD_CMI_RESULT_CODES(OLKD_TEST_ROW)};
    const tabled daemon[] = {OLKD_SIM_STATUSES(OLKD_TEST_ROW)};
#undef OLKD_TEST_ROW
    for (const tabled &t : library) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", t.code);
        EXPECT_EQ(describe_result(t.code), std::string(t.words) + " (" + hex + ")");
    }
    for (const tabled &t : daemon) {
        if (t.code == 0)
            continue; // success is "done"
        EXPECT_EQ(describe_result(t.code),
                  std::string(t.words) + " (daemon status " + std::to_string(t.code) + ")");
    }
}

// The README's tables of result codes say what the code's tables say.
TEST(DescribeResult, ReadmeTablesFollowTheCode)
{
    std::ifstream in(OLKD_README);
    ASSERT_TRUE(in) << OLKD_README;
    std::ostringstream text;
    text << in.rdbuf();
    const std::string readme = text.str();
#define OLKD_TEST_LIBRARY_ROW(name, value, words)                                           \
    {                                                                                      \
        char row[160];                                                                     \
        std::snprintf(row, sizeof row, "| 0x%08X `%s` | %s |\n", value, #name, words);      \
        EXPECT_NE(readme.find(row), std::string::npos) << row;                             \
    }
#define OLKD_TEST_DAEMON_ROW(name, value, words)                                            \
    if (value != 0) {                                                                      \
        const std::string row = "| " + std::to_string(value) + " | " + words + " |\n";     \
        EXPECT_NE(readme.find(row), std::string::npos) << row;                             \
    }
    OLKD_CMI_RESULT_CODES(OLKD_TEST_LIBRARY_ROW)
    OLKD_SIM_STATUSES(OLKD_TEST_DAEMON_ROW)
#undef OLKD_TEST_LIBRARY_ROW
#undef OLKD_TEST_DAEMON_ROW
}

} // namespace
