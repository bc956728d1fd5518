// Validation and handling of every request olkd-sim answers (table in the header), from
// one dispatch table of opcodes (kRoutes, at the end) and, for the opcodes that carry a
// request record, one table of its operation codes each.
#include "olkd_sim_handler.h"

#include "olkd_config_read.h"
#include "olkd_config_text.hpp"
#include "olkd_sim_log_level.h"
#include "olkd_sim_status.h"

#include "bmp_template.h"
#include "cmi.h"
#include "olkd.h"
#include "olkd_role_util.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <new>
#include <iterator>
#include <optional>
#include <semaphore>
#include <span>
#include <type_traits>
#include <utility>

namespace olkd_sim {

using olkd_proto::append_distribution;
using olkd_proto::append_group;
using olkd_proto::append_role;
using olkd_proto::append_role_name;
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

template <typename T> T payload_as(const request &req)
{
    T value;
    std::memcpy(&value, req.payload, sizeof value);
    return value;
}

// ---- values -------------------------------------------------------------------------

// The text of a fixed field: up to its first zero byte, none when it has none.
template <size_t N> std::optional<std::string> text_of(const char (&field)[N])
{
    const void *end = std::memchr(field, 0, N);
    if (end == nullptr)
        return std::nullopt;
    return std::string(field, static_cast<const char *>(end));
}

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

// The log line of a request that failed.
std::string failure_line(uint32 opcode, const char *why)
{
    return at_level(log_level::err, "request " + std::to_string(opcode) + " failed: " + why);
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

// ---- changes ------------------------------------------------------------------------

// One change as its handler sees it: the request; the store, inside the transaction the
// change runs in; the configuration it changes (the pending one while distribution is
// on); the line it leaves in the log when it changed something, and the entry it may
// have changed (any, unless it names one).
struct change {
    const request &req;
    store &db;
    view v;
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
    c.entry = {std::is_same_v<Record, group_record>, name};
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

// The pending change is committed, or aborted.
template <bool Commit> int32 end_pending(change &c, const request &)
{
    if (!c.db.has_pending())
        return OLKD_SIM_ERR_NOTHING_PENDING;
    Commit ? c.db.commit_pending() : c.db.drop_pending();
    c.what = Commit ? "pending change committed" : "pending change aborted";
    return OLKD_SIM_OK;
}

using change_handler = int32 (*)(change &c, const request &req);

// Applies one change request inside the transaction its caller opened; `what` is set
// when it changed something. The handler checks everything the request carries before
// it writes; a refusal is still rolled back by the caller.
int32 apply_change(store &db, change_handler handler, const request &req, std::string &what,
                   changed_entry &entry)
{
    assert(db.in_transaction());
    change c{req, db, db.distribution() ? view::pending : view::running, {}, {}};
    const int32 status = handler(c, req);
    what = std::move(c.what);
    entry = std::move(c.entry);
    return status;
}

// ---- reads --------------------------------------------------------------------------

// What a read answers from: the store, through a reader of its own or else under the
// writer's lock; the feature answers; the state's version and the reads kept for it.
struct sources {
    store &db;
    std::mutex &write_mu;
    feature_answers &features;
    const std::atomic<uint64_t> &version;
    kept_reads &kept;
};

// The feature list: mask 0 all, else bit 1 << command_type selects a command type. The
// answer of each mask is made once and sent from where it is kept.
answer feature_names(const sources &s, const request &req)
{
    const auto mask = payload_as<uint32>(req);
    if ((mask & ~kFeatureMaskKnown) != 0)
        return {OLKD_SIM_ERR_BAD_REQUEST, {}, false};
    return {OLKD_SIM_OK, answer_data(s.features.of(mask)), false};
}

// One read of one committed state: on a reader beside the writes, or, when the store
// has none to give, on the store's own connection under the writer's lock.
class read_scope {
  public:
    explicit read_scope(const sources &s) : db_(s.db), reader_(s.db.take_reader())
    {
        if (!reader_)
            lock_ = std::unique_lock<std::mutex>(s.write_mu);
        transaction_.emplace(rows());
    }
    ~read_scope()
    {
        transaction_.reset();
        if (reader_)
            db_.give_back(std::move(reader_));
    }
    read_scope(const read_scope &) = delete;
    read_scope &operator=(const read_scope &) = delete;

    rows_reader &rows()
    {
        return reader_ ? static_cast<rows_reader &>(*reader_) : static_cast<rows_reader &>(db_);
    }

  private:
    store &db_;
    std::unique_ptr<reader> reader_;
    std::unique_lock<std::mutex> lock_;
    std::optional<rows_reader::read_transaction> transaction_;
};

// The lines of a role (or group) as a list shows it, or of its name alone.
std::string role_lines(const role_row &row, const std::vector<rule_row> &rules, bool names)
{
    std::string lines;
    if (names)
        append_role_name(lines, row);
    else
        append_role(lines, row, rules);
    return lines;
}
std::string group_lines(const std::string &group, const std::vector<std::string> &members,
                        bool names)
{
    std::string lines;
    append_group(lines, group, names ? std::vector<std::string>() : members);
    return lines;
}

// The lines of one role (or group) of the view; none when the view has no such entry.
std::optional<std::string> entry_lines(rows_reader &db, bool roles, view v, bool names,
                                       const std::string &name)
{
    if (roles) {
        const auto row = db.role(v, name);
        if (!row)
            return std::nullopt;
        return role_lines(*row, names ? std::vector<rule_row>() : db.rules(v, name), names);
    }
    if (!db.group(v, name))
        return std::nullopt;
    return group_lines(name, names ? std::vector<std::string>() : db.members(v, name), names);
}

// Every role (or group) of the view, read in one pass; none once they would not fit one
// answer.
std::optional<kept_reads::entries> every_entry(rows_reader &db, bool roles, view v, bool names)
{
    kept_reads::entries each;
    size_t size = 0;
    const auto keep = [&](const std::string &name, std::string lines) {
        size += lines.size();
        each.push_back(
            std::make_shared<const kept_reads::entry>(kept_reads::entry{name, std::move(lines)}));
        return size <= OLKD_WIRE_MAX_RESPONSE;
    };
    bool fits = true;
    if (roles) {
        db.each_role(v, [&](const role_row &row, const std::vector<rule_row> &rules) {
            fits = keep(row.name, role_lines(row, rules, names));
            return fits;
        });
    } else {
        db.each_group(v, [&](const std::string &group, const std::vector<std::string> &members) {
            fits = keep(group, group_lines(group, members, names));
            return fits;
        });
    }
    if (!fits)
        return std::nullopt;
    return each;
}

// The entries kept, with those named read again: changed, added or gone.
kept_reads::entries entries_again(rows_reader &db, bool roles, view v, bool names,
                                  const kept_reads::entries &kept,
                                  const std::vector<std::string> &again)
{
    kept_reads::entries each = kept;
    const auto before = [](const std::shared_ptr<const kept_reads::entry> &e,
                           const std::string &name) { return e->name < name; };
    for (const std::string &name : again) {
        std::optional<std::string> lines = entry_lines(db, roles, v, names, name);
        const auto at = std::lower_bound(each.begin(), each.end(), name, before);
        const bool found = at != each.end() && (*at)->name == name;
        if (!lines) {
            if (found)
                each.erase(at);
        } else {
            auto e = std::make_shared<const kept_reads::entry>(
                kept_reads::entry{name, std::move(*lines)});
            if (found)
                *at = std::move(e);
            else
                each.insert(at, std::move(e));
        }
    }
    return each;
}

// A read of the whole list of roles (or groups) of the view, in one read transaction.
// The list kept for the state's version answers every read of it until the next commit;
// after one, only the entries the commits since may have changed are read again, unless
// too many of them are.
answer list_read(const sources &s, bool roles, view v, bool names)
{
    constexpr size_t kAgainMax = 256; // more than this: the whole list is read again

    // Read before the read's own state: a version kept is never newer than what was
    // read for it, so a read kept is never older than its version.
    const uint64_t version = s.version.load();
    kept_reads::read &kept = s.kept.reads[!roles][v == view::pending][names];
    kept_reads::read base;
    {
        std::lock_guard<std::mutex> lock(s.kept.mu);
        if (kept.data && kept.version == version)
            return {OLKD_SIM_OK, answer_data(kept.data), false};
        if (kept.each && kept.version < version)
            base = kept;
    }

    std::string head; // the distribution line before the roles
    std::optional<kept_reads::entries> each;
    {
        read_scope scope(s);
        rows_reader &db = scope.rows();
        // The read's state is fixed by its first statement; every commit it holds is
        // noted by now.
        const bool distribution = db.distribution();
        if (roles)
            append_distribution(head, distribution, db.has_pending());
        std::optional<std::vector<std::string>> again;
        if (base.each)
            again = s.kept.changed_since(base.version, !roles);
        if (again && again->size() <= kAgainMax)
            each = entries_again(db, roles, v, names, *base.each, *again);
        else
            each = every_entry(db, roles, v, names);
    }

    if (!each)
        return {OLKD_SIM_ERR_TOO_LARGE, {}, false};
    answer_writer out;
    out.append(head);
    for (const auto &e : *each) {
        if (out.size() + e->lines.size() > OLKD_WIRE_MAX_RESPONSE)
            return {OLKD_SIM_ERR_TOO_LARGE, {}, false};
        out.append(e->lines);
    }
    std::shared_ptr<const answer_data::blocks> data = out.finish();
    kept_reads::read made{version, data,
                          std::make_shared<const kept_reads::entries>(std::move(*each))};
    {
        std::lock_guard<std::mutex> lock(s.kept.mu);
        // The list kept before is let go after the lock: the writer notes its commits
        // under it, and a list of many entries takes a while to free.
        if (!kept.data || kept.version <= version)
            std::swap(kept, made);
    }
    return {OLKD_SIM_OK, answer_data(std::move(data)), false};
}

// The configuration read of olkd_config_read.h: one role (or group) with its rules (or
// members), or the whole list.
answer config_read(const sources &s, const request &req)
{
    const auto r = payload_as<olkd_config_get_req_t>(req);
    const bool roles = r.operation == OLKD_CONFIG_OPERATION_ROLE_ROLE_LIST_GET;
    if (!roles && r.operation != OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP_LIST_GET)
        return {OLKD_SIM_ERR_BAD_REQUEST, {}, false};
    const auto name = text_of(r.entry_name);
    if (!name)
        return {OLKD_SIM_ERR_BAD_NAME, {}, false};
    // A names read covers every entry.
    const bool names = r.names == 1;
    if (r.names > 1 || (names && !name->empty()))
        return {OLKD_SIM_ERR_BAD_REQUEST, {}, false};
    const view v = r.pending != 0 ? view::pending : view::running;
    if (name->empty())
        return list_read(s, roles, v, names);

    std::string lines;
    {
        read_scope scope(s);
        rows_reader &db = scope.rows();
        if (roles)
            append_distribution(lines, db.distribution(), db.has_pending());
        const std::optional<std::string> entry = entry_lines(db, roles, v, false, *name);
        if (!entry)
            return {roles ? OLKD_SIM_ERR_UNKNOWN_ROLE : OLKD_SIM_ERR_UNKNOWN_GROUP, {}, false};
        lines += *entry;
    }
    if (lines.size() > OLKD_WIRE_MAX_RESPONSE)
        return {OLKD_SIM_ERR_TOO_LARGE, {}, false};
    answer_writer out;
    out.append(lines);
    return {OLKD_SIM_OK, answer_data(out.finish()), false};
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
    {OLKD_OPC_ROLE_COMMIT, bit(SET_REQ), OLKD_CMI_SERVICE_ROLE, 0, end_pending<true>, nullptr},
    {OLKD_OPC_ROLE_ABORT, bit(SET_REQ), OLKD_CMI_SERVICE_ROLE, 0, end_pending<false>, nullptr},
    {OLKD_OPC_CONFIG_GET, bit(GET_REQ), OLKD_CMI_SERVICE_ROLE, sizeof(olkd_config_get_req_t),
     nullptr, config_read},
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

// ---- the answers' data -----------------------------------------------------------------

size_t answer_data::size() const
{
    if (kept_ != nullptr)
        return kept_->size();
    size_t n = 0;
    for (size_t i = 0; i < pieces(); ++i)
        n += piece(i).size();
    return n;
}

answer_data::operator std::string() const
{
    std::string all;
    all.reserve(size());
    for (size_t i = 0; i < pieces(); ++i)
        all += piece(i);
    return all;
}

size_t answer_data::pieces() const
{
    return kept_ != nullptr ? 1 : shared_ ? shared_->size() : 0;
}

std::string_view answer_data::piece(size_t i) const
{
    return kept_ != nullptr ? std::string_view(*kept_) : std::string_view((*shared_)[i]);
}

void answer_writer::append(std::string_view text)
{
    size_ += text.size();
    while (!text.empty()) {
        const size_t room = blocks_.empty()       ? 0
                            : blocks_.size() == 1 ? OLKD_WIRE_CHUNK - blocks_[0].size()
                                                  : kAnswerBlock - blocks_.back().size();
        if (room == 0) {
            blocks_.emplace_back();
            blocks_.back().reserve(blocks_.size() == 1 ? 0 : kAnswerBlock);
            continue;
        }
        const size_t n = std::min(room, text.size());
        blocks_.back().append(text.substr(0, n));
        text.remove_prefix(n);
    }
}

std::shared_ptr<const answer_data::blocks> answer_writer::finish()
{
    return std::make_shared<const answer_data::blocks>(std::move(blocks_));
}

// ---- the reads kept ---------------------------------------------------------------

void kept_reads::note(uint64_t version, const std::vector<changed_entry> &changes) noexcept
{
    std::lock_guard<std::mutex> lock(mu);
    try {
        for (const changed_entry &e : changes) {
            if (e.name.empty()) { // anything: nothing noted before helps
                known = version;
                changed.clear();
                continue;
            }
            changed.push_back({version, e});
        }
    } catch (const std::bad_alloc &) {
        known = version; // out of memory: what was not noted is not known
        changed.clear();
    }
    while (changed.size() > kNotedMax) {
        known = std::max(known, changed.front().version);
        changed.pop_front();
    }
}

void kept_reads::forget(uint64_t version) noexcept
{
    std::lock_guard<std::mutex> lock(mu);
    known = version;
    changed.clear();
}

std::optional<std::vector<std::string>> kept_reads::changed_since(uint64_t version, bool groups)
{
    std::lock_guard<std::mutex> lock(mu);
    if (version < known)
        return std::nullopt;
    std::vector<std::string> names;
    for (const commit_entry &c : changed) {
        if (c.version > version && c.entry.group == groups)
            names.push_back(c.entry.name);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// ---- the service ----------------------------------------------------------------------

// A change waiting for the writer, on the stack of the thread that asked for it.
struct service::queued_change {
    const request &req;
    change_handler handler;
    uid_t uid;
    int32 status = OLKD_SIM_ERR_STORAGE;
    std::string what;
    changed_entry entry; // what it may have changed, once applied
    bool done = false;   // answered: `status` is its answer
    // Released once the change is answered, or when its thread is to apply the next
    // batch: only the threads that have something to do are woken.
    std::binary_semaphore woken{0};
};

service::service(store &db, feature_list features, log_sink log)
    : db_(db), features_(std::move(features)), log_(std::move(log))
{
}

// Queues the change; the first of the queue to find no batch being applied applies
// every change queued, and then wakes those it answered.
bool service::take_queued(std::vector<queued_change *> &batch)
{
    std::lock_guard<std::mutex> lock(queue_mu_);
    if (batch.empty()) // the batch's first changes: taken without allocating
        batch.swap(queue_);
    else // out of memory, the changes stay queued for the next batch
        batch.insert(batch.end(), queue_.begin(), queue_.end());
    const bool took = !queue_.empty();
    queue_.clear();
    return took;
}

// Queues the change. With no batch being applied, its thread applies one at once: this
// change and every change queued meanwhile. Else it waits to be answered, or to apply
// the next batch: a batch done answers its changes and hands the writing on to the
// first change still queued.
void service::run_change(queued_change &c)
{
    {
        std::unique_lock<std::mutex> lock(queue_mu_);
        queue_.push_back(&c);
        if (writing_) {
            lock.unlock();
            // Answered (`done` set before the release), or handed the writing, which
            // stays taken.
            c.woken.acquire();
            if (c.done)
                return;
        } else {
            writing_ = true;
        }
    }
    std::vector<queued_change *> batch;
    take_queued(batch);
    const std::vector<std::string> lines = apply_batch(batch);
    // The batch is answered before its lines are logged, and the next batch may begin
    // meanwhile; the batches' lines still come in the order of their commits.
    std::lock_guard<std::mutex> in_order(log_mu_);
    queued_change *next = nullptr;
    {
        std::lock_guard<std::mutex> lock(queue_mu_);
        for (queued_change *q : batch)
            q->done = true;
        if (queue_.empty())
            writing_ = false;
        else
            next = queue_.front();
    }
    // The next batch first, then the answers.
    if (next != nullptr)
        next->woken.release();
    for (queued_change *q : batch) {
        if (q != &c)
            q->woken.release();
    }
    try {
        for (const std::string &line : lines)
            log_(line);
    } catch (const std::bad_alloc &) {
        // The changes are answered; out of memory, their lines are lost.
    }
}

// One transaction for the batch, and for the changes queued while it is applied: each
// change in a savepoint of its own, so that a
// refused change, or one that failed to store, rolls back alone; then one commit,
// after which every change it holds is durable. When the commit fails, or a failure
// took the whole transaction with it, nothing of the batch is applied and every change
// that was to be is answered "storage" (a refusal keeps its own status only when the
// batch held nothing applied). The lines to log, in the order applied: each change
// with the user name sent and the peer's uid.
std::vector<std::string> service::apply_batch(std::vector<queued_change *> &batch)
{
    std::optional<std::string> failure, news;
    bool applied = false;
    {
        std::lock_guard<std::mutex> lock(write_mu_);
        try {
            store::transaction t(db_);
            for (size_t i = 0;; ++i) {
                // The changes queued while the batch was being applied join it, until
                // none is left: then the batch commits.
                if (i == batch.size() && !take_queued(batch))
                    break;
                queued_change *c = batch[i];
                if (!db_.in_transaction()) {
                    applied = true; // what was applied is gone with the transaction
                    throw storage_error("the transaction was rolled back");
                }
                try {
                    store::savepoint sp(db_);
                    c->status = apply_change(db_, c->handler, c->req, c->what, c->entry);
                    if (c->status == OLKD_SIM_OK) {
                        sp.release();
                        applied = true;
                    }
                } catch (const std::bad_alloc &) {
                    c->status = OLKD_SIM_ERR_BUSY;
                    failure = failure_line(c->req.opcode, "out of memory");
                } catch (const storage_error &e) {
                    c->status = OLKD_SIM_ERR_STORAGE;
                    failure = failure_line(c->req.opcode, e.what());
                }
                if (c->status != OLKD_SIM_OK)
                    c->what.clear();
            }
            if (applied) {
                std::vector<changed_entry> entries;
                for (const queued_change *c : batch) {
                    if (c->status == OLKD_SIM_OK)
                        entries.push_back(c->entry);
                }
                kept_.note(version_ + 1, entries);
                t.commit();
                ++version_;
            }
        } catch (const std::exception &e) {
            if (applied) {
                // Whatever the state is now, what was read before is not it.
                kept_.forget(version_ + 1);
                ++version_;
            }
            for (queued_change *c : batch) {
                if (c->status == OLKD_SIM_OK || applied) {
                    c->status = OLKD_SIM_ERR_STORAGE;
                    c->what.clear();
                }
            }
            try {
                failure = std::string("a batch of ") + std::to_string(batch.size()) +
                          " change(s) failed: " + e.what();
            } catch (const std::bad_alloc &) {
            }
        }
        news = db_.take_journal_news();
    }
    // Every change has its answer by now; out of memory, only lines are lost.
    std::vector<std::string> lines;
    try {
        if (news)
            lines.push_back(std::move(*news));
        if (failure)
            lines.push_back(std::move(*failure));
        for (const queued_change *c : batch) {
            if (c->status == OLKD_SIM_OK && !c->what.empty()) {
                lines.push_back("change by " + encode_field(c->req.user) + " (peer uid " +
                                std::to_string(c->uid) + ") [session " +
                                session_token(c->req.session) + "]: " + c->what);
            }
        }
    } catch (const std::bad_alloc &) {
    }
    return lines;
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
            return r->read({db_, write_mu_, features_, version_, kept_}, req);
        queued_change c{req, r->change, who.uid, OLKD_SIM_ERR_STORAGE, {}, {}, false};
        run_change(c);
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
    // Never waits for the writer: while a batch is being applied (or a read goes under
    // the writer's lock), this check is skipped; the batch checks the journal itself.
    std::unique_lock<std::mutex> lock(write_mu_, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    if (const auto news = db_.watch_journal())
        log_(at_level(log_level::warning, *news));
}

} // namespace olkd_sim
