// olkd-sim's handler, one frame at a time: validation of frames and requests, every
// opcode's effect read back through the configuration read, distribution with its
// pending configuration, and the log of changes.
#include "sim_fixture.h"

#include "olkd_sim_status.h"

#include <cstring>

using namespace sim_test;

namespace {

// ---- the status table ---------------------------------------------------------------

TEST(status_table, values_are_fixed)
{
    const std::pair<int, int> kValues[] = {
        {OLKD_SIM_OK, 0},
        {OLKD_SIM_ERR_BAD_REQUEST, 1},
        {OLKD_SIM_ERR_UNKNOWN_OPCODE, 2},
        {OLKD_SIM_ERR_BAD_NAME, 3},
        {OLKD_SIM_ERR_UNKNOWN_ROLE, 4},
        {OLKD_SIM_ERR_ROLE_EXISTS, 5},
        {OLKD_SIM_ERR_ROLE_PREDEFINED, 6},
        {OLKD_SIM_ERR_UNKNOWN_RULE, 7},
        {OLKD_SIM_ERR_UNKNOWN_GROUP, 8},
        {OLKD_SIM_ERR_GROUP_EXISTS, 9},
        {OLKD_SIM_ERR_UNKNOWN_MEMBER, 10},
        {OLKD_SIM_ERR_MEMBER_EXISTS, 11},
        {OLKD_SIM_ERR_NOTHING_PENDING, 12},
        {OLKD_SIM_ERR_NOT_PERMITTED, 13},
        {OLKD_SIM_ERR_STORAGE, 14},
        {OLKD_SIM_ERR_BAD_VALUE, 15},
        {OLKD_SIM_ERR_PENDING, 16},
        {OLKD_SIM_ERR_TOO_LARGE, 17},
        {OLKD_SIM_ERR_BUSY, 18},
        {OLKD_SIM_ERR_LOCKED, 19},
        {OLKD_SIM_ERR_FABRIC_LOCKED, 20},
        {OLKD_SIM_ERR_FABRIC_UNREACHABLE, 21},
        {OLKD_SIM_ERR_OUTCOME_UNKNOWN, 22},
        {OLKD_SIM_ERR_FABRIC_TOO_LARGE, 23},
    };
    for (const auto &[name, value] : kValues)
        EXPECT_EQ(name, value);
#define COUNT_STATUS(name, value, words) +1
    EXPECT_EQ(0 OLKD_SIM_STATUSES(COUNT_STATUS), 24);
#undef COUNT_STATUS
}

// ---- frames and envelopes -----------------------------------------------------------

bytes with_u32(bytes b, size_t offset, uint32_t value)
{
    // The frame is a by-value copy, so the caller's bytes stay as they were and calls can be
    // nested to alter two words of one frame, as the case with wrapping lengths does.
    put_u32(b, offset, value);
    return b;
}

TEST_F(handler_test, unreadable_or_malformed_frames_are_refused_and_change_nothing)
{
    // A complete request to create r1. The altered cases below start from it and differ in one
    // place, or in two for the wrapping lengths, so a refusal can be traced to that change.
    const bytes good = request(kOpcRoleName, perm_group(kOpRoleName, 0, "r1"));
    bytes shorter = good;
    shorter.pop_back();
    bytes longer = good;
    longer.push_back(0);
    // The offsets patched are header words: 0 magic, 4 version, 28 user name length, 32 session id
    // length, 36 payload length. The header thus ends at byte 40, and 39 bytes fall one short. In
    // the last case 0xFFFFFFFF + 2 is 1 in 32-bit arithmetic, so a check on a 32-bit sum of the
    // lengths would see a small number; the lengths must be judged one by one or added in a wider
    // type.
    const struct {
        const char *name;
        bytes frame;
        // The close flag expected in the answer. It is set where no header of the known kind could
        // be read: too few bytes, or a wrong magic or version. Where the header is readable but
        // its lengths are wrong, the request is refused with the flag clear.
        bool closes;
    } kCases[] = {
        {"empty", {}, true},
        {"shorter than a header", bytes(39, 0), true},
        {"wrong magic", with_u32(good, 0, 0x4F4C4B58u), true},
        {"wrong version", with_u32(good, 4, 2), true},
        {"a byte short", shorter, false},
        {"a byte over", longer, false},
        {"user name over the limit", with_u32(good, 28, 257), false},
        {"session id over the limit", with_u32(good, 32, 257), false},
        {"payload over the limit", with_u32(good, 36, 65537), false},
        {"lengths that wrap", with_u32(with_u32(good, 28, 0xFFFFFFFFu), 32, 2), false},
    };
    // Text of the whole configuration, compared again after the loop. Comparing once at the end is
    // enough, since a change let in by one of the frames would still show.
    const std::string before = everything();
    for (const auto &c : kCases) {
        const auto a = handle(c.frame);
        EXPECT_EQ(a.status, OLKD_SIM_ERR_BAD_REQUEST) << c.name;
        EXPECT_EQ(a.close, c.closes) << c.name;
        EXPECT_TRUE(a.data.empty()) << c.name;
    }
    EXPECT_EQ(everything(), before);
    // This sends the same creation that the bad frames carried. Had one of them been carried out
    // after all, r1 would exist and the answer would be OLKD_SIM_ERR_ROLE_EXISTS instead of OK.
    EXPECT_EQ(create_role("r1"), OLKD_SIM_OK) << "the handler still serves";
}

TEST_F(handler_test, unknown_opcodes_are_refused)
{
    // The message type and service are ones that known opcodes use, and the payload is empty. The
    // answer must be the unknown opcode status and not a bad request, so the opcode has to be
    // looked up before the rest of the envelope is judged.
    for (const uint32_t opcode :
         {0u, 0x38Eu, 0x390u, 0x398u, 0x1DE5u, 0x1DF4u, 0x1E00u, 0xFFFFFFFFu})
        EXPECT_EQ(handle(frame(opcode, kSet, 37, {})).status, OLKD_SIM_ERR_UNKNOWN_OPCODE)
            << opcode;
}

// Each opcode with its message type, service value and payload size as the library
// sends them; one step away from any of them is refused.
TEST_F(handler_test, opcodes_take_only_their_message_type_service_and_payload_size)
{
    // The message type does not tell a write from a read: kOpcRoleName takes kGet although it
    // creates and deletes roles. The three role opcodes share one record size, 2376, while commit
    // and abort carry no payload. The wrong type listed for an opcode is one that other requests
    // do use, so being a known type is not enough.
    const struct {
        uint32_t opcode;
        uint32_t msg_type;
        uint32_t wrong_msg_type;
        uint32_t service;
        size_t size;
    } kEnvelopes[] = {
        {kOpcRoleName, kGet, kSet, 37, 2376},   {kOpcRoleDescr, kSet, kGet, 37, 2376},
        {kOpcRoleConfig, kSet, kGet, 37, 2376}, {kOpcFeatureNames, kGet, kSet, 296, 4},
        {kOpcCompGroup, kSet, kDelete, 37, 76}, {kOpcDistribute, kSet, kGet, 37, 4},
        {kOpcCommit, kSet, kDelete, 37, 0},     {kOpcAbort, kSet, kGet, 37, 0},
        {kOpcConfigGet, kGet, kSet, 37, 44},
    };
    const std::string before = everything();
    for (const auto &e : kEnvelopes) {
        const bytes payload(e.size, 0);
        // Adds the opcode to the failure text, since the checks in this loop look alike for all
        // nine entries.
        SCOPED_TRACE(e.opcode);
        EXPECT_EQ(handle(frame(e.opcode, e.wrong_msg_type, e.service, payload)).status,
                  OLKD_SIM_ERR_BAD_REQUEST);
        EXPECT_EQ(handle(frame(e.opcode, 0xFFFFFFFFu, e.service, payload)).status,
                  OLKD_SIM_ERR_BAD_REQUEST);
        // Swaps the two services in use: an opcode of service 37 is sent with 296, and the feature
        // list, which belongs to 296, is sent with 37. A handler that accepted either service for
        // any opcode would fail here.
        EXPECT_EQ(handle(frame(e.opcode, e.msg_type, e.service == 37 ? 296 : 37, payload)).status,
                  OLKD_SIM_ERR_BAD_REQUEST);
        EXPECT_EQ(handle(frame(e.opcode, e.msg_type, e.service, bytes(e.size + 1, 0))).status,
                  OLKD_SIM_ERR_BAD_REQUEST);
        // Commit and abort have size 0, where size - 1 would wrap to the largest size_t and the
        // construction of the payload would throw. For them one byte too many is the only wrong
        // size next to the right one.
        if (e.size > 0) {
            EXPECT_EQ(handle(frame(e.opcode, e.msg_type, e.service, bytes(e.size - 1, 0))).status,
                      OLKD_SIM_ERR_BAD_REQUEST);
        }
    }
    EXPECT_EQ(everything(), before);
}

// ---- roles ----------------------------------------------------------------------------

TEST_F(handler_test, predefined_roles_exist_from_the_start_and_cannot_be_changed)
{
    // The whole text is compared, so an extra role or line would show as well. Roles are listed by
    // name, which puts auditor before the two platform roles, and each role line is followed by
    // its restriction lines, all off at the start.
    EXPECT_EQ(read(kOpRoleListGet),
              "distribution off pending no\n"
              "role auditor predefined\n" +
                  restrictions_off("auditor") + "role platform-admin predefined\n" +
                  restrictions_off("platform-admin") + "role platform-operator predefined\n" +
                  restrictions_off("platform-operator"));
    const std::string before = everything();
    // Covers creation, deletion, description, rule and restriction for the three names. Creation
    // must answer OLKD_SIM_ERR_ROLE_PREDEFINED although the role also exists, so that check comes
    // before the one for OLKD_SIM_ERR_ROLE_EXISTS.
    for (const std::string name : {"platform-admin", "platform-operator", "auditor"}) {
        EXPECT_EQ(create_role(name), OLKD_SIM_ERR_ROLE_PREDEFINED);
        EXPECT_EQ(send(kOpcRoleName, perm_group(kOpRoleName, 1, name)),
                  OLKD_SIM_ERR_ROLE_PREDEFINED);
        // The description and the rule sent here are otherwise well formed. Being predefined is
        // then the one reason left for the refusal.
        bytes descr = perm_group(kOpRoleDesc, 0, name);
        put_text(descr, kDescr, "mine now");
        EXPECT_EQ(send(kOpcRoleDescr, descr), OLKD_SIM_ERR_ROLE_PREDEFINED);
        EXPECT_EQ(send(kOpcRoleConfig, rule_record(0, name, 1, 1, 1, 5, "")),
                  OLKD_SIM_ERR_ROLE_PREDEFINED);
        EXPECT_EQ(send(kOpcRoleConfig, perm_group(kOpVsanRestriction, 0, name)),
                  OLKD_SIM_ERR_ROLE_PREDEFINED);
    }
    EXPECT_EQ(everything(), before);
}

TEST_F(handler_test, roles_are_created_once_and_deleted_once)
{
    // Creation and deletion use the same opcode and record; the second argument of perm_group,
    // no_flag, tells them apart, 0 to create and 1 to delete. Repeating either is an error and not
    // a silent success, so the second creation and the second deletion must fail.
    EXPECT_EQ(create_role("r1"), OLKD_SIM_OK);
    EXPECT_EQ(role_lines("r1"), "role r1 user\n" + restrictions_off("r1"));
    EXPECT_EQ(create_role("r1"), OLKD_SIM_ERR_ROLE_EXISTS);
    EXPECT_EQ(send(kOpcRoleName, perm_group(kOpRoleName, 1, "r1")), OLKD_SIM_OK);
    EXPECT_EQ(role_lines("r1"), "status 4");
    EXPECT_EQ(send(kOpcRoleName, perm_group(kOpRoleName, 1, "r1")), OLKD_SIM_ERR_UNKNOWN_ROLE);
}

TEST_F(handler_test, a_deleted_role_takes_its_rules_and_values_along)
{
    ASSERT_EQ(create_role("r1"), OLKD_SIM_OK);
    ASSERT_EQ(send(kOpcRoleConfig, rule_record(0, "r1", 7, 1, 2, 11, "vlan")), OLKD_SIM_OK);
    ASSERT_EQ(send(kOpcRoleConfig, perm_group(kOpVrfRestriction, 0, "r1")), OLKD_SIM_OK);
    ASSERT_EQ(send(kOpcRoleName, perm_group(kOpRoleName, 1, "r1")), OLKD_SIM_OK);
    // Creating the role again under the same name is what brings leftovers to light. If deletion
    // removed only the role's own row, rule 7 and the vrf restriction would reappear on the new r1
    // and give it settings nobody asked for.
    ASSERT_EQ(create_role("r1"), OLKD_SIM_OK);
    EXPECT_EQ(role_lines("r1"), "role r1 user\n" + restrictions_off("r1"));
}

TEST_F(handler_test, role_requests_need_their_operation_a_set_or_delete_flag_and_a_name)
{
    // The name starts at byte 8, after the operation and no_flag words, so 32 characters fill
    // bytes 8 to 39 and the terminator belongs at byte 40. Overwriting that byte leaves 33
    // characters with no end, and the handler must refuse the name instead of reading on or
    // cutting it to 32.
    bytes unterminated = perm_group(kOpRoleName, 0, std::string(32, 'x'));
    unterminated[40] = 'y';
    const struct {
        const char *name;
        bytes record;
        // A wrong operation or flag is a fault of the request, a wrong name has a status of its
        // own. No_flag accepts exactly 0 and 1 here: taking any non-zero value as a deletion would
        // let the unset value 0xFFFFFFFF delete a role.
        int32_t status;
    } kCases[] = {
        {"no_flag as the initialiser leaves it", perm_group(kOpRoleName, 0xFFFFFFFFu, "r1"),
         OLKD_SIM_ERR_BAD_REQUEST},
        {"no_flag 2", perm_group(kOpRoleName, 2, "r1"), OLKD_SIM_ERR_BAD_REQUEST},
        {"operation 0", perm_group(0, 0, "r1"), OLKD_SIM_ERR_BAD_REQUEST},
        {"the description's operation", perm_group(kOpRoleDesc, 0, "r1"), OLKD_SIM_ERR_BAD_REQUEST},
        {"empty name", perm_group(kOpRoleName, 0, ""), OLKD_SIM_ERR_BAD_NAME},
        {"33 bytes without a terminator", unterminated, OLKD_SIM_ERR_BAD_NAME},
    };
    const std::string before = everything();
    for (const auto &c : kCases)
        EXPECT_EQ(send(kOpcRoleName, c.record), c.status) << c.name;
    EXPECT_EQ(everything(), before);
}

// A role is created only under a name that the role configuration operations take later:
// 1 to 32 characters, an ASCII letter first, then ASCII letters, digits, '-', '_', '.'.
TEST_F(handler_test, a_role_is_created_only_with_a_well_formed_name)
{
    const std::string before = everything();
    // The names break the rule in different ways: a digit, '-', '_' or '.' in first place, and a
    // space, a slash or bytes outside ASCII further on. "_x" and ".x" use characters that are
    // allowed, but not at the start.
    for (const std::string name : {"1234", "bad name", "-dash", "r\xC3\xB4le", "bad/name", "_x",
                                   ".x", "a b%\x7F\xC3\xA9"}) {
        EXPECT_EQ(create_role(name), OLKD_SIM_ERR_BAD_NAME) << name;
        // The read answers that there is no such role, not that the name is bad. Reads must accept
        // names that creation refuses, or a role already stored under such a name could not be
        // shown.
        EXPECT_EQ(role_lines(name), "status 4") << name;
    }
    EXPECT_EQ(everything(), before);
    // A refused request leaves no line in the log, since the log records changes.
    EXPECT_TRUE(log_.empty());
    // These cover the limits: one character, a digit in second place, each of the punctuation
    // characters, and the longest name of 32. The elements are spelled as std::string because a
    // braced list needs one common element type for the loop.
    for (const std::string &name : {std::string("a"), std::string("Z9"),
                                     std::string("net.ops_2-east"), std::string(32, 'n')}) {
        EXPECT_EQ(create_role(name), OLKD_SIM_OK) << name;
        EXPECT_EQ(role_lines(name), "role " + name + " user\n" + restrictions_off(name));
    }
}

// A role of a state file written before, under a name no create takes now, is kept byte
// for byte, shown percent-encoded, and can still be changed and deleted.
TEST_F(handler_test, a_role_kept_under_another_name_stays_readable_and_deletable)
{
    // Mixes the kinds of bytes that need encoding in a read: the space becomes %20, the percent
    // sign %25, the byte 7F %7F, and the two bytes of the accented letter %C3%A9, one escape per
    // byte and not per character.
    const std::string odd = "a b%\x7F\xC3\xA9";
    {
        // The row goes straight into the store's running view because a create request would
        // refuse the name. The inner block ends the transaction before the handler is used again
        // on the same store.
        olkd_sim::role_row row;
        row.name = odd;
        olkd_sim::store::transaction t(*db_);
        db_->put_role(olkd_sim::view::running, row);
        t.commit();
    }
    EXPECT_EQ(role_lines(odd),
              "role a%20b%25%7F%C3%A9 user\n" + restrictions_off("a%20b%25%7F%C3%A9"));
    EXPECT_EQ(create_role(odd), OLKD_SIM_ERR_BAD_NAME) << "refused for its name first";
    // The checks for changing and deleting must not apply the stricter rule for new names. If they
    // did, a role kept from an earlier state file could never be altered or removed by request.
    EXPECT_EQ(send(kOpcRoleConfig, perm_group(kOpVsanRestriction, 0, odd)), OLKD_SIM_OK);
    EXPECT_EQ(send(kOpcRoleName, perm_group(kOpRoleName, 1, odd)), OLKD_SIM_OK);
    EXPECT_EQ(role_lines(odd), "status 4");
}

// ---- descriptions ---------------------------------------------------------------------

bytes descr_record(uint32_t no_flag, const std::string &role, const std::string &text)
{
    // The record has the same layout as one that names a role, with the text added at kDescr. The
    // text is written even with no_flag 1, which lets a test show that a clearing request does not
    // look at it.
    bytes b = perm_group(kOpRoleDesc, no_flag, role);
    put_text(b, kDescr, text);
    return b;
}

TEST_F(handler_test, descriptions_are_set_replaced_and_cleared)
{
    ASSERT_EQ(create_role("r1"), OLKD_SIM_OK);
    EXPECT_EQ(send(kOpcRoleDescr, descr_record(0, "r1", "first one")), OLKD_SIM_OK);
    EXPECT_EQ(send(kOpcRoleDescr, descr_record(0, "r1", "the 2nd")), OLKD_SIM_OK);
    // The second text replaces the first and is not added to it. In a read the description has a
    // line of its own between the role line and the restrictions, and its space is written as %20
    // so that the value stays one word.
    EXPECT_EQ(role_lines("r1"), "role r1 user\ndescr r1 the%202nd\n" + restrictions_off("r1"));
    // Clearing ignores whatever the field holds.
    EXPECT_EQ(send(kOpcRoleDescr, descr_record(1, "r1", "ignored")), OLKD_SIM_OK);
    EXPECT_EQ(role_lines("r1"), "role r1 user\n" + restrictions_off("r1"));
    // The longest description taken is 127 characters; the next test sends 128 and 129 and expects
    // a refusal, not a shortened text.
    const std::string longest(127, 'd');
    EXPECT_EQ(send(kOpcRoleDescr, descr_record(0, "r1", longest)), OLKD_SIM_OK);
    EXPECT_EQ(role_lines("r1"),
              "role r1 user\ndescr r1 " + longest + "\n" + restrictions_off("r1"));
}

TEST_F(handler_test, descriptions_are_refused_when_too_long_or_for_unknown_roles)
{
    ASSERT_EQ(create_role("r1"), OLKD_SIM_OK);
    const std::string before = everything();
    EXPECT_EQ(send(kOpcRoleDescr, descr_record(0, "r1", std::string(128, 'd'))),
              OLKD_SIM_ERR_BAD_VALUE);
    EXPECT_EQ(send(kOpcRoleDescr, descr_record(0, "r1", std::string(129, 'd'))),
              OLKD_SIM_ERR_BAD_VALUE);
    EXPECT_EQ(send(kOpcRoleDescr, descr_record(0, "nobody", "x")), OLKD_SIM_ERR_UNKNOWN_ROLE);
    // Two ways for the envelope to be right and the record wrong: a flag left unset, and an
    // operation that belongs to another opcode. The record's operation must match the opcode it
    // arrives under, although both opcodes take records of the same size.
    EXPECT_EQ(send(kOpcRoleDescr, descr_record(0xFFFFFFFFu, "r1", "x")), OLKD_SIM_ERR_BAD_REQUEST);
    EXPECT_EQ(send(kOpcRoleDescr, perm_group(kOpRoleName, 0, "r1")), OLKD_SIM_ERR_BAD_REQUEST);
    EXPECT_EQ(everything(), before);
}

// ---- rules ----------------------------------------------------------------------------

TEST_F(handler_test, rules_are_added_replaced_by_id_listed_by_id_and_deleted)
{
    ASSERT_EQ(create_role("r1"), OLKD_SIM_OK);
    // The arguments after the role are id, permission, access type, scope and entity; permission 1
    // reads back as permit and 2 as deny. The ids are sent as 10, 2, 256 and then 10 again, so the
    // listing below proves both the sorting and the replacement.
    EXPECT_EQ(send(kOpcRoleConfig, rule_record(0, "r1", 10, 1, 4, 11, "vlan")), OLKD_SIM_OK);
    EXPECT_EQ(send(kOpcRoleConfig, rule_record(0, "r1", 2, 2, 3, 4, "show running-config")),
              OLKD_SIM_OK);
    EXPECT_EQ(send(kOpcRoleConfig, rule_record(0, "r1", 256, 1, 1, 5, "")), OLKD_SIM_OK);
    EXPECT_EQ(send(kOpcRoleConfig, rule_record(0, "r1", 10, 2, 4, 12, "aaa")), OLKD_SIM_OK);
    // Ids are ordered as numbers: as text, 10 and 256 would come before 2. Rule 10 appears once,
    // with the values of its second sending. An empty entity is written as a lone "%", which keeps
    // the number of words on the line the same.
    EXPECT_EQ(role_lines("r1"), "role r1 user\n" + restrictions_off("r1") +
                                    "rule r1 2 deny 3 4 show%20running-config\n"
                                    "rule r1 10 deny 4 12 aaa\n"
                                    "rule r1 256 permit 1 5 %\n");
    // A deletion names the id only.
    EXPECT_EQ(send(kOpcRoleConfig, rule_record(1, "r1", 2, 0, 0, 0, "")), OLKD_SIM_OK);
    EXPECT_EQ(send(kOpcRoleConfig, rule_record(1, "r1", 2, 0, 0, 0, "")),
              OLKD_SIM_ERR_UNKNOWN_RULE);
    EXPECT_EQ(role_lines("r1"), "role r1 user\n" + restrictions_off("r1") +
                                    "rule r1 10 deny 4 12 aaa\nrule r1 256 permit 1 5 %\n");
}

TEST_F(handler_test, rules_with_values_out_of_range_are_refused)
{
    ASSERT_EQ(create_role("r1"), OLKD_SIM_OK);
    // 193 characters fill the entity field and leave no room for the terminator.
    bytes unterminated = rule_record(0, "r1", 1, 1, 1, 1, std::string(193, 'e'));
    // Most cases change one argument of an otherwise good rule. Together with the rules accepted
    // in the test before, they fix the ids at 1 to 256, the permission at 1 or 2 and the access
    // type at 1 to 4. Scopes have a gap: 5 and 11 are taken, 6 is not, so a plain check of lowest
    // and highest would not do. An empty entity is refused for scope 1 but was taken for scope 5.
    const struct {
        const char *name;
        bytes record;
        int32_t status;
    } kCases[] = {
        {"id 0", rule_record(0, "r1", 0, 1, 1, 1, "f"), OLKD_SIM_ERR_BAD_VALUE},
        {"id 257", rule_record(0, "r1", 257, 1, 1, 1, "f"), OLKD_SIM_ERR_BAD_VALUE},
        {"delete id 0", rule_record(1, "r1", 0, 1, 1, 1, "f"), OLKD_SIM_ERR_BAD_VALUE},
        {"perms unknown", rule_record(0, "r1", 1, 0, 1, 1, "f"), OLKD_SIM_ERR_BAD_VALUE},
        {"perms 3", rule_record(0, "r1", 1, 3, 1, 1, "f"), OLKD_SIM_ERR_BAD_VALUE},
        {"access type 0", rule_record(0, "r1", 1, 1, 0, 1, "f"), OLKD_SIM_ERR_BAD_VALUE},
        {"access type 5", rule_record(0, "r1", 1, 1, 5, 1, "f"), OLKD_SIM_ERR_BAD_VALUE},
        {"scope unknown", rule_record(0, "r1", 1, 1, 1, 0, "f"), OLKD_SIM_ERR_BAD_VALUE},
        {"scope 6", rule_record(0, "r1", 1, 1, 1, 6, "f"), OLKD_SIM_ERR_BAD_VALUE},
        {"scope 16", rule_record(0, "r1", 1, 1, 1, 16, "f"), OLKD_SIM_ERR_BAD_VALUE},
        {"empty entity of a feature", rule_record(0, "r1", 1, 1, 1, 1, ""), OLKD_SIM_ERR_BAD_VALUE},
        {"entity without a terminator", unterminated, OLKD_SIM_ERR_BAD_VALUE},
        {"unknown role", rule_record(0, "nobody", 1, 1, 1, 1, "f"), OLKD_SIM_ERR_UNKNOWN_ROLE},
        {"no_flag unset", rule_record(0xFFFFFFFFu, "r1", 1, 1, 1, 1, "f"),
         OLKD_SIM_ERR_BAD_REQUEST},
        {"operation unknown", with_u32(rule_record(0, "r1", 1, 1, 1, 1, "f"), 0, 0x1004),
         OLKD_SIM_ERR_BAD_REQUEST},
        // The codes of a change of a role are not contiguous: none in the gaps.
        {"operation 0x100A", with_u32(rule_record(0, "r1", 1, 1, 1, 1, "f"), 0, 0x100A),
         OLKD_SIM_ERR_BAD_REQUEST},
        {"operation 0x100F", with_u32(rule_record(0, "r1", 1, 1, 1, 1, "f"), 0, 0x100F),
         OLKD_SIM_ERR_BAD_REQUEST},
        {"operation 0x1082", with_u32(rule_record(0, "r1", 1, 1, 1, 1, "f"), 0, 0x1082),
         OLKD_SIM_ERR_BAD_REQUEST},
        {"operation 0x1087", with_u32(rule_record(0, "r1", 1, 1, 1, 1, "f"), 0, 0x1087),
         OLKD_SIM_ERR_BAD_REQUEST},
    };
    // Taken after r1 was created, so the comparison at the end also proves that none of the
    // refused rules was stored for it.
    const std::string before = everything();
    for (const auto &c : kCases)
        EXPECT_EQ(send(kOpcRoleConfig, c.record), c.status) << c.name;
    // Rule and restriction requests always come as SET_REQ.
    EXPECT_EQ(
        handle(frame(kOpcRoleConfig, kDelete, 37, rule_record(1, "r1", 1, 1, 1, 1, "f"))).status,
        OLKD_SIM_ERR_BAD_REQUEST);
    EXPECT_EQ(everything(), before);
}

// ---- restrictions and allowed values ----------------------------------------------------

TEST_F(handler_test, restrictions_turn_on_with_no_flag_0_and_off_with_1)
{
    ASSERT_EQ(create_role("r1"), OLKD_SIM_OK);
    for (const uint32_t op :
         {kOpVsanRestriction, kOpVlanRestriction, kOpIntfRestriction, kOpVrfRestriction})
        EXPECT_EQ(send(kOpcRoleConfig, perm_group(op, 0, "r1")), OLKD_SIM_OK);
    EXPECT_EQ(send(kOpcRoleConfig, perm_group(kOpVlanRestriction, 1, "r1")), OLKD_SIM_OK);
    // Turning off a restriction that is already off succeeds, unlike deleting a rule twice. The
    // request states the wanted value, so repeating it is no error.
    EXPECT_EQ(send(kOpcRoleConfig, perm_group(kOpVlanRestriction, 1, "r1")), OLKD_SIM_OK);
    EXPECT_EQ(role_lines("r1"), "role r1 user\nrestrict r1 vsan on\nrestrict r1 vlan off\n"
                                "restrict r1 intf on\nrestrict r1 vrf on\n");
}

// Of the role changes of one opcode, only the allowed values say set or clear in their
// message type as well: SET_REQ with no_flag 0, DELETE_REQ with 1. A rule or a
// restriction comes as SET_REQ either way. Any other pairing is refused and changes
// nothing.
TEST_F(handler_test, role_changes_take_only_their_message_type_for_each_no_flag)
{
    ASSERT_EQ(create_role("r1"), OLKD_SIM_OK);
    // The second field says whether the message type must agree with no_flag. Nine operations, two
    // flags and two message types give 36 requests, of which 18 have a pairing that is taken.
    const struct {
        uint32_t operation;
        bool follows_no_flag;
    } kOperations[] = {
        {kOpRule, false},
        {kOpVsanRestriction, false},
        {kOpVlanRestriction, false},
        {kOpIntfRestriction, false},
        {kOpVrfRestriction, false},
        {kOpPermitVsan, true},
        {kOpPermitVlan, true},
        {kOpPermitIntf, true},
        {kOpPermitVrf, true},
    };
    for (const auto &o : kOperations) {
        for (const uint32_t no_flag : {0u, 1u}) {
            for (const uint32_t msg_type : {kSet, kDelete}) {
                // For kOpPermitVsan with no_flag 1 the expected type is kDelete, so kSet is
                // refused; for kOpRule with no_flag 1 the expected type stays kSet, so kDelete is
                // refused.
                const bool taken = o.follows_no_flag ? msg_type == (no_flag == 0 ? kSet : kDelete)
                                                     : msg_type == kSet;
                // Read anew for each request, because the accepted ones in between do change the
                // role, for example by turning a restriction on. A single snapshot from before the
                // loops would no longer match.
                const std::string before = everything();
                const int32_t status = handle(frame(kOpcRoleConfig, msg_type, 37,
                                                    perm_group(o.operation, no_flag, "r1")))
                                           .status;
                SCOPED_TRACE(std::to_string(o.operation) + " no_flag " + std::to_string(no_flag) +
                             " message type " + std::to_string(msg_type));
                if (taken) {
                    // The record names just the operation, the flag and the role, so a request
                    // with a good pairing may still fail for its missing values, as a rule without
                    // a valid id does. What counts here is that it is not refused as a bad
                    // request.
                    EXPECT_NE(status, OLKD_SIM_ERR_BAD_REQUEST);
                } else {
                    EXPECT_EQ(status, OLKD_SIM_ERR_BAD_REQUEST);
                    EXPECT_EQ(everything(), before);
                }
            }
        }
    }
}

// What differs between the two kinds of identifier lists, so that one set of tests serves both.
struct id_kind {
    uint32_t operation;
    // The first word of the line that shows the list in a role read. It also serves as the name of
    // the test instance, so it must be unique and made of letters, digits or underscores, as
    // GoogleTest requires.
    const char *line;
};

class allowed_ids : public handler_test, public ::testing::WithParamInterface<id_kind> {};

INSTANTIATE_TEST_SUITE_P(kinds, allowed_ids,
                         ::testing::Values(id_kind{kOpPermitVsan, "vsans"},
                                           id_kind{kOpPermitVlan, "vlans"}),
                         [](const auto &p) { return std::string(p.param.line); });

// A SET_REQ adds its identifiers to the allowed ones, a DELETE_REQ removes them.
TEST_P(allowed_ids, are_added_and_removed_by_set)
{
    const id_kind &k = GetParam();
    // Derives the message type from no_flag, so the two cannot disagree here. Pairings that do
    // disagree are covered by the refusals in the next test.
    auto change = [&](uint32_t no_flag, std::vector<unsigned> ids) {
        return handle(frame(kOpcRoleConfig, no_flag == 0 ? kSet : kDelete, 37,
                            id_set_record(k.operation, no_flag, "r1", ids)))
            .status;
    };
    ASSERT_EQ(create_role("r1"), OLKD_SIM_OK);
    EXPECT_EQ(change(0, {1, 2, 3, 10}), OLKD_SIM_OK);
    EXPECT_EQ(change(0, {20, 4094}), OLKD_SIM_OK);
    // The second request added to the first instead of replacing it. Neighbouring identifiers are
    // joined in the output: 1, 2 and 3 become 1-3, while single ones stand alone.
    EXPECT_EQ(role_lines("r1"),
              "role r1 user\n" + restrictions_off("r1") + k.line + " r1 1-3,10,20,4094\n");
    // 30 was never allowed, and removing it along with 2 and 20 is no error; identifiers that are
    // absent are passed over. Taking 2 out splits the range 1-3 into 1 and 3.
    EXPECT_EQ(change(1, {2, 20, 30}), OLKD_SIM_OK);
    EXPECT_EQ(role_lines("r1"),
              "role r1 user\n" + restrictions_off("r1") + k.line + " r1 1,3,10,4094\n");
    // When the last identifier goes, the line goes too. A read then shows no list at all and not
    // an empty one.
    EXPECT_EQ(change(1, {1, 3, 10, 4094}), OLKD_SIM_OK);
    EXPECT_EQ(role_lines("r1"), "role r1 user\n" + restrictions_off("r1"));
}

TEST_P(allowed_ids, refuse_sets_that_are_empty_out_of_range_or_misdeclared)
{
    const id_kind &k = GetParam();
    ASSERT_EQ(create_role("r1"), OLKD_SIM_OK);
    // The size word lies at a different offset in each kind of record, and the cases below
    // overwrite it to declare a wrong size for a set that is otherwise good.
    const size_t size_at = k.operation == kOpPermitVsan ? kVsanSize : kVlanSize;
    // Valid identifiers run from 1 to 4094, the highest being accepted in the test above. The set
    // {0, 5} shows that one bad identifier refuses the whole request: 5 must not be added, which
    // the comparison at the end confirms. The wrong pairings of message type and flag are bad
    // requests, not bad values, even though their sets are good.
    const struct {
        const char *name;
        uint32_t msg_type;
        bytes record;
        int32_t status;
    } kCases[] = {
        {"empty", kSet, id_set_record(k.operation, 0, "r1", {}), OLKD_SIM_ERR_BAD_VALUE},
        {"identifier 0", kSet, id_set_record(k.operation, 0, "r1", {0, 5}), OLKD_SIM_ERR_BAD_VALUE},
        {"identifier 4095", kSet, id_set_record(k.operation, 0, "r1", {4095}),
         OLKD_SIM_ERR_BAD_VALUE},
        {"size word 0", kSet, with_u32(id_set_record(k.operation, 0, "r1", {5}), size_at, 0),
         OLKD_SIM_ERR_BAD_VALUE},
        {"size word 4095", kSet, with_u32(id_set_record(k.operation, 0, "r1", {5}), size_at, 4095),
         OLKD_SIM_ERR_BAD_VALUE},
        {"SET_REQ with no_flag 1", kSet, id_set_record(k.operation, 1, "r1", {5}),
         OLKD_SIM_ERR_BAD_REQUEST},
        {"DELETE_REQ with no_flag 0", kDelete, id_set_record(k.operation, 0, "r1", {5}),
         OLKD_SIM_ERR_BAD_REQUEST},
        {"GETNEXT_REQ with no_flag unset", kGetNext,
         id_set_record(k.operation, 0xFFFFFFFFu, "r1", {5}), OLKD_SIM_ERR_BAD_REQUEST},
        {"unknown role", kSet, id_set_record(k.operation, 0, "nobody", {5}),
         OLKD_SIM_ERR_UNKNOWN_ROLE},
    };
    const std::string before = everything();
    for (const auto &c : kCases)
        EXPECT_EQ(handle(frame(kOpcRoleConfig, c.msg_type, 37, c.record)).status, c.status)
            << c.name;
    EXPECT_EQ(everything(), before);
}

bytes intf_record(uint32_t no_flag, uint32_t size, uint32_t count, int32_t mask,
                  const std::vector<std::pair<uint32_t, uint32_t>> &ranges)
{
    // The role is fixed to r1, so a test that expects success must create it first. The count is
    // passed apart from the ranges on purpose: a test can then declare fewer ranges than it
    // writes, or more.
    bytes b = perm_group(kOpPermitIntf, no_flag, "r1");
    put_u32(b, kIntfSize, size);
    put_u32(b, kIntfCount, count);
    put_u32(b, kIntfMask, static_cast<uint32_t>(mask));
    for (size_t i = 0; i < ranges.size(); ++i) {
        // A range takes 8 bytes, its first value and then its last. Range 1, for example, lies at
        // kIntfRanges + 8 and + 12.
        put_u32(b, kIntfRanges + 8 * i, ranges[i].first);
        put_u32(b, kIntfRanges + 8 * i + 4, ranges[i].second);
    }
    return b;
}

TEST_F(handler_test, an_interface_list_is_set_whole_and_cleared)
{
    ASSERT_EQ(create_role("r1"), OLKD_SIM_OK);
    // The third range lies beyond range_count and is not part of the list.
    EXPECT_EQ(send(kOpcRoleConfig, intf_record(0, 64, 2, -1, {{1, 4}, {9, 9}, {20, 30}})),
              OLKD_SIM_OK);
    // The mask was sent as the bits 0xFFFFFFFF and must come back as -1, so it is kept as a signed
    // number. A range of a single value is written with both ends, 9-9, unlike the identifier
    // lists, which write a single value once.
    EXPECT_EQ(role_lines("r1"),
              "role r1 user\n" + restrictions_off("r1") + "intf r1 64 -1 1-4,9-9\n");
    // The largest list taken: 64 ranges of one value each, 100-100 to 163-163. It is used again
    // below, where the declared count goes beyond what the record holds.
    std::vector<std::pair<uint32_t, uint32_t>> full;
    for (uint32_t i = 0; i < 64; ++i)
        full.emplace_back(100 + i, 100 + i);
    EXPECT_EQ(send(kOpcRoleConfig, intf_record(0, 7, 64, 3, full)), OLKD_SIM_OK);
    EXPECT_NE(role_lines("r1").find("intf r1 7 3 100-100,101-101,"), std::string::npos);
    // Clearing succeeds with a size, count and mask of 0, although a count of 0 is refused when
    // setting. The limits on the list apply only to a request that sets one.
    EXPECT_EQ(handle(frame(kOpcRoleConfig, kDelete, 37, intf_record(1, 0, 0, 0, {}))).status,
              OLKD_SIM_OK);
    EXPECT_EQ(role_lines("r1"), "role r1 user\n" + restrictions_off("r1"));

    const std::string before = everything();
    // Counts of 0 and 65 lie just outside the range of 1 to 64. The count 0xFFFFFFFF would be -1
    // if read as signed and would pass a check for at most 64, so it must be compared as unsigned.
    // A range whose first value exceeds its last, 9 to 8, refuses the list even though the range
    // before it is good.
    EXPECT_EQ(send(kOpcRoleConfig, intf_record(0, 64, 0, 0, {})), OLKD_SIM_ERR_BAD_VALUE);
    EXPECT_EQ(send(kOpcRoleConfig, intf_record(0, 64, 65, 0, full)), OLKD_SIM_ERR_BAD_VALUE);
    EXPECT_EQ(send(kOpcRoleConfig, intf_record(0, 64, 0xFFFFFFFFu, 0, full)),
              OLKD_SIM_ERR_BAD_VALUE);
    EXPECT_EQ(send(kOpcRoleConfig, intf_record(0, 64, 2, 0, {{1, 4}, {9, 8}})),
              OLKD_SIM_ERR_BAD_VALUE);
    EXPECT_EQ(everything(), before);
}

TEST_F(handler_test, an_allowed_vrf_is_set_replaced_and_cleared)
{
    ASSERT_EQ(create_role("r1"), OLKD_SIM_OK);
    // Sends the message type that goes with the flag, as for the other allowed values, with the
    // name written at kVrf.
    auto vrf = [&](uint32_t no_flag, const std::string &name) {
        bytes b = perm_group(kOpPermitVrf, no_flag, "r1");
        put_text(b, kVrf, name);
        return handle(frame(kOpcRoleConfig, no_flag == 0 ? kSet : kDelete, 37, b)).status;
    };
    EXPECT_EQ(vrf(0, "red"), OLKD_SIM_OK);
    // A role holds one allowed vrf, so the second name takes the place of "red" and is not listed
    // beside it. 32 characters is the longest name; 33 are refused below.
    EXPECT_EQ(vrf(0, std::string(32, 'v')), OLKD_SIM_OK);
    EXPECT_EQ(role_lines("r1"),
              "role r1 user\n" + restrictions_off("r1") + "vrf r1 " + std::string(32, 'v') + "\n");
    const std::string before = everything();
    EXPECT_EQ(vrf(0, ""), OLKD_SIM_ERR_BAD_NAME);
    EXPECT_EQ(vrf(0, std::string(33, 'v')), OLKD_SIM_ERR_BAD_NAME);
    EXPECT_EQ(everything(), before);
    // An empty name is refused when setting but accepted when clearing, because the clearing
    // request needs no name to know what to remove.
    EXPECT_EQ(vrf(1, ""), OLKD_SIM_OK);
    EXPECT_EQ(role_lines("r1"), "role r1 user\n" + restrictions_off("r1"));
}

// ---- component groups -----------------------------------------------------------------

TEST_F(handler_test, component_groups_and_members_are_created_and_removed_once)
{
    // Wraps the one opcode that serves both groups and members; the operation says which is meant,
    // and no_flag whether to add or remove.
    auto group = [&](uint32_t op, uint32_t no_flag, const std::string &g,
                     const std::string &c = "") {
        return send(kOpcCompGroup, comp_group(op, no_flag, g, c));
    };
    // The component name is given with an operation on the group itself and must be passed over:
    // the listing below shows g2 without a member.
    EXPECT_EQ(group(kOpCompGroup, 0, "g2", "ignored"), OLKD_SIM_OK);
    EXPECT_EQ(group(kOpCompGroup, 0, "g1"), OLKD_SIM_OK);
    EXPECT_EQ(group(kOpCompGroup, 0, "g1"), OLKD_SIM_ERR_GROUP_EXISTS);
    EXPECT_EQ(group(kOpCompGroupComp, 0, "g1", "zeta"), OLKD_SIM_OK);
    EXPECT_EQ(group(kOpCompGroupComp, 0, "g1", "alpha"), OLKD_SIM_OK);
    EXPECT_EQ(group(kOpCompGroupComp, 0, "g1", "alpha"), OLKD_SIM_ERR_MEMBER_EXISTS);
    EXPECT_EQ(group(kOpCompGroupComp, 1, "g1", "beta"), OLKD_SIM_ERR_UNKNOWN_MEMBER);
    EXPECT_EQ(group(kOpCompGroupComp, 0, "nogroup", "alpha"), OLKD_SIM_ERR_UNKNOWN_GROUP);
    // Groups and members are listed by name, not in the order they were added: g1 was created
    // after g2, and alpha after zeta.
    EXPECT_EQ(read(kOpCompGroupListGet), "group g1\nmember g1 alpha\nmember g1 zeta\ngroup g2\n");
    EXPECT_EQ(group(kOpCompGroupComp, 1, "g1", "zeta"), OLKD_SIM_OK);
    EXPECT_EQ(read(kOpCompGroupListGet), "group g1\nmember g1 alpha\ngroup g2\n");
    // A deleted group takes its members along.
    EXPECT_EQ(group(kOpCompGroup, 1, "g1"), OLKD_SIM_OK);
    EXPECT_EQ(group(kOpCompGroup, 1, "g1"), OLKD_SIM_ERR_UNKNOWN_GROUP);
    // Creating the group again shows whether its members really went with it. Had alpha been left
    // behind, it would be listed under the new g1.
    EXPECT_EQ(group(kOpCompGroup, 0, "g1"), OLKD_SIM_OK);
    EXPECT_EQ(read(kOpCompGroupListGet), "group g1\ngroup g2\n");
}

TEST_F(handler_test, component_group_requests_need_an_operation_a_flag_and_names)
{
    // The group name starts at byte 8, like a role name, so byte 40 is where the terminator of a
    // 32-character name belongs.
    bytes long_group = comp_group(kOpCompGroup, 0, std::string(32, 'g'));
    long_group[40] = 'g';
    // The first case sends an operation meant for reads under an opcode that changes groups, which
    // is refused. In the last case g1 does not exist, yet the answer is a bad name and not an
    // unknown group, so names are checked before anything is looked up.
    const struct {
        const char *name;
        bytes record;
        int32_t status;
    } kCases[] = {
        {"operation 0x2003", comp_group(kOpRoleListGet, 0, "g1"), OLKD_SIM_ERR_BAD_REQUEST},
        {"no_flag unset", comp_group(kOpCompGroup, 0xFFFFFFFFu, "g1"), OLKD_SIM_ERR_BAD_REQUEST},
        {"empty group name", comp_group(kOpCompGroup, 0, ""), OLKD_SIM_ERR_BAD_NAME},
        {"group name without terminator", long_group, OLKD_SIM_ERR_BAD_NAME},
        {"empty component name", comp_group(kOpCompGroupComp, 0, "g1", ""), OLKD_SIM_ERR_BAD_NAME},
    };
    const std::string before = everything();
    for (const auto &c : kCases)
        EXPECT_EQ(send(kOpcCompGroup, c.record), c.status) << c.name;
    EXPECT_EQ(everything(), before);
}

// ---- distribution -----------------------------------------------------------------------

class distribution : public handler_test {
  protected:
    int32_t distribute(uint32_t on) { return send(kOpcDistribute, u32_payload(on)); }
    int32_t commit() { return send(kOpcCommit, {}); }
    int32_t abort() { return send(kOpcAbort, {}); }
    std::string first_line(uint32_t pending = 0)
    {
        const std::string text = read(kOpRoleListGet, pending);
        return text.substr(0, text.find('\n'));
    }
    // How the distribution line names the fixture's requests (user admin, uid 1000,
    // session "pts-7") as the holder of the pending change: the first 12 hexadecimal
    // digits of the SHA-256 of "pts-7".
    static constexpr const char *kHeld = " held admin 1000 35bbca694a91";
    // `text` as it reads once the holder let the pending change go.
    static std::string let_go(std::string text)
    {
        for (size_t at; (at = text.find(kHeld)) != std::string::npos;)
            text.erase(at, std::strlen(kHeld));
        return text;
    }
};

TEST_F(distribution, any_non_zero_value_turns_it_on)
{
    EXPECT_EQ(first_line(), "distribution off pending no");
    EXPECT_EQ(distribute(2), OLKD_SIM_OK);
    EXPECT_EQ(first_line(), std::string("distribution on pending no") + kHeld);
    EXPECT_EQ(distribute(0), OLKD_SIM_OK);
    EXPECT_EQ(first_line(), "distribution off pending no");
    EXPECT_EQ(distribute(0), OLKD_SIM_OK);
}

TEST_F(distribution, changes_go_to_the_pending_configuration_until_commit)
{
    ASSERT_EQ(create_role("old"), OLKD_SIM_OK);
    ASSERT_EQ(send(kOpcRoleConfig, rule_record(0, "old", 1, 1, 1, 5, "")), OLKD_SIM_OK);
    ASSERT_EQ(distribute(1), OLKD_SIM_OK);
    EXPECT_EQ(create_role("new"), OLKD_SIM_OK);
    // Checked against the pending configuration: the new role takes a rule at once.
    EXPECT_EQ(send(kOpcRoleConfig, rule_record(0, "new", 3, 2, 2, 12, "aaa")), OLKD_SIM_OK);
    EXPECT_EQ(send(kOpcRoleDescr, descr_record(0, "old", "changed")), OLKD_SIM_OK);
    EXPECT_EQ(create_role("new"), OLKD_SIM_ERR_ROLE_EXISTS);

    EXPECT_EQ(first_line(), std::string("distribution on pending yes") + kHeld);
    EXPECT_EQ(role_lines("new"), "status 4") << "not in the running configuration";
    EXPECT_EQ(role_lines("old"),
              "role old user\n" + restrictions_off("old") + "rule old 1 permit 1 5 %\n");
    const std::string pending_new =
        "role new user\n" + restrictions_off("new") + "rule new 3 deny 2 12 aaa\n";
    const std::string pending_old = "role old user\ndescr old changed\n" + restrictions_off("old") +
                                    "rule old 1 permit 1 5 %\n";
    EXPECT_EQ(role_lines("new", 1), pending_new);
    EXPECT_EQ(role_lines("old", 1), pending_old);

    EXPECT_EQ(distribute(0), OLKD_SIM_ERR_PENDING);
    EXPECT_EQ(commit(), OLKD_SIM_OK);
    EXPECT_EQ(first_line(), "distribution on pending no");
    EXPECT_EQ(role_lines("new"), pending_new);
    EXPECT_EQ(role_lines("old"), pending_old);
    EXPECT_EQ(commit(), OLKD_SIM_ERR_NOTHING_PENDING);
    EXPECT_EQ(abort(), OLKD_SIM_ERR_NOTHING_PENDING);
    EXPECT_EQ(distribute(0), OLKD_SIM_OK);
}

TEST_F(distribution, abort_drops_the_pending_configuration)
{
    ASSERT_EQ(create_role("r1"), OLKD_SIM_OK);
    ASSERT_EQ(send(kOpcCompGroup, comp_group(kOpCompGroup, 0, "g1")), OLKD_SIM_OK);
    const std::string before = everything();
    ASSERT_EQ(distribute(1), OLKD_SIM_OK);
    const std::string on = everything();
    EXPECT_EQ(send(kOpcRoleName, perm_group(kOpRoleName, 1, "r1")), OLKD_SIM_OK);
    EXPECT_EQ(create_role("r2"), OLKD_SIM_OK);
    EXPECT_EQ(send(kOpcCompGroup, comp_group(kOpCompGroupComp, 0, "g1", "c1")), OLKD_SIM_OK);
    EXPECT_EQ(send(kOpcCompGroup, comp_group(kOpCompGroup, 0, "g2")), OLKD_SIM_OK);
    EXPECT_EQ(abort(), OLKD_SIM_OK);
    EXPECT_EQ(everything(), let_go(on));
    EXPECT_EQ(distribute(0), OLKD_SIM_OK);
    EXPECT_EQ(everything(), before);
}

TEST_F(distribution, deletions_in_the_pending_configuration_hide_rows_until_commit)
{
    // Everything is put into the running configuration before distribution goes on, so the
    // deletions below concern rows that exist there and not in the pending changes alone.
    ASSERT_EQ(create_role("r1"), OLKD_SIM_OK);
    ASSERT_EQ(send(kOpcRoleConfig, rule_record(0, "r1", 1, 1, 1, 5, "")), OLKD_SIM_OK);
    ASSERT_EQ(send(kOpcRoleConfig, rule_record(0, "r1", 2, 1, 1, 5, "")), OLKD_SIM_OK);
    ASSERT_EQ(send(kOpcCompGroup, comp_group(kOpCompGroup, 0, "g1")), OLKD_SIM_OK);
    ASSERT_EQ(send(kOpcCompGroup, comp_group(kOpCompGroupComp, 0, "g1", "c1")), OLKD_SIM_OK);
    ASSERT_EQ(distribute(1), OLKD_SIM_OK);

    // The role goes and comes back: its old rules stay gone.
    EXPECT_EQ(send(kOpcRoleConfig, rule_record(1, "r1", 1, 0, 0, 0, "")), OLKD_SIM_OK);
    // The rule is still in the running configuration but already deleted in the pending one. A
    // second deletion must therefore fail, which means the lookup cannot fall back to the running
    // row.
    EXPECT_EQ(send(kOpcRoleConfig, rule_record(1, "r1", 1, 0, 0, 0, "")),
              OLKD_SIM_ERR_UNKNOWN_RULE);
    EXPECT_EQ(send(kOpcRoleName, perm_group(kOpRoleName, 1, "r1")), OLKD_SIM_OK);
    // Between its deletion and its return the role is unknown to further changes, although a
    // running read would still show it.
    EXPECT_EQ(send(kOpcRoleConfig, rule_record(0, "r1", 5, 1, 1, 5, "")),
              OLKD_SIM_ERR_UNKNOWN_ROLE);
    EXPECT_EQ(create_role("r1"), OLKD_SIM_OK);
    // The same for a group that goes and comes back: its member c1 must not return with it.
    EXPECT_EQ(send(kOpcCompGroup, comp_group(kOpCompGroup, 1, "g1")), OLKD_SIM_OK);
    EXPECT_EQ(send(kOpcCompGroup, comp_group(kOpCompGroup, 0, "g1")), OLKD_SIM_OK);

    // Until the commit the running view still shows both rules, and the pending view none. After
    // it the running view must match the pending one, so a commit has to remove rows as well as
    // add and replace them.
    EXPECT_EQ(role_lines("r1"), "role r1 user\n" + restrictions_off("r1") +
                                    "rule r1 1 permit 1 5 %\nrule r1 2 permit 1 5 %\n");
    EXPECT_EQ(role_lines("r1", 1), "role r1 user\n" + restrictions_off("r1"));
    EXPECT_EQ(read(kOpCompGroupListGet, 0), "group g1\nmember g1 c1\n");
    EXPECT_EQ(read(kOpCompGroupListGet, 1), "group g1\n");
    EXPECT_EQ(commit(), OLKD_SIM_OK);
    EXPECT_EQ(role_lines("r1"), "role r1 user\n" + restrictions_off("r1"));
    EXPECT_EQ(read(kOpCompGroupListGet, 0), "group g1\n");
}

TEST_F(distribution, a_restart_keeps_the_switch_and_what_is_pending)
{
    ASSERT_EQ(distribute(1), OLKD_SIM_OK);
    ASSERT_EQ(create_role("r1"), OLKD_SIM_OK);
    const std::string before = everything();
    open();
    EXPECT_EQ(everything(), before);
    EXPECT_EQ(first_line(), std::string("distribution on pending yes") + kHeld);
    EXPECT_EQ(commit(), OLKD_SIM_OK);
    EXPECT_EQ(role_lines("r1"), "role r1 user\n" + restrictions_off("r1"));
}

// The pending change belongs to the uid and session of its first change: every request of
// another, a change, commit, abort or distribution off, is refused "locked" in its
// transaction, and nothing changes; the user name sent is not part of the holder. The
// holder is kept in the state file across a restart; commit and abort let it go.
TEST_F(distribution, the_pending_change_belongs_to_the_uid_and_session_of_its_first_change)
{
    ASSERT_EQ(distribute(1), OLKD_SIM_OK);
    ASSERT_EQ(create_role("r1"), OLKD_SIM_OK);
    const std::string held = everything();
    const auto from = [&](uid_t uid, const std::string &user, const std::string &session,
                          uint32_t opcode, const bytes &payload) {
        const bytes f = request(opcode, payload, user, session);
        return svc_->handle_frame(f.data(), f.size(), {uid, 4242}).status;
    };
    const struct {
        const char *who;
        uid_t uid;
        const char *session;
    } kOthers[] = {{"another session", 1000, "pts-8"},
                   {"another uid", 1001, "pts-7"},
                   {"no session", 1000, ""}};
    for (const auto &o : kOthers) {
        SCOPED_TRACE(o.who);
        EXPECT_EQ(from(o.uid, "admin", o.session, kOpcRoleName, perm_group(kOpRoleName, 0, "r2")),
                  OLKD_SIM_ERR_LOCKED);
        EXPECT_EQ(from(o.uid, "admin", o.session, kOpcRoleName, perm_group(kOpRoleName, 0, "r1")),
                  OLKD_SIM_ERR_LOCKED)
            << "refused before the change is checked";
        EXPECT_EQ(from(o.uid, "admin", o.session, kOpcCommit, {}), OLKD_SIM_ERR_LOCKED);
        EXPECT_EQ(from(o.uid, "admin", o.session, kOpcAbort, {}), OLKD_SIM_ERR_LOCKED);
        EXPECT_EQ(from(o.uid, "admin", o.session, kOpcDistribute, u32_payload(0)),
                  OLKD_SIM_ERR_LOCKED);
        EXPECT_EQ(from(o.uid, "admin", o.session, kOpcDistribute, u32_payload(1)),
                  OLKD_SIM_ERR_LOCKED);
        EXPECT_EQ(everything(), held);
    }
    open();
    EXPECT_EQ(everything(), held) << "held across a restart";
    EXPECT_EQ(from(1000, "admin", "pts-8", kOpcCommit, {}), OLKD_SIM_ERR_LOCKED);
    // The same uid and session with another user name is the holder.
    EXPECT_EQ(from(1000, "someone", "pts-7", kOpcRoleName, perm_group(kOpRoleName, 0, "r2")),
              OLKD_SIM_OK);
    EXPECT_EQ(commit(), OLKD_SIM_OK);
    EXPECT_EQ(first_line(), "distribution on pending no");
    // Let go: the next change of any session takes it.
    EXPECT_EQ(from(1001, "bob", "pts-8", kOpcRoleName, perm_group(kOpRoleName, 0, "r3")),
              OLKD_SIM_OK);
    EXPECT_EQ(first_line(), "distribution on pending yes held bob 1001 decae6c900b3");
    EXPECT_EQ(create_role("r4"), OLKD_SIM_ERR_LOCKED);
    EXPECT_EQ(from(1001, "bob", "pts-8", kOpcAbort, {}), OLKD_SIM_OK);
    EXPECT_EQ(first_line(), "distribution on pending no");
    // Held by distribution on alone, with nothing in it yet: commit lets it go.
    EXPECT_EQ(from(1001, "bob", "pts-8", kOpcDistribute, u32_payload(1)), OLKD_SIM_OK);
    EXPECT_EQ(first_line(), "distribution on pending no held bob 1001 decae6c900b3");
    EXPECT_EQ(create_role("r4"), OLKD_SIM_ERR_LOCKED);
    EXPECT_EQ(from(1001, "bob", "pts-8", kOpcCommit, {}), OLKD_SIM_OK);
    EXPECT_EQ(commit(), OLKD_SIM_ERR_NOTHING_PENDING);
    EXPECT_EQ(distribute(0), OLKD_SIM_OK);
    EXPECT_EQ(first_line(), "distribution off pending no");
}

// The forced abort drops the pending change whoever holds it, for root or the holder's
// uid, and logs both; anyone else is refused "locked".
TEST_F(distribution, a_forced_abort_is_for_root_or_the_holders_uid)
{
    const auto force = [&](uid_t uid, const std::string &session) {
        const bytes f = request(kOpcForceAbort, {}, "admin", session);
        return svc_->handle_frame(f.data(), f.size(), {uid, 4242}).status;
    };
    EXPECT_EQ(force(0, "root-1"), OLKD_SIM_ERR_NOTHING_PENDING);
    const struct {
        const char *who;
        uid_t uid;
        int32_t status;
    } kCases[] = {{"another uid", 1001, OLKD_SIM_ERR_LOCKED},
                  {"the holder's uid in another session", 1000, OLKD_SIM_OK},
                  {"root", 0, OLKD_SIM_OK}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.who);
        ASSERT_EQ(distribute(1), OLKD_SIM_OK);
        ASSERT_EQ(create_role("r1"), OLKD_SIM_OK);
        log_.clear();
        EXPECT_EQ(force(c.uid, "pts-8"), c.status);
        if (c.status == OLKD_SIM_OK) {
            EXPECT_EQ(first_line(), "distribution on pending no");
            EXPECT_EQ(role_lines("r1", 1), "status 4");
            EXPECT_EQ(log_, (std::vector<std::string>{
                                "change by admin (peer uid " + std::to_string(c.uid) +
                                ") [session decae6c900b3]: pending change of admin (uid 1000) "
                                "[session 35bbca694a91] aborted by force"}));
        } else {
            EXPECT_EQ(first_line(), std::string("distribution on pending yes") + kHeld);
            EXPECT_EQ(abort(), OLKD_SIM_OK);
        }
    }
}

