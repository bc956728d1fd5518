// Every operation of libolkd_cmi through the real transport to a running olkd-sim, its
// effect read back through the configuration read; the transport's failures as the
// library reports them; a restart after kill -9; and eight threads at once.
#include "olkd_cmi_intf.h"
#include "olkd_e2e_calls.h"
#include "olkd_e2e_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace olkd_e2e;

namespace {

// Runs the library against a real daemon in a temporary directory. The library finds the daemon
// through OLKD_SOCKET, while the helpers that read the state back are given the socket path
// directly, so a change is checked by another way than the call that made it.
class library_e2e : public ::testing::Test {
  protected:
    library_e2e()
        : socket_(dir_.path() + "/run/olkd.sock"),
          sim_(socket_, dir_.path() + "/state.db", dir_.path() + "/olkd-sim.log")
    {
    }
    void SetUp() override
    {
        // The environment belongs to the whole process, so it is set again for each test: the
        // socket path is new each time, and a timeout set by an earlier test must not carry over.
        ASSERT_TRUE(sim_.start()) << sim_.log_text();
        ::setenv("OLKD_SOCKET", socket_.c_str(), 1);
        ::unsetenv("OLKD_TIMEOUT_MS");
    }
    // A daemon that is still running must stop cleanly (no sanitizer report, no leak).
    void TearDown() override
    {
        if (sim_.running()) {
            EXPECT_EQ(sim_.stop(), 0) << sim_.log_text();
        }
    }

    // One role's lines, without the distribution line.
    std::string role_lines(const std::string &name, uint32_t pending = 0)
    {
        // A role that does not exist yields a text starting with "status", which is returned
        // whole; that is how tests can compare with "status 4". Otherwise the first line, the
        // distribution line, is cut off.
        const std::string text = roles_text(socket_, pending, name);
        const auto nl = text.find('\n');
        return text.rfind("status", 0) == 0 ? text : text.substr(nl + 1);
    }
    // Joins the running view (0) and the pending view (1) of roles and groups, so comparing two
    // results also catches a change that was merely held as pending.
    std::string everything()
    {
        return roles_text(socket_, 0) + roles_text(socket_, 1) + groups_text(socket_, 0) +
               groups_text(socket_, 1);
    }

