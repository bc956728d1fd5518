// Shared pieces of the library's unit tests: expected records built from the wire
// layout (byte offsets, not the code under test), the assertion log of the test build,
// and a capture of what the library sends to the system log.
#ifndef OLKD_TEST_SUPPORT_H
#define OLKD_TEST_SUPPORT_H

#include "olkd_test_bytes.h"
#include "olkd_testkit.h"
#include "syserr_defs.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace olkd_test {

// Record sizes and text-field spans of the wire layout.
constexpr size_t kPermGroupSize = 2376;
constexpr size_t kCompGroupSize = 76;

// A permission-group record as the testkit initialiser leaves it: the pattern in every
// byte but the text fields (entry_name 8..40, description 41..169, vrf_entry
// 2128..2160, rule_entry.access_entity 2180..2372), which are zero.
bytes initialised_perm_group();
// A component-group record as the testkit initialiser leaves it (names 8..40, 41..73).
bytes initialised_comp_group();

// An initialised permission-group record with `operation` (offset 0), `no_flag` (4;
// left as initialised when absent) and `entry_name` (8) written.
bytes perm_group_record(uint32_t operation, std::optional<uint32_t> no_flag,
                        const std::string &entry_name);

// The payload of a recorded call, as bytes.
bytes payload_of(const olkd_tk_call_t &call);

// Whether a recorded call is one request of the role configuration service (8th value
// 37, 10th value 15) with this opcode and message type, the caller's user name and
// session id pointers and queue, and exactly these payload bytes.
::testing::AssertionResult is_role_request(const olkd_tk_call_t &call, uint32 opcode,
                                           cmi_msg_t msg_type, const bytes &payload,
                                           const char *username, const char *session_id,
                                           mts_q_handle_t q);

// One record of the assertion log.
struct assert_record {
    std::string file;
    std::string function;
    int line = 0;
};

// The test build's assertion log, "log/assert-backtrace" in the test's own folder.
std::string assert_log_path();
std::string read_assert_log();
std::vector<assert_record> assert_records();
// The text of the source line a record names (empty when the file cannot be read), so
// a test can tell that the line number points at the check itself.
std::string source_line(const assert_record &record);
// Whether the log holds exactly one record, naming `function` and a line whose text
// holds `check`, announced by exactly one system-log line "Exception at: <function>/
// <line>" at priority 7.
::testing::AssertionResult one_assertion_record(const std::string &function,
                                                const std::string &check);

// Lines the library sent to the system log: priority and text.
struct syslog_line {
    int priority;
    std::string text;
};
std::vector<syslog_line> &syslog_lines();

// Runs `run` against a daemon status of 7 that comes with a response (returned as 7,
// nothing printed, the response released once), then against a transport failure with
// errno 110 (0x8054006E after one print at level 2, nothing released).
void expect_exchange_results(const std::function<syserr_t()> &run);

// A fresh testkit state, an empty assertion log folder, no syslog lines.
void start_over();

// Base fixture: starts each test over, in a folder of the test process's own.
class library_test : public ::testing::Test {
  protected:
    void SetUp() override;
};

} // namespace olkd_test

#endif // OLKD_TEST_SUPPORT_H
