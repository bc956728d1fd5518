/*
 * The role configuration requests of the shell daemon olkd: operation codes, request
 * records, the feature-name entry, and the request opcodes and fixed transport values.
 *
 * A request record travels as its raw memory image, in the byte order of the host that
 * builds it, with natural alignment and always at its full size. Text fields hold a
 * string ended by a zero byte (a feature name may fill its field); fields named
 * `unused` and alignment bytes are reserved and travel as the initialiser left them.
 */
#ifndef OLKD_H
#define OLKD_H

#include "cli_role_list_util.h"
#include "common_role_intf.h"
#include "olk_defs.h"
#include "types.h"
#include "vlan_mgr_defs.h"
#include "vsan_defs.h"

/*
 * The operation code of a request record, once each: X(constant, value). The values
 * are not contiguous: nothing is defined between 0x1003 and 0x100B, between 0x100E and
 * 0x1083, or between 0x1086 and 0x2001.
 */
#define OLKD_CONFIG_OPERATIONS(X)                                                           \
    X(OLKD_CONFIG_OPERATION_ROLE_NAME, 0x1001)                                              \
    X(OLKD_CONFIG_OPERATION_ROLE_DESC, 0x1002)                                              \
    X(OLKD_CONFIG_OPERATION_ROLE_RULE, 0x1003)                                              \
    X(OLKD_CONFIG_OPERATION_ROLE_PERMIT_VSAN, 0x100B)                                       \
    X(OLKD_CONFIG_OPERATION_ROLE_PERMIT_VLAN, 0x100C)                                       \
    X(OLKD_CONFIG_OPERATION_ROLE_PERMIT_INTF, 0x100D)                                       \
    X(OLKD_CONFIG_OPERATION_ROLE_PERMIT_VRF, 0x100E)                                        \
    X(OLKD_CONFIG_OPERATION_ROLE_VSAN_RESTRICTION, 0x1083)                                  \
    X(OLKD_CONFIG_OPERATION_ROLE_VLAN_RESTRICTION, 0x1084)                                  \
    X(OLKD_CONFIG_OPERATION_ROLE_INTF_RESTRICTION, 0x1085)                                  \
    X(OLKD_CONFIG_OPERATION_ROLE_VRF_RESTRICTION, 0x1086)                                   \
    X(OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP, 0x2001)                                        \
    X(OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP_COMP, 0x2002)                                   \
    X(OLKD_CONFIG_OPERATION_ROLE_ROLE_LIST_GET, 0x2003)                                     \
    X(OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP_LIST_GET, 0x2004)                               \
    X(OLKD_CONFIG_OPERATION_LOCALE_LOCALE_LIST_GET, 0x2005)

#define OLKD_CONFIG_OPERATION(name, value) name = value,
typedef enum olkd_config_operation_ OLK_ENUM32 {
    OLKD_CONFIG_OPERATIONS(OLKD_CONFIG_OPERATION)
} olkd_config_operation_t;
#undef OLKD_CONFIG_OPERATION

/*
 * The request opcodes (the transport's first argument), once each: X(constant, value,
 * what it asks for).
 */
#define OLKD_REQUEST_OPCODES(X)                                                             \
    X(OLKD_OPC_ROLE_CONFIG, 0x38F, "rule, restriction, allowed attribute")   /* 911 */     \
    X(OLKD_OPC_ROLE_DESCR, 0x391, "description")                             /* 913 */     \
    X(OLKD_OPC_ROLE_NAME, 0x397, "role create and delete")                   /* 919 */     \
    X(OLKD_OPC_FEATURE_NAMES_GET, 0x1DE4, "feature-name list")               /* 7652 */    \
    X(OLKD_OPC_FABRIC_DISTRIBUTE, 0x1DF1, "distribution on or off")          /* 7665 */    \
    X(OLKD_OPC_ROLE_COMMIT, 0x1DF2, "commit pending changes")                /* 7666 */    \
    X(OLKD_OPC_ROLE_ABORT, 0x1DF3, "abort pending changes")                  /* 7667 */    \
    X(OLKD_OPC_COMP_GROUP, 0x1E01, "component groups")                       /* 7681 */

#define OLKD_REQUEST_OPCODE(name, value, what) name = value,
enum olkd_request_opcode_ { OLKD_REQUEST_OPCODES(OLKD_REQUEST_OPCODE) };
#undef OLKD_REQUEST_OPCODE

/* The transport's 8th value (service addressed) and 10th value (request options). */
#define OLKD_CMI_SERVICE_ROLE 37
#define OLKD_CMI_OPTIONS_ROLE 15
#define OLKD_CMI_SERVICE_FEATURE 296
#define OLKD_CMI_OPTIONS_FEATURE 0

