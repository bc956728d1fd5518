// Validation and handling of every request olkd-sim answers, from one dispatch table of
// opcodes (kRoutes, at the end) and, for the opcodes that carry a request record, one
// table of its operation codes each.
#include "olkd_sim_handler.h"

#include "olkd_sim_frame.h"
#include "olkd_sim_reads.h"

#include "olkd_config_read.h"
#include "olkd_config_text.hpp"
#include "olkd_fabric_read.h"
#include "olkd_pending_force.h"
#include "olkd_sim_status.h"

#include "bmp_template.h"
#include "cmi.h"
#include "olkd.h"
#include "olkd_role_util.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <iterator>
#include <optional>
#include <poll.h>
#include <span>
#include <type_traits>
#include <utility>

namespace olkd_sim {

using olkd_proto::encode_field;
using olkd_proto::id_list;
using olkd_proto::on_off;

namespace {

using perm_record = olkd_perm_group_conf_cli_wrapper_t;
using group_record = olkd_role_comp_group_conf_cli_wrapper_t;

constexpr uint32 kMaxRuleId = OLKD_SIM_RULE_ID_MAX;

constexpr uint32 bit(cmi_msg_t m)
{
    return 1u << static_cast<unsigned>(m);
}

// ---- values -------------------------------------------------------------------------

template <size_t N> int32 name_of(const char (&field)[N], std::string &out, size_t max_len = N - 1)
{
    auto text = text_of(field);
    if (!text || text->empty() || text->size() > max_len)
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
    (remove ? olkd_proto::remove_ids : olkd_proto::add_ids)(allowed, olkd_proto::id_ranges(ids));
}

// ---- changes ------------------------------------------------------------------------

// One change as its handler sees it: the request; the store, inside the transaction the
// change runs in; the configuration it changes (the pending one while distribution is
// on); the line it leaves in the log when it changed something, and the entry it may
// have changed (any, unless it names one).
struct change {
    const request &req;
    store &db;
    view v;
    uid_t uid; // the peer's
    std::string what;
    changed_entry entry;
};

std::string role_words(const std::string &name)
{
    return "role " + encode_field(name);
}

// A role of the view that may be changed: it exists and is not predefined.
int32 changeable_role(change &c, const std::string &name, role_row &out)
{
    std::optional<role_row> row = c.db.role(c.v, name);
    if (!row)
        return OLKD_SIM_ERR_UNKNOWN_ROLE;
    if (row->predefined)
        return OLKD_SIM_ERR_ROLE_PREDEFINED;
    out = std::move(*row);
    return OLKD_SIM_OK;
}

// Writes a changed role back and says what changed.
int32 role_changed(change &c, const role_row &row, std::string what)
{
    c.db.put_role(c.v, row);
    c.what = role_words(row.name) + " " + what;
    return OLKD_SIM_OK;
}

// The handlers of the changes a request record asks for: each checks what the record
// carries, then changes the configuration. `name` is the record's first name, already
// checked; `on` is no_flag 0.

// OLKD_OPC_ROLE_NAME: a role is created (no_flag 0) or deleted with its rules.
int32 role_name(change &c, const perm_record &, const std::string &name, bool create)
{
    if (create) {
        // A role is created only with a name the role configuration operations take
        // later; one kept from before under another name stays readable and deletable.
        if (olkd_perm_group_role_name_verify2(c.req.q, name.c_str(), OLKD_ROLE_VERIFY_SYNTAX) < 0)
            return OLKD_SIM_ERR_BAD_NAME;
        if (const auto existing = c.db.role(c.v, name))
            return existing->predefined ? OLKD_SIM_ERR_ROLE_PREDEFINED : OLKD_SIM_ERR_ROLE_EXISTS;
        role_row row;
        row.name = name;
        c.db.put_role(c.v, row);
        c.what = role_words(name) + " created";
        return OLKD_SIM_OK;
    }
    role_row row;
    if (const int32 s = changeable_role(c, name, row))
        return s;
    c.db.erase_role(c.v, name);
    c.what = role_words(name) + " deleted";
    return OLKD_SIM_OK;
}

// OLKD_OPC_ROLE_DESCR: a description of at most 127 characters is set, or cleared.
int32 role_descr(change &c, const perm_record &r, const std::string &name, bool set)
{
    std::string descr;
    if (set) {
        auto text = text_of(r.description);
        if (!text || text->size() > OLKD_ROLE_DESCR_MAX_LEN)
            return OLKD_SIM_ERR_BAD_VALUE;
        descr = std::move(*text);
    }
    role_row row;
    if (const int32 s = changeable_role(c, name, row))
        return s;
    row.descr = descr;
    return role_changed(c, row, descr.empty() ? "description cleared" : "description set");
}

// A rule is added (a rule of the same id is replaced) or deleted by its id.
int32 role_rule(change &c, const perm_record &r, const std::string &name, bool add)
{
    const role_rule_entry_msg_wrapper_t &e = r.rule_entry;
    rule_row rule;
    if (add) {
        if (const int32 s = rule_of(e, rule))
            return s;
    } else if (e.id < 1 || e.id > kMaxRuleId) {
        return OLKD_SIM_ERR_BAD_VALUE;
    }
    role_row row;
    if (const int32 s = changeable_role(c, name, row))
        return s;
    const std::string what = role_words(name) + " rule " + std::to_string(e.id);
    if (add) {
        c.db.put_rule(c.v, name, rule);
        c.what = what + " set";
        return OLKD_SIM_OK;
    }
    if (!c.db.rule(c.v, name, e.id))
        return OLKD_SIM_ERR_UNKNOWN_RULE;
    c.db.erase_rule(c.v, name, e.id);
    c.what = what + " deleted";
    return OLKD_SIM_OK;
}

// A restriction of kRestrictions is turned on or off.
int32 role_restriction(change &c, const perm_record &r, const std::string &name, bool on)
{
    const olkd_proto::restriction *k = olkd_proto::restriction_of(r.operation);
    assert(k != nullptr); // routed here by its operation code
    role_row row;
    if (const int32 s = changeable_role(c, name, row))
        return s;
    row.*k->field = on;
    return role_changed(c, row, std::string(k->noun) + " restriction " + on_off(on));
}

// The identifiers of a VSAN or VLAN set are added to the allowed ones, or removed.
template <typename Set>
int32 allowed_ids(change &c, const std::string &name, bool add, const Set &set,
                  id_set role_row::*allowed, const char *word)
{
    id_set ids;
    if (const int32 s = set_of(set, ids))
        return s;
    role_row row;
    if (const int32 s = changeable_role(c, name, row))
        return s;
    merge_ids(row.*allowed, ids, !add);
    return role_changed(
        c, row, std::string(word) + (add ? " allowed " : " no longer allowed ") + id_list(ids));
}

int32 allowed_vsans(change &c, const perm_record &r, const std::string &name, bool add)
{
    return allowed_ids(c, name, add, r.vsan_entry.vsan_mask, &role_row::vsans, "vsans");
}

int32 allowed_vlans(change &c, const perm_record &r, const std::string &name, bool add)
{
    return allowed_ids(c, name, add, r.vlan_entry.vlan_mask, &role_row::vlans, "vlans");
}

// The interface list of 1 to 64 ranges, each with lower <= upper, is set whole, or
// cleared.
int32 allowed_intf(change &c, const perm_record &r, const std::string &name, bool set)
{
    const intf_range_t &list = r.intf_entry;
    if (set) {
        if (list.range_count < 1 || list.range_count > OLK_INTF_RANGE_MAX)
            return OLKD_SIM_ERR_BAD_VALUE;
        for (uint32 i = 0; i < list.range_count; ++i) {
            if (list.range[i].lower_if_index > list.range[i].upper_if_index)
                return OLKD_SIM_ERR_BAD_VALUE;
        }
    }
    role_row row;
    if (const int32 s = changeable_role(c, name, row))
        return s;
    row.has_intf = set;
    row.intf_size = set ? list.size : 0;
    row.intf_mask = set ? list.mask : 0;
    row.intf_ranges.assign(list.range, list.range + (set ? list.range_count : 0));
    return role_changed(c, row, set ? "interfaces set" : "interfaces cleared");
}

// The allowed VRF is set, or cleared.
int32 allowed_vrf(change &c, const perm_record &r, const std::string &name, bool set)
{
    std::string vrf;
    if (set) {
        if (const int32 s = name_of(r.vrf_entry, vrf))
            return s;
    }
    role_row row;
    if (const int32 s = changeable_role(c, name, row))
        return s;
    row.vrf = vrf;
    return role_changed(c, row, set ? "vrf set to " + encode_field(vrf) : "vrf cleared");
}

std::string group_words(const std::string &group)
{
    return "component group " + encode_field(group);
}

// A component group or a component made here has a name the library can send (31
// characters); one made before may be longer, and is still taken to delete it.
constexpr size_t kMadeCompName = OLKD_COMP_NAME_MAX_LEN;

// A component group is created, or deleted with its members.
int32 comp_group(change &c, const group_record &, const std::string &group, bool create)
{
    if (create && group.size() > kMadeCompName)
        return OLKD_SIM_ERR_BAD_NAME;
    const bool exists = c.db.group(c.v, group);
    if (create && exists)
        return OLKD_SIM_ERR_GROUP_EXISTS;
    if (!create && !exists)
        return OLKD_SIM_ERR_UNKNOWN_GROUP;
    create ? c.db.put_group(c.v, group) : c.db.erase_group(c.v, group);
    c.what = group_words(group) + (create ? " created" : " deleted");
    return OLKD_SIM_OK;
}

// A component is added to a group, or removed from it.
int32 comp_group_member(change &c, const group_record &r, const std::string &group, bool add)
{
    std::string comp;
    if (const int32 s = name_of(r.comp_name, comp, add ? kMadeCompName : sizeof r.comp_name - 1))
        return s;
    if (!c.db.group(c.v, group))
        return OLKD_SIM_ERR_UNKNOWN_GROUP;
    const bool in = c.db.member(c.v, group, comp);
    if (add && in)
        return OLKD_SIM_ERR_MEMBER_EXISTS;
    if (!add && !in)
        return OLKD_SIM_ERR_UNKNOWN_MEMBER;
    add ? c.db.put_member(c.v, group, comp) : c.db.erase_member(c.v, group, comp);
    c.what = group_words(group) + (add ? " gains " : " loses ") + encode_field(comp);
    return OLKD_SIM_OK;
}

// A change a request record asks for, by the record's operation code: the message type
// it comes with to set, add or create (no_flag 0) and to clear, remove or delete (1),
// and its handler.
template <typename Record> struct record_change {
    using record = Record;
    uint32 operation;
    cmi_msg_t set_msg;
    cmi_msg_t clear_msg;
    int32 (*apply)(change &c, const Record &r, const std::string &name, bool on);
};

// The name a record changes: a role's, a component group's.
const char (&first_name(const perm_record &r))[OLKD_ROLE_NAME_SIZE]
{
    return r.entry_name;
}
const char (&first_name(const group_record &r))[OLKD_COMP_NAME_SIZE]
{
    return r.comp_grp_name;
}

// One row per operation code of each record opcode. The codes are named one by one:
// they are not contiguous.
constexpr record_change<perm_record> kRoleNameChanges[] = {
    {OLKD_CONFIG_OPERATION_ROLE_NAME, GET_REQ, GET_REQ, role_name},
};
constexpr record_change<perm_record> kRoleDescrChanges[] = {
    {OLKD_CONFIG_OPERATION_ROLE_DESC, SET_REQ, SET_REQ, role_descr},
};
// Only the allowed attributes carry the caller's message type, which must then agree
// with no_flag; the others always come as SET_REQ.
#define OLKD_SIM_RESTRICTION_CHANGE(operation, field, word, noun)                                  \
    {operation, SET_REQ, SET_REQ, role_restriction},
constexpr record_change<perm_record> kRoleConfigChanges[] = {
    {OLKD_CONFIG_OPERATION_ROLE_RULE, SET_REQ, SET_REQ, role_rule},
    {OLKD_CONFIG_OPERATION_ROLE_PERMIT_VSAN, SET_REQ, DELETE_REQ, allowed_vsans},
    {OLKD_CONFIG_OPERATION_ROLE_PERMIT_VLAN, SET_REQ, DELETE_REQ, allowed_vlans},
    {OLKD_CONFIG_OPERATION_ROLE_PERMIT_INTF, SET_REQ, DELETE_REQ, allowed_intf},
    {OLKD_CONFIG_OPERATION_ROLE_PERMIT_VRF, SET_REQ, DELETE_REQ, allowed_vrf},
    OLKD_ROLE_RESTRICTIONS(OLKD_SIM_RESTRICTION_CHANGE)};
#undef OLKD_SIM_RESTRICTION_CHANGE
constexpr record_change<group_record> kCompGroupChanges[] = {
    {OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP, SET_REQ, SET_REQ, comp_group},
    {OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP_COMP, SET_REQ, SET_REQ, comp_group_member},
};

template <typename Row> constexpr bool one_row_per_operation(std::span<const Row> rows)
{
    for (size_t i = 0; i < rows.size(); ++i) {
        for (size_t j = i + 1; j < rows.size(); ++j) {
            if (rows[i].operation == rows[j].operation)
                return false;
        }
    }
    return true;
}
static_assert(one_row_per_operation<record_change<perm_record>>(kRoleConfigChanges));
static_assert(one_row_per_operation<record_change<group_record>>(kCompGroupChanges));

// The change a request record asks for, from the table of its opcode: a known
// operation code, a no_flag of 0 or 1 with its message type, and a terminated
// non-empty first name; then the row's handler.
template <const auto &Changes> int32 record_changes(change &c, const request &req)
{
    using Record = typename std::remove_cvref_t<decltype(Changes[0])>::record;
    const auto r = payload_as<Record>(req);
    const auto *k = std::find_if(std::begin(Changes), std::end(Changes),
                                 [&](const auto &row) { return row.operation == r.operation; });
    if (k == std::end(Changes) || r.no_flag > 1)
        return OLKD_SIM_ERR_BAD_REQUEST;
    const bool on = r.no_flag == 0;
    if (req.msg_type != static_cast<uint32>(on ? k->set_msg : k->clear_msg))
        return OLKD_SIM_ERR_BAD_REQUEST;
    std::string name;
    if (const int32 s = name_of(first_name(r), name))
        return s;
    c.entry = {std::is_same_v<Record, group_record> ? list_kind::groups : list_kind::roles, name};
    return k->apply(c, r, name, on);
}

// Distribution is turned on (non-zero) or off; off is refused while a change is
// pending.
int32 distribution(change &c, const request &req)
{
    const bool on = payload_as<uint32>(req) != 0;
    if (on == c.db.distribution())
        return OLKD_SIM_OK;
    if (!on && c.db.has_pending())
        return OLKD_SIM_ERR_PENDING;
    c.db.set_distribution(on);
    c.what = std::string("distribution ") + on_off(on);
    return OLKD_SIM_OK;
}

// The pending change is committed, or aborted: the writer's steps.
int32 commit_request(change &c, const request &)
{
    return commit_pending(c.db, c.what);
}

int32 abort_request(change &c, const request &)
{
    return abort_pending(c.db, c.what);
}

// The pending change dropped whoever holds it, by root or the holder's uid.
int32 force_abort_request(change &c, const request &)
{
    const std::optional<pending_holder> held = c.db.holder();
    if (held && c.uid != 0 && c.uid != held->uid)
        return OLKD_SIM_ERR_LOCKED;
    const int32 s = abort_pending(c.db, c.what);
    if (s == OLKD_SIM_OK && held)
        c.what = "pending change of " + holder_words(*held) + " aborted by force";
    return s;
}

using change_handler = int32 (*)(change &c, const request &req);

// What a change does with the pending change's holder (olkd_sim_owner.h), checked in its
// transaction against the holder stored. While one is held, a request of anyone else is
// refused "locked", but for a forced abort, which checks the holder itself.
enum class holder_rule {
    takes,     // a change while distribution is on: held by its sender from now on
    ends,      // commit or abort: no longer held once done
    overrides, // the forced abort
};

// A change a client asked for, as the writer queues it: applied by the handler of its
// kind to the configuration it changes (the pending one while distribution is on). The
// handler checks everything the request carries before it writes; a refusal is still
// rolled back by the writer.
class client_change final : public queued_change {
  public:
    client_change(const request &req, change_handler handler, holder_rule rule, const peer &who)
        : queued_change(req.opcode, {req.user, req.session, who.uid}), req_(req),
          handler_(handler), rule_(rule), fd_(who.fd)
    {
        payload = {req.payload, req.payload_len};
    }
    // The peer closed its end: it waits for no answer any more.
    bool abandoned() const override
    {
        pollfd p = {fd_, 0, 0};
        return fd_ >= 0 && ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
    }
    int32 apply(store &db) override
    {
        assert(db.in_transaction());
        const pending_holder sender = holder_of(origin.uid, origin.user, origin.session);
        const std::optional<pending_holder> held = db.holder();
        if (held && rule_ != holder_rule::overrides && !held->same_as(sender))
            return OLKD_SIM_ERR_LOCKED;
        change c{req_, db, db.distribution() ? view::pending : view::running, origin.uid, {}, {}};
        const int32 result = handler_(c, req_);
        if (result == OLKD_SIM_OK && rule_ == holder_rule::takes && !held && db.distribution())
            db.set_holder(sender);
        what = std::move(c.what);
        entry = std::move(c.entry);
        return result;
    }

