// The configuration read: one entry, or a whole list kept for the state it was read
// from (see the header).
#include "olkd_sim_reads.h"

#include "olkd_config_read.h"
#include "olkd_config_text.hpp"
#include "olkd_sim_status.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace olkd_sim {

namespace {

using olkd_proto::append_distribution;

// One read of one committed state: on a reader beside the writes, or, when the store
// has none to give, on the store's own connection under the writer's lock.
class read_scope {
  public:
    explicit read_scope(const read_sources &s) : db_(s.db), reader_(s.db.take_reader())
    {
        if (!reader_)
            lock_ = std::unique_lock<std::mutex>(s.store_mu);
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

// Takes one entry of a list read in one pass, its name and its lines; false to stop.
using entry_visitor = std::function<bool(const std::string &name, std::string lines)>;

// The lines of a role as a list shows it, or of its name alone.
std::string role_lines(const role_row &row, const std::vector<rule_row> &rules,
                       list_extent extent)
{
    std::string lines;
    if (extent == list_extent::names)
        olkd_proto::append_role_name(lines, row);
    else
        olkd_proto::append_role(lines, row, rules);
    return lines;
}

std::string group_lines(const std::string &group, const std::vector<std::string> &members,
                        list_extent extent)
{
    std::string lines;
    olkd_proto::append_group(lines, group,
                             extent == list_extent::names ? std::vector<std::string>() : members);
    return lines;
}

// The lines of one role (or group) of the view; none when the view has no such entry.
std::optional<std::string> role_entry(rows_reader &db, view v, list_extent extent,
                                      const std::string &name)
{
    const auto row = db.role(v, name);
    if (!row)
        return std::nullopt;
    const bool whole = extent == list_extent::whole;
    return role_lines(*row, whole ? db.rules(v, name) : std::vector<rule_row>(), extent);
}

std::optional<std::string> group_entry(rows_reader &db, view v, list_extent extent,
                                       const std::string &name)
{
    if (!db.group(v, name))
        return std::nullopt;
    const bool whole = extent == list_extent::whole;
    return group_lines(name, whole ? db.members(v, name) : std::vector<std::string>(), extent);
}

// Every role (or group) of the view, in one pass.
void each_role_entry(rows_reader &db, view v, list_extent extent, const entry_visitor &keep)
{
    db.each_role(v, [&](const role_row &row, const std::vector<rule_row> &rules) {
        return keep(row.name, role_lines(row, rules, extent));
    });
}

void each_group_entry(rows_reader &db, view v, list_extent extent, const entry_visitor &keep)
{
    db.each_group(v, [&](const std::string &group, const std::vector<std::string> &members) {
        return keep(group, group_lines(group, members, extent));
    });
}

// The holder of the pending change as the distribution line shows it.
std::optional<olkd_proto::holder_row> holder_line(rows_reader &db)
{
    const std::optional<pending_holder> h = db.holder();
    if (!h)
        return std::nullopt;
    return olkd_proto::holder_row{h->user, static_cast<uint32>(h->uid), short_digest(h->digest)};
}

// The two lists, a row each: the operation that reads it, the status of a name it
// lacks, whether its answer begins with the distribution line, and how its entries are
// read, one by one or all in one pass.
struct list_row {
    list_kind kind;
    uint32 operation;
    int32 unknown;
    bool distribution_line;
    std::optional<std::string> (*entry)(rows_reader &db, view v, list_extent extent,
                                        const std::string &name);
    void (*each)(rows_reader &db, view v, list_extent extent, const entry_visitor &keep);
};

constexpr list_row kLists[] = {
    {list_kind::roles, OLKD_CONFIG_OPERATION_ROLE_ROLE_LIST_GET, OLKD_SIM_ERR_UNKNOWN_ROLE, true,
     role_entry, each_role_entry},
    {list_kind::groups, OLKD_CONFIG_OPERATION_ROLE_COMP_GROUP_LIST_GET, OLKD_SIM_ERR_UNKNOWN_GROUP,
     false, group_entry, each_group_entry},
};

const list_row *list_of_operation(uint32 operation)
{
    for (const list_row &row : kLists) {
        if (row.operation == operation)
            return &row;
    }
    return nullptr;
}

// Every entry of the list, read in one pass; none once they would not fit one answer.
std::optional<kept_reads::entries> every_entry(rows_reader &db, const list_row &list,
                                               const list_key &key)
{
    kept_reads::entries each;
    size_t size = 0;
    bool fits = true;
    list.each(db, key.v, key.extent, [&](const std::string &name, std::string lines) {
        size += lines.size();
        each.push_back(
            std::make_shared<const kept_reads::entry>(kept_reads::entry{name, std::move(lines)}));
        fits = size <= OLKD_WIRE_MAX_RESPONSE;
        return fits;
    });
    if (!fits)
        return std::nullopt;
    return each;
}

// The entries kept, with those named read again: changed, added or gone.
kept_reads::entries entries_again(rows_reader &db, const list_row &list, const list_key &key,
                                  const kept_reads::entries &kept,
                                  const std::vector<std::string> &again)
{
    kept_reads::entries each = kept;
    const auto before = [](const std::shared_ptr<const kept_reads::entry> &e,
                           const std::string &name) { return e->name < name; };
    for (const std::string &name : again) {
        std::optional<std::string> lines = list.entry(db, key.v, key.extent, name);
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

// A read of the whole list of the key, in one read transaction. The list kept for the
// state's version answers every read of it until the next commit; after one, only the
// entries the commits since may have changed are read again, unless too many of them
// are.
answer list_read(const read_sources &s, const list_row &list, const list_key &key)
{
    constexpr size_t kAgainMax = 256; // more than this: the whole list is read again

    // Read before the read's own state: a version kept is never newer than what was
    // read for it, so a read kept is never older than its version.
    const uint64_t version = s.version.load();
    kept_reads::read base;
    {
        std::lock_guard<std::mutex> lock(s.kept.mu);
        const kept_reads::read &kept = s.kept.of(key);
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
        if (list.distribution_line)
            append_distribution(head, distribution, db.has_pending(), holder_line(db));
        std::optional<std::vector<std::string>> again;
        if (base.each)
            again = s.kept.changed_since(base.version, list.kind);
        if (again && again->size() <= kAgainMax)
            each = entries_again(db, list, key, *base.each, *again);
        else
            each = every_entry(db, list, key);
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
        kept_reads::read &kept = s.kept.of(key);
        if (!kept.data || kept.version <= version)
            std::swap(kept, made);
    }
    return {OLKD_SIM_OK, answer_data(std::move(data)), false};
}

// One entry of the list with its rules (or members), in one read transaction.
answer entry_read(const read_sources &s, const list_row &list, view v, const std::string &name)
{
    std::string lines;
    {
        read_scope scope(s);
        rows_reader &db = scope.rows();
        if (list.distribution_line)
            append_distribution(lines, db.distribution(), db.has_pending(), holder_line(db));
        const std::optional<std::string> entry = list.entry(db, v, list_extent::whole, name);
        if (!entry)
            return {list.unknown, {}, false};
        lines += *entry;
    }
    if (lines.size() > OLKD_WIRE_MAX_RESPONSE)
        return {OLKD_SIM_ERR_TOO_LARGE, {}, false};
    answer_writer out;
    out.append(lines);
    return {OLKD_SIM_OK, answer_data(out.finish()), false};
}

} // namespace

answer config_read(const read_sources &s, const request &req)
{
    const auto r = payload_as<olkd_config_get_req_t>(req);
    const list_row *list = list_of_operation(r.operation);
    if (list == nullptr)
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
        return list_read(s, *list,
                         {list->kind, v, names ? list_extent::names : list_extent::whole});
    return entry_read(s, *list, v, *name);
}

} // namespace olkd_sim
