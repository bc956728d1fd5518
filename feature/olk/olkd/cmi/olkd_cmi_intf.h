/*
 * libolkd_cmi: the role configuration interface of the shell daemon olkd.
 *
 * Include it as <olkd_cmi/olkd_cmi_intf.h> with the installed include folder on the
 * path (-I PREFIX/include); the headers it needs sit beside it and are found from here.
 *
 * One function per configuration action. Each takes an info record that the caller
 * owns (it and every text it points to are only read, and nothing is kept after the
 * call), checks what it can check locally, builds one fixed-layout request record on
 * its own stack, sends it as one synchronous request through the configuration
 * transport, releases the response and returns a syserr_t:
 *
 *   0                        success
 *   1 .. 0x7FFFFFFF          the daemon's status, passed on unchanged
 *   0x4054xxxx               a local refusal (OLKD_ERR_* below): the request was not
 *                            sent (OLKD_ERR_INVALID_FEATURE from a rule may follow the
 *                            feature query that judged the rule's feature)
 *   0x80540000 | (errno & 0xFFF)
 *                            the transport failed; the error was printed once, and
 *                            the code carries the error number that was printed
 *
 * Each function's comment says, in this order, what it reads, what it refuses (the
 * local refusals, checked in the order given), what it sends and what it returns.
 * What the daemon refuses is the daemon's own: the statuses named under "Returns" are
 * those of olkd-sim, the stand-in daemon (olkd_sim_status.h, OLKD_SIM_ERR_*). olkd-sim
 * answers every request with 13 when the calling user may not change its
 * configuration and every change with 14 when it could not store it; a refused
 * request changes nothing. While fabric distribution is on, olkd-sim keeps each change
 * pending until olkd_cmi_role_commit or olkd_cmi_role_abort.
 *
 * q, in every info record and argument, is the caller's message-queue handle; the
 * library hands it to the transport and the name verification unchanged. The
 * stand-ins on a Linux host carry it without using it: any value (0) serves there.
 * username and session_id are handed to the transport unchanged, neither read nor
 * copied (olkd-sim logs the user name and a digest of the session id with each change).
 *
 * Threads: the library keeps no state, allocates nothing and starts nothing; every
 * function may be called from several threads at once. Each call blocks the calling
 * thread in the transport until the daemon answers or the transport gives up. The
 * only object shared between calls is the assertion log "/log/assert-backtrace",
 * appended to when an internal consistency check fails (a missing pointer, a message
 * type other than SET_REQ or DELETE_REQ where only those make sense); such a check
 * never changes a result.
 */
#ifndef OLKD_CMI_INTF_H
#define OLKD_CMI_INTF_H

#include "cli_role_list_util.h"
#include "cmi.h"
#include "common_role_intf.h"
#include "mts_defs.h"
#include "olk_defs.h"
#include "olkd.h"
#include "olkd_export.h"
#include "syserr_defs.h"
#include "types.h"
#include "vlan_mgr_defs.h"
#include "vsan_defs.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Result codes of the library's own: plain unsigned constants, so that each is a
 * syserr_t in C and C++ alike and can be tested by the preprocessor. Each local
 * refusal's value is written here once; OLKD_CMI_RESULT_CODES(X) lists them with their
 * words, X(constant, words), and a caller can turn a code into words with it.
 */
#define OLKD_ERR_INVALID_ROLE 0x40540009u
#define OLKD_ERR_ROLE_NOT_MODIFIABLE 0x4054000Cu
#define OLKD_ERR_INVALID_FEATURE 0x40540012u
#define OLKD_ERR_DESCR_TOO_LONG 0x40540013u
#define OLKD_ERR_VALUE_MISSING 0x40540020u

#define OLKD_CMI_RESULT_CODES(X)                                                            \
    X(OLKD_ERR_INVALID_ROLE, "the role name is missing or not valid")                       \
    X(OLKD_ERR_ROLE_NOT_MODIFIABLE, "the role is predefined and cannot be changed")         \
    X(OLKD_ERR_INVALID_FEATURE,                                                             \
      "the feature is not known for the rule's scope, or the feature list could not be read") \
    X(OLKD_ERR_DESCR_TOO_LONG, "the description is longer than 127 characters")             \
    X(OLKD_ERR_VALUE_MISSING, "a name or value that the change needs is missing")

