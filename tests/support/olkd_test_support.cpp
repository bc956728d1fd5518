/*
 * Builds expected records byte by byte, checks recorded testkit calls against them, and checks
 * what a failed assertion leaves behind. An assertion is judged from three sources together: the
 * log file, the source line it names and the captured system-log lines. The log path is relative
 * and the captured lines are shared by the whole process, so library_test first moves into a
 * private folder and then clears both before each test. The syslog functions at the end fill the
 * list that the assertion check reads.
 */
#include "olkd_test_support.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <unistd.h>

namespace fs = std::filesystem;

namespace olkd_test {
namespace {

// The high bit is set in every byte, so no pattern byte is zero and a cleared field stands out.
// Values run from 0x80 to 0xFF and repeat every 128 bytes.
bytes pattern(size_t size)
{
    bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<unsigned char>(0x80u | (i & 0x7Fu));
    return b;
}

// The end offset is included: 8 to 40 clears 33 bytes. It must lie inside the record, as nothing
// checks it.
void zero(bytes &b, size_t begin, size_t end_inclusive)
{
    for (size_t i = begin; i <= end_inclusive; ++i)
        b[i] = 0;
}

// Each test process works in a folder of its own, so the relative assertion log of
// the test build never meets another test's.
struct private_folder {
    // The change of folder holds for the whole process. Without it, start_over would delete a
    // "log" folder wherever the test was started, so failure aborts.
    private_folder()
    {
        char tmpl[] = "/tmp/olkd-test-XXXXXX";
        const char *dir = mkdtemp(tmpl);
        if (dir == nullptr || chdir(dir) != 0)
            std::abort();
        path = dir;
    }
    ~private_folder()
    {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string path;
};

} // namespace

bytes initialised_perm_group()
{
    // Bytes outside the four text fields keep the pattern, among them 2373 to 2375 at the end, so
    // a comparison covers them too.
    bytes b = pattern(kPermGroupSize);
    zero(b, 8, 40);
    zero(b, 41, 169);
    zero(b, 2128, 2160);
    zero(b, 2180, 2372);
    return b;
}

bytes initialised_comp_group()
{
    bytes b = pattern(kCompGroupSize);
    zero(b, 8, 40);
    zero(b, 41, 73);
    return b;
}

bytes perm_group_record(uint32_t operation, std::optional<uint32_t> no_flag,
                        const std::string &entry_name)
{
    bytes b = initialised_perm_group();
    put_u32(b, 0, operation);
    // When absent, bytes 4 to 7 stay 0x84 to 0x87, which tells a flag never set from one set to 0.
    if (no_flag)
        put_u32(b, 4, *no_flag);
    // No terminating zero is written; the cleared field supplies it for names of up to 32
    // characters.
    put_text(b, 8, entry_name);
    return b;
}

bytes payload_of(const olkd_tk_call_t &call)
{
    if (call.payload_copy == nullptr)
        return {};
    return bytes(call.payload_copy, call.payload_copy + call.size_in);
}

::testing::AssertionResult is_role_request(const olkd_tk_call_t &call, uint32 opcode,
                                           cmi_msg_t msg_type, const bytes &payload,
                                           const char *username, const char *session_id,
                                           mts_q_handle_t q)
{
    // Mismatches are gathered rather than returned at the first, so one failure shows them all.
    std::ostringstream wrong;
    if (call.opcode != opcode)
        wrong << "\n  opcode 0x" << std::hex << call.opcode << ", expected 0x" << opcode << std::dec;
    if (call.msg_type != msg_type)
        wrong << "\n  message type " << call.msg_type << ", expected " << msg_type;
    // Compares pointers, not text: an equal string at another address counts as wrong.
    if (call.username != username || call.session_id != session_id)
        wrong << "\n  not the caller's user name and session id";
    if (call.service != 37 || call.options != 15)
        wrong << "\n  8th and 10th values " << call.service << ", " << call.options;
    if (call.q != q)
        wrong << "\n  queue " << call.q << ", expected " << q;
    if (call.size_in != static_cast<int32>(payload.size()))
        wrong << "\n  size " << call.size_in << ", expected " << payload.size();
    const auto bytes_match = same_bytes(payload, payload_of(call));
    if (!bytes_match)
        wrong << "\n  payload:" << bytes_match.message();
    if (wrong.str().empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong.str();
}

std::string assert_log_path() { return "log/assert-backtrace"; }

std::string read_assert_log()
{
    // A missing log reads as empty text, so assert_records then returns no records.
    std::ifstream in(assert_log_path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<assert_record> assert_records()
{
    // Matches record headings only; other text in the log is skipped. File and function end at the
    // first comma, and the space before the newline is part of the match.
    static const std::regex re(
        "ASSERT: [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}: file ([^,]*), "
        "function ([^,]*), line ([0-9]+), pid: [0-9]+ \n");
    const std::string log = read_assert_log();
    std::vector<assert_record> out;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), re); it != std::sregex_iterator();
         ++it)
        out.push_back({(*it)[1].str(), (*it)[2].str(), std::stoi((*it)[3].str())});
    return out;
}

// The project's root, from this file's own path: records name library sources
// relative to it (feature/olk/olkd/cmi/...).
std::string source_root()
{
    const std::string self = __FILE__;
    // For a path like /src/tests/support/x.cpp this gives "/src/". A path that starts with
    // tests/support/ gives an empty root, so names stay relative to the working folder.
    return self.substr(0, self.rfind("tests/support/"));
}

std::string source_line(const assert_record &record)
{
    std::ifstream in(record.file.starts_with('/') ? record.file : source_root() + record.file);
    std::string text;
    // Reads up to and including the wanted line, counted from 1, so text ends up holding that
    // line. A file that is too short gives an empty string.
    for (int i = 0; i < record.line; ++i) {
        if (!std::getline(in, text))
            return {};
    }
    return text;
}

::testing::AssertionResult one_assertion_record(const std::string &function,
                                                const std::string &check)
{
    const auto records = assert_records();
    if (records.size() != 1)
        return ::testing::AssertionFailure() << records.size() << " assertion records";
    const assert_record &r = records[0];
    if (r.function != function)
        return ::testing::AssertionFailure() << "record names " << r.function;
    // Ties the recorded number to the code: the line it points at must contain the text of the
    // check.
    if (source_line(r).find(check) == std::string::npos)
        return ::testing::AssertionFailure() << r.file << ":" << r.line << " is not the check";
    const std::string text = "Exception at: " + function + "/" + std::to_string(r.line);
    // The size is tested first, so element 0 is read only when it exists.
    if (syslog_lines().size() != 1 || syslog_lines()[0].priority != 7 ||
        syslog_lines()[0].text != text)
        return ::testing::AssertionFailure() << "not the one system-log line \"" << text << "\"";
    return ::testing::AssertionSuccess();
}

std::vector<syslog_line> &syslog_lines()
{
    // Created on first use, so a syslog call during static initialisation already finds the list.
    static std::vector<syslog_line> lines;
    return lines;
}

// Calls run twice, so it must be repeatable. The reset between the halves keeps the first half's
// counts out of the second.
void expect_exchange_results(const std::function<syserr_t()> &run)
{
    const unsigned char response[] = {7, 6, 5, 4};
    olkd_tk_reset();
    const olkd_tk_answer_t status7{7, 0, response, sizeof response, sizeof response};
    olkd_tk_script_answer(&status7);
    EXPECT_EQ(run(), 7u);
    EXPECT_EQ(olkd_tk_print_count(), 0u);
    EXPECT_EQ(olkd_tk_response_count(), 1u);
    EXPECT_EQ(olkd_tk_release_count(), 1u) << "the response is released";

    olkd_tk_reset();
    olkd_tk_script_failure(110);
    // The errno fills the low bits: 110 is 0x6E, added to 0x80540000.
    EXPECT_EQ(run(), 0x8054006Eu);
    EXPECT_EQ(olkd_tk_release_count(), 0u);
    // ASSERT rather than EXPECT, because the lines below read print 0.
    ASSERT_EQ(olkd_tk_print_count(), 1u);
    EXPECT_EQ(olkd_tk_print(0)->level, 2);
    EXPECT_EQ(olkd_tk_print(0)->err, 110);
}

void start_over()
{
    olkd_tk_reset();
    std::error_code ec;
    fs::remove_all("log", ec);
    fs::create_directory("log");
    syslog_lines().clear();
}

void library_test::SetUp()
{
    // Made once, at the first test, and kept until the process exits. It must come before
    // start_over, which works on relative paths.
    static private_folder folder;
    start_over();
}

} // namespace olkd_test

// The test executable's own syslog: calls from the library resolve here instead of
// the C library's, so a test sees the exact text and priority. Exported from the
// executable (the build hides symbols by default), so that the shared library under
// test finds them too.
extern "C" [[gnu::visibility("default")]] void syslog(int priority, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    // Longer text is cut to 1023 characters. The line goes only into the list, not to the system
    // log.
    char text[1024];
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    olkd_test::syslog_lines().push_back({priority, text});
}

extern "C" [[gnu::visibility("default")]] void __syslog_chk(int priority, int,
                                                             const char *format, ...)
{
    // With fortified headers, glibc turns syslog calls into this function, so they need the same
    // capture. The unnamed flag argument is ignored.
    va_list ap;
    va_start(ap, format);
    char text[1024];
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    olkd_test::syslog_lines().push_back({priority, text});
}