// ---- feature list -----------------------------------------------------------------------

struct feature {
    uint32_t type;
    std::string name;
};

std::vector<feature> features_of(const std::string &data)
{
    std::vector<feature> out;
    // An entry takes 36 bytes: a 4-byte type and a name field of 32. The loop stops before an
    // incomplete entry at the end, which is why the test checks separately that the size is a
    // multiple of 36.
    for (size_t at = 0; at + 36 <= data.size(); at += 36) {
        uint32_t type;
        // Copied out because the data is a string of characters with no promise of alignment for a
        // 32-bit read. The type is taken in the byte order of the host.
        std::memcpy(&type, data.data() + at, 4);
        const std::string field = data.substr(at + 4, 32);
        // The name ends at its first zero byte. If there is none, find gives npos and the full 32
        // bytes are kept.
        out.push_back({type, field.substr(0, field.find('\0'))});
    }
    return out;
}

TEST_F(handler_test, the_feature_list_holds_features_of_every_command_type_and_filters_by_mask)
{
    // A mask of 0 means no filter, so the list holds features of every type.
    const auto all = handle(request(kOpcFeatureNames, u32_payload(0)));
    ASSERT_EQ(all.status, OLKD_SIM_OK);
    ASSERT_EQ(all.data.size() % 36, 0u);
    const auto list = features_of(all.data);
    EXPECT_GE(list.size(), 12u);
    for (uint32_t type = 1; type <= 8; ++type) {
        // Bit n of the mask selects command type n: type 1 is asked for with 2, type 8 with 256.
        // Bit 0 therefore stands for no type.
        const auto selected = handle(request(kOpcFeatureNames, u32_payload(1u << type)));
        ASSERT_EQ(selected.status, OLKD_SIM_OK);
        const auto some = features_of(selected.data);
        EXPECT_FALSE(some.empty()) << "command type " << type;
        for (const auto &f : some) {
            EXPECT_EQ(f.type, type);
            EXPECT_FALSE(f.name.empty());
        }
    }
    // Two bits at once, 16 + 4 = 20, select the features of types 4 and 2 together.
    const auto two =
        features_of(handle(request(kOpcFeatureNames, u32_payload((1u << 4) | (1u << 2)))).data);
    for (const auto &f : two)
        EXPECT_TRUE(f.type == 4 || f.type == 2);
    // Bits 0, 9 and 31 name no command type, as the types run from 1 to 8. Such a mask is refused
    // instead of giving an empty list.
    for (const uint32_t mask : {1u, 1u << 9, 0x80000000u})
        EXPECT_EQ(send(kOpcFeatureNames, u32_payload(mask)), OLKD_SIM_ERR_BAD_REQUEST) << mask;
}

