// A result code in words: every family of codes, the cut to the buffer's size, and the
// buffer left alone past it.
#include "olkd_cmi_helpers.h"

#include "olkd_cmi_intf.h"
#include "olkd_sim_status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string text_of(syserr_t code)
{
    char buf[OLKD_CMI_RESULT_TEXT_SIZE];
    return olkd_cmi_result_text(code, buf, sizeof buf);
}

struct code_case {
    syserr_t code;
    const char *words;
};

void expect_words(std::span<const code_case> cases)
{
    for (const code_case &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(text_of(c.code), c.words);
    }
}

TEST(ResultText, Success)
{
    EXPECT_EQ(text_of(0), "done");
}

TEST(ResultText, LocalRefusals)
{
    const code_case cases[] = {
        {0x40540009u, "the role name is missing or not valid"},
        {0x4054000Cu, "the role is predefined and cannot be changed"},
        {0x40540012u,
         "the feature is not known for the rule's scope, or the feature list could not be read"},
        {0x40540013u, "the description is longer than 127 characters"},
        {0x40540020u, "a name or value that the change needs is missing"},
        // Codes of the family that the library does not return.
        {0x40540000u, "local refusal 0x40540000"},
        {0x4054FFFFu, "local refusal 0x4054FFFF"},
        {0x405400ABu, "local refusal 0x405400AB"},
    };
    expect_words(cases);
}

// Every code of the library's table has words of its own, the table's.
TEST(ResultText, EveryLocalRefusalOfTheTable)
{
#define OLKD_TEST_ROW(name, words) {name, words},
    const code_case table[] = {OLKD_CMI_RESULT_CODES(OLKD_TEST_ROW)};
#undef OLKD_TEST_ROW
    expect_words(table);
}

// 0x80540000 | (errno & 0xFFF), with the system's words (the C locale's: the test
// program sets none).
TEST(ResultText, TransportFailures)
{
    const code_case cases[] = {
        {0x80540002u, "transport failure: No such file or directory"},
        {0x8054006Fu, "transport failure: Connection refused"},
        {0x8054006Eu, "transport failure: Connection timed out"},
        {0x80540068u, "transport failure: Connection reset by peer"},
        {0x80540020u, "transport failure: Broken pipe"},
        {0x80540047u, "transport failure: Protocol error"},
        {0x8054000Du, "transport failure: Permission denied"},
        {0x80540001u, "transport failure: Operation not permitted"},
        {0x80540000u, "transport failure: Success"},
        {0x80540FFFu, "transport failure: Unknown error 4095"},
    };
    expect_words(cases);
}

TEST(ResultText, DaemonStatuses)
{
    const code_case cases[] = {
        {1, "the request is malformed"},
        {4, "no such role"},
        {13, "this user may not use this daemon"},
        {15, "a value is out of range, empty or not terminated"},
        {18, "the daemon is busy; try again later"},
        {19, "the configuration is locked by another session"},
        {20, "the fabric configuration is locked by a session on another switch"},
        {21, "the fabric store cannot be reached"},
        {22, "the outcome is unknown"},
        {23, "the configuration is too large for one fabric commit"},
        // Statuses olkd-sim does not answer.
        {24, "daemon status 24"},
        {999, "daemon status 999"},
        {0x4053FFFFu, "daemon status 1079246847"},
        {0x40550000u, "daemon status 1079312384"},
        {0x7FFFFFFFu, "daemon status 2147483647"},
    };
    expect_words(cases);
}

// Every status of olkd-sim's table but success has its words.
TEST(ResultText, EveryStatusOfTheTable)
{
#define OLKD_TEST_ROW(name, value, words) {value, words},
    const code_case table[] = {OLKD_SIM_STATUSES(OLKD_TEST_ROW)};
#undef OLKD_TEST_ROW
    expect_words(table);
}

TEST(ResultText, CodesOfNoFamily)
{
    const code_case cases[] = {
        {0x80000000u, "unknown result 0x80000000"},
        {0x80541000u, "unknown result 0x80541000"},
        {0x8053FFFFu, "unknown result 0x8053FFFF"},
        {0xC0540009u, "unknown result 0xC0540009"},
        {0xFFFFFFFFu, "unknown result 0xFFFFFFFF"},
    };
    expect_words(cases);
}

