// Attribute restrictions and allowed attributes: the exact records sent, the kind
// table of the allowed attributes, the fill functions on their own, the soft checks
// and what follows them, and the two entries that send nothing.
#include "olkd_cmi_intf.h"
#include "olkd_test_support.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>

using namespace olkd_test;

namespace {

const char kUser[] = "admin";
const char kSession[] = "pts-3";
// A queue handle unlike zero or the file's other numbers, so a request sent on a wrong or
// defaulted queue fails the comparison.
constexpr mts_q_handle_t kQueue = 17;
constexpr uint32 kRoleConfig = 0x38F;
// The allowed-attribute entry returns this when the selected value is missing, and the same number
// when the role name is null. A restriction request without a usable name gets 0x40540009 instead.
constexpr syserr_t kValueMissing = 0x40540020u;

// Offsets of the permission-group record.
constexpr size_t kVsanMaskOffset = 172;
// The steps from 172 to 888 and from 888 to 1604 are both 716 bytes, so the two sets have equal
// room. These numbers must follow the record's layout, because the expected bytes are placed by
// them and compared with the whole payload.
constexpr size_t kVlanMaskOffset = 888;
constexpr size_t kIntfOffset = 1604;
constexpr size_t kVrfOffset = 2128;

// 26 letters and 6 digits make 32 characters, the longest name the requests carry whole. k40
// starts with k32, so a name cut at 32 characters must come out equal to k32.
const std::string k32 = "abcdefghijklmnopqrstuvwxyz012345";
const std::string k40 = k32 + "6789ABCD";

// The 32-bit word an initialised record holds at `offset`.
uint32_t initialised_word(size_t offset)
{
    const bytes b = initialised_perm_group();
    uint32_t word;
    // Copied rather than read through a cast pointer, because a byte buffer promises neither the
    // alignment nor the type of a 32-bit word.
    std::memcpy(&word, b.data() + offset, sizeof word);
    return word;
}

// Lays the object's raw bytes, padding included, over the record. T must be trivially copyable,
// and offset plus the object's size must stay inside the record, since nothing here checks it.
template <typename T>
void put_object(bytes &record, size_t offset, const T &object)
{
    std::memcpy(record.data() + offset, &object, sizeof object);
}

// Byte i becomes seed + 7 * i modulo 256: seed 0x11 gives 0x11, 0x18, 0x1F and so on. As 7 is odd,
// the pattern repeats only after 256 bytes, so a copy shifted by a few bytes is noticed. Size and
// count members are overwritten as well and have to be set again afterwards.
template <typename T>
void fill_bytes(T &object, unsigned seed)
{
    auto *p = reinterpret_cast<unsigned char *>(&object);
    for (size_t i = 0; i < sizeof object; ++i)
        p[i] = static_cast<unsigned char>(seed + 7 * i);
}

// The caller's values: a byte pattern of its own in each.
struct attr_values {
    // The three seeds differ, so a value copied from the wrong source, or into the wrong field,
    // does not match by chance.
    vsan_bitset vsan{};
    vlan_bitset vlan{};
    olk_intf_range_t intf{};
    attr_values()
    {
        fill_bytes(vsan, 0x11);
        // Set after the fill, which left pattern bytes in the size member too. The order matters:
        // filling last would leave a meaningless bit count in the set handed to the copy.
        vsan.size = BMP_TEMPLATE_BITS;
        fill_bytes(vlan, 0x5C);
        vlan.size = BMP_TEMPLATE_BITS;
        // Two ranges in use; the 62 beyond range_count hold the pattern too.
        fill_bytes(intf, 0x23);
        intf.range_count = 2;
    }
};

// Looks at both traces of an assertion, the log file and the system-log line. In a loop it covers
// everything since the last clearing, not just the latest call.
void expect_no_assertion()
{
    EXPECT_TRUE(read_assert_log().empty());
    EXPECT_TRUE(syslog_lines().empty());
}

// Covers requests, printed output and record dumps. It leaves out the initialiser, the name
// verification and the set copies, so tests that care about those count them separately.
void expect_nothing_sent()
{
    EXPECT_EQ(olkd_tk_call_count(), 0u);
    EXPECT_EQ(olkd_tk_print_count(), 0u);
    EXPECT_EQ(olkd_tk_util_count(OLKD_TK_PERM_GROUP_SHOW), 0u);
}

// ---- restriction ---------------------------------------------------------------------

olkd_cmi_role_modify_info_t restriction_info(const char *role, int attr_type,
                                             cmi_msg_t msg_type, olk_bool_t attr_restricted,
                                             olk_bool_t vsan_restricted = 0,
                                             olk_bool_t debug_flag = 0)
{
    // The values go in by position, and the struct's order is not the parameters' order: here the
    // two flags come before the attribute type. The flags share one type, so swapping them would
    // still compile and would test the wrong one.
    return {kQueue,   role,  vsan_restricted, attr_restricted, attr_type,
            msg_type, kUser, kSession,        debug_flag};
}

// One restriction request and the record it must produce. The role is held as a string so that the
// pointer taken from it stays valid for as long as the case does.
struct restriction_case {
    const char *what;
    std::string role;
    int attr_type;
    cmi_msg_t msg_type;
    olk_bool_t attr_restricted;
    std::string sent_role;
    std::optional<uint32> no_flag; // absent: as initialised, after an assertion record
};

// Found by googletest through the argument's namespace. A failing test then shows the short label
// instead of a dump of the struct's bytes.
void PrintTo(const restriction_case &c, std::ostream *os) { *os << c.what; }

// The rows fix the rule for no_flag: 0 for a set with a non-zero attr_restricted, 1 for a set with
// zero and for a delete whatever the flag says, untouched for the two read types. The flag
// 0x80000000 shows that non-zero is what counts, not equality with 1. The code -1 must arrive as
// 0xFFFFFFFF.
const restriction_case kRestrictionCases[] = {
    {"on", "ops", 0x1084, SET_REQ, 1, "ops", 0},
    {"on with any non-zero flag", "ops", 0x1083, SET_REQ, 0x80000000u, "ops", 0},
    {"off", "ops", 0x1084, SET_REQ, 0, "ops", 1},
    {"delete while on", "ops", 0x1085, DELETE_REQ, 1, "ops", 1},
    {"delete while off", "ops", 0x1086, DELETE_REQ, 0, "ops", 1},
    {"no operation code sent unchanged", "ops", 0x84, SET_REQ, 1, "ops", 0},
    {"negative code sent unchanged", "ops", -1, DELETE_REQ, 1, "ops", 1},
    {"32-character role whole", k32, 0x1084, SET_REQ, 1, k32, 0},
    {"40-character role cut to 32", k40, 0x1084, SET_REQ, 1, k32, 0},
    {"get", "ops", 0x1084, GET_REQ, 1, "ops", std::nullopt},
    {"get-next while off", "ops", 0x1084, GETNEXT_REQ, 0, "ops", std::nullopt},
};

// Pairs the 11 rows with vsan_restricted 0 and 1, giving 22 tests. Both halves expect the same
// record, which is how the flag is shown to have no effect.
class restriction_sent
    : public library_test,
      public ::testing::WithParamInterface<std::tuple<restriction_case, olk_bool_t>> {};

// Message type 3 for every msg_type; no_flag 0 exactly when the restriction is turned
// on; vsan_restricted has no effect. A verification result of 0 or 1 lets it go on.
TEST_P(restriction_sent, exact_record_with_message_type_3)
{
    const auto &[c, vsan_restricted] = GetParam();
    for (const int verified : {0, 1}) {
        // Clears what the previous round left behind, because the counts and the single assertion
        // record below are for one call. The verification result is chosen after it, so the
        // clearing cannot undo the choice.
        start_over();
        olkd_tk_set_name_verify_result(verified);
        const auto info =
            restriction_info(c.role.c_str(), c.attr_type, c.msg_type, c.attr_restricted,
                             vsan_restricted);
        EXPECT_EQ(olkd_cmi_role_attr_restriction_modify(&info), 0u);
        // ASSERT rather than EXPECT: with no recorded call, reading call 0 on the next lines would
        // have nothing to look at.
        ASSERT_EQ(olkd_tk_call_count(), 1u);
        EXPECT_TRUE(is_role_request(
            *olkd_tk_call(0), kRoleConfig, SET_REQ,
            perm_group_record(static_cast<uint32>(c.attr_type), c.no_flag, c.sent_role), kUser,
            kSession, kQueue));
        // Fixes the order as well as the number: call 0 is the verification and call 1 the
        // initialiser, so a refused name never reaches the initialiser.
        ASSERT_EQ(olkd_tk_util_call_count(), 2u) << "verification and initialiser only";
        const olkd_tk_util_call_t &verify = *olkd_tk_util_call(0);
        EXPECT_EQ(verify.fn, OLKD_TK_NAME_VERIFY);
        EXPECT_EQ(verify.q, kQueue);
        EXPECT_EQ(verify.name, info.role_name);
        EXPECT_EQ(verify.flags, 5);
        EXPECT_EQ(olkd_tk_util_call(1)->fn, OLKD_TK_PERM_GROUP_INIT);
        // For GET and GETNEXT the check is a soft one. The request was still sent and 0 returned,
        // with no_flag as the initialiser left it, and a single assertion record is the trace of
        // it.
        if (c.no_flag)
            expect_no_assertion();
        else
            EXPECT_TRUE(
                one_assertion_record("olkd_cmi_role_attr_restriction_modify", "set_no_flag("));
    }
}

// Tests are named by index because the labels hold blanks and hyphens, which googletest does not
// accept in test names. Inserting a row therefore renumbers the tests after it.
INSTANTIATE_TEST_SUITE_P(cases, restriction_sent,
                         ::testing::Combine(::testing::ValuesIn(kRestrictionCases),
                                            ::testing::Values(0u, 1u)),
                         [](const auto &p) { return std::to_string(p.index); });

// debug_flag dumps the complete record once, after the verification and the initialiser
// and right before it is sent.
TEST_F(library_test, restriction_debug_flag_dumps_the_record_sent)
{
    // A set with attr_restricted 0 turns the restriction off, so the expected record below carries
    // no_flag 1.
    const auto info = restriction_info("ops", 0x1085, SET_REQ, 0, 0, 1);
    EXPECT_EQ(olkd_cmi_role_attr_restriction_modify(&info), 0u);
    ASSERT_EQ(olkd_tk_util_call_count(), 3u);
    const olkd_tk_util_call_t &show = *olkd_tk_util_call(2);
    EXPECT_EQ(show.fn, OLKD_TK_PERM_GROUP_SHOW);
    const bytes expected = perm_group_record(0x1085, 1, "ops");
    // The same expected bytes are compared with the dump and, below, with the payload. A field
    // filled or changed between showing and sending would break one of the two.
    EXPECT_TRUE(same_bytes(expected, bytes(show.shown, show.shown + kPermGroupSize)));
    ASSERT_EQ(olkd_tk_call_count(), 1u);
    EXPECT_TRUE(same_bytes(expected, payload_of(*olkd_tk_call(0))));
}

// A missing name is refused without asking the verification; a refused name after it.
// Neither initialises, sends, prints or records anything.
TEST_F(library_test, restriction_refuses_a_missing_or_unverified_role_name)
{
    // The third member is how often the verification may be asked: not at all for a null name,
    // once for a refused one. The results -1 and -22 must give the same status, so the helper's
    // own number is not passed on.
    const struct {
        const char *role;
        int verify_result;
        size_t verifications;
    } kRefusals[] = {{nullptr, 0, 0}, {"ops", -1, 1}, {"ops", -22, 1}};
    for (const auto &r : kRefusals) {
        olkd_tk_reset();
        olkd_tk_set_name_verify_result(r.verify_result);
        // The debug flag is on, so a dump made before the refusal would be counted by
        // expect_nothing_sent.
        const auto info = restriction_info(r.role, 0x1084, SET_REQ, 1, 0, 1);
        EXPECT_EQ(olkd_cmi_role_attr_restriction_modify(&info), 0x40540009u);
        EXPECT_EQ(olkd_tk_util_call_count(), r.verifications);
        EXPECT_EQ(olkd_tk_util_count(OLKD_TK_NAME_VERIFY), r.verifications);
        expect_nothing_sent();
        expect_no_assertion();
    }
}

// ---- allowed attributes --------------------------------------------------------------

enum class kind { none, vsan, vlan, intf, vrf };

// One allowed-attribute request with its expected outcome. Here selected says which pointer the
// test supplies, while attr_type is what the code under test goes by; a row must keep the two in
// agreement.
struct allowed_case {
    const char *what;
    kind selected; // whose pointer the info record carries; the others are null
    int attr_type;
    cmi_msg_t msg_type;
    // Absent and zero are different things: absent means the word at offset 0 must still be the
    // initialiser's, which the test reads from a freshly initialised record.
    std::optional<uint32> operation; // absent: as initialised
    std::optional<uint32> no_flag;   // absent: as initialised, after an assertion record
    std::string vrf = "";            // the caller's VRF name
    std::string sent_vrf = "";
};

void PrintTo(const allowed_case &c, std::ostream *os) { *os << c.what; }

// Codes 0x83 to 0x86 map to operations 0x100B to 0x100E. The neighbours 0x82 and 0x87 mark the
// edges, and 0x1083 shows that the whole code is compared, since its low byte alone would select
// the vsan kind. A code that selects nothing is still sent, with role and flag filled and the
// operation as initialised.
const allowed_case kAllowedCases[] = {
    {"vsan set", kind::vsan, 0x83, SET_REQ, 0x100B, 0},
    {"vsan delete", kind::vsan, 0x83, DELETE_REQ, 0x100B, 1},
    {"vlan set", kind::vlan, 0x84, SET_REQ, 0x100C, 0},
    {"vlan delete", kind::vlan, 0x84, DELETE_REQ, 0x100C, 1},
    {"intf set", kind::intf, 0x85, SET_REQ, 0x100D, 0},
    {"intf delete", kind::intf, 0x85, DELETE_REQ, 0x100D, 1},
    {"vrf set", kind::vrf, 0x86, SET_REQ, 0x100E, 0, "management", "management"},
    {"vrf delete", kind::vrf, 0x86, DELETE_REQ, 0x100E, 1, "management", "management"},
    {"vrf 32 characters whole", kind::vrf, 0x86, SET_REQ, 0x100E, 0, k32, k32},
    {"vrf 40 characters cut to 32", kind::vrf, 0x86, SET_REQ, 0x100E, 0, k40, k32},
    {"vrf empty", kind::vrf, 0x86, SET_REQ, 0x100E, 0, "", ""},
    {"restriction code fills nothing", kind::none, 0x1083, SET_REQ, std::nullopt, 0},
    {"restriction code, delete", kind::none, 0x1083, DELETE_REQ, std::nullopt, 1},
    {"zero fills nothing", kind::none, 0, SET_REQ, std::nullopt, 0},
    {"just below the kinds", kind::none, 0x82, DELETE_REQ, std::nullopt, 1},
    {"just above the kinds", kind::none, 0x87, SET_REQ, std::nullopt, 0},
    {"get-next", kind::vsan, 0x83, GETNEXT_REQ, 0x100B, std::nullopt},
    {"get", kind::vrf, 0x86, GET_REQ, 0x100E, std::nullopt, "blue", "blue"},
    {"get-next selecting nothing", kind::none, 0, GETNEXT_REQ, std::nullopt, std::nullopt},
};

class allowed_sent : public library_test, public ::testing::WithParamInterface<allowed_case> {
  protected:
    // The info records point into this member, so it has to live as long as the request. Being
    // part of the fixture, it lasts for the whole test.
    attr_values values;

