// Rules, the feature-name query and the feature validation: the exact requests, the
// list as the daemon sends it (raw bytes, 36 an entry), and how much of it is read.
#include "olkd_cmi_intf.h"
#include "olkd_test_support.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace olkd_test;

namespace {

const char kUser[] = "admin";
const char kSession[] = "pts-7";
constexpr mts_q_handle_t kQueue = 42;
constexpr size_t kEntrySize = 36;

const std::string kFull32 = "feature-name-of-32-characters-xy";

// A feature list as the daemon sends it: command_type at 0, the name at 4 (no zero
// byte when it fills all 32), entries one after another every 36 bytes.
bytes feature_list(const std::vector<std::pair<uint32, std::string>> &entries)
{
    bytes b(entries.size() * kEntrySize, 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        put_u32(b, i * kEntrySize, entries[i].first);
        put_text(b, i * kEntrySize + 4, entries[i].second);
    }
    return b;
}

// The daemon answers the query with status 0, `list` as the response and `data_size`.
void script_list(const bytes &list, int32 data_size)
{
    const olkd_tk_answer_t a{0, 0, list.data(), list.size(), data_size};
    olkd_tk_script_answer(&a);
}
void script_list(const bytes &list) { script_list(list, static_cast<int32>(list.size())); }

// The scope mapping of the tests: show, config and clear features.
void map_scopes()
{
    olkd_tk_set_access_scope(OLKD_PERM_GROUP_COMMAND_TYPE_SHOW, RULE_ACCESS_SCOPE_SHOW);
    olkd_tk_set_access_scope(OLKD_PERM_GROUP_COMMAND_TYPE_CONFIG, RULE_ACCESS_SCOPE_CONFIG);
    olkd_tk_set_access_scope(OLKD_PERM_GROUP_COMMAND_TYPE_CLEAR, RULE_ACCESS_SCOPE_CLEAR);
}

// The command types handed to the scope mapping, in order.
std::vector<int> mapped_command_types()
{
    std::vector<int> out;
    for (size_t i = 0; i < olkd_tk_util_call_count(); ++i) {
        if (olkd_tk_util_call(i)->fn == OLKD_TK_ACCESS_SCOPE)
            out.push_back(olkd_tk_util_call(i)->command_type);
    }
    return out;
}

// The query as the table gives it: opcode 0x1DE4, message type 1, the 4-byte bitmask,
// empty (not null) user name and session id, 296, the queue, 0.
void expect_query(const olkd_tk_call_t &call, uint32 bitmask)
{
    EXPECT_EQ(call.opcode, 0x1DE4u);
    EXPECT_EQ(call.msg_type, GET_REQ);
    EXPECT_NE(call.payload, nullptr);
    EXPECT_EQ(call.size_in, 4);
    bytes payload(4);
    put_u32(payload, 0, bitmask);
    EXPECT_EQ(payload_of(call), payload);
    ASSERT_NE(call.username, nullptr);
    ASSERT_NE(call.session_id, nullptr);
    EXPECT_STREQ(call.username, "");
    EXPECT_STREQ(call.session_id, "");
    EXPECT_EQ(call.service, 296);
    EXPECT_EQ(call.q, kQueue);
    EXPECT_EQ(call.options, 0);
}

// ---- feature-name query --------------------------------------------------------------

struct size_case {
    size_t response_len;
    int32 entries;
};

// Whole entries only: 72 and 100 bytes hold 2, 35 none. The list is the response
// itself, handed over to the caller.
TEST_F(library_test, query_hands_over_the_response_with_its_whole_entries)
{
    const size_case kSizes[] = {{72, 2}, {80, 2}, {100, 2}, {35, 0}, {36, 1}};
    for (const auto &s : kSizes) {
        olkd_tk_reset();
        bytes response(s.response_len);
        for (size_t i = 0; i < response.size(); ++i)
            response[i] = static_cast<unsigned char>(i);
        script_list(response);
        olkd_role_feature_name_entry_t *list = nullptr;
        int32 count = -1;
        EXPECT_EQ(olkd_cmi_role_feature_names_get(kQueue, &list, &count, 0xA5A50F0Fu), 0u);
        ASSERT_EQ(olkd_tk_call_count(), 1u);
        expect_query(*olkd_tk_call(0), 0xA5A50F0Fu);
        EXPECT_EQ(count, s.entries) << s.response_len << " bytes";
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(std::memcmp(list, response.data(), response.size()), 0);
        EXPECT_EQ(olkd_tk_print_count(), 0u);
        EXPECT_EQ(olkd_tk_release_count(), 0u) << "the list is the caller's";
        std::free(list);
    }
}

// What the daemon sends is not trusted for more than it holds: no buffer, or a
// negative size, is a list of no entries. The query still succeeds, and a buffer
// that did come is still the caller's to release.
TEST_F(library_test, query_counts_no_entries_without_a_buffer_or_with_a_negative_size)
{
    const bytes some = feature_list({{OLKD_PERM_GROUP_COMMAND_TYPE_SHOW, "a"},
                                     {OLKD_PERM_GROUP_COMMAND_TYPE_SHOW, "b"}});
    const struct {
        const char *what;
        bool with_buffer;
        int32 data_size;
    } kAnswers[] = {
        {"no buffer, size 100", false, 100},
        {"no buffer, size 0", false, 0},
        {"buffer, size -36", true, -36},
        {"buffer, size INT32_MIN", true, INT_MIN},
    };
    for (const auto &a : kAnswers) {
        olkd_tk_reset();
        const olkd_tk_answer_t answer{0, 0, a.with_buffer ? some.data() : nullptr, some.size(),
                                      a.data_size};
        olkd_tk_script_answer(&answer);
        auto *const unwritten = reinterpret_cast<olkd_role_feature_name_entry_t *>(0x1234);
        olkd_role_feature_name_entry_t *list = unwritten;
        int32 count = -1;
        EXPECT_EQ(olkd_cmi_role_feature_names_get(kQueue, &list, &count, 0), 0u) << a.what;
        EXPECT_EQ(count, 0) << a.what;
        ASSERT_NE(list, unwritten) << a.what;
        EXPECT_EQ(list != nullptr, a.with_buffer) << a.what;
        EXPECT_EQ(olkd_tk_release_count(), 0u) << a.what;
        std::free(list);
    }
}

// Any other status releases the response and writes neither output; a transport
// failure is printed once, at level 1.
TEST_F(library_test, query_failures_leave_the_outputs_untouched)
{
    const bytes response = feature_list({{OLKD_PERM_GROUP_COMMAND_TYPE_SHOW, "a"}});
    const olkd_tk_answer_t status5{5, 0, response.data(), response.size(),
                                   static_cast<int32>(response.size())};
    olkd_tk_script_answer(&status5);
    olkd_tk_script_failure(110);
    auto *const untouched = reinterpret_cast<olkd_role_feature_name_entry_t *>(0x1234);
    for (const syserr_t expected : {5u, 0x8054006Eu}) {
        olkd_role_feature_name_entry_t *list = untouched;
        int32 count = 77;
        EXPECT_EQ(olkd_cmi_role_feature_names_get(kQueue, &list, &count, 3), expected);
        EXPECT_EQ(list, untouched);
        EXPECT_EQ(count, 77);
        EXPECT_EQ(olkd_tk_release_count(), 1u) << "the response of status 5, once";
    }
    ASSERT_EQ(olkd_tk_print_count(), 1u);
    EXPECT_EQ(olkd_tk_print(0)->level, 1);
    EXPECT_EQ(olkd_tk_print(0)->err, 110);
    EXPECT_EQ(olkd_tk_util_call_count(), 0u);
}

// ---- feature validation --------------------------------------------------------------

TEST_F(library_test, validation_takes_an_asterisk_as_valid_and_nothing_as_invalid_unasked)
{
    map_scopes();
    EXPECT_EQ(olkd_cmi_is_valid_gef_feature(kQueue, RULE_ACCESS_SCOPE_SHOW, "*"), 1);
    EXPECT_EQ(olkd_cmi_is_valid_gef_feature(kQueue, RULE_ACCESS_SCOPE_SHOW, nullptr), 0);
    EXPECT_EQ(olkd_tk_call_count(), 0u);
    EXPECT_EQ(olkd_tk_util_call_count(), 0u);
}

struct lookup_case {
    const char *what;
    bytes list;
    role_rule_access_scope_t scope;
    std::string entity;
    int32 valid;
    std::vector<int> mapped; // command types handed to the scope mapping, in order
};

constexpr uint32 kShow = OLKD_PERM_GROUP_COMMAND_TYPE_SHOW;
constexpr uint32 kConfig = OLKD_PERM_GROUP_COMMAND_TYPE_CONFIG;
constexpr uint32 kClear = OLKD_PERM_GROUP_COMMAND_TYPE_CLEAR;

const bytes kThree = feature_list({{kShow, "aaa"}, {kConfig, "bbb"}, {kClear, "ccc"}});
const bytes kStars = feature_list({{kShow, "**"}, {kShow, "* "}});
const bytes kFull = feature_list({{kShow, kFull32}});
// The same name in the middle of the list: the next entry's command type follows its
// 32nd byte directly, and 0x7A7A7A7A ("zzzz" in either byte order) holds no zero byte,
// so a comparison that reads past the field sees "zzzzzzz" after the name.
constexpr uint32 kNoCommandType = 0x7A7A7A7A;
const bytes kFullMidList =
    feature_list({{kShow, "aaa"}, {kConfig, kFull32}, {kNoCommandType, "zzz"}});

// Two whole entries and 8 bytes that look like the start of a third one: scanning it
// would read past the 80-byte response.
bytes eighty_bytes()
{
    bytes b = feature_list({{kShow, "aaa"}, {kShow, "bbb"}});
    b.resize(80, 0);
    put_u32(b, 72, kShow);
    put_text(b, 76, "zzzz");
    return b;
}

const lookup_case kLookups[] = {
    {"second of three matches", kThree, RULE_ACCESS_SCOPE_CONFIG, "bbb", 1, {4, 2}},
    {"first matches", kThree, RULE_ACCESS_SCOPE_SHOW, "aaa", 1, {4}},
    {"listed under another scope", kThree, RULE_ACCESS_SCOPE_SHOW, "bbb", 0, {4, 2, 1}},
    {"not listed", kThree, RULE_ACCESS_SCOPE_CLEAR, "ddd", 0, {4, 2, 1}},
    {"case differs", kThree, RULE_ACCESS_SCOPE_CONFIG, "Bbb", 0, {4, 2, 1}},
    {"longer than the entry", kThree, RULE_ACCESS_SCOPE_CONFIG, "bbbb", 0, {4, 2, 1}},
    {"shorter than the entry", kThree, RULE_ACCESS_SCOPE_CONFIG, "bb", 0, {4, 2, 1}},
    {"two asterisks looked up", kStars, RULE_ACCESS_SCOPE_SHOW, "**", 1, {4}},
    {"asterisk and blank looked up", kStars, RULE_ACCESS_SCOPE_SHOW, "* ", 1, {4, 4}},
    {"empty entity looked up", kStars, RULE_ACCESS_SCOPE_SHOW, "", 0, {4, 4}},
    {"name filling its field", kFull, RULE_ACCESS_SCOPE_SHOW, kFull32, 1, {4}},
    {"33 characters starting with it", kFull, RULE_ACCESS_SCOPE_SHOW, kFull32 + "z", 0, {4}},
    {"31 characters of it", kFull, RULE_ACCESS_SCOPE_SHOW, kFull32.substr(0, 31), 0, {4}},
    {"name filling its field mid-list", kFullMidList, RULE_ACCESS_SCOPE_CONFIG, kFull32, 1,
     {4, 2}},
    {"33 characters mid-list", kFullMidList, RULE_ACCESS_SCOPE_CONFIG, kFull32 + "z", 0,
     {4, 2, static_cast<int>(kNoCommandType)}},
    {"80 bytes, partial entry unread", eighty_bytes(), RULE_ACCESS_SCOPE_SHOW, "zzzz", 0, {4, 4}},
    {"35 bytes hold no entry", bytes(kThree.begin(), kThree.begin() + 35),
     RULE_ACCESS_SCOPE_SHOW, "aaa", 0, {}},
    {"no response", bytes{}, RULE_ACCESS_SCOPE_SHOW, "aaa", 0, {}},
};

void PrintTo(const lookup_case &c, std::ostream *os) { *os << c.what; }

class validation : public library_test, public ::testing::WithParamInterface<lookup_case> {};

// One query with bitmask 0; one scope mapping per entry scanned, up to the match; the
// list is released on every path.
TEST_P(validation, scans_the_list_up_to_the_first_match)
{
    const lookup_case &c = GetParam();
    map_scopes();
    script_list(c.list);
    EXPECT_EQ(olkd_cmi_is_valid_gef_feature(kQueue, c.scope, c.entity.c_str()), c.valid);
    ASSERT_EQ(olkd_tk_call_count(), 1u);
    expect_query(*olkd_tk_call(0), 0);
    EXPECT_EQ(mapped_command_types(), c.mapped);
    EXPECT_EQ(olkd_tk_response_count(), c.list.empty() ? 0u : 1u);
    EXPECT_EQ(olkd_tk_release_count(), olkd_tk_response_count());
}

INSTANTIATE_TEST_SUITE_P(cases, validation, ::testing::ValuesIn(kLookups),
                         [](const auto &p) { return std::to_string(p.index); });

// A list that fails to arrive, or arrives without usable entries, validates nothing;
// whatever buffer came is released.
TEST_F(library_test, validation_without_a_usable_list_is_invalid)
{
    map_scopes();
    const struct {
        const char *what;
        olkd_tk_answer_t answer;
        size_t prints;
        size_t releases;
    } kAnswers[] = {
        {"status 5", {5, 0, kThree.data(), kThree.size(), 108}, 0, 1},
        {"transport failure", {-1, 110, nullptr, 0, 0}, 1, 0},
        {"no buffer, size 108", {0, 0, nullptr, 0, 108}, 0, 0},
        {"negative size", {0, 0, kThree.data(), kThree.size(), -108}, 0, 1},
    };
    for (const auto &a : kAnswers) {
        olkd_tk_reset();
        map_scopes();
        olkd_tk_script_answer(&a.answer);
        EXPECT_EQ(olkd_cmi_is_valid_gef_feature(kQueue, RULE_ACCESS_SCOPE_SHOW, "aaa"), 0)
            << a.what;
        EXPECT_EQ(olkd_tk_call_count(), 1u) << a.what;
        EXPECT_EQ(olkd_tk_release_count(), a.releases) << a.what;
        EXPECT_TRUE(mapped_command_types().empty()) << a.what;
        ASSERT_EQ(olkd_tk_print_count(), a.prints) << a.what;
        if (a.prints != 0) {
            EXPECT_EQ(olkd_tk_print(0)->level, 1);
        }
    }
}

// ---- rules ---------------------------------------------------------------------------

constexpr uint32 kRuleOperation = 0x1003;

olkd_cmi_role_rule_modify_info_t rule_info(role_rule_access_type_t access_type,
                                           role_rule_access_scope_t scope, const char *entity,
                                           cmi_msg_t msg_type)
{
    olkd_cmi_role_rule_modify_info_t info{};
    info.q = kQueue;
    info.role_name = "ops";
    info.rule_id = 7;
    info.rule_type = OLKD_PERM_GROUP_RULE_PERMIT;
    info.cmd_type = OLKD_PERM_GROUP_COMMAND_TYPE_SHOW;
    info.feature_name = "not-read";
    info.rule_perm = RULE_PERMISSION_PERMIT;
    info.rule_access_type = access_type;
    info.rule_access_scope = scope;
    info.rule_access_entity = entity;
    info.msg_type = msg_type;
    info.username = kUser;
    info.session_id = kSession;
    info.debug_flag = 0;
    info.rule_info_bitset = 0xDEADBEEFu;
    return info;
}

// The record the rule operation sends: the rule entry as the filler writes it (id,
// perms, access type and scope at 2164..2179, the entity at 2180).
bytes rule_record(const olkd_cmi_role_rule_modify_info_t &info, std::optional<uint32> no_flag,
                  const std::string &sent_name)
{
    bytes b = perm_group_record(kRuleOperation, no_flag, sent_name);
    put_u32(b, 2164, static_cast<uint32>(info.rule_id));
    put_u32(b, 2168, info.rule_perm);
    put_u32(b, 2172, info.rule_access_type);
    put_u32(b, 2176, info.rule_access_scope);
    if (info.rule_access_entity != nullptr)
        put_text(b, 2180, info.rule_access_entity);
    return b;
}

struct rule_case {
    const char *what;
    role_rule_access_type_t access_type;
    role_rule_access_scope_t scope;
    const char *entity;
    cmi_msg_t msg_type;
    std::optional<uint32> no_flag;
};

// None of these is validated: one exchange, the rule itself.
const rule_case kUnvalidated[] = {
    {"read rule added", RULE_ACCESS_TYPE_READ, RULE_ACCESS_SCOPE_FEATURE, "aaa", SET_REQ, 0},
    {"command rule added", RULE_ACCESS_TYPE_COMMAND, RULE_ACCESS_SCOPE_COMMAND, "show *",
     SET_REQ, 0},
    {"read-write rule removed", RULE_ACCESS_TYPE_READ_WRITE, RULE_ACCESS_SCOPE_ALL, "", DELETE_REQ,
     1},
    {"command-group rule removed", RULE_ACCESS_TYPE_COMMAND_GROUP, RULE_ACCESS_SCOPE_SHOW,
     "unknown", DELETE_REQ, 1},
    {"command-group rule, get-next", RULE_ACCESS_TYPE_COMMAND_GROUP, RULE_ACCESS_SCOPE_SHOW,
     "unknown", GETNEXT_REQ, std::nullopt},
    {"command-group rule added, any feature", RULE_ACCESS_TYPE_COMMAND_GROUP,
     RULE_ACCESS_SCOPE_SHOW, "*", SET_REQ, 0},
};

void PrintTo(const rule_case &c, std::ostream *os) { *os << c.what; }

class rule_sent : public library_test, public ::testing::WithParamInterface<rule_case> {};

// Message type 3 for every msg_type; no_flag tells adding from removing. The role
// name is verified first, the record initialised, then filled; no assertion record.
TEST_P(rule_sent, exact_record_with_message_type_3)
{
    const rule_case &c = GetParam();
    for (const olk_bool_t debug_flag : {0u, 1u}) {
        olkd_tk_reset();
        olkd_tk_set_name_verify_result(static_cast<int>(debug_flag)); // 0 and 1 both pass
        auto info = rule_info(c.access_type, c.scope, c.entity, c.msg_type);
        info.debug_flag = debug_flag;
        EXPECT_EQ(olkd_cmi_role_rule_modify(&info), 0u);
        ASSERT_EQ(olkd_tk_call_count(), 1u) << "no feature query";
        const bytes expected = rule_record(info, c.no_flag, "ops");
        EXPECT_TRUE(is_role_request(*olkd_tk_call(0), 0x38F, SET_REQ, expected, kUser, kSession,
                                    kQueue));

        ASSERT_EQ(olkd_tk_util_call_count(), 3u + debug_flag);
        const olkd_tk_util_call_t &verify = *olkd_tk_util_call(0);
        EXPECT_EQ(verify.fn, OLKD_TK_NAME_VERIFY);
        EXPECT_EQ(verify.q, kQueue);
        EXPECT_EQ(verify.name, info.role_name);
        EXPECT_EQ(verify.flags, 5);
        const olkd_tk_util_call_t &init = *olkd_tk_util_call(1);
        EXPECT_EQ(init.fn, OLKD_TK_PERM_GROUP_INIT);
        const olkd_tk_util_call_t &fill = *olkd_tk_util_call(2);
        EXPECT_EQ(fill.fn, OLKD_TK_RULE_POPULATE);
        EXPECT_EQ(fill.record, static_cast<const unsigned char *>(init.record) + 2164);
        EXPECT_EQ(fill.rule_id, 7);
        EXPECT_EQ(fill.perm, RULE_PERMISSION_PERMIT);
        EXPECT_EQ(fill.access_type, c.access_type);
        EXPECT_EQ(fill.access_scope, c.scope);
        EXPECT_EQ(fill.access_entity, c.entity);
        EXPECT_EQ(fill.rule_info_bitset, 0xDEADBEEFu);
        if (debug_flag != 0) {
            const olkd_tk_util_call_t &show = *olkd_tk_util_call(3);
            EXPECT_EQ(show.fn, OLKD_TK_PERM_GROUP_SHOW);
            EXPECT_TRUE(same_bytes(expected, bytes(show.shown, show.shown + kPermGroupSize)));
        }
        EXPECT_TRUE(assert_records().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(cases, rule_sent, ::testing::ValuesIn(kUnvalidated),
                         [](const auto &p) { return std::to_string(p.index); });

// Adding a command-group rule with a listed feature: the query, then the rule.
TEST_F(library_test, rule_command_group_added_makes_the_query_then_the_rule)
{
    map_scopes();
    script_list(kThree);
    const auto info = rule_info(RULE_ACCESS_TYPE_COMMAND_GROUP, RULE_ACCESS_SCOPE_CONFIG, "bbb",
                                SET_REQ);
    EXPECT_EQ(olkd_cmi_role_rule_modify(&info), 0u);
    ASSERT_EQ(olkd_tk_call_count(), 2u);
    expect_query(*olkd_tk_call(0), 0);
    EXPECT_TRUE(is_role_request(*olkd_tk_call(1), 0x38F, SET_REQ, rule_record(info, 0, "ops"),
                                kUser, kSession, kQueue));
    EXPECT_EQ(olkd_tk_util_call(0)->fn, OLKD_TK_NAME_VERIFY) << "verified before the query";
    EXPECT_EQ(olkd_tk_release_count(), 1u) << "the list is released";
}

// A command-group rule to be added whose feature is not valid is refused after the
// query alone; a list that cannot be fetched refuses it in the same way.
TEST_F(library_test, rule_command_group_with_an_invalid_feature_is_refused)
{
    const struct {
        const char *what;
        olkd_tk_answer_t answer;
        const char *entity;
        size_t prints;
        size_t releases;
    } kCases[] = {
        {"not listed", {0, 0, kThree.data(), kThree.size(), 108}, "ddd", 0, 1},
        {"other scope", {0, 0, kThree.data(), kThree.size(), 108}, "aaa", 0, 1},
        {"missing entity", {0, 0, kThree.data(), kThree.size(), 108}, nullptr, 0, 0},
        {"query status 5", {5, 0, kThree.data(), kThree.size(), 108}, "bbb", 0, 1},
        {"query transport failure", {-1, 110, nullptr, 0, 0}, "bbb", 1, 0},
    };
    for (const auto &c : kCases) {
        olkd_tk_reset();
        map_scopes();
        olkd_tk_script_answer(&c.answer);
        const auto info = rule_info(RULE_ACCESS_TYPE_COMMAND_GROUP, RULE_ACCESS_SCOPE_CONFIG,
                                    c.entity, SET_REQ);
        EXPECT_EQ(olkd_cmi_role_rule_modify(&info), OLKD_ERR_INVALID_FEATURE) << c.what;
        EXPECT_EQ(olkd_tk_call_count(), c.entity == nullptr ? 0u : 1u) << c.what;
        EXPECT_EQ(olkd_tk_util_count(OLKD_TK_PERM_GROUP_INIT), 0u) << c.what;
        EXPECT_EQ(olkd_tk_release_count(), c.releases) << c.what;
        ASSERT_EQ(olkd_tk_print_count(), c.prints) << c.what;
        if (c.prints != 0) {
            EXPECT_EQ(olkd_tk_print(0)->level, 1) << c.what;
        }
    }
}

// A missing or unverified role name is refused before any query or record.
TEST_F(library_test, rule_with_an_unusable_role_name_sends_nothing)
{
    for (const bool missing : {true, false}) {
        olkd_tk_reset();
        olkd_tk_set_name_verify_result(-1);
        auto info = rule_info(RULE_ACCESS_TYPE_COMMAND_GROUP, RULE_ACCESS_SCOPE_CONFIG, "bbb",
                              SET_REQ);
        if (missing)
            info.role_name = nullptr;
        EXPECT_EQ(olkd_cmi_role_rule_modify(&info), OLKD_ERR_INVALID_ROLE);
        EXPECT_EQ(olkd_tk_util_count(OLKD_TK_NAME_VERIFY), missing ? 0u : 1u);
        EXPECT_EQ(olkd_tk_util_call_count(), olkd_tk_util_count(OLKD_TK_NAME_VERIFY));
        EXPECT_EQ(olkd_tk_call_count(), 0u);
        EXPECT_EQ(olkd_tk_print_count(), 0u);
        EXPECT_TRUE(assert_records().empty());
    }
}

// rule_type, cmd_type and feature_name are not read; a long role name is cut to 32.
TEST_F(library_test, rule_ignores_rule_type_cmd_type_and_feature_name)
{
    const std::string name40 = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    auto info = rule_info(RULE_ACCESS_TYPE_READ, RULE_ACCESS_SCOPE_FEATURE, "aaa", DELETE_REQ);
    info.role_name = name40.c_str();
    const bytes expected = rule_record(info, 1, name40.substr(0, 32));
    EXPECT_EQ(olkd_cmi_role_rule_modify(&info), 0u);
    info.rule_type = OLKD_PERM_GROUP_RULE_DENY;
    info.cmd_type = OLKD_PERM_GROUP_COMMAND_TYPE_COMMAND;
    info.feature_name = nullptr;
    EXPECT_EQ(olkd_cmi_role_rule_modify(&info), 0u);
    ASSERT_EQ(olkd_tk_call_count(), 2u);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_TRUE(same_bytes(expected, payload_of(*olkd_tk_call(i)))) << "call " << i;
}

TEST_F(library_test, rule_passes_on_the_daemon_status_and_transport_failures)
{
    const auto info = rule_info(RULE_ACCESS_TYPE_READ, RULE_ACCESS_SCOPE_FEATURE, "aaa", SET_REQ);
    expect_exchange_results([&] { return olkd_cmi_role_rule_modify(&info); });
}

} // namespace