  private:
    const request &req_;
    change_handler handler_;
    holder_rule rule_;
    int fd_;
};

// ---- reads --------------------------------------------------------------------------

// What a read answers from: the configuration's sources and the feature answers.
struct sources {
    read_sources reads;
    feature_answers &features;
    const service::fabric_reader &fabric;
};

// The fabric's state (olkd_fabric_read.h); a daemon in no fabric says so.
answer fabric_state(const sources &s, const request &)
{
    std::string text = "switch % %\n";
    const int32 status = s.fabric ? s.fabric(text) : OLKD_SIM_OK;
    if (status != OLKD_SIM_OK)
        return {status, {}, false};
    return {OLKD_SIM_OK, answer_data(std::make_shared<const std::string>(std::move(text))), false};
}

// The feature list: mask 0 all, else bit 1 << command_type selects a command type. The
// answer of each mask is made once and sent from where it is kept.
answer feature_names(const sources &s, const request &req)
{
    const auto mask = payload_as<uint32>(req);
    if ((mask & ~kFeatureMaskKnown) != 0)
        return {OLKD_SIM_ERR_BAD_REQUEST, {}, false};
    return {OLKD_SIM_OK, answer_data(s.features.of(mask)), false};
}

// The configuration read of olkd_config_read.h.
answer configuration(const sources &s, const request &req)
{
    return config_read(s.reads, req);
}

// ---- the dispatch table -------------------------------------------------------------

// How the requests of one opcode are served: what they must come with, and either a
// change (applied in a savepoint of its batch's transaction, committed before the
// answer and logged) or a read.
struct route {
    uint32 opcode;
    uint32 msg_types; // bit(m) for every message type allowed
    int32 service;
    size_t payload; // the payload's exact size
    change_handler change;
    answer (*read)(const sources &s, const request &req);
    holder_rule holder = holder_rule::takes; // of a change

