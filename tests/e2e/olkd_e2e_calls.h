// The library's operations as the end-to-end tests call them: queue 7, the user
// "admin" and one session, the remaining fields of each info record zero. Link
// libolkd_cmi and the two stand-ins.
#ifndef OLKD_E2E_CALLS_H
#define OLKD_E2E_CALLS_H

#include "olkd_cmi_intf.h"

namespace olkd_e2e {

// Each call fills one of the library's info records on the stack, passes its address to one modify
// function and returns that function's status unchanged. Queue, user and session come from the
// shared constants, so a test gives just what varies. The helpers allowed and ryb stop earlier:
// they return the record by value, and the caller completes it and picks the operation to run on
// it.
inline constexpr mts_q_handle_t kQueue = 7;
inline constexpr char kUser[] = "admin";
inline constexpr char kSession[] = "e2e-session";

inline syserr_t role(const char *name, cmi_msg_t msg_type)
{
    // The values are positional and must keep the struct's field order; the fourth and fifth,
    // which restriction fills with its flag and attribute type, stay zero here.
    const olkd_cmi_role_modify_info_t info = {kQueue, name, 0, 0, 0, msg_type, kUser, kSession, 0};
    return olkd_cmi_role_name_modify(&info);
}

inline syserr_t descr(const char *name, const char *text, cmi_msg_t msg_type)
{
    const olkd_cmi_role_descr_modify_info_t info = {kQueue, name,     text, msg_type,
                                                    kUser,  kSession, 0};
    return olkd_cmi_role_descr_modify(&info);
}

inline syserr_t rule(const char *name, int32 id, role_rule_permission_t perm,
                     role_rule_access_type_t type, role_rule_access_scope_t scope,
                     const char *entity, cmi_msg_t msg_type)
{
    // The empty braces zero whatever is not assigned below, and naming the fields keeps this call
    // independent of their order.
    olkd_cmi_role_rule_modify_info_t info{};
    info.q = kQueue;
    info.role_name = name;
    info.rule_id = id;
    info.rule_perm = perm;
    info.rule_access_type = type;
    info.rule_access_scope = scope;
    info.rule_access_entity = entity;
    info.msg_type = msg_type;
    info.username = kUser;
    info.session_id = kSession;
    return olkd_cmi_role_rule_modify(&info);
}

inline syserr_t restriction(const char *name, int attr_type, olk_bool_t on, cmi_msg_t msg_type)
{
    const olkd_cmi_role_modify_info_t info = {kQueue,   name,  0,        on, attr_type,
                                              msg_type, kUser, kSession, 0};
    return olkd_cmi_role_attr_restriction_modify(&info);
}

// An allowed-attribute info record without its value, for the caller to point at one.
inline olkd_cmi_role_allowed_attr_modify_info_t allowed(const char *name, int attr_type,
                                                        cmi_msg_t msg_type)
{
    olkd_cmi_role_allowed_attr_modify_info_t info{};
    info.q = kQueue;
    info.role_name = name;
    info.attr_type = attr_type;
    info.msg_type = msg_type;
    info.username = kUser;
    info.session_id = kSession;
    return info;
}

inline syserr_t group(olkd_config_operation_t op, const char *grp, const char *comp,
                      cmi_msg_t msg_type)
{
    const olkd_cmi_role_comp_group_info_t info = {kQueue,   op,    grp,      comp,
                                                  msg_type, kUser, kSession, 0};
    return olkd_cmi_comp_grp_modify(&info);
}

inline olkd_cmi_role_ryb_modify_info_t ryb(olk_bool_t enable = 0)
{
    // The message type is fixed to SET_REQ, so a test that needs another one has to change the
    // returned record.
    return {kQueue, enable, SET_REQ, kUser, kSession, 0};
}

} // namespace olkd_e2e

#endif // OLKD_E2E_CALLS_H
