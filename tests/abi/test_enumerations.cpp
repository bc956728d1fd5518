// The enumerations that travel in the requests, in the callers' info records and in
// the tools' words, as the system defines them: every constant of each table with its
// value (and its word, where the tools name it), in declaration order, none missing and
// none added. The tables make the constants, so a slip in one would change what is sent.
#include "olkd_cmi_intf.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

namespace {

// Compares the constants that the library's table macros produce with lists written out by hand.
// Each table is expanded with a row macro that turns a row into a constant holding its name, value
// and word, and the resulting vector is compared whole with the expected one. Vector equality
// covers length and order as well as content, so an added, missing or moved row fails just as a
// changed value does. The stream operator serves only to make such a failure readable. A few
// checks after the loop cover what the tables do not show: the zero values and the type of the
// result codes.
struct constant {
    std::string name;
    uint32 value;
    std::string word;
    // Compares all three members, so a row with the right value but another spelling of its word
    // is a difference.
    bool operator==(const constant &) const = default;
};

// GoogleTest finds this by the argument's type and prints elements with it, for example
// RULE_PERMISSION_DENY = 2 "deny"; without it a mismatch would be shown as raw bytes. It has to
// stay in the namespace of constant to be found.
std::ostream &operator<<(std::ostream &out, const constant &c)
{
    return out << c.name << " = " << c.value << " \"" << c.word << "\"";
}

// A row of a table: its constant by name and value, and its word when it has one.
#define OLKD_TEST_CONSTANT(name, value, ...) {#name, static_cast<uint32>(name), ""},
// The # operator takes the name as written, so a constant that is itself a macro, as the result
// codes are, keeps its name here while the cast beside it yields its value. The trailing dots
// accept any further columns of a row. A table without words must use the macro above, which
// leaves the word empty.
#define OLKD_TEST_WORDED(name, value, word, ...) {#name, static_cast<uint32>(name), word},

TEST(enumerations, as_the_system_defines_them)
{
    // To add a constant to a table, add its row at the same position in the matching list here; a
    // new table needs an entry of its own, since nothing finds tables by itself.
    const struct {
        // Only a label for the failure message. Two entries, the opcodes and the result codes,
        // carry a description and not a type name.
        const char *enumeration;
        // Built from the header's table at compile time, so it follows whatever the library is
        // built with.
        std::vector<constant> tabled;
        // Literal numbers on purpose: written with the constants themselves, the comparison would
        // hold for any value. The order is that of declaration and not of value:
        // RULE_ACCESS_SCOPE_ALL is 5 yet stands last, after 15, so sorting a list would make it
        // fail.
        std::vector<constant> defined;
    } kEnumerations[] = {
        {"olkd_config_operation_t",
         {OLKD_CONFIG_OPERATIONS(OLKD_TEST_CONSTANT)},
         {
             {"OLKD_CONFIG_OPERATION_ROLE_NAME", 0x1001, ""},
             {"OLKD_CONFIG_OPERATION_ROLE_DESC", 0x1002, ""},
             {"OLKD_CONFIG_OPERATION_ROLE_RULE", 0x1003, ""},
             {"OLKD_CONFIG_OPERATION_ROLE_PERMIT_VSAN", 0x100B, ""},
             {"OLKD_CONFIG_OPERATION_ROLE_PERMIT_VLAN", 0x100C, ""},
             {"OLKD_CONFIG_OPERATION_ROLE_PERMIT_INTF", 0x100D, ""},
             {"OLKD_CONFIG_OPERATION_ROLE_PERMIT_VRF", 0x100E, ""},
             {"OLKD_CONFIG_OPERATION_ROLE_VSAN_RESTRICTION", 0x1083, ""},
             {"OLKD_CONFIG_OPERATION_ROLE_VLAN_RESTRICTION", 0x1084, ""},
             {"OLKD_CONFIG_OPERATION_ROLE_INTF_RESTRICTION", 0x1085, ""},
             {"OLKD_CONFIG_OPERATION_ROLE_VRF_RESTRICTION", 0x1086, ""},
             {"OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP", 0x2001, ""},
             {"OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP_COMP", 0x2002, ""},
             {"OLKD_CONFIG_OPERATION_ROLE_ROLE_LIST_GET", 0x2003, ""},
             {"OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP_LIST_GET", 0x2004, ""},
             {"OLKD_CONFIG_OPERATION_LOCALE_LOCALE_LIST_GET", 0x2005, ""},
         }},
        {"role_rule_permission_t",
         {RULE_PERMISSIONS(OLKD_TEST_WORDED)},
         {
             {"RULE_PERMISSION_PERMIT", 1, "permit"},
             {"RULE_PERMISSION_DENY", 2, "deny"},
         }},
        {"role_rule_access_type_t",
         {RULE_ACCESS_TYPES(OLKD_TEST_WORDED)},
         {
             {"RULE_ACCESS_TYPE_READ", 1, "read"},
             {"RULE_ACCESS_TYPE_READ_WRITE", 2, "read-write"},
             {"RULE_ACCESS_TYPE_COMMAND", 3, "command"},
             {"RULE_ACCESS_TYPE_COMMAND_GROUP", 4, "command-group"},
         }},
        {"role_rule_access_scope_t",
         {RULE_ACCESS_SCOPES(OLKD_TEST_WORDED)},
         {
             {"RULE_ACCESS_SCOPE_FEATURE", 1, "feature"},
             {"RULE_ACCESS_SCOPE_COMPONENT", 2, "component"},
             {"RULE_ACCESS_SCOPE_COMPONENT_GROUP", 3, "component-group"},
             {"RULE_ACCESS_SCOPE_COMMAND", 4, "command"},
             {"RULE_ACCESS_SCOPE_SHOW", 11, "show"},
             {"RULE_ACCESS_SCOPE_CONFIG", 12, "config"},
             {"RULE_ACCESS_SCOPE_CLEAR", 13, "clear"},
             {"RULE_ACCESS_SCOPE_DEBUG", 14, "debug"},
             {"RULE_ACCESS_SCOPE_EXEC", 15, "exec"},
             {"RULE_ACCESS_SCOPE_ALL", 5, "all"},
         }},
        {"common_role_command_type_t",
         {OLKD_PERM_GROUP_COMMAND_TYPES(OLKD_TEST_WORDED)},
         {
             {"OLKD_PERM_GROUP_COMMAND_TYPE_CLEAR", 1, "clear"},
             {"OLKD_PERM_GROUP_COMMAND_TYPE_CONFIG", 2, "config"},
             {"OLKD_PERM_GROUP_COMMAND_TYPE_DEBUG", 3, "debug"},
             {"OLKD_PERM_GROUP_COMMAND_TYPE_SHOW", 4, "show"},
             {"OLKD_PERM_GROUP_COMMAND_TYPE_EXEC", 5, "exec"},
             {"OLKD_PERM_GROUP_COMMAND_TYPE_READ", 6, "read"},
             {"OLKD_PERM_GROUP_COMMAND_TYPE_READ_WRITE", 7, "read-write"},
             {"OLKD_PERM_GROUP_COMMAND_TYPE_COMMAND", 8, "command"},
         }},
        {"the request opcodes",
         {OLKD_REQUEST_OPCODES(OLKD_TEST_CONSTANT)},
         {
             {"OLKD_OPC_ROLE_CONFIG", 0x38F, ""},
             {"OLKD_OPC_ROLE_DESCR", 0x391, ""},
             {"OLKD_OPC_ROLE_NAME", 0x397, ""},
             {"OLKD_OPC_FEATURE_NAMES_GET", 0x1DE4, ""},
             {"OLKD_OPC_FABRIC_DISTRIBUTE", 0x1DF1, ""},
             {"OLKD_OPC_ROLE_COMMIT", 0x1DF2, ""},
             {"OLKD_OPC_ROLE_ABORT", 0x1DF3, ""},
             {"OLKD_OPC_COMP_GROUP", 0x1E01, ""},
         }},
        {"cmi_msg_t",
         {CMI_MSG_TYPES(OLKD_TEST_CONSTANT)},
         {
             {"GET_REQ", 1, ""},
             {"GETNEXT_REQ", 2, ""},
             {"SET_REQ", 3, ""},
             {"DELETE_REQ", 4, ""},
             {"RYB_GET_REQ", 5, ""},
             {"RYB_GETNEXT_REQ", 6, ""},
         }},
        {"the library's result codes",
         {OLKD_CMI_RESULT_CODES(OLKD_TEST_CONSTANT)},
         {
             {"OLKD_ERR_INVALID_ROLE", 0x40540009u, ""},
             {"OLKD_ERR_ROLE_NOT_MODIFIABLE", 0x4054000Cu, ""},
             {"OLKD_ERR_INVALID_FEATURE", 0x40540012u, ""},
             {"OLKD_ERR_DESCR_TOO_LONG", 0x40540013u, ""},
             {"OLKD_ERR_VALUE_MISSING", 0x40540020u, ""},
         }},
    };
    // EXPECT lets the loop go on, so one run reports each enumeration that differs, by its label.
    for (const auto &e : kEnumerations)
        EXPECT_EQ(e.tabled, e.defined) << e.enumeration;
    // No value of a rule is 0, which each of its enumerations keeps for "unknown".
    EXPECT_EQ(RULE_PERMISSION_UNKNOWN, 0);
    // The zero constants are checked apart because they are not rows of the tables: the expected
    // lists for these enumerations start at 1.
    EXPECT_EQ(RULE_ACCESS_TYPE_UNKNOWN, 0);
    EXPECT_EQ(RULE_ACCESS_SCOPE_UNKNOWN, 0);
    // The result codes are syserr_t values, also to the preprocessor.
    static_assert(std::is_same_v<decltype(OLKD_ERR_INVALID_ROLE), syserr_t>);
#if OLKD_ERR_INVALID_ROLE != 0x40540009u || !defined(OLKD_ERR_VALUE_MISSING)
#error "the result codes are preprocessor constants"
#endif
    // Holds the code in a variable of the result type, as a caller does with a returned status, so
    // the comparison below is between a syserr_t and the constant and not between two literals.
    const syserr_t returned = 0x40540009u;
    EXPECT_EQ(returned, OLKD_ERR_INVALID_ROLE);
}

#undef OLKD_TEST_CONSTANT
#undef OLKD_TEST_WORDED

} // namespace