// ---- the configuration read -------------------------------------------------------------

TEST_F(handler_test, the_configuration_read_names_one_entry_or_refuses)
{
    ASSERT_EQ(create_role("r1"), OLKD_SIM_OK);
    // A read of one role still begins with the distribution line, then shows that role alone
    // without the predefined ones.
    EXPECT_EQ(read(kOpRoleListGet, 0, "r1"),
              "distribution off pending no\nrole r1 user\n" + restrictions_off("r1"));
    EXPECT_EQ(read(kOpRoleListGet, 0, "r2"), "status 4");
    EXPECT_EQ(read(kOpCompGroupListGet, 0, "g1"), "status 8");
    // With no groups the read succeeds with empty data, while asking for a group by name that does
    // not exist is an error. A group read has no line about distribution.
    EXPECT_EQ(read(kOpCompGroupListGet), "");
    EXPECT_EQ(read(0x2005), "status 1");
    // An operation that changes roles is not accepted by the read opcode, just as a read operation
    // is refused where groups are changed.
    EXPECT_EQ(read(kOpRoleName), "status 1");
    bytes unterminated = config_get(kOpRoleListGet, 0, std::string(33, 'r'));
    EXPECT_EQ(send(kOpcConfigGet, unterminated), OLKD_SIM_ERR_BAD_NAME);
}

