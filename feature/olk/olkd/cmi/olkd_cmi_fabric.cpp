// Fabric distribution of the role configuration: enable, commit and abort. Each is one
// exchange; none builds a record or checks anything locally.
#include "olkd_cmi_impl.h"

using olkd_cmi_impl::exchange;
using olkd_cmi_impl::request;

extern "C" {

syserr_t olkd_cmi_role_fabric_distribute_modify(const olkd_cmi_role_ryb_modify_info_t *info)
{
    // The transport reads the payload from this local, in the host's byte order.
    const uint32 enable = info->enable;
    return exchange(request{OLKD_OPC_FABRIC_DISTRIBUTE, SET_REQ, &enable, sizeof enable,
                            info->username, info->session_id, info->q});
}

syserr_t olkd_cmi_role_commit(const olkd_cmi_role_ryb_modify_info_t *info)
{
    return exchange(request{OLKD_OPC_ROLE_COMMIT, SET_REQ, nullptr, 0, info->username,
                            info->session_id, info->q});
}

syserr_t olkd_cmi_role_abort(const olkd_cmi_role_ryb_modify_info_t *info)
{
    return exchange(request{OLKD_OPC_ROLE_ABORT, SET_REQ, nullptr, 0, info->username,
                            info->session_id, info->q});
}

} // extern "C"