// The text is cut to size - 1 bytes and terminated; nothing past size is written.
TEST(ResultText, CutToTheBuffer)
{
    const struct {
        syserr_t code;
        size_t size;
        const char *text;
    } cases[] = {
        {0, 1, ""},
        {0, 4, "don"},
        {0, 5, "done"},
        {4, 8, "no such"},
        {0x8054006Fu, 19, "transport failure:"},
        {0x8054006Fu, 25, "transport failure: Conne"},
        {0x80540FFFu, 35, "transport failure: Unknown error 4"},
        {999, 17, "daemon status 99"},
        {0x7FFFFFFFu, 20, "daemon status 21474"},
        {0x4054FFFFu, 20, "local refusal 0x405"},
        {0xFFFFFFFFu, 24, "unknown result 0xFFFFFF"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " in " + std::to_string(c.size));
        char buf[64];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(olkd_cmi_result_text(c.code, buf, c.size), buf);
        EXPECT_STREQ(buf, c.text);
        for (size_t i = c.size; i < sizeof buf; ++i)
            EXPECT_EQ(buf[i], 'x') << "byte " << i;
    }
}

// No buffer, or no room: nothing is written, and the result is an empty text.
TEST(ResultText, NoBufferOrNoRoom)
{
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    const char *none = olkd_cmi_result_text(4, buf, 0);
    ASSERT_NE(none, nullptr);
    EXPECT_STREQ(none, "");
    EXPECT_NE(none, buf);
    for (const char c : buf)
        EXPECT_EQ(c, 'x');

    const char *null_buf = olkd_cmi_result_text(0x8054006Fu, nullptr, 64);
    ASSERT_NE(null_buf, nullptr);
    EXPECT_STREQ(null_buf, "");
}

// OLKD_CMI_RESULT_TEXT_SIZE holds every text whole, in the C locale: the longest of
// the tables' words, and every error number's.
TEST(ResultText, TheSizeHoldsEveryText)
{
    std::vector<syserr_t> codes = {0x4054FFFFu, 0x7FFFFFFFu, 0xFFFFFFFFu};
#define OLKD_TEST_CODE(name, words) codes.push_back(name);
#define OLKD_TEST_STATUS(name, value, words) codes.push_back(value);
    OLKD_CMI_RESULT_CODES(OLKD_TEST_CODE)
    OLKD_SIM_STATUSES(OLKD_TEST_STATUS)
#undef OLKD_TEST_CODE
#undef OLKD_TEST_STATUS
    for (uint32 err = 0; err <= 0xFFFu; ++err)
        codes.push_back(0x80540000u | err);
    for (const syserr_t code : codes) {
        char buf[OLKD_CMI_RESULT_TEXT_SIZE + 1];
        olkd_cmi_result_text(code, buf, sizeof buf);
        EXPECT_LT(std::strlen(buf), size_t{OLKD_CMI_RESULT_TEXT_SIZE}) << code;
    }
}

// Calls on several threads at once, each with its own buffer, give each its own words.
TEST(ResultText, SeveralThreadsAtOnce)
{
    const code_case cases[] = {
        {0x8054006Fu, "transport failure: Connection refused"},
        {0x80540FFFu, "transport failure: Unknown error 4095"},
        {0x80540ABCu, "transport failure: Unknown error 2748"},
        {4, "no such role"},
        {999, "daemon status 999"},
        {0x40540009u, "the role name is missing or not valid"},
    };
    std::vector<std::thread> threads;
    std::vector<int> wrong(std::size(cases), 0);
    for (size_t t = 0; t < std::size(cases); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                char buf[OLKD_CMI_RESULT_TEXT_SIZE];
                if (std::strcmp(olkd_cmi_result_text(cases[t].code, buf, sizeof buf),
                                cases[t].words) != 0)
                    ++wrong[t];
            }
        });
    }
    for (std::thread &th : threads)
        th.join();
    for (size_t t = 0; t < std::size(cases); ++t)
        EXPECT_EQ(wrong[t], 0) << cases[t].words;
}

} // namespace
