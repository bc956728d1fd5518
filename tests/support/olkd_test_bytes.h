// Records as bytes, for tests that state a request at the offsets of its wire layout.
// Needs nothing but GoogleTest, so tests that cannot link the testkit use it too.
#ifndef OLKD_TEST_BYTES_H
#define OLKD_TEST_BYTES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace olkd_test {

using bytes = std::vector<unsigned char>;

// Writes a 32-bit value in the host's byte order, or text bytes, at an offset.
inline void put_u32(bytes &record, size_t offset, uint32_t value)
{
    ASSERT_LE(offset + sizeof value, record.size());
    std::memcpy(record.data() + offset, &value, sizeof value);
}

inline void put_text(bytes &record, size_t offset, const std::string &text)
{
    ASSERT_LE(offset + text.size(), record.size());
    std::memcpy(record.data() + offset, text.data(), text.size());
}

// Equal records, or the first differing offsets (at most 8) on failure.
inline ::testing::AssertionResult same_bytes(const bytes &expected, const bytes &actual)
{
    if (expected == actual)
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    if (expected.size() != actual.size())
        return failure << "size " << actual.size() << ", expected " << expected.size();
    int shown = 0;
    for (size_t i = 0; i < expected.size() && shown < 8; ++i) {
        if (expected[i] != actual[i]) {
            char line[64];
            std::snprintf(line, sizeof line, "\n  byte %zu: 0x%02x, expected 0x%02x", i,
                          actual[i], expected[i]);
            failure << line;
            ++shown;
        }
    }
    return failure;
}

} // namespace olkd_test

#endif // OLKD_TEST_BYTES_H