    olkd_cmi_role_allowed_attr_modify_info_t info_for(const allowed_case &c,
                                                      const char *role = "ops",
                                                      olk_bool_t debug_flag = 0) const
    {
        // One pointer at most is set, so reading the value of a kind that was not selected would
        // go through null. The VRF pointer belongs to the case's own string, which must outlive
        // the info record.
        return {kQueue,
                role,
                c.attr_type,
                c.selected == kind::vsan ? &values.vsan : nullptr,
                c.selected == kind::vlan ? &values.vlan : nullptr,
                c.selected == kind::intf ? &values.intf : nullptr,
                c.selected == kind::vrf ? c.vrf.c_str() : nullptr,
                c.msg_type,
                kUser,
                kSession,
                debug_flag};
    }

    // Builds the expectation without the code under test: the initialised record with operation,
    // flag and role, then the selected value laid over its field. Bytes outside those places keep
    // their initial content, so a stray write shows up as a difference.
    bytes expected_record(const allowed_case &c, const std::string &role = "ops") const
    {
        bytes b = perm_group_record(c.operation.value_or(initialised_word(0)), c.no_flag, role);
        switch (c.selected) {
        case kind::vsan:
            put_object(b, kVsanMaskOffset, values.vsan);
            break;
        case kind::vlan:
            put_object(b, kVlanMaskOffset, values.vlan);
            break;
        case kind::intf:
            put_object(b, kIntfOffset, values.intf);
            break;
        case kind::vrf:
            put_text(b, kVrfOffset, c.sent_vrf);
            break;
        case kind::none:
            break;
        }
        return b;
    }
};

// The caller's message type goes to the transport unchanged; only the selected kind's
// value is filled (the other pointers are null); the sets go through bitset_copy; the
// name verification is never asked, even when it would refuse.
TEST_P(allowed_sent, exact_record_with_the_callers_message_type)
{
    const allowed_case &c = GetParam();
    olkd_tk_set_name_verify_result(-1);
    const auto info = info_for(c);
    EXPECT_EQ(olkd_cmi_role_allowed_attr_modify(&info), 0u);
    ASSERT_EQ(olkd_tk_call_count(), 1u);
    EXPECT_TRUE(is_role_request(*olkd_tk_call(0), kRoleConfig, c.msg_type, expected_record(c),
                                kUser, kSession, kQueue));
    EXPECT_EQ(olkd_tk_util_count(OLKD_TK_NAME_VERIFY), 0u);
    EXPECT_EQ(olkd_tk_util_count(OLKD_TK_PERM_GROUP_INIT), 1u);
    EXPECT_EQ(olkd_tk_util_count(OLKD_TK_PERM_GROUP_SHOW), 0u);
    // The casts give the branches one common pointer type. The result stays null for interface
    // ranges, the VRF name and no selection, which must not go through the set copy.
    const void *set = c.selected == kind::vsan   ? static_cast<const void *>(&values.vsan)
                      : c.selected == kind::vlan ? static_cast<const void *>(&values.vlan)
                                                 : nullptr;
    ASSERT_EQ(olkd_tk_util_count(OLKD_TK_BITSET_COPY), set != nullptr ? 1u : 0u);
    if (set != nullptr) {
        // Index 1 because the initialiser is call 0 and the verification is not asked. A copy made
        // before the initialiser would be found at index 0 and fail here.
        const olkd_tk_util_call_t &copy = *olkd_tk_util_call(1);
        EXPECT_EQ(copy.fn, OLKD_TK_BITSET_COPY);
        // Compares addresses, not contents: the copy has to read straight from the caller's set,
        // not from a temporary.
        EXPECT_EQ(copy.source, set);
    }
    if (c.no_flag)
        expect_no_assertion();
    else
        EXPECT_TRUE(one_assertion_record("olkd_cmi_role_allowed_attr_modify", "set_no_flag("));
}

// debug_flag dumps the complete record once, after it is filled and before it is sent.
TEST_P(allowed_sent, debug_flag_dumps_the_record_sent)
{
    const allowed_case &c = GetParam();
    // The 40-character role also checks the cut to 32 for each row, as the expected record below
    // is built with k32.
    const auto info = info_for(c, k40.c_str(), 1);
    EXPECT_EQ(olkd_cmi_role_allowed_attr_modify(&info), 0u);
    ASSERT_EQ(olkd_tk_util_count(OLKD_TK_PERM_GROUP_SHOW), 1u);
    // The dump must be the last helper call, but its index varies: 2 for a set, after initialiser
    // and copy, and 1 for a VRF name. The count asserted above keeps the subtraction from going
    // below zero.
    const olkd_tk_util_call_t &show = *olkd_tk_util_call(olkd_tk_util_call_count() - 1);
    EXPECT_EQ(show.fn, OLKD_TK_PERM_GROUP_SHOW);
    const bytes expected = expected_record(c, k32);
    EXPECT_TRUE(same_bytes(expected, bytes(show.shown, show.shown + kPermGroupSize)));
    ASSERT_EQ(olkd_tk_call_count(), 1u);
    EXPECT_TRUE(same_bytes(expected, payload_of(*olkd_tk_call(0))));
}

// The 19 rows run through both tests of the fixture, which makes 38. Each row must therefore be
// valid with the debug flag on as well as off.
INSTANTIATE_TEST_SUITE_P(cases, allowed_sent, ::testing::ValuesIn(kAllowedCases),
                         [](const auto &p) { return std::to_string(p.index); });

// A request without a role name would name no role: recorded, refused, nothing built.
TEST_F(library_test, allowed_attr_without_role_name_is_recorded_and_refused)
{
    // A good vsan value is supplied and the debug flag is on, so the null role name is the one
    // thing wrong with this request.
    const attr_values values;
    const olkd_cmi_role_allowed_attr_modify_info_t info{
        kQueue, nullptr, 0x83, &values.vsan, nullptr, nullptr, nullptr, SET_REQ, kUser, kSession,
        1};
    // 0x40540020: the operation never judges a name, so never says it is invalid.
    EXPECT_EQ(olkd_cmi_role_allowed_attr_modify(&info), 0x40540020u);
    EXPECT_TRUE(
        one_assertion_record("olkd_cmi_role_allowed_attr_modify", "info->role_name != nullptr"));
    // Zero helper calls means the refusal comes before the record is even initialised.
    EXPECT_EQ(olkd_tk_util_call_count(), 0u);
    expect_nothing_sent();
}

// Ties an attribute code to the function that must record the missing value and to the text of its
// check.
struct missing_source {
    int attr_type;
    const char *fill_function;
    const char *check;
};

// The order follows the kind enumeration without its first entry, because the fill tests index
// this table with the kind's number minus one: vsan is 1 and finds row 0, vrf is 4 and finds row
// 3. Adding or moving a kind means changing both.
const missing_source kMissingSources[] = {
    {0x83, "olkd_cmi_set_attr_vsan_modify_info", "info->vsan_mask != nullptr"},
    {0x84, "olkd_cmi_set_attr_vlan_modify_info", "info->vlan_mask != nullptr"},
    {0x85, "olkd_cmi_set_attr_intf_modify_info", "info->intf_mrange != nullptr"},
    {0x86, "olkd_cmi_set_attr_vrf_modify_info", "info->vrf_entry != nullptr"},
};

// The selected kind's value missing: the fill function's own record, and no request,
// which would set or delete a value the caller did not give. The other kinds' values
// being there changes nothing.
TEST_F(library_test, allowed_attr_without_the_selected_value_is_recorded_and_refused)
{
    const attr_values values;
    for (const auto &m : kMissingSources) {
        for (const cmi_msg_t msg_type : {SET_REQ, DELETE_REQ}) {
            // Needed in each of the 8 rounds, four kinds times set and delete, since
            // one_assertion_record expects a single record.
            start_over();
            olkd_cmi_role_allowed_attr_modify_info_t info{
                kQueue,   "ops", m.attr_type, &values.vsan, &values.vlan, &values.intf, "blue",
                msg_type, kUser, kSession,    1};
            // The info starts with all four values present and loses just the one that attr_type
            // selects. Falling back on another kind's value would then be possible, and has to
            // show as a failure.
            switch (m.attr_type) {
            case 0x83: info.vsan_mask = nullptr; break;
            case 0x84: info.vlan_mask = nullptr; break;
            case 0x85: info.intf_mrange = nullptr; break;
            default: info.vrf_entry = nullptr; break;
            }
            // The refusal cannot rest on the fill function's return value, which is 0 with and
            // without a source. Whoever changes the fill functions has to keep the entry able to
            // tell a missing value.
            EXPECT_EQ(olkd_cmi_role_allowed_attr_modify(&info), kValueMissing) << m.fill_function;
            EXPECT_TRUE(one_assertion_record(m.fill_function, m.check));
            EXPECT_EQ(olkd_tk_util_count(OLKD_TK_BITSET_COPY), 0u);
            expect_nothing_sent();
        }
    }
}

// ---- fill functions on their own ----------------------------------------------------

using fill_function = int (*)(const olkd_cmi_role_allowed_attr_modify_info_t *,
                              olkd_perm_group_conf_cli_wrapper_t *);

// A fill function called directly, with the operation it must write. No attribute type is listed,
// because the function itself fixes the kind.
struct fill_case {
    const char *what;
    fill_function fill;
    kind selected;
    uint32 operation;
    std::string vrf = "";
    std::string sent_vrf = "";
};

void PrintTo(const fill_case &c, std::ostream *os) { *os << c.what; }

const fill_case kFillCases[] = {
    {"vsan", olkd_cmi_set_attr_vsan_modify_info, kind::vsan, 0x100B},
    {"vlan", olkd_cmi_set_attr_vlan_modify_info, kind::vlan, 0x100C},
    {"intf", olkd_cmi_set_attr_intf_modify_info, kind::intf, 0x100D},
    {"vrf short", olkd_cmi_set_attr_vrf_modify_info, kind::vrf, 0x100E, "blue", "blue"},
    {"vrf 40", olkd_cmi_set_attr_vrf_modify_info, kind::vrf, 0x100E, k40, k32},
    {"vrf empty", olkd_cmi_set_attr_vrf_modify_info, kind::vrf, 0x100E, "", ""},
};

class fill_alone : public library_test, public ::testing::WithParamInterface<fill_case> {
  protected:
    attr_values values;
    // The destination of the fill. It never passes through the initialiser, so bytes that the
    // function leaves alone keep the test's pattern instead of initial values.
    olkd_perm_group_conf_cli_wrapper_t record{};
    bytes before;

