// The rule-entry filler's cases, which the role utility stand-in's test and the testkit's
// test both run on the filler they link: the entry as bytes at the offsets of its
// layout, whatever the memory held before.
#ifndef OLKD_RULE_ENTRY_CASES_H
#define OLKD_RULE_ENTRY_CASES_H

#include "olkd_role_util.h"
#include "olkd_test_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace olkd_test
{

// The rule entry: id 0, perms 4, access_type 8, access_scope 12, access_entity 16..208,
// alignment 209..211; every byte but the entity's and the numbers' as `fill` left it.
inline bytes expected_rule_entry(unsigned char fill, const std::string &entity)
{
    constexpr size_t kEntitySize = 193;
    bytes e(212, fill);
    put_u32(e, 0, 0xFFFFFFF9u); // rule id -7
    put_u32(e, 4, 2);           // RULE_PERMISSION_DENY
    put_u32(e, 8, 4);           // RULE_ACCESS_TYPE_COMMAND_GROUP
    put_u32(e, 12, 3);          // RULE_ACCESS_SCOPE_COMPONENT_GROUP
    std::fill_n(e.begin() + 16, kEntitySize, 0);
    std::copy(entity.begin(), entity.end(), e.begin() + 16);
    return e;
}

// olkd_role_rule_entry_msg_populate, as linked, writes at most 192 characters of the
// entity, reads no further, and leaves the alignment bytes alone.
inline void check_rule_entry_filler()
{
    const std::string x192(192, 'x');
    // 192 characters with no terminator: no more than that may be read.
    const auto unterminated = std::make_unique<char[]>(192);
    std::memset(unterminated.get(), 'x', 192);
    const std::string x193 = x192 + "y";

    const struct {
        const char *label;
        const char *entity;
        std::string field;
    } cases[] = {
        {"short", "bgp", "bgp"},
        {"empty", "", ""},
        {"192", x192.c_str(), x192},
        {"193", x193.c_str(), x192},
        {"192 unterminated", unterminated.get(), x192},
        {"null", nullptr, ""},
    };
    const unsigned char fills[] = {0x00, 0xEE};
    for (const auto &c : cases) {
        for (const uint32 rule_info : {0u, 0xFFFFFFFFu}) {
            for (const unsigned char fill : fills) {
                role_rule_entry_msg_wrapper_t entry;
                std::memset(&entry, fill, sizeof entry);
                olkd_role_rule_entry_msg_populate(
                    &entry, -7, RULE_PERMISSION_DENY, RULE_ACCESS_TYPE_COMMAND_GROUP,
                    RULE_ACCESS_SCOPE_COMPONENT_GROUP, c.entity, rule_info);
                bytes got(sizeof entry);
                std::memcpy(got.data(), &entry, sizeof entry);
                EXPECT_TRUE(same_bytes(expected_rule_entry(fill, c.field), got))
                    << c.label << ", rule info " << rule_info << ", fill " << unsigned{fill};
            }
        }
    }
}

} // namespace olkd_test

#endif // OLKD_RULE_ENTRY_CASES_H