    // Declared first because the socket path and the daemon's files are built from it, and
    // destroyed last, after the daemon object.
    temp_dir dir_;
    std::string socket_;
    daemon_process sim_;
};

// Builds the four restriction lines in the order in which the daemon prints them: vsan, vlan,
// intf, vrf. The defaults are the state of a newly created role, so most tests pass the name
// alone.
std::string restrictions(const std::string &name, const char *vsan = "off",
                         const char *vlan = "off", const char *intf = "off",
                         const char *vrf = "off")
{
    return "restrict " + name + " vsan " + vsan + "\nrestrict " + name + " vlan " + vlan +
           "\nrestrict " + name + " intf " + intf + "\nrestrict " + name + " vrf " + vrf + "\n";
}

// ---- role name and description ----------------------------------------------------------

TEST_F(library_e2e, roles_are_created_described_and_deleted)
{
    EXPECT_EQ(role("r1", SET_REQ), 0u);
    EXPECT_EQ(role_lines("r1"), "role r1 user\n" + restrictions("r1"));
    EXPECT_EQ(role("r1", SET_REQ), 5u) << "the daemon's status: the role exists";
    EXPECT_EQ(descr("r1", "first role", SET_REQ), 0u);
    EXPECT_EQ(role_lines("r1"), "role r1 user\ndescr r1 first%20role\n" + restrictions("r1"));
    // 127 characters is the longest description accepted; the next test shows that 128 are
    // refused.
    const std::string longest(127, 'x');
    EXPECT_EQ(descr("r1", longest.c_str(), SET_REQ), 0u);
    EXPECT_NE(role_lines("r1").find("descr r1 " + longest + "\n"), std::string::npos);
    // Deleting takes no text. The whole descr line disappears, so a role without a description
    // differs from one with an empty line.
    EXPECT_EQ(descr("r1", nullptr, DELETE_REQ), 0u);
    EXPECT_EQ(role_lines("r1"), "role r1 user\n" + restrictions("r1"));
    EXPECT_EQ(descr("nobody", "x", SET_REQ), 4u) << "the daemon's status: no such role";
    EXPECT_EQ(role("r1", DELETE_REQ), 0u);
    EXPECT_EQ(role_lines("r1"), "status 4");
    EXPECT_EQ(role("r1", DELETE_REQ), 4u);
}

TEST_F(library_e2e, local_refusals_reach_no_daemon)
{
    ASSERT_EQ(role("r1", SET_REQ), 0u);
    // The snapshots are taken after the one valid change, so any later difference in the state or
    // in the log comes from the calls below.
    const std::string with_r1 = everything();
    const std::string log = sim_.log_text();
    EXPECT_EQ(role("auditor", DELETE_REQ), OLKD_ERR_ROLE_NOT_MODIFIABLE);
    EXPECT_EQ(role("server-admin", SET_REQ), OLKD_ERR_ROLE_NOT_MODIFIABLE);
    EXPECT_EQ(descr("auditor", "x", SET_REQ), OLKD_ERR_INVALID_ROLE);
    EXPECT_EQ(descr("r1", std::string(128, 'x').c_str(), SET_REQ), OLKD_ERR_DESCR_TOO_LONG);
    EXPECT_EQ(rule("r1", 1, RULE_PERMISSION_PERMIT, RULE_ACCESS_TYPE_COMMAND_GROUP,
                   RULE_ACCESS_SCOPE_SHOW, "nosuch", SET_REQ),
              OLKD_ERR_INVALID_FEATURE);
    // A role name that starts with a digit is refused by the library itself, with its own error
    // and not a daemon status.
    EXPECT_EQ(restriction("9bad", OLKD_CONFIG_OPERATION_ROLE_VSAN_RESTRICTION, 1, SET_REQ),
              OLKD_ERR_INVALID_ROLE);
    EXPECT_EQ(everything(), with_r1);
    EXPECT_EQ(sim_.log_text(), log) << "the daemon saw no change";
}

// ---- rules and the feature list ---------------------------------------------------------

TEST_F(library_e2e, rules_are_added_replaced_and_removed)
{
    ASSERT_EQ(role("r1", SET_REQ), 0u);
    // The ids are sent in the order 3, 1, 2 and read back as 1, 2, 3, so the listing is sorted by
    // id and not by arrival.
    EXPECT_EQ(rule("r1", 3, RULE_PERMISSION_PERMIT, RULE_ACCESS_TYPE_READ,
                   RULE_ACCESS_SCOPE_FEATURE, "vlan", SET_REQ),
              0u);
    // A command-group rule is validated against the daemon's feature list first.
    EXPECT_EQ(rule("r1", 1, RULE_PERMISSION_DENY, RULE_ACCESS_TYPE_COMMAND_GROUP,
                   RULE_ACCESS_SCOPE_SHOW, "zone", SET_REQ),
              0u);
    EXPECT_EQ(rule("r1", 2, RULE_PERMISSION_PERMIT, RULE_ACCESS_TYPE_COMMAND_GROUP,
                   RULE_ACCESS_SCOPE_CONFIG, "*", SET_REQ),
              0u);
    // Rule 3 exists already. Setting it again replaces the whole rule, so "permit 1 1 vlan"
    // becomes "deny 2 5 %".
    EXPECT_EQ(rule("r1", 3, RULE_PERMISSION_DENY, RULE_ACCESS_TYPE_READ_WRITE,
                   RULE_ACCESS_SCOPE_ALL, "", SET_REQ),
              0u);
    // The numbers after permit or deny are the access type and the scope. Rule 1, a command group
    // with the show scope, reads "4 11"; rule 3, read-write on everything, reads "2 5". An empty
    // entity is printed as "%".
    EXPECT_EQ(role_lines("r1"), "role r1 user\n" + restrictions("r1") +
                                    "rule r1 1 deny 4 11 zone\n"
                                    "rule r1 2 permit 4 12 *\n"
                                    "rule r1 3 deny 2 5 %\n");
    // A delete is matched by role and rule id alone, so the other fields can be left unknown or
    // empty.
    EXPECT_EQ(rule("r1", 2, RULE_PERMISSION_UNKNOWN, RULE_ACCESS_TYPE_UNKNOWN,
                   RULE_ACCESS_SCOPE_UNKNOWN, "", DELETE_REQ),
              0u);
    EXPECT_EQ(rule("r1", 2, RULE_PERMISSION_UNKNOWN, RULE_ACCESS_TYPE_UNKNOWN,
                   RULE_ACCESS_SCOPE_UNKNOWN, "", DELETE_REQ),
              7u)
        << "the daemon's status: no such rule";
    EXPECT_EQ(rule("r1", 0, RULE_PERMISSION_PERMIT, RULE_ACCESS_TYPE_READ,
                   RULE_ACCESS_SCOPE_FEATURE, "vlan", SET_REQ),
              15u)
        << "the daemon's status: rule ids start at 1";
    // Removing rule 2 does not renumber the rest: rule 3 keeps its id.
    EXPECT_EQ(role_lines("r1"), "role r1 user\n" + restrictions("r1") +
                                    "rule r1 1 deny 4 11 zone\nrule r1 3 deny 2 5 %\n");
}

TEST_F(library_e2e, the_feature_list_comes_from_the_daemon)
{
    olkd_role_feature_name_entry_t *list = nullptr;
    int32 count = -1;
    // A filter of 0 asks for all command types. On success the library hands over an allocated
    // list, which the caller must release with free().
    ASSERT_EQ(olkd_cmi_role_feature_names_get(7, &list, &count, 0), 0u);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(count, 14);
    std::set<std::pair<int, std::string>> seen;
    // strnlen limits the read to the 32 bytes of the name field, whether or not a name that fills
    // it has a terminator.
    for (int32 i = 0; i < count; ++i)
        seen.emplace(list[i].command_type,
                     std::string(list[i].feature_name, strnlen(list[i].feature_name, 32)));
    std::free(list);
    EXPECT_TRUE(seen.count({OLKD_PERM_GROUP_COMMAND_TYPE_SHOW, "zone"}));
    EXPECT_TRUE(seen.count({OLKD_PERM_GROUP_COMMAND_TYPE_CONFIG, "aaa"}));

    list = nullptr;
    // The last argument is a bit mask with one bit per command type, so the type has to be shifted
    // and not passed as it is. With the show bit alone, 3 of the 14 entries are left.
    ASSERT_EQ(
        olkd_cmi_role_feature_names_get(7, &list, &count, 1u << OLKD_PERM_GROUP_COMMAND_TYPE_SHOW),
        0u);
    EXPECT_EQ(count, 3);
    for (int32 i = 0; i < count; ++i)
        EXPECT_EQ(list[i].command_type, OLKD_PERM_GROUP_COMMAND_TYPE_SHOW);
    std::free(list);

    // The answer depends on the scope as well as the name: "zone" is valid for show but not for
    // config. The comparison is also case-sensitive, so "Zone" is not found.
    EXPECT_EQ(olkd_cmi_is_valid_gef_feature(7, RULE_ACCESS_SCOPE_SHOW, "zone"), 1);
    EXPECT_EQ(olkd_cmi_is_valid_gef_feature(7, RULE_ACCESS_SCOPE_CONFIG, "zone"), 0);
    EXPECT_EQ(olkd_cmi_is_valid_gef_feature(7, RULE_ACCESS_SCOPE_FEATURE, "system"), 1);
    EXPECT_EQ(olkd_cmi_is_valid_gef_feature(7, RULE_ACCESS_SCOPE_SHOW, "Zone"), 0);
}

// ---- attribute restrictions and allowed attributes --------------------------------------

TEST_F(library_e2e, restrictions_are_switched_on_and_off)
{
    ASSERT_EQ(role("r1", SET_REQ), 0u);
    for (const int kind :
         {OLKD_CONFIG_OPERATION_ROLE_VSAN_RESTRICTION, OLKD_CONFIG_OPERATION_ROLE_VLAN_RESTRICTION,
          OLKD_CONFIG_OPERATION_ROLE_INTF_RESTRICTION, OLKD_CONFIG_OPERATION_ROLE_VRF_RESTRICTION})
        EXPECT_EQ(restriction("r1", kind, 1, SET_REQ), 0u);
    EXPECT_EQ(role_lines("r1"), "role r1 user\n" + restrictions("r1", "on", "on", "on", "on"));
    // There are two ways to switch a restriction off: a set request with 0, or a delete request.
    // In the delete below the value 1 has no effect, because the kind of request decides.
    EXPECT_EQ(restriction("r1", OLKD_CONFIG_OPERATION_ROLE_VLAN_RESTRICTION, 0, SET_REQ), 0u);
    EXPECT_EQ(restriction("r1", OLKD_CONFIG_OPERATION_ROLE_INTF_RESTRICTION, 1, DELETE_REQ), 0u);
    EXPECT_EQ(role_lines("r1"), "role r1 user\n" + restrictions("r1", "on", "off", "off", "on"));
    // The library does not check the operation code; it passes it on and returns the daemon's
    // status 1.
    EXPECT_EQ(restriction("r1", 0x84, 1, SET_REQ), 1u)
        << "an operation code the daemon does not know";
}

// Builds a bit set of either type, since both have the members size and bits. An id sits in byte
// id / 8 at bit id % 8: 100 goes to byte 12, bit 4. The structure is cleared first, so bits not
// named are 0. The ids are not range-checked, so callers must keep them below 4096.
template <typename Set> Set set_of(std::initializer_list<unsigned> ids)
{
    Set s;
    std::memset(&s, 0, sizeof s);
    s.size = 4096;
    for (const unsigned id : ids)
        s.bits[id / 8] = static_cast<unsigned char>(s.bits[id / 8] | (1u << (id % 8)));
    return s;
}

TEST_F(library_e2e, allowed_values_of_every_kind_are_set_and_removed)
{
    ASSERT_EQ(role("r1", SET_REQ), 0u);
    const vsan_bitset vsans = set_of<vsan_bitset>({1, 2, 3, 4, 5, 100});
    // Taking {2, 100} away from {1, 2, 3, 4, 5, 100} leaves 1, 3, 4 and 5, printed as "1,3-5".
    // This shows that a delete removes the ids given and keeps the rest.
    const vsan_bitset some_vsans = set_of<vsan_bitset>({2, 100});
    const vlan_bitset vlans = set_of<vlan_bitset>({10, 4094});
    olk_intf_range_t intf;
    std::memset(&intf, 0, sizeof intf);
    intf.size = 64;
    intf.range_count = 2;
    intf.mask = 1;
    // Read back in decimal: 0x1000-0x1003 becomes 4096-4099. A range of one value still prints
    // both ends, 8192-8192, unlike a single vsan or vlan id.
    intf.range[0] = {0x1000, 0x1003};
    intf.range[1] = {0x2000, 0x2000};

    // The request holds pointers to the sets, not the sets themselves, so they have to live until
    // the call returns.
    auto info = allowed("r1", OLKD_CMI_ATTR_TYPE_VSAN, SET_REQ);
    info.vsan_mask = &vsans;
    EXPECT_EQ(olkd_cmi_role_allowed_attr_modify(&info), 0u);
    info = allowed("r1", OLKD_CMI_ATTR_TYPE_VSAN, DELETE_REQ);
    info.vsan_mask = &some_vsans;
    EXPECT_EQ(olkd_cmi_role_allowed_attr_modify(&info), 0u);
    // The request is built anew for each attribute type, so no pointer from the previous type is
    // left in it.
    info = allowed("r1", OLKD_CMI_ATTR_TYPE_VLAN, SET_REQ);
    info.vlan_mask = &vlans;
    EXPECT_EQ(olkd_cmi_role_allowed_attr_modify(&info), 0u);
    info = allowed("r1", OLKD_CMI_ATTR_TYPE_INTF, SET_REQ);
    info.intf_mrange = &intf;
    EXPECT_EQ(olkd_cmi_role_allowed_attr_modify(&info), 0u);
    info = allowed("r1", OLKD_CMI_ATTR_TYPE_VRF, SET_REQ);
    info.vrf_entry = "management";
    EXPECT_EQ(olkd_cmi_role_allowed_attr_modify(&info), 0u);
    EXPECT_EQ(role_lines("r1"), "role r1 user\n" + restrictions("r1") +
                                    "vsans r1 1,3-5\n"
                                    "vlans r1 10,4094\n"
                                    "intf r1 64 1 4096-4099,8192-8192\n"
                                    "vrf r1 management\n");

    // Removing the same ranges that were set makes the whole intf line disappear, and the vrf line
    // goes in the same way.
    info = allowed("r1", OLKD_CMI_ATTR_TYPE_INTF, DELETE_REQ);
    info.intf_mrange = &intf;
    EXPECT_EQ(olkd_cmi_role_allowed_attr_modify(&info), 0u);
    info = allowed("r1", OLKD_CMI_ATTR_TYPE_VRF, DELETE_REQ);
    info.vrf_entry = "management";
    EXPECT_EQ(olkd_cmi_role_allowed_attr_modify(&info), 0u);
    EXPECT_EQ(role_lines("r1"),
              "role r1 user\n" + restrictions("r1") + "vsans r1 1,3-5\nvlans r1 10,4094\n");

    // Refused by the daemon: an empty set.
    const vlan_bitset none = set_of<vlan_bitset>({});
    info = allowed("r1", OLKD_CMI_ATTR_TYPE_VLAN, SET_REQ);
    info.vlan_mask = &none;
    // The library lets the empty set through; the status 15 is the daemon's own.
    EXPECT_EQ(olkd_cmi_role_allowed_attr_modify(&info), 15u);
}

TEST_F(library_e2e, the_two_entries_that_return_at_once_change_nothing)
{
    ASSERT_EQ(role("r1", SET_REQ), 0u);
    const std::string before = everything();
    // Asks for a real change, the vsan restriction of an existing role, so the unchanged state
    // below is not due to an invalid request. A caller must not take the 0 these two entries
    // return as proof of a change.
    const olkd_cmi_role_modify_info_t info = {
        7, "r1", 1, 1, OLKD_CONFIG_OPERATION_ROLE_VSAN_RESTRICTION, SET_REQ, kUser, kSession, 0};
    EXPECT_EQ(olkd_cmi_role_vsan_restriction_modify(&info), 0u);
    const vsan_bitset vsans = set_of<vsan_bitset>({1});
    const olkd_cmi_role_allowed_vsans_modify_info_t vinfo = {7,     "r1",     &vsans, SET_REQ,
                                                             kUser, kSession, 0};
    EXPECT_EQ(olkd_cmi_role_allowed_vsans_modify(&vinfo), 0u);
    EXPECT_EQ(everything(), before);
}

// ---- component groups -------------------------------------------------------------------

TEST_F(library_e2e, component_groups_and_members_are_kept)
{
    // Longer than a stored group name can be: of the 40 characters 31 are kept, as the listing
    // below shows. The delete further down passes the full name again and still finds the group.
    const std::string long_name(40, 'g');
    EXPECT_EQ(group(OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP, "g1", nullptr, SET_REQ), 0u);
    EXPECT_EQ(group(OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP, long_name.c_str(), nullptr, SET_REQ),
              0u);
    EXPECT_EQ(group(OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP_COMP, "g1", "vlan-mgr", SET_REQ), 0u);
    // Adding the same member twice gives 11, and adding a member to a group that does not exist
    // gives 8.
    EXPECT_EQ(group(OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP_COMP, "g1", "vlan-mgr", SET_REQ), 11u);
    EXPECT_EQ(group(OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP_COMP, "g9", "x", SET_REQ), 8u);
    EXPECT_EQ(groups_text(socket_),
              "group g1\nmember g1 vlan-mgr\ngroup " + std::string(31, 'g') + "\n");
    EXPECT_EQ(group(OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP_COMP, "g1", "vlan-mgr", DELETE_REQ), 0u);
    EXPECT_EQ(group(OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP, long_name.c_str(), nullptr, DELETE_REQ),
              0u);
    // The group stays when its last member is removed.
    EXPECT_EQ(groups_text(socket_), "group g1\n");
}

// ---- fabric distribution ----------------------------------------------------------------

TEST_F(library_e2e, distribution_holds_changes_until_commit_or_abort)
{
    auto info = ryb(1);
    ASSERT_EQ(olkd_cmi_role_fabric_distribute_modify(&info), 0u);
    EXPECT_EQ(role("r1", SET_REQ), 0u);
    // The rule is accepted although r1 exists only in the pending state, so later changes build on
    // earlier pending ones.
    EXPECT_EQ(rule("r1", 1, RULE_PERMISSION_PERMIT, RULE_ACCESS_TYPE_READ, RULE_ACCESS_SCOPE_ALL,
                   "", SET_REQ),
              0u);
    // The running state does not know the role yet; the pending view below shows it complete with
    // its rule.
    EXPECT_EQ(role_lines("r1"), "status 4");
    EXPECT_EQ(role_lines("r1", 1),
              "role r1 user\n" + restrictions("r1") + "rule r1 1 permit 1 5 %\n");
    info = ryb(0);
    // Distribution cannot be switched off while changes are held. They have to be committed or
    // aborted first.
    EXPECT_EQ(olkd_cmi_role_fabric_distribute_modify(&info), 16u) << "a change is pending";
    EXPECT_EQ(olkd_cmi_role_commit(&info), 0u);
    EXPECT_EQ(role_lines("r1"), "role r1 user\n" + restrictions("r1") + "rule r1 1 permit 1 5 %\n");
    // With nothing pending, commit and abort both answer 12.
    EXPECT_EQ(olkd_cmi_role_commit(&info), 12u);

    EXPECT_EQ(descr("r1", "dropped", SET_REQ), 0u);
    EXPECT_EQ(olkd_cmi_role_abort(&info), 0u);
    EXPECT_EQ(olkd_cmi_role_abort(&info), 12u);
    // The pending view is back to the running state: the description set before the abort is gone,
    // and the committed rule is still there.
    EXPECT_EQ(role_lines("r1", 1),
              "role r1 user\n" + restrictions("r1") + "rule r1 1 permit 1 5 %\n");
    // The same request that got 16 above succeeds now that the abort has emptied the pending
    // state.
    EXPECT_EQ(olkd_cmi_role_fabric_distribute_modify(&info), 0u);
    EXPECT_EQ(roles_text(socket_).substr(0, 28), "distribution off pending no\n");
}

// A pending change that only adds or removes members of a group that is already running
// is a pending change like any other: commit applies it, abort drops it.
TEST_F(library_e2e, a_pending_change_of_group_members_alone_is_committed_or_aborted)
{
    const std::string with_member = "group g\nmember g c\n";
    const std::string without_member = "group g\n";
    const auto member = OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP_COMP;
    auto on = ryb(1);
    auto off = ryb(0);
    for (const cmi_msg_t change : {SET_REQ, DELETE_REQ}) {
        for (const bool commit : {true, false}) {
            SCOPED_TRACE(std::string(change == SET_REQ ? "member added" : "member removed") +
                         (commit ? ", committed" : ", aborted"));
            const std::string &before = change == SET_REQ ? without_member : with_member;
            const std::string &changed = change == SET_REQ ? with_member : without_member;
            ASSERT_EQ(group(OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP, "g", nullptr, SET_REQ), 0u);
            if (change == DELETE_REQ) {
                ASSERT_EQ(group(member, "g", "c", SET_REQ), 0u);
            }
            ASSERT_EQ(groups_text(socket_), before);
            ASSERT_EQ(olkd_cmi_role_fabric_distribute_modify(&on), 0u);

            EXPECT_EQ(group(member, "g", "c", change), 0u);
            EXPECT_EQ(groups_text(socket_), before) << "held until the commit";
            EXPECT_EQ(groups_text(socket_, 1), changed);
            EXPECT_EQ(roles_text(socket_).substr(0, 28), "distribution on pending yes ")
                << "and held";

            EXPECT_EQ(commit ? olkd_cmi_role_commit(&on) : olkd_cmi_role_abort(&on), 0u);
            EXPECT_EQ(groups_text(socket_), commit ? changed : before);
            EXPECT_EQ(olkd_cmi_role_commit(&on), 12u) << "nothing is pending any more";
            ASSERT_EQ(olkd_cmi_role_fabric_distribute_modify(&off), 0u);
            ASSERT_EQ(group(OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP, "g", nullptr, DELETE_REQ), 0u);
        }
    }
}

// ---- restart ----------------------------------------------------------------------------

TEST_F(library_e2e, a_restart_after_kill_9_keeps_every_acknowledged_change)
{
    ASSERT_EQ(role("r1", SET_REQ), 0u);
    ASSERT_EQ(descr("r1", "survives", SET_REQ), 0u);
    ASSERT_EQ(restriction("r1", OLKD_CONFIG_OPERATION_ROLE_VRF_RESTRICTION, 1, SET_REQ), 0u);
    ASSERT_EQ(group(OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP, "g1", nullptr, SET_REQ), 0u);
    // From here on changes are held, so r2 exists only as a pending change when the daemon is
    // killed, next to the running changes made above.
    auto on = ryb(1);
    ASSERT_EQ(olkd_cmi_role_fabric_distribute_modify(&on), 0u);
    ASSERT_EQ(role("r2", SET_REQ), 0u);
    const std::string before = everything();
    sim_.kill9();
    ASSERT_TRUE(sim_.start()) << sim_.log_text();
    EXPECT_EQ(everything(), before);
    // The kept connection of this thread died with the daemon; the next call reconnects.
    EXPECT_EQ(olkd_cmi_role_commit(&on), 0u);
    EXPECT_NE(role_lines("r2").find("role r2 user"), std::string::npos);
}

// ---- transport failures -----------------------------------------------------------------

TEST_F(library_e2e, without_a_daemon_the_transport_failure_is_returned)
{
    auto info = ryb();
    ASSERT_EQ(sim_.stop(), 0);
    // The low 16 bits of the error are the errno value: 2 is ENOENT, and on Linux 0x6F, 111, is
    // ECONNREFUSED.
    EXPECT_EQ(olkd_cmi_role_commit(&info), 0x80540002u) << "no socket: ENOENT";
    ASSERT_TRUE(sim_.start());
    sim_.kill9(); // leaves the socket behind, with nobody listening
    EXPECT_EQ(olkd_cmi_role_commit(&info), 0x8054006Fu) << "ECONNREFUSED";
}

// The listener never accepts. A Unix socket connect still succeeds as long as the backlog has
// room, so the library gets as far as waiting for an answer, and that wait is what has to time
// out.
TEST_F(library_e2e, a_daemon_that_never_answers_times_out)
{
    const std::string path = dir_.path() + "/silent.sock";
    const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address was cleared to zero and at most size - 1 bytes are copied, so the path stays
    // terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ::setenv("OLKD_SOCKET", path.c_str(), 1);
    ::setenv("OLKD_TIMEOUT_MS", "300", 1);
    auto info = ryb(1);
    const auto start = std::chrono::steady_clock::now();
    // 0x6E is 110, ETIMEDOUT on Linux.
    EXPECT_EQ(olkd_cmi_role_fabric_distribute_modify(&info), 0x8054006Eu);
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the library really waited, with 10 ms of slack below the 300 ms
    // set above; the upper bound leaves plenty of room for a slow machine.
    EXPECT_GE(took, std::chrono::milliseconds(290));
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    ::close(listener);
}

TEST_F(library_e2e, a_daemon_killed_in_the_middle_of_a_request_fails_it_and_applies_nothing)
{
    // A stopped process keeps its listening socket, so the library can connect and send, but
    // nothing is read or answered.
    sim_.signal(SIGSTOP);
    std::atomic<syserr_t> result{0};
    std::thread caller([&] { result = role("half", SET_REQ); });
    // Gives the other thread time to get its request out before the daemon dies. SIGKILL also ends
    // a process that is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sim_.kill9();
    caller.join();
    // Which of the two comes back depends on how far the call had got: 0x68 is 104, ECONNRESET,
    // and 0x20 is 32, EPIPE.
    EXPECT_TRUE(result == 0x80540068u || result == 0x80540020u)
        << std::hex << result << ": ECONNRESET or EPIPE";
    ASSERT_TRUE(sim_.start()) << sim_.log_text();
    EXPECT_EQ(role_lines("half"), "status 4");
    // Would answer 5, the role exists, if the interrupted request had been applied after all.
    EXPECT_EQ(role("half", SET_REQ), 0u);
}

TEST_F(library_e2e, a_caller_whose_uid_is_not_allowed_gets_the_daemons_refusal)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to call under another uid";
    // Opens the directories and the socket to other users, so that the refusal comes from the
    // daemon and not from the file permissions.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((dir_.path() + "/run").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(socket_.c_str(), 0666), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group ids go first: once the uid has been given up, the process may no longer change
        // them. The child leaves through _exit, so it does not run the fixture's cleanup on the
        // parent's daemon and directory. Exit status 0 means the expected refusal, 1 another
        // result, 100 that the ids could not be changed.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(100);
        ::_exit(role("r1", SET_REQ) == 13u ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(role_lines("r1"), "status 4");
}

// ---- load -------------------------------------------------------------------------------

// What one thread expects of its role after its requests.
struct expected_role {
    std::string descr;
    // Ordered by id, which is also the order in which the daemon lists rules, so the expected text
    // can be built by walking the map.
    std::map<int, std::string> rules; // id -> the rule's line after "rule NAME "
    // Indexed like the array kinds in the load test: vsan, vlan, intf, vrf.
    bool restricted[4] = {};
    std::set<unsigned> vsans;
};

// Writes a set the way the daemon prints it, joining neighbouring ids: {1, 3, 4, 5} gives "1,3-5".
// The outer loop has no step of its own because the inner one moves the iterator, stopping at the
// first id that does not follow on from last.
std::string id_ranges(const std::set<unsigned> &ids)
{
    std::string out;
    for (auto it = ids.begin(); it != ids.end();) {
        unsigned first = *it, last = *it;
        while (++it != ids.end() && *it == last + 1)
            last = *it;
        out += (out.empty() ? "" : ",") + std::to_string(first) +
               (last != first ? "-" + std::to_string(last) : "");
    }
    return out;
}

TEST_F(library_e2e, eight_threads_of_a_thousand_mixed_requests_are_all_answered_and_kept)
{
    constexpr int kThreads = 8, kRequests = 1000;
    const int kinds[4] = {
        OLKD_CONFIG_OPERATION_ROLE_VSAN_RESTRICTION, OLKD_CONFIG_OPERATION_ROLE_VLAN_RESTRICTION,
        OLKD_CONFIG_OPERATION_ROLE_INTF_RESTRICTION, OLKD_CONFIG_OPERATION_ROLE_VRF_RESTRICTION};
    // Sized before the threads start and never resized, so the reference each thread takes stays
    // valid. Each thread writes to its own element, so no lock is needed; the shared counters are
    // atomic.
    std::vector<expected_role> expected(kThreads);
    std::atomic<int> answered{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads are running.
        threads.emplace_back([&, t] {
            const std::string name = "load-" + std::to_string(t);
            expected_role &e = expected[t];
            auto check = [&](syserr_t r) {
                ++answered;
                if (r != 0)
                    ++failed;
            };
            check(role(name.c_str(), SET_REQ));
            // The role creation above is the first request of the thread, so 999 more make the
            // 1000 that the total of 8000 is checked against.
            for (int i = 0; i < kRequests - 1; ++i) {
                switch (i % 5) {
                case 0: {
                    e.descr = "d-" + std::to_string(i);
                    check(descr(name.c_str(), e.descr.c_str(), SET_REQ));
                    break;
                }
                case 1: {
                    // In this branch i is 1, 6, 11 and so on, which gives the ten ids 2, 7, up to
                    // 47. Each is written again every 50 rounds, so the last entity sent must win.
                    // For i = 6 the expected line is "7 deny 1 1 f-6".
                    const int id = i % 50 + 1;
                    const std::string entity = "f-" + std::to_string(i);
                    const bool permit = (i / 5) % 2 == 0;
                    check(rule(
                        name.c_str(), id, permit ? RULE_PERMISSION_PERMIT : RULE_PERMISSION_DENY,
                        RULE_ACCESS_TYPE_READ, RULE_ACCESS_SCOPE_FEATURE, entity.c_str(), SET_REQ));
                    e.rules[id] =
                        std::to_string(id) + (permit ? " permit" : " deny") + " 1 1 " + entity;
                    break;
                }
                case 2: {
                    // The kind advances with each visit to this branch, and the value flips after
                    // all four have had a turn: i = 2 switches vsan on and i = 22 switches it off
                    // again.
                    const int kind = (i / 5) % 4;
                    const bool on = (i / 20) % 2 == 0;
                    check(restriction(name.c_str(), kinds[kind], on, SET_REQ));
                    e.restricted[kind] = on;
                    break;
                }
                case 3: {
                    olkd_role_feature_name_entry_t *list = nullptr;
                    int32 count = 0;
                    check(olkd_cmi_role_feature_names_get(7, &list, &count, 0));
                    // The list must be complete even while other threads are changing roles; a
                    // wrong count is a failure although the call itself succeeded.
                    if (count != 14)
                        ++failed;
                    std::free(list);
                    break;
                }
                default: {
                    // i is 4, 9, 14 and so on here, so the ids are 5, 10, 15 up to 995.
                    const unsigned id = static_cast<unsigned>(i % 4000) + 1;
                    const vsan_bitset one = set_of<vsan_bitset>({id});
                    auto info = allowed(name.c_str(), OLKD_CMI_ATTR_TYPE_VSAN, SET_REQ);
                    info.vsan_mask = &one;
                    check(olkd_cmi_role_allowed_attr_modify(&info));
                    // Setting allowed ids adds to those already there, so the expected set grows
                    // with each request instead of being replaced.
                    e.vsans.insert(id);
                    break;
                }
                }
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(answered, kThreads * kRequests);
    EXPECT_EQ(failed, 0);
    for (int t = 0; t < kThreads; ++t) {
        const std::string name = "load-" + std::to_string(t);
        const expected_role &e = expected[t];
        const char *on[2] = {"off", "on"};
        // The parts must follow the order in which the daemon prints a role: name, description,
        // restrictions, vsans, then rules.
        std::string text = "role " + name + " user\ndescr " + name + " " + e.descr + "\n" +
                           restrictions(name, on[e.restricted[0]], on[e.restricted[1]],
                                        on[e.restricted[2]], on[e.restricted[3]]) +
                           "vsans " + name + " " + id_ranges(e.vsans) + "\n";
        for (const auto &[id, line] : e.rules)
            text += "rule " + name + " " + line + "\n";
        EXPECT_EQ(role_lines(name), text);
    }
}

// Many writers at once, through the library and the transport: their changes are
// applied in batches, yet each gets the status of its own change. Writers race to
// create the same role (one wins, the others hear it exists), describe roles that do
// not exist, and make, describe, give rules to and delete roles of their own; the
// state afterwards holds exactly the changes acknowledged.
TEST_F(library_e2e, many_writers_at_once_each_get_their_own_status_and_only_acknowledged_changes_stay)
{
    constexpr int kWriters = 16, kRounds = 40;
    struct outcome {
        // The initial values are ones that the checks below reject, 1 for a creation and 0 for the
        // missing role, so a call that never stored its result cannot pass as a success.
        syserr_t shared_create = 1;
        syserr_t own_create = 1, own_descr = 1, own_rule = 1, own_delete = 1, missing_descr = 0;
        bool deleted = false;
    };
    // One row per writer, allocated in advance, so the writers fill in their results without a
    // lock.
    std::vector<std::vector<outcome>> got(kWriters, std::vector<outcome>(kRounds));
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kRounds; ++i) {
                outcome &o = got[w][i];
                const std::string own = "w" + std::to_string(w) + "-" + std::to_string(i);
                const std::string shared = "shared-" + std::to_string(i);
                const std::string missing = "missing-" + own;
                const std::string text = "text of " + own;
                o.shared_create = role(shared.c_str(), SET_REQ);
                o.own_create = role(own.c_str(), SET_REQ);
                // Meant to fail in the midst of changes that succeed, so a status handed to the
                // wrong request would show up.
                o.missing_descr = descr(missing.c_str(), "never", SET_REQ);
                o.own_descr = descr(own.c_str(), text.c_str(), SET_REQ);
                // Rule ids start at 1, hence i + 1.
                o.own_rule = rule(own.c_str(), i + 1, RULE_PERMISSION_PERMIT,
                                  RULE_ACCESS_TYPE_READ, RULE_ACCESS_SCOPE_FEATURE, "interface",
                                  SET_REQ);
                // Deletes the role in rounds 3, 7, up to 39. That leaves 30 roles for each of the
                // 16 writers, 480 in all, plus the 40 shared ones.
                if (i % 4 == 3) {
                    o.deleted = true;
                    o.own_delete = role(own.c_str(), DELETE_REQ);
                }
            }
        });
    }
    for (auto &t : writers)
        t.join();

    // What the daemon answered: one creator of each shared role, every other one told
    // it exists (5); no role for a description (4); every change of a writer's own roles
    // done.
    std::map<std::string, std::string> expected_roles; // by name, their lines
    for (int i = 0; i < kRounds; ++i) {
        int created = 0;
        for (int w = 0; w < kWriters; ++w) {
            const outcome &o = got[w][i];
            created += o.shared_create == 0 ? 1 : 0;
            EXPECT_TRUE(o.shared_create == 0 || o.shared_create == 5) << o.shared_create;
            EXPECT_EQ(o.missing_descr, 4u);
            EXPECT_EQ(o.own_create, 0u);
            EXPECT_EQ(o.own_descr, 0u);
            EXPECT_EQ(o.own_rule, 0u);
            // A deleted role gets no entry in expected_roles, so finding it in the daemon's state
            // later is a mismatch.
            if (o.deleted) {
                EXPECT_EQ(o.own_delete, 0u);
                continue;
            }
            const std::string own = "w" + std::to_string(w) + "-" + std::to_string(i);
            expected_roles[own] = "role " + own + " user\ndescr " + own + " text%20of%20" + own +
                                  "\n" + restrictions(own) + "rule " + own + " " +
                                  std::to_string(i + 1) + " permit 1 1 interface\n";
        }
        EXPECT_EQ(created, 1) << "shared-" << i;
        const std::string shared = "shared-" + std::to_string(i);
        // A shared role is created and nothing more, so it has no description and no rules,
        // whichever writer won the race.
        expected_roles[shared] = "role " + shared + " user\n" + restrictions(shared);
    }
    // The roles made here, as read back whole (the predefined ones left out).
    std::map<std::string, std::string> seen;
    const std::string all = roles_text(socket_);
    std::string current;
    bool predefined = false;
    // Starts after the first line, the distribution line. Each step moves to the character after a
    // newline, so the loop relies on the last line ending in one as well.
    for (size_t at = all.find('\n') + 1; at < all.size();) {
        const size_t end = all.find('\n', at);
        const std::string line = all.substr(at, end + 1 - at);
        at = end + 1;
        if (line.rfind("role ", 0) == 0) {
            // The name runs from position 5 to the next space: "role w3-7 user" gives "w3-7".
            current = line.substr(5, line.find(' ', 5) - 5);
            // Stays in force until the next role line, so the description, restrictions and rules
            // of a predefined role are left out along with its first line.
            predefined = line.find(" predefined\n") != std::string::npos;
        }
        if (!predefined)
            seen[current] += line;
    }
    EXPECT_EQ(seen.size(), expected_roles.size());
    // Compared as a plain truth value so that a mismatch does not print both maps in full; the
    // loop below then names the roles that differ. The order matters, because seen[name] in that
    // loop adds an empty entry for each role that is missing.
    EXPECT_TRUE(seen == expected_roles);
    for (const auto &[name, lines] : expected_roles)
        EXPECT_EQ(seen[name], lines) << name;
}

} // namespace
