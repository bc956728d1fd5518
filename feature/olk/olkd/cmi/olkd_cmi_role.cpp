// A role as a whole: create and delete it, set and clear its description. Each is one
// permission-group record sent in one exchange; the set-or-delete choice travels in
// the record's no_flag, never in the message type.
#include "olkd_cmi_impl.h"

#include <cstring>

using olkd_cmi_impl::copy_text;
using olkd_cmi_impl::exchange;
using olkd_cmi_impl::record_request;
using olkd_cmi_impl::role_name_verified;
using olkd_cmi_impl::set_no_flag;

namespace {

// Predefined in the daemon's own configuration, whatever the static-role test says.
constexpr char kServerAdmin[] = "server-admin";

} // namespace

extern "C" {

syserr_t olkd_cmi_role_name_modify(const olkd_cmi_role_modify_info_t *info)
{
    // The name is not judged here (the daemon does): a missing one is a missing value.
    if (!OLKD_CMI_SOFT_CHECK(info->role_name != nullptr))
        return OLKD_ERR_VALUE_MISSING;
    if (role_is_static_role(info->role_name) != 0)
        return OLKD_ERR_ROLE_NOT_MODIFIABLE;
    if (std::strcmp(info->role_name, kServerAdmin) == 0)
        return OLKD_ERR_ROLE_NOT_MODIFIABLE;

    olkd_perm_group_conf_cli_wrapper_t record;
    olkd_perm_group_conf_cli_wrapper_init(&record);
    OLKD_CMI_SOFT_CHECK(set_no_flag(record.no_flag, info->msg_type));
    record.operation = OLKD_CONFIG_OPERATION_ROLE_NAME;
    copy_text(record.entry_name, info->role_name, OLKD_ROLE_NAME_MAX_LEN);
    if (info->debug_flag != 0)
        olkd_perm_group_conf_cli_wrapper_show(&record);
    // The daemon takes role creation and deletion as GET_REQ.
    return exchange(record_request(OLKD_OPC_ROLE_NAME, GET_REQ, record, info->username,
                                   info->session_id, info->q));
}

syserr_t olkd_cmi_role_descr_modify(const olkd_cmi_role_descr_modify_info_t *info)
{
    if (!role_name_verified(info->q, info->role_name))
        return OLKD_ERR_INVALID_ROLE;

    olkd_perm_group_conf_cli_wrapper_t record;
    olkd_perm_group_conf_cli_wrapper_init(&record);
    set_no_flag(record.no_flag, info->msg_type);
    record.operation = OLKD_CONFIG_OPERATION_ROLE_DESC;
    copy_text(record.entry_name, info->role_name, OLKD_ROLE_NAME_MAX_LEN);
    if (info->msg_type == SET_REQ) {
        // Sending the record without a text would set the description to nothing,
        // a clear the caller did not ask for.
        if (!OLKD_CMI_SOFT_CHECK(info->description != nullptr))
            return OLKD_ERR_VALUE_MISSING;
        if (strnlen(info->description, OLKD_ROLE_DESCR_MAX_LEN + 1) > OLKD_ROLE_DESCR_MAX_LEN)
            return OLKD_ERR_DESCR_TOO_LONG;
        copy_text(record.description, info->description);
    }
    return exchange(record_request(OLKD_OPC_ROLE_DESCR, SET_REQ, record, info->username,
                                   info->session_id, info->q));
}

} // extern "C"
