// Requests travel as the memory image of their record in the host's byte order, so the
// same request is a different byte string on a big-endian and on a little-endian host.
// Each 32-bit field is stated here as the four bytes a daemon on the host finds at its
// offset, for both byte orders; the feature list goes the other way, from daemon bytes
// to the library.
#include "olkd_cmi_intf.h"
#include "olkd_test_support.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace olkd_test;

namespace {

// Sends requests through the library, takes what the testkit recorded of them and compares single
// 32-bit words with bytes written out by hand; kBigEndian picks which of the two written orders
// applies. Each request_case pairs a sender with its payload size and fields, and has_bytes judges
// one field at a time. The recorded calls are state shared through the testkit, so a count of one
// and call 0 mean the latest request only if nothing was recorded before it. The feature list test
// runs the other way, scripting an answer before the library asks. The layout test sends nothing
// and only measures the record types.
constexpr bool kBigEndian = std::endian::native == std::endian::big;

#ifdef OLKD_ABI_BIG_ENDIAN_32
// With the cross-build macro set, a wrong toolchain stops here at compile time; otherwise the
// tests would run against the little-endian or 64-bit layout and still pass.
static_assert(kBigEndian && sizeof(void *) == 4,
              "the cross build must run on the 32-bit big-endian target");
#endif

const char kUser[] = "admin";
const char kSession[] = "pts-7";
constexpr mts_q_handle_t kQueue = 42;

using word = std::array<unsigned char, 4>;

// A 32-bit field: its offset and its bytes on a big-endian and a little-endian host.
struct field_bytes {
    const char *field;
    // Counted from the start of the payload, so a field inside a nested record has the nested
    // offset already added: rule_entry.id is 2164 + 0, rule_entry.perms 2164 + 4.
    size_t offset;
    // Both orders are spelled out instead of being made from one number, since a conversion on the
    // host would use the same memory order that is being checked.
    word big;
    word little;
};

struct request_case {
    const char *name;
    // A std::function lets plain functions and the lambdas that fix an argument of distribute
    // share one table.
    std::function<syserr_t()> send;
    size_t payload_size;
    std::vector<field_bytes> fields;
};

::testing::AssertionResult has_bytes(const bytes &payload, const field_bytes &f)
{
    const word &want = kBigEndian ? f.big : f.little;
    // The length is checked before any indexing, so a short payload becomes a named failure and
    // not a read past its end. For offset 2176 at least 2180 bytes are needed.
    if (payload.size() < f.offset + 4)
        return ::testing::AssertionFailure() << f.field << ": payload too short";
    for (size_t i = 0; i < 4; ++i) {
        if (payload[f.offset + i] != want[i]) {
            // Four two-digit bytes and three blanks take 11 characters, 12 with the terminator.
            char got[16];
            std::snprintf(got, sizeof got, "%02x %02x %02x %02x", payload[f.offset],
                          payload[f.offset + 1], payload[f.offset + 2], payload[f.offset + 3]);
            // The first wrong byte ends the comparison, but the message shows the whole word, so a
            // swapped order can be told from a wrong value.
            return ::testing::AssertionFailure() << f.field << " at " << f.offset << " is " << got;
        }
    }
    return ::testing::AssertionSuccess();
}

// Rule id 258 is 0x0102, with two different non-zero bytes: it must appear as 00 00 01 02 or 02 01
// 00 00. An id below 256 would leave the order of the low two bytes less plainly tested.
syserr_t add_rule()
{
    const olkd_cmi_role_rule_modify_info_t info{
        kQueue, "netops", 258, OLKD_PERM_GROUP_RULE_DENY, OLKD_PERM_GROUP_COMMAND_TYPE_READ_WRITE,
        nullptr, RULE_PERMISSION_DENY, RULE_ACCESS_TYPE_READ_WRITE, RULE_ACCESS_SCOPE_FEATURE,
        "ssh", SET_REQ, kUser, kSession, 0, 0};
    return olkd_cmi_role_rule_modify(&info);
}

// DELETE_REQ has to arrive as no_flag 1, where the SET_REQ cases expect 0; the message type in the
// info record is what differs.
syserr_t remove_component()
{
    const olkd_cmi_role_comp_group_info_t info{kQueue, OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP_COMP,
                                               "grp", "comp", DELETE_REQ, kUser, kSession, 0};
    return olkd_cmi_comp_grp_modify(&info);
}

syserr_t restrict_interfaces()
{
    const olkd_cmi_role_modify_info_t info{kQueue, "netops", 0, 1,
                                           OLKD_CONFIG_OPERATION_ROLE_INTF_RESTRICTION, SET_REQ,
                                           kUser, kSession, 0};
    return olkd_cmi_role_attr_restriction_modify(&info);
}

// The value must cross unchanged. With 0x100 the expected word is 00 00 01 00 or its reverse, so a
// library that reduced it to 0 or 1, or kept only the low byte, would fail.
syserr_t distribute(uint32 enable)
{
    const olkd_cmi_role_ryb_modify_info_t info{kQueue, enable, SET_REQ, kUser, kSession, 0};
    return olkd_cmi_role_fabric_distribute_modify(&info);
}

// Zero words such as no_flag 0 read the same in both orders, so they check the value only; the
// non-zero fields are the ones that show the byte order.
const request_case kRequests[] = {
    {"rule add", add_rule, 2376,
     {{"operation", 0, {0x00, 0x00, 0x10, 0x03}, {0x03, 0x10, 0x00, 0x00}},
      {"no_flag", 4, {0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}},
      {"rule_entry.id", 2164, {0x00, 0x00, 0x01, 0x02}, {0x02, 0x01, 0x00, 0x00}},
      {"rule_entry.perms", 2168, {0x00, 0x00, 0x00, 0x02}, {0x02, 0x00, 0x00, 0x00}},
      {"rule_entry.access_type", 2172, {0x00, 0x00, 0x00, 0x02}, {0x02, 0x00, 0x00, 0x00}},
      {"rule_entry.access_scope", 2176, {0x00, 0x00, 0x00, 0x01}, {0x01, 0x00, 0x00, 0x00}}}},
    {"component remove", remove_component, 76,
     {{"operation", 0, {0x00, 0x00, 0x20, 0x02}, {0x02, 0x20, 0x00, 0x00}},
      {"no_flag", 4, {0x00, 0x00, 0x00, 0x01}, {0x01, 0x00, 0x00, 0x00}}}},
    {"interface restriction on", restrict_interfaces, 2376,
     {{"operation", 0, {0x00, 0x00, 0x10, 0x85}, {0x85, 0x10, 0x00, 0x00}},
      {"no_flag", 4, {0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}}}},
    {"distribution enable 1", [] { return distribute(1); }, 4,
     {{"enable", 0, {0x00, 0x00, 0x00, 0x01}, {0x01, 0x00, 0x00, 0x00}}}},
    {"distribution enable 0x100", [] { return distribute(0x100); }, 4,
     {{"enable", 0, {0x00, 0x00, 0x01, 0x00}, {0x00, 0x01, 0x00, 0x00}}}},
};

class byte_order : public library_test {};

TEST_F(byte_order, request_fields_are_the_hosts_memory_image)
{
    std::printf("host: %s, %zu-bit pointers\n", kBigEndian ? "big-endian" : "little-endian",
                8 * sizeof(void *));
    for (const request_case &c : kRequests) {
        SCOPED_TRACE(c.name);
        // Drops the previous case's request, without which the count below would be 2 on the
        // second case and call 0 would be the wrong one.
        olkd_tk_reset();
        ASSERT_EQ(c.send(), 0u);
        // Must hold before call 0 is dereferenced on the next line. A failed ASSERT leaves the
        // whole test, so the remaining cases do not run.
        ASSERT_EQ(olkd_tk_call_count(), 1u);
        const bytes payload = payload_of(*olkd_tk_call(0));
        ASSERT_EQ(payload.size(), c.payload_size);
        // The fields are checked with EXPECT, so one wrong field does not hide the others of the
        // same request.
        for (const field_bytes &f : c.fields)
            EXPECT_TRUE(has_bytes(payload, f));
    }
}

// A daemon on the host reads the payload back into its own copy of the record type.
TEST_F(byte_order, a_daemon_on_the_host_reads_the_values_that_were_sent)
{
    // No reset precedes this send, so the count of 1 below needs a recording that is empty when
    // the test starts.
    ASSERT_EQ(add_rule(), 0u);
    ASSERT_EQ(olkd_tk_call_count(), 1u);
    const bytes payload = payload_of(*olkd_tk_call(0));
    olkd_perm_group_conf_cli_wrapper_t record;
    // The sizes must agree before the copy, which takes sizeof record bytes from the payload.
    ASSERT_EQ(payload.size(), sizeof record);
    // Copied and not cast, because a byte buffer promises no alignment for the record and is not
    // an object of its type.
    std::memcpy(&record, payload.data(), sizeof record);
    EXPECT_EQ(record.operation, 0x1003u);
    EXPECT_EQ(record.no_flag, 0u);
    EXPECT_STREQ(record.entry_name, "netops");
    EXPECT_EQ(record.rule_entry.id, 258u);
    EXPECT_EQ(record.rule_entry.access_scope, 1u);
}

// The daemon's feature list, in its bytes: a show feature "ssh" (command type 4) and a
// config feature "ntp" (2). The library reads command types in the host's order.
TEST_F(byte_order, feature_list_command_types_are_read_in_host_order)
{
    // Two entries of 36 bytes: the command type at 0 and the name at 4, then the same at 36 and
    // 40. The zero fill terminates the names, as only their three letters are copied in.
    bytes list(2 * 36, 0);
    const word show = kBigEndian ? word{0x00, 0x00, 0x00, 0x04} : word{0x04, 0x00, 0x00, 0x00};
    const word config = kBigEndian ? word{0x00, 0x00, 0x00, 0x02} : word{0x02, 0x00, 0x00, 0x00};
    std::memcpy(&list[0], show.data(), 4);
    std::memcpy(&list[4], "ssh", 3);
    std::memcpy(&list[36], config.data(), 4);
    std::memcpy(&list[40], "ntp", 3);
    // These two calls tie command type 4 to scope 11 and 2 to 12, the link between the list's
    // types and the scopes asked for below.
    olkd_tk_set_access_scope(OLKD_PERM_GROUP_COMMAND_TYPE_SHOW, RULE_ACCESS_SCOPE_SHOW);
    olkd_tk_set_access_scope(OLKD_PERM_GROUP_COMMAND_TYPE_CONFIG, RULE_ACCESS_SCOPE_CONFIG);

    // The last case asks for a feature that is in the list but under the other command type, so a
    // match by name alone would wrongly give 1.
    const struct {
        role_rule_access_scope_t scope;
        const char *feature;
        int32 valid;
    } kCases[] = {
        {RULE_ACCESS_SCOPE_SHOW, "ssh", 1},
        {RULE_ACCESS_SCOPE_CONFIG, "ntp", 1},
        {RULE_ACCESS_SCOPE_CONFIG, "ssh", 0},
    };
    for (const auto &c : kCases) {
        const olkd_tk_answer_t answer{0, 0, list.data(), list.size(), static_cast<int32>(list.size())};
        // Scripted anew for each call, because every validity check here expects the list as its
        // answer.
        olkd_tk_script_answer(&answer);
        EXPECT_EQ(olkd_cmi_is_valid_gef_feature(kQueue, c.scope, c.feature), c.valid)
            << c.feature << " for scope " << c.scope;
    }
}

// The sizes and offsets of this target, printed; the headers check them at compile
// time as well.
TEST(layout, sizes_and_offsets_of_this_target)
{
    using perm = olkd_perm_group_conf_cli_wrapper_t;
    // The offsets fit together: vrf_entry at 2128 is 1604 + 524, and rule_entry at 2164 plus its
    // 212 bytes ends at 2376, the size of the whole record, with no padding after it.
    const struct {
        const char *what;
        size_t value;
        size_t expected;
    } kLayout[] = {
        {"sizeof olkd_perm_group_conf_cli_wrapper_t", sizeof(perm), 2376},
        {"sizeof olkd_role_comp_group_conf_cli_wrapper_t",
         sizeof(olkd_role_comp_group_conf_cli_wrapper_t), 76},
        {"sizeof olkd_role_feature_name_entry_t", sizeof(olkd_role_feature_name_entry_t), 36},
        {"sizeof role_rule_entry_msg_wrapper_t", sizeof(role_rule_entry_msg_wrapper_t), 212},
        {"sizeof vsan_bitset_t", sizeof(vsan_bitset_t), 516},
        {"sizeof olk_intf_range_t", sizeof(olk_intf_range_t), 524},
        {"offsetof vsan_entry", offsetof(perm, vsan_entry), 172},
        {"offsetof vlan_entry", offsetof(perm, vlan_entry), 888},
        {"offsetof intf_entry", offsetof(perm, intf_entry), 1604},
        {"offsetof vrf_entry", offsetof(perm, vrf_entry), 2128},
        {"offsetof rule_entry", offsetof(perm, rule_entry), 2164},
        {"offsetof rule_entry.access_entity",
         offsetof(perm, rule_entry) + offsetof(role_rule_entry_msg_wrapper_t, access_entity), 2180},
        {"alignof olkd_perm_group_conf_cli_wrapper_t", alignof(perm), 4},
        {"sizeof olk_bool_t", sizeof(olk_bool_t), 4},
        {"sizeof cmi_msg_t", sizeof(cmi_msg_t), 4},
    };
    for (const auto &l : kLayout) {
        std::printf("%-48s %5zu\n", l.what, l.value);
        EXPECT_EQ(l.value, l.expected) << l.what;
    }
}

} // namespace
