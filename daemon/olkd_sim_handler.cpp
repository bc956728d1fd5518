// Validation and handling of every request olkd-sim answers (table in the header).
#include "olkd_sim_handler.h"

#include "olkd_config_read.h"
#include "olkd_config_text.hpp"
#include "olkd_sim_status.h"

#include "bmp_template.h"
#include "cmi.h"
#include "olkd.h"
#include "olkd_role_util.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>

namespace olkd_sim {

using olkd_proto::append_distribution;
using olkd_proto::append_group;
using olkd_proto::append_role;
using olkd_proto::encode_field;
using olkd_proto::id_list;

namespace {

constexpr uint32 kMaxRuleId = OLKD_SIM_RULE_ID_MAX;

constexpr uint32 bit(cmi_msg_t m)
{
    return 1u << static_cast<unsigned>(m);
}

// What an opcode must come with.
struct envelope {
    uint32 opcode;
    uint32 msg_types; // bit(m) for every message type allowed
    int32 service;
    size_t payload;
};

constexpr envelope kEnvelopes[] = {
    {OLKD_OPC_ROLE_NAME, bit(GET_REQ), OLKD_CMI_SERVICE_ROLE,
     sizeof(olkd_perm_group_conf_cli_wrapper_t)},
    {OLKD_OPC_ROLE_DESCR, bit(SET_REQ), OLKD_CMI_SERVICE_ROLE,
     sizeof(olkd_perm_group_conf_cli_wrapper_t)},
    {OLKD_OPC_ROLE_CONFIG, bit(SET_REQ) | bit(DELETE_REQ), OLKD_CMI_SERVICE_ROLE,
     sizeof(olkd_perm_group_conf_cli_wrapper_t)},
    {OLKD_OPC_FEATURE_NAMES_GET, bit(GET_REQ), OLKD_CMI_SERVICE_FEATURE, sizeof(uint32)},
    {OLKD_OPC_COMP_GROUP, bit(SET_REQ), OLKD_CMI_SERVICE_ROLE,
     sizeof(olkd_role_comp_group_conf_cli_wrapper_t)},
    {OLKD_OPC_FABRIC_DISTRIBUTE, bit(SET_REQ), OLKD_CMI_SERVICE_ROLE, sizeof(uint32)},
    {OLKD_OPC_ROLE_COMMIT, bit(SET_REQ), OLKD_CMI_SERVICE_ROLE, 0},
    {OLKD_OPC_ROLE_ABORT, bit(SET_REQ), OLKD_CMI_SERVICE_ROLE, 0},
    {OLKD_OPC_CONFIG_GET, bit(GET_REQ), OLKD_CMI_SERVICE_ROLE, sizeof(olkd_config_get_req_t)},
};

template <typename T> T payload_as(const request &req)
{
    T value;
    std::memcpy(&value, req.payload, sizeof value);
    return value;
}

// The text of a fixed field: up to its first zero byte, none when it has none.
template <size_t N> std::optional<std::string> text_of(const char (&field)[N])
{
    const void *end = std::memchr(field, 0, N);
    if (end == nullptr)
        return std::nullopt;
    return std::string(field, static_cast<const char *>(end));
}

template <size_t N> int32 name_of(const char (&field)[N], std::string &out)
{
    auto text = text_of(field);
    if (!text || text->empty())
        return OLKD_SIM_ERR_BAD_NAME;
    out = std::move(*text);
    return OLKD_SIM_OK;
}

// The values a rule may carry, from the tables beside their enumerations.
#define OLKD_SIM_VALUE(name, value, word) name,
constexpr uint32 kPermissions[] = {RULE_PERMISSIONS(OLKD_SIM_VALUE)};
constexpr uint32 kAccessTypes[] = {RULE_ACCESS_TYPES(OLKD_SIM_VALUE)};
constexpr uint32 kAccessScopes[] = {RULE_ACCESS_SCOPES(OLKD_SIM_VALUE)};
#undef OLKD_SIM_VALUE

bool one_of(std::span<const uint32> values, uint32 value)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

// What a record of OLKD_OPC_ROLE_CONFIG changes, by its operation code. The codes are
// named one by one: they are not contiguous.
enum class config_kind { none, rule, permit, restriction };

config_kind kind_of(uint32 operation)
{
    switch (operation) {
    case OLKD_CONFIG_OPERATION_ROLE_RULE:
        return config_kind::rule;
    case OLKD_CONFIG_OPERATION_ROLE_PERMIT_VSAN:
    case OLKD_CONFIG_OPERATION_ROLE_PERMIT_VLAN:
    case OLKD_CONFIG_OPERATION_ROLE_PERMIT_INTF:
    case OLKD_CONFIG_OPERATION_ROLE_PERMIT_VRF:
        return config_kind::permit;
    case OLKD_CONFIG_OPERATION_ROLE_VSAN_RESTRICTION:
    case OLKD_CONFIG_OPERATION_ROLE_VLAN_RESTRICTION:
    case OLKD_CONFIG_OPERATION_ROLE_INTF_RESTRICTION:
    case OLKD_CONFIG_OPERATION_ROLE_VRF_RESTRICTION:
        return config_kind::restriction;
    default:
        return config_kind::none;
    }
}

int32 rule_of(const role_rule_entry_msg_wrapper_t &e, rule_row &out)
{
    auto entity = text_of(e.access_entity);
    if (e.id < 1 || e.id > kMaxRuleId || !one_of(kPermissions, e.perms) ||
        !one_of(kAccessTypes, e.access_type) || !one_of(kAccessScopes, e.access_scope) || !entity ||
        (entity->empty() && e.access_scope != RULE_ACCESS_SCOPE_ALL))
        return OLKD_SIM_ERR_BAD_VALUE;
    out = {e.id, e.perms, e.access_type, e.access_scope, std::move(*entity)};
    return OLKD_SIM_OK;
}

// A VSAN or VLAN set of a request: the full size word, at least one identifier, and
// only identifiers 1 to 4094.
template <typename Set> int32 set_of(const Set &set, id_set &out)
{
    if (set.size != BMP_TEMPLATE_BITS || (set.bits[0] & 1u) != 0 ||
        (set.bits[BMP_TEMPLATE_BYTES - 1] & 0x80u) != 0)
        return OLKD_SIM_ERR_BAD_VALUE;
    out.assign(set.bits, set.bits + BMP_TEMPLATE_BYTES);
    for (const unsigned char b : out) {
        if (b != 0)
            return OLKD_SIM_OK;
    }
    return OLKD_SIM_ERR_BAD_VALUE;
}

// Adds `ids` to `allowed`, or removes them; an allowed set left empty is no set.
void merge_ids(id_set &allowed, const id_set &ids, bool remove)
{
    allowed.resize(BMP_TEMPLATE_BYTES, 0);
    bool any = false;
    for (size_t i = 0; i < BMP_TEMPLATE_BYTES; ++i) {
        allowed[i] =
            static_cast<unsigned char>(remove ? allowed[i] & ~ids[i] : allowed[i] | ids[i]);
        any = any || allowed[i] != 0;
    }
    if (!any)
        allowed.clear();
}

// A role of the view that may be changed: it exists and is not predefined.
int32 changeable_role(store &db, view v, const std::string &name, std::optional<role_row> &out)
{
    out = db.role(v, name);
    if (!out)
        return OLKD_SIM_ERR_UNKNOWN_ROLE;
    if (out->predefined)
        return OLKD_SIM_ERR_ROLE_PREDEFINED;
    return OLKD_SIM_OK;
}

// A short token of the session id for the log, never the id itself.
std::string session_token(std::string_view session)
{
    if (session.empty())
        return "none";
    uint32_t h = 2166136261u; // FNV-1a
    for (const char c : session)
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    char out[9];
    std::snprintf(out, sizeof out, "%08x", h);
    return out;
}

} // namespace

struct service::change {
    std::string what; // for the log line
};

service::service(store &db, feature_list features, log_sink log)
    : db_(db), features_(std::move(features)), log_(std::move(log))
{
}

answer service::handle_frame(const unsigned char *frame, size_t len, const peer &who)
{
    if (!who.allowed)
        return {OLKD_SIM_ERR_NOT_PERMITTED, {}, true};
    request req;
    switch (decode_request(frame, len, req)) {
    case decoded::foreign:
        return {OLKD_SIM_ERR_BAD_REQUEST, {}, true};
    case decoded::malformed:
        return {OLKD_SIM_ERR_BAD_REQUEST, {}, false};
    case decoded::ok:
        break;
    }
    try {
        return serve(req);
    } catch (const std::exception &e) {
        log_(std::string("request ") + std::to_string(req.opcode) + " failed: " + e.what());
        return {OLKD_SIM_ERR_STORAGE, {}, false};
    }
}

answer service::serve(const request &req)
{
    const envelope *env = nullptr;
    for (const auto &e : kEnvelopes) {
        if (e.opcode == req.opcode)
            env = &e;
    }
    if (env == nullptr)
        return {OLKD_SIM_ERR_UNKNOWN_OPCODE, {}, false};
    if (req.msg_type >= 32 || (env->msg_types & (1u << req.msg_type)) == 0 ||
        req.service != env->service || req.payload_len != env->payload)
        return {OLKD_SIM_ERR_BAD_REQUEST, {}, false};
    switch (req.opcode) {
    case OLKD_OPC_ROLE_NAME:
        return run_change(req, &service::role_name);
    case OLKD_OPC_ROLE_DESCR:
        return run_change(req, &service::role_descr);
    case OLKD_OPC_ROLE_CONFIG:
        return run_change(req, &service::role_config);
    case OLKD_OPC_COMP_GROUP:
        return run_change(req, &service::comp_group);
    case OLKD_OPC_FABRIC_DISTRIBUTE:
        return run_change(req, &service::distribute);
    case OLKD_OPC_ROLE_COMMIT:
        return run_change(req, &service::commit);
    case OLKD_OPC_ROLE_ABORT:
        return run_change(req, &service::abort);
    case OLKD_OPC_FEATURE_NAMES_GET:
        return features(req);
    default:
        return config_get(req);
    }
}

// One change: validated and applied in one transaction, committed before the answer
// and logged; a refusal rolls everything back.
answer service::run_change(const request &req, int32 (service::*op)(const request &, change &))
{
    change c;
    int32 status;
    {
        std::lock_guard<std::mutex> lock(mu_);
        store::transaction t(db_);
        status = (this->*op)(req, c);
        if (status == OLKD_SIM_OK)
            t.commit();
    }
    if (status == OLKD_SIM_OK && !c.what.empty()) {
        log_("change by " + encode_field(req.user) + " [session " + session_token(req.session) +
             "]: " + c.what);
    }
    return {status, {}, false};
}

view service::change_view()
{
    return db_.distribution() ? view::pending : view::running;
}

int32 service::role_name(const request &req, change &c)
{
    const auto r = payload_as<olkd_perm_group_conf_cli_wrapper_t>(req);
    std::string name;
    if (r.operation != OLKD_CONFIG_OPERATION_ROLE_NAME || r.no_flag > 1)
        return OLKD_SIM_ERR_BAD_REQUEST;
    if (const int32 s = name_of(r.entry_name, name))
        return s;
    const view v = change_view();
    if (r.no_flag == 0) {
        // A role is created only with a name the role configuration operations take
        // later; one kept from before under another name stays readable and deletable.
        if (olkd_perm_group_role_name_verify2(req.q, name.c_str(), OLKD_ROLE_VERIFY_SYNTAX) < 0)
            return OLKD_SIM_ERR_BAD_NAME;
        if (const auto existing = db_.role(v, name))
            return existing->predefined ? OLKD_SIM_ERR_ROLE_PREDEFINED : OLKD_SIM_ERR_ROLE_EXISTS;
        role_row row;
        row.name = name;
        db_.put_role(v, row);
        c.what = "role " + encode_field(name) + " created";
    } else {
        std::optional<role_row> row;
        if (const int32 s = changeable_role(db_, v, name, row))
            return s;
        db_.erase_role(v, name);
        c.what = "role " + encode_field(name) + " deleted";
    }
    return OLKD_SIM_OK;
}

int32 service::role_descr(const request &req, change &c)
{
    const auto r = payload_as<olkd_perm_group_conf_cli_wrapper_t>(req);
    std::string name;
    if (r.operation != OLKD_CONFIG_OPERATION_ROLE_DESC || r.no_flag > 1)
        return OLKD_SIM_ERR_BAD_REQUEST;
    if (const int32 s = name_of(r.entry_name, name))
        return s;
    std::string descr;
    if (r.no_flag == 0) {
        auto text = text_of(r.description);
        if (!text || text->size() > OLKD_ROLE_DESCR_MAX_LEN)
            return OLKD_SIM_ERR_BAD_VALUE;
        descr = std::move(*text);
    }
    const view v = change_view();
    std::optional<role_row> row;
    if (const int32 s = changeable_role(db_, v, name, row))
        return s;
    row->descr = descr;
    db_.put_role(v, *row);
    c.what = "role " + encode_field(name) +
             (descr.empty() ? " description cleared" : " description set");
    return OLKD_SIM_OK;
}

int32 service::role_config(const request &req, change &c)
{
    const auto r = payload_as<olkd_perm_group_conf_cli_wrapper_t>(req);
    if (r.no_flag > 1)
        return OLKD_SIM_ERR_BAD_REQUEST;
    const bool on = r.no_flag == 0;
    // Only the allowed-attribute requests carry the caller's message type, which must
    // then agree with no_flag; the others always come as SET_REQ.
    const config_kind kind = kind_of(r.operation);
    if (kind == config_kind::none)
        return OLKD_SIM_ERR_BAD_REQUEST;
    const bool permit = kind == config_kind::permit;
    if (permit ? req.msg_type != (on ? SET_REQ : DELETE_REQ) : req.msg_type != SET_REQ)
        return OLKD_SIM_ERR_BAD_REQUEST;
    std::string name;
    if (const int32 s = name_of(r.entry_name, name))
        return s;

    // Everything the request carries is checked before the role is looked up.
    rule_row rule;
    id_set ids;
    std::string vrf;
    switch (r.operation) {
    case OLKD_CONFIG_OPERATION_ROLE_RULE:
        if (on) {
            if (const int32 s = rule_of(r.rule_entry, rule))
                return s;
        } else if (r.rule_entry.id < 1 || r.rule_entry.id > kMaxRuleId) {
            return OLKD_SIM_ERR_BAD_VALUE;
        }
        break;
    case OLKD_CONFIG_OPERATION_ROLE_PERMIT_VSAN:
        if (const int32 s = set_of(r.vsan_entry.vsan_mask, ids))
            return s;
        break;
    case OLKD_CONFIG_OPERATION_ROLE_PERMIT_VLAN:
        if (const int32 s = set_of(r.vlan_entry.vlan_mask, ids))
            return s;
        break;
    case OLKD_CONFIG_OPERATION_ROLE_PERMIT_INTF:
        if (on) {
            const intf_range_t &list = r.intf_entry;
            if (list.range_count < 1 || list.range_count > OLK_INTF_RANGE_MAX)
                return OLKD_SIM_ERR_BAD_VALUE;
            for (uint32 i = 0; i < list.range_count; ++i) {
                if (list.range[i].lower_if_index > list.range[i].upper_if_index)
                    return OLKD_SIM_ERR_BAD_VALUE;
            }
        }
        break;
    case OLKD_CONFIG_OPERATION_ROLE_PERMIT_VRF:
        if (on) {
            if (const int32 s = name_of(r.vrf_entry, vrf))
                return s;
        }
        break;
    default:
        break;
    }

    const view v = change_view();
    std::optional<role_row> row;
    if (const int32 s = changeable_role(db_, v, name, row))
        return s;
    const std::string role = "role " + encode_field(name);
    switch (r.operation) {
    case OLKD_CONFIG_OPERATION_ROLE_RULE:
        if (on) {
            db_.put_rule(v, name, rule);
            c.what = role + " rule " + std::to_string(rule.id) + " set";
        } else {
            if (!db_.rule(v, name, r.rule_entry.id))
                return OLKD_SIM_ERR_UNKNOWN_RULE;
            db_.erase_rule(v, name, r.rule_entry.id);
            c.what = role + " rule " + std::to_string(r.rule_entry.id) + " deleted";
        }
        return OLKD_SIM_OK;
    case OLKD_CONFIG_OPERATION_ROLE_VSAN_RESTRICTION:
        row->restrict_vsan = on;
        c.what = role + " vsan restriction " + (on ? "on" : "off");
        break;
    case OLKD_CONFIG_OPERATION_ROLE_VLAN_RESTRICTION:
        row->restrict_vlan = on;
        c.what = role + " vlan restriction " + (on ? "on" : "off");
        break;
    case OLKD_CONFIG_OPERATION_ROLE_INTF_RESTRICTION:
        row->restrict_intf = on;
        c.what = role + " interface restriction " + (on ? "on" : "off");
        break;
    case OLKD_CONFIG_OPERATION_ROLE_VRF_RESTRICTION:
        row->restrict_vrf = on;
        c.what = role + " vrf restriction " + (on ? "on" : "off");
        break;
    case OLKD_CONFIG_OPERATION_ROLE_PERMIT_VSAN:
        merge_ids(row->vsans, ids, !on);
        c.what = role + (on ? " vsans allowed " : " vsans no longer allowed ") + id_list(ids);
        break;
    case OLKD_CONFIG_OPERATION_ROLE_PERMIT_VLAN:
        merge_ids(row->vlans, ids, !on);
        c.what = role + (on ? " vlans allowed " : " vlans no longer allowed ") + id_list(ids);
        break;
    case OLKD_CONFIG_OPERATION_ROLE_PERMIT_INTF:
        row->has_intf = on;
        row->intf_size = on ? r.intf_entry.size : 0;
        row->intf_mask = on ? r.intf_entry.mask : 0;
        row->intf_ranges.assign(r.intf_entry.range,
                                r.intf_entry.range + (on ? r.intf_entry.range_count : 0));
        c.what = role + (on ? " interfaces set" : " interfaces cleared");
        break;
    case OLKD_CONFIG_OPERATION_ROLE_PERMIT_VRF:
        row->vrf = vrf;
        c.what = role + (on ? " vrf set to " + encode_field(vrf) : " vrf cleared");
        break;
    default:
        return OLKD_SIM_ERR_BAD_REQUEST;
    }
    db_.put_role(v, *row);
    return OLKD_SIM_OK;
}

int32 service::comp_group(const request &req, change &c)
{
    const auto r = payload_as<olkd_role_comp_group_conf_cli_wrapper_t>(req);
    const bool member = r.operation == OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP_COMP;
    if ((!member && r.operation != OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP) || r.no_flag > 1)
        return OLKD_SIM_ERR_BAD_REQUEST;
    std::string group, comp;
    if (const int32 s = name_of(r.comp_grp_name, group))
        return s;
    if (member) {
        if (const int32 s = name_of(r.comp_name, comp))
            return s;
    }
    const bool add = r.no_flag == 0;
    const view v = change_view();
    const bool exists = db_.group(v, group);
    const std::string what = "component group " + encode_field(group);
    if (!member) {
        if (add && exists)
            return OLKD_SIM_ERR_GROUP_EXISTS;
        if (!add && !exists)
            return OLKD_SIM_ERR_UNKNOWN_GROUP;
        add ? db_.put_group(v, group) : db_.erase_group(v, group);
        c.what = what + (add ? " created" : " deleted");
        return OLKD_SIM_OK;
    }
    if (!exists)
        return OLKD_SIM_ERR_UNKNOWN_GROUP;
    const bool in = db_.member(v, group, comp);
    if (add && in)
        return OLKD_SIM_ERR_MEMBER_EXISTS;
    if (!add && !in)
        return OLKD_SIM_ERR_UNKNOWN_MEMBER;
    add ? db_.put_member(v, group, comp) : db_.erase_member(v, group, comp);
    c.what = what + (add ? " gains " : " loses ") + encode_field(comp);
    return OLKD_SIM_OK;
}

int32 service::distribute(const request &req, change &c)
{
    const bool on = payload_as<uint32>(req) != 0;
    if (on == db_.distribution())
        return OLKD_SIM_OK;
    if (!on && db_.has_pending())
        return OLKD_SIM_ERR_PENDING;
    db_.set_distribution(on);
    c.what = std::string("distribution ") + (on ? "on" : "off");
    return OLKD_SIM_OK;
}

int32 service::commit(const request &, change &c)
{
    if (!db_.has_pending())
        return OLKD_SIM_ERR_NOTHING_PENDING;
    db_.commit_pending();
    c.what = "pending change committed";
    return OLKD_SIM_OK;
}

int32 service::abort(const request &, change &c)
{
    if (!db_.has_pending())
        return OLKD_SIM_ERR_NOTHING_PENDING;
    db_.drop_pending();
    c.what = "pending change aborted";
    return OLKD_SIM_OK;
}

answer service::features(const request &req)
{
    const auto mask = payload_as<uint32>(req);
    if ((mask & ~kFeatureMaskKnown) != 0)
        return {OLKD_SIM_ERR_BAD_REQUEST, {}, false};
    return {OLKD_SIM_OK, feature_answer(features_, mask), false};
}

answer service::config_get(const request &req)
{
    const auto r = payload_as<olkd_config_get_req_t>(req);
    const bool roles = r.operation == OLKD_CONFIG_OPERATION_ROLE_ROLE_LIST_GET;
    if (!roles && r.operation != OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP_LIST_GET)
        return {OLKD_SIM_ERR_BAD_REQUEST, {}, false};
    const auto name = text_of(r.entry_name);
    if (!name)
        return {OLKD_SIM_ERR_BAD_NAME, {}, false};
    const view v = r.pending != 0 ? view::pending : view::running;

    std::lock_guard<std::mutex> lock(mu_);
    std::string out;
    const auto too_large = [&out] { return out.size() > OLKD_WIRE_MAX_RESPONSE; };
    if (roles) {
        append_distribution(out, db_.distribution(), db_.has_pending());
        if (!name->empty()) {
            const auto row = db_.role(v, *name);
            if (!row)
                return {OLKD_SIM_ERR_UNKNOWN_ROLE, {}, false};
            append_role(out, *row, db_.rules(v, *name));
        } else {
            for (const auto &row : db_.roles(v)) {
                append_role(out, row, db_.rules(v, row.name));
                if (too_large())
                    break;
            }
        }
    } else if (!name->empty()) {
        if (!db_.group(v, *name))
            return {OLKD_SIM_ERR_UNKNOWN_GROUP, {}, false};
        append_group(out, *name, db_.members(v, *name));
    } else {
        for (const auto &group : db_.groups(v)) {
            append_group(out, group, db_.members(v, group));
            if (too_large())
                break;
        }
    }
    if (too_large())
        return {OLKD_SIM_ERR_TOO_LARGE, {}, false};
    return {OLKD_SIM_OK, std::move(out), false};
}

} // namespace olkd_sim
