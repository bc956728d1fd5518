// The role utility stand-in on its own: what the initialisers write, the name rules,
// the predefined roles, the rule-entry filler, the access-scope table, the set copy and
// the dump. Expected bytes are built from the record layout's offsets.
#include "bmp_template.h"
#include "olkd_role_util.h"
#include "olkd_role_util_standin.h"
#include "olkd_rule_entry_cases.h"
#include "olkd_test_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Defined in the C source of this test directory. Without extern "C" the name would be mangled and
// the call would not link.
extern "C" size_t predefined_count_from_c(void);

namespace
{

using olkd_test::bytes;
using olkd_test::put_u32;
using olkd_test::same_bytes;

// The object is copied byte for byte, padding included, so bytes that no member names can be
// compared as well. T must be trivially copyable for the memcpy to be valid.
template <typename T> bytes bytes_of(const T &value)
{
    bytes b(sizeof value);
    std::memcpy(b.data(), &value, sizeof value);
    return b;
}

// ---- initialisers ------------------------------------------------------------------

// Every byte zero, `no_flag` (bytes 4 to 7) all ones, whatever the memory held before.
TEST(role_util_initialisers, write_zero_everywhere_but_an_unset_no_flag)
{
    // The sizes are written out instead of taken from sizeof, so the expected bytes do not follow
    // along when a structure changes.
    bytes perm_group(2376, 0);
    bytes comp_group(76, 0);
    for (size_t i = 4; i < 8; ++i)
        perm_group[i] = comp_group[i] = 0xFF;

    // One fill is not enough: over 0x00 a skipped zero field goes unnoticed, and over 0xFF a
    // skipped no_flag does. 0x5A matches neither expected value.
    const unsigned char fills[] = {0x00, 0x5A, 0xFF};
    for (const unsigned char before : fills) {
        auto w = std::make_unique<olkd_perm_group_conf_cli_wrapper_t>();
        std::memset(w.get(), before, sizeof *w);
        olkd_perm_group_conf_cli_wrapper_init(w.get());
        EXPECT_TRUE(same_bytes(perm_group, bytes_of(*w))) << "memory held " << unsigned{before};

        auto c = std::make_unique<olkd_role_comp_group_conf_cli_wrapper_t>();
        std::memset(c.get(), before, sizeof *c);
        olkd_role_comp_group_conf_cli_wrapper_init(c.get());
        EXPECT_TRUE(same_bytes(comp_group, bytes_of(*c))) << "memory held " << unsigned{before};
    }
    // Ties the constant to the four 0xFF bytes expected above; being all ones, the value reads the
    // same in either byte order.
    EXPECT_EQ(OLKD_NO_FLAG_UNSET, 0xFFFFFFFFu);
}

// ---- name verification and predefined roles ----------------------------------------

struct name_case {
    const char *name;
    // A set of OLKD_ROLE_VERIFY_ bits; 0 asks for no check at all.
    int flags;
    // 0 when the name is accepted, -1 when it is refused.
    int expected;
};

constexpr char k32[] = "abcdefghijklmnopqrstuvwxyz012345";
constexpr char k33[] = "abcdefghijklmnopqrstuvwxyz0123456";
// sizeof counts the terminating zero, so 33 and 34 mean 32 and 33 characters: the longest name the
// syntax accepts and the first one too long.
static_assert(sizeof k32 == 33 && sizeof k33 == 34);

// 5 is what the role configuration operations pass: syntax and not predefined.
const name_case kNameCases[] = {
    {"a", 5, 0},
    {"Z", 5, 0},
    {"net-admin_2.ops", 5, 0},
    {"a1-_.", 5, 0},
    {k32, 5, 0},
    {k33, 5, -1},
    {"", 5, -1},
    {"1role", 5, -1},
    {"-role", 5, -1},
    {"_role", 5, -1},
    {".role", 5, -1},
    {"net admin", 5, -1},
    {"net/admin", 5, -1},
    {"net@admin", 5, -1},
    {"role\t", 5, -1},
    {"r\xc3\xb4le", 5, -1},
    {"platform-admin", 5, -1},
    {"platform-operator", 5, -1},
    {"auditor", 5, -1},
    {"Auditor", 5, 0},
    {"auditor2", 5, 0},
    {"platform", 5, 0},
    // Syntax alone lets a predefined role through; not-predefined alone any text.
    {"auditor", OLKD_ROLE_VERIFY_SYNTAX, 0},
    {"1role", OLKD_ROLE_VERIFY_SYNTAX, -1},
    {"platform-admin", OLKD_ROLE_VERIFY_NOT_PREDEFINED, -1},
    {"not a name!", OLKD_ROLE_VERIFY_NOT_PREDEFINED, 0},
    {k33, OLKD_ROLE_VERIFY_NOT_PREDEFINED, 0},
    // The stand-in cannot ask the daemon whether a role exists.
    {"no-such-role", OLKD_ROLE_VERIFY_EXISTS, 0},
    {"auditor", OLKD_ROLE_VERIFY_EXISTS | 5, -1},
    {"ops", OLKD_ROLE_VERIFY_EXISTS | 5, 0},
    {"", 0, 0},
    // Bits without a meaning are ignored.
    {"ops", 0x100 | 5, 0},
    {"1role", 0x100 | 5, -1},
};

// Some names recur under different flags to show which rule decides. "auditor" gives 0 with syntax
// alone but -1 with 5, so it is the predefined check that refuses it and not its spelling.
TEST(role_util_name_verification, follows_the_rules_of_each_flag)
{
    for (const name_case &c : kNameCases) {
        EXPECT_EQ(olkd_perm_group_role_name_verify2(42, c.name, c.flags), c.expected)
            << "\"" << c.name << "\" flags " << c.flags;
    }
}

// Flags 0 matter here: the empty name passes with them in the table above, while a null name must
// still be refused.
TEST(role_util_name_verification, refuses_a_null_name_whatever_the_flags)
{
    for (const int flags : {0, 1, 2, 4, 5, 7})
        EXPECT_EQ(olkd_perm_group_role_name_verify2(42, nullptr, flags), -1) << flags;
}

// The match is on the whole string, case included: a blank on either side, a shortened name or one
// more character makes it an ordinary name.
TEST(role_util_static_roles, are_exactly_the_three_predefined_names)
{
    const struct {
        const char *name;
        int expected;
    } cases[] = {
        {"platform-admin", 1}, {"platform-operator", 1},
        {"auditor", 1},        {"Auditor", 0},
        {"auditor ", 0},       {" auditor", 0},
        {"platform", 0},       {"platform-admin2", 0},
        {"site-admin", 0},     {"", 0},
        {nullptr, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(role_is_static_role(c.name), c.expected) << (c.name ? c.name : "(null)");
}

TEST(role_util_static_roles, list_for_the_daemon_is_the_same_three)
{
    ASSERT_EQ(olkd_role_util_predefined_count(), 3u);
    EXPECT_EQ(predefined_count_from_c(), 3u);
    // A set drops duplicates, so three entries that end up equal to the three names below must
    // each have been listed exactly once.
    std::set<std::string> listed;
    for (size_t i = 0; i < olkd_role_util_predefined_count(); ++i) {
        const char *name = olkd_role_util_predefined_role(i);
        // This has to stop the test, because building a std::string from a null pointer further
        // down is undefined.
        ASSERT_NE(name, nullptr) << i;
        EXPECT_EQ(role_is_static_role(name), 1) << name;
        EXPECT_EQ(olkd_perm_group_role_name_verify2(0, name, OLKD_ROLE_VERIFY_SYNTAX), 0) << name;
        listed.insert(name);
    }
    EXPECT_EQ(listed, (std::set<std::string>{"platform-admin", "platform-operator", "auditor"}));
    // 3 is the first index past the end. SIZE_MAX would also expose a bounds check that adds to
    // the index and wraps around to 0.
    EXPECT_EQ(olkd_role_util_predefined_role(3), nullptr);
    EXPECT_EQ(olkd_role_util_predefined_role(SIZE_MAX), nullptr);
}

// ---- rule-entry filler -------------------------------------------------------------

TEST(role_util_rule_entry, is_filled_with_at_most_192_characters_and_alignment_left_alone)
{
    olkd_test::check_rule_entry_filler();
}

// ---- access-scope mapping ----------------------------------------------------------

TEST(role_util_access_scope, maps_each_command_type)
{
    const struct {
        // Plain numbers instead of enumerators, so a renumbered enum fails here too.
        int command_type;
        int scope;
    } cases[] = {
        {1, 13}, // CLEAR -> CLEAR
        {2, 12}, // CONFIG -> CONFIG
        {3, 14}, // DEBUG -> DEBUG
        {4, 11}, // SHOW -> SHOW
        {5, 15}, // EXEC -> EXEC
        {6, 1},  // READ -> FEATURE
        {7, 1},  // READ_WRITE -> FEATURE
        {8, 4},  // COMMAND -> COMMAND
        {0, 0},  {9, 0}, {15, 0},
    };
    for (const auto &c : cases) {
        // For a C++ enum without a fixed underlying type, enumerators up to 8 allow the values 0
        // to 15. A cast from outside that range would be undefined, so keep added unmapped cases
        // within it.
        const auto type = static_cast<olkd_perm_group_command_type_t>(c.command_type);
        EXPECT_EQ(role_get_wk7_access_scope(type), c.scope) << c.command_type;
    }
}

// ---- set copy ----------------------------------------------------------------------

vsan_bitset_t patterned_set()
{
    vsan_bitset_t s;
    s.size = 4096;
    // Neighbouring bytes differ by 7 modulo 256, so a shifted or shortened copy shows: byte 0 is
    // 3, byte 36 is 255 and byte 37 wraps to 6. The pattern repeats after 256 bytes.
    for (size_t i = 0; i < sizeof s.bits; ++i)
        s.bits[i] = static_cast<unsigned char>(i * 7 + 3);
    return s;
}

// Into a record: only the set's 516 bytes change (VSAN set 172..687, VLAN set 888..1403).
TEST(role_util_bitset_copy, copies_the_whole_set_and_nothing_beside_it)
{
    const vsan_bitset_t vsans = patterned_set();
    vlan_bitset_t vlans;
    std::memcpy(&vlans, &vsans, sizeof vlans);
    // A different size and last byte keep the two sets distinguishable should the copies be
    // swapped. With size 17 all 512 bytes of bits must still be copied, so the size does not limit
    // the copy.
    vlans.size = 17;
    vlans.bits[511] = 0x80;

    auto w = std::make_unique<olkd_perm_group_conf_cli_wrapper_t>();
    std::memset(w.get(), 0x5A, sizeof *w);
    // Taken before the copies run, so every byte outside the two overlaid sets is expected to
    // remain 0x5A.
    bytes expected = bytes_of(*w);
    std::memcpy(&expected[172], &vsans, 516);
    std::memcpy(&expected[888], &vlans, 516);

    vsan_bitset_copy(&w->vsan_entry.vsan_mask, &vsans);
    vlan_bitset_copy(&w->vlan_entry.vlan_mask, &vlans);
    EXPECT_TRUE(same_bytes(expected, bytes_of(*w)));

    vsan_bitset_t dst;
    std::memset(&dst, 0xCC, sizeof dst);
    bitset_copy(&dst, &vsans);
    EXPECT_TRUE(same_bytes(bytes_of(vsans), bytes_of(dst)));
    // Source and destination may be the same set, which must come out unchanged.
    bitset_copy(&dst, &dst);
    EXPECT_TRUE(same_bytes(bytes_of(vsans), bytes_of(dst)));
}

TEST(role_util_null_records, are_left_alone)
{
    olkd_perm_group_conf_cli_wrapper_init(nullptr);
    olkd_role_comp_group_conf_cli_wrapper_init(nullptr);
    olkd_role_rule_entry_msg_populate(nullptr, 1, RULE_PERMISSION_PERMIT, RULE_ACCESS_TYPE_READ,
                                      RULE_ACCESS_SCOPE_FEATURE, "bgp", 0);
    const vsan_bitset_t set = patterned_set();
    // Starts out equal to the set, so a null source that cleared or altered the destination would
    // be noticed.
    vsan_bitset_t copy = set;
    bitset_copy(nullptr, &set);
    bitset_copy(&copy, nullptr);
    EXPECT_TRUE(same_bytes(bytes_of(set), bytes_of(copy)));
    ::testing::internal::CaptureStderr();
    olkd_perm_group_conf_cli_wrapper_show(nullptr);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("(null)"), std::string::npos);
}

// ---- dump --------------------------------------------------------------------------

void set_bit(unsigned char *bits, unsigned n)
{
    // Lowest bit first within each byte: id 10 is bit 2 of byte 1, value 0x04. Bits already set
    // are kept, so the array must be zeroed beforehand.
    bits[n / 8] |= static_cast<unsigned char>(1u << (n % 8));
}

// What the dump printed to stderr, and that nothing went to stdout or into the record.
std::string dump_of(const olkd_perm_group_conf_cli_wrapper_t &w)
{
    const bytes before = bytes_of(w);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    olkd_perm_group_conf_cli_wrapper_show(&w);
    // Fetching the text also ends the capture. Each capture must be ended before the next call
    // starts one, as googletest allows a single active capture per stream.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(same_bytes(before, bytes_of(w))) << "the dump changed the record";
    return err;
}

size_t longest_run(const std::string &text, char c)
{
    size_t longest = 0;
    size_t run = 0;
    for (const char t : text) {
        // Any other character resets the run, so equal letters elsewhere in the dump, in labels
        // for instance, do not add to it.
        run = t == c ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

size_t occurrences(const std::string &text, const std::string &part)
{
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping occurrences count
    // separately.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(role_util_dump, prints_the_fields_to_stderr)
{
    auto w = std::make_unique<olkd_perm_group_conf_cli_wrapper_t>();
    olkd_perm_group_conf_cli_wrapper_init(w.get());
    w->operation = OLKD_CONFIG_OPERATION_ROLE_RULE;
    w->no_flag = 1;
    std::strcpy(w->entry_name, "net-admin");
    std::strcpy(w->description, "network operations");
    w->vsan_entry.vsan_mask.size = 4096;
    // Three adjacent ids, a lone one and the last possible one: the dump must join the first three
    // and print "1-3,10,4095".
    for (const unsigned id : {1u, 2u, 3u, 10u, 4095u})
        set_bit(w->vsan_entry.vsan_mask.bits, id);
    // The set's size is still 0 from the initialiser, yet "0-4095" is expected below: the dump
    // goes by the bits and not by the size.
    for (unsigned id = 0; id < 4096; ++id)
        set_bit(w->vlan_entry.vlan_mask.bits, id);
    w->intf_entry.range_count = 2;
    w->intf_entry.range[0] = {0x1a000000, 0x1a000003};
    w->intf_entry.range[1] = {0x1a000100, 0x1a000100};
    w->intf_entry.range[2] = {0xdeadbeef, 0xdeadbeef}; // not in use
    std::strcpy(w->vrf_entry, "red");
    w->rule_entry.id = 7;
    std::strcpy(w->rule_entry.access_entity, "bgp");

    const std::string out = dump_of(*w);
    // Each part is looked up on its own, so the order and layout of the dump may change without
    // failing this test.
    for (const char *part :
         {"0x1003", "OLKD_CONFIG_OPERATION_ROLE_RULE", "\"net-admin\"", "\"network operations\"",
          "1-3,10,4095", "0-4095", "1a000000", "1a000003", "1a000100", "\"red\"", "\"bgp\""}) {
        EXPECT_NE(out.find(part), std::string::npos) << part << " missing in\n" << out;
    }
    // The lower-case search is meaningful because the ranges in use are expected in lower-case
    // hexadecimal above.
    EXPECT_EQ(out.find("deadbeef"), std::string::npos) << out;
}

// Text fields without a terminator are printed up to their size and no further, and a
// range count beyond the list's 64 ranges shows the 64.
TEST(role_util_dump, stays_inside_fields_that_have_no_terminator)
{
    auto w = std::make_unique<olkd_perm_group_conf_cli_wrapper_t>();
    // Also sets the range count to 0x52525252, far beyond 64, and both ends of each range to the
    // same value. The rule entity is left as 193 times 'R' with no terminator.
    std::memset(w.get(), 'R', sizeof *w);
    // Each text field gets a letter of its own, so reading on into the neighbouring bytes cannot
    // lengthen its run unnoticed as more of the same letter.
    std::memset(w->entry_name, 'E', sizeof w->entry_name);
    std::memset(w->description, 'D', sizeof w->description);
    std::memset(w->vrf_entry, 'V', sizeof w->vrf_entry);

    const std::string out = dump_of(*w);
    // The full field size, one more than the 32 characters a terminated name could have; the last
    // byte is printed too when it is not zero.
    EXPECT_EQ(longest_run(out, 'E'), 33u);
    EXPECT_EQ(longest_run(out, 'D'), 129u);
    EXPECT_EQ(longest_run(out, 'V'), 33u);
    EXPECT_EQ(longest_run(out, 'R'), 193u); // the rule entity
    EXPECT_EQ(occurrences(out, "0x52525252-0x52525252"), 64u);
}

} // namespace
