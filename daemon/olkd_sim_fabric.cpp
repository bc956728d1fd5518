// The checks before a change: the fabric's lock taken, a commit, an abort, a forced
// abort and the distribution setting through etcd, and the fabric's read (see
// olkd_sim_fabric.h).
#include "olkd_sim_fabric.h"
#include "olkd_sim_fabric_update.h"

#include "olkd_sim_log_level.h"

#include "olkd_fabric_text.hpp"

#include "olkd.h"
#include "olkd_pending_force.h"

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace olkd_sim {

namespace {

// What a check holds until its change is answered: the gate, and the change put in the
// request's place.
template <typename Lock> struct held {
    Lock gate;
    std::optional<fabric::update> instead;
    // Once the change put in the request's place is answered (the hold let go): the
    // revision it applied, so that the watch does not take it again.
    std::function<void(std::int64_t, bool)> applied;

    ~held()
    {
        if (applied && instead && instead->revision != 0)
            applied(instead->revision, instead->status == OLKD_SIM_OK);
    }
};

} // namespace

check_outcome fabric::check(const queued_change &c)
{
    switch (c.opcode) {
    case OLKD_OPC_FABRIC_DISTRIBUTE:
        return distribute(c);
    case OLKD_OPC_ROLE_COMMIT:
        return commit(c);
    case OLKD_OPC_ROLE_ABORT:
        return end_lock(c);
    case OLKD_OPC_PENDING_FORCE_ABORT:
        return force_end(c);
    default:
        // With distribution off, a change stays on this switch and waits for no one.
        return distribution_ ? take_lock(c) : check_outcome{};
    }
}

int32 fabric::unreachable(const queued_change &c, const etcd::status &s)
{
    log_(at_level(log_level::err, "request " + std::to_string(c.opcode) +
                                      " refused: the fabric store cannot be reached (" +
                                      s.message + ")"));
    return OLKD_SIM_ERR_FABRIC_UNREACHABLE;
}

int32 fabric::locked_by_other(const queued_change &c, const fabric_holder &h)
{
    log_("request " + std::to_string(c.opcode) + " refused: the fabric configuration is locked by " +
         h.who.user + " on " + h.switch_name + " (uid " + std::to_string(h.who.uid) +
         ") [session " + h.who.digest + "]");
    return OLKD_SIM_ERR_FABRIC_LOCKED;
}

bool fabric::lock_of_other(fabric_holder &h, etcd::status &s)
{
    etcd::range_response r;
    s = link_->range(etcd::range_request(key(kLockKey)), r);
    if (!s.ok() || r.kvs.empty())
        return false;
    if (r.kvs[0].lease == lease_) {
        holding_ = true;
        return false;
    }
    h = holder_named(r.kvs[0].value);
    return true;
}

check_outcome fabric::take_lock(const queued_change &c)
{
    auto hold = std::make_shared<held<std::shared_lock<std::shared_mutex>>>();
    hold->gate = std::shared_lock<std::shared_mutex>(gate_);
    check_outcome out;
    out.hold = hold;
    if (holding_)
        return out;
    pending_holder who = holder_of(c.origin.uid, c.origin.user, c.origin.session);
    who.digest = short_digest(who.digest);
    const fabric_holder me{settings_.switch_name, who};
    etcd::txn_request t;
    t.compares.push_back({etcd::compare::target::create_revision, etcd::compare::result::equal,
                          key(kLockKey), {}, 0, {}});
    t.success.emplace_back(etcd::put_request(key(kLockKey), holder_text(me), lease_));
    t.failure.emplace_back(etcd::range_request(key(kLockKey)));
    etcd::txn_response r;
    etcd::status s = link_->txn(t, r);
    if (s.ok() && !r.succeeded) {
        const auto &kvs = std::get<etcd::range_response>(r.responses.at(0)).kvs;
        if (kvs.empty()) // the lock the comparison saw is read in the same transaction
            return unreachable(c, {etcd::error_kind::bad_answer, "no lock in a failed take", false, 0});
        if (kvs[0].lease != lease_)
            return locked_by_other(c, holder_named(kvs[0].value));
        // Taken by this switch already, in a call whose answer was lost.
    } else if (!s.ok()) {
        // The lock may be taken all the same once etcd is back: the next change finds it
        // this switch's, else the keep-alive frees it.
        if (s.outcome_unknown)
            maybe_locked_ = true;
        return unreachable(c, s);
    }
    holding_ = true;
    log_("fabric: lock taken by " + holder_words(holder_of(c.origin.uid, c.origin.user,
                                                           c.origin.session)));
    // The change goes on what the fabric holds now: the commits before the lock first.
    std::string error;
    if (!sync_whole({}, error)) {
        log_(at_level(log_level::err, "request " + std::to_string(c.opcode) + " refused: " + error));
        return OLKD_SIM_ERR_FABRIC_UNREACHABLE;
    }
    return out;
}

check_outcome fabric::distribute(const queued_change &c)
{
    uint32 on = 0;
    if (c.payload.size() != sizeof on)
        return check_outcome{}; // the handler refuses it
    std::memcpy(&on, c.payload.data(), sizeof on);
    auto hold = std::make_shared<held<std::unique_lock<std::shared_mutex>>>();
    hold->gate = std::unique_lock<std::shared_mutex>(gate_);
    etcd::txn_request t;
    t.compares.push_back({etcd::compare::target::create_revision, etcd::compare::result::equal,
                          key(kLockKey), {}, 0, {}});
    t.success.emplace_back(etcd::put_request(key(kDistributionKey), on != 0 ? "on" : "off"));
    etcd::txn_response r;
    const etcd::status s = link_->txn(t, r);
    if (!s.ok())
        return unreachable(c, s);
    check_outcome out;
    out.hold = hold;
    if (!r.succeeded) { // the lock is held, so distribution is on already
        if (on == 0)
            return OLKD_SIM_ERR_PENDING;
        hold->instead.emplace(c); // nothing to change
        out.instead = &*hold->instead;
        return out;
    }
    distribution_ = on != 0;
    hold->instead.emplace(c);
    hold->instead->distribution = on != 0;
    out.instead = &*hold->instead;
    return out;
}

check_outcome fabric::end_lock(const queued_change &c)
{
    if (!distribution_)
        return check_outcome{};
    auto hold = std::make_shared<held<std::unique_lock<std::shared_mutex>>>();
    hold->gate = std::unique_lock<std::shared_mutex>(gate_);
    if (holding_ && !held_by_other(c)) {
        etcd::txn_request t;
        t.compares.push_back({etcd::compare::target::lease, etcd::compare::result::equal,
                              key(kLockKey), {}, lease_, {}});
        t.success.emplace_back(etcd::delete_request(key(kLockKey)));
        etcd::txn_response r;
        const etcd::status s = link_->txn(t, r);
        if (!s.ok())
            return unreachable(c, s);
        holding_ = false;
    }
    check_outcome out;
    out.hold = hold;
    return out;
}

void fabric::read_pending(const std::function<void(rows_reader &)> &read)
{
    std::unique_ptr<reader> own = db_->take_reader();
    std::unique_lock<std::mutex> under;
    if (!own)
        under = std::unique_lock<std::mutex>(writer_->store_mutex());
    rows_reader &rows = own ? static_cast<rows_reader &>(*own) : *db_;
    {
        rows_reader::read_transaction t(rows);
        read(rows);
    }
    if (own)
        db_->give_back(std::move(own));
}

bool fabric::held_by_other(const queued_change &c)
{
    std::optional<pending_holder> h;
    read_pending([&](rows_reader &rows) { h = rows.holder(); });
    return h && !h->same_as(holder_of(c.origin.uid, c.origin.user, c.origin.session));
}

// A forced abort: of this switch's own pending change, as the writer's step says; of
// another switch's lock, by root alone, which deletes it (that switch drops its pending
// rows when it sees the lock go).
check_outcome fabric::force_end(const queued_change &c)
{
    if (!distribution_)
        return check_outcome{};
    if (holding_)
        return end_lock(c);
    auto hold = std::make_shared<held<std::unique_lock<std::shared_mutex>>>();
    hold->gate = std::unique_lock<std::shared_mutex>(gate_);
    check_outcome out;
    out.hold = hold;
    etcd::range_response r;
    const etcd::status s = link_->range(etcd::range_request(key(kLockKey)), r);
    if (!s.ok())
        return unreachable(c, s);
    if (r.kvs.empty())
        return out;
    const fabric_holder h = holder_named(r.kvs[0].value);
    if (c.origin.uid != 0)
        return locked_by_other(c, h);
    etcd::txn_request t;
    t.compares.push_back({etcd::compare::target::create_revision, etcd::compare::result::equal,
                          key(kLockKey), {}, r.kvs[0].create_revision, {}});
    t.success.emplace_back(etcd::delete_request(key(kLockKey)));
    etcd::txn_response done;
    const etcd::status d = link_->txn(t, done);
    if (!d.ok())
        return unreachable(c, d);
    hold->instead.emplace(c);
    hold->instead->said = "the lock of " + h.who.user + " on " + h.switch_name +
                          " (uid " + std::to_string(h.who.uid) + ") broken by force";
    hold->instead->drop_pending = "the fabric's lock was broken by force";
    out.instead = &*hold->instead;
    return out;
}

check_outcome fabric::commit(const queued_change &c)
{
    if (!distribution_)
        return check_outcome{};
    auto hold = std::make_shared<held<std::unique_lock<std::shared_mutex>>>();
    hold->gate = std::unique_lock<std::shared_mutex>(gate_);
    check_outcome out;
    out.hold = hold;
    if (!holding_) {
        fabric_holder h;
        etcd::status s;
        if (lock_of_other(h, s))
            return locked_by_other(c, h);
        if (!s.ok())
            return unreachable(c, s);
        if (!holding_)
            return out; // nothing pending here: the commit step says so
    }
    // What is pending, whole: no change of it is under way (the gate).
    std::string text;
    bool pending = false, other = false;
    read_pending([&](rows_reader &rows) {
        const std::optional<pending_holder> h = rows.holder();
        other = h && !h->same_as(holder_of(c.origin.uid, c.origin.user, c.origin.session));
        pending = !other && rows.has_pending();
        if (pending)
            text = fabric_config_text(rows, view::pending);
    });
    if (other)
        return out; // the commit step refuses it
    if (!pending) {
        hold->gate.unlock();
        (void)end_lock(c);
        return OLKD_SIM_ERR_NOTHING_PENDING;
    }
    etcd::txn_request t;
    t.compares.push_back({etcd::compare::target::lease, etcd::compare::result::equal,
                          key(kLockKey), {}, lease_, {}});
    t.success.emplace_back(etcd::put_request(key(kConfigKey), text));
    t.success.emplace_back(etcd::delete_request(key(kLockKey)));
    etcd::txn_response r;
    const etcd::status s = link_->txn(t, r);
    std::int64_t revision = 0;
    if (s.ok() && r.succeeded) {
        revision = r.revision;
    } else if (etcd::too_large(s)) {
        log_(at_level(log_level::err, "commit refused: the configuration (" +
                                          std::to_string(text.size()) +
                                          " bytes) is over the fabric store's request limit"));
        return OLKD_SIM_ERR_FABRIC_TOO_LARGE;
    } else if (s.ok()) {
        // The lock went with a lease that ran out: what was pending holds no lock.
        holding_ = false;
        hold->instead.emplace(c);
        hold->instead->drop_pending = "the fabric's lock was lost before the commit";
        out.instead = &*hold->instead;
        return out;
    } else if (s.outcome_unknown) {
        // Whether etcd has it: the lock gone with the configuration sent in its place,
        // both read at once.
        etcd::txn_request both;
        both.success.emplace_back(etcd::range_request(key(kLockKey)));
        both.success.emplace_back(etcd::range_request(key(kConfigKey)));
        etcd::txn_response read;
        if (!link_->txn(both, read).ok() || read.responses.size() != 2) {
            log_(at_level(log_level::err, "commit: the outcome is unknown (" + s.message + ")"));
            return OLKD_SIM_ERR_OUTCOME_UNKNOWN;
        }
        const auto &lock = std::get<etcd::range_response>(read.responses[0]);
        const auto &config = std::get<etcd::range_response>(read.responses[1]);
        if (!lock.kvs.empty() && lock.kvs[0].lease == lease_)
            return unreachable(c, s);
        if (config.kvs.empty() || config.kvs[0].value != text) {
            log_(at_level(log_level::err, "commit: the outcome is unknown (" + s.message + ")"));
            return OLKD_SIM_ERR_OUTCOME_UNKNOWN;
        }
        revision = config.kvs[0].mod_revision;
    } else {
        return unreachable(c, s);
    }
    holding_ = false;
    if (settings_.keep_revisions > 0 && revision > settings_.keep_revisions)
        compact_to_ = revision - settings_.keep_revisions;
    hold->instead.emplace(c);
    hold->instead->config = std::move(text);
    hold->instead->revision = revision;
    hold->instead->own_commit = true;
    own_commit_ = revision; // the watch leaves it to this request
    hold->applied = [this](std::int64_t rev, bool ok) {
        if (ok)
            return applied(rev);
        // Not applied here although the fabric has it: taken whole at the next turn.
        log_(at_level(log_level::err, "fabric: revision " + std::to_string(rev) +
                                          " committed but not applied here; taking it whole"));
        resync_ = true;
    };
    out.instead = &*hold->instead;
    return out;
}

int32 fabric::state_text(std::string &text)
{
    etcd::txn_request t;
    t.success.emplace_back(etcd::range_request(key(kConfigKey), key(kLockKey) + std::string(1, '\0')));
    t.success.emplace_back(etcd::range_request::prefix(key("switches/")));
    etcd::txn_response r;
    if (!link_->txn(t, r).ok() || r.responses.size() != 2)
        return OLKD_SIM_ERR_FABRIC_UNREACHABLE;
    olkd_proto::fabric_state state;
    state.switch_name = settings_.switch_name;
    state.prefix = settings_.prefix;
    for (const etcd::key_value &kv : std::get<etcd::range_response>(r.responses[0]).kvs) {
        if (kv.key == key(kDistributionKey))
            state.distribution = kv.value == "on";
        else if (kv.key == key(kConfigKey))
            state.revision = kv.mod_revision;
        else if (fabric_holder h; kv.key == key(kLockKey) && read_holder(kv.value, h))
            state.lock = olkd_proto::fabric_lock{h.switch_name, h.who.user, h.who.uid, h.who.digest};
    }
    const std::string members = key("switches/");
    for (const etcd::key_value &kv : std::get<etcd::range_response>(r.responses[1]).kvs) {
        const std::int64_t applied = olkd_proto::number_of<std::int64_t>(kv.value).value_or(0);
        state.members.push_back({kv.key.substr(members.size()), applied,
                                 applied < state.revision ? state.revision - applied : 0});
    }
    text = olkd_proto::encode_fabric_state(state);
    return OLKD_SIM_OK;
}

} // namespace olkd_sim
