/*
 * Rules of a role as a request carries them: permission, access type and access scope,
 * and the rule entry itself.
 */
#ifndef CLI_ROLE_LIST_UTIL_H
#define CLI_ROLE_LIST_UTIL_H

#include "types.h"

/*
 * The permissions, access types and access scopes a rule may carry, once each in
 * declaration order: X(constant, value, word), the word naming the value in the tools'
 * commands and output. Each enumeration's UNKNOWN (0) is no value a rule carries and
 * has no word.
 */
#define RULE_PERMISSIONS(X)                                                                 \
    X(RULE_PERMISSION_PERMIT, 1, "permit")                                                  \
    X(RULE_PERMISSION_DENY, 2, "deny")

#define RULE_ACCESS_TYPES(X)                                                                \
    X(RULE_ACCESS_TYPE_READ, 1, "read")                                                     \
    X(RULE_ACCESS_TYPE_READ_WRITE, 2, "read-write")                                         \
    X(RULE_ACCESS_TYPE_COMMAND, 3, "command")                                               \
    X(RULE_ACCESS_TYPE_COMMAND_GROUP, 4, "command-group")

/* ALL is 5 although it is declared last, and 6 to 10 are unused. */
#define RULE_ACCESS_SCOPES(X)                                                               \
    X(RULE_ACCESS_SCOPE_FEATURE, 1, "feature")                                              \
    X(RULE_ACCESS_SCOPE_COMPONENT, 2, "component")                                          \
    X(RULE_ACCESS_SCOPE_COMPONENT_GROUP, 3, "component-group")                              \
    X(RULE_ACCESS_SCOPE_COMMAND, 4, "command")                                              \
    X(RULE_ACCESS_SCOPE_SHOW, 11, "show")                                                   \
    X(RULE_ACCESS_SCOPE_CONFIG, 12, "config")                                               \
    X(RULE_ACCESS_SCOPE_CLEAR, 13, "clear")                                                 \
    X(RULE_ACCESS_SCOPE_DEBUG, 14, "debug")                                                 \
    X(RULE_ACCESS_SCOPE_EXEC, 15, "exec")                                                   \
    X(RULE_ACCESS_SCOPE_ALL, 5, "all")

#define CLI_ROLE_LIST_ENUMERATOR(name, value, word) name = value,
typedef enum role_rule_permission_ OLK_ENUM32 {
    RULE_PERMISSION_UNKNOWN = 0,
    RULE_PERMISSIONS(CLI_ROLE_LIST_ENUMERATOR)
} role_rule_permission_t;

typedef enum role_rule_access_type_ OLK_ENUM32 {
    RULE_ACCESS_TYPE_UNKNOWN = 0,
    RULE_ACCESS_TYPES(CLI_ROLE_LIST_ENUMERATOR)
} role_rule_access_type_t;

typedef enum role_rule_access_scope_ OLK_ENUM32 {
    RULE_ACCESS_SCOPE_UNKNOWN = 0,
    RULE_ACCESS_SCOPES(CLI_ROLE_LIST_ENUMERATOR)
} role_rule_access_scope_t;
#undef CLI_ROLE_LIST_ENUMERATOR

/* Bytes of a rule's access-entity field, and the characters it holds at most. */
#define ROLE_RULE_ACCESS_ENTITY_SIZE 193
#define ROLE_RULE_ACCESS_ENTITY_MAX_LEN 192

/* One rule as a request carries it. */
typedef struct role_rule_entry_msg_wrapper_ {
    uint32 id;           /* rule number */
    uint32 perms;        /* a role_rule_permission_t */
    uint32 access_type;  /* a role_rule_access_type_t */
    uint32 access_scope; /* a role_rule_access_scope_t */
    char access_entity[ROLE_RULE_ACCESS_ENTITY_SIZE]; /* what the rule covers */
} role_rule_entry_msg_wrapper_t;

OLK_CHECK_SIZE(role_rule_permission_t, 4, role_rule_permission);
OLK_CHECK_SIZE(role_rule_access_type_t, 4, role_rule_access_type);
OLK_CHECK_SIZE(role_rule_access_scope_t, 4, role_rule_access_scope);
OLK_STATIC_ASSERT(RULE_ACCESS_SCOPE_ALL == 5, access_scope_all_is_5);
OLK_CHECK_SIZE(role_rule_entry_msg_wrapper_t, 212, rule_entry);
OLK_CHECK_OFFSET(role_rule_entry_msg_wrapper_t, id, 0, rule_entry_id);
OLK_CHECK_OFFSET(role_rule_entry_msg_wrapper_t, perms, 4, rule_entry_perms);
OLK_CHECK_OFFSET(role_rule_entry_msg_wrapper_t, access_type, 8, rule_entry_access_type);
OLK_CHECK_OFFSET(role_rule_entry_msg_wrapper_t, access_scope, 12, rule_entry_access_scope);
OLK_CHECK_OFFSET(role_rule_entry_msg_wrapper_t, access_entity, 16, rule_entry_access_entity);

#endif /* CLI_ROLE_LIST_UTIL_H */