/* Text fields: bytes of the field, and the characters a request puts in it at most. */
#define OLKD_ROLE_NAME_SIZE 33
#define OLKD_ROLE_NAME_MAX_LEN 32
#define OLKD_ROLE_DESCR_SIZE 129
#define OLKD_ROLE_DESCR_MAX_LEN 127
#define OLKD_VRF_NAME_SIZE 33
#define OLKD_VRF_NAME_MAX_LEN 32
#define OLKD_COMP_NAME_SIZE 33
#define OLKD_COMP_NAME_MAX_LEN 31
#define OLKD_FEATURE_NAME_SIZE 32

#define OLKD_PERM_GROUP_UNUSED_WORDS 50

/* Allowed VSANs of a role. */
typedef struct olkd_perm_group_vsan_entry_ {
    vsan_bitset vsan_mask;
    int32 unused[OLKD_PERM_GROUP_UNUSED_WORDS];
} olkd_perm_group_vsan_entry_t;

/* Allowed VLANs of a role. */
typedef struct olkd_perm_group_vlan_entry_ {
    vlan_bitset vlan_mask;
    int32 unused[OLKD_PERM_GROUP_UNUSED_WORDS];
} olkd_perm_group_vlan_entry_t;

/* The permission-group request record: role, description, rule and attribute changes. */
typedef struct olkd_perm_group_conf_cli_wrapper_ {
    uint32_t operation; /* an olkd_config_operation_t */
    uint32_t no_flag;   /* 0: create, set, add, turn on; 1: delete, clear, remove, off */
    char entry_name[OLKD_ROLE_NAME_SIZE];
    char description[OLKD_ROLE_DESCR_SIZE];
    olkd_perm_group_vsan_entry_t vsan_entry;
    olkd_perm_group_vlan_entry_t vlan_entry;
    intf_range_t intf_entry;
    char vrf_entry[OLKD_VRF_NAME_SIZE];
    role_rule_entry_msg_wrapper_t rule_entry;
} olkd_perm_group_conf_cli_wrapper_t;

/* The component-group request record. */
typedef struct olkd_role_comp_group_conf_cli_wrapper_ {
    uint32_t operation; /* OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP or ..._COMP_GROUP_COMP */
    olk_bool_t no_flag; /* 0: create or add; 1: delete or remove */
    char comp_grp_name[OLKD_COMP_NAME_SIZE];
    char comp_name[OLKD_COMP_NAME_SIZE];
} olkd_role_comp_group_conf_cli_wrapper_t;

/*
 * One entry of the feature-name list the daemon returns: a packed array of these, with
 * no header and no terminator. The name is the field's text up to its first zero byte,
 * or all 32 bytes when it holds none.
 */
typedef struct olkd_role_feature_name_entry_ {
    olkd_perm_group_command_type_t command_type;
    char feature_name[OLKD_FEATURE_NAME_SIZE];
} olkd_role_feature_name_entry_t;

OLK_CHECK_SIZE(olkd_config_operation_t, 4, olkd_config_operation);

OLK_CHECK_SIZE(olkd_perm_group_vsan_entry_t, 716, vsan_entry);
OLK_CHECK_OFFSET(olkd_perm_group_vsan_entry_t, vsan_mask, 0, vsan_entry_mask);
OLK_CHECK_OFFSET(olkd_perm_group_vsan_entry_t, unused, 516, vsan_entry_unused);
OLK_CHECK_SIZE(olkd_perm_group_vlan_entry_t, 716, vlan_entry);
OLK_CHECK_OFFSET(olkd_perm_group_vlan_entry_t, vlan_mask, 0, vlan_entry_mask);
OLK_CHECK_OFFSET(olkd_perm_group_vlan_entry_t, unused, 516, vlan_entry_unused);

OLK_CHECK_SIZE(olkd_perm_group_conf_cli_wrapper_t, 2376, perm_group);
OLK_CHECK_OFFSET(olkd_perm_group_conf_cli_wrapper_t, operation, 0, pg_operation);
OLK_CHECK_OFFSET(olkd_perm_group_conf_cli_wrapper_t, no_flag, 4, pg_no_flag);
OLK_CHECK_OFFSET(olkd_perm_group_conf_cli_wrapper_t, entry_name, 8, pg_entry_name);
OLK_CHECK_OFFSET(olkd_perm_group_conf_cli_wrapper_t, description, 41, pg_description);
OLK_CHECK_OFFSET(olkd_perm_group_conf_cli_wrapper_t, vsan_entry, 172, pg_vsan_entry);
OLK_CHECK_OFFSET(olkd_perm_group_conf_cli_wrapper_t, vsan_entry.vsan_mask.size, 172,
                 pg_vsan_size);
