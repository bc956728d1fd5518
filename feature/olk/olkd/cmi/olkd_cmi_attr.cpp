// A role's attributes: switching the restriction of an attribute kind on or off, and
// setting or deleting the values the role allows (VSAN set, VLAN set, interface ranges,
// VRF name). Both go out with the rule request's opcode; the record's operation tells
// the daemon which change it is.
#include "olkd_cmi_impl.h"

#include <algorithm>
#include <iterator>

using olkd_cmi_impl::copy_text;
using olkd_cmi_impl::exchange;
using olkd_cmi_impl::record_request;
using olkd_cmi_impl::role_name_verified;
using olkd_cmi_impl::set_no_flag;

namespace {

using attr_info = olkd_cmi_role_allowed_attr_modify_info_t;
using fill_function = int (*)(const attr_info *, olkd_perm_group_conf_cli_wrapper_t *);

// One attribute kind of an allowed-attribute change: its code, the function that fills
// its value into the record, and whether the caller gave that value.
struct attr_kind {
    int attr_type;
    fill_function fill;
    bool (*given)(const attr_info &);
};

constexpr attr_kind kAttrKinds[] = {
    {OLKD_CMI_ATTR_TYPE_VSAN, olkd_cmi_set_attr_vsan_modify_info,
     [](const attr_info &info) { return info.vsan_mask != nullptr; }},
    {OLKD_CMI_ATTR_TYPE_VLAN, olkd_cmi_set_attr_vlan_modify_info,
     [](const attr_info &info) { return info.vlan_mask != nullptr; }},
    {OLKD_CMI_ATTR_TYPE_INTF, olkd_cmi_set_attr_intf_modify_info,
     [](const attr_info &info) { return info.intf_mrange != nullptr; }},
    {OLKD_CMI_ATTR_TYPE_VRF, olkd_cmi_set_attr_vrf_modify_info,
     [](const attr_info &info) { return info.vrf_entry != nullptr; }},
};

// The kind an attr_type selects, or null: any other value fills nothing.
const attr_kind *find_attr_kind(int attr_type)
{
    const auto *kind = std::find_if(std::begin(kAttrKinds), std::end(kAttrKinds),
                                    [&](const attr_kind &k) { return k.attr_type == attr_type; });
    return kind == std::end(kAttrKinds) ? nullptr : kind;
}

} // namespace

extern "C" {

syserr_t olkd_cmi_role_attr_restriction_modify(const olkd_cmi_role_modify_info_t *info)
{
    if (!role_name_verified(info->q, info->role_name))
        return OLKD_ERR_INVALID_ROLE;

    olkd_perm_group_conf_cli_wrapper_t record;
    olkd_perm_group_conf_cli_wrapper_init(&record);
    record.operation = static_cast<uint32_t>(info->attr_type);
    copy_text(record.entry_name, info->role_name, OLKD_ROLE_NAME_MAX_LEN);
    // Only turning the restriction on sends no_flag 0: switching it off is a delete.
    const cmi_msg_t change =
        info->msg_type == SET_REQ && info->attr_restricted == 0 ? DELETE_REQ : info->msg_type;
    OLKD_CMI_SOFT_CHECK(set_no_flag(record.no_flag, change));
    if (info->debug_flag != 0)
        olkd_perm_group_conf_cli_wrapper_show(&record);
    return exchange(record_request(OLKD_OPC_ROLE_CONFIG, SET_REQ, record, info->username,
                                   info->session_id, info->q));
}

int olkd_cmi_set_attr_vsan_modify_info(const attr_info *info,
                                       olkd_perm_group_conf_cli_wrapper_t *wrapper)
{
    if (!OLKD_CMI_SOFT_CHECK(info->vsan_mask != nullptr))
        return 0;
    vsan_bitset_copy(&wrapper->vsan_entry.vsan_mask, info->vsan_mask);
    wrapper->operation = OLKD_CONFIG_OPERATION_ROLE_PERMIT_VSAN;
    return 0;
}

int olkd_cmi_set_attr_vlan_modify_info(const attr_info *info,
                                       olkd_perm_group_conf_cli_wrapper_t *wrapper)
{
    if (!OLKD_CMI_SOFT_CHECK(info->vlan_mask != nullptr))
        return 0;
    vlan_bitset_copy(&wrapper->vlan_entry.vlan_mask, info->vlan_mask);
    wrapper->operation = OLKD_CONFIG_OPERATION_ROLE_PERMIT_VLAN;
    return 0;
}

int olkd_cmi_set_attr_intf_modify_info(const attr_info *info,
                                       olkd_perm_group_conf_cli_wrapper_t *wrapper)
{
    if (!OLKD_CMI_SOFT_CHECK(info->intf_mrange != nullptr))
        return 0;
    // The whole list, ranges beyond range_count included: the daemon interprets it.
    wrapper->intf_entry = *info->intf_mrange;
    wrapper->operation = OLKD_CONFIG_OPERATION_ROLE_PERMIT_INTF;
    return 0;
}

int olkd_cmi_set_attr_vrf_modify_info(const attr_info *info,
                                      olkd_perm_group_conf_cli_wrapper_t *wrapper)
{
    if (!OLKD_CMI_SOFT_CHECK(info->vrf_entry != nullptr))
        return 0;
    copy_text(wrapper->vrf_entry, info->vrf_entry, OLKD_VRF_NAME_MAX_LEN);
    wrapper->operation = OLKD_CONFIG_OPERATION_ROLE_PERMIT_VRF;
    return 0;
}

syserr_t olkd_cmi_role_allowed_attr_modify(const attr_info *info)
{
    // A request without a role name would name no role. The name is not judged here,
    // so its absence is a missing value, not an invalid role.
    if (!OLKD_CMI_SOFT_CHECK(info->role_name != nullptr))
        return OLKD_ERR_VALUE_MISSING;

    olkd_perm_group_conf_cli_wrapper_t record;
    olkd_perm_group_conf_cli_wrapper_init(&record);
    if (const attr_kind *kind = find_attr_kind(info->attr_type)) {
        kind->fill(info, &record);
        // The fill function has written the assertion record; a request without the
        // value would set or delete one the caller did not give.
        if (!kind->given(*info))
            return OLKD_ERR_VALUE_MISSING;
    }
    copy_text(record.entry_name, info->role_name, OLKD_ROLE_NAME_MAX_LEN);
    OLKD_CMI_SOFT_CHECK(set_no_flag(record.no_flag, info->msg_type));
    if (info->debug_flag != 0)
        olkd_perm_group_conf_cli_wrapper_show(&record);
    return exchange(record_request(OLKD_OPC_ROLE_CONFIG, info->msg_type, record, info->username,
                                   info->session_id, info->q));
}

// Entries that make no request: they succeed at once and touch nothing.
syserr_t olkd_cmi_role_vsan_restriction_modify(const olkd_cmi_role_modify_info_t *)
{
    return 0;
}

syserr_t olkd_cmi_role_allowed_vsans_modify(const olkd_cmi_role_allowed_vsans_modify_info_t *)
{
    return 0;
}

} // extern "C"