    void SetUp() override
    {
        library_test::SetUp();
        // A record of the caller's own, no byte zero and none like the initialiser's.
        fill_bytes(record, 0x31);
        auto *p = reinterpret_cast<unsigned char *>(&record);
        for (size_t i = 0; i < sizeof record; ++i)
            p[i] = p[i] == 0 ? 0x01 : static_cast<unsigned char>(p[i] & 0x7F);
        // Taken after the last change to the pattern. Both tests compare against this copy, so a
        // later edit to the record in SetUp would look like a write by the fill function.
        before.assign(p, p + sizeof record);
    }

    bytes now() const
    {
        const auto *p = reinterpret_cast<const unsigned char *>(&record);
        return bytes(p, p + sizeof record);
    }

    // Nothing else of the info record may be read: the role name and the other kinds'
    // pointers are null, the message type is no type at all.
    olkd_cmi_role_allowed_attr_modify_info_t info_for(const fill_case &c, bool give) const
    {
        // The type 0x1083 selects no kind in the table above, so a fill function that consulted
        // attr_type would do nothing and be caught. With give false, all four value pointers are
        // null.
        return {-1,
                nullptr,
                0x1083,
                give && c.selected == kind::vsan ? &values.vsan : nullptr,
                give && c.selected == kind::vlan ? &values.vlan : nullptr,
                give && c.selected == kind::intf ? &values.intf : nullptr,
                give && c.selected == kind::vrf ? c.vrf.c_str() : nullptr,
                static_cast<cmi_msg_t>(7),
                nullptr,
                nullptr,
                1};
    }
};

// Only the destination field and operation change; the VRF copy writes 32 bytes and
// leaves the field's 33rd alone (here not zero).
TEST_P(fill_alone, changes_only_its_field_and_operation)
{
    const fill_case &c = GetParam();
    const auto info = info_for(c, true);
    EXPECT_EQ(c.fill(&info, &record), 0);
    // Starts from the snapshot, so the comparison covers the whole record and not just the field
    // that was filled.
    bytes expected = before;
    put_u32(expected, 0, c.operation);
    switch (c.selected) {
    case kind::vsan:
        put_object(expected, kVsanMaskOffset, values.vsan);
        break;
    case kind::vlan:
        put_object(expected, kVlanMaskOffset, values.vlan);
        break;
    case kind::intf:
        put_object(expected, kIntfOffset, values.intf);
        break;
    case kind::vrf:
        // The name's room is cleared before the text goes in: for a 4-character name the other 28
        // bytes must be zero, not what the record held before. A 40-character name fills all 32
        // bytes with text.
        std::memset(expected.data() + kVrfOffset, 0, 32);
        put_text(expected, kVrfOffset, c.sent_vrf);
        // Guards the test itself. Byte 2160 holds (0x31 + 7 * 2160) modulo 256, which is 0x41, so
        // a terminating zero written one past the 32 bytes would be visible. With a zero there
        // beforehand, the comparison could not tell.
        ASSERT_NE(expected[kVrfOffset + 32], 0);
        break;
    case kind::none:
        break;
    }
    EXPECT_TRUE(same_bytes(expected, now()));
    EXPECT_EQ(olkd_tk_util_count(OLKD_TK_BITSET_COPY),
              c.selected == kind::vsan || c.selected == kind::vlan ? 1u : 0u);
    // The total equals the number of set copies, so no initialiser, verification or dump was
    // called.
    EXPECT_EQ(olkd_tk_util_call_count(), olkd_tk_util_count(OLKD_TK_BITSET_COPY));
    expect_nothing_sent();
    expect_no_assertion();
}

// A missing source: the fill function's own record, and the record left whole.
TEST_P(fill_alone, missing_source_is_recorded_and_changes_nothing)
{
    const fill_case &c = GetParam();
    const auto info = info_for(c, false);
    // The return value is 0 here too, the same as for a successful fill. The missing source is
    // visible through the assertion record and the unchanged bytes, not through the result.
    EXPECT_EQ(c.fill(&info, &record), 0);
    EXPECT_TRUE(same_bytes(before, now()));
    // The enumeration starts with none at 0, hence the minus one. A fill case with kind none would
    // index before the table, so there must not be one.
    const auto &m = kMissingSources[static_cast<int>(c.selected) - 1];
    EXPECT_TRUE(one_assertion_record(m.fill_function, m.check));
    EXPECT_EQ(olkd_tk_util_call_count(), 0u);
    expect_nothing_sent();
}

INSTANTIATE_TEST_SUITE_P(cases, fill_alone, ::testing::ValuesIn(kFillCases),
                         [](const auto &p) { return std::to_string(p.index); });

// ---- what both requests pass on from the exchange ------------------------------------

TEST_F(library_test, attr_requests_pass_on_the_daemon_status_and_transport_failures)
{
    const attr_values values;
    // One info record is built for each entry and given to the same expectation, so both entries
    // must treat an exchange's outcome alike.
    const auto restriction = restriction_info("ops", 0x1083, DELETE_REQ, 0);
    const olkd_cmi_role_allowed_attr_modify_info_t allowed{
        kQueue, "ops", 0x84, nullptr, &values.vlan, nullptr, nullptr, DELETE_REQ, kUser, kSession,
        0};
    // The lambda holds references, so the info records and the values they point to have to stay
    // alive until the helper returns.
    expect_exchange_results([&] { return olkd_cmi_role_attr_restriction_modify(&restriction); });
    expect_exchange_results([&] { return olkd_cmi_role_allowed_attr_modify(&allowed); });
}

// ---- the entries that send nothing ---------------------------------------------------

TEST_F(library_test, immediate_entries_return_0_and_touch_nothing)
{
    // Left without initialisers because memset writes every byte below. The pointers inside then
    // hold patterns such as 0xA5A5..., and following one would most likely crash the test.
    olkd_cmi_role_modify_info_t garbage_role;
    olkd_cmi_role_allowed_vsans_modify_info_t garbage_vsans;
    std::memset(&garbage_role, 0xA5, sizeof garbage_role);
    std::memset(&garbage_vsans, 0x5A, sizeof garbage_vsans);
    // Null and garbage give the same 0, which shows that the argument is not looked at.
    EXPECT_EQ(olkd_cmi_role_vsan_restriction_modify(nullptr), 0u);
    EXPECT_EQ(olkd_cmi_role_vsan_restriction_modify(&garbage_role), 0u);
    EXPECT_EQ(olkd_cmi_role_allowed_vsans_modify(nullptr), 0u);
    EXPECT_EQ(olkd_cmi_role_allowed_vsans_modify(&garbage_vsans), 0u);
    EXPECT_EQ(olkd_tk_util_call_count(), 0u);
    expect_nothing_sent();
    expect_no_assertion();
}

} // namespace
