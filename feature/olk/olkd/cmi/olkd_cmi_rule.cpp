// A role's rules, and the daemon's feature list that a command-group rule is checked
// against before it is added.
#include "olkd_cmi_impl.h"

#include <cstdlib>
#include <cstring>

using olkd_cmi_impl::copy_text;
using olkd_cmi_impl::exchange;
using olkd_cmi_impl::record_request;
using olkd_cmi_impl::request;
using olkd_cmi_impl::response;
using olkd_cmi_impl::role_name_verified;
using olkd_cmi_impl::set_no_flag;

namespace {

// The feature query goes without a user: empty texts, not null pointers.
constexpr char kNoText[] = "";
// The feature query is printed at a lower level than the configuration requests.
constexpr int32 kFeatureQueryPrintLevel = 1;
// "*" stands for every feature and needs no list.
constexpr char kAnyFeature[] = "*";

// Whole entries in the daemon's answer. The answer comes from outside this library: a
// missing buffer or a negative size holds none, and a final partial entry is dropped,
// so a scan never reads past what was received.
int32 entry_count(const response &list) noexcept
{
    if (list.data == nullptr || list.size < 0)
        return 0;
    return static_cast<int32>(static_cast<std::size_t>(list.size) /
                              sizeof(olkd_role_feature_name_entry_t));
}

// An entry's name is its field up to the first zero byte, or all of it: the entity
// matches when it is that same text, of that same length.
bool names_feature(const olkd_role_feature_name_entry_t &entry, const char *entity) noexcept
{
    const std::size_t len = strnlen(entry.feature_name, sizeof entry.feature_name);
    return std::strncmp(entity, entry.feature_name, len) == 0 && entity[len] == '\0';
}

// Whether the list holds `entity` under a command type whose rules have `scope`. Each
// entry scanned costs one scope mapping; names are compared only where the scope fits.
bool lists_feature(const olkd_role_feature_name_entry_t *list, int32 count,
                   role_rule_access_scope_t scope, const char *entity) noexcept
{
    for (int32 i = 0; i < count; ++i) {
        if (role_get_wk7_access_scope(list[i].command_type) == scope &&
            names_feature(list[i], entity))
            return true;
    }
    return false;
}

} // namespace

extern "C" {

syserr_t olkd_cmi_role_feature_names_get(mts_q_handle_t q,
                                         olkd_role_feature_name_entry_t **feature_name_list_ptr_ptr,
                                         int32 *list_size, uint32 req_type_bitmask)
{
    response list;
    const syserr_t result = exchange(
        request{OLKD_OPC_FEATURE_NAMES_GET, GET_REQ, &req_type_bitmask, sizeof req_type_bitmask,
                kNoText, kNoText, q, OLKD_CMI_SERVICE_FEATURE, OLKD_CMI_OPTIONS_FEATURE,
                kFeatureQueryPrintLevel},
        &list);
    if (result != 0)
        return result;
    *feature_name_list_ptr_ptr = static_cast<olkd_role_feature_name_entry_t *>(list.data);
    *list_size = entry_count(list);
    return 0;
}

int32 olkd_cmi_is_valid_gef_feature(mts_q_handle_t mts_q,
                                    role_rule_access_scope_t rule_access_scope,
                                    const char *access_entity)
{
    if (access_entity == nullptr)
        return 0;
    if (std::strcmp(access_entity, kAnyFeature) == 0)
        return 1;
    olkd_role_feature_name_entry_t *list = nullptr;
    int32 count = 0;
    if (olkd_cmi_role_feature_names_get(mts_q, &list, &count, 0) != 0)
        return 0;
    const bool valid = lists_feature(list, count, rule_access_scope, access_entity);
    if (list != nullptr)
        std::free(list);
    return valid ? 1 : 0;
}

syserr_t olkd_cmi_role_rule_modify(const olkd_cmi_role_rule_modify_info_t *info)
{
    if (!role_name_verified(info->q, info->role_name))
        return OLKD_ERR_INVALID_ROLE;
    // Only an addition of a command-group rule names a feature that must exist.
    if (info->rule_access_type == RULE_ACCESS_TYPE_COMMAND_GROUP && info->msg_type == SET_REQ &&
        olkd_cmi_is_valid_gef_feature(info->q, info->rule_access_scope,
                                      info->rule_access_entity) == 0)
        return OLKD_ERR_INVALID_FEATURE;

    olkd_perm_group_conf_cli_wrapper_t record;
    olkd_perm_group_conf_cli_wrapper_init(&record);
    copy_text(record.entry_name, info->role_name, OLKD_ROLE_NAME_MAX_LEN);
    set_no_flag(record.no_flag, info->msg_type);
    record.operation = OLKD_CONFIG_OPERATION_ROLE_RULE;
    olkd_role_rule_entry_msg_populate(&record.rule_entry, info->rule_id, info->rule_perm,
                                      info->rule_access_type, info->rule_access_scope,
                                      info->rule_access_entity, info->rule_info_bitset);
    if (info->debug_flag != 0)
        olkd_perm_group_conf_cli_wrapper_show(&record);
    return exchange(record_request(OLKD_OPC_ROLE_CONFIG, SET_REQ, record, info->username,
                                   info->session_id, info->q));
}

} // extern "C"
