/* Command types and rule types of roles, shared by the shell and the daemon. */
#ifndef COMMON_ROLE_INTF_H
#define COMMON_ROLE_INTF_H

#include "types.h"

/* The command type of a rule, or of an entry of the daemon's feature-name list. */
typedef enum common_role_command_type_ OLK_ENUM32 {
    OLKD_PERM_GROUP_COMMAND_TYPE_CLEAR = 1,
    OLKD_PERM_GROUP_COMMAND_TYPE_CONFIG = 2,
    OLKD_PERM_GROUP_COMMAND_TYPE_DEBUG = 3,
    OLKD_PERM_GROUP_COMMAND_TYPE_SHOW = 4,
    OLKD_PERM_GROUP_COMMAND_TYPE_EXEC = 5,
    OLKD_PERM_GROUP_COMMAND_TYPE_READ = 6,
    OLKD_PERM_GROUP_COMMAND_TYPE_READ_WRITE = 7,
    OLKD_PERM_GROUP_COMMAND_TYPE_COMMAND = 8
} common_role_command_type_t;
typedef common_role_command_type_t olkd_perm_group_command_type_t;

/* Whether a rule permits or denies. */
typedef enum common_role_rule_type_ OLK_ENUM32 {
    OLKD_PERM_GROUP_RULE_PERMIT = 1,
    OLKD_PERM_GROUP_RULE_DENY = 2
} common_role_rule_type_t;

OLK_CHECK_SIZE(common_role_command_type_t, 4, common_role_command_type);
OLK_CHECK_SIZE(common_role_rule_type_t, 4, common_role_rule_type);

#endif /* COMMON_ROLE_INTF_H */