OLK_CHECK_OFFSET(olkd_perm_group_conf_cli_wrapper_t, vsan_entry.vsan_mask.bits, 176,
                 pg_vsan_bits);
OLK_CHECK_OFFSET(olkd_perm_group_conf_cli_wrapper_t, vsan_entry.unused, 688, pg_vsan_unused);
OLK_CHECK_OFFSET(olkd_perm_group_conf_cli_wrapper_t, vlan_entry, 888, pg_vlan_entry);
OLK_CHECK_OFFSET(olkd_perm_group_conf_cli_wrapper_t, vlan_entry.vlan_mask.size, 888,
                 pg_vlan_size);
OLK_CHECK_OFFSET(olkd_perm_group_conf_cli_wrapper_t, vlan_entry.vlan_mask.bits, 892,
                 pg_vlan_bits);
OLK_CHECK_OFFSET(olkd_perm_group_conf_cli_wrapper_t, vlan_entry.unused, 1404, pg_vlan_unused);
OLK_CHECK_OFFSET(olkd_perm_group_conf_cli_wrapper_t, intf_entry, 1604, pg_intf_entry);
OLK_CHECK_OFFSET(olkd_perm_group_conf_cli_wrapper_t, intf_entry.size, 1604, pg_intf_size);
OLK_CHECK_OFFSET(olkd_perm_group_conf_cli_wrapper_t, intf_entry.range_count, 1608,
                 pg_intf_range_count);
OLK_CHECK_OFFSET(olkd_perm_group_conf_cli_wrapper_t, intf_entry.mask, 1612, pg_intf_mask);
OLK_CHECK_OFFSET(olkd_perm_group_conf_cli_wrapper_t, intf_entry.range, 1616, pg_intf_range);
OLK_CHECK_OFFSET(olkd_perm_group_conf_cli_wrapper_t, intf_entry.range[1].lower_if_index, 1624,
                 pg_intf_range1_lower);
OLK_CHECK_OFFSET(olkd_perm_group_conf_cli_wrapper_t, intf_entry.range[63].upper_if_index, 2124,
                 pg_intf_range63_upper);
OLK_CHECK_OFFSET(olkd_perm_group_conf_cli_wrapper_t, vrf_entry, 2128, pg_vrf_entry);
OLK_CHECK_OFFSET(olkd_perm_group_conf_cli_wrapper_t, rule_entry, 2164, pg_rule_entry);
OLK_CHECK_OFFSET(olkd_perm_group_conf_cli_wrapper_t, rule_entry.id, 2164, pg_rule_id);
OLK_CHECK_OFFSET(olkd_perm_group_conf_cli_wrapper_t, rule_entry.perms, 2168, pg_rule_perms);
OLK_CHECK_OFFSET(olkd_perm_group_conf_cli_wrapper_t, rule_entry.access_type, 2172,
                 pg_rule_access_type);
OLK_CHECK_OFFSET(olkd_perm_group_conf_cli_wrapper_t, rule_entry.access_scope, 2176,
                 pg_rule_access_scope);
OLK_CHECK_OFFSET(olkd_perm_group_conf_cli_wrapper_t, rule_entry.access_entity, 2180,
                 pg_rule_access_entity);

OLK_CHECK_SIZE(olkd_role_comp_group_conf_cli_wrapper_t, 76, comp_group);
OLK_CHECK_OFFSET(olkd_role_comp_group_conf_cli_wrapper_t, operation, 0, cg_operation);
OLK_CHECK_OFFSET(olkd_role_comp_group_conf_cli_wrapper_t, no_flag, 4, cg_no_flag);
OLK_CHECK_OFFSET(olkd_role_comp_group_conf_cli_wrapper_t, comp_grp_name, 8, cg_comp_grp_name);
OLK_CHECK_OFFSET(olkd_role_comp_group_conf_cli_wrapper_t, comp_name, 41, cg_comp_name);

OLK_CHECK_SIZE(olkd_role_feature_name_entry_t, 36, feature_name_entry);
OLK_CHECK_OFFSET(olkd_role_feature_name_entry_t, command_type, 0, fn_command_type);
OLK_CHECK_OFFSET(olkd_role_feature_name_entry_t, feature_name, 4, fn_feature_name);

#endif /* OLKD_H */
