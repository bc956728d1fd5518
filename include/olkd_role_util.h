/*
 * The role utility library: record initialisers and dump, role-name verification,
 * static-role test, rule-entry filler, access-scope mapping, and the bit-set copy
 * (declared in bmp_template.h). The operating system provides it; on a Linux host the
 * stand-in in platform/role_util provides it, and tests link the scriptable double of
 * platform/testkit instead.
 *
 * What the role configuration library relies on:
 *  - An initialiser leaves every text field of the record all zero, so a name copied
 *    with a limit of its field's size less one stays terminated, and writes defaults
 *    into `operation` and `no_flag` that are sent unchanged where an operation leaves
 *    them alone.
 *  - The dump prints a record and leaves it unchanged.
 *  - The name verification returns a negative value when the name may not be used.
 *  - The static-role test returns non-zero for a predefined role.
 *  - The rule-entry filler fills the rule entry from the values it is given.
 *  - The access-scope mapping gives the scope of rules on a feature of a command type.
 * No result is read from the initialisers, the dump, the filler or the set copy.
 */
#ifndef OLKD_ROLE_UTIL_H
#define OLKD_ROLE_UTIL_H

#include "cli_role_list_util.h"
#include "common_role_intf.h"
#include "mts_defs.h"
#include "olkd.h"
#include "types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The check set the role configuration operations pass to the name verification. */
#define OLKD_ROLE_NAME_VERIFY_CONFIG 5

/* Initialises a whole permission-group request record. */
void olkd_perm_group_conf_cli_wrapper_init(olkd_perm_group_conf_cli_wrapper_t *wrapper);

/* Prints a permission-group request record for debugging; the record is not changed. */
void olkd_perm_group_conf_cli_wrapper_show(const olkd_perm_group_conf_cli_wrapper_t *wrapper);

/* Initialises a whole component-group request record. */
void olkd_role_comp_group_conf_cli_wrapper_init(olkd_role_comp_group_conf_cli_wrapper_t *wrapper);

/*
 * Verifies a role name for the checks selected by `flags` (the role configuration
 * operations pass OLKD_ROLE_NAME_VERIFY_CONFIG). Negative: the name may not be used;
 * 0 or positive: it may. `q` is the caller's queue.
 */
int olkd_perm_group_role_name_verify2(mts_q_handle_t q, const char *role_name, int flags);

/* Non-zero when `role_name` names a predefined role, which cannot be changed. */
int role_is_static_role(const char *role_name);

/* Fills a rule entry from a rule's values. `access_entity` is only read. */
void olkd_role_rule_entry_msg_populate(role_rule_entry_msg_wrapper_t *entry, int32 rule_id,
                                       role_rule_permission_t perm,
                                       role_rule_access_type_t access_type,
                                       role_rule_access_scope_t access_scope,
                                       const char *access_entity, uint32 rule_info_bitset);

/* The access scope of rules on a feature whose command type is `command_type`. */
role_rule_access_scope_t role_get_wk7_access_scope(olkd_perm_group_command_type_t command_type);

#ifdef __cplusplus
}
#endif

#endif /* OLKD_ROLE_UTIL_H */