#define OLKD_ERR_TRANSPORT_BASE 0x80540000u
/* The transport-failure code for a system error number. */
#define OLKD_ERR_TRANSPORT(err) (OLKD_ERR_TRANSPORT_BASE | ((syserr_t)(err) & 0xFFFu))
#define OLKD_ERR_IS_LOCAL(code) (((code) & 0xFFFF0000u) == 0x40540000u)
#define OLKD_ERR_IS_TRANSPORT(code) (((code) & 0xFFFFF000u) == OLKD_ERR_TRANSPORT_BASE)

/* Every code of the table is a local refusal. */
#define OLKD_CMI_CHECK_RESULT_CODE(name, words)                                            \
    OLK_STATIC_ASSERT(OLKD_ERR_IS_LOCAL(name), result_code_##name);
OLKD_CMI_RESULT_CODES(OLKD_CMI_CHECK_RESULT_CODE)
#undef OLKD_CMI_CHECK_RESULT_CODE

/*
 * Attribute kinds of an allowed-attribute change (olkd_cmi_role_allowed_attr_modify).
 * A restriction change (olkd_cmi_role_attr_restriction_modify) names its attribute by
 * the full operation code instead, OLKD_CONFIG_OPERATION_ROLE_*_RESTRICTION (0x1083 to
 * 0x1086); the daemon refuses one kind of code where the other belongs.
 */
#define OLKD_CMI_ATTR_TYPE_VSAN 0x83
#define OLKD_CMI_ATTR_TYPE_VLAN 0x84
#define OLKD_CMI_ATTR_TYPE_INTF 0x85
#define OLKD_CMI_ATTR_TYPE_VRF 0x86

/* Role create and delete, and attribute restrictions. */
typedef struct olkd_cmi_role_modify_info_ {
    mts_q_handle_t q;           /* the caller's queue, handed to the transport */
    const char *role_name;      /* the role */
    olk_bool_t vsan_restricted; /* not read by any operation */
    olk_bool_t attr_restricted; /* restriction on (non-zero) or off */
    int attr_type;              /* OLKD_CONFIG_OPERATION_ROLE_*_RESTRICTION, sent
                                   unchanged as the record's operation */
    cmi_msg_t msg_type;         /* SET_REQ or DELETE_REQ */
    const char *username;       /* the user at the shell, handed to the transport */
    const char *session_id;     /* the user's session, handed to the transport */
    olk_bool_t debug_flag;      /* non-zero: dump the request record before sending */
} olkd_cmi_role_modify_info_t;

/*
 * A role's description. The caller owns the record and the texts it points to; they
 * are only read, and nothing is kept after the call.
 */
typedef struct olkd_cmi_role_descr_modify_info_ {
    mts_q_handle_t q;        /* the caller's queue: name verification and transport */
    const char *role_name;   /* the role; required */
    const char *description; /* read only for SET_REQ, and then required (at most 127
                                characters); may be null for any other msg_type */
    cmi_msg_t msg_type;      /* SET_REQ sets, DELETE_REQ clears */
    const char *username;    /* handed to the transport, neither read nor copied */
    const char *session_id;  /* handed to the transport, neither read nor copied */
    olk_bool_t debug_flag;   /* not read: the description record is never dumped */
} olkd_cmi_role_descr_modify_info_t;

/*
 * One rule of a role. The caller owns the record and the texts it points to; they
 * are only read, and nothing is kept after the call.
 */
typedef struct olkd_cmi_role_rule_modify_info_ {
    mts_q_handle_t q;      /* the caller's queue: name verification, feature query and
                              transport */
    const char *role_name; /* the role; required */
    int32 rule_id;         /* the rule's number; olkd-sim takes 1 to 256 */
    common_role_rule_type_t rule_type;   /* not read */
    common_role_command_type_t cmd_type; /* not read */
    const char *feature_name;            /* not read */
    role_rule_permission_t rule_perm;
    role_rule_access_type_t rule_access_type;
    role_rule_access_scope_t rule_access_scope;
    const char *rule_access_entity; /* for a command-group rule a feature name, or "*";
                                       handed to the rule-entry filler */
    cmi_msg_t msg_type;             /* SET_REQ adds, DELETE_REQ removes */
    const char *username;           /* handed to the transport, neither read nor copied */
    const char *session_id;         /* handed to the transport, neither read nor copied */
    olk_bool_t debug_flag;          /* non-zero: dump the request record before sending */
    uint32 rule_info_bitset;        /* handed to the rule-entry filler unchanged */
} olkd_cmi_role_rule_modify_info_t;

/*
 * An allowed value of one attribute kind; also read by the four fill functions. The
 * caller owns the record and everything it points to; nothing is written or kept.
 * Only the pointer of the kind attr_type selects is read: the others may be null.
 */
typedef struct olkd_cmi_role_allowed_attr_modify_info_ {
    mts_q_handle_t q;                /* the caller's queue, handed to the transport */
    const char *role_name;           /* the role; required */
    int attr_type;                   /* OLKD_CMI_ATTR_TYPE_* (0x83 to 0x86); any other
                                        value fills nothing */
    const vsan_bitset *vsan_mask;    /* read only for OLKD_CMI_ATTR_TYPE_VSAN */
    const vlan_bitset *vlan_mask;    /* read only for OLKD_CMI_ATTR_TYPE_VLAN */
    const olk_intf_range_t *intf_mrange; /* read only for OLKD_CMI_ATTR_TYPE_INTF */
    const char *vrf_entry;           /* read only for OLKD_CMI_ATTR_TYPE_VRF */
    cmi_msg_t msg_type;              /* SET_REQ or DELETE_REQ; also the request's type */
    const char *username;            /* handed to the transport, neither read nor copied */
    const char *session_id;          /* handed to the transport, neither read nor copied */
    olk_bool_t debug_flag;           /* non-zero: dump the request record before sending */
} olkd_cmi_role_allowed_attr_modify_info_t;

/* The info record of olkd_cmi_role_allowed_vsans_modify, which reads none of it. */
typedef struct olkd_cmi_role_allowed_vsans_modify_info_ {
    mts_q_handle_t q;
    const char *role_name;
    const vsan_bitset *vsan_mask;
    cmi_msg_t msg_type;
    const char *username;
    const char *session_id;
    olk_bool_t debug_flag;
} olkd_cmi_role_allowed_vsans_modify_info_t;

/*
 * A component group, or one component of a group. The caller owns the record and the
 * texts it points to; they are only read.
 */
typedef struct olkd_cmi_role_comp_group_info_ {
    mts_q_handle_t q;                /* the caller's queue, handed to the transport */
    olkd_config_operation_t op_type; /* ..._ROLE_COMP_GROUP or ..._ROLE_COMP_GROUP_COMP */
    const char *comp_grp_name;       /* the group; required */
    const char *comp_name; /* read only for OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP_COMP,
                              and then required */
    cmi_msg_t msg_type;    /* SET_REQ creates or adds, DELETE_REQ deletes or removes */
    const char *username;  /* handed to the transport, neither read nor copied */
    const char *session_id; /* handed to the transport, neither read nor copied */
    olk_bool_t debug_flag; /* not read: component-group records are never dumped */
} olkd_cmi_role_comp_group_info_t;

/* Fabric distribution, commit and abort. */
typedef struct olkd_cmi_role_ryb_modify_info_ {
    mts_q_handle_t q;
    olk_bool_t enable;      /* distribution on (non-zero) or off; read by the enable only */
    cmi_msg_t msg_type;     /* not read */
    const char *username;
    const char *session_id;
    olk_bool_t debug_flag;  /* not read */
} olkd_cmi_role_ryb_modify_info_t;

/* ---- Role name and description ------------------------------------------------- */

/*
 * Creates (SET_REQ) or deletes (DELETE_REQ) a role.
 *
 * Reads:    q, role_name, msg_type, username, session_id, debug_flag; not
 *           vsan_restricted, attr_restricted or attr_type. The name is not verified:
 *           the daemon judges it.
 * Refuses:  role_name null: an assertion record is written, then
 *           OLKD_ERR_VALUE_MISSING; nothing else is called. (The name is never judged
 *           here, so OLKD_ERR_INVALID_ROLE is never returned.)
 *           role_is_static_role() non-zero, or the name exactly "server-admin" (whole
 *           text, case-sensitive; "Server-admin" and "server-admin " go on):
 *           OLKD_ERR_ROLE_NOT_MODIFIABLE.
 * Sends:    one permission-group record (2376 bytes), opcode 0x397, message type
 *           GET_REQ for every msg_type: operation OLKD_CONFIG_OPERATION_ROLE_NAME,
 *           no_flag 0 for SET_REQ and 1 for DELETE_REQ, entry_name the role name cut
 *           to 32 characters, every other byte as the initialiser left it. Any other
 *           msg_type writes an assertion record and is still sent, with no_flag as
 *           initialised. With debug_flag the record is dumped right before it is sent.
 * Returns:  0, the role created or deleted; the daemon's status (olkd-sim: 3 an empty
 *           name, or a new role's name that is not 1 to 32 ASCII letters, digits, '-',
 *           '_' or '.' starting with a letter; 5 the role exists, 6 it is predefined, 4
 *           no such role to delete, 1 a msg_type other than SET_REQ or DELETE_REQ); the
 *           refusals above; or OLKD_ERR_TRANSPORT(errno) after the failure was printed
 *           at level 2.
 */
OLKD_EXPORT syserr_t olkd_cmi_role_name_modify(const olkd_cmi_role_modify_info_t *info);

/*
 * Sets (SET_REQ) or clears (DELETE_REQ) a role's description.
 *
 * Reads:    q, role_name, msg_type, username, session_id, and description for SET_REQ
 *           only (for any other msg_type it may be null). debug_flag is not read: the
 *           description record is never dumped.
 * Refuses:  role_name null (the verification is then not called), or
 *           olkd_perm_group_role_name_verify2(q, role_name, OLKD_ROLE_NAME_VERIFY_CONFIG)
 *           negative: OLKD_ERR_INVALID_ROLE. The stand-in's verification refuses a
 *           name that is not 1 to 32 ASCII letters, digits, '-', '_' or '.' starting
 *           with a letter, and a predefined role. The static-role test is not called.
 *           SET_REQ with description null: an assertion record is written, then
 *           OLKD_ERR_VALUE_MISSING (sending would clear the description instead).
 *           SET_REQ with a description of more than 127 characters:
 *           OLKD_ERR_DESCR_TOO_LONG.
 *           Each refusal sends and prints nothing.
 * Sends:    one permission-group record (2376 bytes), opcode 0x391, message type
 *           SET_REQ for every msg_type, DELETE_REQ included: operation
 *           OLKD_CONFIG_OPERATION_ROLE_DESC, no_flag 0 for SET_REQ and 1 for
 *           DELETE_REQ, entry_name the role name cut to 32 characters, and for SET_REQ
 *           only the description (0 to 127 characters; empty sets an empty one); for
 *           any other msg_type the field is sent empty. Any other msg_type is sent with
 *           no_flag as initialised and writes no assertion record.
 * Returns:  0; the daemon's status (olkd-sim: 4 no such role, 6 the role is
 *           predefined, 1 a msg_type other than SET_REQ or DELETE_REQ); the refusals
 *           above; or OLKD_ERR_TRANSPORT(errno) after the failure was printed at
 *           level 2.
 */
OLKD_EXPORT syserr_t olkd_cmi_role_descr_modify(const olkd_cmi_role_descr_modify_info_t *info);

/* ---- Rules and feature validation ---------------------------------------------- */

/*
 * Fetches the daemon's feature-name list.
 *
 * Reads:    its arguments only. req_type_bitmask selects command types: 0 asks for
 *           every feature; otherwise bit (1u << t) asks for the features of command
 *           type t (OLKD_PERM_GROUP_COMMAND_TYPE_*, bits 1 to 8), several bits for
 *           several types. The library sends it unchanged; olkd-sim answers 1 to a
 *           mask with any other bit.
 * Refuses:  nothing.
 * Sends:    one request, opcode 0x1DE4, message type GET_REQ, the 4 bytes of
 *           req_type_bitmask in host byte order as payload, empty texts as user name
 *           and session id, service 296, options 0.
 * Returns:  0, and then *feature_name_list_ptr_ptr holds the daemon's answer as
 *           received (a packed array of 36-byte olkd_role_feature_name_entry_t; null
 *           when the daemon sent no data) and *list_size its number of whole entries:
 *           the answer's size divided by 36, a final partial entry dropped; an answer
 *           without data, or with a negative size, counts 0 entries. The caller then
 *           owns the list, whenever it is not null, and releases it with free(). Both
 *           outputs must point to writable storage.
 *           Any other result writes neither output and leaves nothing to release: the
 *           daemon's status unchanged (its answer has been released), or
 *           OLKD_ERR_TRANSPORT(errno) after the failure was printed at level 1.
 */
OLKD_EXPORT syserr_t olkd_cmi_role_feature_names_get(
    mts_q_handle_t q, olkd_role_feature_name_entry_t **feature_name_list_ptr_ptr, int32 *list_size,
    uint32 req_type_bitmask);

/*
 * Whether access_entity names a feature of the rule's scope.
 *
 * Reads:    its arguments only.
 * Refuses:  nothing: exactly "*" is valid and null is not valid, both without a
 *           request.
 * Sends:    otherwise the feature-name query, olkd_cmi_role_feature_names_get(mts_q,
 *           ..., 0), anew on every call: nothing is cached.
 * Returns:  1 valid, 0 not valid. The entries are scanned in order: each entry's
 *           command type is mapped with role_get_wk7_access_scope() (once per entry
 *           scanned, up to the first match), and only where that equals
 *           rule_access_scope is its name compared with access_entity: the same text,
 *           case-sensitive, the name being its 32-byte field up to the first zero byte
 *           or all 32 bytes. Only whole entries of the answer are read. Any failure to
 *           fetch the list gives 0 (a transport failure has been printed at level 1).
 *           The list is released before returning.
 */
OLKD_EXPORT int32 olkd_cmi_is_valid_gef_feature(mts_q_handle_t mts_q,
                                                role_rule_access_scope_t rule_access_scope,
                                                const char *access_entity);

/*
 * Adds (SET_REQ) or removes (DELETE_REQ) one rule of a role; adding a rule whose id
 * the role has replaces that rule.
 *
 * Reads:    q, role_name, rule_id, rule_perm, rule_access_type, rule_access_scope,
 *           rule_access_entity, rule_info_bitset, msg_type, username, session_id,
 *           debug_flag; not rule_type, cmd_type or feature_name.
 * Refuses:  role_name null (the verification is then not called), or
 *           olkd_perm_group_role_name_verify2(q, role_name, OLKD_ROLE_NAME_VERIFY_CONFIG)
 *           negative: OLKD_ERR_INVALID_ROLE; nothing is sent.
 *           rule_access_type RULE_ACCESS_TYPE_COMMAND_GROUP with SET_REQ only: the
 *           entity is validated with olkd_cmi_is_valid_gef_feature(q, rule_access_scope,
 *           rule_access_entity), which costs the feature query (one exchange) unless
 *           the entity is "*". Not valid, or the list could not be fetched:
 *           OLKD_ERR_INVALID_FEATURE. Removals and other access types are never
 *           validated.
 *           Both come before the record is built.
 * Sends:    one permission-group record (2376 bytes), opcode 0x38F, message type
 *           SET_REQ for every msg_type, DELETE_REQ included: operation
 *           OLKD_CONFIG_OPERATION_ROLE_RULE, no_flag 0 for SET_REQ and 1 for
 *           DELETE_REQ (any other msg_type leaves it as initialised, without
 *           validation or assertion record), entry_name the role name cut to 32
 *           characters, and the rule entry filled by olkd_role_rule_entry_msg_populate()
 *           from rule_id, rule_perm, rule_access_type, rule_access_scope,
 *           rule_access_entity and rule_info_bitset. With debug_flag the record is
 *           dumped right before it is sent.
 * Returns:  0; the daemon's status (olkd-sim: 15 for a rule_id outside 1 to 256, a
 *           rule_perm other than RULE_PERMISSION_PERMIT or _DENY, a rule_access_type
 *           other than READ, READ_WRITE, COMMAND or COMMAND_GROUP, a rule_access_scope
 *           that is UNKNOWN or no RULE_ACCESS_SCOPE_* value, or an empty entity with a
 *           scope other than RULE_ACCESS_SCOPE_ALL; a removal is judged by its id
 *           alone, 7 when the role has no such rule; 4 no such role, 6 the role is
 *           predefined, 1 a msg_type other than SET_REQ or DELETE_REQ); the refusals
 *           above; or OLKD_ERR_TRANSPORT(errno) when the rule request's transport
 *           fails (printed at level 2).
 */
OLKD_EXPORT syserr_t olkd_cmi_role_rule_modify(const olkd_cmi_role_rule_modify_info_t *info);

/* ---- Attribute restrictions and allowed attributes ----------------------------- */

/*
 * Turns the restriction named by info->attr_type on or off.
 *
 * Reads:    q, role_name, attr_restricted, attr_type, msg_type, username, session_id,
 *           debug_flag; never vsan_restricted. attr_type is an
 *           OLKD_CONFIG_OPERATION_ROLE_*_RESTRICTION code (0x1083 VSAN, 0x1084 VLAN,
 *           0x1085 interfaces, 0x1086 VRF), not an OLKD_CMI_ATTR_TYPE_* code (0x83 to
 *           0x86), which olkd_cmi_role_allowed_attr_modify takes.
 * Refuses:  role_name null (the verification is then not called), or
 *           olkd_perm_group_role_name_verify2(q, role_name, OLKD_ROLE_NAME_VERIFY_CONFIG)
 *           negative: OLKD_ERR_INVALID_ROLE, with nothing initialised or sent.
 * Sends:    one permission-group record (2376 bytes), opcode 0x38F, message type
 *           SET_REQ whatever msg_type holds, dumped first when debug_flag is non-zero:
 *             operation   attr_type unchanged; any other value is sent just the same
 *             no_flag     0 for SET_REQ with attr_restricted non-zero (restriction
 *                         on); 1 for SET_REQ with attr_restricted 0 and for
 *                         DELETE_REQ (off). Any other msg_type writes an assertion
 *                         record and leaves the initialiser's value.
 *             entry_name  the role name, at most 32 characters
 *           Everything else travels as the initialiser left it.
 * Returns:  0; the daemon's status (olkd-sim: 1 for an attr_type that is no
 *           restriction code, OLKD_CMI_ATTR_TYPE_* included, or a msg_type other than
 *           SET_REQ or DELETE_REQ; 4 no such role, 6 the role is predefined); the
 *           refusal above; or OLKD_ERR_TRANSPORT(errno) after the failure was printed
 *           at level 2.
 */
OLKD_EXPORT syserr_t olkd_cmi_role_attr_restriction_modify(const olkd_cmi_role_modify_info_t *info);

/*
 * Sets (SET_REQ) or deletes (DELETE_REQ) an allowed value of the kind info->attr_type
 * selects.
 *
 * Reads:    q, role_name, attr_type, the one value pointer attr_type selects (the
 *           others may be null), msg_type, username, session_id, debug_flag. attr_type
 *           is an OLKD_CMI_ATTR_TYPE_* code (0x83 to 0x86), not a restriction code
 *           (0x1083 to 0x1086), which olkd_cmi_role_attr_restriction_modify takes. The
 *           role name is not verified.
 * Refuses:  role_name null: OLKD_ERR_VALUE_MISSING (nothing is initialised either;
 *           the name is never judged here, so OLKD_ERR_INVALID_ROLE is never returned).
 *           The selected kind's pointer null: OLKD_ERR_VALUE_MISSING (the record names
 *           the fill function, whose check failed).
 *           Each after an assertion record and with nothing sent, so that no request
 *           changes a role or a value the caller did not name.
 * Sends:    one permission-group record (2376 bytes), opcode 0x38F, message type the
 *           caller's msg_type unchanged, dumped first when debug_flag is non-zero:
 *             operation, the kind's value field
 *                         written by the kind's fill function below; for an attr_type
 *                         that selects no kind nothing is filled, operation keeps the
 *                         initialiser's value and the request still goes out
 *             entry_name  the role name, at most 32 characters
 *             no_flag     0 for SET_REQ, 1 for DELETE_REQ; any other msg_type writes
 *                         an assertion record, leaves the initialiser's value and is
 *                         still sent
 *           Everything else travels as the initialiser left it.
 *           The values the daemon takes (olkd-sim):
 *             VSAN, VLAN  a set as the bit-set facility makes it: size word
 *                         BMP_TEMPLATE_BITS (4096), bit n for identifier n, only
 *                         identifiers 1 to 4094 and at least one. SET_REQ adds them to
 *                         the role's allowed set, DELETE_REQ takes them out.
 *             INTF        range_count 1 to OLK_INTF_RANGE_MAX (64), each range with
 *                         lower_if_index <= upper_if_index, both bounds included; size
 *                         is the list's capacity, OLK_INTF_RANGE_MAX as the
 *                         interface-range facility fills it, and mask the facility's
 *                         mask word (0 when there is none): both are kept and shown as
 *                         given, and judged by no one. SET_REQ replaces the role's
 *                         list; DELETE_REQ clears it, whatever the list holds.
 *             VRF         a name of 1 to 32 characters; SET_REQ makes it the role's
 *                         one allowed VRF, DELETE_REQ clears it, whatever the name.
 * Returns:  0; the daemon's status (olkd-sim: 15 a value it does not take, 3 an empty
 *           VRF name, 1 an attr_type that selects no kind or a msg_type other than
 *           SET_REQ or DELETE_REQ, 4 no such role, 6 the role is predefined); the
 *           refusals above; or OLKD_ERR_TRANSPORT(errno) after the failure was printed
 *           at level 2.
 */
OLKD_EXPORT syserr_t
olkd_cmi_role_allowed_attr_modify(const olkd_cmi_role_allowed_attr_modify_info_t *info);

/*
 * Record-filling functions, the steps of olkd_cmi_role_allowed_attr_modify, usable on a
 * record of the caller's own that the initialiser has prepared.
 *
 * Reads:    only its own source pointer of `info`.
 * Refuses:  nothing: a null source pointer writes an assertion record that names the
 *           fill function and leaves the whole record untouched.
 * Sends:    nothing. Each writes only its destination field of `wrapper` and
 *           wrapper->operation:
 *             vsan  info->vsan_mask    -> vsan_entry.vsan_mask, whole set
 *                                         (vsan_bitset_copy); operation
 *                                         OLKD_CONFIG_OPERATION_ROLE_PERMIT_VSAN
 *             vlan  info->vlan_mask    -> vlan_entry.vlan_mask, whole set
 *                                         (vlan_bitset_copy); operation
 *                                         OLKD_CONFIG_OPERATION_ROLE_PERMIT_VLAN
 *             intf  info->intf_mrange  -> intf_entry, all 524 bytes whatever
 *                                         range_count holds; operation
 *                                         OLKD_CONFIG_OPERATION_ROLE_PERMIT_INTF
 *             vrf   info->vrf_entry    -> vrf_entry: at most 32 characters, the rest
 *                                         of its first 32 bytes zero, its last byte
 *                                         not written (a record prepared by the
 *                                         initialiser keeps it zero); operation
 *                                         OLKD_CONFIG_OPERATION_ROLE_PERMIT_VRF
 *           Nothing copied is validated.
 * Returns:  0.
 */
OLKD_EXPORT int
olkd_cmi_set_attr_vsan_modify_info(const olkd_cmi_role_allowed_attr_modify_info_t *info,
                                   olkd_perm_group_conf_cli_wrapper_t *wrapper);
OLKD_EXPORT int
olkd_cmi_set_attr_vlan_modify_info(const olkd_cmi_role_allowed_attr_modify_info_t *info,
                                   olkd_perm_group_conf_cli_wrapper_t *wrapper);
OLKD_EXPORT int
olkd_cmi_set_attr_intf_modify_info(const olkd_cmi_role_allowed_attr_modify_info_t *info,
                                   olkd_perm_group_conf_cli_wrapper_t *wrapper);
OLKD_EXPORT int
olkd_cmi_set_attr_vrf_modify_info(const olkd_cmi_role_allowed_attr_modify_info_t *info,
                                  olkd_perm_group_conf_cli_wrapper_t *wrapper);

/*
 * Two entries that do nothing.
 *
 * Reads:    nothing (info may be null).
 * Refuses:  nothing.
 * Sends:    nothing; they write no assertion record and dump nothing. A role's VSAN
 *           restriction changes through olkd_cmi_role_attr_restriction_modify with
 *           OLKD_CONFIG_OPERATION_ROLE_VSAN_RESTRICTION, its allowed VSANs through
 *           olkd_cmi_role_allowed_attr_modify with OLKD_CMI_ATTR_TYPE_VSAN.
 * Returns:  0 at once.
 */
OLKD_EXPORT syserr_t olkd_cmi_role_vsan_restriction_modify(const olkd_cmi_role_modify_info_t *info);
OLKD_EXPORT syserr_t
olkd_cmi_role_allowed_vsans_modify(const olkd_cmi_role_allowed_vsans_modify_info_t *info);

/* ---- Component groups ---------------------------------------------------------- */

/*
 * Creates or deletes a component group (op_type OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP),
 * or adds or removes one component (..._COMP_GROUP_COMP).
 *
 * Reads:    q, op_type, comp_grp_name, comp_name (for ..._COMP_GROUP_COMP only),
 *           msg_type, username, session_id; not debug_flag: component-group records
 *           are never dumped. No name is verified.
 * Refuses:  comp_grp_name null, or comp_name null for ..._COMP_GROUP_COMP:
 *           OLKD_ERR_VALUE_MISSING, after an assertion record and with nothing sent: a
 *           request never carries a name the caller did not give.
 * Sends:    one component-group record (76 bytes), opcode 0x1E01, message type SET_REQ
 *           whatever msg_type holds:
 *             no_flag        0 for SET_REQ, 1 for DELETE_REQ; any other msg_type writes
 *                            an assertion record, leaves the initialiser's value and
 *                            is still sent
 *             operation      op_type unchanged, also a value other than the two codes
 *             comp_grp_name  the group name, at most 31 characters (a longer one is
 *                            cut without notice); the field's last byte is not written
 *             comp_name      for ..._COMP_GROUP_COMP the component name in the same
 *                            way; for any other op_type comp_name is not read and the
 *                            field stays empty
 * Returns:  0; the daemon's status (olkd-sim: 9 the group exists, 8 no such group, 11
 *           the component is in the group already, 10 it is not in the group, 3 an
 *           empty name, 1 an op_type other than the two codes or a msg_type other than
 *           SET_REQ or DELETE_REQ); the refusal above; or OLKD_ERR_TRANSPORT(errno)
 *           after the failure was printed at level 2.
 */
OLKD_EXPORT syserr_t olkd_cmi_comp_grp_modify(const olkd_cmi_role_comp_group_info_t *info);

/* ---- Fabric distribution, commit and abort ------------------------------------- */

/*
 * Turns fabric distribution of the role configuration on (info->enable non-zero) or
 * off.
 *
 * Reads:    q, enable, username, session_id; not msg_type or debug_flag.
 * Refuses:  nothing.
 * Sends:    one request, opcode 0x1DF1, message type SET_REQ, the 4-byte `enable` as
 *           payload (not reduced to 0 or 1).
 * Returns:  0, also when distribution already was as asked; the daemon's status
 *           (olkd-sim: 16 when turning it off while a change is pending: commit or
 *           abort first); or OLKD_ERR_TRANSPORT(errno) after the failure was printed at
 *           level 2.
 */
OLKD_EXPORT syserr_t
olkd_cmi_role_fabric_distribute_modify(const olkd_cmi_role_ryb_modify_info_t *info);

/*
 * Commits the pending role configuration.
 *
 * Reads:    q, username, session_id; not enable, msg_type or debug_flag.
 * Refuses:  nothing.
 * Sends:    one request, opcode 0x1DF2, message type SET_REQ, no payload.
 * Returns:  0; the daemon's status (olkd-sim: 12 nothing is pending); or
 *           OLKD_ERR_TRANSPORT(errno) after the failure was printed at level 2.
 */
OLKD_EXPORT syserr_t olkd_cmi_role_commit(const olkd_cmi_role_ryb_modify_info_t *info);

/*
 * Aborts the pending role configuration.
 *
 * Reads:    q, username, session_id; not enable, msg_type or debug_flag.
 * Refuses:  nothing.
 * Sends:    one request, opcode 0x1DF3, message type SET_REQ, no payload.
 * Returns:  0; the daemon's status (olkd-sim: 12 nothing is pending); or
 *           OLKD_ERR_TRANSPORT(errno) after the failure was printed at level 2.
 */
OLKD_EXPORT syserr_t olkd_cmi_role_abort(const olkd_cmi_role_ryb_modify_info_t *info);

#ifdef __cplusplus
}
#endif

#endif /* OLKD_CMI_INTF_H */
