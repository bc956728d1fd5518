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
 *
 * The stand-in on a Linux host (platform/role_util, library olkd_role_util):
 *  - Initialisers: every byte of the record is zero (text fields, sets, ranges,
 *    reserved words, alignment bytes), then `operation` is 0 (no operation) and
 *    `no_flag` is OLKD_NO_FLAG_UNSET (neither set nor delete). A request whose
 *    message type was neither SET_REQ nor DELETE_REQ thus reaches the daemon with a
 *    `no_flag` that is neither 0 nor 1, and creates or deletes nothing there. The
 *    component-group initialiser does the same.
 *  - Dump: a readable multi-line dump to stderr (stdout belongs to the caller's
 *    output), written in one piece: operation code in hex with its name, no_flag,
 *    entry_name, description, the VSAN and VLAN identifiers in the sets as ranges
 *    (bit n is identifier n, bits[n / 8] & (1 << (n % 8))) with their size words, the
 *    interface list's size, range_count, mask and the ranges in use (at most 64), the
 *    VRF name, and the rule's id, perms, access type, access scope and entity. A text
 *    field is printed up to its terminator or its size, whichever comes first, with
 *    unprintable bytes escaped. The record is only read.
 *  - Name verification: `flags` is a set of OLKD_ROLE_VERIFY_* bits; bits not named
 *    there are ignored. SYNTAX: 1 to 32 characters, the first an ASCII letter, the
 *    others ASCII letters, digits, '-', '_' or '.'. EXISTS: the stand-in cannot ask
 *    the daemon, so this check always passes. NOT_PREDEFINED: a predefined role is
 *    refused. OLKD_ROLE_NAME_VERIFY_CONFIG (5) is SYNTAX | NOT_PREDEFINED. Result -1
 *    when refused (a null name is always refused), 0 when accepted.
 *  - Predefined roles: exactly "platform-admin", "platform-operator" and "auditor".
 *    The static-role test returns 1 for these (exact, case-sensitive match), 0
 *    otherwise and for a null name. The stand-in daemon creates the same roles from
 *    the list of olkd_role_util_standin.h.
 *  - Rule-entry filler: id (the rule id as uint32), perms, access_type and
 *    access_scope from the arguments; access_entity gets at most 192 characters of the
 *    entity and zero bytes through the rest of its 193 bytes (a null entity leaves it
 *    all zero); the three alignment bytes after it are not written. The rule-info bit
 *    set has no field in the rule entry: the stand-in ignores it.
 *  - Access-scope mapping: the scope column of OLKD_PERM_GROUP_COMMAND_TYPES
 *    (common_role_intf.h): CLEAR, CONFIG, DEBUG, SHOW, EXEC and COMMAND map to the
 *    scope of the same name, READ and READ_WRITE to RULE_ACCESS_SCOPE_FEATURE; any
 *    other value to RULE_ACCESS_SCOPE_UNKNOWN.
 *  - bitset_copy: copies the whole 516-byte set, size word and bits.
 *  - A null record, entry or set is left alone (the dump prints "(null)").
 */
#ifndef OLKD_ROLE_UTIL_H
#define OLKD_ROLE_UTIL_H

#include "cli_role_list_util.h"
#include "common_role_intf.h"
#include "mts_defs.h"
#include "olkd.h"
#include "olkd_export.h"
#include "types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The check set the role configuration operations pass to the name verification. */
#define OLKD_ROLE_NAME_VERIFY_CONFIG 5

/* The checks of the name verification, as bits of its `flags`. */
#define OLKD_ROLE_VERIFY_SYNTAX 0x1         /* the name is well formed */
#define OLKD_ROLE_VERIFY_EXISTS 0x2         /* the role exists at the daemon */
#define OLKD_ROLE_VERIFY_NOT_PREDEFINED 0x4 /* the name is not a predefined role */

OLK_STATIC_ASSERT((OLKD_ROLE_VERIFY_SYNTAX | OLKD_ROLE_VERIFY_NOT_PREDEFINED) ==
                      OLKD_ROLE_NAME_VERIFY_CONFIG,
                  name_verify_config_is_syntax_and_not_predefined);

/*
 * The `no_flag` an initialiser writes: neither 0 (set) nor 1 (delete), so a request
 * whose operation did not choose one creates or deletes nothing.
 */
#define OLKD_NO_FLAG_UNSET 0xFFFFFFFFu

/* Initialises a whole permission-group request record. */
OLKD_EXPORT void olkd_perm_group_conf_cli_wrapper_init(olkd_perm_group_conf_cli_wrapper_t *wrapper);

/* Prints a permission-group request record for debugging; the record is not changed. */
OLKD_EXPORT void
olkd_perm_group_conf_cli_wrapper_show(const olkd_perm_group_conf_cli_wrapper_t *wrapper);

/* Initialises a whole component-group request record. */
OLKD_EXPORT void
olkd_role_comp_group_conf_cli_wrapper_init(olkd_role_comp_group_conf_cli_wrapper_t *wrapper);

/*
 * Verifies a role name for the checks selected by `flags` (the role configuration
 * operations pass OLKD_ROLE_NAME_VERIFY_CONFIG). Negative: the name may not be used;
 * 0 or positive: it may. `q` is the caller's queue.
 */
OLKD_EXPORT int olkd_perm_group_role_name_verify2(mts_q_handle_t q, const char *role_name,
                                                  int flags);

/* Non-zero when `role_name` names a predefined role, which cannot be changed. */
OLKD_EXPORT int role_is_static_role(const char *role_name);

/* Fills a rule entry from a rule's values. `access_entity` is only read. */
OLKD_EXPORT void olkd_role_rule_entry_msg_populate(role_rule_entry_msg_wrapper_t *entry,
                                                   int32 rule_id, role_rule_permission_t perm,
                                                   role_rule_access_type_t access_type,
                                                   role_rule_access_scope_t access_scope,
                                                   const char *access_entity,
                                                   uint32 rule_info_bitset);

/* The access scope of rules on a feature whose command type is `command_type`. */
OLKD_EXPORT role_rule_access_scope_t
role_get_wk7_access_scope(olkd_perm_group_command_type_t command_type);

#ifdef __cplusplus
}
#endif

#endif /* OLKD_ROLE_UTIL_H */
