/* Command types and rule types of roles, shared by the shell and the daemon. */
#ifndef COMMON_ROLE_INTF_H
#define COMMON_ROLE_INTF_H

#include "cli_role_list_util.h"
#include "types.h"

/*
 * The command type of a rule, or of an entry of the daemon's feature-name list, once
 * each: X(constant, value, word, scope). The word names the type in the tools' files
 * and output; the scope is the access scope of rules on a feature of the type (the
 * role utility stand-in's access-scope mapping).
 */
#define OLKD_PERM_GROUP_COMMAND_TYPES(X)                                                    \
    X(OLKD_PERM_GROUP_COMMAND_TYPE_CLEAR, 1, "clear", RULE_ACCESS_SCOPE_CLEAR)              \
    X(OLKD_PERM_GROUP_COMMAND_TYPE_CONFIG, 2, "config", RULE_ACCESS_SCOPE_CONFIG)           \
    X(OLKD_PERM_GROUP_COMMAND_TYPE_DEBUG, 3, "debug", RULE_ACCESS_SCOPE_DEBUG)              \
    X(OLKD_PERM_GROUP_COMMAND_TYPE_SHOW, 4, "show", RULE_ACCESS_SCOPE_SHOW)                 \
    X(OLKD_PERM_GROUP_COMMAND_TYPE_EXEC, 5, "exec", RULE_ACCESS_SCOPE_EXEC)                 \
    X(OLKD_PERM_GROUP_COMMAND_TYPE_READ, 6, "read", RULE_ACCESS_SCOPE_FEATURE)              \
    X(OLKD_PERM_GROUP_COMMAND_TYPE_READ_WRITE, 7, "read-write", RULE_ACCESS_SCOPE_FEATURE)  \
    X(OLKD_PERM_GROUP_COMMAND_TYPE_COMMAND, 8, "command", RULE_ACCESS_SCOPE_COMMAND)

#define COMMON_ROLE_COMMAND_TYPE(name, value, word, scope) name = value,
typedef enum common_role_command_type_ OLK_ENUM32 {
    OLKD_PERM_GROUP_COMMAND_TYPES(COMMON_ROLE_COMMAND_TYPE)
} common_role_command_type_t;
#undef COMMON_ROLE_COMMAND_TYPE
typedef common_role_command_type_t olkd_perm_group_command_type_t;

/* Whether a rule permits or denies. */
typedef enum common_role_rule_type_ OLK_ENUM32 {
    OLKD_PERM_GROUP_RULE_PERMIT = 1,
    OLKD_PERM_GROUP_RULE_DENY = 2
} common_role_rule_type_t;

OLK_CHECK_SIZE(common_role_command_type_t, 4, common_role_command_type);
OLK_CHECK_SIZE(common_role_rule_type_t, 4, common_role_rule_type);

#endif /* COMMON_ROLE_INTF_H */