    bool takes(const request &req) const
    {
        return req.msg_type < 32 && (msg_types & (1u << req.msg_type)) != 0 &&
               req.service == service && req.payload_len == payload;
    }
};

constexpr route kRoutes[] = {
    {OLKD_OPC_ROLE_NAME, bit(GET_REQ), OLKD_CMI_SERVICE_ROLE, sizeof(perm_record),
     record_changes<kRoleNameChanges>, nullptr},
    {OLKD_OPC_ROLE_DESCR, bit(SET_REQ), OLKD_CMI_SERVICE_ROLE, sizeof(perm_record),
     record_changes<kRoleDescrChanges>, nullptr},
    {OLKD_OPC_ROLE_CONFIG, bit(SET_REQ) | bit(DELETE_REQ), OLKD_CMI_SERVICE_ROLE,
     sizeof(perm_record), record_changes<kRoleConfigChanges>, nullptr},
    {OLKD_OPC_FEATURE_NAMES_GET, bit(GET_REQ), OLKD_CMI_SERVICE_FEATURE, sizeof(uint32), nullptr,
     feature_names},
    {OLKD_OPC_COMP_GROUP, bit(SET_REQ), OLKD_CMI_SERVICE_ROLE, sizeof(group_record),
     record_changes<kCompGroupChanges>, nullptr},
    {OLKD_OPC_FABRIC_DISTRIBUTE, bit(SET_REQ), OLKD_CMI_SERVICE_ROLE, sizeof(uint32), distribution,
     nullptr},
    {OLKD_OPC_ROLE_COMMIT, bit(SET_REQ), OLKD_CMI_SERVICE_ROLE, 0, commit_request, nullptr,
     holder_rule::ends},
    {OLKD_OPC_ROLE_ABORT, bit(SET_REQ), OLKD_CMI_SERVICE_ROLE, 0, abort_request, nullptr,
     holder_rule::ends},
    {OLKD_OPC_PENDING_FORCE_ABORT, bit(SET_REQ), OLKD_CMI_SERVICE_ROLE, 0, force_abort_request,
     nullptr, holder_rule::overrides},
    {OLKD_OPC_CONFIG_GET, bit(GET_REQ), OLKD_CMI_SERVICE_ROLE, sizeof(olkd_config_get_req_t),
     nullptr, configuration},
    {OLKD_OPC_FABRIC_GET, bit(GET_REQ), OLKD_CMI_SERVICE_ROLE, 0, nullptr, fabric_state},
};

// One row per opcode.
constexpr bool one_row_per_opcode()
{
    for (size_t i = 0; i < std::size(kRoutes); ++i) {
        for (size_t j = i + 1; j < std::size(kRoutes); ++j) {
            if (kRoutes[i].opcode == kRoutes[j].opcode)
                return false;
        }
    }
    return true;
}
static_assert(one_row_per_opcode());

const route *route_of(uint32 opcode)
{
    for (const route &r : kRoutes) {
        if (r.opcode == opcode)
            return &r;
    }
    return nullptr;
}

} // namespace

service::service(store &db, feature_list features, log_sink log, change_check check)
    : db_(db), features_(std::move(features)), log_(log), writer_(db, kept_, log, std::move(check))
{
}

answer service::handle_frame(const unsigned char *frame, size_t len, const peer &who)
{
    request req;
    switch (decode_request(frame, len, req)) {
    case decoded::foreign:
        return {OLKD_SIM_ERR_BAD_REQUEST, {}, true};
    case decoded::malformed:
        return {OLKD_SIM_ERR_BAD_REQUEST, {}, false};
    case decoded::ok:
        break;
    }
    const route *r = route_of(req.opcode);
    if (r == nullptr)
        return {OLKD_SIM_ERR_UNKNOWN_OPCODE, {}, false};
    if (!r->takes(req))
        return {OLKD_SIM_ERR_BAD_REQUEST, {}, false};
    assert((r->change == nullptr) != (r->read == nullptr)); // a change or a read
    try {
        if (r->read != nullptr)
            return r->read({{db_, writer_.store_mutex(), writer_.version(), kept_}, features_,
                            fabric_},
                           req);
        client_change c(req, r->change, r->holder, who);
        writer_.run(c);
        return {c.status, {}, false};
    } catch (const std::bad_alloc &) {
        log_failure(req.opcode, "out of memory");
        return {OLKD_SIM_ERR_BUSY, {}, false};
    } catch (const std::exception &e) {
        log_failure(req.opcode, e.what());
        return {OLKD_SIM_ERR_STORAGE, {}, false};
    }
}

void service::log_failure(uint32 opcode, const char *why)
{
    try {
        log_(failure_line(opcode, why));
    } catch (const std::bad_alloc &) {
        // The request is answered all the same; out of memory, only its line is lost.
    }
}

void service::watch_storage()
{
    writer_.watch_storage();
}

} // namespace olkd_sim