// A configuration too large to read whole is read by its names, then entry by entry.
TEST_F(handler_test, a_names_read_lists_every_role_or_group_and_nothing_else)
{
    ASSERT_EQ(create_role("r1"), OLKD_SIM_OK);
    ASSERT_EQ(send(kOpcRoleConfig, rule_record(0, "r1", 3, 1, 1, 5, "")), OLKD_SIM_OK);
    ASSERT_EQ(send(kOpcCompGroup, comp_group(kOpCompGroup, 0, "g1")), OLKD_SIM_OK);
    ASSERT_EQ(send(kOpcCompGroup, comp_group(kOpCompGroupComp, 0, "g1", "fcns")), OLKD_SIM_OK);
    // Like the plain read, but with the flag byte of the request set by the caller. A failure is
    // turned into "status N", so data and refusals can be compared in the same way.
    const auto names = [this](uint32_t operation, uint32_t pending, const std::string &name,
                              unsigned char flag) {
        const auto a = handle(request(kOpcConfigGet, config_get(operation, pending, name, flag)));
        return a.status == 0 ? a.data : "status " + std::to_string(a.status);
    };
    // The rule and the restriction lines are left out, but the distribution line and the word user
    // or predefined remain. A client can thus learn the names and then ask for the roles one at a
    // time.
    EXPECT_EQ(names(kOpRoleListGet, 0, "", 1),
              "distribution off pending no\nrole auditor predefined\n"
              "role platform-admin predefined\nrole platform-operator predefined\nrole r1 user\n");
    // Nothing is pending here, and the pending view shows the running group. Its member fcns is
    // not listed.
    EXPECT_EQ(names(kOpCompGroupListGet, 1, "", 1), "group g1\n");
    // A names read covers the whole list, so giving a name with it is a contradiction and refused.
    // A flag of 2 or 0xFF is refused too, instead of being taken as set.
    EXPECT_EQ(names(kOpRoleListGet, 0, "r1", 1), "status 1");
    EXPECT_EQ(names(kOpRoleListGet, 0, "", 2), "status 1");
    EXPECT_EQ(names(kOpCompGroupListGet, 0, "", 0xFF), "status 1");
}

