/*
 * Reading the configuration back: a request of olkd-sim's own, which the library never
 * sends. olkd-role sends it through the transport (olkd_wire.h carries it like any other
 * request); olkd-sim answers it. olkd_config_text.hpp holds the one encoder and the one
 * decoder of its answer.
 *
 * Opcode OLKD_OPC_CONFIG_GET with message type GET_REQ and service 37; the payload is
 * a olkd_config_get_req_t. `operation` is OLKD_CONFIG_OPERATION_ROLE_ROLE_LIST_GET
 * (roles, with the distribution switch) or OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP_LIST_GET
 * (component groups); `entry_name` names one role or group, or is empty for all;
 * `pending` non-zero reads the pending configuration of distribution (when there is
 * none, the running one). `names` 1 reads only the names of all roles or all groups,
 * for a configuration too large to read whole (status 17): a role list of its
 * distribution line and role lines, a component-group list of its group lines; then
 * `entry_name` is empty. `names` sits in what was the record's alignment, which a
 * client that zeroes the record leaves 0; any other value, or a name with it, is
 * refused (status 1).
 *
 * The answer's data is text: lines ended by '\n', fields separated by one blank. Each
 * field is percent-encoded: a blank, '%', and every byte below 0x21 or above 0x7E are
 * written as %XX (two upper-case hex digits); an empty field is written as "%".
 * A role or group NAME is at most 32 characters, so that `entry_name` can name it.
 * A role list holds, in this order:
 *
 *   distribution on|off pending yes|no          (first, once; while someone holds
 *     [held USER UID SESSION]                    the pending change, the user name its
 *                                                first change sent, the peer's uid and
 *                                                the first 12 hex digits of the
 *                                                SHA-256 of its session id)
 *   role NAME predefined|user                   (one per role, by name)
 *   descr NAME TEXT                             (when the description is not empty)
 *   restrict NAME vsan|vlan|intf|vrf on|off     (four per role)
 *   vsans NAME LIST                             (when the allowed set is not empty;
 *   vlans NAME LIST                              LIST like 1-10,20, ascending)
 *   intf NAME SIZE MASK LO-HI,LO-HI,...         (when an interface list was set; the
 *                                                range_count ranges in use)
 *   vrf NAME VRF                                (when set)
 *   rule NAME ID permit|deny TYPE SCOPE ENTITY  (by id; TYPE and SCOPE as decimal
 *                                                role_rule_access_type_t and
 *                                                role_rule_access_scope_t values)
 *
 * A component-group list holds only, by name:
 *
 *   group NAME
 *   member GROUP COMPONENT                      (after its group, by name)
 */
#ifndef OLKD_CONFIG_READ_H
#define OLKD_CONFIG_READ_H

#include "types.h"

#define OLKD_OPC_CONFIG_GET 0x1E10u

typedef struct olkd_config_get_req_ {
    uint32 operation;
    uint32 pending;
    char entry_name[33];
    unsigned char names;
} olkd_config_get_req_t;

OLK_CHECK_SIZE(olkd_config_get_req_t, 44, config_get_req);
OLK_CHECK_OFFSET(olkd_config_get_req_t, operation, 0, config_get_req_operation);
OLK_CHECK_OFFSET(olkd_config_get_req_t, pending, 4, config_get_req_pending);
OLK_CHECK_OFFSET(olkd_config_get_req_t, entry_name, 8, config_get_req_entry_name);
OLK_CHECK_OFFSET(olkd_config_get_req_t, names, 41, config_get_req_names);

#endif /* OLKD_CONFIG_READ_H */
