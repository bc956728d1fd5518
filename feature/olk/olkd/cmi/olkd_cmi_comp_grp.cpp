// Component groups: create or delete a group, add or remove one of its components.
// One component-group record in one exchange. Nothing about the names' content
// refuses the change, but a name the caller did not give is never sent.
#include "olkd_cmi_impl.h"

using olkd_cmi_impl::copy_text;
using olkd_cmi_impl::exchange;
using olkd_cmi_impl::record_request;
using olkd_cmi_impl::set_no_flag;

extern "C" {

syserr_t olkd_cmi_comp_grp_modify(const olkd_cmi_role_comp_group_info_t *info)
{
    olkd_role_comp_group_conf_cli_wrapper_t record;
    olkd_role_comp_group_conf_cli_wrapper_init(&record);
    OLKD_CMI_SOFT_CHECK(set_no_flag(record.no_flag, info->msg_type));
    record.operation = static_cast<uint32_t>(info->op_type);
    if (!OLKD_CMI_SOFT_CHECK(info->comp_grp_name != nullptr))
        return OLKD_ERR_VALUE_MISSING;
    copy_text(record.comp_grp_name, info->comp_grp_name, OLKD_COMP_NAME_MAX_LEN);
    if (info->op_type == OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP_COMP) {
        if (!OLKD_CMI_SOFT_CHECK(info->comp_name != nullptr))
            return OLKD_ERR_VALUE_MISSING;
        copy_text(record.comp_name, info->comp_name, OLKD_COMP_NAME_MAX_LEN);
    }
    // A deletion or removal reaches the daemon through no_flag alone.
    return exchange(record_request(OLKD_OPC_COMP_GROUP, SET_REQ, record, info->username,
                                   info->session_id, info->q));
}

} // extern "C"