// ---- the log ----------------------------------------------------------------------------

TEST_F(handler_test, every_change_logs_one_line_with_the_user_and_no_session_id)
{
    const std::string session = "Xy-9876543210-Qw";
    ASSERT_EQ(
        handle(request(kOpcRoleName, perm_group(kOpRoleName, 0, "r1"), "alice", session)).status,
        OLKD_SIM_OK);
    // The same request again is refused because the role now exists, and the read that follows
    // succeeds. Neither may add a line, so the log must still hold just the first creation.
    ASSERT_EQ(
        handle(request(kOpcRoleName, perm_group(kOpRoleName, 0, "r1"), "alice", session)).status,
        OLKD_SIM_ERR_ROLE_EXISTS);
    ASSERT_EQ(read(kOpRoleListGet).rfind("distribution", 0), 0u);
    ASSERT_EQ(log_.size(), 1u) << "refusals and reads are not logged";
    EXPECT_NE(log_[0].find("alice"), std::string::npos) << log_[0];
    EXPECT_NE(log_[0].find("r1"), std::string::npos) << log_[0];
    // Looks for every piece of 6 characters, from "Xy-987" to "210-Qw", 11 in all for the 16
    // characters. A search for the whole id would miss a log line that shows a shortened one.
    for (size_t i = 0; i + 6 <= session.size(); ++i)
        EXPECT_EQ(log_[0].find(session.substr(i, 6)), std::string::npos) << log_[0];
}

} // namespace
