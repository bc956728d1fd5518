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
        {0x80540001u,
         "the program at the daemon's socket does not run as root, as you or as "
         "$OLKD_DAEMON_UID, so nothing was sent: operation not permitted (0x80540001)"},
        {0x8054000Cu, "the request could not be delivered: cannot allocate memory (0x8054000C)"},
        {0x80540FFFu, "the request could not be delivered: error 4095 (0x80540FFF)"},
        // Daemon statuses.
        {4, "no such role (daemon status 4)"},
        {12, "there is no pending change to commit or abort (daemon status 12)"},
        // A peer the daemon refuses may not read either.
        {13, "this user may not use this daemon (daemon status 13)"},
        {999, "the daemon refused the request (daemon status 999)"},
        {0x7FFFFFFFu, "the daemon refused the request (daemon status 2147483647)"},
        {0x90000000u, "unknown result 0x90000000"},
    };
    for (const auto &[code, words] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(describe_result(code), words);
    }
}

// A failure with what to do next: the socket the daemon was not found at and what chose
// it; an unknown outcome, with the command that shows it, when the request may have
// reached the daemon.
TEST(DescribeFailure, SaysWhereAndWhatToCheck)
{
    const socket_choice given{"/srv/olkd.sock", "given by --socket"};
    const std::string check = "olkd-role show netops";
    const std::string unknown =
        "; whether the change was made is unknown: check with 'olkd-role show netops'";
    const struct {
        syserr_t code;
        std::string check;
        std::string words;
    } cases[] = {
        // Nothing was sent: no connection.
        {0x80540002u, check,
         "cannot reach the daemon at /srv/olkd.sock (given by --socket): no such file or "
         "directory (0x80540002); nothing was sent"},
        {0x8054006Fu, "",
         "cannot reach the daemon at /srv/olkd.sock (given by --socket): connection refused "
         "(0x8054006F); nothing was sent"},
        {0x8054000Du, check,
         "may not use the daemon's socket /srv/olkd.sock (given by --socket): permission "
         "denied (0x8054000D); nothing was sent"},
        // The transport's peer check refused the program at the socket.
        {0x80540001u, check,
         "the program at the socket /srv/olkd.sock (given by --socket) does not run as root, as "
         "you or as $OLKD_DAEMON_UID, so nothing was sent: operation not permitted (0x80540001)"},
        {0x80540024u, check,
         "cannot reach the daemon at /srv/olkd.sock (given by --socket): file name too long "
         "(0x80540024); nothing was sent"},
        // The request may have arrived.
        {0x8054006Eu, check,
         "the daemon did not answer in time: connection timed out (0x8054006E)" + unknown},
        {0x80540068u, check,
         "the daemon went away during the request: connection reset by peer (0x80540068)" +
             unknown},
        {0x80540047u, check,
         "the daemon's answer could not be used: protocol error (0x80540047)" + unknown},
        // A read changes nothing: no check.
        {0x8054006Eu, "", "the daemon did not answer in time: connection timed out (0x8054006E)"},
        // A fabric commit etcd may have taken.
        {22, check, "the outcome is unknown (daemon status 22)" + unknown},
        // The daemon or the library answered: the outcome is known.
        {4, check, "no such role (daemon status 4)"},
        {13, check,
         "this user may not use this daemon (daemon status 13): it serves root, its own user and "
         "each user olkd-sim --allow-uid UID names"},
        {0x40540012u, check,
         "the feature is not known for the rule's scope, or the feature list could not be "
         "read (0x40540012)"},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.code);
        EXPECT_EQ(describe_failure(t.code, given, t.check), t.words);
    }
    // The path is shown as text: no byte of it drives the terminal.
    const socket_choice odd{std::string("/run/a\x1B") + "[2J", "from $OLKD_SOCKET"};
    EXPECT_EQ(describe_failure(0x80540002u, odd, ""),
              "cannot reach the daemon at /run/a\\x1B[2J (from $OLKD_SOCKET): no such file or "
              "directory (0x80540002); nothing was sent");
}

// Every code of the two tables has words of its own, never the fallback.
TEST(DescribeResult, EveryTabledCodeHasItsWords)
{
    struct tabled {
        uint32 code;
        const char *words;
    };
#define OLKD_TEST_CODE_ROW(name, words) {name, words},
#define OLKD_TEST_STATUS_ROW(name, value, words) {value, words},
    const tabled library[] = {OLKD_CMI_RESULT_CODES(OLKD_TEST_CODE_ROW)};
    const tabled daemon[] = {OLKD_SIM_STATUSES(OLKD_TEST_STATUS_ROW)};
#undef OLKD_TEST_CODE_ROW
#undef OLKD_TEST_STATUS_ROW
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
#define OLKD_TEST_LIBRARY_ROW(name, words)                                                  \
    {                                                                                      \
        char row[160];                                                                     \
        std::snprintf(row, sizeof row, "| 0x%08X `%s` | %s |\n", name, #name, words);       \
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
